/*
 * Builds a small speech model in memory in the ggml layout and can save it to disk. One Writer,
 * seeded from the shape, collects the bytes: the header part goes first, with the mel filters and
 * the vocabulary, then a record for each encoder and decoder tensor. The random values come from
 * that Writer's single generator, so the order of the writes decides both the layout and the
 * numbers, and moving a tensor changes the random weights after it.
 */
#include "TinyWhisperModel.h"

#include <QFile>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace TinyWhisperModel {
namespace {

constexpr std::uint32_t kMagic = 0x67676d6c; // "ggml"
constexpr int kVocabulary = 51864;           // the English-only vocabulary's size
constexpr int kTextTokens = 50257;           // ordinary tokens before the special ones
constexpr int kAudioContext = 1500;          // 30 s of features after the second convolution
constexpr int kMels = 80;
constexpr int kFftBins = 201;
// Type codes stored in each tensor record; kF16 also serves as the header's weight type.
constexpr int kF32 = 0;
constexpr int kF16 = 1;

// Appends raw values in the machine's own byte order, with no padding or separators, so a reader
// must know each size in advance.
class Writer
{
public:
    explicit Writer(std::uint32_t seed) : m_random(seed) {}

    void i32(std::int32_t value) { raw(&value, sizeof value); }
    void u32(std::uint32_t value) { raw(&value, sizeof value); }
    void raw(const void *data, std::size_t size) { m_bytes.append(static_cast<const char *>(data), qsizetype(size)); }

    void floats(std::size_t count, float scale)
    {
        // The standard deviation must be above zero, so tensors written with scale 0 must take the
        // constant branch in tensor().
        std::normal_distribution<float> normal(0.0f, scale);
        for (std::size_t i = 0; i < count; ++i) {
            const float value = normal(m_random);
            raw(&value, sizeof value);
        }
    }

    void halves(std::size_t count, float scale)
    {
        std::normal_distribution<float> normal(0.0f, scale);
        for (std::size_t i = 0; i < count; ++i)
            halfOf(normal(m_random));
    }

    // One tensor record: dimensions, name, then its data.
    void tensor(const std::string &name, std::initializer_list<int> dims, int type, float scale = 0.05f,
                float offset = 0.0f)
    {
        // The name's length comes before the dimensions but its characters come after them. The
        // data has no length of its own: a reader gets it from the dimensions and the type, so {3,
        // 80, 64} in half precision means 15360 values, or 30720 bytes.
        i32(std::int32_t(dims.size()));
        i32(std::int32_t(name.size()));
        i32(type);
        std::size_t count = 1;
        for (int dim : dims) {
            i32(dim);
            count *= std::size_t(dim);
        }
        raw(name.data(), name.size());
        if (type == kF16) {
            halves(count, scale);
        } else if (offset != 0.0f) {
            // A nonzero offset replaces the random values instead of shifting them, and only for
            // kF32; with kF16 it is ignored.
            for (std::size_t i = 0; i < count; ++i) {
                const float value = offset;
                raw(&value, sizeof value);
            }
        } else {
            floats(count, scale);
        }
    }

    QByteArray take() { return std::move(m_bytes); }

private:
    // IEEE half precision of a small normal value (no infinities are made).
    void halfOf(float value)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        const std::uint32_t sign = (bits >> 16) & 0x8000u;
        // Moves the exponent from bias 127 to bias 15: 0.5 has field 126, which becomes 14 and
        // gives 0x3800. Results of 0 or less become signed zero, those of 31 or more the largest
        // finite half, and the mantissa is cut, not rounded.
        const int exponent = int((bits >> 23) & 0xff) - 127 + 15;
        std::uint16_t half = 0;
        if (exponent <= 0)
            half = std::uint16_t(sign);
        else if (exponent >= 31)
            half = std::uint16_t(sign | 0x7bff);
        else
            half = std::uint16_t(sign | std::uint32_t(exponent) << 10 | ((bits >> 13) & 0x3ff));
        raw(&half, sizeof half);
    }

    std::mt19937 m_random;
    QByteArray m_bytes;
};

// A made-up word for token `id`: lower-case letters, some with a leading space.
std::string word(int id)
{
    // The engine looks the blank token up by its text.
    if (id == 220)
        return " ";
    // The id is spelled in base 26, lowest digit first, so every id gets a different text: 26
    // gives "ab", 27 gives " bb". The do loop makes id 0 yield a letter too.
    std::string text = (id % 3 == 0) ? " " : "";
    int value = id;
    do {
        text.push_back(char('a' + value % 26));
        value /= 26;
    } while (value > 0);
    return text;
}

void header(Writer &out, const Shape &shape)
{
    out.u32(kMagic);
    out.i32(kVocabulary);
    out.i32(kAudioContext);
    out.i32(shape.audioState);
    out.i32(shape.heads);
    out.i32(shape.audioLayers);
    out.i32(shape.textContext);
    // The decoder's width repeats the encoder's, as weights() sizes both from audioState.
    out.i32(shape.audioState);
    out.i32(shape.heads);
    out.i32(shape.textLayers);
    out.i32(kMels);
    out.i32(kF16); // the big matrices in half precision

    out.i32(kMels);
    out.i32(kFftBins);
    out.floats(std::size_t(kMels) * kFftBins, 0.02f);

    // Fewer words than kVocabulary are stored: the last 1607 ids have no text here, though the
    // token embedding still has a column for them.
    out.i32(kTextTokens);
    for (int id = 0; id < kTextTokens; ++id) {
        const std::string text = word(id);
        out.u32(std::uint32_t(text.size()));
        out.raw(text.data(), text.size());
    }
}

void layerTensors(Writer &out, const std::string &prefix, int state, bool cross)
{
    const auto name = [&](const char *rest) { return prefix + rest; };
    // Normalisation weights are all exactly one; the scale of 0 is never used.
    out.tensor(name("mlp_ln.weight"), {state}, kF32, 0, 1.0f);
    out.tensor(name("mlp_ln.bias"), {state}, kF32);
    out.tensor(name("mlp.0.weight"), {state, 4 * state}, kF16);
    out.tensor(name("mlp.0.bias"), {4 * state}, kF32);
    out.tensor(name("mlp.2.weight"), {4 * state, state}, kF16);
    out.tensor(name("mlp.2.bias"), {state}, kF32);
    out.tensor(name("attn_ln.weight"), {state}, kF32, 0, 1.0f);
    out.tensor(name("attn_ln.bias"), {state}, kF32);
    out.tensor(name("attn.query.weight"), {state, state}, kF16);
    out.tensor(name("attn.query.bias"), {state}, kF32);
    out.tensor(name("attn.key.weight"), {state, state}, kF16);
    out.tensor(name("attn.value.weight"), {state, state}, kF16);
    out.tensor(name("attn.value.bias"), {state}, kF32);
    out.tensor(name("attn.out.weight"), {state, state}, kF16);
    out.tensor(name("attn.out.bias"), {state}, kF32);
    // Only decoder layers go on to the tensors that attend to the encoder's output.
    if (!cross)
        return;
    out.tensor(name("cross_attn_ln.weight"), {state}, kF32, 0, 1.0f);
    out.tensor(name("cross_attn_ln.bias"), {state}, kF32);
    out.tensor(name("cross_attn.query.weight"), {state, state}, kF16);
    out.tensor(name("cross_attn.query.bias"), {state}, kF32);
    out.tensor(name("cross_attn.key.weight"), {state, state}, kF16);
    out.tensor(name("cross_attn.value.weight"), {state, state}, kF16);
    out.tensor(name("cross_attn.value.bias"), {state}, kF32);
    out.tensor(name("cross_attn.out.weight"), {state, state}, kF16);
    out.tensor(name("cross_attn.out.bias"), {state}, kF32);
}

void weights(Writer &out, const Shape &shape)
{
    const int state = shape.audioState;
    out.tensor("encoder.positional_embedding", {state, kAudioContext}, kF32);
    out.tensor("encoder.conv1.weight", {3, kMels, state}, kF16);
    out.tensor("encoder.conv1.bias", {1, state}, kF32);
    out.tensor("encoder.conv2.weight", {3, state, state}, kF16);
    out.tensor("encoder.conv2.bias", {1, state}, kF32);
    out.tensor("encoder.ln_post.weight", {state}, kF32, 0, 1.0f);
    out.tensor("encoder.ln_post.bias", {state}, kF32);
    for (int layer = 0; layer < shape.audioLayers; ++layer)
        layerTensors(out, "encoder.blocks." + std::to_string(layer) + ".", state, false);

    out.tensor("decoder.positional_embedding", {state, shape.textContext}, kF32);
    // By far the largest tensor at the default shape: 64 x 51864 halves, about 6.6 MB, so a wider
    // state grows the file quickly.
    out.tensor("decoder.token_embedding.weight", {state, kVocabulary}, kF16, 0.5f);
    out.tensor("decoder.ln.weight", {state}, kF32, 0, 1.0f);
    out.tensor("decoder.ln.bias", {state}, kF32);
    for (int layer = 0; layer < shape.textLayers; ++layer)
        layerTensors(out, "decoder.blocks." + std::to_string(layer) + ".", state, true);
}

} // namespace

QByteArray bytes(const Shape &shape)
{
    Writer out(shape.seed);
    header(out, shape);
    weights(out, shape);
    return out.take();
}

QByteArray headerOnly(const Shape &shape)
{
    // With the same seed and the same first step as bytes(), the result is an exact prefix of the
    // full model.
    Writer out(shape.seed);
    header(out, shape);
    return out.take();
}

bool write(const QString &path, const Shape &shape)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray data = bytes(shape);
    // The flush brings out errors that buffered writing would hide, such as a full disk. The old
    // file was already truncated on opening, so a failure can leave a partial one.
    return file.write(data) == data.size() && file.flush();
}

} // namespace TinyWhisperModel
