#pragma once
// The instrument's fixed set of host-automatable parameters and their value texts.

#include <juce_audio_processors/juce_audio_processors.h>

namespace sorkel
{

// Builds the 139 parameters in the order the host sees them.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// Number of parameters createLayout() makes.
constexpr int numParameters = 139;

// Value texts (the maximum length argument of JUCE's callbacks is ignored).
juce::String percentText(float v, int = 0);
juce::String timeText(float v, int = 0);
juce::String frequencyText(float v, int = 0);
juce::String decibelText(float v, int = 0);
juce::String semitoneText(float v, int = 0);
juce::String waveText(float v, int = 0);
juce::String lfoRateText(float v, int = 0);
juce::String tempoText(float v, int = 0);
juce::String stepNoteText(int v, int = 0);

// Position of the parameter with this ID in the processor's flat parameter list (the index the
// MIDI-learn map stores), or -1 when there is none.
int parameterIndex(const juce::AudioProcessor& processor, const juce::String& id);

// Sets the parameter with this ID to a value in real units (a choice by its index, a switch as 0
// or 1), as a host does; false when there is no such parameter.
bool setRealValue(juce::AudioProcessorValueTreeState& state, const juce::String& id, float value);

// Writes library pattern `index` (0-based) into the parameters: rate, length, then every step,
// also those beyond the pattern's length. An index outside the library writes nothing.
void applyPattern(juce::AudioProcessorValueTreeState& state, int index);

} // namespace sorkel
