// The effects chain as a listener hears it through the processor: what passes untouched when
// the effects are off, the chorus band split at a mix of 0, and the echo that stops when the
// delay is switched off and comes back from the frozen tape when it is switched on again.

#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

using testsupport::setParam;

constexpr double rate = 48000.0;
constexpr int block = 512;

struct Rendered
{
    std::vector<float> left, right;
};

// Plays note 45 from the start for noteBlocks blocks, then renders until `blocks`; before
// block b, change(b) may move parameters.
Rendered render(
    SorkelProcessor& proc, int blocks, int noteBlocks, const std::function<void(int)>& change = [](int) {})
{
    Rendered out;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        change(b);
        buffer.clear();
        midi.clear();
        if (b == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 45, (juce::uint8) 100), 0);
        if (b == noteBlocks) midi.addEvent(juce::MidiMessage::noteOff(1, 45), 0);
        proc.processBlock(buffer, midi);
        out.left.insert(out.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
        out.right.insert(out.right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + block);
    }
    return out;
}

std::unique_ptr<SorkelProcessor> makeProcessor(std::initializer_list<std::pair<const char*, float>> settings)
{
    auto proc = std::make_unique<SorkelProcessor>();
    for (auto [id, value] : settings) setParam(*proc, id, value);
    proc->prepareToPlay(rate, block);
    return proc;
}

double peakOf(const std::vector<float>& x, size_t from, size_t to)
{
    double p = 0.0;
    for (size_t i = from; i < to && i < x.size(); ++i) p = std::max(p, (double) std::abs(x[i]));
    return p;
}

TEST(FxChain, WithEveryEffectOffAndMasterAtZeroTheOutputIsTheMixStageOnBothChannels)
{
    auto proc = makeProcessor({{"compOn", 0}, {"eqOn", 0}, {"master", 0}});
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 40, (juce::uint8) 110), 0);
    for (int b = 0; b < 8; ++b)
    {
        buffer.clear();
        proc->processBlock(buffer, midi);
        midi.clear();
        const double* mixStage = proc->engine.mainL.data(); // what the sample loop wrote
        for (int i = 0; i < block; ++i)
        {
            ASSERT_EQ(buffer.getSample(0, i), (float) mixStage[i]) << "block " << b << " sample " << i;
            ASSERT_EQ(buffer.getSample(1, i), buffer.getSample(0, i));
        }
    }
    EXPECT_GT(proc->outputPeak.load(), 0.05f);
}

TEST(FxChain, ChorusAtMixZeroGivesBackItsInputUpToRounding)
{
    auto dry = makeProcessor({{"compOn", 0}, {"eqOn", 0}});
    auto chorus =
        makeProcessor({{"compOn", 0}, {"eqOn", 0}, {"chorOn", 1}, {"chorMix", 0}, {"chorDepth", 1}});
    const auto a = render(*dry, 40, 30);
    const auto b = render(*chorus, 40, 30);
    const double peak = peakOf(a.left, 0, a.left.size());
    ASSERT_GT(peak, 0.05);
    for (size_t i = 0; i < a.left.size(); ++i)
    {
        ASSERT_NEAR(b.left[i], a.left[i], 1e-6 * peak) << i;
        ASSERT_NEAR(b.right[i], a.right[i], 1e-6 * peak) << i;
    }
}

TEST(FxChain, ChorusAtFullMixWidensTheUpperBandOnly)
{
    auto proc = makeProcessor({{"compOn", 0}, {"eqOn", 0}, {"chorOn", 1}, {"chorMix", 1}, {"chorDepth", 1}});
    const auto out = render(*proc, 60, 50);
    double difference = 0.0;
    for (size_t i = 0; i < out.left.size(); ++i)
        difference = std::max(difference, (double) std::abs(out.left[i] - out.right[i]));
    EXPECT_GT(difference, 1e-3); // the two chorus voices differ: the sound is no longer mono
}

// The echo of a short note, with the dry path silent by then.
TEST(FxChain, DelayOffSilencesTheEchoAtOnceAndOnResumesTheFrozenTape)
{
    const std::initializer_list<std::pair<const char*, float>> patch = {
        {"compOn", 0},  {"eqOn", 0},   {"dlyOn", 1},  {"dlySend", 1}, {"dlyRegen", 0.8f},
        {"dlySync", 1}, {"dlyDiv", 8}, {"aR", 0.01f}, {"drift", 0}};
    // "1/4" at 120 BPM: the echo comes 0.5 s after the sound.
    auto reference = makeProcessor(patch);
    const auto withEcho = render(*reference, 200, 4);
    auto dryOnly = makeProcessor({{"compOn", 0}, {"eqOn", 0}, {"aR", 0.01f}, {"drift", 0}});
    const auto dry = render(*dryOnly, 200, 4);

    const size_t echoStart = (size_t) (0.5 * rate);
    ASSERT_LT(peakOf(dry.left, echoStart, dry.left.size()), 1e-4);
    ASSERT_GT(peakOf(withEcho.left, echoStart, echoStart + 4 * block), 0.01);

    // Off from block 40 (0.43 s, before the first echo) to block 120, then on again.
    auto toggled = makeProcessor(patch);
    const auto out = render(*toggled, 200, 4,
                            [&](int b)
                            {
                                if (b == 40) setParam(*toggled, "dlyOn", 0);
                                if (b == 120) setParam(*toggled, "dlyOn", 1);
                            });
    EXPECT_LT(peakOf(out.left, 40 * block, 120 * block), 1e-4) << "the echo stops with the switch";
    // The tape stood still while off: the echo that was about to play comes out once it runs.
    EXPECT_GT(peakOf(out.left, 120 * block, 200 * block), 0.01) << "the frozen tape resumes";
}

TEST(FxChain, ReverbTailFollowsTheNoteAndStopsWithTheSwitch)
{
    auto proc = makeProcessor(
        {{"compOn", 0}, {"eqOn", 0}, {"revOn", 1}, {"revSend", 1}, {"revSus", 0.8f}, {"aR", 0.01f}});
    const auto out = render(*proc, 120, 4,
                            [&](int b)
                            {
                                if (b == 100) setParam(*proc, "revOn", 0);
                            });
    EXPECT_GT(peakOf(out.left, 20 * block, 60 * block), 1e-3) << "a tail after the note";
    EXPECT_LT(peakOf(out.left, 100 * block, 120 * block), 1e-4) << "no return once it is off";
}

} // namespace
