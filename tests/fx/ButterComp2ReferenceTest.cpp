// The "Morbido" compressor's per-sample step written the plain way, one channel and one sample
// at a time with every division as it reads, next to the real one. The real step runs both
// channels side by side, takes the two rider sets in turn without a per-sample choice and
// multiplies by reciprocals of per-block constants; over a long, varied render it must stay
// within 1e-9 of this plain form.

#include "fx/ButterComp2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{

// The dither. The plain form keeps its own copy of the counters, taken from the shared pair
// before each render: in silence the dither decides which rider moves, so the two forms must
// draw the same sequence.
double plainNoise(int& n)
{
    n = (n % 1700021) + 1;
    uint32_t r = (uint32_t) n * (uint32_t) n % 170003u;
    r = r * r % 17011u;
    r = r * r % 1709u;
    r = r * r % 173u;
    r = r * r % 17u;
    return (double) r * 1e-8 * 1e-8;
}

double plainSample(aw::ButterComp2::Channel& ch, double x, double noise, bool useA, double inputgain,
                   double compfactor, double outputgain, double overallscale)
{
    x = x + noise;
    if (std::fabs(x) < 1.2e-38) x = x - noise;
    x = x * inputgain;
    const double inputpos = std::max(0.0, x + 1.0);
    const double inputneg = std::max(0.0, 1.0 - x);
    const double outputpos = std::min(1.0, inputpos / 2.0);
    const double outputneg = std::min(1.0, inputneg / 2.0);
    const double rem = compfactor / (1.0 + std::fabs(ch.lastOutput)) / overallscale;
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
    x = x * total / outputgain;
    ch.lastOutput = x;
    return x;
}

struct PlainComp
{
    aw::ButterComp2::Channel left, right;
    bool flip = false;
    int noiseL = 0, noiseR = 0;

    void process(double* l, double* r, int n, float A, double sampleRate)
    {
        const double a = (double) A;
        const double overallscale = sampleRate * 2.2675736961451248e-05;
        const double inputgain = std::pow(10.0, a * 14.0 / 20.0);
        const double compfactor = a / 135.0 * 0.012;
        const double outputgain = (inputgain - 1.0) / 1.5 + 1.0;
        for (int i = 0; i < n; ++i)
        {
            const double nl = plainNoise(noiseL);
            const double nr = plainNoise(noiseR);
            l[i] = plainSample(left, l[i], nl, flip, inputgain, compfactor, outputgain, overallscale);
            r[i] = plainSample(right, r[i], nr, flip, inputgain, compfactor, outputgain, overallscale);
            flip = !flip;
        }
    }
};

} // namespace

// A bass line from a whisper to far into the drive, with silent stretches, channels that differ,
// the amount swept over its whole range and odd block lengths, so the rider sets change places
// across block boundaries.
TEST(ButterComp2Reference, FastStepMatchesThePlainFormulasOverALongRender)
{
    for (const double rate : {48000.0, 96000.0})
    {
        aw::ButterComp2 fast;
        fast.sampleRate = rate;
        fast.reset();
        PlainComp plain;
        plain.noiseL = fast.noiseSourceL;
        plain.noiseR = fast.noiseSourceR;

        const int samples = (int) (8.0 * rate);
        std::vector<double> fl(1024), fr(1024), pl(1024), pr(1024);
        double phase = 0.0, maxDiff = 0.0, peak = 0.0;
        uint32_t noise = 999u;
        int done = 0, block = 0;
        while (done < samples)
        {
            const int n = std::min(samples - done, 300 + (block * 37) % 700);
            const float amount = (float) (0.5 + 0.5 * std::sin(0.011 * block));
            fast.amount = amount;
            const double hz = 36.7 * std::pow(2.0, (block / 30 % 12) / 12.0);
            const double level =
                (block / 80) % 6 == 2 ? 0.0 : 0.05 + 1.5 * (0.5 + 0.5 * std::cos(0.007 * block));
            for (int i = 0; i < n; ++i)
            {
                phase += hz / rate;
                phase -= std::floor(phase);
                noise = noise * 1664525u + 1013904223u;
                const double w = 0.02 * ((double) noise / 2147483648.0 - 1.0);
                const double x = level * ((2.0 * phase - 1.0) + 0.4 * std::sin(4.0 * M_PI * phase));
                fl[(size_t) i] = pl[(size_t) i] = x + (level > 0.0 ? w : 0.0);
                fr[(size_t) i] = pr[(size_t) i] = 0.9 * x - (level > 0.0 ? w : 0.0);
            }
            fast.process(fl.data(), fr.data(), n);
            plain.process(pl.data(), pr.data(), n, amount, rate);
            for (int i = 0; i < n; ++i)
            {
                maxDiff = std::max({maxDiff, std::fabs(fl[(size_t) i] - pl[(size_t) i]),
                                    std::fabs(fr[(size_t) i] - pr[(size_t) i])});
                peak = std::max(peak, std::fabs(pl[(size_t) i]));
            }
            done += n;
            ++block;
        }
        std::printf("[ comp     ] %.0f Hz, %d samples, peak %.4f, max |fast - plain| %.3g\n", rate, samples,
                    peak, maxDiff);
        EXPECT_GT(peak, 0.5);
        EXPECT_LE(maxDiff, 1e-9) << rate;
        EXPECT_EQ(fast.flip, plain.flip);
        EXPECT_NEAR(fast.left.controlAneg, plain.left.controlAneg, 1e-9);
        EXPECT_NEAR(fast.right.targetpos, plain.right.targetpos, 1e-9);
    }
}

// The dither is tabulated past its first squaring; over the counter's whole cycle (and from a
// counter outside it) it must give exactly the numbers of the plain chain.
TEST(ButterComp2Reference, DitherMatchesThePlainChainOverTheWholeCycle)
{
    for (const int start : {0, 850010, 1700020, 2000000})
    {
        int fast = start, plain = start, mismatches = 0;
        for (int i = 0; i < 1700021 + 3; ++i)
            if (aw::ButterComp2::nextNoise(fast) != plainNoise(plain) || fast != plain) ++mismatches;
        EXPECT_EQ(mismatches, 0) << "from counter " << start;
    }
}
