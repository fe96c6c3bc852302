/*
 * Pins the table returned by factoryPresets(): program names and order, how many changes each
 * program lists, a few chosen values, and that threads calling it at once get the same storage.
 * Programs are found by index here, so a change of order can break the value checks as well as the
 * list of names. Floats are compared exactly, so a value in the table has to be the same float as
 * the literal here.
 */
#include "engine/Presets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <thread>

using sorkel::factoryPresets;

namespace
{

// Compares the text of the ids, since equal C strings may have different addresses. A missing id
// records a failure and then yields 0, so an expected 0, such as program 13's o3Range, cannot pass
// by accident.
float valueOf(const sorkel::Preset& p, const char* id)
{
    for (const auto& [name, value] : p.values)
        if (std::strcmp(name, id) == 0) return value;
    ADD_FAILURE() << p.name << " does not set " << id;
    return 0.0f;
}

} // namespace

TEST(FactoryPresets, NineteenProgramsInTheirOrderWithTheirListsOfChanges)
{
    struct Expected
    {
        const char* name;
        size_t count;
    };
    const Expected expected[] = {
        {"Iniziale - basso rotondo", 0},
        {"Classico 3 oscillatori", 6},
        {"Sub profondo (film)", 9},
        {"Pluck funk", 8},
        {"Morbido e presente", 7},
        {"Quadra vuota", 6},
        {"Ottava synthwave", 7},
        {"Acid morbido", 9},
        {"Detune largo", 7},
        {"Glide legato", 4},
        {"Rett. stretta nasale", 6},
        {"Basso pop compresso", 5},
        {"Drone colonna sonora", 13},
        {"Wah lento", 5},
        {"Eco nastro", 6},
        {"Sub 37 - 24 dB classico", 8},
        {"Sub 37 - 12 dB rotondo", 7},
        {"Sub 37 - MultiDrive", 9},
        {"Vibrato da tastiera", 3},
    };
    const auto& presets = factoryPresets();
    // Stops the test on a size mismatch, because the loop below indexes expected with positions
    // from presets.
    ASSERT_EQ(presets.size(), std::size(expected));
    for (size_t i = 0; i < presets.size(); ++i)
    {
        SCOPED_TRACE(testing::Message() << "program " << i + 1);
        EXPECT_EQ(std::string(presets[i].name), expected[i].name);
        EXPECT_EQ(presets[i].values.size(), expected[i].count);

        // Each program sets a parameter at most once, so the order of its list never matters
        // for the result.
        std::set<std::string> ids;
        for (const auto& [id, value] : presets[i].values)
        {
            EXPECT_TRUE(ids.insert(id).second) << id << " set twice";
            EXPECT_TRUE(std::isfinite(value)) << id;
        }
    }
}

TEST(FactoryPresets, ProgramsCarryTheirCharacteristicSettings)
{
    const auto& p = factoryPresets();
    EXPECT_EQ(valueOf(p[17], "master"), -11.0f); // program 18, "Sub 37 - MultiDrive"
    EXPECT_EQ(valueOf(p[17], "slope"), 3.0f);
    EXPECT_EQ(valueOf(p[12], "revOn"), 1.0f); // program 13 turns the reverb on
    EXPECT_EQ(valueOf(p[12], "o3Range"), 0.0f);
    EXPECT_EQ(valueOf(p[8], "o3Tune"), -0.16f);
    EXPECT_EQ(valueOf(p[9], "glideMode"), 2.0f);
    EXPECT_EQ(valueOf(p[2], "aA"), 0.008f);
    EXPECT_EQ(valueOf(p[14], "dlyOn"), 1.0f);

    // The list keeps the written order: first and last change of a long program.
    EXPECT_STREQ(p[12].values.front().first, "o3Level");
    EXPECT_STREQ(p[12].values.back().first, "revSize");
    EXPECT_EQ(p[12].values.back().second, 0.75f);
}

TEST(FactoryPresets, TableIsBuiltOnceAndSharedByEveryCaller)
{
    const sorkel::Preset* seen[4] = {};
    std::thread threads[4];
    for (int i = 0; i < 4; ++i) threads[i] = std::thread([&seen, i] { seen[i] = factoryPresets().data(); });
    // Each thread writes only its own slot, with i captured by value; joining them all makes those
    // writes visible before the slots are compared.
    for (auto& t : threads) t.join();
    for (const auto* s : seen) EXPECT_EQ(s, factoryPresets().data());
}
