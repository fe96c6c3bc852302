#include "fx/AirChorus.h"
#include "dsp/WideClones.h"

#include <cmath>
#include <cstring>

namespace aw
{

namespace
{

// Truncates toward zero into the integer memory. Far beyond any level the chain produces,
// the conversion saturates instead of overflowing.
int32_t toMemory(double v) noexcept
{
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return (int32_t) v;
}

// One channel's air lift for one tick. Returns the lift to add to x.
double airLift(double x, double& prev, double& even, double& odd, bool flip) noexcept
{
    const double d = prev - x;
    double air;
    if (flip)
    {
        even += d;
        odd -= d;
        air = even;
    }
    else
    {
        odd += d;
        even -= d;
        air = odd;
    }
    // The two integrators leak toward each other, so the lift stays a narrow band.
    odd = (odd - (odd - even) / 256.0) / 1.0001;
    even = (even - (even - odd) / 256.0) / 1.0001;
    prev = x;
    return air;
}

// Three-tap read in integer arithmetic: linear interpolation between the two taps around the
// offset, plus a small second-difference term that softens the top end.
double readTaps(const int32_t* buf, int base, double offset) noexcept
{
    const double whole = std::floor(offset);
    const int i = base + (int) whole;
    const int32_t a = buf[i];
    const int32_t b = buf[i + 1];
    const int32_t c = buf[i + 2];
    const double f = offset - whole;
    // Every term is an integer; the sum is formed wide so that even a clipped memory cannot
    // overflow it (below that it is the same sum as in 32 bits).
    const int64_t sum = (int64_t) b + (int32_t) ((1.0 - f) * a) + (int32_t) (f * c) +
                        (int32_t) ((double) ((int64_t) a + c - 2 * (int64_t) b) / -50.0);
    return (double) sum / AirChorus::readScale;
}
} // namespace

void AirChorus::reset() noexcept
{
    std::memset(bufL, 0, sizeof(bufL));
    std::memset(bufR, 0, sizeof(bufR));
    gcount = 0;
    sweepL = sweepStartL;
    sweepR = sweepStartR;
    airPrevL = airEvenL = airOddL = 0.0;
    airPrevR = airEvenR = airOddR = 0.0;
    airFlip = false;
    undersampler.reset(sampleRate);
}

SORKEL_WIDE_CLONES void AirChorus::process(double* l, double* r, int n) noexcept
{
    // Sweep step in radians per tick, and the sweep's amplitude in entries. Their product,
    // the peak slope of the delay, is depth / 60 entries per tick whatever the speed.
    const float speedControl = unitControl(speed);
    const float depthControl = unitControl(depth);
    const double sweepStep = std::pow(0.32 + (double) (speedControl / 6.0f), 10.0);
    const double range = (double) (depthControl / 60.0f) / sweepStep;

    undersampler.cycleEnd = cycleEndFor(sampleRate);
    undersampler.beginBlock();

    for (int s = 0; s < n; ++s)
    {
        const double xL = guardDenormal(l[s], fpd.l.state);
        const double xR = guardDenormal(r[s], fpd.r.state);

        if (undersampler.advance())
        {
            const double airL = airLift(xL, airPrevL, airEvenL, airOddL, airFlip);
            const double airR = airLift(xR, airPrevR, airEvenR, airOddR, airFlip);
            airFlip = !airFlip;

            if (gcount < 1 || gcount > mirror) gcount = mirror;

            const int32_t wL = toMemory((xL + airL) * writeScale);
            const int32_t wR = toMemory((xR + airR) * writeScale);
            bufL[gcount] = wL;
            bufL[gcount + mirror] = wL;
            bufR[gcount] = wR;
            bufR[gcount + mirror] = wR;

            const double offsetL = range * std::sin(sweepL) + range;
            const double offsetR = range * std::sin(sweepR) + range;

            const double oL = readTaps(bufL, gcount, offsetL);
            const double oR = readTaps(bufR, gcount, offsetR);

            sweepL += sweepStep;
            sweepR += sweepStep;
            if (sweepL > twoPi) sweepL -= twoPi;
            if (sweepR > twoPi) sweepR -= twoPi;

            --gcount;

            undersampler.store(oL, oR);
        }

        l[s] = undersampler.outL();
        r[s] = undersampler.outR();

        fpd.l.next();
        fpd.r.next();
    }
}

} // namespace aw
