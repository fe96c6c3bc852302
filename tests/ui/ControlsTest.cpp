// Parameter-bound controls and MIDI learn: what the segments, switches and knobs show, what a
// click does to the parameter, and what the learn badge and menu offer.

#include "UiTestSupport.h"

#include "ui/Controls.h"
#include "ui/Fonts.h"
#include "ui/LookAndFeel.h"
#include "ui/Palette.h"

using namespace uitest;
using tavloui::col::amber;

namespace
{

// Builds real controls on a test processor's parameters, drives them by calling their mouse
// handlers directly, then reads back control fields, parameter values and rendered pixels. A click
// travels from the control through its attachment to the parameter in `proc`. MIDI learn state
// lives in the processor instead: `ccMap` holds a parameter index per controller and `learnTarget`
// the one being learned, with -1 for none in both, and a link reads them for one parameter.
// GoogleTest makes a new fixture for each test, so bindings and values start fresh. A control's
// `learn` link has to be assigned before its badge or dot can show.
struct ControlsFixture : ::testing::Test
{
    TestProcessor proc;
    tavloui::LookAndFeel lf;
};

juce::StringArray slopeItems()
{
    return {"6", "12", "18", "24"};
}

} // namespace

//==============================================================================================
// Segmented

TEST_F(ControlsFixture, FourSegmentsIn194PixelsAre46AndAQuarterWideWithThreePixelGaps)
{
    // Three 3 px gaps leave (194 - 9) / 4 = 46.25 px per segment, so the segments start 49.25 px
    // apart. Insetting by half the outline gives a fill from 0.5 to 45.75 for the first one.
    tavloui::Segmented seg(proc.apvts, "slope", slopeItems(), 10.0f);
    seg.setBounds(0, 0, 194, 24);
    EXPECT_EQ(seg.index, 3); // "24 dB", the default, shows selected from the start

    const auto image = render(seg);
    snapshot(image, "segmented");
    const int y = 6; // above the labels
    // Segments at x = 0.5, 49.75, 99 and 148.25, each 45.25 px of fill plus its 1 px outline.
    const float starts[] = {0.5f, 49.75f, 99.0f, 148.25f};
    for (int i = 0; i < 4; ++i)
    {
        const float x0 = starts[i], x1 = x0 + 45.25f;
        const auto fill = i == 3 ? amber : tavloui::col::pill;
        // The scan stays clear of the outline and the blended edge pixels: for segment 1, filled
        // from 49.75 to 95, it covers x = 51 to 93.
        for (int x = (int) x0 + 2; x < (int) x1 - 1; ++x)
        {
            ASSERT_TRUE(near(image.getPixelAt(x, y), fill)) << "segment " << i << " x " << x;
        }
        // The last segment has no gap after it, and `starts[i + 1]` would read past the array.
        if (i == 3) continue;
        // The gap up to the next segment is empty.
        for (int x = (int) std::ceil(x1 + 0.5f); x < (int) std::floor(starts[i + 1] - 0.5f); ++x)
        {
            // Only whole pixels clear of both outlines are tested, two per gap: 47 and 48, 96 and
            // 97, 145 and 146. The alpha limit leaves room for a trace of antialiasing.
            EXPECT_LT(image.getPixelAt(x, y).getAlpha(), 8) << "gap after " << i << " x " << x;
        }
    }
}

TEST_F(ControlsFixture, ClickOnASegmentSelectsItsItem)
{
    tavloui::Segmented seg(proc.apvts, "slope", slopeItems(), 10.0f);
    seg.setBounds(0, 0, 194, 24);
    struct Case
    {
        float x;
        int item;
    };
    // The expected items follow equal quarters of 48.5 px, not the drawn edges, so a click in a
    // gap still selects something: 48 gives item 0, 49 gives item 1, and 97, inside the second gap
    // and exactly 2 x 48.5, gives item 2. The bounds 145 and 146 lie on either side of 145.5.
    for (const auto& c : {Case{193, 3}, Case{0, 0}, Case{48, 0}, Case{49, 1}, Case{97, 2}, Case{145, 2},
                          Case{146, 3}, Case{60, 1}})
    {
        seg.mouseDown(mouse(seg, {c.x, 12.0f}));
        EXPECT_EQ(seg.index, c.item) << "x " << c.x;
        // Index and parameter are compared straight after the click, so the change has to arrive
        // synchronously, without a message loop running.
        EXPECT_FLOAT_EQ(proc.value("slope"), (float) c.item) << "x " << c.x;
    }
    // The selection shows: after a click on item 1 its segment is amber and item 3's is not.
    seg.mouseDown(mouse(seg, {60.0f, 12.0f}));
    const auto image = render(seg);
    // x = 56 lies in segment 1 and x = 170 in segment 3, both left of or above the label text at
    // row 6.
    EXPECT_TRUE(near(image.getPixelAt(56, 6), amber));
    EXPECT_TRUE(near(image.getPixelAt(170, 6), tavloui::col::pill));
}

TEST_F(ControlsFixture, RightClickOnASegmentDoesNotChangeTheChoice)
{
    tavloui::Segmented seg(proc.apvts, "slope", slopeItems(), 10.0f);
    seg.setBounds(0, 0, 194, 24);
    // x = 10 is over item 0 while item 3 is selected, so a right click handled like a left one
    // would show up in both checks below.
    seg.mouseDown(mouse(seg, {10.0f, 12.0f}, Button::right));
    EXPECT_EQ(seg.index, 3);
    EXPECT_FLOAT_EQ(proc.value("slope"), 3.0f);
}

TEST_F(ControlsFixture, SegmentedMarksABindingWithADotAndLearningWithAnOutline)
{
    tavloui::Segmented seg(proc.apvts, "slope", slopeItems(), 10.0f);
    seg.setBounds(0, 0, 194, 24);
    // Writing the field directly changes only what is drawn; the parameter stays at 3. With item 3
    // still selected, an amber dot could not be told from its amber fill.
    seg.index = 0; // the dot sits over an unselected segment
    seg.learn = proc.link("slope");
    const auto dot = [](const juce::Image& im) { return im.getPixelAt(194 - 4, 3); };

    EXPECT_FALSE(isAmber(dot(render(seg)))) << "no binding, no dot";
    proc.bind(9, "slope");
    EXPECT_TRUE(near(dot(render(seg)), amber)) << hex(dot(render(seg)));

    // The target is stored directly, without `startLearn`, and the binding to CC 9 stays in place.
    // That way the last check shows learning hiding a dot that would otherwise be drawn.
    proc.learnTarget.store(proc.indexOf("slope"));
    // `blink` is set by hand to draw both phases without waiting for a timer. Pixel (170, 0) is on
    // the top outline of the last, unselected segment.
    seg.blink = true;
    const auto bright = render(seg).getPixelAt(170, 0);
    seg.blink = false;
    const auto faint = render(seg).getPixelAt(170, 0);
    EXPECT_TRUE(isAmber(bright)) << hex(bright);
    EXPECT_FALSE(isAmber(faint)) << hex(faint);
    EXPECT_FALSE(isAmber(dot(render(seg)))) << "while learning the outline replaces the dot";
}

//==============================================================================================
// Toggle

TEST_F(ControlsFixture, LedIsAmberWithAGlowWhenOnAndDarkWhenOff)
{
    // With both texts empty the toggle draws a lamp instead of a labelled pill.
    tavloui::Toggle led(proc.apvts, "mixOn", "", "");
    led.setBounds(0, 0, 21, 21); // lamp (6, 6, 9, 9), glow (3, 3, 15, 15)
    struct Case
    {
        bool on;
        juce::Colour lamp;
        bool glow;
    };
    for (const auto& c : {Case{true, amber, true}, Case{false, tavloui::col::ledOff, false}})
    {
        // Going through the attachment changes the parameter as a host would see it, and on the
        // message thread the toggle's `state` is updated before the call returns.
        led.attachment->setValueAsCompleteGesture(c.on ? 1.0f : 0.0f);
        EXPECT_EQ(led.state, c.on);
        const auto image = render(led);
        snapshot(image, c.on ? "led_on" : "led_off");
        // (10, 10) is the middle of the lamp, which spans 6 to 15 both ways. The ring pixel at y =
        // 4 lies above the lamp's top at 6 but below the glow's top at 3.
        EXPECT_TRUE(near(image.getPixelAt(10, 10), c.lamp)) << hex(image.getPixelAt(10, 10));
        // Between the lamp's edge and the glow's edge.
        const auto ring = image.getPixelAt(10, 4);
        if (c.glow)
        {
            // The glow is amber at about a quarter opacity, 0x40 of 0xFF. Its colour is compared
            // separately, with the alpha made opaque.
            EXPECT_NEAR(ring.getAlpha(), 0x40, 4);
            EXPECT_TRUE(near(ring.withAlpha((juce::uint8) 0xFF), amber));
        }
        else
        {
            EXPECT_EQ(ring.getAlpha(), 0);
        }
    }
}

TEST_F(ControlsFixture, PillIsAmberWithDarkInkWhenOnAndGreyWhenOff)
{
    tavloui::Toggle pill(proc.apvts, "compOn", "ON", "OFF");
    pill.setBounds(0, 0, 60, 20);
    for (bool on : {true, false})
    {
        pill.attachment->setValueAsCompleteGesture(on ? 1.0f : 0.0f);
        const auto image = render(pill);
        snapshot(image, on ? "pill_on" : "pill_off");
        // x = 4 is inside the fill but left of the centred label, so the text cannot affect the
        // sample.
        EXPECT_TRUE(near(image.getPixelAt(4, 10), on ? amber : tavloui::col::pill)) << on;
        // The darkest pixel of the label is the ink on amber; on grey the text is lighter than the fill.
        int darkest = 255, lightest = 0;
        // Antialiasing blends most letter pixels with the fill, so only the extreme value in the
        // label area is checked. The red channel is enough: amber has a high red value and the ink
        // a low one.
        for (int x = 15; x < 45; ++x)
            for (int y = 5; y < 15; ++y)
            {
                darkest = juce::jmin(darkest, (int) image.getPixelAt(x, y).getRed());
                lightest = juce::jmax(lightest, (int) image.getPixelAt(x, y).getRed());
            }
        if (on)
            EXPECT_LT(darkest, 0x50);
        else
            EXPECT_GT(lightest, 0x90);
    }
}

TEST_F(ControlsFixture, ToggleWithoutOffTextReadsSpento)
{
    tavloui::Toggle plain(proc.apvts, "chorOn", "ON", ""); // chorus is off by default
    tavloui::Toggle spento(proc.apvts, "chorOn", "ON", "SPENTO");
    tavloui::Toggle other(proc.apvts, "chorOn", "ON", "OFF");
    // Equal bounds are needed for the pixel-by-pixel comparison. The three toggles share one
    // parameter, so they also show the same off state.
    for (auto* t : {&plain, &spento, &other}) t->setBounds(0, 0, 70, 20);

    EXPECT_EQ(plain.offText, "SPENTO");
    const auto a = render(plain), b = render(spento), c = render(other);
    int sameAsSpento = 0, sameAsOff = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 70; ++x)
        {
            sameAsSpento += a.getPixelAt(x, y) == b.getPixelAt(x, y);
            sameAsOff += a.getPixelAt(x, y) == c.getPixelAt(x, y);
        }
    EXPECT_EQ(sameAsSpento, 70 * 20);
    // The "OFF" toggle is the control sample: it must differ somewhere among the 1400 pixels, or
    // the full match with "SPENTO" would prove nothing.
    EXPECT_LT(sameAsOff, 70 * 20);
}

TEST_F(ControlsFixture, ClickFlipsTheSwitchAndRightClickLeavesIt)
{
    tavloui::Toggle t(proc.apvts, "dlyOn", "ON", "");
    t.setBounds(0, 0, 60, 20);
    // The clicks below are checked as on, unchanged, off, which only makes sense from an off
    // start.
    ASSERT_FALSE(t.state);
    t.mouseDown(mouse(t, {30, 10}));
    EXPECT_TRUE(t.state);
    EXPECT_FLOAT_EQ(proc.value("dlyOn"), 1.0f);
    t.mouseDown(mouse(t, {30, 10}, Button::right));
    EXPECT_TRUE(t.state);
    t.mouseDown(mouse(t, {30, 10}));
    EXPECT_FALSE(t.state);
    EXPECT_FLOAT_EQ(proc.value("dlyOn"), 0.0f);
}

TEST_F(ControlsFixture, ControlsForAMissingParameterDrawTheirInitialStateAndIgnoreClicks)
{
    tavloui::Segmented seg(proc.apvts, "noSuchParam", slopeItems(), 10.0f);
    tavloui::Toggle t(proc.apvts, "noSuchParam", "ON", "");
    tavloui::Knob knob(proc.apvts, "noSuchParam", "X", tavloui::Knob::Style::vertical, 30);
    seg.setBounds(0, 0, 194, 24);
    t.setBounds(0, 0, 60, 20);
    EXPECT_EQ(seg.attachment, nullptr);
    EXPECT_EQ(t.attachment, nullptr);
    EXPECT_EQ(knob.attachment, nullptr);
    // x = 190 is over item 3, so a click that was not ignored would move the index away from 0.
    seg.mouseDown(mouse(seg, {190, 12}));
    t.mouseDown(mouse(t, {30, 10}));
    EXPECT_EQ(seg.index, 0);
    EXPECT_FALSE(t.state);
    EXPECT_TRUE(near(render(seg).getPixelAt(20, 6), amber));

    // A missing parameter must not be confused with "none". Free `ccMap` slots and an idle
    // `learnTarget` both hold -1, so a link comparing a -1 index with them would report a false
    // binding or appear to be learning.
    const auto link = proc.link("noSuchParam");
    proc.ccMap[5].store(-1);
    EXPECT_EQ(link.getCC(), -1);
    EXPECT_FALSE(link.isLearning());
    link.startLearn();
    EXPECT_EQ(proc.learnTarget.load(), -1);
    EXPECT_FALSE(link.isLearning());
    // Clearing through the link without a parameter must leave a real parameter's binding
    // untouched.
    proc.bind(7, "cutoff");
    link.clearCC();
    EXPECT_EQ(proc.ccMap[7].load(), proc.indexOf("cutoff"));
}

//==============================================================================================
// Knob

TEST_F(ControlsFixture, RightClickOnAKnobNeverMovesItsValue)
{
    tavloui::Knob knob(proc.apvts, "emph", "ENFASI", tavloui::Knob::Style::vertical, 40);
    knob.setBounds(0, 0, 60, 70);
    int menus = 0;
    // The counter takes the place of the menu callback, so the right press can be observed without
    // opening a popup.
    knob.slider.onRightClick = [&menus] { ++menus; };
    const double before = knob.slider.getValue();

    // Press with the right button, drag up 100 px, release: the menu is asked for, nothing moves.
    auto& s = knob.slider;
    const juce::Point<float> down(20, 20);
    s.mouseDown(mouse(s, down, Button::right));
    // Every drag event carries the original press point, so distances are measured from there and
    // the steps add up to 100 px, not 10 + 20 + ... px.
    for (float dy = 10; dy <= 100; dy += 10)
        s.mouseDrag(mouse(s, down - juce::Point<float>(0, dy), Button::right, down));
    s.mouseUp(mouse(s, down - juce::Point<float>(0, 100), Button::right, down));
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(knob.slider.getValue(), before);
    EXPECT_FLOAT_EQ(proc.value("emph"), (float) before);
    // The flag has to be cleared by the release; if it stayed set, the left-button gesture that
    // follows could be taken for part of the popup click.
    EXPECT_FALSE(s.popupClick);

    // The same gesture with the left button turns the knob: 100 px of 220 px for the full range.
    s.mouseDown(mouse(s, down));
    for (float dy = 10; dy <= 100; dy += 10)
        s.mouseDrag(mouse(s, down - juce::Point<float>(0, dy), Button::left, down));
    s.mouseUp(mouse(s, down - juce::Point<float>(0, 100), Button::left, down));
    EXPECT_EQ(menus, 1);
    // 100 / 220 is about 0.4545 of the travel. It can be added to the value directly because this
    // range is one unit long, and the default leaves enough room above it to avoid clamping.
    EXPECT_NEAR(knob.slider.getValue(), before + 100.0 / 220.0, 1e-6);
}

TEST_F(ControlsFixture, DoubleClickReturnsAKnobToItsDefault)
{
    tavloui::Knob knob(proc.apvts, "cutoff", "CUTOFF", tavloui::Knob::Style::big, 0);
    // Synchronous notification passes the value to the parameter before the next line reads it.
    // Moving away from 420 first makes the reset visible.
    knob.slider.setValue(5000.0, juce::sendNotificationSync);
    EXPECT_NEAR(proc.value("cutoff"), 5000.0f, 0.5f);
    knob.slider.mouseDoubleClick(mouse(knob.slider, {10, 10}));
    EXPECT_NEAR(knob.slider.getValue(), 420.0, 0.001);
    EXPECT_NEAR(proc.value("cutoff"), 420.0f, 0.001f);
}

TEST_F(ControlsFixture, KnobTextsFollowTheParameter)
{
    tavloui::Knob knob(proc.apvts, "cutoff", "CUTOFF", tavloui::Knob::Style::vertical, 40);
    knob.slider.setValue(1234.0);
    // From 1000 Hz upwards at this value the text switches to kHz with two decimals: 1234 Hz is
    // 1.234 kHz, shown as 1.23.
    EXPECT_EQ(knob.slider.getTextFromValue(knob.slider.getValue()), "1.23 kHz");
}

namespace
{

// The filled badge's extent in the top rows of a knob: the amber pixels of row `y`.
juce::Range<int> amberRun(const juce::Image& image, int y)
{
    // -1 means no amber pixel seen yet, and a row without any gives an empty range.
    int first = -1, last = -1;
    for (int x = 0; x < image.getWidth(); ++x)
        if (near(image.getPixelAt(x, y), amber, 10))
        {
            if (first < 0) first = x;
            // Only the outermost pixels count, so dark letters inside the badge do not split the
            // run: amber at 40 to 44 and 50 to 69 gives [40, 70), length 30. The end is exclusive,
            // hence the `+ 1` below.
            last = x;
        }
    return first < 0 ? juce::Range<int>() : juce::Range<int>(first, last + 1);
}

} // namespace

TEST_F(ControlsFixture, KnobBoundToSevenAndTwentyOneShowsTheLowestControllerOnItsBadge)
{
    auto makeKnob = [this]
    {
        auto k =
            std::make_unique<tavloui::Knob>(proc.apvts, "emph", "ENFASI", tavloui::Knob::Style::vertical, 40);
        k->setLookAndFeel(&lf);
        k->setBounds(0, 0, 70, 70);
        k->learn = proc.link("emph");
        return k;
    };
    auto knob = makeKnob();
    const auto badgeArea = juce::Rectangle<int>(0, 0, 70, 13);
    const auto clearAndBind = [this](std::initializer_list<int> ccs)
    {
        // Every slot is emptied first, so each render shows exactly the controllers listed and
        // nothing from the previous call.
        for (auto& e : proc.ccMap) e.store(-1);
        for (int cc : ccs) proc.bind(cc, "emph");
    };

    clearAndBind({7, 21});
    const auto both = render(*knob);
    snapshot(both, "knob_badge_cc7");
    clearAndBind({7});
    const auto seven = render(*knob);
    clearAndBind({21});
    const auto twentyOne = render(*knob);
    clearAndBind({});
    const auto none = render(*knob);

    int differsFrom7 = 0, differsFrom21 = 0;
    for (int y = badgeArea.getY(); y < badgeArea.getBottom(); ++y)
        for (int x = badgeArea.getX(); x < badgeArea.getRight(); ++x)
        {
            // The comparison adds 1 per differing pixel. CC 7 alone must match the double binding
            // exactly, while CC 21 alone must differ, which shows that the number is really
            // legible in the badge.
            differsFrom7 += both.getPixelAt(x, y) != seven.getPixelAt(x, y);
            differsFrom21 += both.getPixelAt(x, y) != twentyOne.getPixelAt(x, y);
        }
    EXPECT_EQ(differsFrom7, 0) << "the badge reads CC 7";
    EXPECT_GT(differsFrom21, 0);

    // The filled badge is the text's width plus 8 px, right-aligned at the knob's edge, in the
    // knob's top 13 rows.
    const auto run = amberRun(both, 6);
    const float expectedWidth = tavloui::font(8.5f, true).getStringWidthFloat("CC 7") + 8.0f;
    EXPECT_NEAR((float) run.getLength(), expectedWidth, 1.5f);
    EXPECT_EQ(run.getEnd(), 70);
    EXPECT_TRUE(amberRun(none, 6).isEmpty()) << "no binding, no badge";

    // The menu tells the same, and removing the assignment removes both bindings.
    clearAndBind({7, 21});
    const auto menu = tavloui::makeLearnMenu(knob->learn);
    // The iterator starts before the first item, so `next()` has to succeed before `getItem()` is
    // used.
    juce::PopupMenu::MenuItemIterator it(menu);
    ASSERT_TRUE(it.next());
    EXPECT_EQ(it.getItem().text, "Assegnato al CC 7");
    const int before = proc.mapVersion.load();
    tavloui::applyLearnMenuResult(knob->learn, 2);
    EXPECT_EQ(proc.ccMap[7].load(), -1);
    EXPECT_EQ(proc.ccMap[21].load(), -1);
    // Removing two bindings counts as one change of the map: the version rises once per menu
    // action, not once per slot.
    EXPECT_EQ(proc.mapVersion.load(), before + 1);
    EXPECT_EQ(knob->learn.getCC(), -1);
    knob->setLookAndFeel(nullptr);
}

TEST_F(ControlsFixture, LearningKnobBlinksBetweenAFilledAndAnOutlinedBadge)
{
    tavloui::Knob knob(proc.apvts, "emph", "ENFASI", tavloui::Knob::Style::vertical, 40);
    knob.setLookAndFeel(&lf);
    knob.setBounds(0, 0, 70, 70);
    knob.learn = proc.link("emph");
    knob.learn.startLearn();
    ASSERT_TRUE(knob.learn.isLearning());

    knob.blink = true;
    const auto filled = render(knob);
    knob.blink = false;
    const auto outlined = render(knob);
    snapshot(filled, "knob_learn_on");
    snapshot(outlined, "knob_learn_off");

    const float learnWidth = tavloui::font(8.5f, true).getStringWidthFloat("LEARN") + 8.0f;
    EXPECT_NEAR((float) amberRun(filled, 6).getLength(), learnWidth, 1.5f);
    // Blink off: only a faint outline and amber letters; the inside of the badge stays dark.
    const int left = 70 - (int) learnWidth;
    // Two pixels in from the left edge, before the text begins, the filled badge would be amber
    // here.
    EXPECT_FALSE(near(outlined.getPixelAt(left + 2, 6), amber, 10));
    int amberText = 0;
    // The letters are thin and blended, so amber pixels are counted over the whole badge area with
    // a looser test rather than sampled at one point.
    for (int x = left; x < 70; ++x)
        for (int y = 0; y < 13; ++y) amberText += isAmber(outlined.getPixelAt(x, y), 180);
    EXPECT_GT(amberText, 5);
    knob.setLookAndFeel(nullptr);
}

TEST_F(ControlsFixture, EmptyLinkShowsNoBadgeAndNoMenu)
{
    tavloui::Knob knob(proc.apvts, "emph", "ENFASI", tavloui::Knob::Style::vertical, 40);
    knob.setLookAndFeel(&lf);
    knob.setBounds(0, 0, 70, 70);
    // The parameter does have a binding, but `knob.learn` was never assigned, so the missing badge
    // and the menu without even a header come from the empty link.
    proc.bind(7, "emph");
    EXPECT_TRUE(amberRun(render(knob), 6).isEmpty());
    EXPECT_EQ(tavloui::makeLearnMenu(knob.learn).getNumItems(), 0);
    tavloui::showLearnMenu(knob.learn, &knob); // does nothing, opens nothing
    knob.setLookAndFeel(nullptr);
}

//==============================================================================================
// Learn menu and learn link

TEST_F(ControlsFixture, LearnMenuOffersLearnOrCancelAndRemoveOnlyWithABinding)
{
    struct Item
    {
        int id;
        juce::String text;
        bool enabled;
    };
    struct Case
    {
        const char* name;
        std::vector<int> ccs;
        bool learning;
        juce::String header;
        std::vector<Item> items;
    };
    const Item learn{1, "MIDI Learn: muovi un controllo MIDI", true};
    const Item cancel{3, "Annulla MIDI Learn", true};
    // "bound" lists 21 before 7 to show that the lowest number wins whatever the binding order.
    // Learning swaps item 1 for item 3, while removal keeps id 2 and is greyed out, not left out,
    // when there is nothing to remove.
    const std::vector<Case> cases{
        {"unbound", {}, false, "Nessun CC assegnato", {learn, {2, "Rimuovi assegnazione", false}}},
        {"bound", {21, 7}, false, "Assegnato al CC 7", {learn, {2, "Rimuovi assegnazione", true}}},
        {"learning", {}, true, "Nessun CC assegnato", {cancel, {2, "Rimuovi assegnazione", false}}},
        {"bound and learning", {64}, true, "Assegnato al CC 64", {cancel, {2, "Rimuovi assegnazione", true}}},
    };
    for (const auto& c : cases)
    {
        for (auto& e : proc.ccMap) e.store(-1);
        for (int cc : c.ccs) proc.bind(cc, "drive");
        proc.learnTarget.store(c.learning ? proc.indexOf("drive") : -1);

        const auto menu = tavloui::makeLearnMenu(proc.link("drive"));
        juce::PopupMenu::MenuItemIterator it(menu);
        ASSERT_TRUE(it.next()) << c.name;
        EXPECT_TRUE(it.getItem().isSectionHeader) << c.name;
        EXPECT_EQ(it.getItem().text, c.header) << c.name;
        for (const auto& expected : c.items)
        {
            ASSERT_TRUE(it.next()) << c.name;
            const auto& item = it.getItem();
            EXPECT_EQ(item.itemID, expected.id) << c.name;
            EXPECT_EQ(item.text, expected.text) << c.name;
            EXPECT_EQ(item.isEnabled, expected.enabled) << c.name << " " << expected.text;
            EXPECT_FALSE(item.isTicked) << c.name;
        }
        // No item may follow the expected ones, so learn and cancel are never offered together.
        EXPECT_FALSE(it.next()) << c.name;
    }
}

TEST_F(ControlsFixture, LearnMenuResultsArmClearAndCancel)
{
    const auto link = proc.link("drive");
    const int drive = proc.indexOf("drive");
    // If the lookup gave -1, the target comparisons below could not tell an armed parameter from
    // an idle one.
    ASSERT_GE(drive, 0);

    int version = proc.mapVersion.load();
    tavloui::applyLearnMenuResult(link, 1);
    EXPECT_EQ(proc.learnTarget.load(), drive);
    EXPECT_TRUE(link.isLearning());
    // Only one parameter can be learning at a time, since there is a single target; other links
    // must not report it as theirs.
    EXPECT_FALSE(proc.link("emph").isLearning());
    EXPECT_EQ(proc.mapVersion.load(), ++version);

    // A JUCE popup menu returns 0 when it is closed without a choice, so 0 has to leave both the
    // target and the version alone.
    tavloui::applyLearnMenuResult(link, 0); // dismissed: nothing
    EXPECT_EQ(proc.learnTarget.load(), drive);
    EXPECT_EQ(proc.mapVersion.load(), version);

    tavloui::applyLearnMenuResult(link, 3);
    EXPECT_EQ(proc.learnTarget.load(), -1);
    EXPECT_FALSE(link.isLearning());
    EXPECT_EQ(proc.mapVersion.load(), ++version);

    // Removing leaves other parameters' bindings alone.
    proc.bind(7, "drive");
    proc.bind(8, "emph");
    EXPECT_EQ(link.getCC(), 7);
    tavloui::applyLearnMenuResult(link, 2);
    EXPECT_EQ(link.getCC(), -1);
    EXPECT_EQ(proc.ccMap[8].load(), proc.indexOf("emph"));
    // The expected version rises by one across two `bind` calls and the removal, so the test
    // helper's `bind` does not count as a map change.
    EXPECT_EQ(proc.mapVersion.load(), ++version);
}
