// The knob face, buttons and combo boxes as drawn by the kit's look and feel.

#include "UiTestSupport.h"

#include "ui/Controls.h"
#include "ui/Fonts.h"
#include "ui/LookAndFeel.h"
#include "ui/Palette.h"

using namespace uitest;

namespace
{

struct KnobFixture : ::testing::Test
{
    // A vertical knob whose face is exactly the top `d` x `d` square of the component.
    std::unique_ptr<tavloui::Knob> makeKnob(int d,
                                            tavloui::Knob::Style style = tavloui::Knob::Style::vertical)
    {
        auto knob = std::make_unique<tavloui::Knob>(proc.apvts, "emph", "ENFASI", style, d);
        knob->setLookAndFeel(&lf);
        knob->setBounds(0, 0, d, style == tavloui::Knob::Style::big ? d : d + 30);
        return knob;
    }

    // Coverage of column x over rows [y0, y1): the sum of alpha, in pixels.
    static float columnCoverage(const juce::Image& image, int x, int y0, int y1)
    {
        float sum = 0.0f;
        for (int y = y0; y < y1; ++y) sum += image.getPixelAt(x, y).getFloatAlpha();
        return sum;
    }

    TestProcessor proc;
    tavloui::LookAndFeel lf;
};

} // namespace

TEST_F(KnobFixture, SmallKnobTrackIsRaisedToTwoAndAHalfPixelsButBigKnobKeepsFivePercent)
{
    struct Case
    {
        tavloui::Knob::Style style;
        float trackWidth;
        int rows; // rows from the top edge that hold the track at 12 o'clock
    };
    // A 20 px face: 0.075 x 20 = 1.5 px is raised to 2.5 px; the big style keeps 0.05 x 20 = 1 px.
    for (const auto& c :
         {Case{tavloui::Knob::Style::vertical, 2.5f, 3}, Case{tavloui::Knob::Style::big, 1.0f, 2}})
    {
        auto knob = makeKnob(20, c.style);
        knob->slider.setValue(knob->slider.getMinimum()); // only the track shows
        const auto image = render(*knob);
        snapshot(image, "knob20_" + juce::String((int) c.style));

        EXPECT_NEAR(columnCoverage(image, 10, 0, c.rows), c.trackWidth, 0.1f) << "style " << (int) c.style;
        EXPECT_TRUE(near(image.getPixelAt(10, 1).withAlpha((juce::uint8) 0xFF), tavloui::col::track));
    }
    // The small knob leaves a gap between its track and its cap.
    auto knob = makeKnob(20);
    knob->slider.setValue(knob->slider.getMinimum());
    EXPECT_LT(render(*knob).getPixelAt(10, 3).getFloatAlpha(), 0.05f);
}

TEST_F(KnobFixture, SmallKnobPointerIsTwoPixelsWide)
{
    auto knob = makeKnob(20);
    knob->slider.setValue(knob->slider.proportionOfLengthToValue(0.5)); // pointer straight up
    const auto image = render(*knob);
    snapshot(image, "knob20_pointer");

    // The pointer runs from y = 7 towards the centre, 2 px wide around x = 10. Across the cap
    // (x 4..15; the value arc lies further out) only those two columns are amber.
    int amberColumns = 0;
    for (int x = 4; x < 16; ++x)
        if (isAmber(image.getPixelAt(x, 8), 220)) ++amberColumns;
    EXPECT_EQ(amberColumns, 2);
    EXPECT_TRUE(isAmber(image.getPixelAt(9, 8), 250));
    EXPECT_TRUE(isAmber(image.getPixelAt(10, 8), 250));
}

TEST_F(KnobFixture, DisabledKnobDimsOnlyTheValueArc)
{
    // 60 px face: track 4.5 px at radius 27.25 around (30, 30); the pointer points up at half travel.
    auto knob = makeKnob(60);
    knob->slider.setValue(knob->slider.proportionOfLengthToValue(0.5));

    const auto arcPixel = [](const juce::Image& im) { return im.getPixelAt(2, 29); }; // 9 o'clock, on the arc
    const auto pointerPixel = [](const juce::Image& im) { return im.getPixelAt(29, 16); };
    const auto trackPixel = [](const juce::Image& im)
    { return im.getPixelAt(57, 29); }; // 3 o'clock, beyond value

    const auto enabled = render(*knob);
    knob->setEnabled(false);
    const auto disabled = render(*knob);
    snapshot(enabled, "knob60_enabled");
    snapshot(disabled, "knob60_disabled");

    EXPECT_TRUE(near(arcPixel(enabled), tavloui::col::amber)) << hex(arcPixel(enabled));
    const auto dimmed = tavloui::col::track.interpolatedWith(tavloui::col::amber, 0x59 / 255.0f);
    EXPECT_TRUE(near(arcPixel(disabled), dimmed)) << hex(arcPixel(disabled)) << " vs " << hex(dimmed);

    EXPECT_TRUE(near(pointerPixel(enabled), tavloui::col::amber)) << hex(pointerPixel(enabled));
    EXPECT_TRUE(near(pointerPixel(disabled), tavloui::col::amber)) << hex(pointerPixel(disabled));

    EXPECT_TRUE(near(trackPixel(enabled), tavloui::col::track)) << hex(trackPixel(enabled));
    EXPECT_TRUE(near(trackPixel(disabled), tavloui::col::track));
}

TEST_F(KnobFixture, AtZeroOnlyTheTrackShows)
{
    auto knob = makeKnob(60);
    knob->slider.setValue(knob->slider.getMinimum());
    const auto image = render(*knob);
    // The whole ring reads as track: the left, top and right of the arc.
    for (auto p : {juce::Point<int>(2, 29), juce::Point<int>(29, 2), juce::Point<int>(57, 29)})
        EXPECT_TRUE(near(image.getPixelAt(p.x, p.y), tavloui::col::track)) << p.toString();
}

TEST(LookAndFeel, ComboBoxChevronSitsTenToEighteenPixelsFromTheRightEdge)
{
    tavloui::LookAndFeel lf;
    juce::ComboBox box;
    box.setLookAndFeel(&lf);
    for (int width : {120, 260})
    {
        box.setBounds(0, 0, width, 24);
        const auto image = render(box);
        int minX = width, maxX = -1;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < width; ++x)
                if (isAmber(image.getPixelAt(x, y), 120))
                {
                    minX = juce::jmin(minX, x);
                    maxX = juce::jmax(maxX, x);
                }
        EXPECT_GE(minX, width - 19) << width;
        EXPECT_LE(maxX, width - 10) << width;
        EXPECT_TRUE(near(image.getPixelAt(width / 2, 12), tavloui::col::screen));
    }
    box.setLookAndFeel(nullptr);
}

TEST(LookAndFeel, TextButtonFillsPillOrTrackAndOutlinesAmberUnderTheMouse)
{
    tavloui::LookAndFeel lf;
    juce::TextButton button("OK");
    button.setSize(80, 24);
    struct Case
    {
        bool highlighted, down;
        juce::Colour fill;
    };
    for (const auto& c : {Case{false, false, tavloui::col::pill}, Case{true, false, tavloui::col::pill},
                          Case{false, true, tavloui::col::track}, Case{true, true, tavloui::col::track}})
    {
        juce::Image image(juce::Image::ARGB, 80, 24, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        lf.drawButtonBackground(g, button, juce::Colours::red, c.highlighted, c.down);
        EXPECT_TRUE(near(image.getPixelAt(40, 12), c.fill)) << hex(image.getPixelAt(40, 12));
        // The 1 px outline straddles y = 0.5, over the half-covered top row of the fill.
        const auto edge = image.getPixelAt(40, 0);
        if (c.highlighted)
            EXPECT_TRUE(isAmber(edge, 150)) << hex(edge);
        else
            EXPECT_TRUE(near(edge, tavloui::col::pillLine)) << hex(edge);
    }
}

TEST(Fonts, HeightsBelowATenthAreRaisedToATenth)
{
    EXPECT_FLOAT_EQ(tavloui::font(0.01f, true).getHeight(), 0.1f);
    EXPECT_FLOAT_EQ(tavloui::mono(0.0f, false).getHeight(), 0.1f);
    EXPECT_FLOAT_EQ(tavloui::font(14.0f, true).getHeight(), 14.0f);
    EXPECT_TRUE(tavloui::font(14.0f, true).isBold());
    EXPECT_FALSE(tavloui::font(14.0f, false).isBold());
    EXPECT_EQ(tavloui::mono(13.0f, true).getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
}
