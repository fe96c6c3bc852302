// A host that calls from every thread at once: its own thread restores sessions, changes
// programs and saves, the audio thread plays with learned controllers and wheels moving, and the
// message thread runs its timers, an open editor, learning and the editor's program buttons.
// Nothing may crash or hang, and (under ThreadSanitizer, `make test-sanitize`) no two threads may
// touch the same data unguarded.

#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

TEST(Threads, HostThreadRestoresAndProgramsWhileTheAudioAndMessageThreadsRun)
{
    // Three sessions to restore, each a different sound with its own learn map.
    std::vector<juce::MemoryBlock> sessions;
    for (int seed = 1; seed <= 3; ++seed)
    {
        SorkelProcessor source;
        testsupport::scramble(source, seed);
        source.learnTarget.store(10 + seed);
        source.handleMidi(juce::MidiMessage::controllerEvent(1, 70 + seed, 64));
        sessions.emplace_back();
        source.getStateInformation(sessions.back());
    }

    auto proc = std::make_unique<SorkelProcessor>();
    proc->prepareToPlay(48000.0, 128);
    auto editor = std::make_unique<SorkelEditor>(*proc); // off screen: never added to the desktop

    std::atomic<bool> stop{false}, hostDone{false};
    std::atomic<float> peak{0.0f};
    std::atomic<long> blocks{0};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 128);
            juce::MidiBuffer midi;
            midi.ensureSize(1024);
            for (int b = 0; !stop.load(); ++b)
            {
                midi.clear();
                if (b % 8 == 0)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 36 + b % 24, (juce::uint8) 100), 3);
                if (b % 8 == 5) midi.addEvent(juce::MidiMessage::noteOff(1, 36 + (b - 5) % 24), 60);
                for (int c : {1, 71, 72, 73})
                    midi.addEvent(juce::MidiMessage::controllerEvent(1, c, b % 128), c % 100);
                buffer.clear();
                proc->processBlock(buffer, midi);
                float p = 0.0f;
                for (int ch = 0; ch < 2; ++ch)
                    for (int s = 0; s < 128; ++s)
                        p = std::isfinite(buffer.getSample(ch, s))
                                ? std::max(p, std::abs(buffer.getSample(ch, s)))
                                : INFINITY;
                peak.store(std::max(peak.load(), p));
                ++blocks;
            }
        });
    std::thread host(
        [&]
        {
            juce::MemoryBlock saved;
            for (int i = 0; i < 300; ++i)
            {
                const auto& s = sessions[(size_t) i % sessions.size()];
                proc->setStateInformation(s.getData(), (int) s.getSize());
                proc->setCurrentProgram(i % proc->getNumPrograms());
                proc->getStateInformation(saved);
                if (i % 3 == 0)
                    proc->getParameters()[i % 139]->setValueNotifyingHost(0.3f); // host automation
            }
            hostDone.store(true);
        });

    // The message thread: its timers (editor, host notifications) run in the loop; between slices
    // it learns, cancels, chooses programs and moves the wheels.
    for (int slice = 0; !hostDone.load() && slice < 3000; ++slice)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
        proc->learnTarget.store(slice % 139);
        ++proc->mapVersion;
        if (slice % 2 == 1)
        {
            proc->learnTarget.store(-1);
            ++proc->mapVersion;
        }
        if (slice % 10 == 0) editor->presetNext.triggerClick();
        if (slice % 7 == 0) proc->pendingBend.store(slice * 37 % 16384);
        if (slice % 11 == 0) proc->pendingMod.store(slice % 128);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    stop.store(true);
    audio.join();
    host.join();
    editor.reset();

    EXPECT_TRUE(hostDone.load());
    EXPECT_GT(blocks.load(), 0);
    EXPECT_TRUE(std::isfinite(peak.load()));

    // Afterwards the instrument is in one piece: a session round trip is exact.
    juce::MemoryBlock a, b;
    proc->getStateInformation(a);
    proc->setStateInformation(a.getData(), (int) a.getSize());
    proc->getStateInformation(b);
    EXPECT_EQ(a, b);
}

// Some format wrappers create, edit, save and destroy the plug-in on the host's thread while the
// message thread keeps running timers. Each instance here lives through several of the value-tree
// state's timer periods (counted in message-loop slices, not in time) before the host thread
// destroys it, and what it saved is what the host set. Nothing may crash, and under
// ThreadSanitizer no timer callback may touch an instance being destroyed.
TEST(Threads, HostThreadDestroysInstancesWhileTheMessageThreadRunsTimers)
{
    constexpr int instances = 12;
    constexpr long slicesPerInstance = 60; // about three times the value-tree state's first timer period
    std::atomic<long> slices{0};
    std::atomic<bool> hostDone{false};
    std::atomic<int> savedRight{0};

    std::thread host(
        [&]
        {
            for (int i = 0; i < instances; ++i)
            {
                auto proc = std::make_unique<SorkelProcessor>();
                auto& params = proc->getParameters();
                for (int p = 0; p < params.size(); p += 7)
                    params[p]->setValueNotifyingHost(params[p]->getDefaultValue() > 0.5f ? 0.0f : 1.0f);
                const long until = slices.load() + slicesPerInstance;
                while (slices.load() < until) std::this_thread::yield();

                juce::MemoryBlock saved;
                proc->getStateInformation(saved);
                SorkelProcessor copy;
                copy.setStateInformation(saved.getData(), (int) saved.getSize());
                bool same = true;
                for (int p = 0; p < params.size(); ++p)
                    same = same && copy.getParameters()[p]->getValue() == params[p]->getValue();
                savedRight += same ? 1 : 0;
                proc.reset();
            }
            hostDone.store(true);
        });

    while (!hostDone.load())
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
        ++slices;
    }
    host.join();
    EXPECT_EQ(savedRight.load(), instances);
}
