// MIDI input as a player and a host see it: notes start and stop the voice at their sample,
// the wheels bend and modulate, controllers move the parameters they are bound to, and
// learning binds a controller to a parameter.

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

struct Instrument
{
    std::unique_ptr<SorkelProcessor> proc = std::make_unique<SorkelProcessor>();
    juce::AudioBuffer<float> buffer{2, blockSize};

    Instrument() { proc->prepareToPlay(rate, blockSize); }

    // One block with the given events; returns the buffer as the host received it.
    juce::MidiBuffer block(std::vector<std::pair<juce::MidiMessage, int>> events = {}, int n = blockSize)
    {
        juce::MidiBuffer midi;
        for (auto& [message, position] : events) midi.addEvent(message, position);
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        proc->processBlock(buffer, midi);
        return midi;
    }

    int indexOf(const juce::String& id) const
    {
        const auto& params = proc->getParameters();
        for (int i = 0; i < params.size(); ++i)
            if (auto* p = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
                p != nullptr && p->getParameterID() == id)
                return i;
        ADD_FAILURE() << "no parameter " << id;
        return -1;
    }

    juce::RangedAudioParameter& param(const juce::String& id) const { return *proc->apvts.getParameter(id); }
    float real(const juce::String& id) const { return proc->apvts.getRawParameterValue(id)->load(); }
    void set(const juce::String& id, float value) const
    {
        auto& p = param(id);
        p.setValueNotifyingHost(p.convertTo0to1(value));
    }

    // What the editor does when a binding is removed from a control's menu.
    void unbind(const juce::String& id) const
    {
        const int index = indexOf(id);
        for (auto& entry : proc->ccMap)
            if (entry.load() == index) entry.store(-1);
        ++proc->mapVersion;
    }

    void learn(const juce::String& id, int controller)
    {
        proc->learnTarget.store(indexOf(id));
        block({{juce::MidiMessage::controllerEvent(1, controller, 0), 0}});
    }
};

juce::MidiMessage cc(int controller, int value, int channel = 1)
{
    return juce::MidiMessage::controllerEvent(channel, controller, value);
}

} // namespace

TEST(MidiInput, WithTheDefaultMapTheModWheelMovesTheCutoffAndNotTheVibrato)
{
    Instrument inst;
    auto& cutoff = inst.param("cutoff");

    inst.block({{cc(1, 127), 10}});
    EXPECT_EQ(cutoff.getValue(), 1.0f);
    EXPECT_FLOAT_EQ(inst.real("cutoff"), 16000.0f);
    EXPECT_EQ(inst.proc->voice.modWheel, 0.0);

    inst.block({{cc(1, 0, 9), 10}}); // any channel
    EXPECT_EQ(cutoff.getValue(), 0.0f);
    EXPECT_FLOAT_EQ(inst.real("cutoff"), 20.0f);
    EXPECT_EQ(inst.proc->voice.modWheel, 0.0);

    // Without the binding the wheel is the vibrato wheel again.
    inst.unbind("cutoff");
    inst.block({{cc(1, 64), 0}});
    EXPECT_EQ(inst.proc->voice.modWheel, 64 / 127.0);
    EXPECT_EQ(cutoff.getValue(), 0.0f);
    inst.block({{cc(1, 127), 0}});
    EXPECT_EQ(inst.proc->voice.modWheel, 1.0);
}

TEST(MidiInput, ControllerEndsReachTheEndsOfEveryKindOfRange)
{
    // Continuous (skewed and linear), stepped, integer, choice and switch parameters alike:
    // the controller sweeps the normalised range, so 0 and 127 are the range's ends.
    struct Case
    {
        const char* id;
        float low, high;
    };
    const Case cases[] = {
        {"cutoff", 20.0f, 16000.0f}, {"glide", 0.001f, 2.0f},  {"lfoRate", 0.05f, 20.0f},
        {"master", -24.0f, 6.0f},    {"tempo", 40.0f, 240.0f}, {"s3Note", -24.0f, 24.0f},
        {"seqLen", 1.0f, 16.0f},     {"dlyDiv", 0.0f, 10.0f},  {"chorOn", 0.0f, 1.0f},
    };
    Instrument inst;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        inst.learn(c.id, 20);
        ASSERT_EQ(inst.proc->ccMap[20].load(), inst.indexOf(c.id));

        inst.block({{cc(20, 127), 0}});
        EXPECT_EQ(inst.param(c.id).getValue(), 1.0f);
        EXPECT_FLOAT_EQ(inst.real(c.id), c.high);

        inst.block({{cc(20, 0), 0}});
        EXPECT_EQ(inst.param(c.id).getValue(), 0.0f);
        EXPECT_FLOAT_EQ(inst.real(c.id), c.low);
    }

    // In between the value is linear in the normalised range, whatever the skew.
    inst.learn("cutoff", 20);
    inst.block({{cc(20, 64), 0}});
    EXPECT_NEAR(inst.param("cutoff").getValue(), 64.0f / 127.0f, 1e-6f);
}

TEST(MidiInput, LearningBindsTheNextLearnableControllerAndMovesABinding)
{
    Instrument inst;
    const int emph = inst.indexOf("emph");
    const int cutoff = inst.indexOf("cutoff");

    inst.proc->learnTarget.store(emph);
    const int versionArmed = inst.proc->mapVersion.load();

    // Bank select and the channel-mode messages pass by; learning stays armed.
    for (int controller : {0, 32, 120, 121, 122, 123, 124, 125, 126, 127})
    {
        SCOPED_TRACE(controller);
        inst.block({{cc(controller, 90), 0}});
        EXPECT_EQ(inst.proc->learnTarget.load(), emph);
        EXPECT_EQ(inst.proc->ccMap[(size_t) controller].load(), -1);
    }
    EXPECT_EQ(inst.proc->mapVersion.load(), versionArmed);
    EXPECT_FLOAT_EQ(inst.real("emph"), 0.25f);

    // The learning message itself already moves the parameter.
    inst.block({{cc(7, 127), 3}});
    EXPECT_EQ(inst.proc->learnTarget.load(), -1);
    EXPECT_EQ(inst.proc->ccMap[7].load(), emph);
    EXPECT_GT(inst.proc->mapVersion.load(), versionArmed);
    EXPECT_EQ(inst.param("emph").getValue(), 1.0f);

    // Learning it again onto 10 leaves 7 unbound: 7 no longer moves it.
    inst.learn("emph", 10);
    EXPECT_EQ(inst.proc->ccMap[10].load(), emph);
    EXPECT_EQ(inst.proc->ccMap[7].load(), -1);
    ASSERT_EQ(inst.param("emph").getValue(), 0.0f); // the learning message on 10 had value 0
    inst.block({{cc(7, 127), 0}});
    EXPECT_EQ(inst.param("emph").getValue(), 0.0f);
    inst.block({{cc(10, 127), 0}, {cc(7, 20), 1}});
    EXPECT_EQ(inst.param("emph").getValue(), 1.0f);

    // A controller binds one parameter: learning emph onto the mod wheel replaces the cutoff.
    const float cutoffBefore = inst.param("cutoff").getValue();
    inst.learn("emph", 1);
    EXPECT_EQ(inst.proc->ccMap[1].load(), emph);
    EXPECT_EQ(inst.proc->ccMap[10].load(), -1);
    EXPECT_EQ(std::count_if(inst.proc->ccMap.begin(), inst.proc->ccMap.end(),
                            [cutoff](const std::atomic<int>& e) { return e.load() == cutoff; }),
              0);
    inst.block({{cc(1, 127), 0}});
    EXPECT_EQ(inst.param("emph").getValue(), 1.0f);
    EXPECT_EQ(inst.param("cutoff").getValue(), cutoffBefore);
    EXPECT_EQ(inst.proc->voice.modWheel, 0.0);
}

TEST(MidiInput, UnboundControllersAndBrokenBindingsDoNothing)
{
    Instrument inst;
    inst.proc->ccMap[30].store(100000); // an index naming no parameter
    juce::Array<float> before;
    for (auto* p : inst.proc->getParameters()) before.add(p->getValue());

    inst.block({{cc(30, 127), 0}, {cc(31, 127), 1}, {cc(2, 127), 2}});

    for (int i = 0; i < before.size(); ++i)
        EXPECT_EQ(inst.proc->getParameters()[i]->getValue(), before[i]) << i;
    EXPECT_EQ(inst.proc->voice.modWheel, 0.0);
}

TEST(MidiInput, AllNotesOffAndAllSoundOffReleaseTheVoice)
{
    for (int controller : {123, 120})
    {
        SCOPED_TRACE(controller);
        Instrument inst;
        inst.block({{juce::MidiMessage::noteOn(1, 40, (juce::uint8) 100), 0},
                    {juce::MidiMessage::noteOn(1, 43, (juce::uint8) 100), 5}});
        ASSERT_TRUE(inst.proc->voice.gate);
        ASSERT_TRUE(inst.proc->uiGate.load());

        inst.block({{cc(controller, 0, 16), 100}});
        EXPECT_FALSE(inst.proc->voice.gate);
        EXPECT_FALSE(inst.proc->uiGate.load());

        // The released voice dies away within its release time and stays quiet.
        for (int b = 0; b < 40; ++b) inst.block();
        EXPECT_LT(inst.buffer.getMagnitude(0, 0, blockSize), 1e-3f);
        EXPECT_FALSE(inst.proc->voice.gate);
    }
}

TEST(MidiInput, AllNotesOffEmptiesTheArpeggiatorEvenWhileHoldIsOn)
{
    Instrument inst;
    inst.set("player", 1.0f); // Arpeggiatore
    inst.set("hold", 1.0f);
    inst.block();

    inst.block({{juce::MidiMessage::noteOn(1, 36, (juce::uint8) 100), 0},
                {juce::MidiMessage::noteOn(1, 43, (juce::uint8) 100), 0}});
    inst.block({{juce::MidiMessage::noteOff(1, 36), 0}, {juce::MidiMessage::noteOff(1, 43), 0}});
    ASSERT_EQ(inst.proc->player.held.size(), 2u); // latched by hold
    ASSERT_TRUE(inst.proc->voice.gate);

    inst.block({{cc(123, 0), 200}});
    EXPECT_TRUE(inst.proc->player.held.empty());
    EXPECT_EQ(inst.proc->player.keysDown, 0);
    EXPECT_EQ(inst.proc->player.soundingNote, -1);
    EXPECT_FALSE(inst.proc->voice.gate);

    // Nothing is left for the clock to play: it stays silent for the next beats.
    float peak = 0.0f;
    for (int b = 0; b < 60; ++b)
    {
        inst.block();
        EXPECT_FALSE(inst.proc->voice.gate);
        if (b >= 20) peak = std::max(peak, inst.buffer.getMagnitude(0, 0, blockSize));
    }
    EXPECT_LT(peak, 1e-3f);
}

TEST(MidiInput, PitchBendCentresExactlyAndSpansMinusOneToJustBelowOne)
{
    struct Case
    {
        int position;
        double bend;
    };
    const Case cases[] = {
        {0x2000, 0.0}, {0, -1.0}, {0x3FFF, 8191.0 / 8192.0}, {0x1000, -0.5}, {0x2001, 1.0 / 8192.0}};
    Instrument inst;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.position);
        inst.block({{juce::MidiMessage::pitchWheel(5, c.position), 17}});
        EXPECT_EQ(inst.proc->voice.bend, c.bend);
    }
}

TEST(MidiInput, VelocityIsTheDataByteDividedBy127)
{
    Instrument inst;
    for (int v = 1; v <= 127; ++v)
    {
        inst.block({{juce::MidiMessage::noteOn(1, 45, (juce::uint8) v), 0},
                    {juce::MidiMessage::noteOff(1, 45), 200}});
        EXPECT_EQ(inst.proc->voice.velocity, (double) ((float) v / 127.0f)) << v;
    }
    // A note-on with velocity 0 is a note-off.
    inst.block({{juce::MidiMessage::noteOn(1, 45, (juce::uint8) 90), 0}});
    ASSERT_TRUE(inst.proc->voice.gate);
    inst.block({{juce::MidiMessage::noteOn(1, 45, (juce::uint8) 0), 0}});
    EXPECT_FALSE(inst.proc->voice.gate);
}

TEST(MidiInput, ANoteStartsAtItsOwnSampleInsideTheBlock)
{
    // Before the note the output is silent (at most a trace of noise); after it the attack
    // comes up the same number of samples after the note wherever in the block it falls.
    std::vector<int> delays;
    for (int position : {0, 100, 511})
    {
        SCOPED_TRACE(position);
        Instrument inst;
        inst.block(); // the instrument has been running before the note
        inst.block({{juce::MidiMessage::noteOn(1, 36, (juce::uint8) 127), position}});
        juce::AudioBuffer<float> first(inst.buffer);
        inst.block();

        auto sampleAt = [&](int i)
        { return i < blockSize ? first.getSample(0, i) : inst.buffer.getSample(0, i - blockSize); };
        float before = 0.0f;
        for (int i = 0; i < position; ++i) before = std::max(before, std::abs(sampleAt(i)));
        EXPECT_LT(before, 1e-7f);

        int onset = -1;
        for (int i = position; i < 2 * blockSize && onset < 0; ++i)
            if (std::abs(sampleAt(i)) > 1e-3f) onset = i;
        ASSERT_GE(onset, position);
        EXPECT_LE(onset, position + 48); // within 1 ms
        delays.push_back(onset - position);
    }
    EXPECT_NEAR(delays[1], delays[0], 1);
    EXPECT_NEAR(delays[2], delays[0], 1);
}

TEST(MidiInput, TheOnScreenWheelsSendOnlyTheirLatestPosition)
{
    Instrument inst;
    inst.proc->pendingBend.exchange(0);
    inst.proc->pendingBend.exchange(0x3000);
    inst.proc->pendingMod.exchange(10);
    inst.proc->pendingMod.exchange(127);

    // The wheels act directly; the host's buffer (which may have no room) is left as it was.
    const auto midi = inst.block();
    EXPECT_EQ(midi.getNumEvents(), 0);
    EXPECT_EQ(inst.proc->voice.bend, 0.5);
    EXPECT_EQ(inst.param("cutoff").getValue(), 1.0f); // the wheel goes through the map like any controller
    EXPECT_EQ(inst.proc->pendingBend.load(), -1);
    EXPECT_EQ(inst.proc->pendingMod.load(), -1);

    // Nothing new is sent until the wheel moves again.
    const auto next = inst.block();
    EXPECT_TRUE(next.isEmpty());
}
