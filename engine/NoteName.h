#pragma once
// Italian note names for readouts: "DO4" is MIDI note 60.

#include <string>

namespace sorkel
{

// The Italian name of MIDI note n followed by its octave (n / 12 - 1): 60 -> "DO4", 69 -> "LA4",
// 24 -> "DO1". Negative notes count down from "SI-2" for -1.
inline std::string noteNameIt(int n)
{
    static const char* const names[12] = {"DO",  "DO#", "RE",   "RE#", "MI",  "FA",
                                          "FA#", "SOL", "SOL#", "LA",  "LA#", "SI"};
    const int pitchClass = ((n % 12) + 12) % 12;
    const int octave = (n - pitchClass) / 12 - 1;
    return std::string(names[pitchClass]) + std::to_string(octave);
}

} // namespace sorkel
