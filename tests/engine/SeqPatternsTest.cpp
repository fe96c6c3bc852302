/*
 * Checks the library of step patterns and its translation into parameter writes. The first tests
 * read seqPatterns() directly and pin its size, value ranges, order and some entries; the later
 * ones call patternValues(), by library index or with a hand-made pattern, and check the resulting
 * list of id and value pairs. A step is spread over one number and three 16-character strings at
 * the same position, so step 3 is index 2 in notes, on, slide and accent.
 */
#include "engine/SeqPatterns.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <type_traits>

using sorkel::PatternValue;
using sorkel::SeqPattern;
using sorkel::seqPatterns;

namespace
{

// Returns a reference into the shared table. An unknown name records a failure and falls back to
// the first pattern, so the caller still has a valid object to inspect.
const SeqPattern& byName(const std::string& name)
{
    for (const auto& p : seqPatterns())
        if (name == p.name) return p;
    ADD_FAILURE() << "no pattern " << name;
    return seqPatterns().front();
}

// Returns the first write with this id. The fallback of -999 matches none of the values expected
// in these tests, so a missing write also fails the caller's comparison.
float valueOf(const std::vector<PatternValue>& writes, const std::string& id)
{
    for (const auto& w : writes)
        if (w.id == id) return w.value;
    ADD_FAILURE() << "no write to " << id;
    return -999.0f;
}

} // namespace

TEST(SeqPatterns, LibraryHolds41WellFormedPatterns)
{
    static_assert(std::is_trivially_copyable<SeqPattern>::value, "a plain record");
    const auto& lib = seqPatterns();
    ASSERT_EQ(lib.size(), 41u);
    EXPECT_EQ(&lib, &seqPatterns()) << "one shared table";

    std::set<std::string> names;
    for (const auto& p : lib)
    {
        names.insert(p.name);
        EXPECT_TRUE(p.rate == 0 || p.rate == 3 || p.rate == 6) << p.name;
        EXPECT_GE(p.length, 1) << p.name;
        EXPECT_LE(p.length, 16) << p.name;
        for (int n : p.notes)
        {
            EXPECT_GE(n, -24) << p.name;
            EXPECT_LE(n, 24) << p.name;
        }
        for (const char* s : {p.on, p.slide, p.accent})
        {
            // The length has to hold first: reading a step character at index 15 relies on it, and
            // the test stops here if a string is short.
            ASSERT_EQ(std::strlen(s), 16u) << p.name;
            // strspn counts the leading characters found in the set, so 16 means that the whole
            // string uses only those four.
            EXPECT_EQ(std::strspn(s, "xsa."), 16u) << p.name << ": " << s;
        }
    }
    EXPECT_EQ(names.size(), 41u) << "names are unique";
}

TEST(SeqPatterns, EntriesAreInLibraryOrder)
{
    struct Case
    {
        size_t index;
        const char* name;
        int rate, length;
        int note1, note16;
        const char* slide;
    };
    const Case cases[] = {
        {0, "Disco - ottave 1/8", 3, 16, 0, 12, "................"},
        {6, "Acid - classico", 6, 16, 0, 12, "..s....s....s..."},
        {30, "Walking - quarti", 0, 16, 0, 5, "................"},
        {34, "Trap - 808 slide", 3, 16, 0, -2, "..s......s...s.."},
        {35, "Drum & bass - reese", 3, 16, 0, 0, "...s.......s.s.."},
        {38, "Berlin school - 8 passi", 6, 8, 0, 0, "................"},
        {40, "Pulsazione - film", 3, 16, 0, 0, "................"},
    };
    for (const auto& c : cases)
    {
        const SeqPattern& p = seqPatterns()[c.index];
        EXPECT_STREQ(p.name, c.name);
        EXPECT_EQ(p.rate, c.rate) << c.name;
        EXPECT_EQ(p.length, c.length) << c.name;
        EXPECT_EQ(p.notes[0], c.note1) << c.name;
        EXPECT_EQ(p.notes[15], c.note16) << c.name;
        EXPECT_STREQ(p.slide, c.slide) << c.name;
    }
    const int hiNrg[16] = {0, 12, 0, 12, 0, 12, 0, 12, -2, 10, -2, 10, -4, 8, -4, 8};
    const SeqPattern& p = byName("Hi-NRG - pompa");
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p.notes[i], hiNrg[i]) << i;
    EXPECT_STREQ(byName("Reggae - one drop").on, "....xxxx....xxxx");
    EXPECT_STREQ(byName("Hip hop - boom bap").accent, "x.........x.....");
}

TEST(SeqPatterns, ChoosingAPatternWritesRateLengthThenEveryStepInOrder)
{
    const auto writes = sorkel::patternValues(38); // "Berlin school - 8 passi"
    // Two header writes and four for each of 16 steps make 66. The assertion guards the direct
    // indexing below.
    ASSERT_EQ(writes.size(), 2u + 16u * 4u);
    EXPECT_EQ(writes[0].id, "arpRate");
    EXPECT_EQ(writes[0].value, 6.0f);
    EXPECT_EQ(writes[1].id, "seqLen");
    EXPECT_EQ(writes[1].value, 8.0f);
    for (int i = 1; i <= 16; ++i)
    {
        const std::string s = "s" + std::to_string(i);
        // Converts a 1-based step to its block of four: step 3 starts at 2 + 4 * 2 = 10.
        const size_t at = 2 + 4 * (size_t) (i - 1);
        EXPECT_EQ(writes[at].id, s + "Note");
        EXPECT_EQ(writes[at + 1].id, s + "On");
        EXPECT_EQ(writes[at + 2].id, s + "Sl");
        EXPECT_EQ(writes[at + 3].id, s + "Ac");
    }
    // Steps 1-8 carry the phrase; 9-16 are still written: note 0, on, no slide, no accent.
    const int notes[8] = {0, 7, 12, 15, 12, 7, 3, 7};
    for (int i = 1; i <= 16; ++i)
    {
        const std::string s = "s" + std::to_string(i);
        EXPECT_EQ(valueOf(writes, s + "Note"), i <= 8 ? (float) notes[i - 1] : 0.0f) << s;
        EXPECT_EQ(valueOf(writes, s + "On"), 1.0f) << s;
        EXPECT_EQ(valueOf(writes, s + "Sl"), 0.0f) << s;
        EXPECT_EQ(valueOf(writes, s + "Ac"), i == 1 || i == 5 ? 1.0f : 0.0f) << s;
    }

    // Rate 0 is a real value and is written; a negative rate is left out, as the custom pattern
    // below shows.
    EXPECT_EQ(valueOf(sorkel::patternValues(30), "arpRate"), 0.0f) << "Walking - quarti is in quarters";

    const auto acid = sorkel::patternValues(6); // "Acid - classico"
    for (int i = 1; i <= 16; ++i)
    {
        const std::string s = "s" + std::to_string(i);
        // The expected steps come from the slide string "..s....s....s...", whose 's' characters
        // stand at positions 3, 8 and 13.
        EXPECT_EQ(valueOf(acid, s + "Sl"), i == 3 || i == 8 || i == 13 ? 1.0f : 0.0f) << s;
        EXPECT_EQ(valueOf(acid, s + "On"), i == 3 || i == 8 || i == 12 ? 0.0f : 1.0f) << s;
        EXPECT_EQ(valueOf(acid, s + "Ac"), i == 1 || i == 4 || i == 8 || i == 10 || i == 14 ? 1.0f : 0.0f)
            << s;
    }
}

TEST(SeqPatterns, StepCharactersAndAMissingRateAreReadAsTheChooserReadsThem)
{
    // 'a' accents like 'x'; anything but 'x' leaves a step off, anything but 's' unslid.
    const SeqPattern custom{"prova",
                            -1,
                            4,
                            {1, -2, 24, -24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                            "x.sa............",
                            "s.x.............",
                            "a.xs............"};
    const auto writes = sorkel::patternValues(custom);
    ASSERT_EQ(writes.size(), 1u + 16u * 4u) << "a negative rate leaves arpRate alone";
    EXPECT_EQ(writes[0].id, "seqLen");
    EXPECT_EQ(writes[0].value, 4.0f);
    EXPECT_EQ(valueOf(writes, "s4Note"), -24.0f);
    EXPECT_EQ(valueOf(writes, "s1On"), 1.0f);
    // Step 3 has 's' in the on string and step 4 has 'a'; neither is 'x', so both are off.
    EXPECT_EQ(valueOf(writes, "s3On"), 0.0f);
    EXPECT_EQ(valueOf(writes, "s4On"), 0.0f);
    EXPECT_EQ(valueOf(writes, "s1Sl"), 1.0f);
    EXPECT_EQ(valueOf(writes, "s3Sl"), 0.0f);
    EXPECT_EQ(valueOf(writes, "s1Ac"), 1.0f);
    EXPECT_EQ(valueOf(writes, "s3Ac"), 1.0f);
    EXPECT_EQ(valueOf(writes, "s4Ac"), 0.0f);
}

TEST(SeqPatterns, AnIndexOutsideTheLibraryWritesNothing)
{
    // -1 and 41 sit just outside the valid 0 to 40. The smallest 32-bit int is written as a
    // subtraction because 2147483648 does not fit an int literal.
    for (int index : {-1, 41, 1000, -2147483647 - 1})
        EXPECT_TRUE(sorkel::patternValues(index).empty()) << index;
    EXPECT_EQ(sorkel::patternValues(0).size(), 66u);
    EXPECT_EQ(sorkel::patternValues(40).size(), 66u);
}
