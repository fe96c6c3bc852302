#pragma once
// Reading a Standard MIDI File into sample-stamped events.

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

struct TimedMidi
{
    juce::int64 sample = 0;
    juce::MidiMessage message;
};

// Reads a type 0 or type 1 file, follows its own tempo map and places each channel event at
// sample round(t × rate). Events on the same sample keep the file's order (track by track).
// Returns false with a one-line reason when the file is missing or malformed.
bool readMidiFile(const juce::File& file, double rate, std::vector<TimedMidi>& events,
                  double& lastEventSeconds, juce::String& error);
