/*
 * Loads a MIDI file in three steps, reading the bytes, parsing them into a song and turning its
 * times into sample positions. The caller's events and lastEventSeconds are replaced only after
 * the first two have succeeded.
 */
#include "MidiEvents.h"

#include "FileAccess.h"
#include "SmfReader.h"

#include <cmath>
#include <limits>

bool readMidiFile(const juce::File& file, double rate, std::vector<TimedMidi>& events,
                  double& lastEventSeconds, juce::String& error)
{
    std::vector<std::uint8_t> bytes;
    if (!render::readWholeFile(file.getFullPathName().toStdString(), "MIDI file", maxMidiFileBytes, bytes,
                               error))
        return false;

    smf::Song song;
    std::string problem;
    if (!smf::read(bytes.data(), bytes.size(), song, problem))
    {
        error = file.getFileName() + ": " + juce::String::fromUTF8(problem.c_str());
        return false;
    }
    bytes = {};

    events.clear();
    events.reserve(song.events.size());
    constexpr double lastSample = 9.0e18; // below the largest 64-bit count
    for (const auto& e : song.events)
    {
        // At 48000 Hz an event at 1.5 s lands on sample 72000. The limit is tested before
        // rounding, because llround has no defined result beyond 64 bits.
        const double position = e.seconds * rate;
        const juce::int64 sample = position < lastSample ? (juce::int64) std::llround(position)
                                                         : std::numeric_limits<juce::int64>::max();
        events.push_back({sample, juce::MidiMessage(e.bytes, (int) e.size, e.seconds)});
    }
    lastEventSeconds = song.lastEventSeconds;
    return true;
}
