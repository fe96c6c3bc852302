#pragma once
// Command line of sorkel-render.

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

struct RenderOptions
{
    juce::File input, output;
    double rate = 48000.0;
    int block = 512;
    int channels = 2;
    double tail = 2.0;                     // seconds after the last MIDI event
    std::optional<double> seconds;         // total length, overrides the tail
    double maxSeconds = 36000.0;           // the longest render, whether asked for or taken from a file
    int bits = 32;                         // 16, 24 or 32 (float)
    std::optional<int> program;            // 1-based, as the program chooser numbers them
    std::optional<int> pattern;            // 1-based pattern library entry
    std::optional<juce::File> preset;      // user preset file, applied after the program
    std::optional<juce::File> state;       // blob loaded before rendering (at most maxStateFileBytes)
    std::optional<juce::File> tuning;      // Scala scale (.scl), applied after the state
    std::optional<juce::File> keyboardMap; // Scala keyboard map (.kbm), applied with the scale
    std::optional<juce::File> saveState;
    std::optional<double> hostTempo; // act as a host whose transport plays from 0 at this tempo
    std::vector<std::pair<juce::String, juce::String>> sets; // --set ID=VALUE, in order
    bool listParams = false;
    bool help = false;
};

// The largest state file read: Sorkel writes a few kilobytes.
constexpr juce::int64 maxStateFileBytes = 4 << 20;

// The default and the largest value of --max-seconds: ten hours, and about 31 years (so that
// a sample count at 384 kHz stays far inside 64 bits).
constexpr double defaultMaxSeconds = 36000.0;
constexpr double largestMaxSeconds = 1.0e9;

// Whole-text numbers: an optional sign and decimal digits (an integer), or that with an
// optional fraction and exponent (a decimal). No blanks, no hexadecimal, no "inf" or "nan".
bool parseWholeInteger(const juce::String& text, juce::int64& value);
bool parseWholeDecimal(const juce::String& text, double& value);

// Parses argv. On failure returns false and sets error to a one-line message.
bool parseRenderOptions(int argc, const char* const* argv, RenderOptions& options, juce::String& error);

juce::String renderUsage();
