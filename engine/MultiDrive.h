#pragma once
// The drive in front of the ladder: two asymmetric soft clippers in series. The first
// (x / (1 + |x|^2.5)^0.4) rounds the signal gently, the second (x / (1 + |x|^6)^(1/6)) is much
// harder and takes the drive gain. Both run on a small fixed bias, which makes them lopsided and
// adds even harmonics; subtracting each curve's value at its bias keeps silence silent.
//
// The voice evaluates these curves twice per output sample, so the powers are built from
// products, a square root and the table-driven kernels below (each within a few units in the
// last place of the C library's result) instead of four pow() calls. The voice's exp2 and tanh
// use the same kernels.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/Lanes.h"

// The four-lane kernels are inline (see dsp/Lanes.h on GCC's calling-convention note).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sorkel
{

namespace voicemath
{

// Tables of the kernels below, filled once at start-up from the C library.
struct Tables
{
    double exp2[256];       // 2^(j / 256)
    double centre[257];     // 1 + i / 256
    double inverse[257];    // 1 / (1 + i / 256)
    double mantissa25[257]; // (1 + i / 256)^-0.4
    double mantissa6[257];  // (1 + i / 256)^(-1/6)
    double octave25[64];    // 2^(-0.4 e)
    double octave6[64];     // 2^(-e / 6)
    // octave[e] * mantissa[i] at e * 257 + i, for the octaves the drive meets: the second
    // curve's q stays below 2^8 at full drive, the first's below 2^4 up to inputs of about 6.
    static constexpr int rows25 = 4, rows6 = 8;
    double product25[rows25 * 257];
    double product6[rows6 * 257];

    Tables() noexcept;
};
extern const Tables tables;

using dsp::fromBits;
using dsp::toBits;

// 2^(x / 256) for |x| <= 256000: x = k + r with integer k and |r| <= 1/2, the table and the
// exponent give 2^(k / 256), a degree-4 polynomial gives 2^(r / 256). Within a few units in the
// last place; exact at 0.
inline double exp2Scaled(double x) noexcept
{
    // x rounded to the nearest integer, ties to even: the integer (x + 1.5 * 2^52) - 1.5 * 2^52
    // gives for |x| < 2^51 (a zero's sign aside, which changes neither r's value nor k), but in one
    // rounding instruction where the processor has one, which shortens the ladder's feedback loop.
    const double kd = std::rint(x);
    const double r = x - kd; // exact
    const int64_t k = (int64_t) kd;
    const double scale = tables.exp2[k & 255] * fromBits((uint64_t) ((k >> 8) + 1023) << 52);
    constexpr double c1 = 0.6931471805599453 / 256.0, c2 = 0.24022650695910072 / 65536.0,
                     c3 = 0.05550410866482158 / 16777216.0, c4 = 0.009618129107628477 / 4294967296.0;
    const double r2 = r * r;
    const double p = ((1.0 + c1 * r) + r2 * (c2 + c3 * r)) + (r2 * r2) * c4;
    return scale * p;
}

// exp2Scaled on both lanes: each lane the scalar kernel's operations, the table read per lane.
// Reference test: VoiceReference.PairedTicksAndRunsEqualSingleTicks (the paired ladder
// coefficients against single ticks, bit for bit).
inline dsp::Pair exp2Scaled(dsp::Pair x) noexcept
{
    constexpr double shift = 6755399441055744.0;
    const dsp::Pair kd = (x + shift) - shift;
    const dsp::Pair r = x - kd;
    const int64_t k0 = (int64_t) kd[0], k1 = (int64_t) kd[1];
    const dsp::Pair scale = {tables.exp2[k0 & 255] * fromBits((uint64_t) ((k0 >> 8) + 1023) << 52),
                             tables.exp2[k1 & 255] * fromBits((uint64_t) ((k1 >> 8) + 1023) << 52)};
    constexpr double c1 = 0.6931471805599453 / 256.0, c2 = 0.24022650695910072 / 65536.0,
                     c3 = 0.05550410866482158 / 16777216.0, c4 = 0.009618129107628477 / 4294967296.0;
    const dsp::Pair r2 = r * r;
    const dsp::Pair p = ((1.0 + c1 * r) + r2 * (c2 + c3 * r)) + (r2 * r2) * c4;
    return scale * p;
}

// exp2Scaled on four lanes, likewise; the integer k is read from the bits of x + shift (whose
// low 52 bits hold 2^51 + k), so only the table read is per lane.
inline dsp::Quad exp2Scaled(dsp::Quad x) noexcept
{
    constexpr double shift = 6755399441055744.0;
    const dsp::Quad shifted = x + shift;
    const dsp::Quad kd = shifted - shift;
    const dsp::Quad r = x - kd;
    const dsp::QuadBits low = toBits(shifted) & 0x000FFFFFFFFFFFFFull;      // 2^51 + k
    const dsp::QuadBits octave = ((low >> 8) - (1ull << 43) + 1023u) << 52; // (k >> 8) + 1023
    const dsp::Quad scale = dsp::gather(tables.exp2, low & 255u) * fromBits(octave);
    constexpr double c1 = 0.6931471805599453 / 256.0, c2 = 0.24022650695910072 / 65536.0,
                     c3 = 0.05550410866482158 / 16777216.0, c4 = 0.009618129107628477 / 4294967296.0;
    const dsp::Quad r2 = r * r;
    const dsp::Quad p = ((1.0 + c1 * r) + r2 * (c2 + c3 * r)) + (r2 * r2) * c4;
    return scale * p;
}

// 2^x, for |x| <= 1000 (larger magnitudes are clamped).
inline double exp2(double x) noexcept
{
    if (x < -1000.0) x = -1000.0;
    if (x > 1000.0) x = 1000.0;
    return exp2Scaled(x * 256.0);
}

inline dsp::Pair exp2(dsp::Pair x) noexcept
{
    x = dsp::select(dsp::lessThan(x, dsp::splat(-1000.0)), dsp::splat(-1000.0), x);
    x = dsp::select(dsp::lessThan(dsp::splat(1000.0), x), dsp::splat(1000.0), x);
    return exp2Scaled(x * 256.0);
}

inline dsp::Quad exp2(dsp::Quad x) noexcept
{
    x = dsp::select(dsp::lessThan(x, dsp::splat<dsp::Quad>(-1000.0)), dsp::splat<dsp::Quad>(-1000.0), x);
    x = dsp::select(dsp::lessThan(dsp::splat<dsp::Quad>(1000.0), x), dsp::splat<dsp::Quad>(1000.0), x);
    return exp2Scaled(x * 256.0);
}

// tanh(u) = (1 - e^-2|u|) / (1 + e^-2|u|), with the sign of u. Absolute error below 1e-15.
inline double tanh(double u) noexcept
{
    double x = std::fabs(u) * (-2.8853900817779268 * 256.0); // 256 log2(e^-2|u|)
    if (x < -256000.0) x = -256000.0;
    const double e = exp2Scaled(x);
    const double t = (1.0 - e) / (1.0 + e);
    return u < 0.0 ? -t : t;
}

// q^p for q >= 1 and a fixed exponent p, on a double or on two or four lanes: q = 2^e * m, m
// within 1/512 of a table point 1 + i/256, so q^p = 2^(p e) * (1 + i/256)^p * (1 + r)^p with
// |r| < 0.002 and a degree-5 binomial series for the last factor. Within a few units in the last
// place; exact at 1. The table reads are per lane, the arithmetic on all lanes at once.
// Reference tests: VoiceReference.FastStepMatchesThePlainFormulasOverALongRender (the drive
// against its pow() form) and VoiceReference.PairedTicksAndRunsEqualSingleTicks (lanes against
// scalar).
template <int pNum, int pDen> struct Binomial
{
    static constexpr double p = (double) pNum / (double) pDen;
    static constexpr double b1 = p, b2 = b1 * (p - 1.0) / 2.0, b3 = b2 * (p - 2.0) / 3.0,
                            b4 = b3 * (p - 3.0) / 4.0, b5 = b4 * (p - 4.0) / 5.0;

    template <typename T> static T series(T r) noexcept
    {
        const T r2 = r * r;
        return (1.0 + b1 * r) + r2 * ((b2 + b3 * r) + r2 * (b4 + b5 * r));
    }
};

// The form for any octave below 2^64, reading the octave and mantissa tables apart.
template <int pNum, int pDen, typename T>
[[gnu::always_inline]] inline T powFixedAnyOctave(T q, const double* octave, const double* mantissa) noexcept
{
    const auto bits = toBits(q);
    const auto e = (bits >> 52) - 1023u;
    // q below 1 or at least 2^64: not met in the voice.
    if constexpr (dsp::isQuad<T>)
    {
        if (dsp::anyLane((dsp::Quad)(e >= 64u)))
            return dsp::eachLane(q, [octave, mantissa](double ql) noexcept
                                 { return powFixedAnyOctave<pNum, pDen>(ql, octave, mantissa); });
    }
    else if constexpr (dsp::isPair<T>)
    {
        if (e[0] >= 64u || e[1] >= 64u)
            return T{powFixedAnyOctave<pNum, pDen>(q[0], octave, mantissa),
                     powFixedAnyOctave<pNum, pDen>(q[1], octave, mantissa)};
    }
    else if (e >= 64u)
        return std::pow(q, Binomial<pNum, pDen>::p);
    const T m = fromBits((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    const auto i = (((bits >> 43) & 511u) + 1u) >> 1;
    T r;
    if constexpr (dsp::isQuad<T>)
    {
        // On four lanes the table point is built from its bits (1 + i / 256 is exact) and its
        // inverse divided out: the same numbers as the tables hold.
        const T centre = fromBits(0x3FF0000000000000ull + (i << 44));
        r = (m - centre) * (1.0 / centre);
    }
    else
        r = (m - dsp::gather(tables.centre, i)) * dsp::gather(tables.inverse, i);
    return (dsp::gather(octave, e) * dsp::gather(mantissa, i)) * Binomial<pNum, pDen>::series(r);
}

// The form the voice runs: for q below 2^rows, one read of the product table (row e, entry i)
// per lane, and r taken from q and its nearest table point 2^e (1 + i/256) directly. Scaling by
// 2^e is exact, so q - point is 2^e (m - centre), 1 / point is 2^-e / centre and r is the same
// number as above; the product table holds the very products formed above. Larger q take the
// form above.
template <int pNum, int pDen, int rows, typename T>
[[gnu::always_inline]] inline T powFixed(T q, const double* octave, const double* mantissa,
                                         const double* product) noexcept
{
    const auto bits = toBits(q);
    // e = (bits >> 52) - 1023 must lie in [0, rows): q from 1 up to below 2^rows (not NaN).
    constexpr uint64_t lowest = 0x3FF0000000000000ull, span = (uint64_t) rows << 52;
    if constexpr (dsp::isQuad<T>)
    {
        // Unsigned bits - lowest < span, as a signed comparison of both sides moved by 2^63.
        typedef int64_t QuadInt __attribute__((vector_size(32)));
        const QuadInt moved = (QuadInt) (bits + (0x8000000000000000ull - lowest));
        if (dsp::anyLane((dsp::Quad)(moved > (int64_t) (0x8000000000000000ull + span - 1u))))
            return powFixedAnyOctave<pNum, pDen>(q, octave, mantissa);
    }
    else if constexpr (dsp::isPair<T>)
    {
        if (bits[0] - lowest >= span || bits[1] - lowest >= span)
            return T{powFixed<pNum, pDen, rows>(q[0], octave, mantissa, product),
                     powFixed<pNum, pDen, rows>(q[1], octave, mantissa, product)};
    }
    else if (bits - lowest >= span)
        return powFixedAnyOctave<pNum, pDen>(q, octave, mantissa);
    if constexpr (dsp::laneCount < T >> 1)
    {
        // q rounded to 9 significant bits: its table point, 2^(e + 1) when i = 256.
        const auto point = (bits + (1ull << 43)) & 0xFFFFF00000000000ull;
        const T centre = fromBits(point);
        const T r = (q - centre) * (1.0 / centre);
        // (point >> 44) is (1023 + e) 256 + i, also for i = 256.
        const auto index = ((point >> 44) + (bits >> 52)) - 1023u * 257u;
        return dsp::gather(product, index) * Binomial<pNum, pDen>::series(r);
    }
    else
    {
        // On one lane reading the table point and its inverse is quicker than the division.
        const T m = fromBits((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
        const auto i = (((bits >> 43) & 511u) + 1u) >> 1;
        const T r = (m - dsp::gather(tables.centre, i)) * dsp::gather(tables.inverse, i);
        const auto index = ((bits >> 52) - 1023u) * 257u + i;
        return dsp::gather(product, index) * Binomial<pNum, pDen>::series(r);
    }
}

} // namespace voicemath

struct MultiDrive
{
    // Value of each curve at its bias point, computed once with the same arithmetic the
    // per-sample path uses, so that a zero input gives exactly zero output.
    static const double a0; // softClip25(0.04) = 0.03999488114658648
    static const double b0; // softClip6(0.12)  = 0.11999994028042403

    // x / (1 + |x|^2.5)^0.4
    template <typename T> [[gnu::always_inline]] static T softClip25(T x) noexcept
    {
        const T a = dsp::absLanes(x);
        return x * voicemath::powFixed<-2, 5, voicemath::Tables::rows25>(
                       1.0 + a * a * dsp::sqrtLanes(a), voicemath::tables.octave25,
                       voicemath::tables.mantissa25, voicemath::tables.product25);
    }

    // x / (1 + |x|^6)^(1/6)
    template <typename T> [[gnu::always_inline]] static T softClip6(T x) noexcept
    {
        const T x2 = x * x;
        return x * voicemath::powFixed<-1, 6, voicemath::Tables::rows6>(
                       1.0 + x2 * x2 * x2, voicemath::tables.octave6, voicemath::tables.mantissa6,
                       voicemath::tables.product6);
    }

    // The driven sample for input x and the (linear) drive gain; on two lanes, two samples at
    // once, each with its own gain, the same numbers as two scalar calls. Reference tests: as
    // powFixed.
    template <typename T> [[gnu::always_inline]] static T process(T x, T gain) noexcept
    {
        return secondStage(firstStage(x), gain);
    }

    // process() in its two stages, the gentle curve and then the gain and the hard curve, for
    // passes that run each stage over many samples: each stage's chain of dependent steps is
    // half the whole one's, so more samples are under way at once.
    template <typename T> [[gnu::always_inline]] static T firstStage(T x) noexcept
    {
        const T y = 0.467 * x + 0.04;
        return softClip25(y) - a0;
    }

    template <typename T> [[gnu::always_inline]] static T secondStage(T y1, T gain) noexcept
    {
        const T z = 0.52 * gain * y1 + 0.12;
        const T y2 = softClip6(z) - b0;
        return 0.6588700378850271 * y2;
    }
};

} // namespace sorkel

#pragma GCC diagnostic pop
