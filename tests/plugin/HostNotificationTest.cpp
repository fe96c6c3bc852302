// What a host hears through its processor listener: a learned controller's moves arrive on the
// message thread, in order, inside a change gesture, and never from the audio thread; a program
// the host asks for does not come back to it as edits, while one chosen in the editor does.

#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using testsupport::setParam;

// A host's view of the processor: every callback with the thread it came on.
struct HostListener : juce::AudioProcessorListener
{
    struct Call
    {
        char kind; // 'v' value, 'b' gesture begin, 'e' gesture end
        int index;
        float value;
        bool onMessageThread;
    };

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        add({'v', index, value, isMessageThread()});
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        add({'b', index, 0.0f, isMessageThread()});
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        add({'e', index, 0.0f, isMessageThread()});
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    static bool isMessageThread() { return juce::MessageManager::getInstance()->isThisTheMessageThread(); }
    void add(const Call& c)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(c);
    }
    std::vector<Call> taken()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    std::vector<Call> of(int index)
    {
        std::vector<Call> out;
        for (const auto& c : taken())
            if (c.index == index) out.push_back(c);
        return out;
    }

    std::mutex mutex;
    std::vector<Call> calls;
};

int indexOf(SorkelProcessor& proc, const juce::String& id)
{
    const auto& params = proc.getParameters();
    for (int i = 0; i < params.size(); ++i)
        if (testsupport::ranged(params[i]).getParameterID() == id) return i;
    return -1;
}

// Runs the message loop until done() holds (or a generous bound passes).
void runMessageLoopUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 500 && !done(); ++i) juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
}

struct Host : ::testing::Test
{
    std::unique_ptr<SorkelProcessor> proc = std::make_unique<SorkelProcessor>();
    HostListener host;

    void SetUp() override
    {
        proc->prepareToPlay(48000.0, 256);
        proc->addListener(&host);
    }
    void TearDown() override { proc->removeListener(&host); }

    // Blocks played on a thread of their own, as a host's audio thread plays them.
    void playOnAudioThread(const std::vector<std::vector<std::pair<juce::MidiMessage, int>>>& blocks)
    {
        std::thread audio(
            [&]
            {
                juce::AudioBuffer<float> buffer(2, 256);
                for (const auto& events : blocks)
                {
                    juce::MidiBuffer midi;
                    for (const auto& [m, pos] : events) midi.addEvent(m, pos);
                    buffer.clear();
                    proc->processBlock(buffer, midi);
                }
            });
        audio.join();
    }
};

juce::MidiMessage cc(int controller, int value)
{
    return juce::MidiMessage::controllerEvent(1, controller, value);
}

} // namespace

TEST_F(Host, ALearnedControllerActsAtOnceAndTheHostHearsItOnTheMessageThreadInsideAGesture)
{
    const int cutoff = indexOf(*proc, "cutoff"); // bound to controller 1 by default
    playOnAudioThread({{{cc(1, 10), 0}, {cc(1, 20), 100}, {cc(1, 30), 200}}, {{cc(1, 40), 0}}});

    // The instrument plays the new value already; the audio thread told nobody.
    EXPECT_EQ(proc->getParameters()[cutoff]->getValue(), 40.0f / 127.0f);
    EXPECT_FLOAT_EQ(testsupport::real(*proc, "cutoff"),
                    proc->apvts.getParameter("cutoff")->convertFrom0to1(40.0f / 127.0f));
    EXPECT_TRUE(host.taken().empty());

    runMessageLoopUntil([&] { return !host.of(cutoff).empty() && host.of(cutoff).back().kind == 'e'; });
    const auto calls = host.of(cutoff);
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls.front().kind, 'b');
    const float values[] = {10, 20, 30, 40};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(calls[(size_t) k + 1].kind, 'v');
        EXPECT_EQ(calls[(size_t) k + 1].value, values[k] / 127.0f);
    }
    EXPECT_EQ(calls.back().kind, 'e');
    for (const auto& c : host.taken()) EXPECT_TRUE(c.onMessageThread) << c.kind << " " << c.index;

    // The session saved now holds the controller's value, and so does the value-tree state.
    juce::MemoryBlock saved;
    proc->getStateInformation(saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
    ASSERT_NE(xml, nullptr);
    auto* param = xml->getChildByAttribute("id", "cutoff");
    ASSERT_NE(param, nullptr);
    EXPECT_EQ((float) param->getDoubleAttribute("value"), testsupport::real(*proc, "cutoff"));
}

TEST_F(Host, AFloodOfControllerMovesEndsWithEachParametersLatestValue)
{
    // More moves than the queue holds before the message thread gets to them: every parameter's
    // last report is its last value.
    const int cutoff = indexOf(*proc, "cutoff");
    const int emph = indexOf(*proc, "emph");
    proc->learnTarget.store(emph);
    std::vector<std::vector<std::pair<juce::MidiMessage, int>>> blocks;
    for (int b = 0; b < 40; ++b)
    {
        std::vector<std::pair<juce::MidiMessage, int>> events;
        for (int k = 0; k < 64; ++k)
        {
            events.push_back({cc(74, (b + k) % 128), k * 4});
            events.push_back({cc(1, (b * 3 + k) % 128), k * 4 + 1});
        }
        blocks.push_back(events);
    }
    blocks.push_back({{cc(74, 99), 0}, {cc(1, 7), 0}});
    playOnAudioThread(blocks);

    runMessageLoopUntil([&] { return !host.of(emph).empty() && host.of(emph).back().kind == 'e'; });
    for (const auto& [index, last] : {std::pair<int, int>{emph, 99}, {cutoff, 7}})
    {
        const auto calls = host.of(index);
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls.front().kind, 'b');
        EXPECT_EQ(calls.back().kind, 'e');
        EXPECT_EQ(calls[calls.size() - 2].value, (float) last / 127.0f);
    }
}

TEST_F(Host, AProgramTheHostChoosesIsNotReportedBackAsEdits)
{
    proc->setCurrentProgram(7); // "Acid morbido"
    for (int i = 0; i < 20; ++i) juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    for (const auto& c : host.taken()) EXPECT_NE(c.kind, 'v') << "parameter " << c.index;
    EXPECT_EQ(testsupport::real(*proc, "emph"), 0.55f);
    EXPECT_EQ(proc->apvts.getParameter("emph")->getValue(),
              proc->apvts.getParameter("emph")->convertTo0to1(0.55f));
    EXPECT_EQ(proc->getCurrentProgram(), 7);

    // The saved session holds the program's values.
    juce::MemoryBlock saved;
    proc->getStateInformation(saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ((float) xml->getChildByAttribute("id", "emph")->getDoubleAttribute("value"), 0.55f);
    EXPECT_EQ(xml->getIntAttribute("program"), 7);
}

TEST_F(Host, AProgramChosenInTheEditorIsReportedToTheHost)
{
    SorkelEditor editor(*proc);
    editor.presetBox.setSelectedId(8, juce::sendNotificationSync); // "Acid morbido"
    EXPECT_EQ(proc->getCurrentProgram(), 7);
    bool emphReported = false;
    for (const auto& c : host.taken())
        if (c.kind == 'v' && c.index == indexOf(*proc, "emph") &&
            c.value == proc->apvts.getParameter("emph")->getValue())
            emphReported = true;
    EXPECT_TRUE(emphReported);
}

TEST_F(Host, AnOpenEditorFollowsAProgramTheHostChooses)
{
    setParam(*proc, "slope", 0.0f);
    SorkelEditor editor(*proc);
    proc->setCurrentProgram(17); // "Sub 37 - MultiDrive": master -11 dB, 24 dB slope, Sub 37
    editor.timerCallback();
    // The controls show the program: the master knob at -11 dB, the slope and mode segments.
    int shown = 0;
    for (auto* k : editor.knobs)
        if (k->label == "MASTER")
        {
            EXPECT_NEAR(k->slider.getValue(), -11.0, 1e-4);
            ++shown;
        }
    for (auto* s : editor.segs)
        if (s->items.contains("24 dB") || s->items.contains("SUB 37"))
        {
            EXPECT_EQ(s->index, s->items.contains("24 dB") ? 3 : 1);
            ++shown;
        }
    EXPECT_EQ(shown, 3);
}

// Ardour with the VST3 build re-selects the last program before restoring the session, and
// applies any edits the program change reported after the session: the session must win.
TEST_F(Host, ProgramThenSessionInAHostsOrderLeavesTheSession)
{
    auto source = std::make_unique<SorkelProcessor>();
    source->setCurrentProgram(3); // "Pluck funk"
    setParam(*source, "cutoff", 1234.0f);
    setParam(*source, "chorOn", 1.0f);
    juce::MemoryBlock session;
    source->getStateInformation(session);

    proc->setCurrentProgram(3);
    const auto edits = host.taken();
    proc->setStateInformation(session.getData(), (int) session.getSize());
    for (const auto& c : edits) // what such a host does with edits it was told of
        if (c.kind == 'v') proc->getParameters()[c.index]->setValueNotifyingHost(c.value);

    EXPECT_NEAR(testsupport::real(*proc, "cutoff"), 1234.0f, 0.01f);
    EXPECT_EQ(testsupport::real(*proc, "chorOn"), 1.0f);
    EXPECT_EQ(testsupport::real(*proc, "fD"), testsupport::real(*source, "fD"));
    EXPECT_EQ(proc->getCurrentProgram(), 3);
}
