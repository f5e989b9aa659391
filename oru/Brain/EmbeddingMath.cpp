/*
 * Provides dot products, norms, cosine and scaling to length 1, all resting on one summing loop,
 * dotOf. A vector without a usable length is answered with 0 or false, so no division by zero or
 * infinity takes place.
 */
#include "oru/Brain/EmbeddingMath.h"

#include <cmath>

namespace EmbeddingMath {

namespace {

// Four independent sums let the compiler keep several lanes busy without
// reordering a single floating-point sum, which it may not do on its own.
template <typename T>
double dotOf(const T *a, const T *b, std::size_t count) noexcept
{
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = 0;
    // Ten values make two rounds of four, and the loop below adds the last two to s0. Floats are
    // widened before multiplying, so their products cannot overflow a float.
    for (; i + 4 <= count; i += 4) {
        s0 += double(a[i]) * double(b[i]);
        s1 += double(a[i + 1]) * double(b[i + 1]);
        s2 += double(a[i + 2]) * double(b[i + 2]);
        s3 += double(a[i + 3]) * double(b[i + 3]);
    }
    for (; i < count; ++i)
        s0 += double(a[i]) * double(b[i]);
    return (s0 + s1) + (s2 + s3);
}

} // namespace

double dot(const double *a, const double *b, std::size_t count) noexcept { return dotOf(a, b, count); }
double dot(const float *a, const float *b, std::size_t count) noexcept { return dotOf(a, b, count); }
double norm(const double *values, std::size_t count) noexcept { return std::sqrt(dotOf(values, values, count)); }
double norm(const float *values, std::size_t count) noexcept { return std::sqrt(dotOf(values, values, count)); }

double cosine(const QList<double> &a, const QList<double> &b) noexcept
{
    if (a.isEmpty() || a.size() != b.size())
        return 0;
    const auto count = static_cast<std::size_t>(a.size());
    const double lengths = norm(a.constData(), count) * norm(b.constData(), count);
    // Written as a negation so that NaN, which fails every comparison, is caught together with
    // zero.
    if (!(lengths > 0) || !std::isfinite(lengths))
        return 0;
    const double value = dot(a.constData(), b.constData(), count) / lengths;
    return std::isfinite(value) ? value : 0;
}

bool normalise(double *values, std::size_t count) noexcept
{
    const double length = norm(values, count);
    // Checked before the first write, so a refused vector keeps its values.
    if (!(length > 0) || !std::isfinite(length))
        return false;
    const double scale = 1.0 / length;
    for (std::size_t i = 0; i < count; ++i)
        values[i] *= scale;
    return true;
}

} // namespace EmbeddingMath
