#include "fx/ButterComp2.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/Lanes.h"
#include "dsp/WideClones.h"

namespace aw
{

namespace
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

const DitherFold ditherFold;

// The dither's 17 possible values, r * 1e-8 * 1e-8 as the step writes it.
struct DitherLevels
{
    double level[17];

    DitherLevels() noexcept
    {
        for (int r = 0; r < 17; ++r) level[r] = (double) r * 1e-8 * 1e-8;
    }
};

const DitherLevels ditherLevels;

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

} // namespace

double ButterComp2::nextNoise(int& counter) noexcept
{
    return ditherStep(counter);
}

void ButterComp2::reset() noexcept
{
    left = Channel{};
    right = Channel{};
    flip = false;
}

SORKEL_WIDE_CLONES void ButterComp2::processDoubleReplacing(double** inputs, double** outputs,
                                                            int sampleFrames) noexcept
{
    // The gains follow from the control and the rate alone, and the control rests most of the
    // time: they are worked out again only when either moves.
    uint32_t amountBits;
    std::memcpy(&amountBits, &amount, sizeof amountBits);
    const uint64_t rateBits = sorkel::dsp::toBits(sampleRate);
    if (!(gainsFor.valid && amountBits == gainsFor.amountBits && rateBits == gainsFor.rateBits))
    {
        const double a = (double) amount;
        const double overallscale = sampleRate * 2.2675736961451248e-05; // sampleRate / 44100
        const double inputgain = std::pow(10.0, a * 14.0 / 20.0);        // up to +14 dB of drive
        const double compfactor = a / 135.0 * 0.012;
        const double outputgain = (inputgain - 1.0) / 1.5 + 1.0; // gives back part of the drive
        gainsFor.inputgain = inputgain;
        gainsFor.remScale = compfactor / overallscale;
        gainsFor.inverseOutputgain = 1.0 / outputgain;
        gainsFor.amountBits = amountBits;
        gainsFor.rateBits = rateBits;
        gainsFor.valid = true;
    }
    BlockGains g;
    g.inputgain = splat(gainsFor.inputgain);
    g.remScale = splat(gainsFor.remScale);
    g.inverseOutputgain = splat(gainsFor.inverseOutputgain);

    const double* inL = inputs[0];
    const double* inR = inputs[1];
    double* outL = outputs[0];
    double* outR = outputs[1];

    // The state in registers for the block.
    Riders setA{Pair{left.controlApos, right.controlApos}, Pair{left.controlAneg, right.controlAneg}};
    Riders setB{Pair{left.controlBpos, right.controlBpos}, Pair{left.controlBneg, right.controlBneg}};
    Pair targetpos{left.targetpos, right.targetpos};
    Pair targetneg{left.targetneg, right.targetneg};
    Pair lastOutput{left.lastOutput, right.lastOutput};
    int noiseL = noiseSourceL, noiseR = noiseSourceR;

    auto step = [&](int i, Riders& riders) noexcept
    {
        const Pair noise{ditherStep(noiseL), ditherStep(noiseR)};
        const Pair y = compressPair(Pair{inL[i], inR[i]}, noise, riders, targetpos, targetneg, lastOutput, g);
        outL[i] = y[0];
        outR[i] = y[1];
    };

    // The sets take turns, A while flip is set: run the first sample alone if it belongs to B,
    // then pairs of A and B.
    int i = 0;
    if (!flip && i < sampleFrames)
    {
        step(i++, setB);
        flip = true;
    }
    for (; i + 1 < sampleFrames; i += 2)
    {
        step(i, setA);
        step(i + 1, setB);
    }
    if (i < sampleFrames)
    {
        step(i, setA);
        flip = false;
    }

    left.controlApos = setA.pos[0];
    right.controlApos = setA.pos[1];
    left.controlAneg = setA.neg[0];
    right.controlAneg = setA.neg[1];
    left.controlBpos = setB.pos[0];
    right.controlBpos = setB.pos[1];
    left.controlBneg = setB.neg[0];
    right.controlBneg = setB.neg[1];
    left.targetpos = targetpos[0];
    right.targetpos = targetpos[1];
    left.targetneg = targetneg[0];
    right.targetneg = targetneg[1];
    left.lastOutput = lastOutput[0];
    right.lastOutput = lastOutput[1];
    noiseSourceL = noiseL;
    noiseSourceR = noiseR;
}

void ButterComp2::process(double* l, double* r, int n) noexcept
{
    double* io[2] = {l, r};
    processDoubleReplacing(io, io, n);
}

} // namespace aw
