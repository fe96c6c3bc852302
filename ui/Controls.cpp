/*
 * Draws the editor's knobs, segmented selectors and toggles, ties them to plugin parameters, and
 * gives them a common way to bind a MIDI controller. A user's change goes out through a parameter
 * attachment, and the selector and toggle redraw only when the attachment calls back, so they show
 * the parameter's value and not the click. Learning runs through a LearnLink, a set of closures
 * over atomics that are shared with the audio thread and must outlive every link. A right click
 * opens the learn menu, whose result calls one of those closures. Learn marks are painted in
 * paintOverChildren(), and a control whose link is empty shows none.
 */
#include "ui/Controls.h"

#include "plugin/Parameters.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"

namespace tavloui
{

namespace
{

// A default LearnLink holds empty functions, and calling an empty std::function throws, so the
// function is tested first.
bool isLearning(const LearnLink& link)
{
    return link.isLearning && link.isLearning();
}

// The half pixel inset puts the middle of a 1 px outline on pixel centres, which keeps it sharp: a
// width of 40 gives a box from 0.5 to 39.5. The size stops at zero for a component not yet laid
// out.
juce::Rectangle<float> insetBounds(const juce::Component& c)
{
    return {0.5f, 0.5f, (float) juce::jmax(c.getWidth() - 1, 0), (float) juce::jmax(c.getHeight() - 1, 0)};
}

// Dimmed to 0x66 when the control or one of its parents is disabled.
juce::uint8 enabledAlpha(const juce::Component& c)
{
    return c.isEnabled() ? 0xFF : 0x66;
}

} // namespace

//==============================================================================================
// MIDI learn

LearnLink makeLearnLink(juce::AudioProcessor& processor, const juce::String& paramID, std::atomic<int>* ccMap,
                        std::atomic<int>& learnTarget, std::atomic<int>& mapVersion)
{
    // The learn map stores positions in the processor's flat parameter list, which is fixed once
    // the processor is built, so the position is looked up once here.
    const int index = sorkel::parameterIndex(processor, paramID);

    LearnLink link;
    link.getCC = [index, ccMap]
    {
        // Cleared slots hold -1, so without this test an index of -1 would match the first free
        // controller and report it as bound.
        if (index < 0) return -1;
        // The lowest controller wins. A parameter bound to both CC 7 and CC 20 reports 7, though
        // clearCC releases both.
        for (int cc = 0; cc < 128; ++cc)
            if (ccMap[cc].load() == index) return cc;
        return -1;
    };
    link.isLearning = [index, &learnTarget]
    {
        // The target is read once so both tests see the same value. -1 means nothing is armed, and
        // must not count as a match for an unknown parameter.
        const int armed = learnTarget.load();
        return armed >= 0 && armed == index;
    };
    link.startLearn = [index, &learnTarget, &mapVersion]
    {
        // There is a single target, so arming one control replaces whichever was armed before. The
        // version is raised after the store, so a reader that notices the new count also finds the
        // new target.
        learnTarget.store(index);
        ++mapVersion;
    };
    link.clearCC = [index, ccMap, &mapVersion]
    {
        // Only entries still holding this parameter are cleared, so a binding the audio thread
        // learns onto the same controller meanwhile survives.
        for (int cc = 0; cc < 128; ++cc)
        {
            // Set afresh on each pass, because a failed exchange overwrites it with the slot's
            // content. With index 12 and a slot holding 30, expected would become 30, and later
            // slots bound to parameter 30 would be wiped.
            int expected = index;
            ccMap[cc].compare_exchange_strong(expected, -1);
        }
        ++mapVersion;
    };
    link.cancelLearn = [&learnTarget, &mapVersion]
    {
        // Disarms whatever is armed, without comparing it to this link's parameter.
        learnTarget.store(-1);
        ++mapVersion;
    };
    return link;
}

// The item numbers are a contract with applyLearnMenuResult(): 1 arms, 2 clears, 3 cancels. An
// unlinked control gets an empty menu.
juce::PopupMenu makeLearnMenu(const LearnLink& link)
{
    juce::PopupMenu menu;
    if (!link.getCC) return menu;

    const int cc = link.getCC();
    menu.addSectionHeader(cc >= 0 ? "Assegnato al CC " + juce::String(cc)
                                  : juce::String("Nessun CC assegnato"));
    if (isLearning(link))
        menu.addItem(3, "Annulla MIDI Learn", true, false);
    else
        menu.addItem(1, "MIDI Learn: muovi un controllo MIDI", true, false);
    menu.addItem(2, "Rimuovi assegnazione", cc >= 0, false);
    return menu;
}

// JUCE reports 0 when a menu is dismissed without a choice; that falls to the default case and
// does nothing. An action that was never set is skipped too.
void applyLearnMenuResult(const LearnLink& link, int result)
{
    const std::function<void()>* action = nullptr;
    switch (result)
    {
    case 1:
        action = &link.startLearn;
        break;
    case 2:
        action = &link.clearCC;
        break;
    case 3:
        action = &link.cancelLearn;
        break;
    default:
        break;
    }
    if (action != nullptr && *action) (*action)();
}

void showLearnMenu(LearnLink& link, juce::Component* target)
{
    if (!link.getCC) return;
    // The menu returns at once and answers later, so the callback keeps its own copy of the link
    // and does not depend on the control still existing by then.
    makeLearnMenu(link).showMenuAsync(juce::PopupMenu::Options().withTargetComponent(target),
                                      [copy = link](int result) { applyLearnMenuResult(copy, result); });
}

void drawLearnBadge(juce::Graphics& g, LearnLink& link, juce::Rectangle<float> area, bool blinkOn)
{
    if (!link.getCC) return;
    const bool learning = isLearning(link);
    const int cc = link.getCC();
    // Learning takes priority over an existing binding; with neither there is nothing to draw.
    if (!learning && cc < 0) return;

    const juce::String text = learning ? juce::String("LEARN") : "CC " + juce::String(cc);
    const auto badgeFont = font(8.5f, true);
    const float bw = badgeFont.getStringWidthFloat(text) + 8.0f;
    // The badge hangs from the right edge of the area and grows leftwards with its text: 22 px of
    // text makes it 30 px wide.
    const juce::Rectangle<float> badge(area.getRight() - bw, area.getY(), bw, 13.0f);

    // A bound controller stays solid. While learning, the badge alternates between filled and
    // outlined as blinkOn changes.
    if (blinkOn || !learning)
    {
        g.setColour(col::amber);
        g.fillRoundedRectangle(badge, 3.0f);
        g.setColour(inkOnAmber);
    }
    else
    {
        g.setColour(col::amber.withAlpha((juce::uint8) 0x59));
        g.drawRoundedRectangle(badge, 3.0f, 1.0f);
        g.setColour(col::amber);
    }
    g.setFont(badgeFont);
    g.drawText(text, badge, juce::Justification::centred, false);
}

//==============================================================================================
// LearnSlider

void LearnSlider::mouseDown(const juce::MouseEvent& e)
{
    // Remembered for the whole gesture, since the base slider must not get a drag or release whose
    // press it never saw.
    popupClick = e.mods.isPopupMenu();
    if (popupClick)
    {
        if (onRightClick) onRightClick();
    }
    else
    {
        juce::Slider::mouseDown(e);
    }
}

void LearnSlider::mouseDrag(const juce::MouseEvent& e)
{
    if (!popupClick) juce::Slider::mouseDrag(e);
}

void LearnSlider::mouseUp(const juce::MouseEvent& e)
{
    if (!popupClick) juce::Slider::mouseUp(e);
    // Cleared last, so the release itself is still judged by the press that began it.
    popupClick = false;
}

//==============================================================================================
// Knob

Knob::Knob(juce::AudioProcessorValueTreeState& state, const juce::String& paramID,
           const juce::String& labelText, Style knobStyle, int faceDiameter)
    : label(labelText), style(knobStyle), diameter(faceDiameter)
{
    const bool isBig = style == Style::big;
    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    // A 270 degree sweep from lower left through the top to lower right.
    slider.setRotaryParameters(juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f,
                               true);
    // The big cutoff knob travels further per pixel of its size: a longer drag for the full range.
    slider.setMouseDragSensitivity(isBig ? 420 : 220);
    slider.getProperties().set("big", isBig);
    addAndMakeVisible(slider);

    if (auto* param = state.getParameter(paramID))
    {
        attachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, paramID, slider);
        // getDefaultValue() is normalised from 0 to 1, while the slider works in the parameter's
        // own units. On a linear range of 0 to 200, a default of 0.5 becomes 100.
        slider.setDoubleClickReturnValue(true, param->convertFrom0to1(param->getDefaultValue()));
    }

    // The slider has no text box; the knob paints the value itself and so has to be redrawn on
    // each change.
    slider.onValueChange = [this] { repaint(); };
    slider.onRightClick = [this] { showLearnMenu(learn, this); };
}

void Knob::mouseDown(const juce::MouseEvent& e)
{
    // Reached by clicks beside the slider, such as on the label. Clicks on the slider itself
    // arrive through onRightClick.
    offerLearnMenu(e, this);
}

void Knob::resized()
{
    const int w = getWidth(), h = getHeight(), d = diameter;
    switch (style)
    {
    case Style::vertical:
        // The face sits at the top, centred across. If the height is less than the diameter, it is
        // cropped evenly: h = 40 and d = 52 give y = -6, losing 6 px above and below.
        slider.setBounds((w - d) / 2, (juce::jmin(h, d) - d) / 2, d, d);
        break;
    case Style::horizontal:
        slider.setBounds((juce::jmin(w, d) - d) / 2, (h - d) / 2, d, d);
        break;
    case Style::big:
        slider.setBounds(0, 0, w, h);
        break;
    }
}

void Knob::paint(juce::Graphics& g)
{
    // The slider fills a big knob and would cover text painted here, so its captions wait for
    // paintOverChildren().
    if (style == Style::big) return;

    const int w = getWidth(), h = getHeight(), d = diameter;
    const auto alpha = enabledAlpha(*this);
    const auto value = slider.getTextFromValue(slider.getValue());

    if (style == Style::horizontal)
    {
        // Label and value form a 28 px block (13 + 15), centred beside the face. With w = 120, h =
        // 40 and d = 30, the text starts at x = 36, is 84 wide, and its lines begin at 6 and 19.
        // The limit on tx keeps the width from going negative.
        const int tx = juce::jmin(d + 6, w), tw = w - tx, ty = (h - 28) / 2;
        g.setColour(col::dim.withAlpha(alpha));
        g.setFont(font(9.5f, true));
        g.drawText(label, tx, ty, tw, 13, juce::Justification::centredLeft, false);
        g.setColour(col::text.withAlpha(alpha));
        g.setFont(font(11.0f, false));
        g.drawText(value, tx, ty + 13, tw, 15, juce::Justification::centredLeft, true);
        return;
    }

    // The label gets its space first and the value takes what is left. With d = 44, a height of 75
    // gives the label 13 px from y = 48 and the value 14 px from y = 61; at a height of 60 the
    // label shrinks to 12 and the value gets none.
    const int ly = juce::jmin(d + 4, h), lh = juce::jmin(h - ly, 13);
    const bool small = d < 32;
    g.setColour(col::dim.withAlpha(alpha));
    g.setFont(font(small ? 9.0f : 10.0f, true));
    g.drawText(label, 0, ly, w, lh, juce::Justification::centred, false);
    g.setColour(col::text.withAlpha(alpha));
    g.setFont(font(small ? 10.0f : 11.0f, false));
    g.drawText(value, 0, ly + lh, w, juce::jmin(h - ly - lh, 14), juce::Justification::centred, true);
}

void Knob::paintOverChildren(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight(), d = diameter;

    juce::Rectangle<float> area;
    switch (style)
    {
    case Style::vertical:
        // Begins above the component on purpose; the intersection below moves the top to 0, so the
        // badge lies over the upper edge of the face.
        area = {4.0f, -4.0f, (float) juce::jmax(w, d + 10), 13.0f};
        break;
    case Style::horizontal:
        area = {(float) (d / 2), -2.0f, (float) juce::jmax(w - d / 2, 0), 13.0f};
        break;
    case Style::big:
        // A 60 px box below the cutoff readout, placed from the centre so it follows the knob's
        // size.
        area = {(float) (w / 2 - 30), (float) (h / 2 + 34), 60.0f, 13.0f};
        break;
    }
    // A child's painting is clipped to its bounds, so the badge is kept inside them.
    drawLearnBadge(g, learn, area.getIntersection(getLocalBounds().toFloat()), blink);

    if (style != Style::big) return;

    const int cx = w / 2, cy = h / 2;
    g.setColour(juce::Colour(0xFFC9CCD0));
    g.setFont(font(12.0f, true));
    g.drawText("CUTOFF", cx - 80, cy - 24, 160, 16, juce::Justification::centred, true);
    g.setColour(col::amberLt);
    g.setFont(mono(27.0f, true));
    g.drawText(slider.getTextFromValue(slider.getValue()), cx - 90, cy - 6, 180, 32,
               juce::Justification::centred, true);
}

//==============================================================================================
// Segmented

Segmented::Segmented(juce::AudioProcessorValueTreeState& state, const juce::String& paramID,
                     juce::StringArray itemLabels, float labelFontSize)
    : items(std::move(itemLabels)), fontSize(labelFontSize)
{
    if (auto* param = state.getParameter(paramID))
    {
        // A choice parameter's value is its item index.
        attachment = std::make_unique<juce::ParameterAttachment>(*param,
                                                                 [this](float v)
                                                                 {
                                                                     // Runs for changes from any source, including the
                                                                     // host and this control's own clicks, so index has
                                                                     // one writer.
                                                                     index = juce::roundToInt(v);
                                                                     repaint();
                                                                 });
        // Calls the function above straight away, so the first paint already shows the parameter's
        // current value.
        attachment->sendInitialUpdate();
    }
}

void Segmented::mouseDown(const juce::MouseEvent& e)
{
    if (offerLearnMenu(e, this)) return;
    const int n = items.size();
    if (n <= 0 || getWidth() <= 0) return;
    // Splits the width into n equal parts, gaps included. With four items over 200 px, x = 120
    // gives 2.4, so item 2; x = 200 gives 4 and is limited to 3.
    const int i = juce::jlimit(0, n - 1, (int) ((float) n * (float) e.x / (float) getWidth()));
    // The display follows when the attachment calls back.
    if (attachment != nullptr) attachment->setValueAsCompleteGesture((float) i);
}

void Segmented::paint(juce::Graphics& g)
{
    const int n = items.size();
    if (n == 0) return;

    const float gap = 3.0f;
    const float w = (float) getWidth(), h = (float) getHeight();
    // The gaps are taken off before dividing: four items in 209 px leave 200, so segments are 50
    // wide and start at 0, 53, 106 and 159.
    const float sw = (w - gap * (float) (n - 1)) / (float) n;
    for (int i = 0; i < n; ++i)
    {
        const juce::Rectangle<float> r((float) i * (sw + gap) + 0.5f, 0.5f, juce::jmax(sw - 1.0f, 0.0f),
                                       juce::jmax(h - 1.0f, 0.0f));
        const bool selected = i == index;
        g.setColour(selected ? col::amber : col::pill);
        g.fillRoundedRectangle(r, 5.0f);
        g.setColour(selected ? col::amber : col::pillLine);
        g.drawRoundedRectangle(r, 5.0f, 1.0f);
        g.setColour(selected ? inkOnAmber : col::pillText);
        g.setFont(font(fontSize, selected));
        g.drawText(items[i], r, juce::Justification::centred, false);
    }
}

void Segmented::paintOverChildren(juce::Graphics& g)
{
    // Must come first, as the last branch calls getCC directly.
    if (!learn.getCC) return;
    if (isLearning(learn))
    {
        g.setColour(blink ? col::amber : col::amber.withAlpha((juce::uint8) 0x4C));
        g.drawRoundedRectangle(0.5f, 0.5f, (float) getWidth() - 1.0f, (float) getHeight() - 1.0f, 5.0f, 2.0f);
    }
    else if (learn.getCC() >= 0)
    {
        // Segments fill the whole control and leave no room for a "CC n" badge, so a binding shows
        // as a 5 px dot in the top right corner.
        g.setColour(col::amber);
        g.fillEllipse((float) getWidth() - 6.0f, 1.0f, 5.0f, 5.0f);
    }
}

//==============================================================================================
// Toggle

Toggle::Toggle(juce::AudioProcessorValueTreeState& stateTree, const juce::String& paramID,
               const juce::String& onLabel, const juce::String& offLabel)
    : onText(onLabel), offText(offLabel.isEmpty() ? juce::String("SPENTO") : offLabel)
{
    if (auto* param = stateTree.getParameter(paramID))
    {
        attachment = std::make_unique<juce::ParameterAttachment>(*param,
                                                                 [this](float v)
                                                                 {
                                                                     // The parameter arrives as a float; anything above
                                                                     // one half counts as on.
                                                                     state = v > 0.5f;
                                                                     repaint();
                                                                 });
        attachment->sendInitialUpdate();
    }
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void Toggle::mouseDown(const juce::MouseEvent& e)
{
    if (offerLearnMenu(e, this)) return;
    // Asks for the opposite of the state shown but leaves the member alone; the callback changes
    // it. The complete gesture lets the host record the click as one edit.
    if (attachment != nullptr) attachment->setValueAsCompleteGesture(state ? 0.0f : 1.0f);
}

void Toggle::paint(juce::Graphics& g)
{
    // The on label chooses the look: with text the toggle is a pill filling its bounds, without it
    // a small centred lamp.
    if (onText.isNotEmpty())
    {
        const auto r = insetBounds(*this);
        g.setColour(state ? col::amber : col::pill);
        g.fillRoundedRectangle(r, 5.0f);
        g.setColour(state ? col::amber : col::pillLine);
        g.drawRoundedRectangle(r, 5.0f, 1.0f);
        g.setColour(state ? inkOnAmber : col::pillText);
        g.setFont(font(10.5f, true));
        g.drawText(state ? onText : offText, r, juce::Justification::centred, true);
        return;
    }

    // A 9 px lamp, with a soft glow around it when lit.
    const juce::Point<float> p(((float) getWidth() - 9.0f) / 2.0f, ((float) getHeight() - 9.0f) / 2.0f);
    if (state)
    {
        g.setColour(col::amber.withAlpha((juce::uint8) 0x40));
        // The glow reaches 3 px past the lamp on each side, 9 + 3 + 3 = 15, and is drawn first so
        // the lamp lies on top.
        g.fillEllipse(p.x - 3.0f, p.y - 3.0f, 15.0f, 15.0f);
    }
    g.setColour(state ? col::amber : col::ledOff);
    g.fillEllipse(p.x, p.y, 9.0f, 9.0f);
}

void Toggle::paintOverChildren(juce::Graphics& g)
{
    // Unlike the segmented control, a toggle is marked only while it is learning; an existing
    // binding shows in its menu.
    if (!isLearning(learn)) return;
    g.setColour(blink ? col::amber : col::amber.withAlpha((juce::uint8) 0x4C));
    g.drawRoundedRectangle(insetBounds(*this), 5.0f, 1.5f);
}

} // namespace tavloui
