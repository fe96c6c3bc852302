/*
 * Turns the command line into a RenderOptions, checking the form and range of numbers on the way.
 * Arguments are taken from left to right, and the first bad one ends the parsing with a one-line
 * error, leaving the options before it already stored. Checks that depend on several arguments,
 * such as the length limit and the number of file names, wait until the whole line has been read.
 * The number parsers accept a text only as a whole, so "512x" is an error and not 512.
 */
#include "RenderOptions.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace
{

// Parses in 64 bits first and then narrows, so 3000000000 is refused instead of wrapping round. On
// failure value keeps what it had.
bool parseInteger(const juce::String& text, int& value)
{
    juce::int64 whole = 0;
    if (!parseWholeInteger(text, whole) || whole < std::numeric_limits<int>::min() ||
        whole > std::numeric_limits<int>::max())
        return false;
    value = (int) whole;
    return true;
}

bool parseNumber(const juce::String& text, double& value)
{
    return parseWholeDecimal(text, value);
}

} // namespace

// Takes an optional sign and then digits alone: no spaces, no point, no exponent. Empty text and a
// lone sign both fail the length test, which also makes t[0] valid further down.
bool parseWholeInteger(const juce::String& text, juce::int64& value)
{
    const std::string t = text.toStdString();
    size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i == t.size()) return false;
    juce::int64 magnitude = 0;
    for (; i < t.size(); ++i)
    {
        if (t[i] < '0' || t[i] > '9') return false;
        // Tested before multiplying, so the sum cannot overflow. The bound is 922337203685477579:
        // ten times that plus 9 is 9223372036854775799, just inside 64 bits. The test does not
        // look at the next digit, so the last eight values below the maximum are refused as well.
        if (magnitude > (std::numeric_limits<juce::int64>::max() - 9) / 10) return false;
        magnitude = magnitude * 10 + (t[i] - '0');
    }
    value = t[0] == '-' ? -magnitude : magnitude;
    return true;
}

// Checks the notation by hand before converting, because strtod alone would also take "inf",
// "nan", hexadecimal and leading spaces. "5.", ".5" and "1e3" pass; "." fails for having no digit,
// and "1e" for having no exponent digit.
bool parseWholeDecimal(const juce::String& text, double& value)
{
    const std::string t = text.toStdString();
    size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < t.size() && t[i] == '.')
        for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) ++digits;
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E'))
    {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exponentDigits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    if (i != t.size()) return false;
    // The text is plain C decimal notation now; strtod reads it in the C locale's terms,
    // which this program never changes.
    value = std::strtod(t.c_str(), nullptr);
    // The notation allows numbers too large for a double: "1e999" becomes infinity and is refused
    // here, although value has been overwritten by then.
    return std::isfinite(value);
}

juce::String renderUsage()
{
    // The ranges for programs, patterns, channels and bits are written out here and again in the
    // checks of parseRenderOptions, so a change to one must be made in both.
    return "usage: sorkel-render [options] INPUT.mid OUTPUT.wav\n"
           "  --rate HZ            sample rate (default 48000)\n"
           "  --block N            block size (default 512)\n"
           "  --channels 1|2       output channels (default 2)\n"
           "  --tail SECONDS       length after the last MIDI event (default 2)\n"
           "  --seconds S          total length (instead of --tail)\n"
           "  --max-seconds S      longest render allowed, asked for or taken from the MIDI\n"
           "                       file (default 36000, ten hours)\n"
           "  --bits 16|24|32      sample format (default 32-bit float)\n"
           "  --program N          factory program 1..19\n"
           "  --preset FILE        load a user preset (.sorkelpreset), as a program loads\n"
           "  --pattern N          sequencer pattern 1..41\n"
           "  --state FILE         load a saved state before rendering\n"
           "  --tuning FILE.scl    play in the tuning of a Scala scale file\n"
           "  --kbm FILE.kbm       map the keys with a Scala keyboard map file\n"
           "  --save-state FILE    write the state after rendering\n"
           "  --host-tempo BPM     play as a host with a running transport at BPM\n"
           "  --set ID=VALUE       set a parameter in real units (a choice by its index or its\n"
           "                       text, a switch by 0/1 or on/off); repeatable\n"
           "  --list-params        list the parameters and exit\n"
           "  --                   end of options: what follows are the two file names\n"
           "Options are applied in this order: program, preset, pattern, state, tuning and\n"
           "keyboard map, then each --set.\n"
           "Rates, block sizes and other counts are whole numbers; lengths and tempos may be\n"
           "decimals. A state file may hold at most 4 MB.\n";
}

// Options may come in any order and between the file names. When one is repeated the last value
// wins, except for --set, whose entries pile up in the order given.
bool parseRenderOptions(int argc, const char* const* argv, RenderOptions& o, juce::String& error)
{
    juce::StringArray positional;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg = juce::String::fromUTF8(argv[i]);
        // Only a double dash marks an option, so "-x" counts as a file name. After a bare "--"
        // even "--odd.mid" does.
        if (optionsEnded || !arg.startsWith("--"))
        {
            positional.add(arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Every option but the flags takes one value, given as "--opt value" or "--opt=value".
        juce::String name = arg, value;
        bool hasValue = false;
        if (arg.containsChar('='))
        {
            // Splits at the first equals sign only, so "--set=a=3" gives the name "--set" and the
            // value "a=3".
            name = arg.upToFirstOccurrenceOf("=", false, false);
            value = arg.fromFirstOccurrenceOf("=", false, false);
            hasValue = true;
        }
        if (name == "--list-params")
        {
            o.listParams = true;
            continue;
        }
        if (name == "--help")
        {
            o.help = true;
            continue;
        }
        if (!hasValue)
        {
            if (i + 1 >= argc)
            {
                error = name + " needs a value";
                return false;
            }
            // The next argument is taken as it stands, even if it looks like an option: "--rate
            // --block" fails because "--block" is no number. Advancing i keeps it from being read
            // again.
            value = juce::String::fromUTF8(argv[++i]);
        }

        double number = 0.0;
        int whole = 0;
        if (name == "--rate")
        {
            if (!parseInteger(value, whole) || whole < 8000 || whole > 384000)
            {
                error = "--rate must be a whole number of Hz from 8000 to 384000, not '" + value + "'";
                return false;
            }
            o.rate = whole;
        }
        else if (name == "--block")
        {
            if (!parseInteger(value, whole) || whole < 1 || whole > 65536)
            {
                error = "--block must be a block size from 1 to 65536, not '" + value + "'";
                return false;
            }
            o.block = whole;
        }
        else if (name == "--channels")
        {
            if (!parseInteger(value, whole) || (whole != 1 && whole != 2))
            {
                error = "--channels must be 1 or 2, not '" + value + "'";
                return false;
            }
            o.channels = whole;
        }
        else if (name == "--tail")
        {
            if (!parseNumber(value, number) || number < 0.0 || number > 3600.0)
            {
                error = "--tail must be 0 to 3600 seconds, not '" + value + "'";
                return false;
            }
            o.tail = number;
        }
        else if (name == "--seconds")
        {
            // Compared with the largest limit that can be asked for, not with o.maxSeconds,
            // because a --max-seconds further along the line may still raise that. The actual
            // limit is checked after the loop.
            if (!parseNumber(value, number) || number < 0.0 || number > largestMaxSeconds)
            {
                error = "--seconds must be a number of seconds from 0 up to --max-seconds (36000 unless "
                        "raised), not '" +
                        value + "'";
                return false;
            }
            o.seconds = number;
        }
        else if (name == "--max-seconds")
        {
            if (!parseNumber(value, number) || number <= 0.0 || number > largestMaxSeconds)
            {
                error =
                    "--max-seconds must be a number of seconds above 0 and up to 1e9, not '" + value + "'";
                return false;
            }
            o.maxSeconds = number;
        }
        else if (name == "--bits")
        {
            if (!parseInteger(value, whole) || (whole != 16 && whole != 24 && whole != 32))
            {
                error = "--bits must be 16, 24 or 32, not '" + value + "'";
                return false;
            }
            o.bits = whole;
        }
        else if (name == "--program")
        {
            if (!parseInteger(value, whole) || whole < 1 || whole > 19)
            {
                error = "--program must be a program number from 1 to 19, not '" + value + "'";
                return false;
            }
            o.program = whole;
        }
        else if (name == "--pattern")
        {
            if (!parseInteger(value, whole) || whole < 1 || whole > 41)
            {
                error = "--pattern must be a pattern number from 1 to 41, not '" + value + "'";
                return false;
            }
            o.pattern = whole;
        }
        else if (name == "--state")
            o.state = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else if (name == "--preset")
            o.preset = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else if (name == "--tuning")
            o.tuning = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else if (name == "--kbm")
            o.keyboardMap = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else if (name == "--save-state")
            o.saveState = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else if (name == "--host-tempo")
        {
            if (!parseNumber(value, number) || number <= 1.0 || number > 999.0)
            {
                error = "--host-tempo must be a tempo above 1 and up to 999 BPM, not '" + value + "'";
                return false;
            }
            o.hostTempo = number;
        }
        else if (name == "--set")
        {
            if (!value.containsChar('='))
            {
                error = "--set takes ID=VALUE, not '" + value + "'";
                return false;
            }
            // The value may itself contain equals signs: "a = b=c" gives "a" and "b=c". Whether
            // the ID exists is not checked here.
            o.sets.emplace_back(value.upToFirstOccurrenceOf("=", false, false).trim(),
                                value.fromFirstOccurrenceOf("=", false, false).trim());
        }
        else
        {
            error = "unknown option " + name + " (see --help)";
            return false;
        }
    }

    // Neither request needs file names, so input and output are left unset and the caller must
    // look at these two flags first. A bad option anywhere on the line has already failed by now.
    if (o.help || o.listParams) return true;
    // The order of the two options does not matter here. "--seconds 40000" fails against a limit
    // of 36000 but passes with "--max-seconds 50000"; a length equal to the limit is accepted.
    if (o.seconds && *o.seconds > o.maxSeconds)
    {
        error = "--seconds " + juce::String(*o.seconds) + " is longer than the limit of " +
                juce::String(o.maxSeconds) + " s (raise it with --max-seconds)";
        return false;
    }
    if (positional.size() != 2)
    {
        error = "expected INPUT.mid and OUTPUT.wav (see --help)";
        return false;
    }
    // getChildFile resolves a relative name against the working directory and takes an absolute
    // path as it is. The file options above work the same way.
    o.input = juce::File::getCurrentWorkingDirectory().getChildFile(positional[0]);
    o.output = juce::File::getCurrentWorkingDirectory().getChildFile(positional[1]);
    return true;
}
