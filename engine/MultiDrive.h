#pragma once
// The drive in front of the ladder: two asymmetric soft clippers in series. The first
// (x / (1 + |x|^2.5)^0.4) rounds the signal gently, the second (x / (1 + |x|^6)^(1/6)) is much
// harder and takes the drive gain. Both run on a small fixed bias, which makes them lopsided and
// adds even harmonics; subtracting each curve's value at its bias keeps silence silent.
//
// The voice evaluates these curves twice per output sample, so the powers are built from
// products, a square root and the table-driven exp2/log2 below (each within a few units in the
// last place of the C library's result) instead of four pow() calls.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace sorkel
{

namespace voicemath
{

// Tables of the exp2 and log2 kernels, filled once at start-up from the C library.
struct Tables
{
    double exp2[64];         // 2^(j / 64)
    double log2[129];        // log2(1 + j / 128)
    double log2Inverse[129]; // 1 / (1 + j / 128)

    Tables() noexcept;
};
extern const Tables tables;

inline double fromBits(uint64_t bits) noexcept
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

inline uint64_t toBits(double d) noexcept
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// 2^x for |x| <= 1000 (larger magnitudes are clamped): x = k/64 + r with |r| <= 1/128, the
// table gives 2^(k/64) and a degree-5 polynomial 2^r.
inline double exp2(double x) noexcept
{
    if (x < -1000.0) x = -1000.0;
    if (x > 1000.0) x = 1000.0;
    constexpr double shift = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
    const double kd = (x * 64.0 + shift) - shift;
    const double r = x - kd * (1.0 / 64.0); // exact
    const int64_t k = (int64_t) kd;
    const double scale = tables.exp2[k & 63] * fromBits((uint64_t) ((k >> 6) + 1023) << 52);
    constexpr double c1 = 0.6931471805599453, c2 = 0.24022650695910072, c3 = 0.05550410866482158,
                     c4 = 0.009618129107628477, c5 = 0.0013333558146428443;
    const double r2 = r * r;
    const double p = (1.0 + c1 * r) + r2 * ((c2 + c3 * r) + r2 * (c4 + c5 * r));
    return scale * p;
}

// log2(q) for positive, normal q: q = 2^e * m, m within 1/256 of 1 + i/128, and a degree-6
// polynomial of log2(1 + r) with r = (m - (1 + i/128)) / (1 + i/128). Exact for powers of two.
inline double log2(double q) noexcept
{
    const uint64_t bits = toBits(q);
    const double e = (double) ((int64_t) (bits >> 52) - 1023);
    const double m = fromBits((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    const int i = (int) ((((bits >> 44) & 255u) + 1u) >> 1);
    const double r = (m - (1.0 + i * (1.0 / 128.0))) * tables.log2Inverse[i];
    constexpr double k1 = 1.4426950408889634, k2 = -0.7213475204444817, k3 = 0.4808983469629878,
                     k4 = -0.36067376022224085, k5 = 0.28853900817779266, k6 = -0.2404491734814939;
    const double r2 = r * r;
    const double p = (k1 + k2 * r) + r2 * ((k3 + k4 * r) + r2 * (k5 + k6 * r));
    return (e + tables.log2[i]) + r * p;
}

// tanh(u) = (1 - e^-2|u|) / (1 + e^-2|u|), with the sign of u. Absolute error below 1e-15.
inline double tanh(double u) noexcept
{
    const double e = voicemath::exp2(std::fabs(u) * -2.8853900817779268);
    const double t = (1.0 - e) / (1.0 + e);
    return u < 0.0 ? -t : t;
}

} // namespace voicemath

struct MultiDrive
{
    // Value of each curve at its bias point, computed once with the same arithmetic the
    // per-sample path uses, so that a zero input gives exactly zero output.
    static const double a0; // softClip25(0.04) = 0.03999488114658648
    static const double b0; // softClip6(0.12)  = 0.11999994028042403

    // x / (1 + |x|^2.5)^0.4
    static double softClip25(double x) noexcept
    {
        const double a = std::fabs(x);
        return x * voicemath::exp2(-0.4 * voicemath::log2(1.0 + a * a * std::sqrt(a)));
    }

    // x / (1 + |x|^6)^(1/6)
    static double softClip6(double x) noexcept
    {
        const double x2 = x * x;
        return x * voicemath::exp2(-0.16666666666666666 * voicemath::log2(1.0 + x2 * x2 * x2));
    }

    // The driven sample for input x and the (linear) drive gain.
    static double process(double x, double gain) noexcept
    {
        const double y = 0.467 * x + 0.04;
        const double y1 = softClip25(y) - a0;
        const double z = 0.52 * gain * y1 + 0.12;
        const double y2 = softClip6(z) - b0;
        return 0.6588700378850271 * y2;
    }
};

} // namespace sorkel
