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

} // namespace sorkel
