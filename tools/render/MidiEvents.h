#pragma once
// Reading a Standard MIDI File into sample-stamped events.

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

struct TimedMidi
{
    juce::int64 sample = 0;
    juce::MidiMessage message;
};

// Reads a type 0 or type 1 file (bare or RMID), follows its own tempo map and places each
// channel event at sample round(t × rate). At one time note-offs come before everything else;
// otherwise events keep the file's order, track by track. An event too late for any render
// gets the largest sample number. Returns false with a one-line reason when the file cannot
// be read or is malformed (naming the byte where it goes wrong).
bool readMidiFile(const juce::File& file, double rate, std::vector<TimedMidi>& events,
                  double& lastEventSeconds, juce::String& error);

// The largest MIDI file read: far beyond any song, small enough to hold in memory.
constexpr std::size_t maxMidiFileBytes = (std::size_t) 64 << 20;
