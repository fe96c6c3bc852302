#pragma once
// The voice's sound sources: the morphing oscillator (rounded triangle -> sawtooth -> square ->
// narrow pulse, band-limited with polyBLEP) and the residual and pulse it and the sub oscillator
// use. The per-sample kernels are templates over T = double (one voice sample) and T = dsp::Pair
// (an output sample's two voice samples side by side); both give the same numbers.

#include <cmath>
#include <cstdint>

#include "dsp/CycleTable.h"
#include "dsp/Lanes.h"

// The four-lane kernels are inline (see dsp/Lanes.h on GCC's calling-convention note).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sorkel
{

// ---------------------------------------------------------------------------------------------
// PolyBLEP residual for a step of height 2 at phase 0, spread over one sample on each side.
// t is the phase (0 <= t < 1), dt the phase increment per sample. On two lanes it is the scalar
// residual per lane, with one test for the usual case: away from an edge it is 0 in both.
// Reference tests: VoiceReference.FastStepMatchesThePlainFormulasOverALongRender (one sample,
// against the test's own residual) and VoiceReference.PairedTicksAndRunsEqualSingleTicks (lanes
// against one sample); the pulse below and tickShaped() are covered by the same two.
template <typename T> [[gnu::always_inline]] inline T polyBlep(T t, T dt) noexcept
{
    if constexpr (dsp::isPair<T> || dsp::isQuad<T>)
    {
        using namespace dsp;
        if (!anyLane(orMask(lessThan(t, dt), lessThan(1.0 - dt, t)))) return splat<T>(0.0);
        T r;
        for (int i = 0; i < laneCount<T>; ++i) r[i] = polyBlep(t[i], dt[i]);
        return r;
    }
    else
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
}

// Band-limited pulse of width w (high while t < w), less its mean value offset = 2w - 1: the
// oscillators' pulse zone and the sub oscillator.
template <typename T> [[gnu::always_inline]] inline T blepPulse(T t, T dt, double w, double offset) noexcept
{
    using namespace dsp;
    T fall = t - w;
    fall = select(lessThan(fall, splat<T>(0.0)), fall + 1.0, fall);
    return select(lessThan(t, splat<T>(w)), splat<T>(1.0), splat<T>(-1.0)) + polyBlep(t, dt) -
           polyBlep(fall, dt) - offset;
}

// The phase of this sample (or of both samples of a pair, in order), then the phase advances by
// dt (lane by lane): 0 <= phase < 1 stays true.
template <typename T> [[gnu::always_inline]] inline T advancePhase(double& phase, T dt) noexcept
{
    return dsp::eachLane(dt,
                         [&phase](double step) noexcept
                         {
                             const double now = phase;
                             double next = now + step;
                             if (next >= 1.0) next -= 1.0;
                             phase = next;
                             return now;
                         });
}

// cos(2 pi t) per lane, as dsp::cosCycle gives it: on four lanes the table indices, the small
// angles and their series for all lanes at once (the same operations lane by lane), only the
// table reads per lane; a double or a pair takes the scalar kernel lane by lane.
template <typename T> [[gnu::always_inline]] inline T cosCycleLanes(T t) noexcept
{
    if constexpr (dsp::isQuad<T>)
    {
        using dsp::cycleTable;
        typedef int32_t Index __attribute__((vector_size(16)));
        typedef uint32_t IndexBits __attribute__((vector_size(16)));
        Index j = __builtin_convertvector(t * 256.0 + 0.5, Index);
        j = (IndexBits) j <= 256u ? j : 0; // only for a phase outside 0..1 (a NaN)
        const T a = (t - __builtin_convertvector(j, T) * (1.0 / 256.0)) * (2.0 * dsp::pi);
        T sinA, cosAm1;
        dsp::smallAngle(a, sinA, cosAm1);
        const T c = {cycleTable.cos[j[0]], cycleTable.cos[j[1]], cycleTable.cos[j[2]], cycleTable.cos[j[3]]};
        const T s = {cycleTable.sin[j[0]], cycleTable.sin[j[1]], cycleTable.sin[j[2]], cycleTable.sin[j[3]]};
        return c + (c * cosAm1 - s * sinA);
    }
    else
        return dsp::eachLane(t, dsp::cosCycle);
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
    // peaks near +2.1. This is the plain form, formula by formula with the library's cosine:
    // the reference the voice's tickShaped() is tested against.
    double tick(double frequency, double sampleRate, double wave) noexcept;

    // The voice's per-sample step, with the shape decoded beforehand and the increment already
    // computed (dt = frequency / rate, at most maxPhaseIncrement): one sample for a double dt,
    // two consecutive samples for a pair (lane 0 with increment dt[0] first), the same numbers
    // as two calls. The triangle's cosine comes from the cycle table, so that zone may differ
    // from tick() by 1e-16. Reference test: Oscillator.DecodedShapeRendersTheSameSamples.
    template <typename T> [[gnu::always_inline]] inline T tickShaped(T dt, const OscShape& shape) noexcept
    {
        return shapeAt(advancePhase(phase, dt), dt, shape);
    }

    // The output at phase t (per lane) for increment dt, without touching the phase: the shape
    // half of tickShaped(), for stretches whose phases are walked beforehand. Also on four lanes.
    template <typename T>
    [[gnu::always_inline]] static inline T shapeAt(T t, T dt, const OscShape& shape) noexcept
    {
        using namespace dsp;
        T out;
        if (shape.zone == OscShape::sawToSquare)
        {
            const T saw = 2.0 * t - 1.0 - polyBlep(t, dt);
            out = shape.sawGain * saw;
            if (shape.sqGain != 0.0)
            {
                T half = t + 0.5;
                half = select(lessThan(half, splat<T>(1.0)), half, half - 1.0);
                const T square = select(lessThan(t, splat<T>(0.5)), splat<T>(1.0), splat<T>(-1.0)) +
                                 polyBlep(t, dt) - polyBlep(half, dt);
                out = out + shape.sqGain * square;
            }
        }
        else if (shape.zone == OscShape::pulse)
            out = shape.pulseGain * blepPulse(t, dt, shape.width, shape.dcOffset);
        else
        {
            const T tri = (4.0 * absLanes(t - 0.5) - 1.0) * 0.79 + cosCycleLanes(t) * 0.21;
            out = shape.triGain * tri;
            if (shape.sawGain != 0.0)
            {
                const T saw = 2.0 * t - 1.0 - polyBlep(t, dt);
                out = out + shape.sawGain * saw;
            }
        }
        return out;
    }
};

} // namespace sorkel

#pragma GCC diagnostic pop
