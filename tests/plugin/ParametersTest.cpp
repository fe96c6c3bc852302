// The parameter set as a host sees it: count and order, IDs, names, ranges, defaults, the
// control travel given by the skews, and the value texts shown in automation lanes.

#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Checks the parameter layout by building a SorkelProcessor in each layout test and comparing what
// JUCE reports with expected values written out here. Two lookups feed the checks: by position in
// the host's list, which pins the order, and by ID through the processor's apvts. JUCE holds
// parameter values as 0 to 1, so the tests convert to real units before comparing, or back again
// before asking for a text. The text formatters are tested twice, first called directly and then
// through the parameters, which shows that each listed parameter is wired to the right one.
enum class Kind
{
    floatParam,
    choiceParam,
    boolParam,
    intParam
};

// Tries the three discrete JUCE types in turn. floatParam is what remains when no cast matches, so
// it means "none of the others" and not a confirmed AudioParameterFloat.
Kind kindOf(juce::AudioProcessorParameter* p)
{
    if (dynamic_cast<juce::AudioParameterChoice*>(p) != nullptr) return Kind::choiceParam;
    if (dynamic_cast<juce::AudioParameterBool*>(p) != nullptr) return Kind::boolParam;
    if (dynamic_cast<juce::AudioParameterInt*>(p) != nullptr) return Kind::intParam;
    return Kind::floatParam;
}

// The index must lie inside the list and name a ranged parameter, since the cast result is
// dereferenced directly.
juce::RangedAudioParameter& byIndex(SorkelProcessor& proc, int index)
{
    return *dynamic_cast<juce::RangedAudioParameter*>(proc.getParameters()[index]);
}

// The ID must exist in apvts; the expectation prints the one that was asked for.
juce::RangedAudioParameter& byId(SorkelProcessor& proc, const char* id)
{
    auto* p = proc.apvts.getParameter(id);
    EXPECT_NE(p, nullptr) << id;
    return *p;
}

// Gives the default in real units. getDefaultValue() is normalised, so master's default arrives as
// 0.7 and its range of -24 to 6 turns that into -24 + 0.7 x 30 = -3 dB.
float defaultOf(juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1(p.getDefaultValue());
}

} // namespace

TEST(ParameterLayout, HostSees139ParametersInTheirOrder)
{
    SorkelProcessor proc;
    const auto& params = proc.getParameters();
    // 74 parameters come before the steps, 16 steps of 4 add 64, and master is the last: 74 + 64 +
    // 1 = 139. This is an ASSERT because the lookups below index up to 138.
    ASSERT_EQ(params.size(), 139);
    ASSERT_EQ(sorkel::numParameters, 139);
    EXPECT_EQ(byIndex(proc, 0).getParameterID(), "o1Range");
    EXPECT_EQ(byIndex(proc, 74).getParameterID(), "s1Note");
    EXPECT_EQ(byIndex(proc, 138).getParameterID(), "master");

    juce::StringArray ids;
    for (int i = 0; i < params.size(); ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(ranged, nullptr) << "index " << i;
        EXPECT_EQ(ranged->getVersionHint(), 1) << ranged->getParameterID();
        EXPECT_TRUE(ranged->isAutomatable()) << ranged->getParameterID();
        // A meta parameter is one that moves other parameters; none here may declare itself as
        // such.
        EXPECT_FALSE(ranged->isMetaParameter()) << ranged->getParameterID();
        // The unit is already part of the value text ("420 Hz", "-3.0 dB"), so a label would let a
        // host print it twice.
        EXPECT_TRUE(ranged->getLabel().isEmpty()) << ranged->getParameterID();
        ids.add(ranged->getParameterID());
    }
    // IDs are unique, so every one of them finds its own parameter.
    for (int i = 0; i < ids.size(); ++i) EXPECT_EQ(ids.indexOf(ids[i]), i) << ids[i];
}

// Each row pins one parameter at a fixed position, so inserting or moving a parameter shifts the
// later rows and fails them even if the IDs are unchanged.
TEST(ParameterLayout, RepresentativeRowsHaveTheirIdsNamesRangesAndDefaults)
{
    struct Row
    {
        int index;
        const char* id;
        const char* name;
        Kind kind;
        // In real units. An interval of 0 means continuous, and a skew of 1 means linear travel; a
        // skew below 1 gives the low end of the range more of the travel.
        float start, end, interval, skew;
        // For a choice this is the item's index: dlyDiv has 6, the seventh item, "1/8.". For a
        // switch it is 0 or 1.
        float def;
        const char* defText;
    };
    const Row rows[] = {
        {0, "o1Range", "Osc 1 Range", Kind::choiceParam, 0, 4, 1, 1, 1, "16'"},
        {1, "o1Wave", "Osc 1 Wave", Kind::floatParam, 0, 1, 0, 1, 0.375f, "Dente di sega"},
        {5, "o2Tune", "Osc 2 Tune", Kind::floatParam, -7, 7, 0, 1, 0.08f, "+0.08 st"},
        {7, "o3Range", "Osc 3 Range", Kind::choiceParam, 0, 4, 1, 1, 2, "8'"},
        {8, "o3Wave", "Osc 3 Wave", Kind::floatParam, 0, 1, 0, 1, 0.5f, "Quadra"},
        {9, "o3Tune", "Osc 3 Tune", Kind::floatParam, -7, 7, 0, 1, -0.06f, "-0.06 st"},
        {12, "subOct", "Sub Octave", Kind::choiceParam, 0, 1, 1, 1, 0, "-1 ott"},
        {13, "subWidth", "Sub Width", Kind::floatParam, 0.1f, 0.9f, 0, 1, 0.5f, "50%"},
        {16, "cutoff", "Cutoff", Kind::floatParam, 20, 16000, 0, 0.19774221f, 420, "420 Hz"},
        {19, "slope", "Filter Slope", Kind::choiceParam, 0, 3, 1, 1, 3, "24 dB"},
        {20, "resMode", "Resonance Character", Kind::choiceParam, 0, 1, 1, 1, 0, "Tavlo morbido"},
        {23, "fA", "Filter Attack", Kind::floatParam, 0.001f, 5, 0, 0.17946002f, 0.004f, "4 ms"},
        {24, "fD", "Filter Decay", Kind::floatParam, 0.005f, 8, 0, 0.21007031f, 0.45f, "450 ms"},
        {30, "aR", "Amp Release", Kind::floatParam, 0.005f, 8, 0, 0.21007031f, 0.12f, "120 ms"},
        {32, "glide", "Glide", Kind::floatParam, 0.001f, 2, 0, 0.20329846f, 0.06f, "60 ms"},
        {33, "glideMode", "Glide Mode", Kind::choiceParam, 0, 2, 1, 1, 2, "Legato"},
        {34, "lfoRate", "LFO Rate", Kind::floatParam, 0.05f, 20, 0, 0.36263394f, 5, "5,0 Hz"},
        {40, "mixOn", "Mix Stage", Kind::boolParam, 0, 1, 1, 1, 1, "On"},
        {45, "compOut", "Comp Output", Kind::floatParam, -12, 12, 0, 1, 0, "0.0 dB"},
        {49, "chorOn", "Chorus On", Kind::boolParam, 0, 1, 1, 1, 0, "Off"},
        {59, "dlyDiv", "Delay Division", Kind::choiceParam, 0, 10, 1, 1, 6, "1/8."},
        {64, "player", "Player", Kind::choiceParam, 0, 2, 1, 1, 0, "Off"},
        {66, "arpRate", "Rate", Kind::choiceParam, 0, 9, 1, 1, 6, "1/16"},
        {70, "arpSwing", "Swing", Kind::floatParam, 0, 0.6f, 0, 1, 0, "0%"},
        {71, "tempo", "Tempo", Kind::floatParam, 40, 240, 0.1f, 1, 120, "120,0 BPM"},
        {72, "seqLen", "Seq Length", Kind::intParam, 1, 16, 1, 1, 16, "16"},
        {73, "seqScale", "Seq Scale", Kind::choiceParam, 0, 7, 1, 1, 0, "Cromatica"},
        {74, "s1Note", "Step 1 Note", Kind::intParam, -24, 24, 1, 1, 0, "0"},
        {77, "s1Ac", "Step 1 Accent", Kind::boolParam, 0, 1, 1, 1, 0, "Off"},
        {82, "s3Note", "Step 3 Note", Kind::intParam, -24, 24, 1, 1, 12, "+12"},
        {100, "s7Sl", "Step 7 Slide", Kind::boolParam, 0, 1, 1, 1, 1, "On"},
        {134, "s16Note", "Step 16 Note", Kind::intParam, -24, 24, 1, 1, 12, "+12"},
        {135, "s16On", "Step 16 On", Kind::boolParam, 0, 1, 1, 1, 1, "On"},
        {137, "s16Ac", "Step 16 Accent", Kind::boolParam, 0, 1, 1, 1, 0, "Off"},
        {138, "master", "Master", Kind::floatParam, -24, 6, 0, 1, -3, "-3.0 dB"},
    };

    SorkelProcessor proc;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.id);
        auto& p = byIndex(proc, r.index);
        EXPECT_EQ(p.getParameterID(), r.id);
        // 256 is the length limit for the returned text, far above the longest name, so nothing is
        // cut off.
        EXPECT_EQ(p.getName(256), r.name);
        EXPECT_EQ(kindOf(&p), r.kind);
        const auto& range = p.getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, r.start);
        EXPECT_FLOAT_EQ(range.end, r.end);
        EXPECT_FLOAT_EQ(range.interval, r.interval);
        EXPECT_FLOAT_EQ(range.skew, r.skew);
        // The skew must bend the travel from the start of the range, not outwards from its centre.
        EXPECT_FALSE(range.symmetricSkew);
        // The default has been through the 0 to 1 conversion and back in float, so the tolerance
        // grows with the value: 0.042 Hz for the cutoff's 420, but a fixed 0.0001 for defaults of
        // size 1 or less.
        EXPECT_NEAR(defaultOf(p), r.def, 1e-4f * std::max(1.0f, std::abs(r.def)));
        EXPECT_EQ(p.getText(p.getDefaultValue(), 256), r.defText);
        // A fresh processor holds the defaults.
        EXPECT_NEAR(proc.apvts.getRawParameterValue(r.id)->load(), r.def,
                    1e-4f * std::max(1.0f, std::abs(r.def)));
    }
}

// A choice's value is the position of its item, so the order matters as much as the wording:
// swapping two items changes what an existing index selects.
TEST(ParameterLayout, ChoiceParametersListTheirItems)
{
    struct Row
    {
        const char* id;
        juce::StringArray items;
    };
    const Row rows[] = {
        {"o2Range", {"32'", "16'", "8'", "4'", "2'"}},
        {"subOct", {"-1 ott", "-2 ott"}},
        {"keyTrk", {"Off", "1/3", "2/3", "Piena"}},
        {"bendRng", {"1", "2", "7", "12"}},
        {"lfoWave", {"Triangolo", "Quadra"}},
        {"compType", {"Morbido", "Deciso"}},
        {"dlyDiv", {"1/32", "1/16T", "1/16", "1/16.", "1/8T", "1/8", "1/8.", "1/4T", "1/4", "1/4.", "1/2"}},
        {"player", {"Off", "Arpeggiatore", "Sequencer"}},
        {"arpRate", {"1/4", "1/4.", "1/4T", "1/8", "1/8.", "1/8T", "1/16", "1/16.", "1/16T", "1/32"}},
        {"arpMode", {"Su", "Giu", "Su-Giu", "Giu-Su", "Casuale", "Ordine"}},
        {"seqScale",
         {"Cromatica", "Maggiore", "Minore", "Dorica", "Frigia", "Misolidia", "Pentatonica minore", "Blues"}},
    };

    SorkelProcessor proc;
    for (const Row& r : rows)
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*>(proc.apvts.getParameter(r.id));
        // Null either when the ID is unknown or when the parameter is not a choice; both must stop
        // the test before the list is read.
        ASSERT_NE(choice, nullptr) << r.id;
        EXPECT_EQ(choice->choices, r.items) << r.id;
        // The shown text is the item itself.
        for (int i = 0; i < r.items.size(); ++i)
            EXPECT_EQ(static_cast<juce::AudioProcessorParameter*>(choice)->getText(
                          choice->convertTo0to1((float) i), 256),
                      r.items[i])
                << r.id;
    }
}

TEST(ParameterLayout, StepGroupsCarryTheDefaultSequence)
{
    // Semitone offsets, with step 1 at array index 0. The 12 at index 2 is the same default that
    // the table above expects for s3Note.
    const int defNote[16] = {0, 0, 12, 0, 7, 0, 10, 12, 0, 0, 12, 0, 3, 5, 7, 12};
    // Slides are on for steps 7, 13, 14 and 15.
    const bool defSl[16] = {false, false, false, false, false, false, true, false,
                            false, false, false, false, true,  true,  true, false};

    SorkelProcessor proc;
    for (int i = 1; i <= 16; ++i)
    {
        SCOPED_TRACE("step " + std::to_string(i));
        const juce::String n(i);
        // Four consecutive parameters per step, starting at 74: step 3 begins at 82 and step 16 at
        // 134, so its accent is 137, right before master at 138.
        const int base = 74 + 4 * (i - 1);
        // The array position is the offset inside a step's group, so suffixes and names must both
        // stay in the layout's order.
        const char* suffixes[4] = {"Note", "On", "Sl", "Ac"};
        const char* names[4] = {" Note", " On", " Slide", " Accent"};
        for (int k = 0; k < 4; ++k)
        {
            auto& p = byIndex(proc, base + k);
            EXPECT_EQ(p.getParameterID(), "s" + n + suffixes[k]);
            EXPECT_EQ(p.getName(256), "Step " + n + names[k]);
        }
        // convertFrom0to1 snaps to the whole-number interval, so the cast to int has no fraction
        // to cut off.
        EXPECT_EQ((int) defaultOf(byIndex(proc, base)), defNote[i - 1]);
        EXPECT_EQ(defaultOf(byIndex(proc, base + 1)), 1.0f);
        EXPECT_EQ(defaultOf(byIndex(proc, base + 2)), defSl[i - 1] ? 1.0f : 0.0f);
        EXPECT_EQ(defaultOf(byIndex(proc, base + 3)), 0.0f);
    }
}

// With a skew, position 0.5 gives start + (end - start) x 0.5^(1/skew). For the cutoff that is 20
// + 15980 x 0.03004, about 500 Hz, where a linear range would give 8010 Hz.
TEST(ParameterLayout, SkewsPutTheNamedValuesAtMidTravel)
{
    struct Row
    {
        const char* id;
        // In the parameter's own unit, hertz or seconds here. It also sets the tolerance: 500 Hz
        // may be off by 0.25 Hz.
        float mid;
    };
    const Row rows[] = {
        {"cutoff", 500.0f}, {"fD", 0.3f},     {"fR", 0.3f},         {"aD", 0.3f},      {"aR", 0.3f},
        {"fA", 0.10607f},   {"aA", 0.10607f}, {"glide", 0.067082f}, {"lfoRate", 3.0f},
    };
    SorkelProcessor proc;
    for (const Row& r : rows)
    {
        auto& p = byId(proc, r.id);
        // Within 0.05 % of the value: the skews are rounded to eight digits.
        EXPECT_NEAR(p.convertFrom0to1(0.5f), r.mid, 5e-4f * r.mid) << r.id;
    }
}

// Calls the formatters with real values and no processor, mostly on either side of the points
// where a format changes, such as 1 s, 1 kHz and the edges of the wave regions.
TEST(ParameterText, FormatsReadAsThePanelShowsThem)
{
    struct Case
    {
        const char* what;
        juce::String text, expected;
    };
    // LFO rate and tempo use a decimal comma, the other formats a point. The morph percentages
    // agree with the value divided by 0.375, the default saw position: 0.06 gives 16% and 0.2
    // gives 53%. The saw name already takes over by 0.33.
    const Case cases[] = {
        {"percent", sorkel::percentText(0.35f), "35%"},
        {"time below 1 s", sorkel::timeText(0.45f), "450 ms"},
        {"time just below 1 s", sorkel::timeText(0.999f), "999 ms"},
        {"time at 1 s", sorkel::timeText(1.0f), "1.00 s"},
        {"time above 1 s", sorkel::timeText(1.5f), "1.50 s"},
        {"frequency", sorkel::frequencyText(420.0f), "420 Hz"},
        {"frequency just below 1 kHz", sorkel::frequencyText(999.4f), "999 Hz"},
        {"frequency at 1 kHz", sorkel::frequencyText(1000.0f), "1.00 kHz"},
        {"frequency at the top", sorkel::frequencyText(16000.0f), "16.00 kHz"},
        {"decibel negative", sorkel::decibelText(-3.0f), "-3.0 dB"},
        {"decibel zero has no sign", sorkel::decibelText(0.0f), "0.0 dB"},
        {"decibel positive", sorkel::decibelText(6.0f), "+6.0 dB"},
        {"semitone", sorkel::semitoneText(0.08f), "+0.08 st"},
        {"semitone negative", sorkel::semitoneText(-0.06f), "-0.06 st"},
        {"wave just below the morph", sorkel::waveText(0.059f), "Triangolo"},
        {"wave where the morph starts", sorkel::waveText(0.06f), "Tri > Sega 16%"},
        {"wave inside the morph", sorkel::waveText(0.2f), "Tri > Sega 53%"},
        {"wave at the saw", sorkel::waveText(0.33f), "Dente di sega"},
        {"wave default saw", sorkel::waveText(0.375f), "Dente di sega"},
        {"wave square", sorkel::waveText(0.5f), "Quadra"},
        {"wave pulse starts", sorkel::waveText(0.52f), "Impulso 48%"},
        {"wave narrowest pulse", sorkel::waveText(1.0f), "Impulso 6%"},
        {"LFO slow", sorkel::lfoRateText(0.25f), "0,25 Hz"},
        {"LFO default", sorkel::lfoRateText(5.0f), "5,0 Hz"},
        {"tempo", sorkel::tempoText(120.0f), "120,0 BPM"},
        {"tempo fraction", sorkel::tempoText(97.5f), "97,5 BPM"},
        {"step note zero", sorkel::stepNoteText(0), "0"},
        {"step note up", sorkel::stepNoteText(1), "+1"},
        {"step note fifth", sorkel::stepNoteText(7), "+7"},
        {"step note down", sorkel::stepNoteText(-12), "-12"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

// Goes through getText as a host does, so a parameter given the wrong formatter fails here even
// when the formatter itself is right.
TEST(ParameterText, ParametersShowTheirOwnFormat)
{
    struct Case
    {
        const char* id;
        // In real units; it must lie inside the parameter's range, because the conversion to 0 to
        // 1 cannot express anything beyond the ends.
        float value;
        const char* expected;
    };
    const Case cases[] = {
        {"o1Wave", 0.2f, "Tri > Sega 53%"}, {"o2Wave", 1.0f, "Impulso 6%"}, {"o1Level", 0.5f, "50%"},
        {"cutoff", 16000.0f, "16.00 kHz"},  {"fR", 1.5f, "1.50 s"},         {"aA", 0.002f, "2 ms"},
        {"lfoRate", 0.25f, "0,25 Hz"},      {"eqBass", 6.0f, "+6.0 dB"},    {"o3Tune", -7.0f, "-7.00 st"},
        {"tempo", 97.5f, "97,5 BPM"},       {"s5Note", -12.0f, "-12"},      {"s5Note", 7.0f, "+7"},
        {"master", 6.0f, "+6.0 dB"},        {"arpGate", 0.05f, "5%"},       {"arpSwing", 0.6f, "60%"},
    };
    SorkelProcessor proc;
    for (const Case& c : cases)
    {
        auto& p = byId(proc, c.id);
        // getText expects the normalised value. The small float error of the round trip through
        // skewed ranges disappears when the text is rounded, so exact strings can be compared.
        EXPECT_EQ(p.getText(p.convertTo0to1(c.value), 256), c.expected) << c.id << " at " << c.value;
    }
}
