#include "fx/MuComp.h"
#include "dsp/WideClones.h"

#include <algorithm>
#include <cmath>

namespace aw
{

namespace
{

// Release time constant at 44.1 kHz, (1.28 - speed)^5 * 32768 with the fixed speed 0.2.
constexpr double kRelease44k = 48146.94175628116;

// Just above pi/2: past this the sine would fold back, so the clip holds at ±1.
constexpr double kClipKnee = 1.57079633;

inline double softClip(double x) noexcept
{
    if (std::fabs(x) > kClipKnee) return x > 0.0 ? 1.0 : -1.0;
    return std::sin(x);
}

} // namespace

void MuComp::reset() noexcept
{
    sideA = Side{};
    sideB = Side{};
    flip = false;
}

SORKEL_WIDE_CLONES void MuComp::process(double* l, double* r, int n) noexcept
{
    const double overallscale = sampleRate * 2.2675736961451248e-05; // sampleRate / 44100
    const double threshold = 1.0 - (double) amount * 0.95;
    const double makeup = 1.0 / threshold;
    const double release = kRelease44k / overallscale;
    const double fastest = std::sqrt(release);

    for (int i = 0; i < n; ++i)
    {
        double inputSampleL = guardDenormal(l[i], fpd.l.state);
        double inputSampleR = guardDenormal(r[i], fpd.r.state);

        inputSampleL = inputSampleL * makeup;
        inputSampleR = inputSampleR * makeup;

        // Both channels ride on the louder one.
        const double sense = std::max(std::fabs(inputSampleL), std::fabs(inputSampleR));

        Side& side = flip ? sideA : sideB;
        double speed = side.muSpeed;
        double coef = side.muCoefficient;
        if (sense > threshold)
        {
            // Attack: pull towards the gain that puts the peak on the threshold; the faster the
            // recent material, the quicker.
            const double vary = threshold / sense;
            const double attack = std::sqrt(std::fabs(speed));
            coef = (coef * (attack - 1.0) + std::max(vary, threshold)) / attack;
        }
        else
        {
            // Release back to unity.
            const double speed2 = speed * speed;
            coef = (coef * (speed2 - 1.0) + 1.0) / speed2;
        }
        const double newSpeed = speed * (speed - 1.0) + std::fabs(sense * release) + fastest;
        speed = newSpeed / speed;
        side.muCoefficient = coef;
        side.muSpeed = speed;

        const double gain = coef * coef;
        inputSampleL = inputSampleL * gain;
        inputSampleR = inputSampleR * gain;

        l[i] = softClip(inputSampleL);
        r[i] = softClip(inputSampleR);

        flip = !flip;
        fpd.l.next();
        fpd.r.next();
    }
}

} // namespace aw
