// The tone control's per-sample step written the plain way (the C library's sine and arcsine,
// every formula as it reads), next to the real one. The real process() uses table-driven sine
// and arcsine kernels; over a long, varied render it must stay within 1e-9 of this plain form.

#include "fx/BassTrebleEq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

void plainDesign(aw::BassTrebleEq::LowPass& f, double frequency, double resonance)
{
    f.frequency = frequency;
    f.resonance = resonance;
    const double K = std::tan(3.14159265358979323846 * frequency);
    const double norm = 1.0 / (1.0 + K / resonance + K * K);
    f.a0 = K * K * norm;
    f.a1 = 2.0 * f.a0;
    f.a2 = f.a0;
    f.b1 = 2.0 * (K * K - 1.0) * norm;
    f.b2 = (1.0 - K / resonance + K * K) * norm;
}

double plainLowPass(const aw::BassTrebleEq::LowPass& f, aw::BassTrebleEq::State& s, double x)
{
    const double y = x * f.a0 + s.s1;
    s.s1 = x * f.a1 - y * f.b1 + s.s2;
    s.s2 = x * f.a2 - y * f.b2;
    return y;
}

// One block, formula by formula.
void plainProcess(aw::BassTrebleEq& eq, double* l, double* r, int n)
{
    const double trebleDb = (double) eq.treble * 30.0 - 15.0;
    const double bassDb = (double) eq.bass * 30.0 - 15.0;
    const double trebleGain = std::pow(10.0, trebleDb / 20.0);
    const double bassGain = std::pow(10.0, bassDb / 20.0);
    const double trebleFreq = std::min(0.45, 4410.0 * trebleGain / eq.sampleRate);
    const double bassFreq = std::min(0.45, 8820.0 * std::pow(10.0, -bassDb / 20.0) / eq.sampleRate);
    plainDesign(eq.trebleBand, trebleFreq, 0.4);
    plainDesign(eq.bassBand, bassFreq, 0.2);

    auto shape = [&](aw::BassTrebleEq::Channel& ch, double x)
    {
        x = std::sin(x);
        aw::BassTrebleEq::State& ts = eq.flip ? ch.trebleA : ch.trebleB;
        aw::BassTrebleEq::State& bs = eq.flip ? ch.bassA : ch.bassB;
        const double t = plainLowPass(eq.trebleBand, ts, x);
        const double u = plainLowPass(eq.bassBand, bs, x);
        double y = (x - t) * trebleGain + u * bassGain;
        y = std::clamp(y, -1.0, 1.0);
        return std::asin(y);
    };

    for (int i = 0; i < n; ++i)
    {
        const double xl = std::fabs(l[i]) < 1.18e-23 ? (double) eq.fpd.l.state * 1.18e-17 : l[i];
        const double xr = std::fabs(r[i]) < 1.18e-23 ? (double) eq.fpd.r.state * 1.18e-17 : r[i];
        l[i] = shape(eq.left, xl);
        r[i] = shape(eq.right, xr);
        eq.flip = !eq.flip;
        eq.fpd.l.next();
        eq.fpd.r.next();
    }
}

void prepare(aw::BassTrebleEq& eq, double rate)
{
    eq.sampleRate = rate;
    eq.reset();
    std::srand(7);
    eq.seed();
}

} // namespace

// A bass line whose level swells from a whisper to well past the arcsine's clipping point,
// with silent stretches (the denormal guard), a little noise that differs between the
// channels, and both controls swept across their range block by block.
TEST(BassTrebleEqReference, FastStepMatchesThePlainFormulasOverALongRender)
{
    for (const double rate : {48000.0, 96000.0})
    {
        aw::BassTrebleEq fast, plain;
        prepare(fast, rate);
        prepare(plain, rate);

        const int block = 512;
        const int blocks = (int) (8.0 * rate / block);
        std::vector<double> fl(block), fr(block), pl(block), pr(block);
        double phase = 0.0, sub = 0.0, maxDiff = 0.0, peak = 0.0;
        uint32_t noise = 12345u;
        long long clipped = 0;
        for (int b = 0; b < blocks; ++b)
        {
            const float treble = (float) (15.0 * std::sin(0.013 * b));
            const float bass = (float) (15.0 * std::cos(0.021 * b + 0.5));
            fast.setControls(treble, bass);
            plain.setControls(treble, bass);
            const double hz = 41.2 * std::pow(2.0, (b / 40 % 12) / 12.0);
            const double level = (b / 100) % 7 == 3 ? 0.0 : 0.02 + 2.5 * (0.5 + 0.5 * std::sin(0.004 * b));
            for (int i = 0; i < block; ++i)
            {
                phase += hz / rate;
                phase -= std::floor(phase);
                sub += 0.5 * hz / rate;
                sub -= std::floor(sub);
                noise = noise * 1664525u + 1013904223u;
                const double n = 0.01 * ((double) noise / 2147483648.0 - 1.0);
                const double x = level * (0.7 * (2.0 * phase - 1.0) + 0.3 * std::sin(2.0 * M_PI * sub));
                fl[(size_t) i] = pl[(size_t) i] = x + (level > 0.0 ? n : 0.0);
                fr[(size_t) i] = pr[(size_t) i] = x - (level > 0.0 ? n : 0.0);
            }
            fast.process(fl.data(), fr.data(), block);
            plainProcess(plain, pl.data(), pr.data(), block);
            for (int i = 0; i < block; ++i)
            {
                maxDiff = std::max({maxDiff, std::fabs(fl[(size_t) i] - pl[(size_t) i]),
                                    std::fabs(fr[(size_t) i] - pr[(size_t) i])});
                peak = std::max(peak, std::fabs(pl[(size_t) i]));
                if (std::fabs(pl[(size_t) i]) > 1.5707963) ++clipped;
            }
        }
        std::printf(
            "[ eq       ] %.0f Hz, %d blocks, peak %.4f, %lld clipped samples, max |fast - plain| %.3g\n",
            rate, blocks, peak, clipped, maxDiff);
        EXPECT_GT(clipped, 0) << "the render should reach the arcsine's end points";
        EXPECT_LE(maxDiff, 1e-9) << rate;
        EXPECT_EQ(fast.fpd.l.state, plain.fpd.l.state);
        EXPECT_EQ(fast.flip, plain.flip);
    }
}

// The two kernels against the C library over their whole domain, including the arcsine's
// steep ends.
TEST(BassTrebleEqReference, SineAndArcsineKernelsFollowTheCLibrary)
{
    double sinErr = 0.0, asinErr = 0.0;
    for (int i = -2000000; i <= 2000000; ++i)
    {
        const double x = i * 1e-5 * 3.3;
        sinErr = std::max(sinErr, std::fabs(aw::BassTrebleEq::sine(x) - std::sin(x)));
        const double y = i * 5e-7;
        asinErr = std::max(asinErr, std::fabs(aw::BassTrebleEq::arcsine(y) - std::asin(y)));
    }
    for (int i = 0; i <= 100000; ++i)
    {
        const double y = 1.0 - i * 1e-16 * (1 + i);
        asinErr = std::max(asinErr, std::fabs(aw::BassTrebleEq::arcsine(y) - std::asin(y)));
        asinErr = std::max(asinErr, std::fabs(aw::BassTrebleEq::arcsine(-y) - std::asin(-y)));
    }
    std::printf("[ eq       ] max |sine - sin| %.3g, max |arcsine - asin| %.3g\n", sinErr, asinErr);
    EXPECT_LE(sinErr, 2e-15);
    EXPECT_LE(asinErr, 2e-15);
    EXPECT_EQ(aw::BassTrebleEq::arcsine(1.0), std::asin(1.0));
    EXPECT_EQ(aw::BassTrebleEq::arcsine(-1.0), std::asin(-1.0));
    EXPECT_EQ(aw::BassTrebleEq::arcsine(0.0), 0.0);
    EXPECT_TRUE(std::isnan(aw::BassTrebleEq::arcsine(std::nan(""))));
    EXPECT_TRUE(std::isnan(aw::BassTrebleEq::sine(std::nan(""))));
}

// The waveshapers take four samples of a channel at a time and the block's last few one by one.
// Every lane must give exactly the single-sample kernels' numbers, so cutting the same render
// into blocks of every length from 1 to 9 changes no bit. The input reaches past the clamp, the
// denormal guard (a whisper at the start, and a silence after a long loud stretch, where the
// noise shows the steps it took meanwhile) and the kernels' fallbacks (|x| >= 256, NaN in one
// channel).
TEST(BassTrebleEqReference, FourLaneWaveshapersEqualTheSingleSampleKernelsBitForBit)
{
    const int length = 4000;
    std::vector<double> inL(length), inR(length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / 48000.0;
        const double level = i < 500                   ? 1e-30
                             : (i >= 2001 && i < 2103) ? 0.0
                                                       : (i < 3000 ? 3.0 * i / 3000.0 : 300.0);
        inL[(size_t) i] = level * std::sin(2.0 * M_PI * 55.0 * t);
        inR[(size_t) i] =
            level * (0.7 * std::sin(2.0 * M_PI * 110.0 * t) + 0.3 * std::sin(2.0 * M_PI * 3.0 * t));
    }
    inR[3700] = std::nan("");

    aw::BassTrebleEq whole;
    prepare(whole, 48000.0);
    whole.setControls(9.0f, -6.0f);
    std::vector<double> wl = inL, wr = inR;
    whole.process(wl.data(), wr.data(), length);

    for (int blockLength = 1; blockLength <= 9; ++blockLength)
    {
        aw::BassTrebleEq cut;
        prepare(cut, 48000.0);
        cut.setControls(9.0f, -6.0f);
        std::vector<double> cl = inL, cr = inR;
        for (int i = 0; i < length; i += blockLength)
            cut.process(cl.data() + i, cr.data() + i, std::min(blockLength, length - i));
        int differing = 0;
        for (int i = 0; i < length; ++i)
            if (std::memcmp(&cl[(size_t) i], &wl[(size_t) i], sizeof(double)) != 0 ||
                std::memcmp(&cr[(size_t) i], &wr[(size_t) i], sizeof(double)) != 0)
                ++differing;
        EXPECT_EQ(differing, 0) << "blocks of " << blockLength;
        EXPECT_EQ(cut.fpd.l.state, whole.fpd.l.state);
        EXPECT_EQ(cut.fpd.r.state, whole.fpd.r.state);
        EXPECT_EQ(cut.flip, whole.flip);
    }
}
