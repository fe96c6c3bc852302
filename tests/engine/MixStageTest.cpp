#include "engine/MixStage.h"
#include "fx/ButterComp2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using sorkel::MixStage;

namespace
{

// What the voice hands the mix stage with each sample.
struct VoiceState
{
    double cutoffHz = 1000.0;
    double k = 0.0;
    double note = 44.0;
    int poles = 4;
};

MixStage makeStage(double sampleRate, double tame)
{
    MixStage stage;
    stage.prepare(sampleRate);
    stage.setTame(tame);
    return stage;
}

// RMS level of a unit sine of freqHz through the stage, measured after a settling second.
double sineLevelDb(MixStage& stage, double freqHz, const VoiceState& v)
{
    const double fs = stage.sampleRate;
    const int settle = (int) fs;
    const int measure = (int) (2.0 * fs);
    double sumOut = 0.0, sumIn = 0.0;
    for (int i = 0; i < settle + measure; ++i)
    {
        const double x = std::sin(2.0 * M_PI * freqHz * i / fs);
        const double y = stage.process(x, v.cutoffHz, v.k, v.note, v.poles);
        if (i >= settle)
        {
            sumOut += y * y;
            sumIn += x * x;
        }
    }
    return 10.0 * std::log10(sumOut / sumIn);
}

// Level change the tamer makes at freqHz: the same voice through a stage at tame amount T and
// through one with the tamer off. At note 44 the level compensation is unity in both.
double tamerCutDb(double fs, double tame, double freqHz, const VoiceState& v)
{
    MixStage on = makeStage(fs, tame);
    MixStage off = makeStage(fs, 0.0);
    return sineLevelDb(on, freqHz, v) - sineLevelDb(off, freqHz, v);
}

std::vector<double> noise(int n)
{
    std::vector<double> x((size_t) n);
    unsigned state = 12345u;
    for (auto& s : x)
    {
        state = state * 1664525u + 1013904223u;
        s = (double) (state >> 8) / 8388608.0 - 1.0;
    }
    return x;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The hump table

struct BumpCase
{
    double k;
    int poles;
    double depthDb, ratio, q;
};

TEST(MixStageBump, InterpolatesTheHumpBetweenBreakpointsAndClampsOutsideThem)
{
    const BumpCase cases[] = {
        {0.0, 3, 0.0, 0.5, 0.5},                                             // no resonance, no hump
        {3.9, 1, 45.8, 0.994, 80.0},                                         // the last breakpoint
        {1.25, 4, (2.3 + 4.89) / 2, (0.616 + 0.738) / 2, (0.79 + 1.46) / 2}, // midway in segment 1
        {1.0, 2, 5.46, 0.705, 1.14},                                         // a breakpoint ends its segment
        {3.75, 4, (24.4 + 36.86) / 2, (0.974 + 0.994) / 2, (18.9 + 80.0) / 2},
        {0.5, 1, 3.65, 0.6245, 0.82},
        {-0.7, 2, 0.0, 0.5, 0.5},      // below the table: first column
        {3.99, 3, 39.84, 0.994, 80.0}, // above it: last column
        {7.0, 1, 45.8, 0.994, 80.0},
        {2.0, 0, 14.73, 0.857, 2.6}, // slope clamped up to one pole
        {2.0, 9, 7.8, 0.819, 2.42},  // and down to four
        {2.0, -3, 14.73, 0.857, 2.6},
    };
    for (const auto& c : cases)
    {
        double depthDb = -1.0, ratio = -1.0, q = -1.0;
        MixStage::bump(c.k, c.poles, depthDb, ratio, q);
        SCOPED_TRACE(testing::Message() << "k " << c.k << ", poles " << c.poles);
        EXPECT_NEAR(depthDb, c.depthDb, 1e-12);
        EXPECT_NEAR(ratio, c.ratio, 1e-12);
        EXPECT_NEAR(q, c.q, 1e-12);
    }
}

// ---------------------------------------------------------------------------------------------
// The tamer's cut, measured on sines

struct CutCase
{
    const char* what;
    double tame;
    VoiceState voice;
    double depthDb;  // published depth
    double centreHz; // where the cut is deepest
};

TEST(MixStageTamer, CutsThePublishedDepthAtTheHumpsCentre)
{
    const double fs = 48000.0;
    const CutCase cases[] = {
        {"self-oscillating 6 dB", 1.0, {1000.0, 3.9, 44.0, 1}, 45.8 * 0.85, 994.0},
        {"mid segment 24 dB at half tame", 0.5, {1000.0, 1.25, 44.0, 4}, 3.595 * 0.85 * 0.5, 677.0},
        {"resonance beyond the table", 0.7, {600.0, 3.97, 44.0, 2}, 42.82 * 0.85 * 0.7, 596.4},
        {"centre raised to 30 Hz", 1.0, {40.0, 0.5, 44.0, 1}, 3.65 * 0.85, 30.0},
        {"centre lowered to 0.45 fs", 1.0, {30000.0, 2.0, 44.0, 3}, 10.06 * 0.85, 21600.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MixStage stage = makeStage(fs, c.tame);
        stage.process(0.0, c.voice.cutoffHz, c.voice.k, c.voice.note, c.voice.poles);
        EXPECT_NEAR(stage.tameDepth, c.depthDb, 1e-9);
        EXPECT_NEAR(tamerCutDb(fs, c.tame, c.centreHz, c.voice), -c.depthDb, 0.02);
    }
}

TEST(MixStageTamer, DeepestCutIsNoNarrowerThanQ12)
{
    // The table asks for Q 80 at k = 3.9; the cut is capped at Q 12 so it still catches a peak
    // that drifts. Its half-depth points (in dB) then lie at the band edges of a Q 12 filter.
    const double fs = 48000.0;
    const VoiceState v{1000.0, 3.9, 44.0, 1};
    const double fc = 994.0, q = 12.0, depth = 45.8 * 0.85;
    const double spread = std::sqrt(1.0 + 1.0 / (4.0 * q * q));
    const double lower = fc * (spread - 1.0 / (2.0 * q));
    const double upper = fc * (spread + 1.0 / (2.0 * q));

    EXPECT_NEAR(tamerCutDb(fs, 1.0, lower, v), -depth / 2, 0.3);
    EXPECT_NEAR(tamerCutDb(fs, 1.0, upper, v), -depth / 2, 0.3);
    // Just off the centre the cut is already shallower.
    EXPECT_GT(tamerCutDb(fs, 1.0, fc * 1.005, v), -depth + 1.0);
    EXPECT_GT(tamerCutDb(fs, 1.0, fc / 1.005, v), -depth + 1.0);
}

TEST(MixStageTamer, WithoutResonanceTheSignalPassesUntouchedAtEverySlope)
{
    for (int poles = 1; poles <= 4; ++poles)
    {
        MixStage tamed = makeStage(48000.0, 1.0);
        MixStage plain = makeStage(48000.0, 0.0);
        const auto x = noise(2000);
        for (double s : x)
            ASSERT_EQ(tamed.process(s, 500.0, 0.0, 44.0, poles), plain.process(s, 500.0, 0.0, 44.0, poles));
        EXPECT_EQ(tamed.tameDepth, 0.0);
    }
}

TEST(MixStageTamer, CutOfExactlyFiveHundredthsOfADbIsSkippedAndAnyDeeperOneApplied)
{
    // One pole, first segment: the hump is 7.3 dB per unit of k. Find a tame amount whose cut is
    // the double 0.05 itself.
    const double fs = 48000.0;
    const VoiceState v{1000.0, 0.05 / 0.85 / 7.3, 44.0, 1};
    double depthDb = 0.0, ratio = 0.0, q = 0.0;
    MixStage::bump(v.k, v.poles, depthDb, ratio, q);
    double t = 0.05 / (depthDb * 0.85);
    for (int i = 0; i < 64 && depthDb * 0.85 * t != 0.05; ++i)
        t = std::nextafter(t, depthDb * 0.85 * t < 0.05 ? 2.0 : 0.0);
    ASSERT_EQ(depthDb * 0.85 * t, 0.05);

    MixStage atThreshold = makeStage(fs, t);
    MixStage plain = makeStage(fs, 0.0);
    for (double s : noise(4000))
        ASSERT_EQ(atThreshold.process(s, v.cutoffHz, v.k, v.note, v.poles),
                  plain.process(s, v.cutoffHz, v.k, v.note, v.poles));
    EXPECT_EQ(atThreshold.tameDepth, 0.05);

    double above = std::nextafter(t, 2.0);
    while (depthDb * 0.85 * above <= 0.05) above = std::nextafter(above, 2.0);
    const double d = depthDb * 0.85 * above;
    EXPECT_NEAR(tamerCutDb(fs, above, 1000.0 * ratio, v), -d, 0.001);
}

TEST(MixStageTamer, ChangesOfTheVoiceFilterReachTheCutWithinEightSamples)
{
    struct Change
    {
        const char* what;
        VoiceState before, after;
    };
    const Change changes[] = {
        {"cutoff", {1000.0, 3.0, 44.0, 2}, {2000.0, 3.0, 44.0, 2}},
        {"resonance", {1000.0, 3.0, 44.0, 2}, {1000.0, 3.6, 44.0, 2}},
        {"slope", {1000.0, 2.2, 44.0, 4}, {1000.0, 2.2, 44.0, 1}},
    };
    const double fs = 48000.0;
    const auto x = noise(16);
    for (const auto& c : changes)
    {
        SCOPED_TRACE(c.what);
        // What the cut looks like when designed for the new voice state.
        MixStage reference = makeStage(fs, 1.0);
        reference.process(0.0, c.after.cutoffHz, c.after.k, c.after.note, c.after.poles);
        MixStage old = makeStage(fs, 1.0);
        old.process(0.0, c.before.cutoffHz, c.before.k, c.before.note, c.before.poles);

        // The change arrives at sample 3, between two redesigns.
        MixStage stage = makeStage(fs, 1.0);
        for (int i = 0; i < 9; ++i)
        {
            const VoiceState& v = i < 3 ? c.before : c.after;
            stage.process(x[(size_t) i], v.cutoffHz, v.k, v.note, v.poles);
            const MixStage& expected = i < 8 ? old : reference;
            SCOPED_TRACE(testing::Message() << "after sample " << i);
            EXPECT_EQ(stage.peak.b0, expected.peak.b0);
            EXPECT_EQ(stage.peak.b1, expected.peak.b1);
            EXPECT_EQ(stage.peak.b2, expected.peak.b2);
            EXPECT_EQ(stage.peak.a1, expected.peak.a1);
            EXPECT_EQ(stage.peak.a2, expected.peak.a2);
            EXPECT_EQ(stage.tameDepth, expected.tameDepth);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Switched off, the rumble filter and the level compensation

TEST(MixStageOff, LeavesTheRumbleFilterAndAGentleLevelCompensation)
{
    const double fs = 44100.0;
    const double notes[] = {0.0, 20.5, 44.0, 70.0, 127.0};
    const auto x = noise(3000);
    for (double note : notes)
    {
        SCOPED_TRACE(testing::Message() << "note " << note);
        // The tamer had been working hard before the block that turned it off.
        MixStage stage = makeStage(fs, 1.0);
        for (int i = 0; i < 100; ++i) stage.process(x[(size_t) i], 800.0, 3.8, note, 1);
        stage.setTame(0.0);
        EXPECT_EQ(stage.tameDepth, 0.0);

        // The rumble filter ran through the whole render, tamer or not.
        sorkel::Biquad hp;
        hp.setHighPass(25.0, fs, 1.414);
        for (int i = 0; i < 100; ++i) hp.process(x[(size_t) i]);
        const double gain = std::pow(10.0, (note - 44.0) * -0.08 * 0.35 / 20.0);

        for (size_t i = 100; i < x.size(); ++i)
        {
            const double expected = hp.process(x[i]) * gain;
            ASSERT_NEAR(stage.process(x[i], 800.0, 3.8, note, 1), expected, 1e-12);
        }
        EXPECT_EQ(stage.tameDepth, 0.0);
    }
}

TEST(MixStageLevel, LiftsLowNotesAndLowersHighOnesByAtMostThreeDb)
{
    struct Case
    {
        double note, tame, gain;
    };
    const Case cases[] = {
        {0.0, 1.0, std::pow(10.0, 3.0 / 20.0)}, // +3.52 dB asked, clamped at +3
        {44.0, 1.0, 1.0},
        {127.0, 1.0, 0.7079457843841379},           // -6.64 dB asked, clamped at -3
        {56.0, 0.0, std::pow(10.0, -0.336 / 20.0)}, // -0.028 dB per semitone with the tamer off
        {32.0, 0.5, std::pow(10.0, 0.648 / 20.0)},
        {44.0, 0.0, 1.0},
    };
    const auto x = noise(500);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "note " << c.note << ", tame " << c.tame);
        // No resonance, so the tamer's cut is the identity and only the level differs.
        MixStage stage = makeStage(48000.0, c.tame);
        MixStage centre = makeStage(48000.0, 0.0);
        for (double s : x)
        {
            const double y = stage.process(s, 1000.0, 0.0, c.note, 4);
            const double ref = centre.process(s, 1000.0, 0.0, 44.0, 4);
            if (c.gain == 1.0)
                ASSERT_EQ(y, ref);
            else
                ASSERT_NEAR(y, ref * c.gain, 1e-12);
        }
    }
}

TEST(MixStageRumble, HighPassIsThreeDbDownAt25HzAndBlocksDc)
{
    for (double fs : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE(testing::Message() << "rate " << fs);
        MixStage stage = makeStage(fs, 0.0);
        const VoiceState v{1000.0, 0.0, 44.0, 4};
        EXPECT_NEAR(sineLevelDb(stage, 25.0, v), -3.01, 0.02);
        stage = makeStage(fs, 0.0);
        EXPECT_NEAR(sineLevelDb(stage, 1000.0, v), 0.0, 0.01);
        stage = makeStage(fs, 0.0);
        EXPECT_LT(sineLevelDb(stage, 5.0, v), -25.0);

        stage = makeStage(fs, 0.0);
        double y = 1.0;
        for (int i = 0; i < (int) fs; ++i) y = stage.process(1.0, 1000.0, 0.0, 44.0, 4);
        EXPECT_LT(std::abs(y), 1e-4);
    }
}

TEST(MixStageLifecycle, PrepareStartsOverAsIfNew)
{
    const auto x = noise(4000);
    MixStage used = makeStage(44100.0, 0.8);
    for (double s : x) used.process(s, 700.0, 3.5, 30.0, 3);
    used.prepare(48000.0);
    EXPECT_EQ(used.tameDepth, 0.0);

    MixStage fresh = makeStage(48000.0, 0.8);
    for (double s : x) ASSERT_EQ(used.process(s, 900.0, 3.2, 50.0, 2), fresh.process(s, 900.0, 3.2, 50.0, 2));
}

// The block form keeps the filters in local copies; it must give the numbers of the per-sample
// form, whatever the tamer, the slope or the block size, and leave the same state behind.
TEST(MixStageBlock, BlocksGiveExactlyThePerSampleResult)
{
    const auto x = noise(3000);
    struct Case
    {
        double tame;
        int poles;
        bool stepped = false; // the filter held for stretches, its resonance often none
    };
    for (const Case c : {Case{0.8, 2}, Case{0.0, 4}, Case{1.0, 1}, Case{0.8, 3, true}})
    {
        SCOPED_TRACE(testing::Message()
                     << "tame " << c.tame << ", poles " << c.poles << ", stepped " << c.stepped);
        MixStage block = makeStage(48000.0, c.tame), single = makeStage(48000.0, c.tame);
        int start = 0;
        for (int n : {1, 7, 256, 0, 333, 64, 1000, 3})
        {
            std::vector<double> io((size_t) n), cutoff((size_t) n), k((size_t) n), note((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                const int t = start + i;
                io[(size_t) i] = x[(size_t) t];
                // A sweeping filter with moving resonance and a gliding pitch.
                cutoff[(size_t) i] = 300.0 + 2000.0 * (1.0 + std::sin(t * 0.013));
                k[(size_t) i] = 2.0 + 1.9 * std::sin(t * 0.0021);
                note[(size_t) i] = 40.0 + 10.0 * std::sin(t * 0.001);
                if (c.stepped)
                {
                    // Held for 50 samples at a time, so that redesigns find nothing moved, and
                    // without resonance half of the time, so that the cut is too shallow to apply.
                    cutoff[(size_t) i] = 300.0 + 2000.0 * (1.0 + std::sin((t / 50) * 0.9));
                    k[(size_t) i] = std::max(0.0, 2.9 * std::sin((t / 50) * 0.3));
                }
            }
            block.process(io.data(), cutoff.data(), k.data(), note.data(), c.poles, n);
            for (int i = 0; i < n; ++i)
            {
                const double expected = single.process(x[(size_t) (start + i)], cutoff[(size_t) i],
                                                       k[(size_t) i], note[(size_t) i], c.poles);
                ASSERT_EQ(io[(size_t) i], expected) << "sample " << start + i;
            }
            EXPECT_EQ(block.tameDepth, single.tameDepth);
            start += n;
        }
    }
}

TEST(MixStageBlock, WithTheMorbidoCompressorBehindGivesWhatTheTwoGiveInTurn)
{
    const auto x = noise(3000);
    for (const double tame : {0.8, 0.0})
    {
        SCOPED_TRACE(testing::Message() << "tame " << tame);
        MixStage fused = makeStage(48000.0, tame), alone = makeStage(48000.0, tame);
        aw::ButterComp2 fusedComp, aloneComp;
        for (aw::ButterComp2* c : {&fusedComp, &aloneComp})
        {
            c->sampleRate = 48000.0;
            c->reset();
        }
        int start = 0, block = 0;
        for (int n : {1, 7, 256, 0, 333, 64, 1000, 3})
        {
            std::vector<double> l((size_t) n), r((size_t) n), expectL((size_t) n), cutoff((size_t) n),
                k((size_t) n), note((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                const int t = start + i;
                l[(size_t) i] = expectL[(size_t) i] = 2.0 * x[(size_t) t];
                cutoff[(size_t) i] = 300.0 + 2000.0 * (1.0 + std::sin(t * 0.013));
                k[(size_t) i] = 2.0 + 1.9 * std::sin(t * 0.0021);
                note[(size_t) i] = 40.0 + 10.0 * std::sin(t * 0.001);
            }
            // The compressor's control moves between blocks.
            fusedComp.amount = aloneComp.amount = (float) (0.2 + 0.1 * (block++ % 5));
            fused.processThenMorbido(l.data(), r.data(), cutoff.data(), k.data(), note.data(), 2, n,
                                     fusedComp);
            alone.process(expectL.data(), cutoff.data(), k.data(), note.data(), 2, n);
            std::vector<double> expectR = expectL;
            aloneComp.process(expectL.data(), expectR.data(), n);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ(l[(size_t) i], expectL[(size_t) i]) << "sample " << start + i;
                ASSERT_EQ(r[(size_t) i], expectR[(size_t) i]) << "sample " << start + i;
            }
            EXPECT_EQ(fused.tameDepth, alone.tameDepth);
            start += n;
        }
    }
}
