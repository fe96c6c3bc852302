// The engine alone, without the plug-in: a note starts on its sample, a master level change
// ramps in a straight line over 50 ms, and the player's lines sound the same whether the voice
// renders them in long stretches or a sample at a time.

#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

constexpr int block = 256;

struct Rig
{
    sorkel::Engine engine;
    sorkel::EngineSettings settings;
    std::vector<float> left = std::vector<float>(block), right = std::vector<float>(block);

    explicit Rig(double rate)
    {
        settings.fx.compressorOn = settings.fx.eqOn = false;
        settings.masterGain = 1.0;
        engine.prepare(rate, block);
        engine.setMasterGainNow(settings.masterGain);
    }
    void play(const std::vector<sorkel::Event>& events)
    {
        engine.setSettings(settings);
        engine.process(events.data(), (int) events.size(), block, left.data(), right.data());
    }
};

} // namespace

TEST(Engine, ANoteStartsOnItsSample)
{
    Rig run(48000.0);
    run.play({{100, sorkel::EventKind::noteOn, 45, 100}});
    for (int i = 0; i < 100; ++i) ASSERT_EQ(run.left[(size_t) i], 0.0f) << i;
    double after = 0.0;
    for (int i = 100; i < block; ++i) after = std::max(after, (double) std::abs(run.left[(size_t) i]));
    EXPECT_GT(after, 1e-3);
    EXPECT_TRUE(run.engine.display.gate);
    EXPECT_EQ(run.left, run.right); // the voice is mono and the effects are off
}

TEST(Engine, AMasterChangeRampsInAStraightLineOver50Ms)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        // Two engines play the same note; one halves its master level after a while. Sample by
        // sample the ratio of their outputs is the ramp.
        Rig steady(rate), halved(rate);
        const std::vector<sorkel::Event> note{{0, sorkel::EventKind::noteOn, 45, 100}};
        steady.play(note);
        halved.play(note);
        for (int b = 0; b < 20; ++b)
        {
            steady.play({});
            halved.play({});
        }
        halved.settings.masterGain = 0.5;
        const int steps = (int) std::floor(0.05 * rate);
        std::vector<double> ratio;
        for (int b = 0; (int) ratio.size() < steps + block; ++b)
        {
            steady.play({});
            halved.play({});
            for (int i = 0; i < block; ++i)
                if (std::abs(steady.left[(size_t) i]) > 1e-3f)
                    ratio.push_back((double) halved.left[(size_t) i] / steady.left[(size_t) i]);
                else
                    ratio.push_back(std::nan(""));
        }
        for (int k = 0; k < steps + block; ++k)
        {
            const double expected = k + 1 >= steps ? 0.5 : 1.0 - 0.5 * (k + 1) / steps;
            if (!std::isnan(ratio[(size_t) k]))
                ASSERT_NEAR(ratio[(size_t) k], expected, 1e-5) << rate << " Hz, sample " << k;
        }
    }
}

TEST(Engine, AMonoOutputAndThePeakAgreeWithTheStereoOutput)
{
    // Two engines play the same note, one into a stereo output and one into a mono one, while
    // the master level moves and then rests. The peak is the largest left magnitude whichever the
    // output; and without effects (the compressor's dither already differs between the
    // channels) both channels are alike, so the mono output is the left one.
    struct Case
    {
        const char* name;
        bool compressorAndEq, echoAndReverb;
    };
    for (const Case c : {Case{"effects off", false, false}, Case{"compressor and EQ", true, false},
                         Case{"echo and reverb", true, true}})
    {
        SCOPED_TRACE(c.name);
        Rig stereo(48000.0), mono(48000.0);
        for (Rig* r : {&stereo, &mono})
        {
            r->settings.fx.compressorOn = r->settings.fx.eqOn = c.compressorAndEq;
            r->settings.fx.delayOn = r->settings.fx.reverbOn = c.echoAndReverb;
        }
        double loudest = 0.0;
        for (int b = 0; b < 40; ++b)
        {
            std::vector<sorkel::Event> events;
            if (b == 0) events.push_back({17, sorkel::EventKind::noteOn, 40, 120});
            if (b == 8) stereo.settings.masterGain = mono.settings.masterGain = 0.4;
            for (Rig* r : {&stereo, &mono})
            {
                r->engine.setSettings(r->settings);
                r->engine.process(events.data(), (int) events.size(), block, r->left.data(),
                                  r == &mono ? nullptr : r->right.data());
            }
            float peak = 0.0f;
            for (float x : stereo.left) peak = std::max(peak, std::abs(x));
            ASSERT_EQ(stereo.engine.display.peak, peak) << "block " << b;
            ASSERT_EQ(mono.engine.display.peak, peak) << "block " << b;
            if (!c.compressorAndEq) ASSERT_EQ(mono.left, stereo.left) << "block " << b;
            loudest = std::max(loudest, (double) peak);
        }
        EXPECT_GT(loudest, 0.05);
    }
}

TEST(Engine, PlayerLinesSoundTheSameInStretchesAsSampleBySample)
{
    // 175.78125 BPM at 48 kHz moves the clock by exactly 2^-14 beat per sample, so the keys can
    // land exactly on step boundaries (a sixteenth is 4096 samples from the phrase's first key)
    // and one sample either side; the other half of each run changes the tempo every block.
    struct Case
    {
        const char* name;
        sorkel::PlayerMode mode;
        int rate;
    };
    const Case cases[] = {{"sequencer", sorkel::PlayerMode::sequencer, 48000},
                          {"arpeggiator", sorkel::PlayerMode::arpeggiator, 48000},
                          {"sequencer at 96 kHz", sorkel::PlayerMode::sequencer, 96000}};
    const int keyStart = 300;
    const int steps = 4096;
    const std::vector<sorkel::Event> keys = {
        {keyStart, sorkel::EventKind::noteOn, 36, 100},
        {keyStart + 4 * steps - 1, sorkel::EventKind::noteOn, 43, 90},    // on a boundary
        {keyStart + 6 * steps - 1, sorkel::EventKind::noteOff, 36, 0},    // on a boundary
        {keyStart + 9 * steps - 2, sorkel::EventKind::noteOn, 39, 80},    // a sample before one
        {keyStart + 11 * steps, sorkel::EventKind::noteOff, 43, 0},       // a sample after one
        {keyStart + 14 * steps - 1, sorkel::EventKind::noteOff, 39, 0},   // the last key, on one
        {keyStart + 16 * steps + 77, sorkel::EventKind::noteOn, 41, 110}, // a new phrase
        {keyStart + 16 * steps + 79, sorkel::EventKind::noteOn, 48, 60},
        {keyStart + 40 * steps, sorkel::EventKind::noteOff, 41, 0},
        {keyStart + 40 * steps, sorkel::EventKind::noteOff, 48, 0},
    };
    const int length = keyStart + 44 * steps;
    for (const auto& c : cases)
    {
        auto render = [&](bool sampleBySample)
        {
            sorkel::Engine engine;
            sorkel::EngineSettings settings;
            settings.player.mode = c.mode;
            settings.player.swing = c.mode == sorkel::PlayerMode::arpeggiator ? 0.3 : 0.0;
            settings.player.gate = 0.7;
            for (int i = 0; i < 16; ++i)
            {
                settings.player.stepNote[i] = (i * 7) % 12 - 5;
                settings.player.stepOn[i] = i % 6 != 5;
                settings.player.stepSlide[i] = i % 4 == 2;
                settings.player.stepAccent[i] = i % 4 == 0;
            }
            engine.prepare(c.rate, block);
            engine.setMasterGainNow(settings.masterGain);
            std::vector<float> out;
            std::vector<float> left(block), right(block);
            size_t k = 0;
            for (int start = 0, b = 0; start < length; start += block, ++b)
            {
                const bool steady = start < length / 2;
                settings.clock.bpm = steady ? 175.78125 : 110.0 + 9.5 * (b % 7);
                std::vector<sorkel::Event> events;
                for (int i = start; i < start + block; ++i)
                {
                    for (; k < keys.size() && keys[k].offset == i; ++k)
                        events.push_back({i - start, keys[k].kind, keys[k].data1, keys[k].data2});
                    // An event the engine does not play still ends the voice's stretch.
                    if (sampleBySample) events.push_back({i - start, sorkel::EventKind::none, 0, 0});
                }
                engine.setSettings(settings);
                engine.process(events.data(), (int) events.size(), block, left.data(), right.data());
                for (int i = 0; i < block; ++i)
                {
                    out.push_back(left[(size_t) i]);
                    out.push_back(right[(size_t) i]);
                }
            }
            return out;
        };
        const std::vector<float> stretches = render(false), single = render(true);
        ASSERT_EQ(stretches.size(), single.size());
        double loudest = 0.0;
        for (size_t i = 0; i < single.size(); ++i)
        {
            ASSERT_EQ(stretches[i], single[i]) << c.name << ", sample " << i / 2;
            loudest = std::max(loudest, (double) std::abs(single[i]));
        }
        EXPECT_GT(loudest, 0.05) << c.name << " plays";
    }
}

TEST(Engine, AnEchoSwitchedOnStartsFromTheSendFilterThatRanAllAlong)
{
    // While the echo and the reverb are off the send filter keeps up with the signal unheard.
    // Beside it runs an engine whose reverb is on but silent (send level 0), which filters every
    // send sample; once the echo comes on, both must play the same echo.
    Rig leapt(48000.0), stepped(48000.0);
    stepped.settings.fx.reverbOn = true;
    stepped.settings.fx.reverbSend = 0.0;
    const std::vector<sorkel::Event> note{{0, sorkel::EventKind::noteOn, 33, 110}};
    leapt.play(note);
    stepped.play(note);
    for (int b = 0; b < 37; ++b)
    {
        leapt.play({});
        stepped.play({});
    }
    for (Rig* r : {&leapt, &stepped})
    {
        r->settings.fx.delayOn = true;
        r->settings.fx.delaySync = false;
        r->settings.fx.delayTime = 1.0f; // the shortest echo, about 70 ms
    }
    double worst = 0.0, echo = 0.0;
    for (int b = 0; b < 40; ++b)
    {
        leapt.play({});
        stepped.play({});
        for (int i = 0; i < block; ++i)
        {
            worst = std::max(worst,
                             std::abs(leapt.engine.delayL[(size_t) i] - stepped.engine.delayL[(size_t) i]));
            echo = std::max(echo, std::abs(stepped.engine.delayL[(size_t) i]));
        }
    }
    EXPECT_GT(echo, 1e-2);
    EXPECT_LT(worst, 1e-12);
}
