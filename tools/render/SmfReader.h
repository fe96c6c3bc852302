#pragma once
// A Standard MIDI File reader that follows the format as it is written: chunks by their lengths,
// events by their status bytes, meta and system-exclusive events by their own lengths, and the
// tempo map in one pass. It knows nothing of JUCE, so every byte string can be tried on it alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace smf
{

// One channel message (note, controller, program, pressure or pitch bend) at its time.
struct ChannelEvent
{
    std::int64_t tick = 0; // from the start of the file, in the file's own ticks
    double seconds = 0.0;  // from the file's tempo map
    std::uint8_t bytes[3] = {};
    std::uint8_t size = 0; // 2 or 3
};

struct Song
{
    int format = 0;   // 0 or 1
    int tracks = 0;   // track chunks read
    int division = 0; // ticks per quarter note, or the SMPTE word as stored (negative)
    // Every channel message of every track, in time order. At one tick the note-offs (a note-on of
    // velocity 0 counts as one) come first, so a note that ends where the next one starts never
    // cuts the new one off, whichever track each is in; otherwise events keep the file's order,
    // track by track and within a track as written.
    std::vector<ChannelEvent> events;
    // Time of the last event of any kind (end-of-track and other meta events included).
    double lastEventSeconds = 0.0;
};

// Reads the bytes of a file: a Standard MIDI File of format 0 or 1, bare or in a RIFF "RMID"
// wrapper. Unknown chunks and header bytes past the sixth are skipped, system-exclusive and
// escape events are passed over by their lengths, meta events that are shorter or longer than
// their kind (a tempo needs exactly three bytes) are ignored. On failure returns false and sets
// error to one line saying what is wrong and at which byte offset; song is then unspecified.
bool read(const std::uint8_t* data, std::size_t size, Song& song, std::string& error);

} // namespace smf
