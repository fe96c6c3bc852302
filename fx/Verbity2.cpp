#include "fx/Verbity2.h"
#include "dsp/WideClones.h"

#include <cmath>
#include <cstring>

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

// Flushes a filter state that has decayed to the edge of the normal range.
double flushed(double v) noexcept
{
    return std::fabs(v) < 1.18e-37 ? 0.0 : v;
}

// The feedback's soft limit g (1 - |g|): nearly linear for the small values of normal use, bending
// over to zero at |g| = 1. Past that the curve would flip the sign and grow with g^2, so a hot send
// at full sustain would run the loop away to infinity; there the feedback is held at the curve's
// end point, zero.
double softFeedback(double g) noexcept
{
    const double magnitude = std::fabs(g);
    return magnitude < 1.0 ? g * (1.0 - magnitude) : 0.0;
}

// The mixing step between stages: 3 x own - 2 x (sum of the other four), which is five times a
// Householder reflection. The sum runs in line order.
double mix(const double* o, int j) noexcept
{
    double others = 0.0;
    for (int m = 0; m < Verbity2::linesPerStage; ++m)
        if (m != j) others += o[m];
    return 3.0 * o[j] - 2.0 * others;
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

    for (int s = 0; s < n; ++s)
    {
        const double xL = guardDenormal(inL[s], fpd.l.state);
        const double xR = guardDenormal(inR[s], fpd.r.state);

        iirAL = flushed(iirAL) * (1.0 - inCoef) + xL * inCoef;
        iirAR = flushed(iirAR) * (1.0 - inCoef) + xR * inCoef;

        if (undersampler.advance())
        {
            // Smooth the feedback by a random amount between 0.27 and 0.54 each tick, which
            // keeps the loop from ringing on fixed modes.
            const double rL = fpd.l.state / 4294967295.0 * 0.27 + 0.27;
            const double rR = fpd.r.state / 4294967295.0 * 0.27 + 0.27;
            for (int j = 0; j < linesPerStage; ++j)
            {
                fbL[j] = fbL[j] * (1.0 - rL) + prevL[j] * rL;
                prevL[j] = fbL[j];
                fbR[j] = fbR[j] * (1.0 - rR) + prevR[j] * rR;
                prevR[j] = fbR[j];
            }

            // Stage 1 takes the high-passed input plus the softly limited feedback.
            const double eL = xL - iirAL;
            const double eR = xR - iirAR;
            double inStageL[linesPerStage], inStageR[linesPerStage];
            for (int j = 0; j < linesPerStage; ++j)
            {
                inStageL[j] = eL + softFeedback(regen * fbL[j]);
                inStageR[j] = eR + softFeedback(regen * fbR[j]);
            }

            double oL[linesPerStage], oR[linesPerStage];
            for (int stage = 0; stage < stages; ++stage)
            {
                if (stage > 0)
                    for (int j = 0; j < linesPerStage; ++j)
                    {
                        inStageL[j] = mix(oL, j);
                        inStageR[j] = mix(oR, j);
                    }

                for (int j = 0; j < linesPerStage; ++j)
                {
                    // Write at the counter, step on, read the oldest cell: a delay of the
                    // line's length in ticks.
                    const int line = stage * linesPerStage + j;
                    double(*mem)[2] = cells + lineStart[line];
                    int c = counter[line];
                    mem[c][0] = inStageL[j];
                    mem[c][1] = inStageR[j];
                    ++c;
                    if (c < 0 || c > length[line]) c = 0;
                    counter[line] = c;
                    oL[j] = mem[c][0];
                    oR[j] = mem[c][1];
                }
            }

            // Lines 1, 3 and 5 feed back across the channels, lines 2 and 4 within them.
            for (int j = 0; j < linesPerStage; ++j)
            {
                const bool cross = (j % 2) == 0;
                fbL[j] = mix(cross ? oR : oL, j);
                fbR[j] = mix(cross ? oL : oR, j);
            }

            const double tickL = (oL[0] + oL[1] + oL[2] + oL[3] + oL[4]) * 0.0016;
            const double tickR = (oR[0] + oR[1] + oR[2] + oR[3] + oR[4]) * 0.0016;
            undersampler.store(tickL, tickR);
        }

        iirBL = flushed(iirBL) * (1.0 - outCoef) + undersampler.outL() * outCoef;
        iirBR = flushed(iirBR) * (1.0 - outCoef) + undersampler.outR() * outCoef;
        outL[s] = iirBL;
        outR[s] = iirBR;

        fpd.l.next();
        fpd.r.next();
    }
}

} // namespace aw
