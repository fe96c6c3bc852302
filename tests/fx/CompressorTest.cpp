// The two compressor characters: "Morbido" (ButterComp2) and "Deciso" (MuComp).

#include "fx/ButterComp2.h"
#include "fx/MuComp.h"

#include "fx/FxTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

constexpr double kRates[] = {44100.0, 48000.0, 96000.0, 192000.0};
constexpr int kBlock = 512;

using fxtest::bassLine;
using fxtest::noise;
using fxtest::Signal;
using fxtest::sine;
using fxtest::square;

struct Stereo
{
    Signal l, r;
};

void prepare(aw::ButterComp2& c, double rate, float amount)
{
    c.sampleRate = rate;
    c.reset();
    c.amount = amount;
}

void prepare(aw::MuComp& c, double rate, float amount)
{
    c.sampleRate = rate;
    c.reset();
    std::srand(1); // a fixed noise seed, so every run renders the same
    c.seed();
    c.amount = amount;
}

// Runs both channels of the same mono input through fx in blocks, as the chain does.
template <typename Fx> Stereo render(Fx& fx, const Signal& in, int block = kBlock)
{
    Stereo out{in, in};
    for (size_t pos = 0; pos < in.size(); pos += (size_t) block)
    {
        const int n = (int) std::min((size_t) block, in.size() - pos);
        fx.process(out.l.data() + pos, out.r.data() + pos, n);
    }
    return out;
}

double peak(const Signal& s, size_t from = 0)
{
    double p = 0.0;
    for (size_t i = from; i < s.size(); ++i) p = std::max(p, std::fabs(s[i]));
    return p;
}

double rms(const Signal& s, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < s.size(); ++i) sum += s[i] * s[i];
    return std::sqrt(sum / (double) (s.size() - from));
}

double db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// Level change of a sine after the compressor has settled (second half of two seconds), in dB.
template <typename Fx> double settledGainDb(Fx& fx, double rate, double amp)
{
    const Signal in = sine(rate, 110.0, amp, 2.0);
    const Stereo out = render(fx, in);
    return db(rms(out.l, in.size() / 2) / rms(in, in.size() / 2));
}

// Morbido's gain for quiet material: the input drive over the output trim.
double quietGainDb(float amount)
{
    const double inputgain = std::pow(10.0, amount * 14.0 / 20.0);
    const double outputgain = (inputgain - 1.0) / 1.5 + 1.0;
    return db(inputgain / outputgain);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// "Morbido"

TEST(MorbidoCompressor, AtZeroAmountFromResetPassesTheInput)
{
    for (double rate : kRates)
    {
        SCOPED_TRACE(rate);
        aw::ButterComp2 comp;
        prepare(comp, rate, 0.0f);
        const Signal in = bassLine(rate, 1.5, 1.0); // peaks beyond full scale too
        const Stereo out = render(comp, in);
        for (size_t i = 0; i < in.size(); ++i)
        {
            ASSERT_NEAR(out.l[i], in[i], 1e-15 * std::fabs(in[i]) + 4e-15) << i;
            ASSERT_NEAR(out.r[i], in[i], 1e-15 * std::fabs(in[i]) + 4e-15) << i;
        }
    }
}

TEST(MorbidoCompressor, QuietMaterialIsLiftedByTheDriveLessTheOutputTrim)
{
    // +1.02 dB at the default amount, +2.70 dB at full amount.
    for (float amount : {0.25f, 0.5f, 1.0f})
        for (double rate : {44100.0, 192000.0})
        {
            SCOPED_TRACE(testing::Message() << "amount " << amount << " rate " << rate);
            aw::ButterComp2 comp;
            prepare(comp, rate, amount);
            EXPECT_NEAR(settledGainDb(comp, rate, 0.001), quietGainDb(amount), 0.02);
        }
}

TEST(MorbidoCompressor, LouderMaterialGetsLessGain)
{
    for (float amount : {0.25f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(amount);
        double gains[3];
        int k = 0;
        for (double amp : {0.001, 0.1, 1.0})
        {
            aw::ButterComp2 comp;
            prepare(comp, 48000.0, amount);
            gains[k++] = settledGainDb(comp, 48000.0, amp);
        }
        EXPECT_LT(gains[1], gains[0] - 0.01);
        EXPECT_LT(gains[2], gains[1] - 0.1);
        if (amount == 1.0f)
        {
            EXPECT_LT(gains[2], gains[0] - 6.0); // a full-scale sine, well held down
        }
    }
}

TEST(MorbidoCompressor, BackAtZeroAmountTheGainStaysWhereCompressionLeftIt)
{
    const double rate = 48000.0;
    aw::ButterComp2 comp;
    prepare(comp, rate, 1.0f);
    render(comp, sine(rate, 55.0, 1.0, 1.0));

    comp.amount = 0.0f;
    const Signal quiet = sine(rate, 110.0, 0.01, 0.1); // an even number of samples
    const Stereo first = render(comp, quiet);
    const Stereo second = render(comp, quiet);
    for (size_t i = 0; i < quiet.size(); ++i) ASSERT_NEAR(second.l[i], first.l[i], 1e-15) << i;
    // The held gain is the compressed one, not unity.
    EXPECT_LT(db(rms(first.l, 0) / rms(quiet, 0)), -3.0);
}

// ---------------------------------------------------------------------------------------------
// "Deciso"

TEST(DecisoCompressor, AtZeroAmountAQuietInputComesOutAsItsSine)
{
    for (double rate : kRates)
    {
        SCOPED_TRACE(rate);
        aw::MuComp comp;
        prepare(comp, rate, 0.0f);
        const Signal in = bassLine(rate, 0.95, 1.0);
        const Stereo out = render(comp, in);
        for (size_t i = 0; i < in.size(); ++i)
        {
            ASSERT_NEAR(out.l[i], std::sin(in[i]), 1e-12) << i;
            ASSERT_NEAR(out.r[i], std::sin(in[i]), 1e-12) << i;
        }
    }
}

TEST(DecisoCompressor, AtFullAmountTheThresholdIs0_05AfterAMakeupOf20)
{
    // Square waves keep the detector at one level, so the settled gain is easy to read. Below
    // the threshold the makeup alone acts (+26 dB). Above it the gain coefficient settles at
    // threshold / level, but never below the threshold itself, and the gain is its square; so
    // anything up to full scale comes out at or under the threshold.
    const double threshold = 0.05, makeup = 20.0;
    for (double rate : kRates)
        for (double level : {0.0005, 0.001, 0.0024, 0.003, 0.01, 0.1, 1.0})
        {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " level " << level);
            aw::MuComp comp;
            prepare(comp, rate, 1.0f);
            const Signal in = square(rate, 110.0, level, 2.0);
            const Stereo out = render(comp, in);
            const double settled = peak(out.l, in.size() * 3 / 4);

            const double driven = level * makeup;
            const double coef = driven > threshold ? std::max(threshold / driven, threshold) : 1.0;
            EXPECT_NEAR(settled, std::sin(driven * coef * coef), 1e-6 * settled);
            if (driven > threshold)
            {
                EXPECT_LE(settled, threshold);
            }
        }
}

TEST(DecisoCompressor, FullScaleSquareNeverGoesAboveOneAndSettlesBelowIt)
{
    for (double rate : kRates)
        for (float amount : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " amount " << amount);
            aw::MuComp comp;
            prepare(comp, rate, amount);
            const Signal in = square(rate, 55.0, 1.0, 2.0);
            const Stereo out = render(comp, in);
            EXPECT_LE(peak(out.l), 1.0);
            EXPECT_LE(peak(out.r), 1.0);
            EXPECT_LT(peak(out.l, in.size() / 2), 0.999);
        }
}

// ---------------------------------------------------------------------------------------------
// Both characters

TEST(Compressors, SilenceComesOutAsNoiseFarBelowHearingAndNeverDenormal)
{
    for (double rate : kRates)
        for (float amount : {0.0f, 0.25f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " amount " << amount);
            const Signal silence((size_t) rate, 0.0);

            aw::ButterComp2 morbido;
            prepare(morbido, rate, amount);
            // Deciso's guard noise is at most 2^32 * 1.18e-17, lifted by the makeup gain.
            aw::MuComp deciso;
            prepare(deciso, rate, amount);
            const double decisoBound = 4294967296.0 * 1.18e-17 / (1.0 - amount * 0.95);

            const Stereo a = render(morbido, silence);
            const Stereo b = render(deciso, silence);
            for (const Signal* s : {&a.l, &a.r, &b.l, &b.r})
                for (double y : *s)
                {
                    ASSERT_TRUE(std::isfinite(y));
                    ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL);
                }
            EXPECT_LT(peak(a.l), 1e-14);
            EXPECT_LT(peak(a.r), 1e-14);
            EXPECT_LE(peak(b.l), decisoBound);
            EXPECT_LE(peak(b.r), decisoBound);
        }
}

TEST(Compressors, EachResumesWhereItStoppedWhileTheOtherOneRuns)
{
    // Reference: one uninterrupted render. Then the same input in uneven blocks, with the other
    // character processing something else in between (a change of type and back).
    const double rate = 48000.0;
    const Signal in = bassLine(rate, 1.0, 1.0);
    const Signal other = noise(rate, 0.5, 0.1);
    const int blocks[] = {1, 2, 3, 7, 64, 511, 512, 1000, 4093};

    aw::ButterComp2 morbidoRef, morbido;
    prepare(morbidoRef, rate, 0.6f);
    prepare(morbido, rate, 0.6f);
    aw::MuComp decisoRef, deciso;
    prepare(decisoRef, rate, 0.6f);
    deciso = decisoRef;
    aw::ButterComp2 otherMorbido;
    prepare(otherMorbido, rate, 1.0f);
    aw::MuComp otherDeciso = decisoRef;

    const Stereo refA = render(morbidoRef, in, (int) in.size());
    const Stereo refB = render(decisoRef, in, (int) in.size());

    Stereo outA{in, in}, outB{in, in};
    size_t pos = 0;
    for (int k = 0; pos < in.size(); ++k)
    {
        const int n = (int) std::min((size_t) blocks[k % 9], in.size() - pos);
        morbido.process(outA.l.data() + pos, outA.r.data() + pos, n);
        render(otherDeciso, other);
        deciso.process(outB.l.data() + pos, outB.r.data() + pos, n);
        render(otherMorbido, other);
        pos += (size_t) n;
    }
    for (size_t i = 0; i < in.size(); ++i)
    {
        // Morbido's dither counters are shared by all instances, so it matches to noise scale.
        ASSERT_NEAR(outA.l[i], refA.l[i], 1e-12) << i;
        ASSERT_NEAR(outA.r[i], refA.r[i], 1e-12) << i;
        ASSERT_EQ(outB.l[i], refB.l[i]) << i;
        ASSERT_EQ(outB.r[i], refB.r[i]) << i;
    }

    // Prepared again, both sound like fresh objects.
    prepare(morbido, rate, 0.6f);
    prepare(deciso, rate, 0.6f);
    aw::ButterComp2 freshMorbido;
    prepare(freshMorbido, rate, 0.6f);
    aw::MuComp freshDeciso;
    prepare(freshDeciso, rate, 0.6f);
    const Stereo againA = render(morbido, in);
    const Stereo freshA = render(freshMorbido, in);
    const Stereo againB = render(deciso, in);
    const Stereo freshB = render(freshDeciso, in);
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_NEAR(againA.l[i], freshA.l[i], 1e-12) << i;
        ASSERT_EQ(againB.l[i], freshB.l[i]) << i;
    }
}

TEST(Compressors, EveryExtremeAtEveryRateStaysFiniteAndBounded)
{
    for (double rate : kRates)
    {
        const Signal inputs[] = {
            square(rate, 30.0, 1.0, 1.0), bassLine(rate, 1.5, 1.0),
            noise(rate, 2.0, 1.0),        sine(rate, 0.25 * rate, 1.0, 0.5), // quarter of the rate
            Signal((size_t) rate, 0.0),
        };
        for (float amount : {0.0f, 0.25f, 1.0f})
            for (size_t s = 0; s < std::size(inputs); ++s)
            {
                SCOPED_TRACE(testing::Message() << "rate " << rate << " amount " << amount << " input " << s);
                aw::ButterComp2 morbido;
                prepare(morbido, rate, amount);
                aw::MuComp deciso;
                prepare(deciso, rate, amount);
                const Stereo a = render(morbido, inputs[s]);
                const Stereo b = render(deciso, inputs[s]);
                for (const Signal* sig : {&a.l, &a.r, &b.l, &b.r})
                    for (double y : *sig) ASSERT_TRUE(std::isfinite(y));
                // Morbido is not limited, but stays within 6 dB of its quiet-material gain.
                const double morbidoBound =
                    2.0 * std::max(peak(inputs[s]), 1e-14) * std::pow(10.0, quietGainDb(amount) / 20.0);
                EXPECT_LE(peak(a.l), morbidoBound);
                EXPECT_LE(peak(a.r), morbidoBound);
                EXPECT_LE(peak(b.l), 1.0);
                EXPECT_LE(peak(b.r), 1.0);
            }
    }
}
