#pragma once
// The voice's sound sources: the morphing oscillator (rounded triangle -> sawtooth -> square ->
// narrow pulse, band-limited with polyBLEP), the residual it uses, and the voice's random
// generator (xorshift32), which also drives pitch drift and per-note detune.

#include <cmath>
#include <cstdint>

#include "engine/PairMath.h"

namespace sorkel
{

// ---------------------------------------------------------------------------------------------
// Random generator: xorshift32 with shifts 13, 17, 5. One draw steps the state once.

inline uint32_t xorshift32(uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Uniform draw in [0, 1): the new state scaled by 2^-32.
inline double randomUnit(uint32_t& state) noexcept
{
    return (double) xorshift32(state) * (1.0 / 4294967296.0);
}

// Uniform draw in [-1, 1).
inline double randomBipolar(uint32_t& state) noexcept
{
    return 2.0 * randomUnit(state) - 1.0;
}

// ---------------------------------------------------------------------------------------------
// PolyBLEP residual for a step of height 2 at phase 0, spread over one sample on each side.
// t is the phase (0 <= t < 1), dt the phase increment per sample.
inline double polyBlep(double t, double dt) noexcept
{
    if (t < dt)
    {
        const double u = t / dt;
        return 2.0 * u - u * u - 1.0;
    }
    if (t > 1.0 - dt)
    {
        const double u = (t - 1.0) / dt;
        return u * u + 2.0 * u + 1.0;
    }
    return 0.0;
}

// cos(2 pi t) for a phase 0 <= t < 1, from a 256-step table of the cycle and short series of
// the remaining angle (|angle| <= pi / 256). Within 1e-16 of the C library's cosine.
struct CycleTable
{
    double cos[257]; // cos(2 pi j / 256)
    double sin[257]; // sin(2 pi j / 256)

    CycleTable() noexcept;
};
extern const CycleTable cycleTable;

inline double cosCycle(double t) noexcept
{
    int j = (int) (t * 256.0 + 0.5);
    if ((unsigned) j > 256u) j = 0;                          // only for a phase outside 0..1 (a NaN)
    const double a = (t - j * (1.0 / 256.0)) * (2.0 * M_PI); // the subtraction is exact
    const double a2 = a * a;
    const double sinA = a * (1.0 + a2 * (-1.0 / 6.0 + a2 * (1.0 / 120.0)));
    const double cosAm1 = a2 * (-0.5 + a2 * (1.0 / 24.0 + a2 * (-1.0 / 720.0)));
    const double c = cycleTable.cos[j];
    return c + (c * cosAm1 - cycleTable.sin[j] * sinA);
}

// Phase increments are capped so that the residuals of neighbouring edges never overlap badly
// and the oscillator never aliases into a standing tone.
constexpr double maxPhaseIncrement = 0.45;

// ---------------------------------------------------------------------------------------------
// The shape position decoded into the zone and the gains of that zone. The position only
// changes once per block, so the voice decodes it there and the oscillators read it per sample.
struct OscShape
{
    enum Zone : int32_t
    {
        triangleToSaw = 0, // 0 <= wave < 0.375
        sawToSquare = 1,   // 0.375 <= wave < 0.5
        pulse = 2          // 0.5 <= wave <= 1
    };

    int32_t zone = sawToSquare;
    double triGain = 0.0;  // 1.15 (1 - m): the rounded triangle is a little quiet, so it is lifted
    double sawGain = 1.0;  // m in the first zone, 1 - c in the second
    double sqGain = 0.0;   // c * 0.85 in the second zone
    double width = 0.5;    // pulse width, 0.5 (square) down to 0.06
    double dcOffset = 0.0; // 2w - 1, the pulse's mean value
    double pulseGain = 0.85;

    void set(double wave) noexcept;
};

struct Oscillator
{
    double phase = 0.0; // position in the cycle, 0 <= phase < 1

    // Next output sample at the given frequency (Hz) and rate (Hz), then the phase advances.
    // wave is the shape position 0..1. The output is not normalised: the narrowest pulse
    // peaks near +2.1.
    double tick(double frequency, double sampleRate, double wave) noexcept;

    // The same step with the shape decoded beforehand and the increment already computed
    // (dt = frequency / rate, at most maxPhaseIncrement); the voice's per-sample form. The
    // triangle's cosine comes from cosCycle, so that zone may differ from tick() by 1e-16.
    inline double tickShaped(double dt, const OscShape& shape) noexcept;

    // Two tickShaped steps at once, lane 0 the first with increment dt[0], lane 1 the next with
    // dt[1]; the same numbers as two calls.
    inline voicemath::Pair tickShapedPair(voicemath::Pair dt, const OscShape& shape) noexcept;
};

// polyBlep on both lanes. Away from an edge, the usual case, it is 0 in both without a branch
// per lane.
inline voicemath::Pair polyBlepPair(voicemath::Pair t, voicemath::Pair dt) noexcept
{
    using namespace voicemath;
    if (!anyLane(orMask(lessThan(t, dt), lessThan(1.0 - dt, t)))) return Pair{0.0, 0.0};
    return Pair{polyBlep(t[0], dt[0]), polyBlep(t[1], dt[1])};
}

// The phases of two steps: t0 now, then advanced by dt0; returns the phase after both.
inline double advancePair(double t0, voicemath::Pair dt, double& t1) noexcept
{
    double next = t0 + dt[0];
    if (next >= 1.0) next -= 1.0;
    t1 = next;
    next = next + dt[1];
    if (next >= 1.0) next -= 1.0;
    return next;
}

inline double Oscillator::tickShaped(double dt, const OscShape& shape) noexcept
{
    const double t = phase;
    double out;
    if (shape.zone == OscShape::sawToSquare)
    {
        const double saw = 2.0 * t - 1.0 - polyBlep(t, dt);
        out = shape.sawGain * saw;
        if (shape.sqGain != 0.0)
        {
            const double half = t + 0.5 >= 1.0 ? t + 0.5 - 1.0 : t + 0.5;
            const double square = (t < 0.5 ? 1.0 : -1.0) + polyBlep(t, dt) - polyBlep(half, dt);
            out = out + shape.sqGain * square;
        }
    }
    else if (shape.zone == OscShape::pulse)
    {
        const double w = shape.width;
        const double fall = t - w < 0.0 ? t - w + 1.0 : t - w;
        const double p = (t < w ? 1.0 : -1.0) + polyBlep(t, dt) - polyBlep(fall, dt) - shape.dcOffset;
        out = shape.pulseGain * p;
    }
    else
    {
        const double tri = (4.0 * std::fabs(t - 0.5) - 1.0) * 0.79 + cosCycle(t) * 0.21;
        out = shape.triGain * tri;
        if (shape.sawGain != 0.0)
        {
            const double saw = 2.0 * t - 1.0 - polyBlep(t, dt);
            out = out + shape.sawGain * saw;
        }
    }
    double next = t + dt;
    if (next >= 1.0) next -= 1.0;
    phase = next;
    return out;
}

[[gnu::always_inline]] inline voicemath::Pair Oscillator::tickShapedPair(voicemath::Pair dt,
                                                                         const OscShape& shape) noexcept
{
    using namespace voicemath;
    double second;
    const double first = phase;
    phase = advancePair(first, dt, second);
    const Pair t{first, second};
    const Pair one{1.0, 1.0}, minusOne{-1.0, -1.0};

    Pair out;
    if (shape.zone == OscShape::sawToSquare)
    {
        const Pair saw = 2.0 * t - 1.0 - polyBlepPair(t, dt);
        out = shape.sawGain * saw;
        if (shape.sqGain != 0.0)
        {
            Pair half = t + 0.5;
            half = select(lessThan(half, one), half, half - 1.0);
            const Pair square =
                select(lessThan(t, splat(0.5)), one, minusOne) + polyBlepPair(t, dt) - polyBlepPair(half, dt);
            out = out + shape.sqGain * square;
        }
    }
    else if (shape.zone == OscShape::pulse)
    {
        const double w = shape.width;
        Pair fall = t - w;
        fall = select(lessThan(fall, Pair{0.0, 0.0}), fall + 1.0, fall);
        const Pair p = select(lessThan(t, splat(w)), one, minusOne) + polyBlepPair(t, dt) -
                       polyBlepPair(fall, dt) - shape.dcOffset;
        out = shape.pulseGain * p;
    }
    else
    {
        const Pair cosine{cosCycle(first), cosCycle(second)};
        const Pair tri = (4.0 * absPair(t - 0.5) - 1.0) * 0.79 + cosine * 0.21;
        out = shape.triGain * tri;
        if (shape.sawGain != 0.0)
        {
            const Pair saw = 2.0 * t - 1.0 - polyBlepPair(t, dt);
            out = out + shape.sawGain * saw;
        }
    }
    return out;
}

} // namespace sorkel
