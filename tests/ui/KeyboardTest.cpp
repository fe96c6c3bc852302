// The on-screen keyboard and the performance wheels, played with synthetic mouse events.

#include "UiTestSupport.h"

#include "ui/Keyboard.h"
#include "ui/LookAndFeel.h"
#include "ui/Palette.h"

using namespace uitest;

namespace
{

// Records what reaches the keyboard state, in order.
struct NoteLog : juce::MidiKeyboardState::Listener
{
    struct Event
    {
        bool on;
        int channel, note;
        float velocity;
    };

    void handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity) override
    {
        events.push_back({true, channel, note, velocity});
    }
    void handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity) override
    {
        events.push_back({false, channel, note, velocity});
    }

    std::vector<Event> events;
};

// 43 white keys over 430 px: every white key is 10 px wide, black keys 6.2 px, 62 px deep.
struct KeyboardFixture : ::testing::Test
{
    KeyboardFixture()
    {
        keys.setBounds(0, 0, 430, 100);
        state.addListener(&log);
    }
    ~KeyboardFixture() override { state.removeListener(&log); }

    void press(float x, float y, Button b = Button::left) { keys.mouseDown(mouse(keys, {x, y}, b)); }
    void drag(float x, float y) { keys.mouseDrag(mouse(keys, {x, y}, Button::left, {1, 1})); }
    void release(float x, float y) { keys.mouseUp(mouse(keys, {x, y}, Button::left)); }

    // The x of the middle of white key n's lower part.
    static float whiteKeyCentre(int whiteIndex) { return 10.0f * (float) whiteIndex + 5.0f; }

    juce::MidiKeyboardState state;
    tavloui::Keyboard keys{state};
    NoteLog log;
};

} // namespace

TEST_F(KeyboardFixture, BlackKeysLieOverTheUpperPartOfTheWhiteKeys)
{
    struct Case
    {
        float x, y;
        int note;
    };
    for (const auto& c : {
             Case{10.0f, 30.0f, 25},  // C#1 straddles the C-D border
             Case{10.0f, 80.0f, 26},  // the same x below the black key is D1
             Case{7.0f, 30.0f, 25},   // black key from 6.9 ...
             Case{6.8f, 30.0f, 24},   // ... so just left of it is C1
             Case{13.05f, 30.0f, 25}, // ... to 13.1
             Case{13.2f, 30.0f, 26},
             Case{10.0f, 61.9f, 25}, // 62 % of the height
             Case{10.0f, 62.1f, 26},
             Case{30.0f, 30.0f, 29},  // no black key between E1 and F1
             Case{215.0f, 90.0f, 60}, // white index 21: DO4
             Case{429.9f, 50.0f, 96}, // the last key, C7
             Case{0.0f, 0.0f, 24},
             Case{430.0f, 50.0f, -1}, // outside
             Case{-0.1f, 50.0f, -1},
             Case{100.0f, 100.0f, -1},
         })
        EXPECT_EQ(keys.noteAt(c.x, c.y), c.note) << c.x << ", " << c.y;
}

TEST_F(KeyboardFixture, ClickPlaysOnChannelOneLouderLowerOnTheKey)
{
    struct Case
    {
        float y, velocity;
    };
    // 0.35 at the top edge, 0.35 + 0.7 y / h below, 1.0 from 93 % of the height down.
    for (const auto& c :
         {Case{0.0f, 0.35f}, Case{50.0f, 0.7f}, Case{80.0f, 0.91f}, Case{93.0f, 1.0f}, Case{99.0f, 1.0f}})
    {
        log.events.clear();
        press(215.0f, c.y);
        release(215.0f, c.y);
        ASSERT_EQ(log.events.size(), 2u) << c.y;
        EXPECT_TRUE(log.events[0].on);
        EXPECT_EQ(log.events[0].channel, 1);
        EXPECT_EQ(log.events[0].note, 60);
        EXPECT_NEAR(log.events[0].velocity, c.velocity, 1e-6f) << c.y;
        EXPECT_FALSE(log.events[1].on);
        EXPECT_EQ(log.events[1].note, 60);
        EXPECT_EQ(keys.mouseNote, -1);
    }
}

TEST_F(KeyboardFixture, RightClickPlaysNothing)
{
    press(215.0f, 50.0f, Button::right);
    release(215.0f, 50.0f);
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(keys.mouseNote, -1);
}

TEST_F(KeyboardFixture, DragPlaysLegatoOneNoteAtATime)
{
    // Note 48 (DO3) is white index 14, note 50 (RE3) index 15.
    press(whiteKeyCentre(14), 80.0f);
    drag(whiteKeyCentre(14) + 3.0f, 85.0f); // within the key: nothing
    drag(whiteKeyCentre(15), 80.0f);
    drag(whiteKeyCentre(15) - 2.0f, 70.0f);
    release(whiteKeyCentre(15), 80.0f);

    ASSERT_EQ(log.events.size(), 4u);
    const std::pair<bool, int> expected[] = {{true, 48}, {false, 48}, {true, 50}, {false, 50}};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(log.events[i].on, expected[i].first) << i;
        EXPECT_EQ(log.events[i].note, expected[i].second) << i;
    }
    EXPECT_FALSE(state.isNoteOnForChannels(0xffff, 48));
    EXPECT_FALSE(state.isNoteOnForChannels(0xffff, 50));
}

TEST_F(KeyboardFixture, LeavingTheKeysStopsTheNote)
{
    // Dragged off the bottom: the held note ends although the button is still down.
    press(whiteKeyCentre(3), 80.0f);
    drag(whiteKeyCentre(3), 130.0f);
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_FALSE(log.events[1].on);
    EXPECT_EQ(keys.mouseNote, -1);

    // Leaving with no button held (a note still sounding) stops it; leaving mid-drag does not.
    log.events.clear();
    press(whiteKeyCentre(3), 80.0f);
    keys.mouseExit(mouse(keys, {whiteKeyCentre(3), 80.0f}, Button::left));
    EXPECT_EQ(log.events.size(), 1u);
    keys.mouseExit(mouse(keys, {whiteKeyCentre(3), 80.0f}, Button::none));
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_FALSE(log.events[1].on);
}

TEST_F(KeyboardFixture, NotesOnInTheStateLightTheirKeys)
{
    tavloui::LookAndFeel lf;
    keys.setLookAndFeel(&lf);
    const auto keyPixel = [this] { return render(keys).getPixelAt(215, 70); }; // DO4's lower part

    const auto dark = keyPixel();
    EXPECT_FALSE(keys.refreshPressed()) << "nothing changed";

    state.noteOn(3, 60, 0.8f);  // as MIDI input on another channel would
    state.noteOn(1, 100, 0.8f); // above the keyboard's range
    EXPECT_TRUE(keys.refreshPressed());
    EXPECT_TRUE(keys.pressed[60]);
    EXPECT_FALSE(keys.pressed[100]);
    const auto lit = keyPixel();
    snapshot(render(keys), "keyboard_lit");

    EXPECT_TRUE(near(dark, juce::Colour(0xFFE3E5E8).interpolatedWith(juce::Colour(0xFFC4C7CB), 0.7f), 4))
        << hex(dark);
    // Lit keys shade from the bright accent at the top to amber at the bottom.
    EXPECT_TRUE(near(lit, tavloui::col::amberLt.interpolatedWith(tavloui::col::amber, 0.7f), 4)) << hex(lit);

    state.noteOff(3, 60, 0.0f);
    EXPECT_TRUE(keys.refreshPressed());
    EXPECT_FALSE(keys.pressed[60]);
    keys.setLookAndFeel(nullptr);
}

TEST_F(KeyboardFixture, BlackKeyLitByTheMouseIsAmber)
{
    const auto before = render(keys).getPixelAt(10, 20);
    press(10.0f, 20.0f);
    const auto held = render(keys).getPixelAt(10, 20);
    EXPECT_LT(before.getRed(), 0x40) << hex(before);
    EXPECT_TRUE(isAmber(held, 200)) << hex(held);
}

//==============================================================================================
// Wheels

TEST(Wheel, PitchWheelSpringsBackToTheCentre)
{
    std::atomic<int> pendingBend{-1};
    tavloui::Wheel pitch("PITCH", true);
    pitch.setBounds(0, 0, 30, 150);
    pitch.onChange = [&](float v) { tavloui::postPitchWheel(pendingBend, v); };
    EXPECT_FLOAT_EQ(pitch.value, 0.5f);

    // Up by 0.8 of the height from the centre reaches the top.
    const float h = 150.0f;
    pitch.mouseDown(mouse(pitch, {15, 75}));
    pitch.mouseDrag(mouse(pitch, {15, 75 - 0.4f * h}, Button::left, {15, 75}));
    EXPECT_FLOAT_EQ(pitch.value, 1.0f);
    EXPECT_EQ(pendingBend.load(), 16383);
    pitch.mouseDrag(mouse(pitch, {15, 75 - 0.8f * h}, Button::left, {15, 75}));
    EXPECT_FLOAT_EQ(pitch.value, 1.0f);

    pitch.mouseUp(mouse(pitch, {15, 0}));
    EXPECT_FLOAT_EQ(pitch.value, 0.5f);
    EXPECT_EQ(pendingBend.load(), 8192);

    // Down a quarter of the range, then a double-click returns to the centre.
    pitch.mouseDown(mouse(pitch, {15, 75}));
    pitch.mouseDrag(mouse(pitch, {15, 75 + 0.2f * h}, Button::left, {15, 75}));
    EXPECT_FLOAT_EQ(pitch.value, 0.25f);
    EXPECT_EQ(pendingBend.load(), juce::roundToInt(0.25f * 16383.0f));
    pitch.mouseDoubleClick(mouse(pitch, {15, 75}));
    EXPECT_FLOAT_EQ(pitch.value, 0.5f);
    EXPECT_EQ(pendingBend.load(), 8192);
}

TEST(Wheel, ModWheelStaysWhereItIsLeft)
{
    std::atomic<int> pendingMod{-1};
    tavloui::Wheel mod("MOD CC1", false);
    mod.setBounds(0, 0, 30, 100);
    int calls = 0;
    mod.onChange = [&](float v)
    {
        ++calls;
        tavloui::postModWheel(pendingMod, v);
    };
    EXPECT_FLOAT_EQ(mod.value, 0.0f);

    mod.mouseDown(mouse(mod, {15, 90}));
    mod.mouseDrag(mouse(mod, {15, 50}, Button::left, {15, 90})); // 40 px of 80
    mod.mouseUp(mouse(mod, {15, 50}));
    EXPECT_FLOAT_EQ(mod.value, 0.5f);
    EXPECT_EQ(pendingMod.load(), 64);
    EXPECT_EQ(calls, 1);

    mod.mouseDoubleClick(mouse(mod, {15, 50}));
    EXPECT_FLOAT_EQ(mod.value, 0.0f);
    EXPECT_EQ(pendingMod.load(), 0);
    mod.mouseDoubleClick(mouse(mod, {15, 50})); // already at rest: no report
    EXPECT_EQ(calls, 2);
}

TEST(Wheel, PositionsForTheAudioThread)
{
    struct Case
    {
        float value;
        int bend, mod;
    };
    for (const auto& c :
         {Case{0.0f, 0, 0}, Case{0.5f, 8192, 64}, Case{1.0f, 16383, 127}, Case{0.25f, 4096, 32}})
    {
        EXPECT_EQ(tavloui::pitchWheelPosition(c.value), c.bend) << c.value;
        EXPECT_EQ(tavloui::modWheelPosition(c.value), c.mod) << c.value;
    }
}

TEST(Wheel, IndicatorRisesWithTheValue)
{
    tavloui::Wheel mod("MOD CC1", false);
    mod.setBounds(0, 0, 30, 120); // face from y = 8, 90 px high
    const auto indicatorRow = [&mod]
    {
        const auto image = render(mod);
        for (int y = 0; y < image.getHeight(); ++y)
            if (isAmber(image.getPixelAt(15, y), 200)) return y;
        return -1;
    };
    struct Case
    {
        float value;
        int row; // top of the 4 px bar at 8 + ih - value * ih - 2
    };
    for (const auto& c : {Case{0.0f, 96}, Case{0.5f, 51}, Case{1.0f, 6}})
    {
        mod.value = c.value;
        EXPECT_NEAR(indicatorRow(), c.row, 1) << c.value;
    }
    snapshot(render(mod), "wheel_mod");
}
