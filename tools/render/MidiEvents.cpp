#include "MidiEvents.h"

#include <algorithm>
#include <cmath>

bool readMidiFile(const juce::File& file, double rate, std::vector<TimedMidi>& events,
                  double& lastEventSeconds, juce::String& error)
{
    if (!file.existsAsFile())
    {
        error = "cannot read MIDI file " + file.getFullPathName() + ": no such file";
        return false;
    }
    juce::FileInputStream in(file);
    if (!in.openedOk())
    {
        error = "cannot read MIDI file " + file.getFullPathName() + ": " + in.getStatus().getErrorMessage();
        return false;
    }

    juce::MidiFile midi;
    int type = -1;
    if (!midi.readFrom(in, false, &type) || midi.getNumTracks() == 0)
    {
        error = file.getFileName() + " is not a valid Standard MIDI File";
        return false;
    }
    if (type != 0 && type != 1)
    {
        error = file.getFileName() + " is a type " + juce::String(type) +
                " MIDI file; only types 0 and 1 are supported";
        return false;
    }
    midi.convertTimestampTicksToSeconds();

    events.clear();
    lastEventSeconds = 0.0;
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        const auto* track = midi.getTrack(t);
        for (const auto* holder : *track)
        {
            const auto& m = holder->message;
            const double seconds = m.getTimeStamp();
            if (!std::isfinite(seconds) || seconds < 0.0)
            {
                error = file.getFileName() + " has an event at an invalid time";
                return false;
            }
            lastEventSeconds = std::max(lastEventSeconds, seconds);
            if (m.isMetaEvent() || m.isSysEx()) continue;
            events.push_back({(juce::int64) std::llround(seconds * rate), m});
        }
    }
    // Tracks were appended in file order, so a stable sort keeps that order on equal samples.
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedMidi& a, const TimedMidi& b) { return a.sample < b.sample; });
    return true;
}
