// The studio logo: the embedded image, its placement in the editor's header and its drawing.

#include "UiTestSupport.h"

#include "ui/StudioLogo.h"

using namespace uitest;

namespace
{

juce::Image solid(int w, int h, juce::Colour c)
{
    juce::Image image(juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    image.clear(image.getBounds(), c);
    return image;
}

} // namespace

TEST(StudioLogo, EmbeddedImageIsA963By232PictureWithTransparency)
{
    const auto image = tavloui::studioLogoImage();
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 963);
    EXPECT_EQ(image.getHeight(), 232);
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);
    // Decoded once: a second request hands out the same cached image.
    EXPECT_EQ(tavloui::studioLogoImage().getPixelData(), image.getPixelData());
}

TEST(StudioLogo, PlacementFollowsTheEditorWidth)
{
    tavloui::TavloStudioLogo logo;
    logo.image = solid(963, 232, juce::Colours::white);
    struct Case
    {
        bool framed;
        juce::Rectangle<int> bounds;
    };
    // 1000 x 800: 28 px high, 28 x 963 / 232 = 116.2 px wide, at x = 245, y = 9.6. Framed, the plate
    // grows by 0.12 x 28 = 3.36 px on every side.
    for (const auto& c : {Case{false, {245, 10, 116, 28}}, Case{true, {242, 6, 123, 35}}})
    {
        logo.framed = c.framed;
        logo.place(1000, 800);
        EXPECT_EQ(logo.getBounds(), c.bounds) << c.framed;
    }

    tavloui::TavloStudioLogo empty;
    empty.setBounds(1, 2, 3, 4);
    empty.place(1000, 800);
    EXPECT_EQ(empty.getBounds(), juce::Rectangle<int>(1, 2, 3, 4)) << "nothing is placed without an image";
}

TEST(StudioLogo, ImageIsScaledToFitAndCentred)
{
    const auto red = juce::Colour(0xFFFF0000);
    tavloui::TavloStudioLogo logo;
    logo.image = solid(100, 50, red);
    logo.setBounds(0, 0, 200, 50); // scale 1, centred from x = 50 to 150

    auto image = render(logo);
    EXPECT_EQ(image.getPixelAt(20, 25).getAlpha(), 0);
    EXPECT_TRUE(near(image.getPixelAt(52, 25), red));
    EXPECT_TRUE(near(image.getPixelAt(147, 25), red));
    EXPECT_EQ(image.getPixelAt(180, 25).getAlpha(), 0);

    // Framed: a plate over the whole component, the image inset by 10 % of its height.
    // 200 x 60 gives the area (6, 6, 188, 48): scale 0.96, the image 96 x 48 at (52, 6).
    logo.framed = true;
    logo.setBounds(0, 0, 200, 60);
    image = render(logo);
    snapshot(image, "logo_framed");
    const auto plate = juce::Colour(0xE0141110);
    EXPECT_TRUE(near(image.getPixelAt(20, 30), plate)) << hex(image.getPixelAt(20, 30));
    EXPECT_TRUE(near(image.getPixelAt(100, 3), plate));
    EXPECT_TRUE(near(image.getPixelAt(100, 30), red)) << hex(image.getPixelAt(100, 30));
    EXPECT_TRUE(near(image.getPixelAt(54, 8), red)) << hex(image.getPixelAt(54, 8));
    EXPECT_FALSE(near(image.getPixelAt(50, 30), red));

    // No image: only the plate.
    logo.image = {};
    image = render(logo);
    EXPECT_TRUE(near(image.getPixelAt(100, 30), plate));
}

TEST(StudioLogo, RealLogoFitsTheHeaderSlot)
{
    tavloui::TavloStudioLogo logo;
    logo.image = tavloui::studioLogoImage();
    logo.place(1440, 1128);
    EXPECT_EQ(logo.getHeight(), juce::roundToInt(1440 * 0.028f));
    const auto image = render(logo);
    snapshot(image, "logo_header");
    int visible = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x) visible += image.getPixelAt(x, y).getAlpha() > 0x80;
    EXPECT_GT(visible, image.getWidth() * image.getHeight() / 10);
}
