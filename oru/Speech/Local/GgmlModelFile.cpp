/*
 * Walks a model file from front to back and counts the weight records whose data lies wholly
 * inside it. inspect() takes the magic, the header numbers, the filter table and the vocabulary in
 * that order, as each part starts where the one before ended. A fault up to there gives no result;
 * a fault among the weight records ends the walk with the count so far, which complete() compares
 * with the expected number.
 */
#include "oru/Speech/Local/GgmlModelFile.h"

#include <QFile>

#include <array>

namespace GgmlModelFile {
namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;
constexpr std::int32_t kMaxDimension = 1 << 20;
constexpr std::int32_t kMaxVocabulary = 1 << 20;
constexpr std::int32_t kMaxLayers = 256;
constexpr std::int32_t kMaxNameLength = 1024;

class Reader
{
public:
    explicit Reader(QFile &file) : m_file(file), m_size(file.size()) {}

    template<class T>
    bool read(T &value)
    {
        // A short read fails, so a value cut off by the end of the file is refused. The bytes are
        // taken in the machine's own order.
        return m_file.read(reinterpret_cast<char *>(&value), sizeof value) == qint64(sizeof value);
    }

    bool skip(qint64 bytes)
    {
        // The bounds check comes first because a seek past the end can succeed by itself, and a
        // cut-off weight would then count as whole.
        if (bytes < 0 || m_file.pos() + bytes > m_size)
            return false;
        return m_file.seek(m_file.pos() + bytes);
    }

    bool atEnd() const { return m_file.pos() >= m_size; }

private:
    QFile &m_file;
    qint64 m_size;
};

// Bytes per element of the weight types a speech model uses (f32, f16 and
// the block-quantised ones, per block of 32 elements).
std::optional<std::pair<qint64, qint64>> typeSize(std::int32_t type)
{
    // Each pair is bytes per block, then elements per block: 64 elements of type 2 make 64 / 32 =
    // 2 blocks of 18 bytes, 36 bytes in all.
    switch (type) {
    case 0:
        return std::pair<qint64, qint64>{4, 1}; // f32
    case 1:
        return std::pair<qint64, qint64>{2, 1}; // f16
    case 2:
        return std::pair<qint64, qint64>{18, 32}; // q4_0
    case 3:
        return std::pair<qint64, qint64>{20, 32}; // q4_1
    case 6:
        return std::pair<qint64, qint64>{22, 32}; // q5_0
    case 7:
        return std::pair<qint64, qint64>{24, 32}; // q5_1
    case 8:
        return std::pair<qint64, qint64>{34, 32}; // q8_0
    default:
        return std::nullopt;
    }
}

bool inRange(std::int32_t value, std::int32_t low, std::int32_t high)
{
    return value >= low && value <= high;
}

} // namespace

std::optional<Facts> inspect(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Reader in(file);

    std::uint32_t magic = 0;
    if (!in.read(magic) || magic != kMagic)
        return std::nullopt;
    std::array<std::int32_t, 11> header{};
    for (std::int32_t &value : header) {
        if (!in.read(value))
            return std::nullopt;
    }
    Facts facts;
    // Positions 1 and 5 are range-checked below but not kept; 3, 6, 7 and 10 are read only to move
    // past them.
    facts.vocabulary = header[0];
    facts.audioState = header[2];
    facts.audioLayers = header[4];
    facts.textLayers = header[8];
    facts.mels = header[9];
    if (!inRange(facts.vocabulary, 1, kMaxVocabulary) || !inRange(header[1], 1, kMaxDimension)
        || !inRange(facts.audioState, 1, kMaxDimension) || !inRange(facts.audioLayers, 1, kMaxLayers)
        || !inRange(header[5], 1, kMaxDimension) || !inRange(facts.textLayers, 1, kMaxLayers)
        || !inRange(facts.mels, 1, 1024))
        return std::nullopt;
    // With 4 audio and 4 text layers this is 11 + 60 + 96 = 167 records.
    facts.expectedTensors = 11 + 15 * qint64(facts.audioLayers) + 24 * qint64(facts.textLayers);

    std::int32_t filterMels = 0;
    std::int32_t filterBins = 0;
    if (!in.read(filterMels) || !in.read(filterBins) || !inRange(filterMels, 1, 1024) || !inRange(filterBins, 1, 4096)
        || !in.skip(qint64(filterMels) * filterBins * 4))
        return std::nullopt;

    std::int32_t words = 0;
    if (!in.read(words) || !inRange(words, 0, kMaxVocabulary))
        return std::nullopt;
    for (std::int32_t i = 0; i < words; ++i) {
        std::uint32_t length = 0;
        if (!in.read(length) || length > std::uint32_t(kMaxNameLength) || !in.skip(length))
            return std::nullopt;
    }

    // A file that ends right after its vocabulary never enters this loop, so tensors stays 0 and
    // complete() is false.
    while (!in.atEnd()) {
        std::int32_t dims = 0;
        std::int32_t nameLength = 0;
        std::int32_t type = 0;
        if (!in.read(dims) || !in.read(nameLength) || !in.read(type) || !inRange(dims, 1, 4)
            || !inRange(nameLength, 1, kMaxNameLength))
            return facts; // a record cut short: what was whole counts
        qint64 elements = 1;
        for (std::int32_t d = 0; d < dims; ++d) {
            std::int32_t extent = 0;
            if (!in.read(extent) || !inRange(extent, 1, kMaxDimension))
                return facts;
            elements *= extent;
        }
        const std::optional<std::pair<qint64, qint64>> size = typeSize(type);
        if (!size || elements % size->second != 0 || !in.skip(nameLength)
            || !in.skip(elements / size->second * size->first))
            return facts;
        // Counted last, once the shape, type, name and data have all passed.
        ++facts.tensors;
    }
    return facts;
}

} // namespace GgmlModelFile
