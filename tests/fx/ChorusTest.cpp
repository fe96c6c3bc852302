// The chorus heard from outside: how far and how fast its delay swings, the stereo offset of its
// two voices, its integer memory's write position, silence, and robustness at every rate.

#include "fx/AirChorus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{

std::unique_ptr<aw::AirChorus> makeChorus(double sampleRate, float speed, float depth)
{
    auto c = std::make_unique<aw::AirChorus>();
    c->sampleRate = sampleRate;
    c->reset();
    c->seed();
    c->speed = speed;
    c->depth = depth;
    return c;
}

// Runs a mono input through the chorus in blocks of 512; returns left and right.
void render(aw::AirChorus& c, const std::vector<double>& in, std::vector<double>& outL,
            std::vector<double>& outR)
{
    outL = in;
    outR = in;
    for (size_t s = 0; s < in.size(); s += 512)
    {
        const int n = (int) std::min<size_t>(512, in.size() - s);
        c.process(outL.data() + s, outR.data() + s, n);
    }
}

// A slow triangle between -0.5 and 0.5, starting at 0 so that no step disturbs the air lift:
// on each straight segment the delay of the chorus can be read off directly, because a delayed
// line differs from the line by slope x delay.
constexpr int segment = 16384;
constexpr double slope = 1.0 / segment;

double triangle(int t)
{
    const int u = t + segment / 2, k = u / segment, p = u % segment;
    const double up = -0.5 + p * slope;
    return (k % 2 == 0) ? up : -up;
}

// The read offset (delay in ticks beyond the one tick of the three-tap read) at every sample
// whose recent past lies on one straight segment; NaN elsewhere.
std::vector<double> measureOffset(const std::vector<double>& out, int settle)
{
    std::vector<double> offset(out.size(), std::nan(""));
    for (int t = 0; t < (int) out.size(); ++t)
    {
        const int u = t + segment / 2;
        if (u % segment < settle || u < segment) continue;
        const double dir = ((u / segment) % 2 == 0) ? slope : -slope;
        offset[t] = (triangle(t) - out[t]) / dir - 1.0;
    }
    return offset;
}

struct Range
{
    double lo = 1e9, hi = -1e9, peakSlope = 0.0;
};

Range rangeOf(const std::vector<double>& offset)
{
    Range r;
    for (int t = 0; t < (int) offset.size(); ++t)
    {
        if (std::isnan(offset[t])) continue;
        r.lo = std::min(r.lo, offset[t]);
        r.hi = std::max(r.hi, offset[t]);
        if (t >= 100 && !std::isnan(offset[t - 100]))
            r.peakSlope = std::max(r.peakSlope, std::fabs(offset[t] - offset[t - 100]) / 100.0);
    }
    return r;
}

struct RangeCase
{
    float speed, depth;
    double expectedMax, tolerance;
};

class ChorusRange : public ::testing::TestWithParam<RangeCase>
{
};

// speed 1 / depth 1: the offset swings 0..about 44.6 entries; speed 0 / depth 1: 0..about 2960;
// depth 0: no swing at all, only the short average of the two newest entries.
INSTANTIATE_TEST_SUITE_P(Settings, ChorusRange,
                         ::testing::Values(RangeCase{1.0f, 1.0f, 44.6, 0.45},
                                           RangeCase{0.0f, 1.0f, 2960.0, 20.0},
                                           RangeCase{0.0f, 0.0f, 0.0, 0.02},
                                           RangeCase{1.0f, 0.0f, 0.0, 0.02}));

TEST_P(ChorusRange, DelaySwingsFromZeroToTwiceTheRangeAtAFixedPeakRate)
{
    const RangeCase tc = GetParam();
    // Long enough for the slowest sweep (about 12.7 s a turn) to pass both of its extremes.
    const int length = 40 * segment;
    std::vector<double> in(length), outL, outR;
    for (int t = 0; t < length; ++t) in[t] = triangle(t);

    auto c = makeChorus(44100.0, tc.speed, tc.depth);
    render(*c, in, outL, outR);

    const int settle = 3000 + 1500; // longest delay plus the air lift's settling after a corner
    for (const auto* out : {&outL, &outR})
    {
        const Range r = rangeOf(measureOffset(*out, settle));
        EXPECT_NEAR(r.lo, 0.0, 0.02);
        EXPECT_NEAR(r.hi, tc.expectedMax, tc.tolerance);
        // The pitch wobble is the same at any speed: the delay never moves faster than
        // depth / 60 samples per sample.
        EXPECT_NEAR(r.peakSlope, tc.depth / 60.0, 0.02 * tc.depth / 60.0 + 1e-4);
    }
}

TEST(Chorus, RightVoiceRunsAFixedPhaseAheadOfTheLeft)
{
    const int length = 8 * segment;
    std::vector<double> in(length), outL, outR;
    for (int t = 0; t < length; ++t) in[t] = triangle(t);
    auto c = makeChorus(44100.0, 1.0f, 1.0f);
    render(*c, in, outL, outR);

    const auto dL = measureOffset(outL, 1500), dR = measureOffset(outR, 1500);
    // 1.978 rad at the sweep step of speed 1.
    const double sweepStep = std::pow(0.32 + (double) (1.0f / 6.0f), 10.0);
    const int lead = (int) std::lround((3.141592653589793 - 1.1635528346628863) / sweepStep);
    int compared = 0;
    for (int t = 0; t + lead < length; ++t)
    {
        if (std::isnan(dR[t]) || std::isnan(dL[t + lead])) continue;
        EXPECT_NEAR(dR[t], dL[t + lead], 0.05) << "at sample " << t;
        ++compared;
    }
    EXPECT_GT(compared, 10000);
}

TEST(Chorus, FirstTickWritesAtTheTopOfTheMirroredWindowAndWrapsThere)
{
    auto c = makeChorus(44100.0, 0.3f, 0.3f);
    EXPECT_EQ(c->gcount, 0);

    // A step: the air lift cancels its first sample, so the second one is the first non-zero
    // entry of the memory.
    double l[2] = {0.25, 0.25}, r[2] = {0.25, 0.25};
    c->process(l, r, 2);
    // The first tick moved the write position to 32760; every entry is written twice, 32760
    // entries apart, and the position moves down one entry per tick.
    EXPECT_EQ(c->gcount, 32758);
    EXPECT_EQ(c->bufL[32760], c->bufL[65520]);
    EXPECT_NE(c->bufL[32759], 0);
    EXPECT_EQ(c->bufL[32759], c->bufL[65519]);
    EXPECT_EQ(c->bufR[32759], c->bufR[65519]);

    // After a full window the write position comes back to the top.
    std::vector<double> bl(32760, 0.25), br(32760, 0.25);
    c->process(bl.data(), br.data(), 32758);
    EXPECT_EQ(c->gcount, 0);
    c->process(bl.data(), br.data(), 1);
    EXPECT_EQ(c->gcount, 32759);
}

TEST(Chorus, SilenceGivesAtMostTheIntegerMemorysLeastStep)
{
    for (double rate : {44100.0, 96000.0})
    {
        auto c = makeChorus(rate, 1.0f, 1.0f);
        std::vector<double> in((size_t) rate, 0.0), outL, outR;
        render(*c, in, outL, outR);
        double peak = 0.0;
        for (size_t i = 0; i < in.size(); ++i)
            peak = std::max({peak, std::fabs(outL[i]), std::fabs(outR[i])});
        // One step of the memory is 1 / 8388352 at the input, 1.2e-7.
        EXPECT_LT(peak, 2.5e-7) << rate;
    }
}

TEST(Chorus, EveryControlExtremeAtEveryRateStaysFiniteAndBounded)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (float speed : {0.0f, 1.0f})
            for (float depth : {0.0f, 1.0f})
            {
                auto c = makeChorus(rate, speed, depth);
                // Full-scale noise, then a loud square, then silence.
                std::vector<double> in((size_t) rate), outL, outR;
                for (size_t i = 0; i < in.size(); ++i)
                    in[i] = i < in.size() / 3 ? noise(rng)
                                              : (i < 2 * in.size() / 3 ? ((i / 50) % 2 ? 1.0 : -1.0) : 0.0);
                render(*c, in, outL, outR);
                double peak = 0.0;
                bool finite = true;
                for (size_t i = 0; i < in.size(); ++i)
                {
                    finite = finite && std::isfinite(outL[i]) && std::isfinite(outR[i]);
                    peak = std::max({peak, std::fabs(outL[i]), std::fabs(outR[i])});
                }
                EXPECT_TRUE(finite) << rate << " " << speed << " " << depth;
                EXPECT_LT(peak, 8.0) << rate << " " << speed << " " << depth;
            }
}

} // namespace
