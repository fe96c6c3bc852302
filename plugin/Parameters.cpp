/*
 * Defines the instrument's parameters and gives the rest of the program ways to find and set them
 * by id. createLayout builds the whole list through three small adders, and each float parameter
 * except none carries a function that turns its value into the text shown to the user. Values are
 * kept in real units such as seconds, hertz and decibels, while the host works with 0 to 1.
 * setRealValue converts between the two, and applyPattern uses it to write a whole set of values.
 */
#include "plugin/Parameters.h"

#include "engine/SeqPatterns.h"

namespace sorkel
{

namespace
{

// Prints a fixed number of decimals with a point, so 1.5 at two decimals is "1.50". Callers that
// want a comma replace the point afterwards.
juce::String withDecimals(float v, int decimals)
{
    return juce::String((double) v, decimals);
}

// Gives positive values a plus sign. Zero gets none, and negative numbers bring their own minus.
juce::String signFor(float v)
{
    return v > 0.0f ? "+" : "";
}

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using TextFn = juce::String (*)(float, int);

// An interval of 0 leaves the parameter continuous. A skew of 1 is linear, and a skew below 1
// gives the low end of the range more of the travel. The 1 beside the id is JUCE's version hint
// for the parameter. The text function works in one direction, from value to text.
void addFloat(Layout& layout, const juce::String& id, const juce::String& name, float start, float end,
              float interval, float skew, float def, TextFn text)
{
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{id, 1}, name, juce::NormalisableRange<float>(start, end, interval, skew), def,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction(text)));
}

// The parameter's value is the position of the chosen item, counted from 0, and def is such a
// position. Reordering or inserting items therefore changes what existing values mean. The items
// are read as UTF-8.
void addChoice(Layout& layout, const juce::String& id, const juce::String& name,
               std::initializer_list<const char*> items, int def)
{
    juce::StringArray choices;
    for (auto* item : items) choices.add(juce::String::fromUTF8(item));
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{id, 1}, name, choices, def));
}

void addBool(Layout& layout, const juce::String& id, const juce::String& name, bool def)
{
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{id, 1}, name, def));
}

} // namespace

juce::String percentText(float v, int)
{
    return juce::String(juce::roundToInt(v * 100.0f)) + "%";
}

juce::String timeText(float v, int)
{
    if (v < 1.0f) return juce::String(juce::roundToInt(v * 1000.0f)) + " ms";
    return withDecimals(v, 2) + " s";
}

// Switches to kilohertz at 1000: 420 gives "420 Hz" and 16000 gives "16.00 kHz".
juce::String frequencyText(float v, int)
{
    if (v < 1000.0f) return juce::String(juce::roundToInt(v)) + " Hz";
    return withDecimals(v / 1000.0f, 2) + " kHz";
}

juce::String decibelText(float v, int)
{
    return signFor(v) + withDecimals(v, 1) + " dB";
}

juce::String semitoneText(float v, int)
{
    return signFor(v) + withDecimals(v, 2) + " st";
}

// Names the waveform along one continuous control. The tests run in rising order, each relying on
// the ones before it having failed. The named shapes cover small ranges, so that they show up
// without an exact setting.
juce::String waveText(float v, int)
{
    if (v < 0.06f) return "Triangolo";
    // The share of saw is measured against 0.375, the default position, which reads as a pure saw:
    // 0.3 gives 80%. The text changes to the saw's name at 0.33, so the percentage ends at 88.
    if (v < 0.33f) return "Tri > Sega " + juce::String(juce::roundToInt(v / 0.375f * 100.0f)) + "%";
    if (v < 0.42f) return "Dente di sega";
    if (v < 0.52f) return "Quadra";
    // The pulse narrows from 50 % at the square to 6 % at the end of the travel.
    return "Impulso " + juce::String(juce::roundToInt(((v - 0.5f) * -2.0f * 0.44f + 0.5f) * 100.0f)) + "%";
}

// Slow rates need the second decimal to be told apart: 0.25 gives "0,25 Hz", while 5 gives "5,0
// Hz".
juce::String lfoRateText(float v, int)
{
    return withDecimals(v, v < 1.0f ? 2 : 1).replaceCharacter('.', ',') + " Hz";
}

juce::String tempoText(float v, int)
{
    return withDecimals(v, 1).replaceCharacter('.', ',') + " BPM";
}

// Takes an int because the step notes are integer parameters: 12 gives "+12", while 0 and -5 are
// printed as they are.
juce::String stepNoteText(int v, int)
{
    return v < 1 ? juce::String(v) : "+" + juce::String(v);
}

// Finds the parameter's position in the processor's list, or -1 if the id is unknown. The position
// follows the order in which parameters were added, so it shifts when one is inserted earlier. The
// search compares strings one by one.
int parameterIndex(const juce::AudioProcessor& processor, const juce::String& id)
{
    const auto& params = processor.getParameters();
    for (int i = 0; i < params.size(); ++i)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
            ranged != nullptr && ranged->getParameterID() == id)
            return i;
    return -1;
}

// Sets a parameter from its real value and tells the host. Returns false, changing nothing, if the
// id does not exist. The host's scale is 0 to 1, so the value goes through the parameter's own
// range first: a cutoff of 420 Hz becomes about 0.48, and item 2 of the five octave ranges becomes
// 0.5.
bool setRealValue(juce::AudioProcessorValueTreeState& state, const juce::String& id, float value)
{
    auto* param = state.getParameter(id);
    if (param == nullptr) return false;
    param->setValueNotifyingHost(param->convertTo0to1(value));
    return true;
}

// Writes the pattern's values one after another, each with its own notice to the host. The results
// are ignored, so an unknown id is skipped and the rest still apply. Parameters the pattern does
// not name keep their values.
void applyPattern(juce::AudioProcessorValueTreeState& state, int index)
{
    for (const auto& write : patternValues(index)) setRealValue(state, write.id, write.value);
}

// Ids must be unique, and they are what lookups and saved states go by, so renaming one cuts it
// off from both. The display names can change without that effect.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    Layout p;

    // Shared by the three oscillators. Defaults of 1 and 2 further down pick 16' and 8'.
    const auto ranges = {"32'", "16'", "8'", "4'", "2'"};
    // Skews that put 0.10607 s (attacks), 0.3 s (decays, releases) and 0.067082 s (glide) at
    // mid-travel; likewise 500 Hz for the cutoff and 3 Hz for the LFO.
    const float attackSkew = 0.17946002f, timeSkew = 0.21007031f;

    addChoice(p, "o1Range", "Osc 1 Range", ranges, 1);
    addFloat(p, "o1Wave", "Osc 1 Wave", 0, 1, 0, 1, 0.375f, waveText);
    addFloat(p, "o1Level", "Osc 1 Level", 0, 1, 0, 1, 1.0f, percentText);
    addChoice(p, "o2Range", "Osc 2 Range", ranges, 1);
    addFloat(p, "o2Wave", "Osc 2 Wave", 0, 1, 0, 1, 0.375f, waveText);
    // In semitones: oscillator 2 starts 8 cents sharp and oscillator 3 starts 6 cents flat, so
    // that they beat gently against oscillator 1.
    addFloat(p, "o2Tune", "Osc 2 Tune", -7, 7, 0, 1, 0.08f, semitoneText);
    addFloat(p, "o2Level", "Osc 2 Level", 0, 1, 0, 1, 0.7f, percentText);
    addChoice(p, "o3Range", "Osc 3 Range", ranges, 2);
    addFloat(p, "o3Wave", "Osc 3 Wave", 0, 1, 0, 1, 0.5f, waveText);
    addFloat(p, "o3Tune", "Osc 3 Tune", -7, 7, 0, 1, -0.06f, semitoneText);
    addFloat(p, "o3Level", "Osc 3 Level", 0, 1, 0, 1, 0.0f, percentText);
    addFloat(p, "subLevel", "Sub Level", 0, 1, 0, 1, 0.35f, percentText);
    addChoice(p, "subOct", "Sub Octave", {"-1 ott", "-2 ott"}, 0);
    addFloat(p, "subWidth", "Sub Width", 0.1f, 0.9f, 0, 1, 0.5f, percentText);
    addFloat(p, "noise", "Noise", 0, 1, 0, 1, 0.0f, percentText);
    addFloat(p, "drive", "Drive", 0, 1, 0, 1, 0.25f, percentText);
    // With this skew the middle of the travel is 20 + 15980 x 0.5^(1/0.19774), about 500 Hz.
    // Changing either end of the range moves that point unless the skew is worked out again.
    addFloat(p, "cutoff", "Cutoff", 20, 16000, 0, 0.19774221f, 420.0f, frequencyText);
    addFloat(p, "emph", "Emphasis", 0, 1, 0, 1, 0.25f, percentText);
    addFloat(p, "contour", "Contour Amount", 0, 1, 0, 1, 0.45f, percentText);
    addChoice(p, "slope", "Filter Slope", {"6 dB", "12 dB", "18 dB", "24 dB"}, 3);
    addChoice(p, "resMode", "Resonance Character", {"Tavlo morbido", "Sub 37"}, 0);
    addChoice(p, "keyTrk", "Key Track", {"Off", "1/3", "2/3", "Piena"}, 1);
    addFloat(p, "velFlt", "Vel > Filtro", 0, 1, 0, 1, 0.3f, percentText);
    addFloat(p, "fA", "Filter Attack", 0.001f, 5, 0, attackSkew, 0.004f, timeText);
    addFloat(p, "fD", "Filter Decay", 0.005f, 8, 0, timeSkew, 0.45f, timeText);
    addFloat(p, "fS", "Filter Sustain", 0, 1, 0, 1, 0.25f, percentText);
    addFloat(p, "fR", "Filter Release", 0.005f, 8, 0, timeSkew, 0.25f, timeText);
    addFloat(p, "aA", "Amp Attack", 0.001f, 5, 0, attackSkew, 0.002f, timeText);
    addFloat(p, "aD", "Amp Decay", 0.005f, 8, 0, timeSkew, 0.6f, timeText);
    addFloat(p, "aS", "Amp Sustain", 0, 1, 0, 1, 0.85f, percentText);
    addFloat(p, "aR", "Amp Release", 0.005f, 8, 0, timeSkew, 0.12f, timeText);
    addFloat(p, "velAmp", "Vel > Volume", 0, 1, 0, 1, 0.35f, percentText);
    addFloat(p, "glide", "Glide", 0.001f, 2, 0, 0.20329846f, 0.06f, timeText);
    addChoice(p, "glideMode", "Glide Mode", {"Off", "Sempre", "Legato"}, 2);
    addFloat(p, "lfoRate", "LFO Rate", 0.05f, 20, 0, 0.36263394f, 5.0f, lfoRateText);
    addChoice(p, "lfoWave", "LFO Wave", {"Triangolo", "Quadra"}, 0);
    addFloat(p, "vibrato", "Vibrato", 0, 1, 0, 1, 0.0f, percentText);
    addFloat(p, "lfoFlt", "LFO > Filtro", 0, 1, 0, 1, 0.0f, percentText);
    addFloat(p, "drift", "Drift", 0, 1, 0, 1, 0.35f, percentText);
    addChoice(p, "bendRng", "Bend Range", {"1", "2", "7", "12"}, 1);

    addBool(p, "mixOn", "Mix Stage", true);
    addFloat(p, "tame", "Tame", 0, 1, 0, 1, 0.6f, percentText);
    addBool(p, "compOn", "Comp On", true);
    addChoice(p, "compType", "Comp Type", {"Morbido", "Deciso"}, 0);
    addFloat(p, "compAmt", "Comp Amount", 0, 1, 0, 1, 0.25f, percentText);
    addFloat(p, "compOut", "Comp Output", -12, 12, 0, 1, 0.0f, decibelText);
    addBool(p, "eqOn", "EQ On", true);
    addFloat(p, "eqBass", "EQ Bass", -15, 15, 0, 1, 0.0f, decibelText);
    addFloat(p, "eqTreble", "EQ Treble", -15, 15, 0, 1, 0.0f, decibelText);
    addBool(p, "chorOn", "Chorus On", false);
    addFloat(p, "chorSpeed", "Chorus Speed", 0, 1, 0, 1, 0.3f, percentText);
    addFloat(p, "chorDepth", "Chorus Depth", 0, 1, 0, 1, 0.3f, percentText);
    addFloat(p, "chorMix", "Chorus Mix", 0, 1, 0, 1, 0.5f, percentText);
    addBool(p, "dlyOn", "Delay On", false);
    addFloat(p, "dlyTime", "Delay Time", 0, 1, 0, 1, 0.55f, percentText);
    addFloat(p, "dlyRegen", "Delay Regen", 0, 1, 0, 1, 0.35f, percentText);
    addFloat(p, "dlyTone", "Delay Tone", 0, 1, 0, 1, 0.5f, percentText);
    addFloat(p, "dlySend", "Delay Send", 0, 1, 0, 1, 0.25f, percentText);
    addBool(p, "dlySync", "Delay Sync", true);
    addChoice(p, "dlyDiv", "Delay Division",
              {"1/32", "1/16T", "1/16", "1/16.", "1/8T", "1/8", "1/8.", "1/4T", "1/4", "1/4.", "1/2"}, 6);
    addBool(p, "revOn", "Reverb On", false);
    addFloat(p, "revSize", "Reverb Size", 0, 1, 0, 1, 0.4f, percentText);
    addFloat(p, "revSus", "Reverb Sustain", 0, 1, 0, 1, 0.4f, percentText);
    addFloat(p, "revSend", "Reverb Send", 0, 1, 0, 1, 0.2f, percentText);

    addChoice(p, "player", "Player", {"Off", "Arpeggiatore", "Sequencer"}, 0);
    addBool(p, "hold", "Hold", false);
    // The note values are ordered differently from those of the delay division above, so a
    // position in one list does not carry over to the other: 6 is 1/16 here and a dotted 1/8
    // there.
    addChoice(p, "arpRate", "Rate",
              {"1/4", "1/4.", "1/4T", "1/8", "1/8.", "1/8T", "1/16", "1/16.", "1/16T", "1/32"}, 6);
    addChoice(p, "arpMode", "Arp Mode", {"Su", "Giu", "Su-Giu", "Giu-Su", "Casuale", "Ordine"}, 0);
    addChoice(p, "arpOct", "Arp Octaves", {"1", "2", "3", "4"}, 0);
    addFloat(p, "arpGate", "Gate", 0.05f, 1, 0, 1, 0.6f, percentText);
    addFloat(p, "arpSwing", "Swing", 0, 0.6f, 0, 1, 0.0f, percentText);
    // The one float parameter with a step. Its 0.1 matches the single decimal that tempoText
    // prints.
    addFloat(p, "tempo", "Tempo", 40, 240, 0.1f, 1, 120.0f, tempoText);
    p.add(std::make_unique<juce::AudioParameterInt>(juce::ParameterID{"seqLen", 1}, "Seq Length", 1, 16, 16));
    addChoice(
        p, "seqScale", "Seq Scale",
        {"Cromatica", "Maggiore", "Minore", "Dorica", "Frigia", "Misolidia", "Pentatonica minore", "Blues"},
        0);

    // The default sequence: a root-and-octave line with slides into steps 8 and 14 to 16.
    static const int defNote[16] = {0, 0, 12, 0, 7, 0, 10, 12, 0, 0, 12, 0, 3, 5, 7, 12};
    // A flag belongs to the step the slide leaves, not the one it reaches: index 6 is step 7,
    // which slides into step 8.
    static const bool defSl[16] = {false, false, false, false, false, false, true, false,
                                   false, false, false, false, true,  true,  true, false};
    // Counts from 1 because the ids do, s1Note to s16Note, while the default tables count from 0.
    // Each step adds its note, on, slide and accent in turn, 64 parameters in all.
    for (int i = 1; i <= 16; ++i)
    {
        const juce::String n(i);
        p.add(std::make_unique<juce::AudioParameterInt>(
            juce::ParameterID{"s" + n + "Note", 1}, "Step " + n + " Note", -24, 24, defNote[i - 1],
            juce::AudioParameterIntAttributes().withStringFromValueFunction(stepNoteText)));
        addBool(p, "s" + n + "On", "Step " + n + " On", true);
        addBool(p, "s" + n + "Sl", "Step " + n + " Slide", defSl[i - 1]);
        addBool(p, "s" + n + "Ac", "Step " + n + " Accent", false);
    }

    addFloat(p, "master", "Master", -24, 6, 0, 1, -3.0f, decibelText);
    return p;
}

} // namespace sorkel
