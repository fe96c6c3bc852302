#pragma once
// The built-in library of sequencer patterns. Each entry is a complete setting of the 16-step
// sequencer (offsets, which steps play, slides, accents, length and usually the step rate);
// choosing one writes these values into the sequencer's parameters, exactly as if every step had
// been set by hand. The sequencer itself only ever reads its parameters.

#include <string>
#include <vector>

namespace sorkel
{

struct SeqPattern
{
    const char* name;   // shown in the chooser
    int rate;           // item index of arpRate ("1/4" = 0 ... "1/32" = 9); negative leaves it alone
    int length;         // value for seqLen, 1..16
    int notes[16];      // s1Note ... s16Note, semitones above the held key
    const char* on;     // 16 characters: step i plays when character i is 'x'
    const char* slide;  // 16 characters: step i slides into the next when character i is 's'
    const char* accent; // 16 characters: step i is accented when character i is 'x' or 'a'
};

// The library, in chooser order. Built on first use (thread-safe) and never changed afterwards.
const std::vector<SeqPattern>& seqPatterns();

// One parameter write of a pattern choice: the parameter ID and its value in real units (choice
// index for arpRate, the length for seqLen, semitones for the notes, 0 or 1 for the switches).
struct PatternValue
{
    std::string id;
    float value;
};

// The writes that choosing the pattern makes, in the order they are made: arpRate (only when the
// pattern has a rate), seqLen, then for each step 1..16 its Note, On, Sl and Ac. All 16 steps
// are written whatever the length, so steps beyond it are left in a known state too.
std::vector<PatternValue> patternValues(const SeqPattern& pattern);

// The same for the pattern at a 0-based library index; an index outside the library gives no
// writes at all.
std::vector<PatternValue> patternValues(int index);

} // namespace sorkel
