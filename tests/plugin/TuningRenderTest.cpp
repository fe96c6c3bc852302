// Microtuning as a listener hears it: rendered notes measured against the frequencies the
// scale and map give, silent keys, equal temperament untouched, and the tuning kept through a
// session and a program change; user presets that come back as the sound they were saved from.

#include "AudioMeasure.h"
#include "ScratchDir.h"
#include "plugin/Parameters.h"
#include "engine/Tuning.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"
#include "plugin/UserPresets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace
{

using testsupport::setParam;

constexpr double rate = 48000.0;
constexpr int block = 256;

// Climbs from this source file to its folder, then to tests and on to the project root, where
// resources is found. It uses the path the compiler saw, so the source tree must still be there
// when the test runs.
std::string tuningFile(const char* name)
{
    return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "resources" /
            "tunings" / name)
        .string();
}

// A load failure is recorded with the loader's message, but the function still returns the scale
// it has. The calling test goes on, so the first reported error is the one to look at.
sorkel::Scale scaleFile(const char* name)
{
    sorkel::Scale scale;
    sorkel::TuningError error;
    EXPECT_TRUE(sorkel::loadScaleFile(tuningFile(name), scale, error)) << error.message();
    return scale;
}

sorkel::KeyboardMap mapFile(const char* name)
{
    sorkel::KeyboardMap map;
    sorkel::TuningError error;
    EXPECT_TRUE(sorkel::loadKeyboardMapFile(tuningFile(name), map, error)) << error.message();
    return map;
}

sorkel::Scale scaleText(const std::string& text)
{
    sorkel::Scale scale;
    sorkel::TuningError error;
    EXPECT_TRUE(sorkel::parseScale(text, "test.scl", scale, error)) << error.message();
    return scale;
}

// n equal divisions of the octave, in cents with six decimals as Scala files write them.
std::string equalScaleText(int n)
{
    // Scala layout: a comment line, the description, the number of notes, then one pitch per line.
    // The 1/1 is implied and not listed, so n - 1 computed steps and the closing octave make up
    // the n notes.
    std::string text = "! test\n" + std::to_string(n) + " equal divisions\n" + std::to_string(n) + "\n";
    for (int k = 1; k < n; ++k)
    {
        char line[64];
        // The decimal point marks a pitch as cents in a Scala file; a number without one would be
        // read as a ratio. For 31 divisions the first step is written as 38.709677.
        std::snprintf(line, sizeof line, "%.6f\n", 1200.0 * k / n);
        text += line;
    }
    return text + "2/1\n";
}

// One sine oscillator at 8' through the open filter, no drift, no effects: the key's own pitch.
void sinePatch(SorkelProcessor& proc)
{
    testsupport::cleanPatch(proc);
    setParam(proc, "o1Range", 2.0f);
}

// Renders numSamples with one key held from sample 0 (or none for key < 0).
juce::AudioBuffer<float> renderKey(SorkelProcessor& proc, int key, int numSamples)
{
    // The processor must have been prepared with this block size. Output is collected block by
    // block, as a host would ask for it.
    juce::AudioBuffer<float> out(2, numSamples), buffer(2, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < numSamples; start += block)
    {
        // The last block is shorter when numSamples is not a multiple of 256, so nothing is
        // written past the end of out.
        const int n = std::min(block, numSamples - start);
        // The final argument keeps the memory already allocated. Old samples may remain in it, so
        // the buffer is cleared before each call.
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        midi.clear();
        if (start == 0 && key >= 0) midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 0);
        proc.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch) out.copyFrom(ch, start, buffer, ch, 0, n);
    }
    return out;
}

// Uses a new processor for each measurement, so no earlier note or tuning can influence the pitch.
double renderedHz(const sorkel::Tuning& tuning, int key)
{
    auto proc = std::make_unique<SorkelProcessor>();
    sinePatch(*proc);
    proc->setTuning(tuning);
    proc->prepareToPlay(rate, block);
    const int length = (int) (1.2 * rate);
    const auto out = renderKey(*proc, key, length);
    // The first 0.2 seconds are skipped to keep the attack out of the measurement. That leaves
    // samples 9600 to 57600, one full second.
    return testsupport::pitchHz(out.getReadPointer(0), (int) (0.2 * rate), length, rate);
}

// Positive when the measured pitch is sharp: 441 Hz against 440 Hz is about 3.93 cents. A measured
// 0 gives minus infinity and so fails the EXPECT_NEAR that uses it.
double cents(double measured, double expected)
{
    return 1200.0 * std::log2(measured / expected);
}

float peak(const juce::AudioBuffer<float>& b)
{
    return b.getMagnitude(0, 0, b.getNumSamples());
}

bool sameSamples(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumSamples() != b.getNumSamples()) return false;
    for (int ch = 0; ch < 2; ++ch)
        if (std::memcmp(a.getReadPointer(ch), b.getReadPointer(ch),
                        sizeof(float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// A phrase in the default sound (drift included) with glide and a legato return.
juce::AudioBuffer<float> renderPhrase(SorkelProcessor& proc)
{
    proc.prepareToPlay(rate, block);
    const int length = (int) (0.8 * rate);
    juce::AudioBuffer<float> out(2, length), buffer(2, block);
    juce::MidiBuffer midi;
    // The events fall at samples 9600, 19200 and 28800.
    const int on2 = (int) (0.2 * rate), off2 = (int) (0.4 * rate), off1 = (int) (0.6 * rate);
    for (int start = 0; start < length; start += block)
    {
        const int n = std::min(block, length - start);
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        midi.clear();
        // Takes a position in the whole phrase and adds the event only in the block that contains
        // it, as an offset from that block's start. Sample 9600 belongs to the block starting at
        // 9472 and is sent at offset 128.
        const auto at = [&](int sample, const juce::MidiMessage& m)
        {
            if (sample >= start && sample < start + n) midi.addEvent(m, sample - start);
        };
        at(0, juce::MidiMessage::noteOn(1, 45, (juce::uint8) 100));
        at(on2, juce::MidiMessage::noteOn(1, 52, (juce::uint8) 90));
        at(off2, juce::MidiMessage::noteOff(1, 52));
        at(off1, juce::MidiMessage::noteOff(1, 45));
        proc.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch) out.copyFrom(ch, start, buffer, ch, 0, n);
    }
    return out;
}

} // namespace

TEST(TuningRender, NotesSoundAtTheTunedFrequencies)
{
    const auto just = scaleFile("just-major.scl");
    struct Case
    {
        const char* what;
        sorkel::Tuning tuning;
        int key;
        double hz;
    };
    const double c4 = 261.625565; // the white-keys map's reference
    // In 19-EDO one key is one nineteenth of an octave, so 12 keys below 440 Hz is about 284.0 Hz
    // and not 220. For the just scale, key 69 at 440 Hz is 5/2 of key 60, which puts 1/1 at 176
    // Hz, 5/4 at 220 and 3/2 at 264. The A below middle C is 5/3 one octave down, hence 5/6.
    const Case cases[] = {
        {"19-EDO, reference key", sorkel::Tuning(scaleFile("19-edo.scl"), {}), 69, 440.0},
        {"19-EDO, 12 keys down", sorkel::Tuning(scaleFile("19-edo.scl"), {}), 57,
         440.0 * std::pow(2.0, -12.0 / 19.0)},
        {"19-EDO, 7 keys up", sorkel::Tuning(scaleFile("19-edo.scl"), {}), 76,
         440.0 * std::pow(2.0, 7.0 / 19.0)},
        {"31-EDO, 9 keys down", sorkel::Tuning(scaleText(equalScaleText(31)), {}), 60,
         440.0 * std::pow(2.0, -9.0 / 31.0)},
        {"31-EDO, 31 keys down", sorkel::Tuning(scaleText(equalScaleText(31)), {}), 38, 220.0},
        // Standard map: key 60 plays 1/1 and key 69 (degree 9 = 2/1 x 5/4) is 440 Hz.
        {"just major, 5/4 above 1/1", sorkel::Tuning(just, {}), 62, 220.0},
        {"just major, 3/2 above 1/1", sorkel::Tuning(just, {}), 64, 264.0},
        // White keys, reference moved to key 60 at middle C.
        {"white keys, G = 3/2", sorkel::Tuning(just, mapFile("white-keys.kbm")), 67, c4 * 1.5},
        {"white keys, E = 5/4", sorkel::Tuning(just, mapFile("white-keys.kbm")), 64, c4 * 1.25},
        {"white keys, A below = 5/6", sorkel::Tuning(just, mapFile("white-keys.kbm")), 57, c4 * 5.0 / 6.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const double hz = renderedHz(c.tuning, c.key);
        // A hundredth of a cent is about 0.0025 Hz at 440 Hz, so the measurement has to be as
        // exact as the tuning.
        EXPECT_NEAR(cents(hz, c.hz), 0.0, 0.01) << "measured " << hz << " Hz, expected " << c.hz;
    }
}

TEST(TuningRender, UnmappedKeysAreSilentAndChangeNothing)
{
    // A silent key renders exactly what no key renders.
    const auto renderWith = [](int key)
    {
        auto proc = std::make_unique<SorkelProcessor>();
        proc->setTuning(sorkel::Tuning(scaleFile("just-major.scl"), mapFile("white-keys.kbm")));
        proc->prepareToPlay(rate, block);
        return renderKey(*proc, key, 4096);
    };
    // The reference is the instrument running with no key at all, not a buffer of zeros, so
    // whatever it puts out when idle is part of the comparison.
    const auto nothing = renderWith(-1);
    // The black keys between 60 and 71, which the white-keys map leaves out.
    for (int key : {61, 63, 66, 68, 70}) EXPECT_TRUE(sameSamples(renderWith(key), nothing)) << "key " << key;
    // Guards the test itself: if the patch made no sound at all, the comparisons above would pass
    // for the wrong reason.
    EXPECT_GT(peak(renderWith(60)), 0.01f);
}

TEST(TuningRender, ATwelveNoteEqualScaleIsExactlyEqualTemperament)
{
    auto plain = std::make_unique<SorkelProcessor>();
    auto tuned = std::make_unique<SorkelProcessor>();
    tuned->setTuning(sorkel::Tuning(scaleText("twelve\n12\n100.0\n200.0\n300.0\n400.0\n500.0\n600.0\n700.0\n"
                                              "800.0\n900.0\n1000.0\n1100.0\n2/1\n"),
                                    {}));
    // Glide is switched on in both, so the pitches passed through between two notes are compared
    // as well as the notes themselves.
    for (auto* p : {plain.get(), tuned.get()}) setParam(*p, "glide", 0.05f);
    const auto a = renderPhrase(*plain);
    const auto b = renderPhrase(*tuned);
    // Two silent renders would also be identical, so the phrase has to be audible first.
    EXPECT_GT(peak(a), 0.01f);
    EXPECT_TRUE(sameSamples(a, b));
}

TEST(TuningRender, TheTuningSurvivesASessionAndAProgramChange)
{
    auto original = std::make_unique<SorkelProcessor>();
    original->setTuning(sorkel::Tuning(scaleFile("just-major.scl"), mapFile("white-keys.kbm")));
    juce::MemoryBlock state;
    original->getStateInformation(state);

    auto restored = std::make_unique<SorkelProcessor>();
    restored->setStateInformation(state.getData(), (int) state.getSize());
    EXPECT_EQ(restored->getTuning().displayName(), original->getTuning().displayName());
    EXPECT_FALSE(restored->apvts.copyState().hasProperty("tuningScale")); // lives in the processor
    // Neither instance has rendered before, so both start the phrase from the same point and can
    // match bit for bit.
    EXPECT_TRUE(sameSamples(renderPhrase(*original), renderPhrase(*restored)));

    // Programs can be chosen through two methods; the tuning has to outlast both.
    restored->selectProgram(4);
    restored->setCurrentProgram(2);
    // Key 61 is a black key the map leaves silent, and key 67 below is 3/2 above middle C.
    // Together they show that the map and the scale are both still in force.
    EXPECT_FALSE(restored->getTuning().isMapped(61));
    EXPECT_DOUBLE_EQ(restored->getTuning().frequency(67), 261.625565 * 1.5);

    // A session without a tuning plays in equal temperament again.
    auto plain = std::make_unique<SorkelProcessor>();
    juce::MemoryBlock plainState;
    plain->getStateInformation(plainState);
    EXPECT_EQ(juce::AudioProcessor::getXmlFromBinary(plainState.getData(), (int) plainState.getSize())
                  ->hasAttribute("tuningScale"),
              false);
    // Restored into the instance that still has the just scale, so equal temperament has to be put
    // back by the restore and is not merely the starting state.
    restored->setStateInformation(plainState.getData(), (int) plainState.getSize());
    EXPECT_TRUE(restored->getTuning().isEqualTemperament());
}

TEST(TuningRender, ASessionWithADamagedTuningIsRefusedWhole)
{
    auto proc = std::make_unique<SorkelProcessor>();
    juce::MemoryBlock state;
    proc->getStateInformation(state);
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize());
    // The scale announces three notes but its second pitch, "abc", is not a number, so it cannot
    // be parsed.
    xml->setAttribute("tuningScale", "broken\n3\n100.0\nabc\n2/1\n");
    // A valid program number travels along with the bad scale. If the state were applied in part,
    // the processor would report program 5 afterwards.
    xml->setAttribute("program", 5);
    juce::MemoryBlock damaged;
    juce::AudioProcessor::copyXmlToBinary(*xml, damaged);

    // Set after the state was saved, so the 19 notes checked below can only come from the
    // processor's own tuning and not from the blob.
    proc->setTuning(sorkel::Tuning(scaleFile("19-edo.scl"), {}));
    proc->setStateInformation(damaged.getData(), (int) damaged.getSize());
    EXPECT_EQ(proc->getCurrentProgram(), 0);
    EXPECT_EQ(proc->getTuning().scale()->size(), 19);
}

TEST(UserPresetRender, ASavedPresetPlaysExactlyAsTheSoundItWasSavedFrom)
{
    const auto folder = sorkeltest::makeScratchDirectory("sorkel-preset-render");
    ASSERT_TRUE(folder.isDirectory());
    UserPresets store(folder);

    // Program, scrambled values, level and tuning are set in this order so that the later steps
    // override what the program brought with it.
    auto original = std::make_unique<SorkelProcessor>();
    original->selectProgram(6);
    testsupport::scramble(*original, 11);
    setParam(*original, "master", 0.5f);
    original->setTuning(sorkel::Tuning(scaleFile("19-edo.scl"), {}));
    ASSERT_EQ(store.save("Diciannove", original->makeUserPresetText(false), false).status,
              UserPresets::Status::done);

    // Another instance, elsewhere in its own sound and with a learned controller.
    auto loaded = std::make_unique<SorkelProcessor>();
    // The second instance gets a different program and a binding of its own, to show which parts a
    // preset replaces and which it leaves alone: sound and tuning change, program number and
    // controller map do not.
    loaded->selectProgram(3);
    loaded->ccMap[(size_t) 20].store(sorkel::parameterIndex(*loaded, "emph"));
    const auto read = store.read("Diciannove");
    ASSERT_TRUE(read.ok()) << read.message;
    ASSERT_TRUE(loaded->loadUserPreset(read.text));

    EXPECT_EQ(loaded->getTuning().scale()->size(), 19);
    EXPECT_EQ(loaded->getCurrentProgram(), 3); // the factory index stays
    EXPECT_EQ(loaded->ccMap[(size_t) 20].load(), sorkel::parameterIndex(*loaded, "emph")); // map kept
    EXPECT_FALSE(loaded->apvts.copyState().hasProperty("presetVersion"));
    // The displayed texts are compared first because a mismatch names the parameter; the sample
    // comparison that follows is stricter but could not say which one is off.
    const auto& a = original->getParameters();
    const auto& b = loaded->getParameters();
    for (int i = 0; i < a.size(); ++i)
        EXPECT_EQ(testsupport::ranged(a[i]).getCurrentValueAsText(),
                  testsupport::ranged(b[i]).getCurrentValueAsText())
            << testsupport::ranged(a[i]).getParameterID();
    EXPECT_TRUE(sameSamples(renderPhrase(*original), renderPhrase(*loaded)));

    // A damaged preset changes nothing.
    EXPECT_FALSE(loaded->loadUserPreset("<Sorkel presetVersion=\"1\" tuningScale=\"x\n0\n\"/>"));
    EXPECT_FALSE(loaded->loadUserPreset("not xml at all"));
    // Still the preset's 19 notes: neither refused text has replaced the tuning.
    EXPECT_EQ(loaded->getTuning().scale()->size(), 19);
    folder.deleteRecursively();
}
