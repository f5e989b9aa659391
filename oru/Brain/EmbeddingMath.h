#pragma once
// The vector arithmetic of retrieval, written as plain loops over contiguous
// numbers so the compiler vectorises them. Pure; any thread; never throw.
#include <QList>

#include <cstddef>

namespace EmbeddingMath {

double dot(const double *a, const double *b, std::size_t count) noexcept;
double dot(const float *a, const float *b, std::size_t count) noexcept;
double norm(const double *values, std::size_t count) noexcept;
double norm(const float *values, std::size_t count) noexcept;

// The cosine of two vectors; 0 when their lengths differ, either is empty or
// either has no length. Negative values are kept: callers that count only
// likeness clamp them.
double cosine(const QList<double> &a, const QList<double> &b) noexcept;

// Scales a vector to length 1 in place; false (and unchanged) when it has no
// length or holds a value that is not finite.
bool normalise(double *values, std::size_t count) noexcept;

} // namespace EmbeddingMath
