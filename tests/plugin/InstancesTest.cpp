// Instances never touch each other: two processors playing at once on two threads each sound
// exactly as they do alone, and a default processor sounds the same whichever instance it is and
// whatever was built before it.

#include "fx/FxCommon.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using testsupport::setParam;
constexpr int blockSize = 256;
constexpr int blocks = 400; // about 2 s at 48 kHz

using Settings = std::function<void(SorkelProcessor&)>;
using Events = std::function<void(int block, juce::MidiBuffer&)>;

struct Player
{
    std::unique_ptr<SorkelProcessor> proc;
    Events events;
    std::vector<float> out;

    Player(const Settings& setup, Events e) : proc(std::make_unique<SorkelProcessor>()), events(std::move(e))
    {
        if (setup) setup(*proc);
        proc->prepareToPlay(48000.0, blockSize);
    }

    void play(int from, int to)
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        for (int b = from; b < to; ++b)
        {
            juce::MidiBuffer midi;
            events(b, midi);
            buffer.clear();
            proc->processBlock(buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                out.insert(out.end(), buffer.getReadPointer(ch), buffer.getReadPointer(ch) + blockSize);
        }
    }
};

// Notes, bends and the mod wheel (bound to the cutoff), and silence in between, where the
// effects' noise and the compressor's dither are all that is heard.
Events phrase(int transpose)
{
    return [transpose](int b, juce::MidiBuffer& m)
    {
        if (b % 40 == 0)
            m.addEvent(juce::MidiMessage::noteOn(1, 36 + transpose + b / 40 % 12, (juce::uint8) 110), 17);
        if (b % 40 == 25) m.addEvent(juce::MidiMessage::noteOff(1, 36 + transpose + b / 40 % 12), 200);
        if (b % 5 == 0) m.addEvent(juce::MidiMessage::controllerEvent(1, 1, (b * 7 + transpose) % 128), 3);
        if (b % 3 == 0) m.addEvent(juce::MidiMessage::pitchWheel(1, (b * 311) % 16384), 99);
    };
}

std::vector<float> alone(const Settings& setup, const Events& events)
{
    Player p(setup, events);
    p.play(0, blocks);
    return p.out;
}

} // namespace

TEST(Instances, TheSeedSequenceIsTheCLibrarysFromItsInitialState)
{
    // The sequence every processor draws its effects' seeds from is the one a fresh process's
    // rand() gives, so a single instance sounds as it always has.
    std::srand(1);
    aw::SeedSequence sequence;
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(sequence.next(), std::rand()) << "draw " << i;
}

TEST(Instances, TwoProcessorsOnTwoThreadsEachSoundAsTheyDoAlone)
{
    const Settings morbido = [](SorkelProcessor& p)
    {
        setParam(p, "compAmt", 0.9f); // "Morbido", with its dither counters
        setParam(p, "revOn", 1.0f);
    };
    const Settings deciso = [](SorkelProcessor& p)
    {
        p.setCurrentProgram(14); // "Eco nastro"
        setParam(p, "compType", 1.0f);
        setParam(p, "chorOn", 1.0f);
        setParam(p, "player", 1.0f);
    };
    const auto soloA = alone(morbido, phrase(0));
    const auto soloB = alone(deciso, phrase(5));

    Player a(morbido, phrase(0)), b(deciso, phrase(5));
    std::thread ta([&] { a.play(0, blocks); });
    std::thread tb([&] { b.play(0, blocks); });
    ta.join();
    tb.join();
    EXPECT_TRUE(a.out == soloA);
    EXPECT_TRUE(b.out == soloB);
}

TEST(Instances, ADefaultProcessorSoundsTheSameWhateverWasBuiltOrPlayedBeforeIt)
{
    const auto reference = alone({}, phrase(0));

    // Built in one order, played interleaved in another, with a busy processor built between.
    Player first({}, phrase(0));
    first.play(0, blocks / 2);
    Player busy([](SorkelProcessor& p) { setParam(p, "compAmt", 1.0f); }, phrase(7));
    Player second({}, phrase(0));
    busy.play(0, blocks);
    second.play(0, blocks / 3);
    first.play(blocks / 2, blocks);
    second.play(blocks / 3, blocks);
    Player third({}, phrase(0));
    third.play(0, blocks);

    EXPECT_TRUE(first.out == reference);
    EXPECT_TRUE(second.out == reference);
    EXPECT_TRUE(third.out == reference);
}
