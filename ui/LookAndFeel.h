#pragma once
// The look and feel of the window: restyles the stock JUCE widgets the editor uses (text
// buttons, combo boxes, popup menus, value bubbles, tooltips) and draws the face of every rotary
// control. Install one instance on the editor and its panel; children inherit it.

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavloui
{

class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Sets the popup-menu, bubble and tooltip colours from the palette.
    LookAndFeel();

    // Rounded pill behind a text button: `track` when down, `pill` otherwise; the outline turns
    // amber under the mouse. The colour argument is ignored.
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // Bold 14 px text, centred, the same in every state.
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;

    // A dark screen with an amber chevron 10 to 18 px from the right edge.
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;

    // Monospaced 13 px.
    juce::Font getComboBoxFont(juce::ComboBox& box) override;

    // The text sits left of the chevron, in the bright accent colour.
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;

    // Knob face: track and value arcs, shaded cap with a drop shadow, amber pointer. A slider whose
    // property "big" is true gets the large proportions of the cutoff knob.
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
};

} // namespace tavloui
