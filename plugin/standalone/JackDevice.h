#pragma once
// The standalone's JACK device: the audio outputs `Sorkel:out_1` and `Sorkel:out_2` and the MIDI
// input `Sorkel:midi_in` on one JACK client, so notes from other JACK programs reach the
// instrument at their own frame of the period, as in a plug-in host.
//
// The JACK library is opened at run time: without it (or without a running server) the device
// type simply lists no devices and the standalone plays through ALSA.

#include <juce_audio_devices/juce_audio_devices.h>

#include <cstdint>
#include <memory>

namespace sorkelapp
{

// The MIDI that arrived on `midi_in` for the JACK period being processed. It is visible, through
// current(), only on the JACK thread and only while the device's audio callback runs, which is
// where the processor plays that period: so each event's frame is the frame in the block.
class JackMidiPeriod
{
public:
    JackMidiPeriod(void* portBuffer, uint32_t eventCount) noexcept;

    // Adds the events of the next n frames to midi, each at its frame within those n, and moves
    // on by n frames (a period may be played as several blocks).
    void take(juce::MidiBuffer& midi, int n) noexcept;

    // The period of the calling thread, or null outside a JACK period.
    static JackMidiPeriod* current() noexcept;

private:
    void* buffer;
    uint32_t count;
    uint32_t next = 0;
    uint32_t framesDone = 0;
};

// "JACK": one output device per JACK client with physical playback ports (usually "system"),
// to which the outputs are connected when the device opens.
std::unique_ptr<juce::AudioIODeviceType> createJackDeviceType();

} // namespace sorkelapp
