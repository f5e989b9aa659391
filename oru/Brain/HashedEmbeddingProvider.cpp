#include "oru/Brain/HashedEmbeddingProvider.h"

#include "oru/Brain/EmbeddingMath.h"
#include "oru/Brain/RagChunkerText.h"
#include "oru/Platform/SearchWords.h"

#include <array>
#include <cstdint>

namespace {

// Weights of the three kinds of feature: a whole word says most, a word pair
// adds order, and the pieces of a word let "index" meet "indexing".
constexpr double kWordWeight = 1.0;
constexpr double kPairWeight = 0.5;
constexpr double kPieceWeight = 0.35;

// Each kind hashes from its own seed, so the word "abc" and its piece "abc"
// land in unrelated dimensions.
constexpr std::uint64_t kWordSeed = 0xcbf29ce484222325ULL;  // FNV-1a offset basis
constexpr std::uint64_t kPieceSeed = 0x84222325cbf29ce4ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// Marks the two ends of a word in its pieces, so "ab" at a word's start and
// in its middle differ. Both are noncharacters, never part of a word.
constexpr char16_t kWordStart = 0xFDD0;
constexpr char16_t kWordEnd = 0xFDD1;

std::uint64_t mixUnit(std::uint64_t hash, char16_t unit) noexcept
{
    hash ^= unit & 0xFFu;
    hash *= kFnvPrime;
    hash ^= unit >> 8;
    hash *= kFnvPrime;
    return hash;
}

// A final scramble so the low bits (the dimension) and the top bit (the sign)
// depend on every input unit.
std::uint64_t finish(std::uint64_t hash) noexcept
{
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ULL;
    hash ^= hash >> 33;
    return hash;
}

using Sums = std::array<double, HashedEmbeddingProvider::kDimension>;

// Signed hashing: half the features subtract, so unrelated features cancel
// on average instead of all pushing vectors towards one corner.
void add(Sums &sums, std::uint64_t hash, double weight) noexcept
{
    const auto slot = static_cast<std::size_t>(hash % HashedEmbeddingProvider::kDimension);
    sums[slot] += (hash >> 63) ? -weight : weight;
}

void addPieces(Sums &sums, QStringView word)
{
    const qsizetype length = word.size() + 2;
    const auto unitAt = [&](qsizetype at) -> char16_t {
        if (at == 0)
            return kWordStart;
        if (at == length - 1)
            return kWordEnd;
        return word[at - 1].unicode();
    };
    for (qsizetype at = 0; at + 3 <= length; ++at) {
        std::uint64_t hash = kPieceSeed;
        for (qsizetype k = at; k < at + 3; ++k)
            hash = mixUnit(hash, unitAt(k));
        add(sums, finish(hash), kPieceWeight);
    }
}

} // namespace

QString HashedEmbeddingProvider::identifier() const
{
    return QString::fromUtf16(kIdentifier);
}

std::optional<QList<double>> HashedEmbeddingProvider::vector(const QString &text) const
{
    // Composed first, so an accent typed as a separate mark gives the same
    // word (and vector) as the precomposed letter.
    QString prefix = RagChunkerText::firstCharacters(text, kPrefixCharacters);
    if (!SearchWords::surelyComposed(prefix))
        prefix = prefix.normalized(QString::NormalizationForm_C);
    Sums sums{};
    bool anyWord = false;
    std::uint64_t previousWord = 0;
    SearchWords::forEachWord(prefix, [&](const QString &word) {
        std::uint64_t hash = kWordSeed;
        for (const QChar unit : word)
            hash = mixUnit(hash, unit.unicode());
        add(sums, finish(hash), kWordWeight);
        if (anyWord)
            add(sums, finish(previousWord * 31 + hash), kPairWeight);
        addPieces(sums, word);
        previousWord = hash;
        anyWord = true;
    });
    if (!anyWord || !EmbeddingMath::normalise(sums.data(), sums.size()))
        return std::nullopt;
    return QList<double>(sums.begin(), sums.end());
}

const EmbeddingProvider &sharedEmbeddingProvider()
{
    // A function-local static is made exactly once even when several threads
    // ask at the same moment, and the provider is never changed afterwards.
    static const HashedEmbeddingProvider provider;
    return provider;
}
