// The engine alone, without the plug-in: a note starts on its sample, and a master level change
// ramps in a straight line over 50 ms.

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
