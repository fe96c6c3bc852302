/*
 * Paints buttons, combo boxes and rotary knobs in the palette's colours, and recolours popup
 * menus, bubbles and tooltips through colour ids. JUCE calls the overrides while it paints or lays
 * out a widget; they keep no state of their own and work from the size, flags and widget passed
 * in. The knob face is the one drawing with two sets of proportions, chosen by a property on the
 * slider.
 */
#include "ui/LookAndFeel.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"

namespace tavloui
{

namespace
{

juce::Rectangle<float> insetBounds(int w, int h)
{
    // The half-pixel inset puts a 1 px outline exactly on the outermost pixels: a width of 100
    // gives edges at 0.5 and 99.5, so the left stroke covers 0 to 1. Sizes below one pixel become
    // zero instead of negative.
    return {0.5f, 0.5f, (float) juce::jmax(w - 1, 0), (float) juce::jmax(h - 1, 0)};
}

} // namespace

LookAndFeel::LookAndFeel()
{
    // These widgets have no drawing override here; the inherited drawing code looks the colours up
    // by id.
    setColour(juce::PopupMenu::backgroundColourId, col::panel);
    setColour(juce::PopupMenu::textColourId, col::text);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, col::amber);
    setColour(juce::PopupMenu::highlightedTextColourId, inkOnAmber);
    setColour(juce::BubbleComponent::backgroundColourId, col::panel);
    setColour(juce::BubbleComponent::outlineColourId, col::amber);
    setColour(juce::TooltipWindow::textColourId, col::text);
}

void LookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                       bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto r = insetBounds(button.getWidth(), button.getHeight());
    // Fill and outline are chosen independently, so a button pressed under the mouse shows both
    // the dark fill and the amber edge.
    g.setColour(shouldDrawButtonAsDown ? col::track : col::pill);
    g.fillRoundedRectangle(r, 5.0f);
    g.setColour(shouldDrawButtonAsHighlighted ? col::amber.withAlpha((juce::uint8) 0x99) : col::pillLine);
    g.drawRoundedRectangle(r, 5.0f, 1.0f);
}

void LookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont(font(14.0f, true));
    g.setColour(col::text);
    g.drawText(button.getButtonText(), 0, 0, button.getWidth(), button.getHeight(),
               juce::Justification::centred, true);
}

void LookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                               juce::ComboBox&)
{
    const auto r = insetBounds(width, height);
    g.setColour(col::screen);
    g.fillRoundedRectangle(r, 5.0f);
    g.setColour(col::track);
    g.drawRoundedRectangle(r, 5.0f, 1.0f);

    // The chevron always sits at the right edge; the box's own arrow-button area is not used.
    const float w = (float) width, mid = (float) height / 2.0f;
    juce::Path chevron;
    // For a box 120 wide and 24 high the points are (102, 10), (106, 14) and (110, 10): a downward
    // V centred on the middle line.
    chevron.startNewSubPath(w - 18.0f, mid - 2.0f);
    chevron.lineTo(w - 14.0f, mid + 2.0f);
    chevron.lineTo(w - 10.0f, mid - 2.0f);
    g.setColour(col::amber);
    g.strokePath(chevron,
                 juce::PathStrokeType(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font LookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return mono(13.0f, false);
}

void LookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // The label ends 24 px from the right edge, 6 px before the chevron begins, and the 1 px
    // margin above and below leaves the outline uncovered.
    label.setBounds(10, 1, box.getWidth() - 34, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
    label.setColour(juce::Label::textColourId, col::amberLt);
}

void LookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                   float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                   juce::Slider& slider)
{
    const bool big = (bool) slider.getProperties().getWithDefault("big", false);

    const juce::Point<float> c((float) x + (float) width / 2.0f, (float) y + (float) height / 2.0f);
    const float s = (float) juce::jmin(width, height);

    // The cutoff knob's track is proportionally thinner; small knobs keep a track the eye can read.
    const float tw = big ? 0.05f * s : juce::jmax(0.075f * s, 2.5f);
    // Each radius follows from the one outside it. For a small 40 px knob the track is 3 px wide
    // and r = 20 - 1.5 - 0.5 = 18, so the stroke ends half a pixel inside the bounds; the cap
    // radius k is then 18 - 1.5 - 1.5 = 15.
    const float r = s / 2.0f - tw / 2.0f - 0.5f;
    const juce::PathStrokeType arcStroke(tw, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    juce::Path trackArc;
    trackArc.addCentredArc(c.x, c.y, r, r, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour(col::track);
    g.strokePath(trackArc, arcStroke);

    const float a = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    // At the minimum the value arc has no length, so it is left out.
    if (a != rotaryStartAngle)
    {
        juce::Path valueArc;
        valueArc.addCentredArc(c.x, c.y, r, r, 0.0f, rotaryStartAngle, a, true);
        g.setColour(col::amber.withAlpha(slider.isEnabled() ? (juce::uint8) 0xFF : (juce::uint8) 0x59));
        g.strokePath(valueArc, arcStroke);
    }

    const float gap = big ? 0.03f * s : 1.5f;
    const float k = r - tw / 2.0f - gap;

    const float drop = big ? 6.0f : 2.0f;
    g.setColour(juce::Colours::black.withAlpha((juce::uint8) 0x99));
    // The shadow has to be painted before the cap, which then hides all but its lower rim.
    g.fillEllipse(c.x - k, c.y - k + drop, 2.0f * k, 2.0f * k);

    // Light from the upper left: the highlight sits above and left of centre.
    juce::ColourGradient body(juce::Colour(big ? 0xFF6A7078 : 0xFF5A5F66), c.x - 0.3f * k, c.y - 0.5f * k,
                              juce::Colour(0xFF1B1D20), c.x + 0.6f * k, c.y + k, true);
    body.addColour(0.55, juce::Colour(big ? 0xFF2E3238 : 0xFF2A2D32));
    g.setGradientFill(body);
    g.fillEllipse(c.x - k, c.y - k, 2.0f * k, 2.0f * k);

    g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0x12));
    g.drawEllipse(c.x - k + 0.5f, c.y - k + 0.5f, 2.0f * k - 1.0f, 2.0f * k - 1.0f, 1.0f);

    const float pw = big ? 6.0f : juce::jmax(0.055f * s, 2.0f);
    const float inset = big ? 10.0f : 2.5f;
    const float length = big ? 0.42f * k : 0.62f * k;
    juce::Path pointer;
    // Built upright around the origin, then rotated and only afterwards moved to the centre; the
    // other order would swing it around the component's corner. Angle 0 points up and grows
    // clockwise, as for the arcs, so the pointer meets the end of the value arc.
    pointer.addRoundedRectangle(-pw / 2.0f, inset - k, pw, length, pw / 2.0f);
    pointer.applyTransform(juce::AffineTransform::rotation(a).translated(c.x, c.y));
    g.setColour(col::amber);
    g.fillPath(pointer);
}

} // namespace tavloui
