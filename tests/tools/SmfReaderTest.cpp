// The renderer's MIDI reader on byte strings: the Standard MIDI File read as it is written
// (chunks, headers, meta, system-exclusive and escape events by their lengths, running status,
// RMID files), the tracks merged in time with note-offs first, the tempo map, and a message
// with the byte offset for every file it cannot read. A seeded loop over damaged files checks
// that nothing it accepts is nonsense.

#include "render/SmfReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Joins the parts in order. A braced list inside the call becomes a Bytes of its own, so raw event
// bytes and ready-made chunks can be mixed freely. An empty part adds nothing.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Standard MIDI File lengths are big-endian, highest byte first: 100 becomes 00 00 00 64. The
// casts keep the low eight bits of each shifted value.
Bytes be32(std::uint32_t v)
{
    return {(std::uint8_t)(v >> 24), (std::uint8_t)(v >> 16), (std::uint8_t)(v >> 8), (std::uint8_t) v};
}

// RIFF sizes are little-endian, so the RMID cases need this one and not be32: 12 becomes 0C 00 00
// 00.
Bytes le32(std::uint32_t v)
{
    return {(std::uint8_t) v, (std::uint8_t)(v >> 8), (std::uint8_t)(v >> 16), (std::uint8_t)(v >> 24)};
}

// The length field is taken from the body, so a chunk built here is always consistent. Cases that
// need a false length write the id and be32 by hand instead. The id must have at least four
// characters, as exactly four are copied.
Bytes chunk(const char* id, const Bytes& body)
{
    return cat({Bytes(id, id + 4), be32((std::uint32_t) body.size()), body});
}

// The format and the track count get a high byte of 0, so they must stay below 256. The division
// uses both bytes: 480 becomes 01 E0, and a SMPTE value such as 0xE728 passes through unchanged.
// Extra bytes lengthen the chunk, because chunk() counts them: two of them make a header of 8.
Bytes header(int format, int tracks, int division, const Bytes& extra = {})
{
    Bytes body = {0,
                  (std::uint8_t) format,
                  0,
                  (std::uint8_t) tracks,
                  (std::uint8_t)(division >> 8),
                  (std::uint8_t) division};
    return chunk("MThd", cat({body, extra}));
}

// Adds no end-of-track event. The caller appends endOfTrack, which lets a case leave it out, put
// it later or place bytes behind it.
Bytes track(const Bytes& events)
{
    return chunk("MTrk", events);
}

// A delta time of 0, then meta event 2F with a length of 0.
const Bytes endOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// A note A2 from 0 to 480 ticks (half a second at 120 BPM, 480 ticks a beat).
const Bytes noteEvents = {0x00, 0x90, 0x39, 0x64, 0x83, 0x60, 0x80, 0x39, 0x00};
// Built from the constants above it, which must stay defined first: namespace-scope objects in one
// file are initialised in the order they are written. The delta time 83 60 in the note is 3 * 128
// + 96 = 480 ticks. The file has 14 bytes of header, 8 of track header and 13 of events.
const Bytes plainSong = cat({header(0, 1, 480), track(cat({noteEvents, endOfTrack}))});

// "seconds:bytes|..." of every event, then "end" and the last event's time.
std::string describe(const smf::Song& song)
{
    std::string s;
    char text[64];
    for (const auto& e : song.events)
    {
        // %g prints six significant digits, which hides rounding in the last places of a double
        // and keeps the expected strings short: half a second is "0.5", zero is "0".
        std::snprintf(text, sizeof text, "%g:", e.seconds);
        s += text;
        // Goes by the event's own size, so a two-byte message prints two bytes and a wrong size
        // shows up in the text.
        for (int i = 0; i < e.size; ++i)
        {
            std::snprintf(text, sizeof text, i ? " %02X" : "%02X", e.bytes[i]);
            s += text;
        }
        s += "|";
    }
    std::snprintf(text, sizeof text, "end %g", song.lastEventSeconds);
    return s + text;
}

// An empty string means the file was refused. It cannot be mistaken for a song without events,
// because describe() always writes at least the "end" part. The reader's message stays in error
// for the caller.
std::string readDescribed(const Bytes& b, std::string& error)
{
    smf::Song song;
    if (!smf::read(b.data(), b.size(), song, error)) return "";
    return describe(song);
}

} // namespace

TEST(SmfReader, ReadsTheFormatAsItIsWritten)
{
    // Shared by the cases whose extra bytes must change nothing: the reader has to give exactly
    // the events and times of plainSong.
    const std::string plain = "0:90 39 64|0.5:80 39 00|end 0.5";
    struct Case
    {
        const char* what;
        Bytes file;
        std::string expected;
    };
    // Some numbers behind the table. Tempo bytes 0F 42 40 are 1,000,000 microseconds a beat, so
    // 480 ticks take 1 s. In 0xE728 the high byte is -25 as a signed value and the low one is 40;
    // the delta 83 74 is 500 ticks, hence 0.5 s. The LIST chunk of 3 bytes is followed by one pad
    // byte, as RIFF chunks start at even offsets, and the outer size counts it. The longest delta,
    // 268,435,455 ticks, is 279,620.27 s, which %g prints as 279620.
    const Case cases[] = {
        {"a plain type 0 file", plainSong, plain},
        {"a header of 8 bytes", cat({header(0, 1, 480, {0xAB, 0xCD}), track(cat({noteEvents, endOfTrack}))}),
         plain},
        {"an unknown chunk before the track",
         cat({header(0, 1, 480), chunk("XFIH", {1, 2, 3, 4}), track(cat({noteEvents, endOfTrack}))}), plain},
        {"padding after the last track", cat({plainSong, Bytes(3, 0)}), plain},
        {"a whole empty chunk of padding after the last track", cat({plainSong, Bytes(16, 0)}), plain},
        {"an RMID file",
         cat({Bytes{'R', 'I', 'F', 'F'}, le32((std::uint32_t)(4 + 8 + plainSong.size())),
              Bytes{'R', 'M', 'I', 'D'}, Bytes{'d', 'a', 't', 'a'}, le32((std::uint32_t) plainSong.size()),
              plainSong}),
         plain},
        {"an RMID file with a LIST chunk first",
         cat({Bytes{'R', 'I', 'F', 'F'}, le32((std::uint32_t)(4 + 8 + 3 + 1 + 8 + plainSong.size())),
              Bytes{'R', 'M', 'I', 'D'}, Bytes{'L', 'I', 'S', 'T'}, le32(3), Bytes{'a', 'b', 'c', 0},
              Bytes{'d', 'a', 't', 'a'}, le32((std::uint32_t) plainSong.size()), plainSong}),
         plain},
        {"an escape event, passed over by its length",
         cat({header(0, 1, 480), track(cat({{0x00, 0xF7, 0x03, 0x90, 0x40, 0x40}, noteEvents, endOfTrack}))}),
         plain},
        {"a system-exclusive event, passed over by its length",
         cat({header(0, 1, 480),
              track(cat({{0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, noteEvents, endOfTrack}))}),
         plain},
        {"a tempo of no bytes is ignored",
         cat({header(0, 1, 480), track(cat({{0x00, 0xFF, 0x51, 0x00}, noteEvents, endOfTrack}))}), plain},
        {"a tempo of four bytes is ignored",
         cat({header(0, 1, 480),
              track(cat({{0x00, 0xFF, 0x51, 0x04, 0x0F, 0x42, 0x40, 0x00}, noteEvents, endOfTrack}))}),
         plain},
        {"a tempo of 60 BPM",
         cat({header(0, 1, 480),
              track(cat({{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}, noteEvents, endOfTrack}))}),
         "0:90 39 64|1:80 39 00|end 1"},
        {"running status, a note-on of velocity 0 as its end",
         cat({header(0, 1, 480), track(cat({{0x00, 0x90, 0x39, 0x64, 0x83, 0x60, 0x39, 0x00}, endOfTrack}))}),
         "0:90 39 64|0.5:90 39 00|end 0.5"},
        {"running status carried over a meta event",
         cat({header(0, 1, 480),
              track(cat({{0x00, 0x90, 0x39, 0x64, 0x00, 0xFF, 0x01, 0x01, 'x', 0x83, 0x60, 0x39, 0x00},
                         endOfTrack}))}),
         "0:90 39 64|0.5:90 39 00|end 0.5"},
        {"program change and channel pressure take one data byte",
         cat({header(0, 1, 480), track(cat({{0x00, 0xC0, 0x05, 0x00, 0xD0, 0x40, 0x00, 0x41}, endOfTrack}))}),
         "0:C0 05|0:D0 40|0:D0 41|end 0"},
        {"nothing after the end of the track is read",
         cat({header(0, 1, 480), track(cat({noteEvents, endOfTrack, {0x00, 0x90, 0x40, 0x40}}))}), plain},
        {"the last event's time includes a later end of track",
         cat({header(0, 1, 480), track(cat({noteEvents, {0x83, 0x60, 0xFF, 0x2F, 0x00}}))}),
         "0:90 39 64|0.5:80 39 00|end 1"},
        {"a track without an end-of-track event", cat({header(0, 1, 480), track(noteEvents)}), plain},
        {"SMPTE time: 25 frames of 40 ticks, 1000 ticks a second",
         cat({header(0, 1, 0xE728), track(cat({{0x83, 0x74, 0x90, 0x39, 0x64}, endOfTrack}))}),
         "0.5:90 39 64|end 0.5"},
        {"a tempo in the second track times the first one's notes",
         cat({header(1, 2, 480), track(cat({{0x87, 0x40, 0x90, 0x39, 0x64}, endOfTrack})),
              track(cat({{0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}, endOfTrack}))}),
         "1.5:90 39 64|end 1.5"}, // 480 ticks at 120 BPM, then 480 at 60 BPM
        // At one tick a note-off comes before a note-on, whichever track holds it ...
        {"a note-off in a later track than the note-on of the same tick",
         cat({header(1, 2, 480), track(cat({{0x83, 0x60, 0x90, 0x39, 0x64}, endOfTrack})),
              track(cat({{0x00, 0x90, 0x39, 0x50, 0x83, 0x60, 0x80, 0x39, 0x00}, endOfTrack}))}),
         "0:90 39 50|0.5:80 39 00|0.5:90 39 64|end 0.5"},
        // ... and everything else keeps the file's order, track by track.
        {"other events of one tick in track order, then in file order",
         cat({header(1, 2, 480), track(cat({{0x00, 0xB0, 0x4A, 0x10, 0x00, 0xE0, 0x00, 0x40}, endOfTrack})),
              track(cat({{0x00, 0xB0, 0x4A, 0x20, 0x00, 0x90, 0x39, 0x64}, endOfTrack}))}),
         "0:B0 4A 10|0:E0 00 40|0:B0 4A 20|0:90 39 64|end 0"},
        {"the longest delta time",
         cat({header(0, 1, 480), track(cat({{0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x39, 0x64}, endOfTrack}))}),
         "279620:90 39 64|end 279620"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string error;
        // A refused file yields "", which matches no expected text, so the reader's message is
        // printed with the failure.
        EXPECT_EQ(readDescribed(c.file, error), c.expected) << error;
    }
}

TEST(SmfReader, SaysWhatIsWrongAndWhere)
{
    struct Case
    {
        const char* what;
        Bytes file;
        std::string message; // the whole message
    };
    // The offsets follow from the layout. A normal header fills bytes 0 to 13, with its length at
    // 4, the track count at 10 and the division at 12. The first track's id is at 14, its length
    // at 18 and its first delta time at 22, so a status byte after a one-byte delta is at 23. A
    // header and one track holding only endOfTrack end at 14 + 8 + 4 = 26, where the second track
    // is missed.
    const Case cases[] = {
        {"no bytes", {}, "not a Standard MIDI File: no MThd header at byte 0"},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "not a Standard MIDI File: no MThd header at byte 0"},
        {"a header of 4 bytes", cat({chunk("MThd", {0, 0, 0, 1}), track(endOfTrack)}),
         "header chunk of 4 bytes, fewer than 6 at byte 4"},
        {"a cut header", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0},
         "header chunk cut short: it claims 6 bytes, 2 follow at byte 4"},
        {"type 2", cat({header(2, 1, 480), track(endOfTrack)}),
         "a type 2 MIDI file; only types 0 and 1 are supported"},
        {"no tracks", header(0, 0, 480), "the header announces no tracks at byte 10"},
        {"time division 0", cat({header(0, 1, 0), track(endOfTrack)}),
         "time division of 0 ticks per quarter note at byte 12"},
        {"SMPTE of 31 frames", cat({header(0, 1, 0xE101), track(endOfTrack)}),
         "SMPTE time division of 31 frames a second at byte 12"},
        {"fewer tracks than announced", cat({header(1, 2, 480), track(endOfTrack)}),
         "the file ends after 1 of 2 tracks at byte 26"},
        {"a track cut short", cat({header(0, 1, 480), be32(0x4D54726B), be32(100), endOfTrack}),
         "track 1 cut short: it claims 100 bytes, 4 follow at byte 18"},
        {"an unknown chunk cut short", cat({header(0, 1, 480), Bytes{'X', 'X', 'X', 'X'}, be32(9), {1}}),
         "chunk 'XXXX' cut short: it claims 9 bytes, 1 follow at byte 18"},
        {"a track that starts with running status",
         cat({header(0, 1, 480), track(cat({{0x00, 0x39, 0x64}, endOfTrack}))}),
         "track 1 has the data byte 0x39 with no status byte before it at byte 23"},
        {"a delta time of five bytes",
         cat({header(0, 1, 480), track(cat({{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 0x39, 0x64}, endOfTrack}))}),
         "a delta time longer than four bytes at byte 22"},
        {"a delta time without its event", cat({header(0, 1, 480), track({0x00, 0x90, 0x39, 0x64, 0x10})}),
         "track 1 ends after a delta time, without its event at byte 27"},
        {"a meta event longer than its track", cat({header(0, 1, 480), track({0x00, 0xFF, 0x01, 0x10, 'a'})}),
         "meta event 0x01 of 16 bytes runs past the end of track 1 at byte 23"},
        {"an escape longer than its track", cat({header(0, 1, 480), track({0x00, 0xF7, 0x05, 0x90})}),
         "escape event of 5 bytes runs past the end of track 1 at byte 23"},
        {"a status byte a file cannot hold", cat({header(0, 1, 480), track(cat({{0x00, 0xF4}, endOfTrack}))}),
         "track 1 has the status byte 0xF4, which a file cannot hold at byte 23"},
        {"a status byte inside a message",
         cat({header(0, 1, 480), track(cat({{0x00, 0x90, 0x39, 0x90}, endOfTrack}))}),
         "channel message 0x90 has the status byte 0x90 where a data byte belongs at byte 25"},
        {"a message cut by the end of its track", cat({header(0, 1, 480), track({0x00, 0x90, 0x39})}),
         "track 1 ends inside a channel message at byte 23"},
        {"an RMID file without data",
         cat({Bytes{'R', 'I', 'F', 'F'}, le32(12), Bytes{'R', 'M', 'I', 'D'}, Bytes{'L', 'I', 'S', 'T'},
              le32(0)}),
         "RMID file without a data chunk at byte 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_EQ(readDescribed(c.file, error), "");
        // Compares the complete text, so a change of wording or of the reported offset in the
        // reader has to be made here as well.
        EXPECT_EQ(error, c.message);
    }
}

TEST(SmfReader, EveryCutOfAFileIsRefused)
{
    // The header announces two tracks and the second chunk's length reaches the last byte, so any
    // shorter prefix lacks something that was promised. The events include tempo, note, controller
    // and system-exclusive, so cuts fall inside different kinds.
    const Bytes file =
        cat({header(1, 2, 96), track(cat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, endOfTrack})),
             track(cat({noteEvents, {0x10, 0xB0, 0x01, 0x40, 0x00, 0xF0, 0x01, 0xF7}, endOfTrack}))});
    std::string error;
    // The whole file must be readable first. Otherwise the loop would pass for a file that is
    // refused for some other reason.
    ASSERT_NE(readDescribed(file, error), "") << error;
    // Starts at 0, the empty file, and stops one byte short of the whole file, which is valid.
    for (size_t length = 0; length < file.size(); ++length)
    {
        SCOPED_TRACE(length);
        // A copy of exactly this length, so the buffer ends where the size given to the reader
        // says it does.
        const Bytes cut(file.begin(), file.begin() + (long) length);
        EXPECT_EQ(readDescribed(cut, error), "");
        EXPECT_NE(error.find(" at byte "), std::string::npos) << error;
    }
}

TEST(SmfReader, AHundredThousandTempoChangesFollowOneAnother)
{
    // Half a beat at 120 BPM, half a beat at 60 BPM, and again, 50,000 times (96 ticks a beat),
    // then one note: each pair of halves lasts 0.25 s + 0.5 s.
    constexpr int pairs = 50000;
    // Only these events are in the track. Each pass adds 96 ticks, so the note falls on tick
    // 4,800,000 at 37,500 s.
    Bytes events;
    for (int i = 0; i < pairs; ++i)
    {
        events.insert(events.end(), {0x30, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}); // after 48 ticks: 60 BPM
        events.insert(events.end(), {0x30, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}); // after 48 more: 120 BPM
    }
    events.insert(events.end(), {0x00, 0x90, 0x39, 0x64});
    const Bytes file = cat({header(0, 1, 96), track(cat({events, endOfTrack}))});
    smf::Song song;
    std::string error;
    ASSERT_TRUE(smf::read(file.data(), file.size(), song, error)) << error;
    // Tempo changes shape the times but are not listed as events, so only the note remains. The
    // assertion also guards the index below.
    ASSERT_EQ(song.events.size(), 1u);
    // At 37,500 s a float can only step by about 0.004 s, so this tolerance needs double precision
    // throughout, with room for the rounding of 100,000 tempo segments.
    EXPECT_NEAR(song.events[0].seconds, pairs * 0.75, 1e-6);
}

TEST(SmfReader, DamagedFilesAreReadSensiblyOrRefusedWithAnOffset)
{
    // Three starting points that reach different code: the plain file, a type 1 file with tempo
    // changes, running status, system-exclusive and escape events, and an RMID wrapper.
    const std::vector<Bytes> seeds = {
        plainSong,
        cat({header(1, 3, 480),
             track(cat(
                 {{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x83, 0x60, 0xFF, 0x51, 0x03, 0x0A, 0x2C, 0x2B},
                  endOfTrack})),
             track(cat({{0x00, 0x90, 0x2D, 0x64, 0x83, 0x60, 0x2D, 0x00, 0x00, 0xF0, 0x03, 0x01, 0x02, 0xF7,
                         0x00, 0xE0, 0x00, 0x40},
                        endOfTrack})),
             track(cat({{0x00, 0xF7, 0x02, 0xB0, 0x01, 0x81, 0x00, 0xC0, 0x03, 0x00, 0x90, 0x30, 0x50, 0x10,
                         0x80, 0x30, 0x00},
                        endOfTrack}))}),
        cat({Bytes{'R', 'I', 'F', 'F'}, le32((std::uint32_t)(4 + 8 + plainSong.size())),
             Bytes{'R', 'M', 'I', 'D'}, Bytes{'d', 'a', 't', 'a'}, le32((std::uint32_t) plainSong.size()),
             plainSong}),
    };
    // A fixed seed, and raw generator values reduced with % instead of a library distribution,
    // give the same damaged files on each run and with each standard library.
    std::mt19937 random(20261230);
    int accepted = 0, refused = 0;
    for (int round = 0; round < 20000; ++round)
    {
        // A fresh copy each round, taking the seeds in turn, so damage does not pile up from one
        // round to the next.
        Bytes b = seeds[(size_t) round % seeds.size()];
        const int edits = 1 + (int) (random() % 4);
        // An edit can leave the file empty, and random() % b.size() would then divide by zero.
        for (int k = 0; k < edits && !b.empty(); ++k)
        {
            const size_t at = random() % b.size();
            // Bytes that carry meaning in a track: the highest data byte and lowest status byte,
            // the system-exclusive, escape and meta markers, and the meta types for end of track
            // and tempo. Purely random bytes would hit them seldom.
            static const std::uint8_t special[] = {0x00, 0x7F, 0x80, 0xF0, 0xF7, 0xFF, 0x2F, 0x51};
            switch (random() % 5)
            {
            case 0:
                b[at] = (std::uint8_t) random();
                break;
            case 1:
                b[at] = special[random() % 8];
                break;
            case 2:
                // Inserting and erasing shift what follows while the stored chunk lengths stay as
                // they were, so the reader meets lengths that no longer fit.
                b.insert(b.begin() + (long) at, (std::uint8_t) random());
                break;
            case 3:
                b.erase(b.begin() + (long) at);
                break;
            default:
                // Cuts the file to its first at bytes, which may be none.
                b.resize(at);
                break;
            }
        }
        smf::Song song;
        std::string error;
        if (!smf::read(b.data(), b.size(), song, error))
        {
            ++refused;
            ASSERT_FALSE(error.empty());
            // The message for an unsupported type carries no offset, so it is let through by its
            // "type " text.
            const bool located =
                error.find(" at byte ") != std::string::npos || error.find("type ") != std::string::npos;
            ASSERT_TRUE(located) << error;
            continue;
        }
        ++accepted;
        ASSERT_TRUE(song.format == 0 || song.format == 1);
        ASSERT_GE(song.tracks, 1);
        std::int64_t lastTick = 0;
        double lastSeconds = 0.0;
        for (const auto& e : song.events)
        {
            // Only channel messages may reach the song: status bytes from 0x80 to 0xEF. Meta,
            // system-exclusive and escape events must have been dealt with inside the reader.
            ASSERT_GE(e.bytes[0], 0x80);
            ASSERT_LE(e.bytes[0], 0xEF);
            const int kind = e.bytes[0] >> 4;
            // Program change (0xC) and channel pressure (0xD) have one data byte, the other
            // channel messages two; the size counts the status byte too.
            ASSERT_EQ(e.size, (kind == 0xC || kind == 0xD) ? 2 : 3);
            for (int i = 1; i < e.size; ++i) ASSERT_LT(e.bytes[i], 0x80);
            // Equal ticks are allowed, since several events may share one. Starting from 0 also
            // rules out a negative first tick.
            ASSERT_GE(e.tick, lastTick);
            // An infinite time would pass the order check below, so it is excluded separately.
            ASSERT_TRUE(std::isfinite(e.seconds));
            ASSERT_GE(e.seconds, lastSeconds);
            lastTick = e.tick;
            lastSeconds = e.seconds;
        }
        // May be later than the last listed event, because an end-of-track event counts as well.
        // For a song without events it must still not be negative.
        ASSERT_GE(song.lastEventSeconds, lastSeconds);
    }
    // The loop tried both sides.
    EXPECT_GT(accepted, 500);
    // Both bounds lie far below the 20,000 rounds. They catch a reader or an edit mix that accepts
    // or refuses nearly everything, which would leave one branch untested.
    EXPECT_GT(refused, 1000);
}
