/*
 * Checks the path from tuning files to playable pitches: file bytes are read as text, the text is
 * parsed into a Scale or KeyboardMap, a Tuning combines the two into one pitch per key, and a
 * KeyTableMailbox hands such tables from one thread to another. Helpers build or load the inputs,
 * and the tests compare frequencies with values worked out separately from ratios or equal steps.
 * The failure cases check the error's text and line, and that the output object is unchanged. The
 * example files are read from the resources folder of the source tree.
 */
#include "engine/Tuning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

using namespace sorkel;

namespace
{

// The example files shipped beside the README.
std::string tuningFile(const char* name)
{
    // Three parent steps lead from this source file to the project root: tests/engine, tests, then
    // the root. __FILE__ is fixed at compile time, so the source tree must still be there when the
    // tests run.
    return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "resources" /
            "tunings" / name)
        .string();
}

// A scale or keyboard map parsed from text; name is the file name its errors give.
Scale scaleFrom(const std::string& text, const char* name = "test.scl")
{
    Scale s;
    TuningError e;
    // EXPECT is used because gtest's ASSERT macros return without a value, which a function
    // returning a Scale cannot do. After a failure the caller still receives s as parsing left it.
    EXPECT_TRUE(parseScale(text, name, s, e)) << e.message();
    return s;
}

KeyboardMap mapFrom(const std::string& text, const char* name = "test.kbm")
{
    KeyboardMap m;
    TuningError e;
    EXPECT_TRUE(parseKeyboardMap(text, name, m, e)) << e.message();
    return m;
}

// The text of one of the example files.
std::string exampleText(const char* name)
{
    std::string text;
    TuningError e;
    EXPECT_TRUE(readTuningFile(tuningFile(name), text, e)) << e.message();
    return text;
}

Scale scaleFile(const char* name)
{
    return scaleFrom(exampleText(name), name);
}

KeyboardMap mapFile(const char* name)
{
    return mapFrom(exampleText(name), name);
}

// Builds a scale file that divides the octave into equal steps: steps - 1 lines in cents, then
// 2/1. For 5 it writes 240, 480, 720 and 960 cents before the octave. The fixed six decimals also
// supply the decimal point by which the parser tells cents from a whole-number ratio.
std::string equalScaleText(int steps)
{
    std::string text = "! generated\n" + std::to_string(steps) + "-tone equal temperament\n" +
                       std::to_string(steps) + "\n!\n";
    char line[64];
    for (int k = 1; k < steps; ++k)
    {
        std::snprintf(line, sizeof line, "%.6f\n", 1200.0 * k / steps);
        text += line;
    }
    return text + "2/1\n";
}

// A standard-shaped map with the given header values and mapping lines.
std::string mapText(int size, int first, int last, int middle, int reference, const char* hz, int octave,
                    const std::string& mapping)
{
    return "! test map\n" + std::to_string(size) + "\n" + std::to_string(first) + "\n" +
           std::to_string(last) + "\n" + std::to_string(middle) + "\n" + std::to_string(reference) + "\n" +
           hz + "\n" + std::to_string(octave) + "\n" + mapping;
}

double centsBetween(double f, double expected)
{
    return 1200.0 * std::log2(f / expected);
}

// The mapping check comes first because a silent key has frequency 0, whose logarithm is not
// finite. A failed ASSERT here leaves only this helper; the calling test goes on to its next key.
void expectPlays(const Tuning& t, int key, double hz)
{
    ASSERT_TRUE(t.isMapped(key)) << "key " << key;
    EXPECT_NEAR(centsBetween(t.frequency(key), hz), 0.0, 0.01)
        << "key " << key << ": " << t.frequency(key) << " Hz, expected " << hz;
}

} // namespace

TEST(Tuning, WithoutATuningEveryKeyPlaysItsOwnNoteNumber)
{
    const Tuning t;
    EXPECT_TRUE(t.isEqualTemperament());
    EXPECT_EQ(t.mappedKeyCount(), 128);
    EXPECT_EQ(t.displayName(), "");
    for (int k = 0; k < 128; ++k)
    {
        double p = -1.0;
        ASSERT_TRUE(t.keys().lookup(k, p));
        EXPECT_EQ(p, (double) k); // the voice's pitch is the key number itself
    }
    double p = 0.0;
    EXPECT_FALSE(t.keys().lookup(-1, p));
    EXPECT_FALSE(t.keys().lookup(128, p));
}

TEST(Tuning, TwelveNoteEqualScaleFileEqualsNoTuningBitForBit)
{
    std::string cents = "! 12-edo.scl\n12-tone equal\n 12\n!\n";
    for (int k = 1; k <= 11; ++k) cents += " " + std::to_string(100 * k) + ".0\n";
    const std::string withOctaveInCents = cents + " 1200.000000\n";
    const std::string withOctaveAsRatio = cents + " 2/1\n";
    const std::string identityMap =
        mapText(12, 0, 127, 60, 69, "440.0", 12, "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n");
    const std::string linearMap = mapText(0, 0, 127, 60, 69, "440", 0, "");

    const Tuning tunings[] = {
        Tuning(scaleFrom(withOctaveInCents), std::nullopt),
        Tuning(scaleFrom(withOctaveAsRatio), std::nullopt),
        Tuning(scaleFrom(withOctaveAsRatio), mapFrom(identityMap)),
        Tuning(scaleFrom(withOctaveInCents), mapFrom(linearMap)),
        Tuning(std::nullopt, mapFrom(identityMap)),
    };
    const Tuning none;
    for (const auto& t : tunings)
    {
        // The answer is false for these tunings even though every pitch equals the untuned one, so
        // this call cannot be used to compare sound.
        EXPECT_FALSE(t.isEqualTemperament());
        for (int k = 0; k < 128; ++k)
        {
            ASSERT_TRUE(t.isMapped(k)) << k;
            // Exact comparison, without a tolerance: going through cents, ratios and the 440 Hz
            // reference must not leave even a rounding difference.
            EXPECT_EQ(t.pitch(k), none.pitch(k)) << "key " << k;
            EXPECT_EQ(t.frequency(k), none.frequency(k)) << "key " << k;
        }
    }
}

TEST(Tuning, EqualDivisionsOfTheOctaveSpreadFromA440)
{
    struct Case
    {
        const char* name;
        Scale scale;
        int steps;
    };
    const Case cases[] = {
        {"19-edo.scl (example file)", scaleFile("19-edo.scl"), 19},
        {"31-edo", scaleFrom(equalScaleText(31)), 31},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // With more than 12 steps per octave the 128 keys cover a narrower range than usual, so no
        // key falls outside what can be played. In 19 steps, key 88 is 19 keys above A and must
        // give 880 Hz.
        const Tuning t(c.scale, std::nullopt);
        // Middle C plays 1/1, A (69) stays at 440 Hz, and each key is one step of the scale.
        for (int k = 0; k < 128; ++k) expectPlays(t, k, 440.0 * std::pow(2.0, (k - 69) / (double) c.steps));
    }
    EXPECT_EQ(scaleFile("19-edo.scl").description, "19 equal divisions of the octave");
}

TEST(Tuning, JustScaleOnTheWhiteKeysPlaysItsRatiosAboveMiddleC)
{
    const Tuning t(scaleFile("just-major.scl"), mapFile("white-keys.kbm"));
    EXPECT_EQ(t.displayName(), "Just major scale (Ptolemy's intense diatonic)");
    const double c4 = 261.625565;
    // Ratios beyond one octave follow by doubling or halving: key 59 is 15/8 one octave down, or
    // 15/16, and key 127 is five octaves and a fifth above key 60, so 32 * 3/2 = 48.
    const struct
    {
        int key;
        double ratio;
    } keys[] = {{60, 1.0},       {62, 9.0 / 8},  {64, 5.0 / 4}, {65, 4.0 / 3},     {67, 3.0 / 2},
                {69, 5.0 / 3},   {71, 15.0 / 8}, {72, 2.0},     {74, 2.0 * 9 / 8}, {48, 0.5},
                {59, 15.0 / 16}, {36, 0.25},     {0, 1.0 / 32}, {127, 48.0}};
    for (const auto& k : keys) expectPlays(t, k.key, c4 * k.ratio);

    // The black keys are 'x' in the map: silent.
    for (int k = 0; k < 128; ++k)
    {
        const int pc = k % 12;
        const bool black = pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
        EXPECT_EQ(t.isMapped(k), !black) << "key " << k;
        if (black)
        {
            double p = 0.0;
            EXPECT_FALSE(t.keys().lookup(k, p));
            EXPECT_EQ(t.frequency(k), 0.0);
        }
    }
}

TEST(Tuning, AMovedReferenceRetunesTheWholeKeyboard)
{
    // Equal temperament with A at 432 Hz.
    const Tuning a432(std::nullopt, mapFrom(mapText(0, 0, 127, 60, 69, "432.0", 0, "")));
    expectPlays(a432, 69, 432.0);
    expectPlays(a432, 60, 432.0 * std::pow(2.0, -9.0 / 12));
    expectPlays(a432, 81, 864.0);

    // The just scale mapped key by key from C4, with its major third (key 62) at 300 Hz: 1/1 is
    // then 240 Hz, and the period comes every seven keys.
    const Tuning linear(scaleFile("just-major.scl"), mapFrom(mapText(0, 0, 127, 60, 62, "300", 0, "")));
    // The scale has seven degrees, so key 67 is the octave at 480 Hz and key 53 the one at 120.
    // Key 59 is the last degree below 1/1: 120 * 15/8 = 225.
    const struct
    {
        int key;
        double hz;
    } keys[] = {{60, 240.0}, {61, 270.0}, {62, 300.0}, {63, 320.0}, {64, 360.0},
                {65, 400.0}, {66, 450.0}, {67, 480.0}, {53, 120.0}, {59, 225.0}};
    for (const auto& k : keys) expectPlays(linear, k.key, k.hz);

    // A formal octave other than the period: a 12-key pattern spanning degree 7 of 19-edo.
    const Tuning odd(scaleFile("19-edo.scl"), mapFrom(mapText(2, 0, 127, 60, 60, "261.625565", 7, "0\n3\n")));
    // The map has two entries, degrees 0 and 3, and each repeat moves by 7 degrees of 19. Key 61
    // therefore takes degree 3, key 62 begins the next repeat at degree 7, and key 58 begins the
    // previous one at -7.
    expectPlays(odd, 60, 261.625565);
    expectPlays(odd, 61, 261.625565 * std::pow(2.0, 3.0 / 19));
    expectPlays(odd, 62, 261.625565 * std::pow(2.0, 7.0 / 19));
    expectPlays(odd, 58, 261.625565 * std::pow(2.0, -7.0 / 19));
}

TEST(Tuning, KeysOutsideTheMapOrTheAudibleRangeAreSilent)
{
    // Only keys 36..84 are retuned; the rest are silent.
    const Tuning range(std::nullopt, mapFrom(mapText(0, 36, 84, 60, 69, "440", 0, "")));
    for (int k = 0; k < 128; ++k) EXPECT_EQ(range.isMapped(k), k >= 36 && k <= 84) << k;
    EXPECT_EQ(range.mappedKeyCount(), 49);

    // A map shorter than its size leaves the remaining positions unmapped.
    const Tuning partial(std::nullopt, mapFrom(mapText(12, 0, 127, 60, 60, "261.625565", 12, "0\n1\n2\n")));
    // Adding 120, a multiple of 12, keeps the left side positive for low keys; a negative
    // remainder would pass as less than 3. Key 59 gives 119 % 12 = 11 and is silent, key 60 gives
    // 0 and plays.
    for (int k = 0; k < 128; ++k) EXPECT_EQ(partial.isMapped(k), (k - 60 + 120) % 12 < 3) << k;

    // Five steps per octave run off the ends of what the voice can play.
    const Tuning five(scaleFrom(equalScaleText(5)), std::nullopt);
    for (int k = 0; k < 128; ++k)
    {
        // A stays at key 69 and each key moves 12/5 = 2.4 semitones. Key 0 would land at 69 -
        // 165.6 = -96.6 and is silent, while key 60 lands at 47.4 and plays. Both limits count as
        // playable.
        const double pitch = 69.0 + (k - 69) * 12.0 / 5.0;
        EXPECT_EQ(five.isMapped(k), pitch >= lowestTunedPitch && pitch <= highestTunedPitch) << k;
    }
    EXPECT_FALSE(five.isMapped(0));
    EXPECT_TRUE(five.isMapped(60));
}

TEST(Tuning, ScalaSpellingsThatTheFormatAllows)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<double> cents;
        const char* description;
    };
    // Text after the first word of a pitch line is ignored, and blank lines and comment lines
    // between pitches are skipped. A blank line in the description's place is different: it counts
    // as an empty description, and the next line is the count. A whole number is a ratio, so 4
    // means 4/1, or 2400 cents.
    const Case cases[] = {
        {"text after a pitch, leading blanks and tabs",
         "desc\n 2\n\t 3/2 fifth\n  700.0 cents\n",
         {1200.0 * std::log2(1.5), 700.0},
         "desc"},
        {"CRLF line ends", "! c\r\nd\r\n2\r\n100.0\r\n2/1\r\n", {100.0, 1200.0}, "d"},
        {"lone CR line ends", "! c\rd\r2\r100.0\r2/1\r", {100.0, 1200.0}, "d"},
        {"a byte-order mark", "\xEF\xBB\xBF! c\nd\n1\n2/1\n", {1200.0}, "d"},
        {"negative cents", "d\n2\n-5.0\n1200.0\n", {-5.0, 1200.0}, "d"},
        {"a whole number is n/1", "d\n2\n3\n4\n", {1200.0 * std::log2(3.0), 2400.0}, "d"},
        {"cents with a bare point", "d\n2\n.5\n5.\n", {0.5, 5.0}, "d"},
        {"an empty description line", "! c\n\n1\n2/1\n", {1200.0}, ""},
        {"blank lines among the pitches", "d\n\n2\n\n100.0\n\n2/1\n", {100.0, 1200.0}, "d"},
        {"lines after the last pitch", "d\n1\n2/1\nnot a pitch\n", {1200.0}, "d"},
        {"no newline at the end", "d\n1\n2/1", {1200.0}, "d"},
        {"comments between pitches", "d\n2\n! one\n100.0\n  ! two\n2/1\n", {100.0, 1200.0}, "d"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Scale s;
        TuningError e;
        ASSERT_TRUE(parseScale(c.text, "x.scl", s, e)) << e.message();
        EXPECT_EQ(s.description, c.description);
        ASSERT_EQ(s.cents.size(), c.cents.size());
        for (size_t i = 0; i < c.cents.size(); ++i) EXPECT_NEAR(s.cents[i], c.cents[i], 1e-9);
        EXPECT_EQ(s.text, c.text); // kept as read, for the state
    }
}

TEST(Tuning, MalformedFilesNameTheirLineAndTheProblem)
{
    struct Case
    {
        bool map; // .kbm rather than .scl
        std::string text;
        // Counted from 1 with comment lines included. When the text ends too early it is the last
        // line present, or 1 for an empty text.
        int line;
        const char* fragment;
    };
    // 400 digits exceed the range of a double, so these pitches have valid characters but no
    // finite value. The first such case also expects the quoted word to be shortened with dots in
    // the message.
    const std::string digits400(400, '9');
    const Case cases[] = {
        {false, "", 1, "the file ends before the description line"},
        {false, "! a\n! b\n! c\n", 3, "the file ends before the description line"},
        {false, "! a\ndescription\n", 2, "the file ends before the note count"},
        {false, "d\nabc\n100.0\n", 2, "'abc' is not a note count"},
        {false, "d\n-3\n", 2, "'-3' is not a note count"},
        {false, "d\n5000\n100.0\n", 2, "the scale has 5000 notes; at most 1024 are allowed"},
        {false, "d\n99999999999999999999\n", 2, "at most 1024 are allowed"},
        {false, "d\n0\n", 2, "a scale needs at least one pitch"},
        {false, "! x\nd\n3\n100.0\n200.0\n", 5, "the file ends after 2 of the 3 pitches"},
        {false, "d\n2\n100.0\nabc\n", 4, "'abc' is not a pitch (cents have a decimal point, ratios are n/d)"},
        {false, "d\n1\n-3/2\n", 3, "'-3/2' is not a pitch: a ratio must be above zero"},
        {false, "d\n1\n0/1\n", 3, "a ratio must be above zero"},
        {false, "d\n1\n3/0\n", 3, "a ratio must be above zero"},
        {false, "d\n1\n0\n", 3, "a ratio must be above zero"},
        {false, "d\n1\n3/2/1\n", 3, "is not a pitch"},
        {false, "d\n1\n1e5\n", 3, "is not a pitch"},
        {false, "d\n1\n100,0\n", 3, "is not a pitch"},
        {false, "d\n1\ninf.0\n", 3, "is not a pitch"},
        {false, "d\n1\n" + digits400 + ".0\n", 3, "...' is not a pitch"},
        {false, "d\n1\n" + digits400 + "/1\n", 3, "is not a pitch"},
        {false, "d\n1\n3/ 2\n", 3, "'3/' is not a pitch"},
        {true, "", 1, "the file ends before the map size"},
        {true, "! only\n! comments\n", 2, "the file ends before the map size"},
        {true, "12\n0\n127\n60\n69\n440.0\n", 6, "the file ends before the octave degree"},
        {true, "twelve\n", 1, "'twelve' is not a whole number (the map size)"},
        {true, "5000\n", 1, "the map size must be 0 to 1024, not 5000"},
        {true, "12\n200\n", 2, "the first note must be a MIDI note from 0 to 127, not 200"},
        {true, "12\n20\n10\n", 3, "the last note (10) is below the first note (20)"},
        {true, "12\n0\n127\n-1\n", 4, "the middle note must be a MIDI note from 0 to 127, not -1"},
        {true, "12\n0\n127\n60\n128\n", 5, "the reference note must be a MIDI note from 0 to 127, not 128"},
        {true, "12\n0\n127\n60\n69\nabc\n", 6, "'abc' is not a frequency in Hz (the reference frequency)"},
        {true, "12\n0\n127\n60\n69\n440,0\n", 6, "is not a frequency in Hz"},
        {true, "12\n0\n127\n60\n69\n0\n", 6, "the reference frequency must be above 0 Hz, not 0"},
        {true, "12\n0\n127\n60\n69\n-440.0\n", 6, "must be above 0 Hz, not -440.0"},
        {true, "12\n0\n127\n60\n69\nnan\n", 6, "is not a frequency in Hz"},
        {true, "12\n0\n127\n60\n69\n440\n-1\n", 7, "the octave degree must be 0 or more, not -1"},
        {true, "12\n0\n127\n60\n69\n440\n1.5\n", 7, "'1.5' is not a whole number (the octave degree)"},
        {true, "12\n0\n127\n60\n60\n440\n12\n0\ny\n", 9, "'y' is not a scale degree or x"},
        {true, "12\n0\n127\n60\n60\n440\n12\n0\n-2\n", 9, "'-2' is not a scale degree or x"},
        {true, "2\n0\n127\n60\n60\n440\n12\n0\n1\n2\n", 10, "more mapping entries than the map size (2)"},
        {true, "0\n0\n127\n60\n60\n440\n12\n0\n", 8, "more mapping entries than the map size (0)"},
        {true, "! c\n12\n0\n127\n60\n! ref\n69\n440\n12\n0\nx\n", 7, "the reference note 69 is not mapped"},
        {true, "12\n0\n127\n60\n69\n440\n12\n0\n1\n", 5,
         "the reference note 69 is not mapped to a scale degree"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.map ? "kbm" : "scl") << " [" << c.text.substr(0, 60) << "]");
        TuningError e;
        // Both outputs start with known contents, so the checks at the end can tell whether a
        // refused parse wrote to them. Each case parses into one and leaves the other as it was.
        Scale scale = Scale::equalTemperament();
        KeyboardMap map = KeyboardMap::standard();
        const bool ok =
            c.map ? parseKeyboardMap(c.text, "bad.kbm", map, e) : parseScale(c.text, "bad.scl", scale, e);
        ASSERT_FALSE(ok);
        EXPECT_EQ(e.line, c.line);
        EXPECT_NE(e.what.find(c.fragment), std::string::npos) << e.what;
        const std::string file = c.map ? "bad.kbm" : "bad.scl";
        EXPECT_EQ(e.message(), file + ", line " + std::to_string(c.line) + ": " + e.what);
        EXPECT_EQ(e.messageIt().rfind(file + ", riga " + std::to_string(c.line) + ": ", 0), 0u);
        EXPECT_GT(e.whatIt.size(), 10u);
        EXPECT_EQ(e.message().find('\n'), std::string::npos); // one line
        // A refused file changes nothing.
        EXPECT_EQ(scale.size(), 12);
        EXPECT_EQ(map.referenceHz, 440.0);
        EXPECT_EQ(map.fileName, "");
    }
}

TEST(Tuning, FilesAreCheckedBeforeTheyAreRead)
{
    const auto dir = std::filesystem::temp_directory_path() / ("sorkel-tuning-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto write = [&](const char* name, const std::string& bytes)
    {
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before its path is returned. Binary mode keeps the bytes exactly as given.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };

    std::string text;
    TuningError e;
    EXPECT_FALSE(readTuningFile(write("big.scl", std::string(maxTuningFileBytes + 1, ' ')), text, e));
    EXPECT_EQ(e.message(), "big.scl: the file is larger than 1 MB (1.0 MB)");
    EXPECT_FALSE(readTuningFile((dir / "missing.scl").string(), text, e));
    EXPECT_EQ(e.message(), "missing.scl: no such file");
    EXPECT_FALSE(readTuningFile(dir.string(), text, e));
    EXPECT_NE(e.message().find("not a regular file"), std::string::npos);
    // The explicit length keeps the zero byte inside the string, where a plain C string would end.
    // The 10 bytes are nine characters plus the literal's own terminator.
    EXPECT_FALSE(readTuningFile(write("zero.scl", std::string("d\n1\n2/1\0\n", 10)), text, e));
    EXPECT_EQ(e.message(), "zero.scl: not a text file");
    EXPECT_EQ(text, "");

    // A file of exactly the limit is read; a text of more is refused by the parser too.
    EXPECT_TRUE(readTuningFile(write("limit.scl", std::string(maxTuningFileBytes, '\n')), text, e));
    Scale s;
    EXPECT_FALSE(parseScale(std::string(maxTuningFileBytes + 1, '\n'), "state", s, e));
    EXPECT_NE(e.what.find("larger than 1 MB"), std::string::npos);

    // Loading names the file without its folder.
    Scale loaded = Scale::equalTemperament();
    EXPECT_FALSE(loadScaleFile(write("cut.scl", "! cut\nd\n3\n100.0\n"), loaded, e));
    EXPECT_EQ(e.message(), "cut.scl, line 4: the file ends after 1 of the 3 pitches");
    EXPECT_EQ(loaded.size(), 12);
    KeyboardMap loadedMap;
    EXPECT_FALSE(loadKeyboardMapFile((dir / "none.kbm").string(), loadedMap, e));
    EXPECT_EQ(e.message(), "none.kbm: no such file");
    EXPECT_TRUE(loadKeyboardMapFile(tuningFile("white-keys.kbm"), loadedMap, e));
    EXPECT_EQ(loadedMap.fileName, "white-keys.kbm");
    EXPECT_EQ(loadedMap.referenceNote, 60);

    // Older files in Latin-1 (or Windows-1252) come back as UTF-8.
    ASSERT_TRUE(readTuningFile(write("old.scl", "Gamme d'\xE9t\xE9 \x96 1/1=440\n1\n2/1\n"), text, e));
    ASSERT_TRUE(parseScale(text, "old.scl", s, e));
    // In Latin-1 and Windows-1252 byte E9 is e with an acute accent, C3 A9 in UTF-8. Byte 96 is an
    // en dash only in Windows-1252, and becomes E2 80 93.
    EXPECT_EQ(s.description, "Gamme d'\xC3\xA9t\xC3\xA9 \xE2\x80\x93 1/1=440");
    // UTF-8 stays as it is.
    const std::string utf8 = "\xC3\xA8 temperata\n1\n2/1\n";
    ASSERT_TRUE(readTuningFile(write("new.scl", utf8), text, e));
    EXPECT_EQ(text, utf8);

    std::filesystem::remove_all(dir);
}

TEST(Tuning, RebuiltFromTheTextsAStateKeeps)
{
    const Tuning original(scaleFile("just-major.scl"), mapFile("white-keys.kbm"));
    Tuning restored;
    TuningError e;
    // The stored texts and file names alone are enough to rebuild the tuning. The pitches below
    // are compared exactly, since parsing the same text must repeat the same arithmetic.
    ASSERT_TRUE(Tuning::fromTexts(original.scale()->text, "just-major.scl", original.map()->text,
                                  "white-keys.kbm", restored, e))
        << e.message();
    for (int k = 0; k < 128; ++k)
    {
        EXPECT_EQ(restored.isMapped(k), original.isMapped(k));
        EXPECT_EQ(restored.pitch(k), original.pitch(k));
    }
    EXPECT_EQ(restored.displayName(), original.displayName());

    // No texts: equal temperament. A damaged text: the tuning stays as it was.
    ASSERT_TRUE(Tuning::fromTexts("", "", "", "", restored, e));
    EXPECT_TRUE(restored.isEqualTemperament());
    Tuning kept(scaleFile("19-edo.scl"), std::nullopt);
    // The scale announces two pitches and ends after one. fromTexts() must fail without touching
    // kept, so it still has the 19 notes.
    EXPECT_FALSE(Tuning::fromTexts("d\n2\n100.0\n", "s.scl", "", "", kept, e));
    EXPECT_EQ(e.message(), "s.scl, line 3: the file ends after 1 of the 2 pitches");
    EXPECT_EQ(kept.scale()->size(), 19);

    // One file at a time, as the editor loads them: the other part stays.
    const Tuning scaleOnly = Tuning().withScale(scaleFile("just-major.scl"));
    // withScale() and withMap() return a new Tuning: scaleOnly has no map even after both is made
    // from it, and replacing the scale of both keeps its map.
    const Tuning both = scaleOnly.withMap(mapFile("white-keys.kbm"));
    EXPECT_FALSE(scaleOnly.map().has_value());
    EXPECT_EQ(both.scale()->size(), 7);
    EXPECT_EQ(both.withScale(scaleFile("19-edo.scl")).map()->fileName, "white-keys.kbm");
    for (int k = 0; k < 128; ++k) EXPECT_EQ(both.pitch(k), original.pitch(k));

    // A map alone shows its file name.
    EXPECT_EQ(Tuning(std::nullopt, mapFile("white-keys.kbm")).displayName(), "white-keys.kbm");
}

TEST(KeyTableMailbox, TheAudioThreadSeesTheLatestWholeTable)
{
    KeyTableMailbox box;
    EXPECT_EQ(box.acquire().pitch[60], 60.0); // equal temperament before anything is published

    auto tableOf = [](double value)
    {
        // All entries share one value, so a table mixed from two publications shows up as unequal
        // entries, and the value itself tells how recent the table is.
        KeyTable t;
        for (double& p : t.pitch) p = value;
        return t;
    };
    box.publish(tableOf(1.0));
    box.publish(tableOf(2.0));
    EXPECT_EQ(box.acquire().pitch[0], 2.0); // only the newest counts
    EXPECT_EQ(box.acquire().pitch[0], 2.0); // and it stays until something newer comes
    box.publish(tableOf(3.0));
    EXPECT_EQ(box.acquire().pitch[127], 3.0);

    // One thread publishes, another reads: every table read is whole, and none goes back in time.
    constexpr int count = 20000;
    // Starts at 4 because 3 was the last table published above. The values rise by one each time,
    // which lets the reader detect a step back.
    std::thread writer(
        [&]
        {
            for (int i = 4; i <= count; ++i) box.publish(tableOf(i));
        });
    double last = 3.0;
    // The reader may miss tables in between, but the last one stays available, so it is sure to
    // reach count and the loop ends.
    while (last < count)
    {
        const KeyTable& t = box.acquire();
        const double v = t.pitch[0];
        for (double p : t.pitch) ASSERT_EQ(p, v);
        ASSERT_GE(v, last);
        last = v;
    }
    writer.join();
}

TEST(Tuning, DamagedVariantsOfRealFilesNeverGiveAnUnplayablePitch)
{
    // Bytes of the example files changed, dropped and repeated at random: every variant is either
    // refused with a line inside the file or gives finite pitches the voice can play.
    std::string texts[3];
    TuningError e;
    ASSERT_TRUE(readTuningFile(tuningFile("19-edo.scl"), texts[0], e));
    ASSERT_TRUE(readTuningFile(tuningFile("just-major.scl"), texts[1], e));
    ASSERT_TRUE(readTuningFile(tuningFile("white-keys.kbm"), texts[2], e));
    const char alphabet[] = "0123456789./-x! \n\r\tabc";
    // A fixed seed gives the same variants on each run, so a failure can be repeated. The unsigned
    // arithmetic wraps modulo 2^32 by definition.
    uint32_t rng = 12345;
    auto next = [&] { return rng = rng * 1664525u + 1013904223u; };
    int accepted = 0;
    for (int round = 0; round < 3000; ++round)
    {
        const int which = round % 3;
        std::string text = texts[which];
        // The top three bits give 0 to 7, so each variant gets 1 to 8 edits.
        for (int edits = 1 + (int) (next() >> 29); edits > 0; --edits)
        {
            // The extra 1 allows the position just past the end and avoids a modulo by zero when
            // earlier edits have emptied the text. The guards in the first two cases cover that
            // position.
            const size_t at = (next() >> 8) % (text.size() + 1);
            switch ((next() >> 12) % 3)
            {
            case 0:
                if (at < text.size()) text[at] = alphabet[(next() >> 16) % (sizeof alphabet - 1)];
                break;
            case 1:
                if (at < text.size()) text.erase(at, 1 + (next() >> 20) % 8);
                break;
            default:
                text.insert(at, text.substr(at, (next() >> 20) % 12));
                break;
            }
        }
        // An upper bound for the line number: a CRLF pair counts twice, and the extra 1 covers a
        // last line without a line end.
        const int lines = 1 + (int) std::count(text.begin(), text.end(), '\n') +
                          (int) std::count(text.begin(), text.end(), '\r');
        std::optional<Scale> scale;
        std::optional<KeyboardMap> map;
        bool ok;
        if (which < 2)
        {
            Scale s;
            ok = parseScale(text, "v.scl", s, e);
            if (ok) scale = s;
        }
        else
        {
            KeyboardMap m;
            ok = parseKeyboardMap(text, "v.kbm", m, e);
            if (ok) map = m;
        }
        if (!ok)
        {
            EXPECT_GE(e.line, 1);
            EXPECT_LE(e.line, lines);
            continue;
        }
        ++accepted;
        // Just one of the two is set, so a damaged scale plays through the default map and a
        // damaged map with the default scale.
        const Tuning t(scale, map);
        for (int k = 0; k < 128; ++k)
            if (t.isMapped(k))
            {
                ASSERT_TRUE(std::isfinite(t.pitch(k)));
                ASSERT_GE(t.pitch(k), lowestTunedPitch);
                ASSERT_LE(t.pitch(k), highestTunedPitch);
            }
    }
    EXPECT_GT(accepted, 100); // the variants reach the tables, not only the error paths
}
