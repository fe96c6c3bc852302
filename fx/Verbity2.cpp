#include "fx/Verbity2.h"
#include "dsp/Lanes.h"
#include "dsp/WideClones.h"

#include <cmath>

namespace aw
{

namespace
{
constexpr bool lineStartsMatchLengths()
{
    for (int i = 0; i < Verbity2::lineCount; ++i)
        if (Verbity2::lineStart[i + 1] - Verbity2::lineStart[i] != Verbity2::baseLength[i] + 1) return false;
    return true;
}
static_assert(lineStartsMatchLengths(), "every line holds its base length + 1 cells");

// Both channels side by side: lane 0 is the left channel, lane 1 the right. Every lane
// operation is the scalar IEEE operation, so the lanes give exactly what one channel at a time
// gives.
using sorkel::dsp::absLanes;
using sorkel::dsp::lessThan;
using sorkel::dsp::Pair;
using sorkel::dsp::select;
using sorkel::dsp::splat;

// Flushes a filter state that has decayed to the edge of the normal range.
inline Pair flushed(Pair v) noexcept
{
    return select(lessThan(absLanes(v), splat(1.18e-37)), splat(0.0), v);
}

// The feedback's soft limit g (1 - |g|): nearly linear for the small values of normal use, bending
// over to zero at |g| = 1. Past that the curve would flip the sign and grow with g^2, so a hot send
// at full sustain would run the loop away to infinity; there the feedback is held at the curve's
// end point, zero.
inline Pair softFeedback(Pair g) noexcept
{
    const Pair magnitude = absLanes(g);
    return select(lessThan(magnitude, splat(1.0)), g * (1.0 - magnitude), splat(0.0));
}

// The mixing step between stages for all five lines: 3 x own - 2 x (sum of the other four),
// which is five times a Householder reflection. Each sum runs in line order from zero; the
// five sums share their common beginnings, which are the same additions.
inline void mix(const Pair* o, Pair* out) noexcept
{
    const Pair zero = splat(0.0);
    const Pair p0 = zero + o[0];
    const Pair p01 = p0 + o[1];
    const Pair p012 = p01 + o[2];
    const Pair others[5] = {
        (((zero + o[1]) + o[2]) + o[3]) + o[4], // all but line 1
        ((p0 + o[2]) + o[3]) + o[4],            // all but line 2
        (p01 + o[3]) + o[4],                    // all but line 3
        p012 + o[4],                            // all but line 4
        p012 + o[3],                            // all but line 5
    };
    for (int j = 0; j < Verbity2::linesPerStage; ++j) out[j] = 3.0 * o[j] - 2.0 * others[j];
}

inline Pair swapLanes(Pair v) noexcept
{
    return Pair{v[1], v[0]};
}

inline Pair loadCell(const double* cell) noexcept
{
    return sorkel::dsp::loadLanes<Pair>(cell);
}

inline void storeCell(double* cell, Pair v) noexcept
{
    sorkel::dsp::storeLanes(cell, v);
}
} // namespace

void Verbity2::setLengths() noexcept
{
    const double a = unitControl(size);
    const double scale = a * a * 0.9 + 0.1;
    for (int i = 0; i < lineCount; ++i) length[i] = (int) (baseLength[i] * scale);
}

void Verbity2::clear() noexcept
{
    size = sustain = 0.5f;
    std::memset(cells, 0, sizeof(cells));
    for (int& c : counter) c = 1;
    setLengths();
    for (int j = 0; j < linesPerStage; ++j) fbL[j] = fbR[j] = prevL[j] = prevR[j] = 0.0;
    iirAL = iirAR = iirBL = iirBR = 0.0;
    undersampler.reset(sampleRate);
}

SORKEL_WIDE_CLONES void Verbity2::process(const double* inL, const double* inR, double* outL, double* outR,
                                          int n) noexcept
{
    const double overallscale = sampleRate / 44100.0;
    undersampler.cycleEnd = cycleEndFor(sampleRate);
    undersampler.beginBlock();

    const double b = unitControl(sustain);
    const double regen = (1.0 - std::pow(1.0 - b, 3.0)) * 0.00032;
    setLengths();
    const double inCoef = 0.018 / std::sqrt(overallscale);
    const double outCoef = 0.625 / std::sqrt(overallscale);

    // The state in registers for the block.
    Pair fb[linesPerStage], prev[linesPerStage];
    for (int j = 0; j < linesPerStage; ++j)
    {
        fb[j] = Pair{fbL[j], fbR[j]};
        prev[j] = Pair{prevL[j], prevR[j]};
    }
    Pair iirA{iirAL, iirAR}, iirB{iirBL, iirBR};

    for (int s = 0; s < n; ++s)
    {
        const Pair x{guardDenormal(inL[s], fpd.l.state), guardDenormal(inR[s], fpd.r.state)};

        iirA = flushed(iirA) * (1.0 - inCoef) + x * inCoef;

        if (undersampler.advance())
        {
            // Smooth the feedback by a random amount between 0.27 and 0.54 each tick, which
            // keeps the loop from ringing on fixed modes.
            const Pair r = Pair{(double) fpd.l.state, (double) fpd.r.state} / 4294967295.0 * 0.27 + 0.27;
            for (int j = 0; j < linesPerStage; ++j)
            {
                fb[j] = fb[j] * (1.0 - r) + prev[j] * r;
                prev[j] = fb[j];
            }

            // Stage 1 takes the high-passed input plus the softly limited feedback.
            const Pair e = x - iirA;
            Pair inStage[linesPerStage];
            for (int j = 0; j < linesPerStage; ++j) inStage[j] = e + softFeedback(regen * fb[j]);

            Pair o[linesPerStage];
            for (int stage = 0; stage < stages; ++stage)
            {
                if (stage > 0) mix(o, inStage);

                for (int j = 0; j < linesPerStage; ++j)
                {
                    // Write at the counter, step on, read the oldest cell: a delay of the
                    // line's length in ticks.
                    const int line = stage * linesPerStage + j;
                    double(*mem)[2] = cells + lineStart[line];
                    int c = counter[line];
                    storeCell(mem[c], inStage[j]);
                    ++c;
                    if (c < 0 || c > length[line]) c = 0;
                    counter[line] = c;
                    o[j] = loadCell(mem[c]);
                }
            }

            // Lines 1, 3 and 5 feed back across the channels, lines 2 and 4 within them.
            Pair mixed[linesPerStage];
            mix(o, mixed);
            for (int j = 0; j < linesPerStage; ++j) fb[j] = (j % 2) == 0 ? swapLanes(mixed[j]) : mixed[j];

            const Pair tick = (o[0] + o[1] + o[2] + o[3] + o[4]) * 0.0016;
            undersampler.store(tick[0], tick[1]);
        }

        iirB = flushed(iirB) * (1.0 - outCoef) + Pair{undersampler.outL(), undersampler.outR()} * outCoef;
        outL[s] = iirB[0];
        outR[s] = iirB[1];

        fpd.l.next();
        fpd.r.next();
    }

    for (int j = 0; j < linesPerStage; ++j)
    {
        fbL[j] = fb[j][0];
        fbR[j] = fb[j][1];
        prevL[j] = prev[j][0];
        prevR[j] = prev[j][1];
    }
    iirAL = iirA[0];
    iirAR = iirA[1];
    iirBL = iirB[0];
    iirBR = iirB[1];
}

} // namespace aw
