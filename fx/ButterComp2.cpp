#include "fx/ButterComp2.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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
// division of a constant folded ahead (R, remScale), and the output's division by outputgain a
// product with its reciprocal. Each differs from the written form only by rounding (about 1e-16
// relative).
struct BlockGains
{
    Pair inputgain, remScale, oneMinusRemScale, inverseOutputgain;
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
//
// Each output feeds the next sample's rate, so the steps from one output to the next set the
// pace. With a = |previous output|, L = 1 + a and R the rate constant, the rate is rem = R / L
// and the rider m of the half-wave the sample is in moves to m' = m keep + pulled, where
// pulled = (1 / target')^2 rem = R L / D^2 with target' = D / L and
//     D = target L + (in^2 - target) R = target (1 - R) + in^2 R + target a.
// The output x total / outputgain is spread over its terms. With X = x / outputgain, P = X times
// the drive of the sample's half-wave and S the output the riders as they stand would give,
//     out = S - P m rem + P pulled,
// where everything but a, L and D^2, the two divisions and a product and a sum or two after them
// is ready before the previous output is.
// The riders and targets take their own steps for the state. Rounding differs from the
// formulas as written by a few units in the last place.
inline Pair compressPair(Pair x, Pair noise, Riders& r, Pair& targetpos, Pair& targetneg, Pair& lastOutput,
                         const BlockGains& g) noexcept
{
    const Pair one = splat(1.0), zero = splat(0.0);
    const Pair xn = x + noise;
    x = absLanes(xn) < splat(1.2e-38) ? xn - noise : xn;

    x = x * g.inputgain;

    // Drive of each half-wave, centred on 1 for silence (max(0, v) and min(1, v) as the
    // standard library evaluates them, NaN included).
    Pair inputpos = x + one;
    Pair inputneg = one - x;
    inputpos = atLeastZero(inputpos);
    inputneg = atLeastZero(inputneg);
    const Pair outputpos = capAt(inputpos / 2.0, one);
    const Pair outputneg = capAt(inputneg / 2.0, one);
    const Pair squarepos = inputpos * inputpos;
    const Pair squareneg = inputneg * inputneg;

    // Only the rider of the half-wave the sample is in moves.
    const PairMask positive = x > zero;
    const Pair target = (positive ? targetpos : targetneg);
    const Pair moving = (positive ? r.pos : r.neg);
    const Pair X = x * g.inverseOutputgain;
    const Pair P = X * (positive ? outputpos : outputneg);
    const Pair S = X * (r.pos * outputpos + r.neg * outputneg);
    const Pair Pm = P * moving;
    // target (1 - R) + in^2 R: the part of D that does not wait for the previous output.
    const Pair targetFirst = target * g.oneMinusRemScale + (positive ? squarepos : squareneg) * g.remScale;

    // From the previous output on (R L = R + R a).
    const Pair a = absLanes(lastOutput);
    const Pair L = one + a;
    const Pair D = targetFirst + target * a;
    const Pair D2 = D * D;
    const Pair rem = g.remScale / L;
    const Pair pulled = (g.remScale + g.remScale * a) / D2;
    x = (S - Pm * rem) + P * pulled;
    lastOutput = x;

    // The state: loud output slows the riders down.
    const Pair keep = one - rem;
    targetpos = targetpos * keep + squarepos * rem;
    targetneg = targetneg * keep + squareneg * rem;
    const Pair moved = moving * keep + pulled;
    r.pos = (positive ? moved : r.pos);
    r.neg = (positive ? r.neg : moved);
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
    const double a = (double) amount;
    const double overallscale = sampleRate * 2.2675736961451248e-05; // sampleRate / 44100
    const double inputgain = std::pow(10.0, a * 14.0 / 20.0);        // up to +14 dB of drive
    const double compfactor = a / 135.0 * 0.012;
    const double outputgain = (inputgain - 1.0) / 1.5 + 1.0; // gives back part of the drive
    BlockGains g;
    g.inputgain = splat(inputgain);
    g.remScale = splat(compfactor / overallscale);
    g.oneMinusRemScale = 1.0 - g.remScale;
    g.inverseOutputgain = splat(1.0 / outputgain);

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
