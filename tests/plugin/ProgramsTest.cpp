// Factory programs as a host selects them: each one is a complete sound (the defaults plus its
// own list), whatever was dialled in before, and bad program numbers are refused.

#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include "engine/Presets.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace
{

using namespace testsupport;

// Every processor lives on the heap: it holds megabytes of effect memory inline.

// Within a few float steps of the parameter's scale (values pass through the range twice).
::testing::AssertionResult reads(SorkelProcessor& proc, const juce::String& id, float expected)
{
    auto* p = proc.apvts.getParameter(id);
    const auto& range = p->getNormalisableRange();
    // The widest of the expected value and both range ends sets the tolerance. An expected 0 in a
    // range up to 12 therefore still gets the rounding slack of a value near 12: one float step
    // there is about 9.5e-7, so eight steps allow about 7.6e-6.
    const float scale = std::max({std::abs(expected), std::abs(range.start), std::abs(range.end)});
    const float step = std::nextafter(scale, INFINITY) - scale;
    const float actual = real(proc, id);
    if (std::abs(expected - actual) <= 8.0f * step) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << id << " reads " << actual << ", expected " << expected;
}

// Takes the 0 to 1 values in the processor's own parameter order, so two results from one
// processor can be compared element by element.
std::vector<float> normalisedValues(SorkelProcessor& proc)
{
    std::vector<float> v;
    for (auto* p : proc.getParameters()) v.push_back(p->getValue());
    return v;
}

} // namespace

TEST(FactoryPrograms, NineteenProgramsWithTheirNames)
{
    const char* const names[] = {
        "Iniziale - basso rotondo",
        "Classico 3 oscillatori",
        "Sub profondo (film)",
        "Pluck funk",
        "Morbido e presente",
        "Quadra vuota",
        "Ottava synthwave",
        "Acid morbido",
        "Detune largo",
        "Glide legato",
        "Rett. stretta nasale",
        "Basso pop compresso",
        "Drone colonna sonora",
        "Wah lento",
        "Eco nastro",
        "Sub 37 - 24 dB classico",
        "Sub 37 - 12 dB rotondo",
        "Sub 37 - MultiDrive",
        "Vibrato da tastiera",
    };
    auto procHeap = std::make_unique<SorkelProcessor>();
    auto& proc = *procHeap;
    // Stops the test on a wrong count, because the name loop indexes a table of exactly 19
    // entries.
    ASSERT_EQ(proc.getNumPrograms(), 19);
    for (int i = 0; i < 19; ++i) EXPECT_EQ(proc.getProgramName(i), names[i]) << i;
    for (int i : {19, 20, -1, INT_MIN, INT_MAX}) EXPECT_TRUE(proc.getProgramName(i).isEmpty()) << i;
    EXPECT_EQ(proc.getCurrentProgram(), 0);
}

TEST(FactoryPrograms, EveryProgramIsTheDefaultsPlusItsOwnList)
{
    const auto& presets = sorkel::factoryPresets();
    auto procHeap = std::make_unique<SorkelProcessor>();
    auto& proc = *procHeap;
    for (int i = 0; i < proc.getNumPrograms(); ++i)
    {
        SCOPED_TRACE(proc.getProgramName(i));
        // Starts each round from values away from the defaults, so a parameter that the program
        // fails to write shows up in the comparison below. The seed changes with the program, so
        // each round starts from different leftovers.
        scramble(proc, 100 + i);
        proc.setCurrentProgram(i);

        std::map<juce::String, float> expected;
        for (auto* param : proc.getParameters())
        {
            auto& p = ranged(param);
            // Defaults are stored as 0 to 1, while the preset lists hold real units, so the
            // defaults are converted before the two are merged.
            expected[p.getParameterID()] = p.convertFrom0to1(p.getDefaultValue());
        }
        // Must follow the defaults: an entry in the program's list replaces the default already
        // stored under the same id.
        for (const auto& [id, value] : presets[(size_t) i].values) expected[id] = value;

        for (const auto& [id, value] : expected) EXPECT_TRUE(reads(proc, id, value));
        EXPECT_EQ(proc.getCurrentProgram(), i);
        // The fallback of -1 makes a missing property fail for program 0 too, where an empty value
        // would convert to 0 and pass.
        EXPECT_EQ((int) proc.apvts.state.getProperty("program", -1), i);
    }
}

TEST(FactoryPrograms, TheFirstProgramResetsTheSixtyFourStepParameters)
{
    auto procHeap = std::make_unique<SorkelProcessor>();
    auto& proc = *procHeap;
    for (int s = 1; s <= 16; ++s)
    {
        const juce::String n(s);
        // Gives 23 down to 8 over the sixteen steps, which differs from the expected note at every
        // step. Step 12, for example, starts at 12 and must end at 0.
        setParam(proc, "s" + n + "Note", 24.0f - (float) s);
        setParam(proc, "s" + n + "On", 0.0f);
        // Steps 1 to 15 start at the opposite of the value expected after the reset.
        setParam(proc, "s" + n + "Sl", s == 7 || s >= 13 ? 0.0f : 1.0f);
        setParam(proc, "s" + n + "Ac", 1.0f);
    }
    proc.setCurrentProgram(0);

    const int notes[16] = {0, 0, 12, 0, 7, 0, 10, 12, 0, 0, 12, 0, 3, 5, 7, 12};
    for (int s = 1; s <= 16; ++s)
    {
        SCOPED_TRACE(s);
        const juce::String n(s);
        EXPECT_EQ(real(proc, "s" + n + "Note"), (float) notes[s - 1]);
        EXPECT_EQ(real(proc, "s" + n + "On"), 1.0f);
        EXPECT_EQ(real(proc, "s" + n + "Sl"), s == 7 || (s >= 13 && s <= 15) ? 1.0f : 0.0f);
        EXPECT_EQ(real(proc, "s" + n + "Ac"), 0.0f);
    }
}

TEST(FactoryPrograms, TheMultiDriveProgramsQuieterMasterDoesNotOutliveIt)
{
    auto procHeap = std::make_unique<SorkelProcessor>();
    auto& proc = *procHeap;
    proc.setCurrentProgram(17); // "Sub 37 - MultiDrive"
    EXPECT_TRUE(reads(proc, "master", -11.0f));
    EXPECT_EQ(proc.apvts.getParameter("master")->getCurrentValueAsText(), "-11.0 dB");

    for (int next : {0, 1, 18, 16})
    {
        SCOPED_TRACE(next);
        // Reselected on each pass, so the master is back at -11 dB before the next program has to
        // raise it.
        proc.setCurrentProgram(17);
        proc.setCurrentProgram(next);
        EXPECT_TRUE(reads(proc, "master", -3.0f));
        EXPECT_EQ(proc.apvts.getParameter("master")->getCurrentValueAsText(), "-3.0 dB");
    }
}

TEST(FactoryPrograms, ProgramNumbersOutsideTheTableChangeNothing)
{
    auto procHeap = std::make_unique<SorkelProcessor>();
    auto& proc = *procHeap;
    proc.setCurrentProgram(9);
    // Scrambling after the selection separates the values from program 9's own, so reapplying
    // program 9 on a bad number would be noticed as well.
    scramble(proc, 5);
    const auto before = normalisedValues(proc);

    for (int i : {19, -1, 20, 1000, INT_MIN, INT_MAX})
    {
        SCOPED_TRACE(i);
        proc.setCurrentProgram(i);
        EXPECT_EQ(proc.getCurrentProgram(), 9);
        EXPECT_EQ((int) proc.apvts.state.getProperty("program"), 9);
        // Compares exactly, without the tolerance of reads(), since a refused number must not
        // write any value back.
        EXPECT_TRUE(normalisedValues(proc) == before);
    }
}

TEST(FactoryPrograms, ChoosingAProgramKeepsTheMidiLearnBindings)
{
    auto procHeap = std::make_unique<SorkelProcessor>();
    auto& proc = *procHeap;
    proc.ccMap[20].store(7);
    proc.ccMap[1].store(-1);
    // Read after the two stores, so only the program change could move it.
    const int version = proc.mapVersion.load();
    proc.setCurrentProgram(12);
    EXPECT_EQ(proc.ccMap[20].load(), 7);
    EXPECT_EQ(proc.ccMap[1].load(), -1);
    EXPECT_EQ(proc.mapVersion.load(), version);
}

TEST(FactoryPrograms, AProgramSoundsTheSameAfterASessionRoundTrip)
{
    // The program index and its values travel in the session; the sound is the same within
    // the float steps that the restore may move a value by.
    auto render = [](SorkelProcessor& proc)
    {
        proc.prepareToPlay(48000.0, 512);
        juce::AudioBuffer<float> buffer(2, 512);
        std::vector<float> out;
        for (int b = 0; b < 24; ++b)
        {
            juce::MidiBuffer midi;
            // The first note starts 40 samples into the render and the second joins at sample 2348
            // (4 * 512 + 300) while the first is held. The release at block 12 leaves half of the
            // 12288 samples for the tail.
            if (b == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 33, (juce::uint8) 110), 40);
            if (b == 4) midi.addEvent(juce::MidiMessage::noteOn(1, 45, (juce::uint8) 80), 300);
            if (b == 12) midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
            buffer.clear();
            proc.processBlock(buffer, midi);
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 512);
        }
        return out;
    };

    for (int program : {7, 14, 17})
    {
        SCOPED_TRACE(program);
        auto originalHeap = std::make_unique<SorkelProcessor>();
        auto& original = *originalHeap;
        original.setCurrentProgram(program);
        juce::MemoryBlock blob;
        original.getStateInformation(blob);
        auto restoredHeap = std::make_unique<SorkelProcessor>();
        auto& restored = *restoredHeap;
        // This instance gets its sound from the blob alone; no program is selected on it.
        restored.setStateInformation(blob.getData(), (int) blob.getSize());
        EXPECT_EQ(restored.getCurrentProgram(), program);

        const auto a = render(original), b = render(restored);
        float diff = 0.0f, peak = 0.0f;
        for (size_t i = 0; i < a.size(); ++i)
        {
            diff = std::max(diff, std::abs(a[i] - b[i]));
            peak = std::max(peak, std::abs(a[i]));
        }
        // Two silent renders would also match, so the original must be audible for the difference
        // to mean anything.
        EXPECT_GT(peak, 0.01f);
        EXPECT_LE(diff, 1e-5f);
    }
}
