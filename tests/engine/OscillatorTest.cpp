/*
 * Renders samples from fresh oscillators and checks their levels, pitch and phase stepping, then
 * holds the alternative kernels to the plain per-sample tick or shape. The first tests look at one
 * rendered cycle or read the phase directly. The later ones feed the same phases and steps to two
 * routes and demand equal bits, or a tiny error where a table cosine stands in for the library's.
 * Random draws use fixed seeds, so a failure repeats exactly.
 */
#include "engine/Oscillator.h"

#include "dsp/Random.h"

#include "VoiceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

// The four-lane kernels are inline (see dsp/Lanes.h on GCC's calling-convention note).
#pragma GCC diagnostic ignored "-Wpsabi"

using sorkel::Oscillator;
using sorkel::OscShape;

namespace
{

constexpr double fs = 96000.0;

struct Cycle
{
    std::vector<double> samples;
    double peak = -1e9, trough = 1e9, mean = 0.0;
};

// One cycle of a fresh oscillator at 100 Hz (960 samples at 96 kHz).
Cycle oneCycle(double wave)
{
    Oscillator osc;
    Cycle c;
    for (int i = 0; i < 960; ++i)
    {
        const double x = osc.tick(100.0, fs, wave);
        c.samples.push_back(x);
        c.peak = std::max(c.peak, x);
        c.trough = std::min(c.trough, x);
        // Dividing as it sums gives the mean without a second pass; the divisor must match the
        // loop count.
        c.mean += x / 960.0;
    }
    return c;
}

} // namespace

TEST(Oscillator, WaveShapesHaveTheirPeaksAndNoOffset)
{
    struct Case
    {
        double wave, peak, trough, tolerance;
    };
    // The pulse row worked out: a +1/-1 pulse high for 6 % averages -0.88, so removing that and
    // scaling by 1.114 gives 1.114 x 1.88 = 2.0943 and 1.114 x -0.12 = -0.1337.
    const Case cases[] = {
        {0.0, 1.15, -1.15, 1e-4},      // rounded triangle lifted by 1.15
        {0.375, 1.0, -1.0, 0.01},      // band-limited sawtooth (the edge is rounded over a sample)
        {0.5, 0.85, -0.85, 1e-12},     // square trimmed to 0.85
        {1.0, 2.0944, -0.133680, 1e-4} // 6 % pulse with gain 1.114, mean removed
    };
    for (const Case& c : cases)
    {
        const Cycle cyc = oneCycle(c.wave);
        EXPECT_NEAR(cyc.peak, c.peak, c.tolerance) << "wave " << c.wave;
        EXPECT_NEAR(cyc.trough, c.trough, c.tolerance) << "wave " << c.wave;
        EXPECT_NEAR(cyc.mean, 0.0, 2e-3) << "wave " << c.wave;
    }
}

TEST(Oscillator, NarrowestPulseIsHighForSixPercentOfTheCycle)
{
    const Cycle cyc = oneCycle(1.0);
    const auto high = std::count_if(cyc.samples.begin(), cyc.samples.end(), [](double x) { return x > 1.0; });
    // 6 % of 960 is 57.6 samples, so no whole count fits exactly; the tolerance accepts 56 to 59.
    EXPECT_NEAR((double) high / 960.0, 0.06, 2.0 / 960.0);
}

TEST(Oscillator, ShapeZonesJoinWithoutAJump)
{
    for (double join : {0.375, 0.5})
    {
        // Moving the wave by 1e-9 may change a sample only in proportion, so a difference above
        // 1e-7 means the two zones disagree at the join.
        const Cycle below = oneCycle(join - 1e-9);
        const Cycle at = oneCycle(join);
        double maxDiff = 0.0;
        for (size_t i = 0; i < at.samples.size(); ++i)
            maxDiff = std::max(maxDiff, std::fabs(below.samples[i] - at.samples[i]));
        EXPECT_LT(maxDiff, 1e-7) << "join at " << join;
    }
}

TEST(Oscillator, WavePositionIsClampedToItsRange)
{
    const Cycle under = oneCycle(-0.5), zero = oneCycle(0.0);
    const Cycle over = oneCycle(1.7), one = oneCycle(1.0);
    EXPECT_EQ(under.samples, zero.samples);
    EXPECT_EQ(over.samples, one.samples);
}

TEST(Oscillator, PhaseIncrementNeverExceeds045)
{
    Oscillator osc;
    osc.tick(0.8 * fs, fs, 0.375);
    EXPECT_DOUBLE_EQ(osc.phase, 0.45);
    osc.tick(0.8 * fs, fs, 0.375);
    EXPECT_DOUBLE_EQ(osc.phase, 0.9);
    // 0.46 is capped too: 0.9 + 0.45 = 1.35 wraps to 0.35, with rounding from the subtraction.
    osc.tick(0.46 * fs, fs, 0.375);
    EXPECT_NEAR(osc.phase, 0.35, 1e-15);
}

TEST(Oscillator, FrequencyFollowsThePhaseIncrement)
{
    // 1234.5 Hz over one second: the rendered pitch from zero crossings.
    for (double wave : {0.0, 0.375, 0.45, 0.5, 0.8})
    {
        Oscillator osc;
        std::vector<double> x;
        for (int i = 0; i < (int) fs; ++i) x.push_back(osc.tick(1234.5, fs, wave));
        const double hz = voicetest::zeroCrossingHz(x, fs);
        // A tenth of a cent at this pitch is about 0.07 Hz.
        EXPECT_NEAR(voicetest::cents(hz, 1234.5), 0.0, 0.1) << "wave " << wave;
    }
}

TEST(Oscillator, DecodedShapeRendersTheSameSamples)
{
    // Bit for bit, except that the triangle's cosine comes from the cycle table.
    for (double wave : {0.0, 0.2, 0.375, 0.4, 0.45, 0.5, 0.7, 1.0})
    {
        OscShape shape;
        shape.set(wave);
        Oscillator a, b;
        for (int i = 0; i < 5000; ++i)
        {
            // Sweeps from 50 Hz to about 36.5 kHz, so the step changes on every sample and reaches
            // 0.38 of a cycle.
            const double f = 50.0 + i * 7.3;
            const double dt = std::min(f / fs, sorkel::maxPhaseIncrement);
            const double x = a.tick(f, fs, wave), y = b.tickShaped(dt, shape);
            if (wave < 0.375)
                ASSERT_NEAR(x, y, 1e-15) << "wave " << wave << " sample " << i;
            else
                ASSERT_EQ(x, y) << "wave " << wave << " sample " << i;
            // Equal phases keep the next comparison meaningful; once they part, later samples
            // would differ for that reason alone.
            ASSERT_EQ(a.phase, b.phase);
        }
    }
}

TEST(Oscillator, FourSamplesSideBySideShapeAsOneByOne)
{
    // Each lane of the four-lane shape is the single sample's shape, bit for bit, in every zone,
    // at the edges of the cycle and of the cosine table's steps.
    uint32_t rng = 0x2545F491u;
    for (double wave : {0.0, 0.2, 0.375, 0.4, 0.5, 0.7, 1.0})
    {
        OscShape shape;
        shape.set(wave);
        for (int i = 0; i < 4000; ++i)
        {
            sorkel::dsp::Quad t, dt;
            for (int l = 0; l < 4; ++l)
            {
                const double draw = 0.5 * (sorkel::dsp::randomBipolar(rng) + 1.0);
                // Every third round lands beside a multiple of 1/256, or halfway between two for
                // odd lanes. Lanes 0 and 1 sit one double below it, lanes 2 and 3 one above: i = 3
                // gives both sides of 3/256 and of 3.5/256.
                t[l] = i % 3 == 0 ? std::nextafter((i % 257 + l % 2 * 0.5) / 256.0, l < 2 ? 0.0 : 1.0) : draw;
                // When i % 257 is 256 the line above yields about 1 or more, but a phase must stay
                // below 1.
                t[l] = std::clamp(t[l], 0.0, std::nextafter(1.0, 0.0));
                dt[l] = std::min(draw * 0.05 + 1e-4, sorkel::maxPhaseIncrement);
            }
            const sorkel::dsp::Quad four = Oscillator::shapeAt(t, dt, shape);
            for (int l = 0; l < 4; ++l)
                ASSERT_EQ(four[l], Oscillator::shapeAt(t[l], dt[l], shape))
                    << "wave " << wave << " phase " << t[l] << " step " << dt[l];
        }
    }
}

TEST(Oscillator, CycleCosineMatchesTheLibrary)
{
    double worst = 0.0;
    for (int i = 0; i < 100000; ++i)
    {
        const double t = i / 100000.0;
        const long double exact = std::cos(2.0L * 3.141592653589793238462643383279502884L * t);
        // The subtraction happens in long double, so narrowing to double cannot hide the error
        // being measured.
        worst = std::max(worst, (double) std::fabs(sorkel::dsp::cosCycle(t) - exact));
    }
    EXPECT_LT(worst, 4e-16);
}

TEST(Oscillator, RandomDrawsAreUniform)
{
    uint32_t state = 0x9E3779B9u;
    // The extremes start at the opposite ends of the range, so the first draws pull them inward.
    double sum = 0.0, lo = 1.0, hi = -1.0;
    const int n = 200000;
    for (int i = 0; i < n; ++i)
    {
        const double r = sorkel::dsp::randomBipolar(state);
        sum += r;
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_GE(lo, -1.0);
    EXPECT_LT(hi, 1.0);
    // About 100 of the 200000 draws should fall in the lowest 0.001 of the range, and as many in
    // the highest.
    EXPECT_LT(lo, -0.999);
    EXPECT_GT(hi, 0.999);
}
