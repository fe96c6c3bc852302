#pragma once
// Parameter-bound controls with MIDI learn: rotary knobs, segmented choice selectors and
// switches (pills or LEDs), the learn context menu and the learn badge.
//
// Every control is bound to one parameter by its ID and carries a LearnLink. A right-click on a
// control opens the learn menu; the control reads its learn state through the link on every
// paint, so the editor only has to set `blink` and repaint from its timer.

#include <atomic>
#include <functional>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace tavloui
{

// The five operations that connect one control to the MIDI-learn map. An empty link (no
// callbacks) turns off everything learn-related on its control. Copyable; the learn menu keeps
// its own copy while it is open.
struct LearnLink
{
    std::function<int()> getCC;        // lowest controller number bound to the parameter, -1 if none
    std::function<bool()> isLearning;  // this parameter is the one armed for learning
    std::function<void()> startLearn;  // arm learning for this parameter
    std::function<void()> clearCC;     // remove every binding of this parameter
    std::function<void()> cancelLearn; // disarm learning
};

// The standard link for parameter `paramID` of `processor` against a learn map of 128 controller
// entries (`ccMap`, each a parameter index or -1), the armed index `learnTarget` (-1 for none) and
// the change counter `mapVersion`. The parameter's index is its position in
// processor.getParameters() among the ranged parameters with that ID (-1 if there is none).
// The atomics must outlive the link.
LearnLink makeLearnLink(juce::AudioProcessor& processor, const juce::String& paramID, std::atomic<int>* ccMap,
                        std::atomic<int>& learnTarget, std::atomic<int>& mapVersion);

// The learn context menu for `link`: a header naming the assigned controller, then
// "MIDI Learn: ..." (1) or, while learning, "Annulla MIDI Learn" (3), then
// "Rimuovi assegnazione" (2, enabled only with a binding). Empty when the link has no getCC.
juce::PopupMenu makeLearnMenu(const LearnLink& link);

// Acts on a chosen learn-menu item: 1 starts learning, 2 clears the binding, 3 cancels learning,
// anything else (0 when dismissed) does nothing.
void applyLearnMenuResult(const LearnLink& link, int result);

// Opens the learn menu asynchronously, targeted at `target`. Does nothing without a getCC callback.
void showLearnMenu(LearnLink& link, juce::Component* target);

// Draws a knob's learn badge right-aligned in `area`: a filled "CC n" for a bound parameter, and
// "LEARN" alternating between filled (blinkOn) and outlined while armed.
void drawLearnBadge(juce::Graphics& g, LearnLink& link, juce::Rectangle<float> area, bool blinkOn);

// What every parameter control carries for MIDI learn.
struct Learnable
{
    LearnLink learn;    // assigned by the editor after construction
    bool blink = false; // blink phase while learning, set by the editor's timer

    // On a popup-menu click (right-click) opens the learn menu at `target` and returns true.
    bool offerLearnMenu(const juce::MouseEvent& e, juce::Component* target)
    {
        if (!e.mods.isPopupMenu()) return false;
        showLearnMenu(learn, target);
        return true;
    }
};

// A rotary slider that leaves right-clicks (popup-menu clicks) to onRightClick: they never move
// the value, even when the mouse is dragged before release.
class LearnSlider : public juce::Slider
{
public:
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    std::function<void()> onRightClick; // called on a popup-menu click
    bool popupClick = false;            // a popup-menu click is in progress
};

// A knob bound to a continuous or integer parameter, with its caption and value text.
//   vertical:   face of `diameter` px centred at the top, caption and value below;
//   horizontal: face at the left, caption and value to its right;
//   big:        the face fills the component, title "CUTOFF" and value drawn over it (cutoff only).
// Double-click (or alt-click) returns to the parameter's default. A missing parameter gives a
// knob without attachment.
class Knob : public juce::Component, public Learnable
{
public:
    enum class Style
    {
        vertical = 0,
        horizontal = 1,
        big = 2
    };

    Knob(juce::AudioProcessorValueTreeState& state, const juce::String& paramID, const juce::String& label,
         Style style, int diameter);

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

    LearnSlider slider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    juce::String label;
    Style style;
    int diameter; // knob face size in px (not used by big)
};

// A row of segments, one per choice of a choice parameter; a click selects the segment under the
// mouse. A bound controller shows as an amber dot at the top right.
class Segmented : public juce::Component, public Learnable
{
public:
    Segmented(juce::AudioProcessorValueTreeState& state, const juce::String& paramID, juce::StringArray items,
              float fontSize);

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;

    std::unique_ptr<juce::ParameterAttachment> attachment;
    juce::StringArray items;
    float fontSize;
    int index = 0; // selected item, follows the parameter
};

// A switch: a pill showing onText or offText, or a round LED when onText is empty. An empty
// offText reads "SPENTO". A click flips the parameter.
class Toggle : public juce::Component, public Learnable
{
public:
    Toggle(juce::AudioProcessorValueTreeState& state, const juce::String& paramID, const juce::String& onText,
           const juce::String& offText);

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;

    std::unique_ptr<juce::ParameterAttachment> attachment;
    juce::String onText, offText;
    bool state = false; // follows the parameter (on above 0.5)
};

} // namespace tavloui
