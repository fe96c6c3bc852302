/*
 * Stores the step patterns as compact text-and-number rows and expands a chosen one into a flat
 * list of parameter writes. seqPatterns owns the one shared table; patternValues(int) looks an
 * entry up in it and passes it to patternValues(const SeqPattern&), which does the expansion.
 * Nothing here touches the sequencer: the caller gets IDs with values and performs the writes
 * itself. The rows use one character per step for play, slide and accent, so a pattern can be read
 * as a line of rhythm.
 */
#include "engine/SeqPatterns.h"

namespace sorkel
{

// Each row needs 16 characters in its three strings, because patternValues reads 16 whatever the
// length says; a shorter note list would be filled with zeros by the language, but a string has no
// such padding. An entry's position is the index patternValues(int) takes, so new patterns added
// at the end leave the existing indices alone.
const std::vector<SeqPattern>& seqPatterns()
{
    // Rate 3 is "1/8", 6 is "1/16" and 0 is "1/4"; notes are semitones above the held key.
    // clang-format off
    static const std::vector<SeqPattern> p = {
        {"Disco - ottave 1/8", 3, 16, {0, 12, 0, 12, 0, 12, 0, 12, 0, 12, 0, 12, 0, 12, 0, 12}, "xxxxxxxxxxxxxxxx", "................", "x...x...x...x..."},
        {"Disco - ottave 1/16", 6, 16, {0, 0, 12, 0, 0, 0, 12, 0, 0, 0, 12, 0, 0, 0, 12, 12}, "x.xxx.xxx.xxx.xx", "................", "x...x...x...x..."},
        {"Disco - giro I-IV-V", 3, 16, {0, 12, 0, 12, 5, 17, 5, 17, 7, 19, 7, 19, 5, 17, 5, 17}, "xxxxxxxxxxxxxxxx", "................", "x...x...x...x..."},
        {"Italo - 16mi in ottava", 6, 16, {0, 12, 7, 10, 0, 12, 7, 10, 0, 12, 7, 10, 0, 12, 7, 10}, "xxxxxxxxxxxxxxxx", "................", "x...x...x...x..."},
        {"Italo - galoppo", 6, 16, {0, 0, 0, 12, 0, 0, 0, 12, 0, 0, 0, 12, 0, 0, 7, 12}, "x.xxx.xxx.xxx.xx", "................", "x...x...x...x..."},
        {"Hi-NRG - pompa", 6, 16, {0, 12, 0, 12, 0, 12, 0, 12, -2, 10, -2, 10, -4, 8, -4, 8}, "xxxxxxxxxxxxxxxx", "................", "x...x...x...x..."},
        {"Acid - classico", 6, 16, {0, 0, 12, 0, 3, 0, 15, 0, 0, 12, 0, 10, 0, 7, 0, 12}, "xx.xxxx.xxx.xxxx", "..s....s....s...", "x..x...x.x...x.."},
        {"Acid - slide lunghe", 6, 16, {0, 12, 10, 7, 0, 12, 15, 12, 0, 3, 5, 7, 10, 7, 5, 3}, "xxxxxxxxxxxxxxxx", ".s.s.s.s.sss.sss", "x...x...x...x..."},
        {"Acid - minimale", 6, 16, {0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 3, 0, 0, 0, 12, 0}, "x.xx.x.xx.xx.x.x", "....s.......s...", "x...x.....x...x."},
        {"Acid - salti", 6, 16, {0, 24, 0, 12, 0, 0, 15, 0, 0, 12, 0, 24, 0, 10, 0, 12}, "xxxxx.xxxxxx.xxx", ".s...........s..", "x.x...x.x.x...x."},
        {"Techno - rolling", 6, 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ".xxx.xxx.xxx.xxx", "................", ".x...x...x...x.."},
        {"Techno - rolling ottava", 6, 16, {0, 0, 0, 12, 0, 0, 0, 12, 0, 0, 0, 12, 0, 0, 0, 12}, ".xxx.xxx.xxx.xxx", "................", ".x...x...x...x.."},
        {"Techno - Berlino", 6, 16, {0, 0, 7, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 12, 10, 7}, ".x.x.x.x.x.x.xxx", "................", ".x...x...x...x.."},
        {"House - controtempo", 3, 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ".x.x.x.x.x.x.x.x", "................", ".x.x.x.x.x.x.x.x"},
        {"House - organ bass", 6, 16, {0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 10, 0, 0, 0, 12, 0}, "..x...x.x.x..xx.", "................", "..x...x...x...x."},
        {"Trance - gate 16mi", 6, 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ".xxx.xxx.xxx.xxx", "................", "..x...x...x...x."},
        {"Psy - terzine", 6, 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -2, -2}, ".xxx.xxx.xxx.xxx", "................", ".x...x...x...x.."},
        {"Minimal - puntini", 6, 16, {0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 7, 0, 0}, "x..x..x...x..x..", "................", "x.....x........."},
        {"Electro - funk", 6, 16, {0, 0, 0, 12, 0, 0, 10, 0, 0, 0, 0, 7, 0, 10, 0, 12}, "x..xx.x.x..x.xxx", "................", "x...x.....x...x."},
        {"Synthwave - ottavi", 3, 16, {0, 0, 0, 0, 0, 0, 0, 0, -4, -4, -4, -4, -2, -2, -2, -2}, "xxxxxxxxxxxxxxxx", "................", "x...x...x...x..."},
        {"Synthwave - galoppo", 6, 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "x.xxx.xxx.xxx.xx", "................", "x...x...x...x..."},
        {"Pop - ottavi e passaggio", 3, 16, {0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5, 7, 7, 7, 7}, "xxxxxxxxxxxxxxxx", "................", "x...x...x...x..."},
        {"Pop - minore i-VI-VII", 3, 16, {0, 0, 0, 0, 0, 0, 0, 0, -4, -4, -4, -4, -2, -2, -2, -2}, "xx.xxx.xxx.xxx.x", "................", "x...x...x...x..."},
        {"Rock - ottavi dritti", 3, 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "xxxxxxxxxxxxxxxx", "................", "x...x...x...x..."},
        {"Rock - ottava finale", 3, 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 10}, "xxxxxxxxxxxxxxxx", "................", "x...x...x...x..."},
        {"Funk - sincopi", 6, 16, {0, 0, 12, 0, 0, 10, 0, 12, 0, 0, 7, 0, 10, 0, 12, 0}, "x..x.xx.x.xxx.x.", "................", "x.....x...x...x."},
        {"Funk - pentatonica", 6, 16, {0, 0, 3, 5, 0, 7, 0, 10, 12, 0, 10, 7, 5, 3, 0, 0}, "x.xxx.xxx.xxxx.x", "................", "x...x...x...x..."},
        {"Funk - slap ottave", 6, 16, {0, 12, 0, 0, 12, 0, 12, 0, 0, 12, 0, 10, 12, 0, 12, 0}, "xx.xx.x.xx.xx.x.", "................", "x...x...x...x..."},
        {"Soul - Motown", 3, 16, {0, 0, 4, 5, 7, 7, 9, 10, 12, 12, 10, 9, 7, 5, 4, 2}, "x.xxxxxxx.xxxxxx", "................", "x...x...x...x..."},
        {"Blues - shuffle", 3, 16, {0, 4, 7, 9, 10, 9, 7, 4, 0, 4, 7, 9, 10, 9, 7, 4}, "xxxxxxxxxxxxxxxx", "................", "x...x...x...x..."},
        {"Walking - quarti", 0, 16, {0, 2, 3, 5, 7, 5, 3, 2, 0, 3, 5, 7, 10, 9, 7, 5}, "xxxxxxxxxxxxxxxx", "................", "x...x...x...x..."},
        {"Dub - profondo", 3, 16, {0, 0, 0, 7, 12, 0, 10, 7, 0, 0, 0, 5, 7, 0, 3, 0}, "x..xx.xx...xx.x.", "................", "x.......x......."},
        {"Reggae - one drop", 3, 16, {0, 0, 0, 0, 7, 5, 3, 0, 0, 0, 0, 0, 7, 10, 7, 5}, "....xxxx....xxxx", "................", "....x.......x..."},
        {"Hip hop - boom bap", 6, 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, -2}, "x.....x...x...x.", "................", "x.........x....."},
        {"Trap - 808 slide", 3, 16, {0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 7, 0, 0, 10, 0, -2}, "x..x....x.x..x.x", "..s......s...s..", "x.......x......."},
        {"Drum & bass - reese", 3, 16, {0, 0, 0, 0, -2, 0, 0, 0, 0, 0, 0, 0, 3, 0, -2, 0}, "x...x...x...x.x.", "...s.......s.s..", "x...x...x...x..."},
        {"Arpeggio minore", 6, 16, {0, 3, 7, 12, 15, 12, 7, 3, 0, 3, 7, 12, 15, 12, 7, 3}, "xxxxxxxxxxxxxxxx", "................", "x...x...x...x..."},
        {"Arpeggio maggiore", 6, 16, {0, 4, 7, 12, 16, 12, 7, 4, 0, 4, 7, 12, 16, 12, 7, 4}, "xxxxxxxxxxxxxxxx", "................", "x...x...x...x..."},
        {"Berlin school - 8 passi", 6, 8, {0, 7, 12, 15, 12, 7, 3, 7, 0, 0, 0, 0, 0, 0, 0, 0}, "xxxxxxxxxxxxxxxx", "................", "x...x..........."},
        {"Tensione - cromatica", 6, 16, {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 1, 1, 0}, "xxxxxxxxxxxxxxxx", "................", "x...x...x...x..."},
        {"Pulsazione - film", 3, 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "xxxxxxxxxxxxxxxx", "................", "x.......x......."},
    };
    // clang-format on
    return p;
}

// Turns the row's columns into per-step writes. Step 3 of "Acid - classico", for instance, has
// note 12, '.' for play, 's' for slide and '.' for accent, and becomes s3Note 12, s3On 0, s3Sl 1,
// s3Ac 0.
std::vector<PatternValue> patternValues(const SeqPattern& pattern)
{
    std::vector<PatternValue> out;
    // The largest possible result: arpRate and seqLen plus four writes for each of 16 steps, 66 in
    // all. A pattern with a negative rate gives 65.
    out.reserve(2 + 16 * 4);
    if (pattern.rate >= 0) out.push_back({"arpRate", (float) pattern.rate});
    // The length is written as it stands and doesn't shorten the loop below. "Berlin school - 8
    // passi" sends seqLen 8 and still writes steps 9 to 16, with note 0 and switched on.
    out.push_back({"seqLen", (float) pattern.length});
    for (int i = 0; i < 16; ++i)
    {
        // Parameter IDs count steps from 1 while the arrays count from 0: i = 0 gives "s1" and i =
        // 15 gives "s16".
        const std::string step = "s" + std::to_string(i + 1);
        // The match is exact and lower case. '.' is the table's sign for off, but any other
        // character would count as off too.
        const bool on = pattern.on[i] == 'x';
        const bool slide = pattern.slide[i] == 's';
        // Two letters mean the same accent; there is a single accent level, so 'a' is not a
        // stronger or weaker 'x'.
        const bool accent = pattern.accent[i] == 'x' || pattern.accent[i] == 'a';
        // The note is sent for a silent step as well. That way a step switched on by hand later
        // plays the pattern's own offset and not one left over from the pattern before.
        out.push_back({step + "Note", (float) pattern.notes[i]});
        // Switches travel as floats like the other values, 1 for on and 0 for off. Writing the
        // zeros matters as much as the ones: without them, steps, slides and accents of the
        // previous pattern would stay on.
        out.push_back({step + "On", on ? 1.0f : 0.0f});
        out.push_back({step + "Sl", slide ? 1.0f : 0.0f});
        out.push_back({step + "Ac", accent ? 1.0f : 0.0f});
    }
    return out;
}

std::vector<PatternValue> patternValues(int index)
{
    // Bound by reference, so looking up one pattern doesn't copy the whole library.
    const auto& library = seqPatterns();
    // Unsigned comparison: negative indices are rejected along with those past the end.
    if ((unsigned) index >= (unsigned) library.size()) return {};
    // The index is known to be in range here, so the unchecked operator[] is enough.
    return patternValues(library[(size_t) index]);
}

} // namespace sorkel
