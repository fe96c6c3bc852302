#pragma once
// The "Morbido" compressor's per-sample step and block state, shared by its own block loop and
// by the mix stage's loop that runs the compressor right behind it (MixStage::processThenMorbido).
// Inline only: each compiled form of a block loop gets its own copy.

#include <cmath>
#include <cstdint>

#include "dsp/Lanes.h"
#include "fx/ButterComp2.h"

namespace aw
{

namespace morbido
{

// The last four squarings of the dither fold the first one's value (below 170003) into 0..16.
// They are the same whatever the counter, so they are worked out once for every value; the
// per-sample step keeps one squaring and one remainder.
struct DitherFold
{
    static constexpr uint32_t size = 170003u;
    uint8_t fold[size];

    DitherFold() noexcept
    {
        for (uint32_t v = 0; v < size; ++v)
        {
            uint32_t r = v * v % 17011u;
            r = r * r % 1709u;
            r = r * r % 173u;
            r = r * r % 17u;
            fold[v] = (uint8_t) r;
        }
    }
};

extern const DitherFold ditherFold;

// The dither's 17 possible values, r * 1e-8 * 1e-8 as the step writes it.
struct DitherLevels
{
    double level[17];

    DitherLevels() noexcept
    {
        for (int r = 0; r < 17; ++r) level[r] = (double) r * 1e-8 * 1e-8;
    }
};

extern const DitherLevels ditherLevels;

// Tiny deterministic dither in the 1e-16 range: the counter steps through 1..1700021 and a
// chain of squarings folds it into 0..16. Products wrap at 32 bits as unsigned integers.
inline double ditherStep(int& n) noexcept
{
    // n % 1700021 is n itself over the counter's whole range, so the division is only needed
    // outside it (never, in practice).
    n = ((unsigned) n < 1700021u ? n : n % 1700021) + 1;
    const uint32_t r = (uint32_t) n * (uint32_t) n % DitherFold::size;
    return ditherLevels.level[ditherFold.fold[r]];
}

// Both channels side by side: lane 0 is the left channel, lane 1 the right. Every lane
// operation is the scalar IEEE operation, so the lanes compute exactly what one channel at a
// time would.
using sorkel::dsp::absLanes;
using sorkel::dsp::capAt;
using sorkel::dsp::Pair;
using sorkel::dsp::PairMask;
using sorkel::dsp::splat;

// Per-block constants. The rider step's compfactor / (1 + |out|) / overallscale becomes one
// division of a constant folded ahead, and the output's division by outputgain a product with
// its reciprocal; the rider's pull is regrouped below. Each differs from the written form only
// by rounding (about 1e-16 relative).
struct BlockGains
{
    Pair inputgain, remScale, inverseOutputgain;
};

// The riders of one set (A or B) for both channels.
struct Riders
{
    Pair pos, neg;
};

// zero < v ? v : zero per lane (a NaN gives zero), as max(0, v) evaluates it.
inline Pair atLeastZero(Pair v) noexcept
{
#if defined(__SSE2__)
    return (Pair) _mm_max_pd((__m128d) v, _mm_setzero_pd());
#else
    return v > 0.0 ? v : splat(0.0);
#endif
}

// One sample of both channels with rider set r.
inline Pair compressPair(Pair x, Pair noise, Riders& r, Pair& targetpos, Pair& targetneg, Pair& lastOutput,
                         const BlockGains& g) noexcept
{
    const Pair one = splat(1.0), zero = splat(0.0);
    const Pair xn = x + noise;
    x = absLanes(xn) < splat(1.2e-38) ? xn - noise : xn;

    x = x * g.inputgain;

    // Drive of each half-wave, centred on 1 for silence (max(0, v) and min(1, v) as the
    // standard library evaluates them; neither half can be a NaN after the first).
    const Pair inputpos = atLeastZero(x + one);
    const Pair inputneg = atLeastZero(one - x);
    const Pair outputpos = capAt(inputpos / 2.0, one);
    const Pair outputneg = capAt(inputneg / 2.0, one);

    // Loud output slows the riders down: rem = R / L with L = 1 + |previous output|.
    const Pair L = one + absLanes(lastOutput);
    const Pair rem = g.remScale / L;
    const Pair keep = one - rem;

    // Only the rider of the half-wave the sample is in moves, by (1 / target')^2 rem. With
    // target' = target keep + in^2 rem = D / L, D = target L + (in^2 - target) R, that is
    // R L / D^2: its division no longer waits for the one in rem, so the two run side by side.
    const PairMask positive = x > zero;
    const Pair target = positive ? targetpos : targetneg;
    const Pair input = positive ? inputpos : inputneg;
    const Pair D = target * L + (input * input - target) * g.remScale;
    const Pair pulled = (g.remScale * L) / (D * D);

    targetpos = targetpos * keep + inputpos * inputpos * rem;
    targetneg = targetneg * keep + inputneg * inputneg * rem;
    r.pos = positive ? r.pos * keep + pulled : r.pos;
    r.neg = positive ? r.neg : r.neg * keep + pulled;

    const Pair total = r.pos * outputpos + r.neg * outputneg;
    x = x * total * g.inverseOutputgain;
    lastOutput = x;
    return x;
}

// The compressor's running state for one block, in registers: loaded from the compressor,
// stepped a sample at a time, stored back at the end.
struct MorbidoRun
{
    BlockGains g;
    Riders setA, setB;
    Pair targetpos, targetneg, lastOutput;
    int noiseL, noiseR;
    bool flip;

    explicit MorbidoRun(ButterComp2& c) noexcept
        : setA{Pair{c.left.controlApos, c.right.controlApos}, Pair{c.left.controlAneg, c.right.controlAneg}},
          setB{Pair{c.left.controlBpos, c.right.controlBpos}, Pair{c.left.controlBneg, c.right.controlBneg}},
          targetpos{c.left.targetpos, c.right.targetpos}, targetneg{c.left.targetneg, c.right.targetneg},
          lastOutput{c.left.lastOutput, c.right.lastOutput}, noiseL(c.noiseSourceL), noiseR(c.noiseSourceR),
          flip(c.flip)
    {
        double inputgain = 1.0, remScale = 0.0, inverseOutputgain = 1.0;
        c.blockGains(inputgain, remScale, inverseOutputgain);
        g.inputgain = splat(inputgain);
        g.remScale = splat(remScale);
        g.inverseOutputgain = splat(inverseOutputgain);
    }

    // The next sample of both channels with set A (useA) or B. The caller keeps the turns, so
    // that each step's set is fixed where the loop is compiled.
    template <bool useA> inline __attribute__((always_inline)) Pair step(Pair x) noexcept
    {
        const Pair noise{ditherStep(noiseL), ditherStep(noiseR)};
        return compressPair(x, noise, useA ? setA : setB, targetpos, targetneg, lastOutput, g);
    }

    // step(x(i)) for i = 0 .. n - 1 in turn, each result handed to emit(i, y), with the sets
    // taking turns as the compressor's own block loop has them (A while flip is set).
    template <typename Input, typename Emit>
    inline __attribute__((always_inline)) void run(int n, Input&& x, Emit&& emit) noexcept
    {
        int i = 0;
        if (!flip && i < n)
        {
            emit(i, step<false>(x(i)));
            ++i;
            flip = true;
        }
        for (; i + 1 < n; i += 2)
        {
            emit(i, step<true>(x(i)));
            emit(i + 1, step<false>(x(i + 1)));
        }
        if (i < n)
        {
            emit(i, step<true>(x(i)));
            flip = false;
        }
    }

    void store(ButterComp2& c) const noexcept
    {
        c.left.controlApos = setA.pos[0];
        c.right.controlApos = setA.pos[1];
        c.left.controlAneg = setA.neg[0];
        c.right.controlAneg = setA.neg[1];
        c.left.controlBpos = setB.pos[0];
        c.right.controlBpos = setB.pos[1];
        c.left.controlBneg = setB.neg[0];
        c.right.controlBneg = setB.neg[1];
        c.left.targetpos = targetpos[0];
        c.right.targetpos = targetpos[1];
        c.left.targetneg = targetneg[0];
        c.right.targetneg = targetneg[1];
        c.left.lastOutput = lastOutput[0];
        c.right.lastOutput = lastOutput[1];
        c.noiseSourceL = noiseL;
        c.noiseSourceR = noiseR;
        c.flip = flip;
    }
};

} // namespace morbido

} // namespace aw
