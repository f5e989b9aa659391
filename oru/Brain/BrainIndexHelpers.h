#pragma once
// How the index stores vectors, and the arithmetic on them. A vector is
// kept as the raw bytes of single-precision floats in the machine's byte
// order, four bytes each, with nothing around them; its dimension is the
// byte length over four. Readers skip blobs that are empty or whose length
// is not a multiple of four.
//
// The loops are plain and branch-free so that the compiler turns them into
// vector instructions; blob bytes are read with memcpy, which costs nothing
// and does not assume SQLite's buffers are aligned.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringView>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

namespace BrainVectors {

// True when the bytes are a usable vector.
inline bool isUsable(QByteArrayView bytes)
{
    return !bytes.isEmpty() && bytes.size() % 4 == 0;
}

inline std::size_t dimensionOf(QByteArrayView bytes)
{
    return std::size_t(bytes.size()) / 4;
}

// The embedder gives doubles; the index keeps floats.
std::vector<float> narrowed(const QList<double> &values);
QByteArray pack(const std::vector<float> &vector);
// Nothing for a blob that is not a usable vector.
std::optional<std::vector<float>> unpack(QByteArrayView bytes);

// The dot product of a vector with a stored blob of the same dimension.
inline float dot(const float *a, const char *blob, std::size_t count)
{
    // Independent partial sums let the compiler use vector lanes without
    // reordering one long chain of additions.
    constexpr std::size_t kLanes = 8;
    float lanes[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        float b[kLanes];
        std::memcpy(b, blob + i * 4, sizeof b);
        for (std::size_t k = 0; k < kLanes; ++k)
            lanes[k] += a[i + k] * b[k];
    }
    float sum = 0;
    for (; i < count; ++i) {
        float b;
        std::memcpy(&b, blob + i * 4, 4);
        sum += a[i] * b;
    }
    for (float lane : lanes)
        sum += lane;
    return sum;
}

inline float dot(const std::vector<float> &a, const std::vector<float> &b)
{
    return dot(a.data(), reinterpret_cast<const char *>(b.data()), std::min(a.size(), b.size()));
}

// The Euclidean norm, computed in single precision.
inline float norm(const std::vector<float> &vector)
{
    return std::sqrt(dot(vector, vector));
}

// Adds a stored blob of the sum's dimension into the sum, element by element.
inline void accumulate(std::vector<float> &sum, const char *blob)
{
    const std::size_t count = sum.size();
    for (std::size_t i = 0; i < count; ++i) {
        float b;
        std::memcpy(&b, blob + i * 4, 4);
        sum[i] += b;
    }
}

// The cosine of the question with a stored vector, never negative; 0 when
// either norm is 0 or the dimensions differ.
double cosine(const std::vector<float> &question, double questionNorm, QByteArrayView stored, double storedNorm);

} // namespace BrainVectors

// The words the brain searches by, one rule for the index's term overlap and
// for ranking a question's excerpts: runs of letters, marks and digits of any
// script, lower-cased, with a few English function words left out.
namespace BrainTerms {

bool isTermCharacter(char32_t codePoint);
bool isMark(char32_t codePoint);
bool isStopWord(QStringView word);
// Whether a word of this many characters (a base and its marks counting
// once) is long enough to search by. Words shorter than three characters
// say too little, except in the scripts whose words are mostly one or two
// characters: a word of two Han, Hangul or Kana characters is kept.
bool isLongEnough(QStringView word, qsizetype characters);

} // namespace BrainTerms
