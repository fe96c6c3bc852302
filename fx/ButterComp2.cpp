#include "fx/ButterComp2.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace aw
{

namespace
{

// Tiny deterministic dither in the 1e-16 range: the counter steps through 1..1700021 and a
// chain of squarings folds it into 0..16. Products wrap at 32 bits as unsigned integers.
inline double nextNoise(int& n) noexcept
{
    n = (n % 1700021) + 1;
    uint32_t r = (uint32_t) n * (uint32_t) n % 170003u;
    r = r * r % 17011u;
    r = r * r % 1709u;
    r = r * r % 173u;
    r = r * r % 17u;
    return (double) r * 1e-8 * 1e-8;
}

struct BlockGains
{
    double inputgain, compfactor, outputgain, overallscale;
};

// One sample of one channel. useA selects the rider set of this sample.
inline double compressSample(ButterComp2::Channel& ch, double x, double noise, bool useA,
                             const BlockGains& g) noexcept
{
    x = x + noise;
    if (std::fabs(x) < 1.2e-38) x = x - noise;

    x = x * g.inputgain;

    // Drive of each half-wave, centred on 1 for silence.
    const double inputpos = std::max(0.0, x + 1.0);
    const double inputneg = std::max(0.0, 1.0 - x);
    const double outputpos = std::min(1.0, inputpos / 2.0);
    const double outputneg = std::min(1.0, inputneg / 2.0);

    // Loud output slows the riders down.
    const double rem = g.compfactor / (1.0 + std::fabs(ch.lastOutput)) / g.overallscale;
    const double keep = 1.0 - rem;

    ch.targetpos = ch.targetpos * keep + inputpos * inputpos * rem;
    ch.targetneg = ch.targetneg * keep + inputneg * inputneg * rem;

    if (x > 0.0)
    {
        double& c = useA ? ch.controlApos : ch.controlBpos;
        const double inv = 1.0 / ch.targetpos;
        c = c * keep + inv * inv * rem;
    }
    else
    {
        double& c = useA ? ch.controlAneg : ch.controlBneg;
        const double inv = 1.0 / ch.targetneg;
        c = c * keep + inv * inv * rem;
    }

    const double total = useA ? ch.controlApos * outputpos + ch.controlAneg * outputneg
                              : ch.controlBpos * outputpos + ch.controlBneg * outputneg;
    x = x * total / g.outputgain;
    ch.lastOutput = x;
    return x;
}

} // namespace

void ButterComp2::reset() noexcept
{
    left = Channel{};
    right = Channel{};
    flip = false;
}

void ButterComp2::processDoubleReplacing(double** inputs, double** outputs, int sampleFrames) noexcept
{
    // Shared by every instance for the life of the process: they only feed the dither.
    static int noisesourceL = 0;
    static int noisesourceR = 850010;

    const double a = (double) A;
    BlockGains g;
    g.overallscale = sampleRate * 2.2675736961451248e-05; // sampleRate / 44100
    g.inputgain = std::pow(10.0, a * 14.0 / 20.0);        // up to +14 dB of drive
    g.compfactor = a / 135.0 * 0.012;
    g.outputgain = (g.inputgain - 1.0) / 1.5 + 1.0; // gives back part of the drive

    const double* inL = inputs[0];
    const double* inR = inputs[1];
    double* outL = outputs[0];
    double* outR = outputs[1];

    for (int i = 0; i < sampleFrames; ++i)
    {
        const double xl = inL[i];
        const double xr = inR[i];
        const double noiseL = nextNoise(noisesourceL);
        const double noiseR = nextNoise(noisesourceR);
        outL[i] = compressSample(left, xl, noiseL, flip, g);
        outR[i] = compressSample(right, xr, noiseR, flip, g);
        flip = !flip;
    }
}

void ButterComp2::process(double* l, double* r, int n) noexcept
{
    double* io[2] = {l, r};
    processDoubleReplacing(io, io, n);
}

} // namespace aw
