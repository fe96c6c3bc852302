/*
 * Turns the bytes of a Standard MIDI File into channel messages in time order, stamped in seconds.
 * Reader works in two stages: readFile walks the chunks and collects messages and tempo changes in
 * ticks, then placeInTime sorts both and converts ticks to seconds. The second stage has to wait
 * for the first, because a tempo change in a late track also governs events of earlier ones. A
 * parsing failure stores one line in problem and travels up as false until run hands the text to
 * the caller.
 */
#include "SmfReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace smf
{
namespace
{

// The mask keeps the result to two digits, so it fits the buffer: 9 gives "0x09".
std::string hexByte(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// The four bytes come straight from the file, so those outside printable ASCII become '?' and the
// error message stays on one line.
std::string chunkName(const std::uint8_t* p)
{
    std::string name;
    for (int i = 0; i < 4; ++i) name += (p[i] >= 0x20 && p[i] < 0x7F) ? (char) p[i] : '?';
    return name;
}

// Needs four readable bytes at p. They are widened before the shift, because a byte of 0x80 or
// more shifted left by 24 would not fit a signed int.
std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | p[3];
}

// RIFF lengths are stored low byte first, unlike those of MIDI chunks: 02 01 00 00 is 258 here.
std::uint32_t littleEndian32(const std::uint8_t* p)
{
    return (std::uint32_t) p[3] << 24 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[1] << 8 | p[0];
}

// A tempo change: from this tick on, a quarter note lasts this many microseconds.
struct Tempo
{
    std::int64_t tick;
    std::uint32_t microsPerBeat;
};

// Serves one run, since the lists and lastTick accumulate. It keeps a pointer to the bytes, not a
// copy, so they must stay alive until run returns.
class Reader
{
public:
    Reader(const std::uint8_t* bytes, std::size_t length) : data(bytes), size(length) {}

    // After a failure song may already hold a format and division, so its content must not be
    // used.
    bool run(Song& song, std::string& error)
    {
        if (!readFile(song)) return fail(error);
        placeInTime(song);
        return true;
    }

private:
    const std::uint8_t* const data;
    const std::size_t size;
    std::string problem;

    std::vector<Tempo> tempos;
    // Highest tick reached by any delta time, whatever event follows it; a late end-of-track
    // therefore lengthens the song.
    std::int64_t lastTick = 0;

    // A channel message with its place in the file, for the merge.
    struct Pending
    {
        // Its seconds stay 0 until placeInTime fills them in.
        ChannelEvent event;
        bool noteOff;
    };
    // Filled track by track in file order, which the stable sort later relies on for ties.
    std::vector<Pending> pending;

    bool fail(std::string& error)
    {
        error = problem;
        return false;
    }

    // Returns false so that a caller can refuse and return in one statement. The offset counts
    // from the start of the whole input, also inside an RMID wrapper.
    bool refuse(const std::string& what, std::size_t offset)
    {
        problem = what + " at byte " + std::to_string(offset);
        return false;
    }

    bool readFile(Song& song)
    {
        std::size_t begin = 0, end = size;
        // The size test comes first so that short or empty input is not read by memcmp.
        if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "RMID", 4) == 0)
            if (!unwrapRiff(begin, end)) return false;

        if (end - begin < 8 || std::memcmp(data + begin, "MThd", 4) != 0)
            return refuse("not a Standard MIDI File: no MThd header", begin);
        const std::uint32_t headerLength = bigEndian32(data + begin + 4);
        if (headerLength < 6)
            return refuse("header chunk of " + std::to_string(headerLength) + " bytes, fewer than 6",
                          begin + 4);
        // Written as a subtraction from the bytes left, which cannot wrap because at least 8 were
        // found above.
        if (headerLength > end - begin - 8)
            return refuse("header chunk cut short: it claims " + std::to_string(headerLength) + " bytes, " +
                              std::to_string(end - begin - 8) + " follow",
                          begin + 4);
        const std::uint8_t* h = data + begin + 8;
        const int format = h[0] << 8 | h[1];
        const int trackCount = h[2] << 8 | h[3];
        const int division = h[4] << 8 | h[5];
        if (format > 1)
        {
            problem = "a type " + std::to_string(format) + " MIDI file; only types 0 and 1 are supported";
            return false;
        }
        if (trackCount == 0) return refuse("the header announces no tracks", begin + 10);
        if (division == 0) return refuse("time division of 0 ticks per quarter note", begin + 12);
        // The top bit selects SMPTE timing: the high byte is the negated frame rate, the low byte
        // the ticks per frame. 0xE728 means 25 frames of 40 ticks, so a tick lasts 1 ms.
        if (division & 0x8000)
        {
            // The cast to a signed byte recovers the sign: 0xE7 becomes -25, hence 25 frames.
            const int frames = -(int) (std::int8_t)(division >> 8);
            if (frames != 24 && frames != 25 && frames != 29 && frames != 30)
                return refuse("SMPTE time division of " + std::to_string(frames) + " frames a second",
                              begin + 12);
            if ((division & 0xFF) == 0) return refuse("SMPTE time division of 0 ticks a frame", begin + 13);
        }
        song.format = format;
        // SMPTE words are kept negative, 0xE728 as -6360, and placeInTime tells the two timings
        // apart by that sign.
        song.division = (division & 0x8000) ? division - 0x10000 : division;

        // Chunks follow the header; tracks are read until the header's count is reached and
        // anything after the last track (padding, a trailer) is left alone.
        std::size_t pos = begin + 8 + headerLength;
        int tracks = 0;
        while (tracks < trackCount)
        {
            // pos cannot pass end, because a chunk's length is checked before pos moves over it;
            // the subtraction therefore does not wrap.
            if (end - pos < 8)
            {
                if (pos == end)
                    return refuse("the file ends after " + std::to_string(tracks) + " of " +
                                      std::to_string(trackCount) + " tracks",
                                  pos);
                return refuse("the file ends inside a chunk header", pos);
            }
            const std::uint32_t length = bigEndian32(data + pos + 4);
            const bool isTrack = std::memcmp(data + pos, "MTrk", 4) == 0;
            const std::size_t body = pos + 8;
            if (length > end - body)
                return refuse((isTrack ? "track " + std::to_string(tracks + 1)
                                       : "chunk '" + chunkName(data + pos) + "'") +
                                  " cut short: it claims " + std::to_string(length) + " bytes, " +
                                  std::to_string(end - body) + " follow",
                              pos + 4);
            // Chunks of other kinds are skipped without counting towards the announced number of
            // tracks.
            if (isTrack)
            {
                if (!readTrack(body, body + length, tracks)) return false;
                ++tracks;
            }
            // Moves by the chunk's own length, not to where readTrack stopped, since that may
            // return early at an end-of-track event.
            pos = body + length;
        }
        song.tracks = tracks;
        return true;
    }

    // Finds the Standard MIDI File inside a RIFF "RMID" file: the content of its "data" chunk.
    bool unwrapRiff(std::size_t& begin, std::size_t& end)
    {
        const std::uint32_t riffLength = littleEndian32(data + 4);
        // The RIFF length leaves out its own 8-byte header. Taking the smaller value tolerates a
        // length beyond the real end and ignores bytes after the wrapper.
        const std::size_t riffEnd = std::min<std::size_t>(size, 8 + (std::size_t) riffLength);
        std::size_t pos = 12;
        // The first test guards the subtraction: a padded last chunk can put pos one past riffEnd,
        // and a RIFF length below 4 puts riffEnd before pos at the outset.
        while (pos < riffEnd && riffEnd - pos >= 8)
        {
            const std::uint32_t length = littleEndian32(data + pos + 4);
            if (length > riffEnd - pos - 8)
                return refuse("RMID chunk '" + chunkName(data + pos) + "' cut short: it claims " +
                                  std::to_string(length) + " bytes, " + std::to_string(riffEnd - pos - 8) +
                                  " follow",
                              pos + 4);
            if (std::memcmp(data + pos, "data", 4) == 0)
            {
                begin = pos + 8;
                end = begin + length;
                return true;
            }
            // RIFF pads chunks to an even size: a length of 5 advances by 8 + 5 + 1 = 14.
            pos += 8 + (std::size_t) length + (length & 1);
        }
        return refuse("RMID file without a data chunk", 0);
    }

    // A variable-length quantity of at most four bytes (at most 0x0FFFFFFF).
    bool readVarLen(std::size_t& p, std::size_t end, std::uint32_t& value, const char* what)
    {
        const std::size_t start = p;
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            if (p >= end) return refuse(std::string("track ends inside ") + what, start);
            const std::uint8_t b = data[p++];
            // Seven bits a byte, highest first, with the top bit set on all but the last: 81 48
            // gives 1 * 128 + 72 = 200.
            value = value << 7 | (b & 0x7Fu);
            if ((b & 0x80) == 0) return true;
        }
        return refuse(std::string(what) + " longer than four bytes", start);
    }

    // Ticks start at 0 for every track because the tracks of a type 1 file play together. Reaching
    // the end without an end-of-track event is accepted.
    bool readTrack(std::size_t p, std::size_t end, int trackIndex)
    {
        const std::string track = "track " + std::to_string(trackIndex + 1);
        std::int64_t tick = 0;
        std::uint8_t running = 0; // the status byte that running status repeats, 0 for none
        while (p < end)
        {
            std::uint32_t delta = 0;
            if (!readVarLen(p, end, delta, "a delta time")) return false;
            // Nine deltas of the largest size already exceed a signed 32-bit count, hence the
            // 64-bit tick.
            tick += delta;
            lastTick = std::max(lastTick, tick);
            if (p >= end) return refuse(track + " ends after a delta time, without its event", p);

            const std::size_t at = p;
            const std::uint8_t status = data[p];
            if (status == 0xFF)
            {
                if (end - p < 2) return refuse(track + " ends inside a meta event", at);
                // Type 0x51 is a tempo in microseconds per quarter note (07 A1 20 is 500000), and
                // 0x2F ends the track. Other types are passed over by length, and running status
                // is left as it was.
                const std::uint8_t type = data[p + 1];
                p += 2;
                std::uint32_t length = 0;
                if (!readVarLen(p, end, length, "a meta event's length")) return false;
                if (length > end - p)
                    return refuse("meta event " + hexByte(type) + " of " + std::to_string(length) +
                                      " bytes runs past the end of " + track,
                                  at);
                // A tempo of any other length than three bytes says nothing usable; it is
                // ignored like any other malformed meta event.
                if (type == 0x51 && length == 3)
                    tempos.push_back({tick, (std::uint32_t) data[p] << 16 | (std::uint32_t) data[p + 1] << 8 |
                                                data[p + 2]});
                p += length;
                if (type == 0x2F) return true; // end of track: anything after it is not read
                continue;
            }
            if (status == 0xF0 || status == 0xF7)
            {
                // System exclusive, or an escape with arbitrary bytes: both by their length.
                ++p;
                std::uint32_t length = 0;
                if (!readVarLen(p, end, length, "a system-exclusive length")) return false;
                if (length > end - p)
                    return refuse((status == 0xF0 ? "system-exclusive event of " : "escape event of ") +
                                      std::to_string(length) + " bytes runs past the end of " + track,
                                  at);
                p += length;
                continue;
            }
            // What remains here is 0xF1 to 0xFE without 0xF7; such bytes carry no length in a
            // file, so they could not be skipped.
            if (status > 0xF0)
                return refuse(
                    track + " has the status byte " + hexByte(status) + ", which a file cannot hold", at);

            std::uint8_t message = status;
            if (status < 0x80)
            {
                // Running status repeats the last channel status of this track; a track's first
                // event must carry its own.
                if (running == 0)
                    return refuse(track + " has the data byte " + hexByte(status) +
                                      " with no status byte before it",
                                  at);
                message = running;
            }
            else
            {
                // p moves past the status byte only on this path; under running status it already
                // stands on the first data byte.
                running = status;
                ++p;
            }
            const int kind = message >> 4;
            // Program change (0xC) and channel pressure (0xD) carry one data byte, the other
            // channel messages two.
            const int dataBytes = (kind == 0xC || kind == 0xD) ? 1 : 2;
            if ((std::size_t) dataBytes > end - p)
                return refuse(track + " ends inside a channel message", at);
            ChannelEvent e;
            e.tick = tick;
            e.bytes[0] = message;
            e.size = (std::uint8_t)(1 + dataBytes);
            for (int i = 0; i < dataBytes; ++i)
            {
                const std::uint8_t b = data[p + (std::size_t) i];
                if (b >= 0x80)
                    return refuse("channel message " + hexByte(message) + " has the status byte " +
                                      hexByte(b) + " where a data byte belongs",
                                  p + (std::size_t) i);
                e.bytes[1 + i] = b;
            }
            p += (std::size_t) dataBytes;
            // A note-on of velocity 0 is a release: 90 3C 00 is sorted like 80 3C 00.
            const bool noteOff = kind == 0x8 || (kind == 0x9 && e.bytes[2] == 0);
            pending.push_back({e, noteOff});
        }
        return true;
    }

    // Merges the tracks and turns ticks into seconds with one walk along the tempo map.
    void placeInTime(Song& song)
    {
        // Messages that tie on both tests compare as equal, so a sort that is not stable would
        // lose the file's order.
        std::stable_sort(pending.begin(), pending.end(),
                         [](const Pending& a, const Pending& b)
                         {
                             if (a.event.tick != b.event.tick) return a.event.tick < b.event.tick;
                             return a.noteOff && !b.noteOff;
                         });
        // Tempo changes from every track count; at one tick the last one read wins.
        std::stable_sort(tempos.begin(), tempos.end(),
                         [](const Tempo& a, const Tempo& b) { return a.tick < b.tick; });

        const int division = song.division;
        double secondsPerTickAtOneMicro = 0.0; // seconds a tick lasts per microsecond a beat
        double fixedSecondsPerTick = 0.0;      // SMPTE: a fixed length, no tempo map
        if (division > 0)
            secondsPerTickAtOneMicro = 1.0e-6 / division;
        else
        {
            // The shift keeps the sign: -6360 >> 8 is -25. A rate of 29 stands for 30000/1001
            // frames a second.
            const int frames = -(division >> 8);
            const double framesPerSecond = frames == 29 ? 30000.0 / 1001.0 : (double) frames;
            fixedSecondsPerTick = 1.0 / (framesPerSecond * (division & 0xFF));
        }

        // These variables are the state of the walk and only move forward, so secondsAt must be
        // called with ticks that do not decrease.
        std::size_t nextTempo = 0;
        std::int64_t segmentTick = 0;
        double segmentSeconds = 0.0;
        double microsPerBeat = 500000.0; // 120 BPM until the file says otherwise
        auto secondsAt = [&](std::int64_t tick)
        {
            if (division < 0) return (double) tick * fixedSecondsPerTick;
            while (nextTempo < tempos.size() && tempos[nextTempo].tick <= tick)
            {
                // The stretch up to the change is charged at the old tempo before the new one
                // takes over. With 480 ticks a beat and a change from 500000 to 250000 at tick
                // 960, tick 1440 falls at 1.0 + 0.25 = 1.25 s.
                segmentSeconds += (double) (tempos[nextTempo].tick - segmentTick) * microsPerBeat *
                                  secondsPerTickAtOneMicro;
                segmentTick = tempos[nextTempo].tick;
                microsPerBeat = tempos[nextTempo].microsPerBeat;
                ++nextTempo;
            }
            return segmentSeconds + (double) (tick - segmentTick) * microsPerBeat * secondsPerTickAtOneMicro;
        };

        song.events.clear();
        song.events.reserve(pending.size());
        for (auto& p : pending)
        {
            p.event.seconds = secondsAt(p.event.tick);
            song.events.push_back(p.event);
        }
        // Must follow the loop: lastTick is at or after every message, and the walk cannot go
        // back.
        song.lastEventSeconds = secondsAt(lastTick);
        pending.clear();
        pending.shrink_to_fit();
    }
};

} // namespace

bool read(const std::uint8_t* data, std::size_t size, Song& song, std::string& error)
{
    song = Song{};
    error.clear();
    // Null data counts as an empty file, which readFile refuses for its missing header.
    if (data == nullptr) size = 0;
    return Reader(data, size).run(song, error);
}

} // namespace smf
