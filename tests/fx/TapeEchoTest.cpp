// The tape echo heard from outside: the synced time control, when the echo arrives at each
// rate and at the tempo limits, how the regeneration repeats it, the head's wrap at the loop
// seam, silence, and robustness at every rate.

#include "fx/TapeEcho.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{

std::unique_ptr<aw::TapeEcho> makeEcho(double sampleRate, float a, float b, float c)
{
    auto e = std::make_unique<aw::TapeEcho>();
    e->sampleRate = sampleRate;
    e->reset();
    e->seed();
    e->time = a;
    e->regen = b;
    e->tone = c;
    return e;
}

void render(aw::TapeEcho& e, const std::vector<double>& in, std::vector<double>& outL,
            std::vector<double>& outR)
{
    outL.assign(in.size(), 0.0);
    outR.assign(in.size(), 0.0);
    for (size_t s = 0; s < in.size(); s += 512)
    {
        const int n = (int) std::min<size_t>(512, in.size() - s);
        e.process(in.data() + s, in.data() + s, outL.data() + s, outR.data() + s, n);
    }
}

double peakIn(const std::vector<double>& v, size_t from, size_t to)
{
    double p = 0.0;
    for (size_t i = from; i < std::min(to, v.size()); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
}

struct SyncCase
{
    double bpm;
    int division;
    double sampleRate;
    float expectedA;
};

TEST(TapeEchoSync, TimeControlFollowsTempoAndDivision)
{
    const SyncCase cases[] = {
        {120.0, 6, 44100.0, 0.6452f}, // "1/8.": 0.375 s, 5.333 cells per tick
        {120.0, 6, 48000.0, 0.6285f}, // same note, 4.9 cells per tick
        {120.0, 6, 96000.0, 0.6285f}, // two samples per tick: the same tick count as 48 kHz
        {20.0, 10, 44100.0, 0.0f},    // "1/2" at 20 BPM: 6 s, longer than the loop
        {400.0, 0, 44100.0, 1.0f},    // "1/32" at 400 BPM: 18.75 ms, shorter than the limit
        {10.0, 10, 44100.0, 0.0f},    // tempo below 20 BPM counts as 20
        {1000.0, 0, 44100.0, 1.0f},   // and above 400 as 400
        {120.0, -3, 44100.0, aw::syncedDelayTime(120.0, 0, 44100.0)},  // division below the list
        {120.0, 42, 44100.0, aw::syncedDelayTime(120.0, 10, 44100.0)}, // and above it
    };
    for (const SyncCase& tc : cases)
        EXPECT_NEAR(aw::syncedDelayTime(tc.bpm, tc.division, tc.sampleRate), tc.expectedA, 1e-4)
            << tc.bpm << " BPM, division " << tc.division << ", " << tc.sampleRate << " Hz";
}

struct ArrivalCase
{
    double sampleRate, bpm;
    int division;
    double expectedSamples; // when the echo should arrive after the sound
};

class TapeEchoArrival : public ::testing::TestWithParam<ArrivalCase>
{
};

INSTANTIATE_TEST_SUITE_P(
    Settings, TapeEchoArrival,
    ::testing::Values(ArrivalCase{44100.0, 120.0, 6, 16537.5},          // "1/8." at 120 BPM: about 16,537
                      ArrivalCase{48000.0, 120.0, 6, 18000.0},          //
                      ArrivalCase{96000.0, 120.0, 6, 36000.0},          // undersampled: same time in seconds
                      ArrivalCase{192000.0, 120.0, 6, 72000.0},         //
                      ArrivalCase{44100.0, 20.0, 10, 88200.0},          // held at one tape loop
                      ArrivalCase{44100.0, 400.0, 0, 88200.0 / 26.0})); // held at the shortest echo

TEST_P(TapeEchoArrival, SingleEchoArrivesOnTimeWithNoRepeat)
{
    const ArrivalCase tc = GetParam();
    const float a = aw::syncedDelayTime(tc.bpm, tc.division, tc.sampleRate);
    auto e = makeEcho(tc.sampleRate, a, 0.0f, 0.5f); // no regeneration: one echo per sound

    // An impulse on the first sample the core reads (at high rates it reads every cycleEnd-th).
    const int cycleEnd = aw::cycleEndFor(tc.sampleRate);
    const int t0 = cycleEnd - 1;
    const size_t length = (size_t) (2.0 * tc.expectedSamples) + 4000;
    std::vector<double> in(length, 0.0), outL, outR;
    in[t0] = 1.0;
    render(*e, in, outL, outR);

    const double peak = peakIn(outL, 0, length);
    ASSERT_GT(peak, 0.3);
    size_t arrival = 0;
    while (std::fabs(outL[arrival]) < 0.5 * peak) ++arrival;
    // Above 48 kHz the output trails the core by one tick.
    EXPECT_NEAR((double) (arrival - t0), tc.expectedSamples, 1.0 + cycleEnd);

    // Nothing before the echo and nothing after it but the dither's noise.
    EXPECT_LT(peakIn(outL, 0, arrival - 50), 1e-6);
    EXPECT_LT(peakIn(outL, arrival + 3000, length), 1e-6);
    // Both channels carry the same echo.
    for (size_t i = 0; i < length; ++i) ASSERT_NEAR(outL[i], outR[i], 1e-6) << i;
}

TEST(TapeEcho, RegenerationRepeatsTheEchoAndTheBandPassWearsItDown)
{
    struct Case
    {
        float regen;
        double minFifthToFirst, maxFifthToFirst;
    };
    // dlyRegen 1 is unity feedback through the band-pass: the repeats fade only as the band
    // narrows the sound. 0.7 gives a feedback of 0.49 on top of that.
    const Case cases[] = {{1.0f, 0.3, 0.6}, {0.7f, 0.01, 0.05}};
    const int loop = 3392; // the shortest echo, A = 1
    for (const Case& tc : cases)
    {
        auto e = makeEcho(44100.0, 1.0f, tc.regen, 0.5f);
        std::vector<double> in(6 * loop + 1000, 0.0), outL, outR;
        in[0] = 1.0;
        render(*e, in, outL, outR);
        double previous = 1e9, first = 0.0;
        for (int k = 1; k <= 5; ++k)
        {
            const double p = peakIn(outL, (size_t) (k * loop - 200), (size_t) (k * loop + 200));
            if (k == 1) first = p;
            EXPECT_LT(p, previous) << "repeat " << k << " grows at regen " << tc.regen;
            previous = p;
        }
        EXPECT_GT(previous / first, tc.minFifthToFirst) << tc.regen;
        EXPECT_LT(previous / first, tc.maxFifthToFirst) << tc.regen;
    }
}

TEST(TapeEcho, HeadWrapsSafelyWhenItLandsExactlyOnTheLoopSeam)
{
    // Force the head to just below one tick's travel, so that pos - speed is a tiny negative
    // number whose wrap rounds to exactly 88,200.
    for (float a : {0.0f, 0.6452f, 1.0f})
    {
        auto e = makeEcho(44100.0, a, 0.5f, 0.5f);
        e->process(nullptr, nullptr, nullptr, nullptr, 0); // derives this block's head speed
        // The flutter phase starts at 0, so the first tick moves the head by exactly this.
        const double speed = (std::sin(0.0) + 1.0) * e->flutterDepth + e->baseSpeed;
        const double forced = std::nextafter(speed, 0.0);
        ASSERT_EQ((forced - speed) + 88200.0, 88200.0) << "the forced position must hit the seam";
        e->left.pos = e->right.pos = forced;

        std::vector<double> in(4096, 0.25), outL, outR;
        render(*e, in, outL, outR); // hangs without the fold-back at the seam
        for (const auto* ch : {&e->left, &e->right})
        {
            EXPECT_GE(ch->pos, 0.0);
            EXPECT_LT(ch->pos, 88200.0);
        }
        for (size_t i = 0; i < in.size(); ++i) ASSERT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i]));
    }
}

TEST(TapeEcho, SilenceGivesNoiseOnly)
{
    for (double rate : {44100.0, 96000.0})
    {
        auto e = makeEcho(rate, 1.0f, 1.0f, 0.5f); // shortest loop, full regeneration
        std::vector<double> in((size_t) (2 * rate), 0.0), outL, outR;
        render(*e, in, outL, outR);
        EXPECT_LT(std::max(peakIn(outL, 0, in.size()), peakIn(outR, 0, in.size())), 1e-6) << rate;
    }
}

TEST(TapeEcho, EveryControlExtremeAtEveryRateStaysFiniteAndBounded)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (float a : {0.0f, 1.0f})
            for (float b : {0.0f, 1.0f})
                for (float c : {0.0f, 1.0f})
                {
                    auto e = makeEcho(rate, a, b, c);
                    // Full-scale noise, then a loud square, then silence, two seconds in all.
                    const size_t n = (size_t) (2 * rate);
                    std::vector<double> in(n), outL, outR;
                    for (size_t i = 0; i < n; ++i)
                        in[i] = i < n / 3 ? noise(rng) : (i < 2 * n / 3 ? ((i / 50) % 2 ? 1.0 : -1.0) : 0.0);
                    render(*e, in, outL, outR);
                    bool finite = true;
                    for (size_t i = 0; i < n; ++i)
                        finite = finite && std::isfinite(outL[i]) && std::isfinite(outR[i]);
                    EXPECT_TRUE(finite) << rate << " " << a << " " << b << " " << c;
                    // The loop gain is at most 1: full-scale noise comes back below a few times full scale.
                    EXPECT_LT(std::max(peakIn(outL, 0, n), peakIn(outR, 0, n)), 4.0)
                        << rate << " " << a << " " << b << " " << c;
                    for (const auto* ch : {&e->left, &e->right})
                    {
                        EXPECT_GE(ch->pos, 0.0);
                        EXPECT_LT(ch->pos, 88200.0);
                    }
                }
}

} // namespace
