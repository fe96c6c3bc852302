// Scala scale and keyboard-map files, read as the Scala program defines them, and the key table
// a tuning gives the voice.

#include "engine/Tuning.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace sorkel
{

namespace
{

// Numbers in the files are read with from_chars: the host's locale never changes the decimal point.
constexpr long long saturation = 1000000000000LL; // whole numbers saturate here instead of overflowing

// Line ends are not in the list because LineReader has already taken them off. The fixed list also
// keeps the host's locale out, which std::isspace would not.
bool isBlank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}
bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Only moves the ends of the view, so the result points into the caller's buffer and is valid just
// as long as that is. A line of blanks gives an empty view.
std::string_view trim(std::string_view s) noexcept
{
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The first blank-separated word of a line; what follows it is a remark the formats ignore.
std::string_view firstToken(std::string_view line) noexcept
{
    line = trim(line);
    std::size_t end = 0;
    while (end < line.size() && !isBlank(line[end])) ++end;
    // Empty for a blank line, which is how the parsers recognise one. "3/2 perfect fifth" gives
    // "3/2".
    return line.substr(0, end);
}

// Comment lines start with '!' (blanks before it are tolerated).
bool isComment(std::string_view line) noexcept
{
    line = trim(line);
    return !line.empty() && line.front() == '!';
}

// Splits the text into lines at "\n", "\r\n" or a lone "\r"; lines are numbered from 1.
class LineReader
{
public:
    // Keeps a view and no copy: the text must outlive the reader and the lines taken from it.
    explicit LineReader(std::string_view textToRead) : text(textToRead)
    {
        // Without this the mark would stick to the first line, and a leading '!' there would no
        // longer be seen as a comment.
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3); // a UTF-8 byte-order mark
    }

    // Gives the next line without its terminator, or returns false at the end and leaves line as
    // it was. A terminator at the very end of the text does not produce an extra empty line.
    bool next(std::string_view& line) noexcept
    {
        if (pos >= text.size()) return false;
        std::size_t end = pos;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        line = text.substr(pos, end - pos);
        pos = end;
        // Steps over the terminator, if there is one. In "a\r\nb" the first line ends at 1 and the
        // next starts at 3; taking "\r\n" as two ends would count a line too many and put wrong
        // numbers in the messages.
        if (pos < text.size())
            pos += text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2u : 1u;
        ++number;
        return true;
    }

    int lineNumber() const noexcept { return number; }
    // The line to name when the file ends too early: its last line (1 for an empty file).
    int lastLine() const noexcept { return number > 0 ? number : 1; }

private:
    std::string_view text;
    std::size_t pos = 0;
    int number = 0;
};

// A whole number (an optional sign and digits, nothing else), saturating at +-saturation.
bool parseWhole(std::string_view token, long long& value) noexcept
{
    bool negative = false;
    if (!token.empty() && (token.front() == '-' || token.front() == '+'))
    {
        negative = token.front() == '-';
        token.remove_prefix(1);
    }
    // A sign by itself is not a number.
    if (token.empty()) return false;
    long long v = 0;
    for (char c : token)
    {
        if (!isDigit(c)) return false;
        // Below a tenth of the limit one more digit can't pass it: 99999999999 becomes at most
        // 999999999999. From there on v sticks at the limit, so a very long number ends up as a
        // large value that the callers' range checks refuse, and not as a wrapped one.
        v = v >= saturation / 10 ? saturation : v * 10 + (c - '0');
    }
    value = negative ? -v : v;
    return true;
}

// A decimal number (digits with an optional point and exponent, an optional sign), finite.
bool parseDecimal(std::string_view token, double& value) noexcept
{
    // from_chars takes a leading '-' but no '+', so the plus sign has to go first.
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    // Used for the checks alone; from_chars below still gets the token with its minus sign.
    const std::string_view digits = !token.empty() && token.front() == '-' ? token.substr(1) : token;
    // from_chars would also take "inf", "nan" and hexadecimal forms; the files use none of them.
    if (digits.empty() || !(isDigit(digits.front()) || digits.front() == '.')) return false;
    for (char c : digits)
        if (!(isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) return false;
    double v = 0.0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    // from_chars stops quietly at the first character it can't use, so success also needs the end
    // to be reached: "1.2.3" reads as 1.2 with ".3" left over and is refused.
    if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// One of a ratio's two numbers: digits only, above zero, finite.
bool parseRatioPart(std::string_view token, double& value) noexcept
{
    // Catches a missing side of the slash, as in "3/" or "/2".
    if (token.empty()) return false;
    for (char c : token)
        if (!isDigit(c)) return false;
    double v = 0.0;
    // Read as a double and not as an integer, so ratios with very long numbers work, at a double's
    // precision.
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool fail(TuningError& error, const std::string& file, int line, std::string what, std::string whatIt)
{
    error.file = file;
    error.line = line;
    error.what = std::move(what);
    error.whatIt = std::move(whatIt);
    return false;
}

std::string quoted(std::string_view token)
{
    // Long garbage is cut so the message stays one readable line.
    constexpr std::size_t longest = 40;
    if (token.size() > longest) return "'" + std::string(token.substr(0, longest)) + "...'";
    return "'" + std::string(token) + "'";
}

// Division rounded down, where C++ rounds toward zero; b must not be 0. floorDiv(-1, 12) is -1, so
// the remainder a - q * b is 11 and not -1. Keys and degrees below the starting point depend on
// this to land on a valid table position.
long long floorDiv(long long a, long long b) noexcept
{
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// A pitch line's value in cents: cents when it has a decimal point, otherwise a ratio n/d or a
// whole number n (n/1).
enum class PitchResult
{
    ok,
    notAPitch,
    notPositive
};

// The decimal point alone decides the reading: "701.955" is cents, "3/2" is a ratio of about the
// same size, and "2" is 2/1, or 1200 cents. Cents may be negative; a ratio may not. The token must
// already be free of blanks and remarks.
PitchResult parsePitch(std::string_view token, double& cents) noexcept
{
    if (token.find('.') != std::string_view::npos)
        return parseDecimal(token, cents) ? PitchResult::ok : PitchResult::notAPitch;

    bool negative = false;
    if (!token.empty() && token.front() == '-')
    {
        // The sign is noted and not refused at once, so "-3/2" gets the message about ratios above
        // zero, while "-abc" is still reported as no pitch at all.
        negative = true;
        token.remove_prefix(1);
    }
    const std::size_t slash = token.find('/');
    double numerator = 0.0, denominator = 1.0;
    // Without a slash, substr takes the whole token and the denominator stays 1.
    if (!parseRatioPart(token.substr(0, slash), numerator)) return PitchResult::notAPitch;
    if (slash != std::string_view::npos && !parseRatioPart(token.substr(slash + 1), denominator))
        return PitchResult::notAPitch;
    // Zero is made of digits and gets through parseRatioPart, so it is stopped here, before the
    // division and the logarithm.
    if (negative || numerator <= 0.0 || denominator <= 0.0) return PitchResult::notPositive;
    cents = 1200.0 * std::log2(numerator / denominator);
    return std::isfinite(cents) ? PitchResult::ok : PitchResult::notAPitch;
}

// The keyboard map's header lines, in file order.
struct MapField
{
    // en and it carry their article to fit inside a sentence; itName is the bare name, for
    // parentheses and quotation marks.
    const char* en;     // "the first note"
    const char* it;     // "la prima nota"
    const char* itName; // "prima nota", for "senza «prima nota»"
};

// The position in this table is the field number parseKeyboardMap counts with and tests against (5
// is the frequency, 1 to 4 are notes). The order has to match the file's header and those tests.
constexpr MapField mapFields[7] = {
    {"the map size", "la dimensione della mappa", "dimensione della mappa"},
    {"the first note", "la prima nota", "prima nota"},
    {"the last note", "l'ultima nota", "ultima nota"},
    {"the middle note", "la nota centrale", "nota centrale"},
    {"the reference note", "la nota di riferimento", "nota di riferimento"},
    {"the reference frequency", "la frequenza di riferimento", "frequenza di riferimento"},
    {"the octave degree", "il grado dell'ottava", "grado dell'ottava"},
};

// Windows-1252's characters for the bytes 0x80..0x9F (Latin-1 has control codes there); the
// five bytes the code page leaves undefined keep their Latin-1 meaning.
constexpr char32_t cp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Handles code points up to 0xFFFF, which covers what fromWindows1252 passes. 0xE8 becomes the two
// bytes C3 A8, and 0x20AC the three bytes E2 82 AC.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
        out += (char) c;
    else if (c < 0x800)
    {
        out += (char) (0xC0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3F));
    }
    else
    {
        out += (char) (0xE0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
}

// Decodes the text just far enough to check it. readTuningFile uses the answer to choose the
// encoding, so a loose check would let Windows-1252 text through unconverted. Empty and plain
// ASCII text is valid.
bool isValidUtf8(std::string_view s) noexcept
{
    std::size_t i = 0;
    while (i < s.size())
    {
        const auto c = (unsigned char) s[i];
        int extra = 0;
        // minimum is the smallest code point that needs a sequence of this length; anything below
        // it is an overlong form, such as C0 80 for 0.
        char32_t code = 0, minimum = 0;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0)
            extra = 1, code = c & 0x1F, minimum = 0x80;
        else if ((c & 0xF0) == 0xE0)
            extra = 2, code = c & 0x0F, minimum = 0x800;
        else if ((c & 0xF8) == 0xF0)
            extra = 3, code = c & 0x07, minimum = 0x10000;
        else
            return false;
        // Makes sure the whole sequence lies inside the text before its bytes are read. A lone C3
        // as the last byte fails here.
        if (i + (std::size_t) extra >= s.size()) return false;
        for (int k = 1; k <= extra; ++k)
        {
            const auto t = (unsigned char) s[i + (std::size_t) k];
            if ((t & 0xC0) != 0x80) return false;
            code = (code << 6) | (t & 0x3F);
        }
        // Besides overlong forms this refuses values past Unicode's end and the surrogates, which
        // UTF-8 does not allow.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += (std::size_t) extra + 1;
    }
    return true;
}

// Every byte value has a character here, so the conversion can't fail.
std::string fromWindows1252(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (char ch : s)
    {
        const auto c = (unsigned char) ch;
        // Outside 0x80 to 0x9F the byte is its own code point, in ASCII and in the upper Latin-1
        // range alike.
        appendUtf8(out, c >= 0x80 && c < 0xA0 ? cp1252High[c - 0x80] : (char32_t) c);
    }
    return out;
}

std::string megabytes(std::size_t bytes)
{
    // Rounds once, to whole tenths, and prints them as integers, so no locale touches the point.
    // 1572864 bytes are 15 tenths, shown as "1.5 MB".
    const auto tenths = (unsigned long long) std::llround((double) bytes / (1024.0 * 1024.0) * 10.0);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

bool refuseLarge(std::size_t bytes, const std::string& fileName, TuningError& error)
{
    return fail(error, fileName, 0, "the file is larger than 1 MB (" + megabytes(bytes) + ")",
                "il file supera 1 MB (" + megabytes(bytes) + ")");
}

} // namespace

std::string TuningError::message() const
{
    return line > 0 ? file + ", line " + std::to_string(line) + ": " + what : file + ": " + what;
}

std::string TuningError::messageIt() const
{
    return line > 0 ? file + ", riga " + std::to_string(line) + ": " + whatIt : file + ": " + whatIt;
}

// cents holds degrees 1 to n; degree 0, the 1/1, is not stored and counts as 0.0. In a 12-note
// scale degree 14 is one period plus the entry for degree 2, and degree -1 is one period down plus
// the entry for degree 11. The scale must have at least one entry, since n is the divisor;
// parseScale refuses a count of 0.
double Scale::degreeCents(long long degree) const noexcept
{
    const long long n = (long long) cents.size();
    const long long periods = floorDiv(degree, n);
    const long long step = degree - periods * n;
    // Whole hundreds stay whole: an equal scale in cents sums exactly.
    return (double) periods * periodCents() + (step == 0 ? 0.0 : cents[(std::size_t) step - 1]);
}

Scale Scale::equalTemperament()
{
    Scale s;
    s.description = "12-tone equal temperament";
    // Starts at 1 because the 1/1 is implied, and runs to 12 so that the last entry is the octave,
    // 1200 cents.
    for (int i = 1; i <= 12; ++i) s.cents.push_back(100.0 * i);
    return s;
}

KeyboardMap KeyboardMap::standard()
{
    return KeyboardMap{};
}

// Reads the lines through three states: description, count, pitches. The result is built in a
// local Scale and moved out at the end, so after a failure the caller's scale is as it was and
// error says why.
bool parseScale(const std::string& text, const std::string& fileName, Scale& scale, TuningError& error)
{
    if (text.size() > maxTuningFileBytes) return refuseLarge(text.size(), fileName, error);

    Scale parsed;
    parsed.fileName = fileName;
    // The source is kept whole, comments and remarks included, so the same scale can be parsed
    // again from it.
    parsed.text = text;

    enum class Expect
    {
        description,
        count,
        pitches
    } expect = Expect::description;
    long long count = 0;

    LineReader lines(text);
    std::string_view line;
    while (lines.next(line))
    {
        // Comments are skipped in every state, even ahead of the description.
        if (isComment(line)) continue;
        const int at = lines.lineNumber();
        if (expect == Expect::description)
        {
            // The first line that is not a comment, even an empty one, describes the scale.
            parsed.description = std::string(trim(line));
            expect = Expect::count;
            continue;
        }
        const auto token = firstToken(line);
        // Blank lines are passed over from here on. The description is handled above this test
        // because there an empty line has a meaning.
        if (token.empty()) continue;
        if (expect == Expect::count)
        {
            if (!parseWhole(token, count) || count < 0)
                return fail(error, fileName, at, quoted(token) + " is not a note count",
                            quoted(token) + " non è un numero di note");
            // Checked before the reserve below, so a huge count in the file can't ask for a huge
            // allocation.
            if (count > maxScaleNotes)
                return fail(error, fileName, at,
                            "the scale has " + std::to_string(count) + " notes; at most " +
                                std::to_string(maxScaleNotes) + " are allowed",
                            "la scala ha " + std::to_string(count) + " note; il massimo è " +
                                std::to_string(maxScaleNotes));
            if (count == 0)
                return fail(error, fileName, at, "a scale needs at least one pitch",
                            "una scala deve avere almeno una nota");
            parsed.cents.reserve((std::size_t) count);
            expect = Expect::pitches;
            continue;
        }

        double cents = 0.0;
        switch (parsePitch(token, cents))
        {
        case PitchResult::ok:
            break;
        case PitchResult::notAPitch:
            return fail(error, fileName, at,
                        quoted(token) + " is not a pitch (cents have a decimal point, ratios are n/d)",
                        quoted(token) + " non è un'altezza (i cent hanno il punto decimale, i rapporti si "
                                        "scrivono n/d)");
        case PitchResult::notPositive:
            return fail(error, fileName, at, quoted(token) + " is not a pitch: a ratio must be above zero",
                        quoted(token) + " non è un'altezza: un rapporto deve essere maggiore di zero");
        }
        parsed.cents.push_back(cents);
        if ((long long) parsed.cents.size() == count) break; // what follows the last pitch is ignored
    }

    if (expect == Expect::description)
        return fail(error, fileName, lines.lastLine(), "the file ends before the description line",
                    "il file finisce prima della riga di descrizione");
    if (expect == Expect::count)
        return fail(error, fileName, lines.lastLine(), "the file ends before the note count",
                    "il file finisce prima del numero di note");
    if ((long long) parsed.cents.size() < count)
        return fail(error, fileName, lines.lastLine(),
                    "the file ends after " + std::to_string(parsed.cents.size()) + " of the " +
                        std::to_string(count) + " pitches",
                    "il file finisce dopo " + std::to_string(parsed.cents.size()) + " delle " +
                        std::to_string(count) + " note");

    scale = std::move(parsed);
    return true;
}

// The first seven lines that are neither blank nor comments are the header, in mapFields order;
// the ones after them are mapping entries. As in parseScale, map is written only on success.
bool parseKeyboardMap(const std::string& text, const std::string& fileName, KeyboardMap& map,
                      TuningError& error)
{
    // Checked here as well as in readTuningFile, because the text can also come straight from
    // Tuning::fromTexts.
    if (text.size() > maxTuningFileBytes) return refuseLarge(text.size(), fileName, error);

    KeyboardMap parsed;
    parsed.fileName = fileName;
    parsed.text = text;
    long long whole[7] = {}; // the header's whole numbers, by field (the frequency is not one)
    int fieldLine[7] = {};
    int field = 0;

    LineReader lines(text);
    std::string_view line;
    while (lines.next(line))
    {
        if (isComment(line)) continue;
        const auto token = firstToken(line);
        if (token.empty()) continue;
        const int at = lines.lineNumber();

        if (field < 7)
        {
            const MapField& f = mapFields[field];
            fieldLine[field] = at;
            if (field == 5)
            {
                double hz = 0.0;
                if (!parseDecimal(token, hz))
                    return fail(error, fileName, at,
                                quoted(token) + " is not a frequency in Hz (" + f.en + ")",
                                quoted(token) + " non è una frequenza in Hz (" + f.itName + ")");
                // Also keeps log2 in the Tuning constructor away from zero and negative values.
                if (!(hz > 0.0))
                    return fail(error, fileName, at,
                                std::string(f.en) + " must be above 0 Hz, not " + std::string(token),
                                std::string(f.it) + " deve essere maggiore di 0 Hz, non " +
                                    std::string(token));
                parsed.referenceHz = hz;
            }
            else
            {
                long long v = 0;
                if (!parseWhole(token, v))
                    return fail(error, fileName, at, quoted(token) + " is not a whole number (" + f.en + ")",
                                quoted(token) + " non è un numero intero (" + f.itName + ")");
                const bool isNote = field >= 1 && field <= 4;
                if (isNote && (v < 0 || v > 127))
                    return fail(error, fileName, at,
                                std::string(f.en) + " must be a MIDI note from 0 to 127, not " +
                                    std::to_string(v),
                                std::string(f.it) + " deve essere una nota MIDI da 0 a 127, non " +
                                    std::to_string(v));
                if (field == 0 && (v < 0 || v > maxMapSize))
                    return fail(error, fileName, at,
                                std::string(f.en) + " must be 0 to " + std::to_string(maxMapSize) + ", not " +
                                    std::to_string(v),
                                std::string(f.it) + " deve essere da 0 a " + std::to_string(maxMapSize) +
                                    ", non " + std::to_string(v));
                if (field == 6 && (v < 0 || v > saturation / 10))
                    return fail(error, fileName, at,
                                std::string(f.en) + " must be 0 or more, not " + std::to_string(v),
                                std::string(f.it) + " deve essere 0 o più, non " + std::to_string(v));
                whole[field] = v;
                // The first note is field 1 and already stored when field 2 arrives, so the two
                // can be compared on the line that completes the pair.
                if (field == 2 && whole[2] < whole[1])
                    return fail(error, fileName, at,
                                "the last note (" + std::to_string(whole[2]) + ") is below the first note (" +
                                    std::to_string(whole[1]) + ")",
                                "l'ultima nota (" + std::to_string(whole[2]) + ") è sotto la prima nota (" +
                                    std::to_string(whole[1]) + ")");
            }
            ++field;
            continue;
        }

        // The mapping: one scale degree or 'x' (unmapped) per key of the pattern.
        if ((long long) parsed.mapping.size() >= whole[0])
            return fail(error, fileName, at,
                        "more mapping entries than the map size (" + std::to_string(whole[0]) + ")",
                        "più voci di mappa della sua dimensione (" + std::to_string(whole[0]) + ")");
        long long degree = 0;
        // -1 marks a silent key. A degree typed as negative is refused below, so it can't be
        // mistaken for this mark.
        if (token == "x" || token == "X")
            degree = -1;
        else if (!parseWhole(token, degree) || degree < 0 || degree >= saturation / 10)
            return fail(error, fileName, at, quoted(token) + " is not a scale degree or x",
                        quoted(token) + " non è un grado della scala né x");
        // Bounded before the cast, because a parsed degree may be larger than an int can hold.
        parsed.mapping.push_back((int) std::min<long long>(degree, 1000000000LL));
    }

    // Just the header is required. A mapping shorter than the map size is accepted, and the
    // positions it leaves out are silent, the same as 'x'.
    if (field < 7)
        return fail(error, fileName, lines.lastLine(),
                    std::string("the file ends before ") + mapFields[field].en,
                    std::string("il file finisce senza «") + mapFields[field].itName + "»");

    parsed.mapSize = (int) whole[0];
    parsed.firstNote = (int) whole[1];
    parsed.lastNote = (int) whole[2];
    parsed.middleNote = (int) whole[3];
    parsed.referenceNote = (int) whole[4];
    parsed.octaveDegree = (int) std::min<long long>(whole[6], 1000000000LL);
    // Kept because an unmapped reference key shows only after the mapping has been read, while the
    // message should name the reference note's own line.
    parsed.referenceLine = fieldLine[4];

    // The reference frequency belongs to the degree the reference key plays; a silent key has none.
    if (parsed.mapSize > 0)
    {
        const long long offset = parsed.referenceNote - parsed.middleNote;
        // Folds the reference key into the pattern exactly as centsOf does in the Tuning
        // constructor. With middle note 60 and size 12, key 69 gives 9, and key 57, at offset -3,
        // gives 9 too. The two calculations must stay alike, or a map accepted here could have a
        // silent reference there. A map of size 0 has no pattern and needs no check.
        const long long position = offset - floorDiv(offset, parsed.mapSize) * parsed.mapSize;
        if (position >= (long long) parsed.mapping.size() || parsed.mapping[(std::size_t) position] < 0)
            return fail(error, fileName, parsed.referenceLine,
                        "the reference note " + std::to_string(parsed.referenceNote) +
                            " is not mapped to a scale degree",
                        "la nota di riferimento " + std::to_string(parsed.referenceNote) +
                            " non è assegnata a un grado della scala");
    }

    map = std::move(parsed);
    return true;
}

// Checks kind and size before opening the file, then reads it and settles on UTF-8. text is
// assigned only on success.
bool readTuningFile(const std::string& path, std::string& text, TuningError& error)
{
    namespace fs = std::filesystem;
    const fs::path p(path);
    // Messages show the file name without its directories.
    const std::string name = p.filename().string();
    // The error_code overloads report through ec where the others would throw, so a file system
    // failure takes the same path as the other errors.
    std::error_code ec;
    const auto status = fs::status(p, ec);
    if (ec || !fs::exists(status)) return fail(error, name, 0, "no such file", "il file non esiste");
    if (!fs::is_regular_file(status))
        return fail(error, name, 0, "not a regular file", "non è un file normale");
    const auto size = fs::file_size(p, ec);
    if (ec) return fail(error, name, 0, "cannot be read", "impossibile leggere il file");
    if (size > maxTuningFileBytes) return refuseLarge((std::size_t) size, name, error);

    // Binary mode leaves line ends and bytes as they are; LineReader deals with all three kinds of
    // line end.
    std::ifstream in(p, std::ios::binary);
    if (!in) return fail(error, name, 0, "cannot be read", "impossibile leggere il file");
    // Never more than the limit, even when the file grows while it is read.
    std::string read(maxTuningFileBytes + 1, '\0');
    // Asks for one byte more than the limit, so a short read is the normal case. It sets the
    // stream's fail bit, which is why the test below looks at bad() alone.
    in.read(&read[0], (std::streamsize) read.size());
    read.resize((std::size_t) in.gcount());
    if (in.bad()) return fail(error, name, 0, "cannot be read", "impossibile leggere il file");
    if (read.size() > maxTuningFileBytes) return refuseLarge(read.size(), name, error);
    if (read.find('\0') != std::string::npos)
        return fail(error, name, 0, "not a text file", "non è un file di testo");

    // Text that is not valid UTF-8 is taken as Windows-1252. The conversion can lengthen it, and
    // the parsers then apply the size limit to the converted text.
    text = isValidUtf8(read) ? std::move(read) : fromWindows1252(read);
    return true;
}

bool loadScaleFile(const std::string& path, Scale& scale, TuningError& error)
{
    std::string text;
    // The && stops at the first failure, so error keeps the message of the step that failed.
    return readTuningFile(path, text, error) &&
           parseScale(text, std::filesystem::path(path).filename().string(), scale, error);
}

bool loadKeyboardMapFile(const std::string& path, KeyboardMap& map, TuningError& error)
{
    std::string text;
    return readTuningFile(path, text, error) &&
           parseKeyboardMap(text, std::filesystem::path(path).filename().string(), map, error);
}

// Computes the whole key table up front, so later lookups are plain array reads. The arguments
// have been moved from by the time the body runs, so it must use scale_ and map_.
Tuning::Tuning(std::optional<Scale> scale, std::optional<KeyboardMap> map)
    : scale_(std::move(scale)), map_(std::move(map))
{
    if (isEqualTemperament()) return; // the key numbers themselves, as the table starts

    // A missing scale or map is replaced by the standard one. The conditional yields a temporary,
    // which the reference keeps alive until the constructor ends.
    const Scale& s = scale_ ? *scale_ : Scale::equalTemperament();
    const KeyboardMap& m = map_ ? *map_ : KeyboardMap::standard();
    // The distance by which the mapping pattern repeats. Octave degree 0 stands for the scale's
    // full size, so the pattern then repeats at the scale's own period.
    const double octaveCents = s.degreeCents(m.octaveDegree == 0 ? s.size() : m.octaveDegree);

    // Cents above the middle note's 1/1 of the degree a key plays; false for a silent key.
    auto centsOf = [&](int key, double& cents)
    {
        const long long offset = (long long) key - m.middleNote;
        // With no pattern each key is one degree: the middle note plays degree 0 and the key above
        // it degree 1.
        if (m.mapSize == 0)
        {
            cents = s.degreeCents(offset);
            return true;
        }
        const long long repeats = floorDiv(offset, m.mapSize);
        const long long position = offset - repeats * m.mapSize;
        if (position >= (long long) m.mapping.size() || m.mapping[(std::size_t) position] < 0) return false;
        // With middle note 60 and 12 entries, key 73 is offset 13: one repeat up, position 1. Key
        // 59 is one repeat down, position 11.
        cents = (double) repeats * octaveCents + s.degreeCents(m.mapping[(std::size_t) position]);
        return true;
    };

    double referenceCents = 0.0;
    if (!centsOf(m.referenceNote, referenceCents)) referenceCents = 0.0; // refused by the parser
    // The reference frequency as a fractional key number: 440 Hz is 69, 220 Hz is 57.
    const double referencePitch = 69.0 + 12.0 * std::log2(m.referenceHz / 440.0);

    for (int key = 0; key < 128; ++key)
    {
        double cents = 0.0;
        // The range test comes first, so a key outside it never reaches centsOf and keeps cents at
        // 0.
        bool mapped = key >= m.firstNote && key <= m.lastNote && centsOf(key, cents);
        // Shifts the scale so that the reference key sounds at exactly the reference frequency.
        // With equal temperament, middle note 60 and key 69 at 440 Hz, referenceCents is 900, and
        // key 60 gets 69 - 9 = 60.
        const double pitch = referencePitch + (cents - referenceCents) / 100.0;
        // Written as a negated range test so that a NaN fails it too; keys tuned outside the
        // limits fall silent.
        if (!(pitch >= lowestTunedPitch && pitch <= highestTunedPitch)) mapped = false;
        keys_.mapped[key] = mapped;
        // A silent key still gets a finite pitch, its own number, so the table never holds an
        // unusable value.
        keys_.pitch[key] = mapped ? pitch : (double) key;
    }
}

// An empty text means that part is absent, so two empty texts give a tuning with neither scale nor
// map. tuning is replaced only once both texts have parsed; a bad map leaves it unchanged even
// when the scale was good.
bool Tuning::fromTexts(const std::string& scaleText, const std::string& scaleFileName,
                       const std::string& mapText, const std::string& mapFileName, Tuning& tuning,
                       TuningError& error)
{
    std::optional<Scale> scale;
    std::optional<KeyboardMap> map;
    if (!scaleText.empty())
    {
        Scale s;
        if (!parseScale(scaleText, scaleFileName, s, error)) return false;
        scale = std::move(s);
    }
    if (!mapText.empty())
    {
        KeyboardMap m;
        if (!parseKeyboardMap(mapText, mapFileName, m, error)) return false;
        map = std::move(m);
    }
    tuning = Tuning(std::move(scale), std::move(map));
    return true;
}

double Tuning::frequency(int key) const noexcept
{
    if (!isMapped(key)) return 0.0;
    // Turns the key-number pitch back into Hz, 12 units to the octave from 440 Hz at 69: a pitch
    // of 57 gives 220. A silent key returns 0 above.
    return 440.0 * std::exp2((keys_.pitch[key] - 69.0) / 12.0);
}

int Tuning::mappedKeyCount() const noexcept
{
    int n = 0;
    for (bool m : keys_.mapped) n += m ? 1 : 0;
    return n;
}

std::string Tuning::displayName() const
{
    // Falls back to the file name because a scale's description line may be empty.
    if (scale_) return scale_->description.empty() ? scale_->fileName : scale_->description;
    if (map_) return map_->fileName;
    return {};
}

// Fills a slot the reader can't see, then swaps it with the middle one, so neither side waits.
// Starting from writing 0, middle 1 and reading 2, a publish leaves middle at 0 with the fresh bit
// and writing at 1. Only one thread at a time may publish. A table not yet collected is simply
// replaced by the newer one.
void KeyTableMailbox::publish(const KeyTable& table) noexcept
{
    slots[writing] = table;
    // The release half makes the copied table visible before its index. The mask drops the fresh
    // bit, leaving the bare slot index.
    writing = middle.exchange(writing | freshBit, std::memory_order_acq_rel) & 3;
}

// For a single reading thread. The table returned stays untouched until that thread's next
// acquire, which may hand its slot back to the writer.
const KeyTable& KeyTableMailbox::acquire() noexcept
{
    // Without the test, a call with nothing new would swap an older table back in. If another
    // publish slips in between the load and the exchange, the exchange just takes the newer table.
    // Putting reading back without the fresh bit marks the middle slot as collected.
    if (middle.load(std::memory_order_acquire) & freshBit)
        reading = middle.exchange(reading, std::memory_order_acq_rel) & 3;
    return slots[reading];
}

} // namespace sorkel
