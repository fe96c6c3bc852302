// Whatever bytes a host or a MIDI file hands over, the instrument stays inside its memory, plays
// finite audio and moves only the parameters a controller is bound to; a learn map restored on
// another thread reaches the audio thread whole; a chord latched with hold lets go once hold is
// off and the last key is up; a block crowded with thousands of events plays each one at its
// sample.

#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace
{

using testsupport::setParam;

int indexOf(SorkelProcessor& proc, const juce::String& id)
{
    const auto& params = proc.getParameters();
    for (int i = 0; i < params.size(); ++i)
        if (testsupport::ranged(params[i]).getParameterID() == id) return i;
    return -1;
}

std::vector<float> parameterValues(SorkelProcessor& proc)
{
    std::vector<float> values;
    for (auto* p : proc.getParameters()) values.push_back(p->getValue());
    return values;
}

// Raw host bytes: every status byte, data bytes with and without the top bit, 1 to 4 bytes
// long, and now and then a system-exclusive message of random length.
std::vector<juce::uint8> randomMessage(std::mt19937& rng)
{
    std::uniform_int_distribution<int> byte(0, 255), length(1, 4), kind(0, 9);
    std::vector<juce::uint8> bytes;
    if (kind(rng) == 0)
    {
        bytes.push_back(0xF0);
        const int body = std::uniform_int_distribution<int>(0, 40)(rng);
        for (int i = 0; i < body; ++i) bytes.push_back((juce::uint8) byte(rng));
        if (kind(rng) < 8) bytes.push_back(0xF7);
        return bytes;
    }
    const int n = length(rng);
    bytes.push_back((juce::uint8) std::uniform_int_distribution<int>(0x80, 0xFF)(rng));
    for (int i = 1; i < n; ++i)
    {
        // Mostly proper 7-bit data, often a byte with the top bit set.
        const int b = byte(rng);
        bytes.push_back((juce::uint8)(kind(rng) < 6 ? (b & 0x7F) : (b | 0x80)));
    }
    return bytes;
}

} // namespace

TEST(MidiSafety, RandomRawBytesPlayFiniteAudioAndMoveOnlyBoundParameters)
{
    auto proc = std::make_unique<SorkelProcessor>();
    setParam(*proc, "player", 1); // half of the run with the arpeggiator taking the keys
    proc->prepareToPlay(48000.0, 64);
    // The default binding (controller 1 to the cutoff) and one learned one.
    proc->learnTarget.store(indexOf(*proc, "emph"));
    proc->handleMidi(juce::MidiMessage::controllerEvent(1, 74, 10));
    ASSERT_EQ(proc->ccMap[74].load(), indexOf(*proc, "emph"));
    const std::set<int> bound{indexOf(*proc, "cutoff"), indexOf(*proc, "emph")};
    const int mapVersion = proc->mapVersion.load();

    std::mt19937 rng(20240611);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    long messages = 0;
    for (int block = 0; block < 3000; ++block)
    {
        if (block == 1500) setParam(*proc, "player", 0);
        const auto before = parameterValues(*proc);
        midi.clear();
        const int count = std::uniform_int_distribution<int>(0, 12)(rng);
        for (int k = 0; k < count; ++k)
        {
            const auto bytes = randomMessage(rng);
            midi.addEvent(bytes.data(), (int) bytes.size(), std::uniform_int_distribution<int>(0, 63)(rng));
            ++messages;
        }
        buffer.clear();
        proc->processBlock(buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 64; ++s)
                ASSERT_TRUE(std::isfinite(buffer.getSample(ch, s))) << "block " << block;
        const auto after = parameterValues(*proc);
        for (int p = 0; p < (int) after.size(); ++p)
        {
            if (bound.count(p) == 0)
            {
                ASSERT_EQ(after[(size_t) p], before[(size_t) p])
                    << "block " << block << ": " << proc->getParameters()[p]->getName(40) << " moved";
            }
        }
    }
    EXPECT_EQ(proc->mapVersion.load(), mapVersion); // nothing armed, nothing learned
    std::printf("[ fuzz     ] %ld raw messages in 3000 blocks\n", messages);
}

TEST(MidiSafety, DataBytesAboveSevenBitsAreIgnoredWholly)
{
    // Each of these once reached the instrument as a controller, note or bend: a controller
    // number past the learn map, a note or velocity past the MIDI range, a bend half out of range.
    const juce::uint8 messages[][3] = {
        {0xB0, 0x81, 0x40}, {0xB3, 0x01, 0xC0}, {0x90, 0xC8, 0x64}, {0x90, 0x3C, 0xFF},
        {0x80, 0x90, 0x00}, {0xE0, 0x7F, 0xFF}, {0xB0, 0xFB, 0x00}, {0xB0, 0xF8, 0x7F},
    };
    auto proc = std::make_unique<SorkelProcessor>();
    proc->prepareToPlay(48000.0, 256);
    const auto values = parameterValues(*proc);
    juce::AudioBuffer<float> buffer(2, 256);
    for (const auto& m : messages)
    {
        juce::MidiBuffer midi;
        midi.addEvent(m, 3, 0);
        buffer.clear();
        proc->processBlock(buffer, midi);
        EXPECT_EQ(parameterValues(*proc), values) << std::hex << (int) m[0] << " " << (int) m[1];
        EXPECT_FALSE(proc->voice.gate);
        EXPECT_EQ(proc->voice.bend, 0.0);
        EXPECT_LT(buffer.getMagnitude(0, 256), 1e-6f); // the effects' noise floor only
    }
    // A note-on cut short by the host is not a note-on.
    const juce::uint8 cut[] = {0x90, 0x3C};
    juce::MidiBuffer midi;
    midi.addEvent(cut, 2, 0);
    proc->processBlock(buffer, midi);
    EXPECT_FALSE(proc->voice.gate);
}

// Two sessions bind the same forty controllers to two different sets of parameters. While a host
// thread restores them in turn, every block the audio thread plays uses one map or the other.
TEST(MidiSafety, ARestoredLearnMapReachesTheAudioThreadWhole)
{
    auto proc = std::make_unique<SorkelProcessor>();
    const auto& params = proc->getParameters();
    std::array<int, 128> mapA, mapB;
    mapA.fill(-1);
    mapB.fill(-1);
    juce::StringArray textA, textB;
    for (int c = 20; c < 60; ++c)
    {
        mapA[(size_t) c] = c - 20;
        mapB[(size_t) c] = c + 40;
        textA.add(juce::String(c) + ":" + testsupport::ranged(params[c - 20]).getParameterID());
        textB.add(juce::String(c) + ":" + testsupport::ranged(params[c + 40]).getParameterID());
    }
    auto session = [&](const juce::StringArray& map)
    {
        juce::MemoryBlock block;
        proc->getStateInformation(block);
        auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
        xml->setAttribute("midimap", map.joinIntoString(";"));
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary(*xml, out);
        return out;
    };
    const auto a = session(textA), b = session(textB);
    proc->setStateInformation(a.getData(), (int) a.getSize());
    proc->prepareToPlay(48000.0, 16);

    std::atomic<bool> stop{false};
    std::thread host(
        [&]
        {
            for (int i = 0; !stop.load(); ++i)
            {
                const auto& s = i % 2 == 0 ? b : a;
                proc->setStateInformation(s.getData(), (int) s.getSize());
            }
        });
    juce::AudioBuffer<float> buffer(2, 16);
    juce::MidiBuffer midi;
    int mixed = 0, seenA = 0, seenB = 0;
    for (int block = 0; block < 20000; ++block)
    {
        midi.clear();
        buffer.clear();
        proc->processBlock(buffer, midi);
        const auto& used = proc->learnMapInUse();
        if (used == mapA)
            ++seenA;
        else if (used == mapB)
            ++seenB;
        else
            ++mixed;
    }
    stop.store(true);
    host.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(seenA + seenB, 0);
}

// Hold on: A down, B down, A up (A stays latched); hold off while B is down; B up. No key is
// down and hold is off, so the arpeggio must stop and the instrument fall silent.
TEST(MidiSafety, ALatchedKeyStopsWhenHoldIsOffAndTheLastKeyGoesUp)
{
    auto proc = std::make_unique<SorkelProcessor>();
    setParam(*proc, "player", 1);
    setParam(*proc, "hold", 1);
    setParam(*proc, "aR", 0.01f);
    setParam(*proc, "revOn", 0);
    setParam(*proc, "dlyOn", 0);
    proc->prepareToPlay(48000.0, 480);
    juce::AudioBuffer<float> buffer(2, 480);
    auto play = [&](std::initializer_list<juce::MidiMessage> events, int blocks)
    {
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                for (const auto& e : events) midi.addEvent(e, 0);
            buffer.clear();
            proc->processBlock(buffer, midi);
            peak = buffer.getMagnitude(0, 480);
        }
        return peak; // the last block's
    };
    play({juce::MidiMessage::noteOn(1, 45, (juce::uint8) 100)}, 10);
    play({juce::MidiMessage::noteOn(1, 52, (juce::uint8) 100)}, 10);
    EXPECT_GT(play({juce::MidiMessage::noteOff(1, 45)}, 10), 0.01f); // A latched, the arpeggio runs
    setParam(*proc, "hold", 0);
    EXPECT_GT(play({}, 10), 0.01f); // B is still down
    play({juce::MidiMessage::noteOff(1, 52)}, 1);
    EXPECT_TRUE(proc->player.held.empty());
    EXPECT_LT(play({}, 100), 1e-6f); // a second later: silence (the noise floor), no step again
    EXPECT_FALSE(proc->voice.gate);
}

// Far more events in one block than the processor gathers at once (a dense controller sweep, a
// MIDI file's thinned-out automation): the notes among them still start and stop at their
// samples, so the block sounds as it does without the controller moves around them.
TEST(MidiSafety, NotesAmongThousandsOfControllerMovesActAtTheirSamples)
{
    constexpr int blockSize = 512;
    auto render = [](int moves)
    {
        auto proc = std::make_unique<SorkelProcessor>();
        setParam(*proc, "aR", 0.01f);
        proc->prepareToPlay(48000.0, blockSize);
        std::vector<float> out;
        juce::AudioBuffer<float> buffer(2, blockSize);
        for (int b = 0; b < 4; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
            {
                // Controller 7 is bound to nothing: the moves change no sound.
                for (int i = 0; i < moves; ++i)
                    midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, i % 128), i * blockSize / moves);
                midi.addEvent(juce::MidiMessage::noteOn(1, 45, (juce::uint8) 100), 100);
                midi.addEvent(juce::MidiMessage::noteOff(1, 45), 400);
                midi.addEvent(juce::MidiMessage::noteOn(1, 52, (juce::uint8) 100), 401);
            }
            if (b == 2) midi.addEvent(juce::MidiMessage::noteOff(1, 52), 0);
            buffer.clear();
            proc->processBlock(buffer, midi);
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockSize);
        }
        return out;
    };
    const auto plain = render(0);
    for (const int moves : {5000, 10000})
    {
        const auto crowded = render(moves);
        ASSERT_EQ(crowded.size(), plain.size());
        float worst = 0.0f;
        for (size_t i = 0; i < plain.size(); ++i) worst = std::max(worst, std::abs(crowded[i] - plain[i]));
        EXPECT_EQ(worst, 0.0f) << moves << " moves";
    }
    // Silent (the noise floor) until the first note's sample, sounding right after it.
    const auto peak = [&](int from, int to)
    {
        float m = 0.0f;
        for (int i = from; i < to; ++i) m = std::max(m, std::abs(plain[(size_t) i]));
        return m;
    };
    EXPECT_LT(peak(0, 100), 1e-6f);
    EXPECT_GT(peak(100, 400), 0.01f);
}
