// The instrument's window: scaling, the program and pattern choosers, the step-note texts, the
// meters and readouts as they are painted, the delay knob swap and MIDI-learn blinking.

#include "engine/SeqPatterns.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using Editor = SorkelEditor;

// Each test gets a new processor and window and drives them without a message loop. Values go in
// through the parameters or the processor's atomics, timerCallback is called by hand to let the
// window pick them up, and the result is read from the controls or from pixels painted into an
// image. Forgetting the tick leaves the panel showing the earlier state.
class EditorTest : public ::testing::Test
{
protected:
    EditorTest() : editor(proc) {}

    // The plain value in the parameter's own units, not the 0..1 form that hosts use.
    float raw(const char* id) const { return proc.apvts.getRawParameterValue(id)->load(); }

    void set(const char* id, float value)
    {
        // The value is converted to 0..1 and sent as a host would send it, so listeners such as
        // the control attachments hear of it.
        auto* p = proc.apvts.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    // The panel's own painting (no controls) at design size.
    juce::Image paintPanel()
    {
        // One design unit is one pixel here whatever the window's scale, so tests can use layout
        // coordinates directly. The image starts transparent, and calling paint directly leaves
        // out the child controls.
        juce::Image image(juce::Image::ARGB, Editor::designWidth, Editor::designHeight, true);
        juce::Graphics g(image);
        editor.panel.paint(g);
        return image;
    }

    // The clipped image shares the full image's pixels and keeps them alive after the temporary is
    // gone.
    juce::Image paintPanelArea(juce::Rectangle<int> area) { return paintPanel().getClippedImage(area); }

    static bool sameImage(const juce::Image& a, const juce::Image& b)
    {
        // Sizes are compared first, so the pixel loop does not read outside the smaller image. A
        // single differing pixel is enough for false.
        if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y)) return false;
        return true;
    }

    int patternIndex(const char* name) const
    {
        const auto& patterns = sorkel::seqPatterns();
        for (size_t i = 0; i < patterns.size(); ++i)
            if (juce::String(patterns[i].name) == name) return (int) i;
        // An unknown name gives -1, an index that choosePattern ignores, so tests check the index
        // or the resulting values.
        return -1;
    }

    // Every parameter write of the pattern has landed.
    void expectPatternWritten(int index)
    {
        // The small tolerance allows for the trip through 0..1 and back.
        for (const auto& w : sorkel::patternValues(index))
            EXPECT_NEAR(raw(w.id.c_str()), w.value, 1e-4f) << w.id;
    }

    tavloui::Knob* knobLabelled(const char* label)
    {
        // Labels are compared after decoding as UTF-8, so accented ones can be asked for as
        // written. The first match wins, and null means that there is none.
        for (auto* k : editor.knobs)
            if (k->label == juce::String::fromUTF8(label)) return k;
        return nullptr;
    }

    // Declared before the editor on purpose: the editor is built on this processor and must be
    // destroyed before it.
    SorkelProcessor proc;
    Editor editor;
};

//==============================================================================
// Window and scaling

TEST_F(EditorTest, OpensAtTheInitialSizeWithThePanelScaledTo085)
{
    // The width sets the scale: 1224 / 0.85 makes 1440 design units across.
    EXPECT_EQ(editor.getWidth(), 1224);
    EXPECT_EQ(editor.getHeight(), 958);
    EXPECT_FLOAT_EQ(editor.panelScale(), 0.85f);
    EXPECT_TRUE(editor.isResizable());
}

TEST_F(EditorTest, PanelScalesWithTheWindowWidth)
{
    struct Case
    {
        int width, height;
        float scale;
    };
    // With 1440 units across, 720 gives 0.5 and 2160 gives 1.5.
    for (const auto& c : {Case{1224, 958, 0.85f}, Case{720, 564, 0.5f}, Case{2160, 1692, 1.5f}})
    {
        editor.setSize(c.width, c.height);
        EXPECT_FLOAT_EQ(editor.panelScale(), c.scale) << c.width;
        // The whole design fills the window.
        const auto covered = editor.panel.getBoundsInParent();
        EXPECT_EQ(covered.getWidth(), c.width);
        // The height may be a unit off because it is rounded: 564 at half scale means 1128 units,
        // and 0.85 of that is 958.8.
        EXPECT_NEAR(covered.getHeight(), c.height, 1) << c.width;
    }
}

TEST_F(EditorTest, HostResizingKeepsTheProportionsWithinTheLimits)
{
    struct Case
    {
        int askedWidth, askedHeight, width, height;
    };
    // One request lies above the limits and one below: 3000 is brought down to 2160 and 400 up to
    // 720, with the height following. setBoundsConstrained goes through the size limits, which a
    // plain setSize does not.
    for (const auto& c : {Case{3000, 2350, 2160, 1692}, Case{400, 313, 720, 564}})
    {
        editor.setBoundsConstrained({0, 0, c.askedWidth, c.askedHeight});
        EXPECT_NEAR(editor.getWidth(), c.width, 1) << c.askedWidth;
        EXPECT_NEAR(editor.getHeight(), c.height, 1) << c.askedWidth;
    }
}

TEST_F(EditorTest, EveryParameterHasAControlWithALearnLink)
{
    // 139 parameters: the scale has its combo box instead, and the filter contour has two knobs.
    EXPECT_EQ(editor.knobs.size() + editor.segs.size() + editor.toggles.size(), 139u);
    // The step-note knobs are also kept in a list of their own, one for each of the 16 steps.
    EXPECT_EQ(editor.stepNoteKnobs.size(), 16u);
    // getCC is tested for being set and not called here; a control without it could not show its
    // controller.
    for (auto* k : editor.knobs) EXPECT_TRUE(k->attachment != nullptr && k->learn.getCC) << k->label;
    for (auto* s : editor.segs) EXPECT_TRUE(s->attachment != nullptr && s->learn.getCC);
    for (auto* t : editor.toggles) EXPECT_TRUE(t->attachment != nullptr && t->learn.getCC);
}

TEST_F(EditorTest, AccentedAndSymbolTextsAreReadAsUtf8)
{
    ASSERT_NE(knobLabelled("QUANTITÀ"), nullptr);
    // The À takes two bytes in UTF-8. Read byte by byte the label would have 9 characters and not
    // 8.
    EXPECT_EQ(knobLabelled("QUANTITÀ")->label.length(), 8);
    EXPECT_EQ(editor.presetPrev.getButtonText(), juce::String::fromUTF8("‹"));
    EXPECT_EQ(editor.patternNext.getButtonText(), juce::String::fromUTF8("›"));
    EXPECT_EQ(editor.patternBox.getTextWhenNothingSelected(), juce::String::fromUTF8("scegli un pattern…"));
    EXPECT_EQ(editor.presetBox.getItemText(0), juce::String::fromUTF8("1 · ") + proc.getProgramName(0));
}

//==============================================================================
// Program chooser

TEST_F(EditorTest, ProgramButtonsWrapAroundAndTheBoxFollows)
{
    const int n = proc.getNumPrograms();
    ASSERT_EQ(n, 19);
    ASSERT_EQ(proc.getCurrentProgram(), 0);
    // Item ids are the program index plus 1, since a ComboBox keeps id 0 for "nothing selected".
    EXPECT_EQ(editor.presetBox.getSelectedId(), 1);

    // Back from program 0 must reach 18. The processor changes at once, while the box is read
    // after a tick.
    editor.presetPrev.onClick();
    EXPECT_EQ(proc.getCurrentProgram(), n - 1);
    editor.timerCallback();
    EXPECT_EQ(editor.presetBox.getSelectedId(), n);

    editor.presetNext.onClick();
    EXPECT_EQ(proc.getCurrentProgram(), 0);
    editor.timerCallback();
    EXPECT_EQ(editor.presetBox.getSelectedId(), 1);
}

TEST_F(EditorTest, ChoosingAProgramInTheBoxLoadsIt)
{
    // Id 5 stands for program 4. The notification is synchronous, so the program is loaded by the
    // next line.
    editor.presetBox.setSelectedId(5, juce::sendNotificationSync);
    EXPECT_EQ(proc.getCurrentProgram(), 4);
    EXPECT_EQ(editor.lastProgram, 4);
}

//==============================================================================
// Step-note texts

TEST_F(EditorTest, StepKnobsNameTheNoteTheStepPlaysForTheHeldKey)
{
    struct Case
    {
        int root, scale;
        double value;
        const char* text;
    };
    // The name comes from the MIDI note: 36 + 12 = 48 is DO3, as 48 / 12 - 1 = 3. Likewise 45 - 24
    // = 21 gives octave 0 and remainder 9, LA0, and 120 + 24 = 144 is held at 127, which is SOL9.
    const Case cases[] = {
        {36, 0, 12.0, "DO3"},  // an octave above the default root DO2
        {36, 0, 0.0, "DO2"},   //
        {36, 1, 1.0, "DO2"},   // DO# is not in the major scale: snapped down to DO
        {45, 0, -24.0, "LA0"}, // two octaves below LA2
        {120, 0, 24.0, "SOL9"} // clamped to MIDI note 127
    };
    auto* knob = editor.stepNoteKnobs[0];
    for (const auto& c : cases)
    {
        // The held key comes through an atomic and the scale through its parameter; the tick lets
        // the window take in both before a text is asked for.
        proc.lastHeldNote.store(c.root);
        set("seqScale", (float) c.scale);
        editor.timerCallback();
        EXPECT_EQ(knob->slider.getTextFromValue(c.value), c.text)
            << c.root << " " << c.scale << " " << c.value;
        // The knob's own text and the editor's function must agree, so both are tested with the
        // same cases.
        EXPECT_EQ(editor.stepNoteText(c.value), c.text);
    }
}

TEST_F(EditorTest, ScaleBoxFollowsTheScaleParameter)
{
    set("seqScale", 7.0f);
    // No tick is needed in either direction: the box and the parameter are linked directly. Ids
    // are again one above the value, so id 3 writes 2.
    EXPECT_EQ(editor.scaleBox.getText(), "Blues");
    editor.scaleBox.setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ((int) raw("seqScale"), 2);
}

//==============================================================================
// Pattern chooser

TEST_F(EditorTest, BerlinSchoolSetsLengthEightAndStillWritesAllSixteenSteps)
{
    const int index = patternIndex("Berlin school - 8 passi");
    // Step 12 is dirtied next, beyond the pattern's 8 steps, so that anything the pattern fails to
    // write there can be seen.
    ASSERT_GE(index, 0);
    set("s12Note", 5.0f);
    set("s12On", 0.0f);
    set("s12Sl", 1.0f);
    set("s12Ac", 1.0f);

    editor.choosePattern(index);
    EXPECT_EQ((int) raw("seqLen"), 8);
    EXPECT_EQ((int) raw("arpRate"), 6);
    // The steps past the length must come out neutral, note 0 and switched on. Otherwise
    // lengthening the sequence later would bring back pieces of an earlier pattern.
    for (int i = 9; i <= 16; ++i)
    {
        const juce::String s = "s" + juce::String(i);
        EXPECT_EQ(raw((s + "Note").toRawUTF8()), 0.0f) << i;
        EXPECT_EQ(raw((s + "On").toRawUTF8()), 1.0f) << i;
        EXPECT_EQ(raw((s + "Sl").toRawUTF8()), 0.0f) << i;
        EXPECT_EQ(raw((s + "Ac").toRawUTF8()), 0.0f) << i;
    }
    expectPatternWritten(index);
    EXPECT_EQ(editor.patternBox.getText(), "Berlin school - 8 passi");
}

TEST_F(EditorTest, WalkingBassStepsInQuarterNotes)
{
    set("arpRate", 6.0f);
    // The rate was set to 6 first, so the 0 checked next can only come from the pattern.
    editor.patternBox.setSelectedId(patternIndex("Walking - quarti") + 1, juce::sendNotificationSync);
    EXPECT_EQ((int) raw("arpRate"), 0);
    expectPatternWritten(patternIndex("Walking - quarti"));
}

TEST_F(EditorTest, PatternButtonsWrapAtBothEnds)
{
    // The library has 41 patterns, indices 0 to 40. The names and indices checked below depend on
    // this number and on the order of the list.
    const int last = (int) sorkel::seqPatterns().size() - 1;
    ASSERT_EQ(last, 40);

    // Nothing selected: back goes to the last pattern.
    ASSERT_EQ(editor.patternBox.getSelectedId(), 0);
    // With id 0 there is no current pattern to step back from, and the choice goes to the end of
    // the list.
    editor.patternPrev.onClick();
    EXPECT_EQ(editor.patternBox.getText(), "Pulsazione - film");
    expectPatternWritten(last);

    // From the last, forward wraps to the first.
    editor.patternNext.onClick();
    EXPECT_EQ(editor.patternBox.getText(), "Disco - ottave 1/8");
    expectPatternWritten(0);

    // And back again from the first.
    editor.patternPrev.onClick();
    // Pattern ids are the index plus 1 as well, so the last pattern has id 41.
    EXPECT_EQ(editor.patternBox.getSelectedId(), last + 1);
}

TEST_F(EditorTest, ForwardWithNothingSelectedChoosesTheFirstPattern)
{
    // Going forward from id 0 lands on id 1, the first pattern, without skipping it.
    editor.patternNext.onClick();
    EXPECT_EQ(editor.patternBox.getSelectedId(), 1);
    expectPatternWritten(0);
}

TEST_F(EditorTest, AnIndexOutsideTheLibraryChangesNothing)
{
    set("s1Note", 3.0f);
    // The values just outside both ends, -1 and 41, and one far beyond. Neither the steps nor the
    // chooser may move.
    for (int index : {-1, 41, 1000})
    {
        editor.choosePattern(index);
        EXPECT_EQ(raw("s1Note"), 3.0f) << index;
        EXPECT_EQ(editor.patternBox.getSelectedId(), 0) << index;
    }
}

//==============================================================================
// Painted readouts

TEST_F(EditorTest, OutputMeterColoursItsBarByLevel)
{
    // The bar's row is 16..24 units under the top of the meter area.
    const auto area = editor.panel.meterArea;
    // The middle of the bar's row, clear of its edges.
    const int y = area.getY() + 20;
    struct Case
    {
        float peak;
        int x;               // a column to look at
        juce::Colour colour; // what it shows
    };
    const juce::Colour hot(0xFFFF5A3C);
    // The levels follow 20 log10 of the peak: 0.89 is about -1.01 dB, just low enough for amber
    // and for a sliver of empty track at the right end. 0.0039 is about -48.2 dB, where not even
    // the sixth column is lit.
    const Case cases[] = {
        {1.0f, area.getX() + 60, hot},                     // 0 dB: full red-orange bar
        {1.0f, area.getRight() - 5, hot},                  //
        {0.89f, area.getX() + 60, tavloui::col::amber},    // about -1.0 dB: amber
        {0.89f, area.getRight() - 2, tavloui::col::track}, // ... and not quite full
        {0.0039f, area.getX() + 6, tavloui::col::track},   // about -48 dB: empty
        {0.0f, area.getX() + 6, tavloui::col::track},
    };
    for (const auto& c : cases)
    {
        // The panel's value is set directly, without a tick, so the fall-back tested next does not
        // change it before painting.
        editor.panel.outputPeak = c.peak;
        EXPECT_EQ(paintPanel().getPixelAt(c.x, y), c.colour) << c.peak << " at " << c.x;
    }
}

TEST_F(EditorTest, MeterHoldsItsPeakAndFallsBackPerTick)
{
    proc.outputPeak.store(1.0f);
    editor.timerCallback();
    EXPECT_FLOAT_EQ(editor.panel.outputPeak, 1.0f);
    // With silence coming in, each tick keeps 0.85 of the shown peak: 1.0 goes to 0.85 and then to
    // 0.7225.
    proc.outputPeak.store(0.0f);
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_FLOAT_EQ(editor.panel.outputPeak, 0.85f * 0.85f);
}

TEST_F(EditorTest, TamerReadoutShowsHalfABarAtFourAndAHalfDecibels)
{
    editor.panel.tameDb = 4.5f;
    // This readout has a decimal comma, whereas the tempo text has a point.
    EXPECT_EQ(Editor::Panel::tameText(4.5f), "4,5 dB");
    // The bar is 240 units wide at the left of the readout, 74 units down.
    const auto a = editor.panel.tameArea;
    const auto image = paintPanel();
    // Half a bar at 4.5 dB makes 9 dB the full width, so the 240 units are filled up to 120. The
    // columns at 100 and 140 lie on either side of that edge.
    const int y = a.getY() + 80 + 5;
    EXPECT_EQ(image.getPixelAt(a.getX() + 100, y), tavloui::col::amber);
    EXPECT_EQ(image.getPixelAt(a.getX() + 140, y), tavloui::col::track);
}

TEST_F(EditorTest, TempoBoxRepaintsOnlyForAVisibleChange)
{
    // A whole tempo is written without decimals and any other with one.
    EXPECT_EQ(Editor::Panel::tempoText(120.0f), "120 BPM");
    EXPECT_EQ(Editor::Panel::tempoText(128.5f), "128.5 BPM");

    ASSERT_FLOAT_EQ(editor.panel.bpm, 120.0f);
    const auto box = editor.panel.bpmArea;
    const auto shown120 = paintPanelArea(box);

    // 120.03 would still read "120", so the panel keeps its old 120.0 and looks the same. 120.1
    // changes the text and must get through.
    proc.uiBpm.store(120.03f);
    editor.timerCallback();
    EXPECT_FLOAT_EQ(editor.panel.bpm, 120.0f);
    EXPECT_TRUE(sameImage(paintPanelArea(box), shown120));

    proc.uiBpm.store(120.1f);
    editor.timerCallback();
    EXPECT_FLOAT_EQ(editor.panel.bpm, 120.1f);
    EXPECT_EQ(Editor::Panel::tempoText(editor.panel.bpm), "120.1 BPM");
    EXPECT_FALSE(sameImage(paintPanelArea(box), shown120));

    // Following the host shows at once, whatever the tempo.
    proc.uiSynced.store(true);
    editor.timerCallback();
    EXPECT_TRUE(editor.panel.hostTempo);
}

TEST_F(EditorTest, StepLampsBeyondTheLengthAreDimmedButTheCurrentOneIsLit)
{
    set("seqLen", 8.0f);
    // The step index counts from 0, and 9 lies past the length of 8 set above, so one lamp is both
    // out of range and current.
    proc.currentStep.store(9); // lamp 10
    editor.timerCallback();
    EXPECT_EQ(editor.panel.seqLength, 8);
    EXPECT_EQ(editor.panel.currentStep, 9);

    const auto image = paintPanel();
    // Lamps are 57 units apart, the first 5 in from the left, and 6 more reach the centre: lamp
    // index 9 is at 5 + 513 + 6 = 524.
    const auto lampCentre = [&](int i) {
        return juce::Point<int>(editor.panel.stepArea.getX() + 5 + 57 * i + 6,
                                editor.panel.stepArea.getY() + 6);
    };
    // Three states are sampled: the current lamp lit though out of range, one within the length
    // unlit, and one beyond it darker than unlit.
    EXPECT_EQ(image.getPixelAt(lampCentre(9).x, lampCentre(9).y), tavloui::col::amber);
    EXPECT_EQ(image.getPixelAt(lampCentre(3).x, lampCentre(3).y), tavloui::col::ledOff);
    const auto dimmed = image.getPixelAt(lampCentre(12).x, lampCentre(12).y);
    EXPECT_NE(dimmed, tavloui::col::ledOff);
    EXPECT_LT(dimmed.getBrightness(), tavloui::col::ledOff.getBrightness());
}

TEST_F(EditorTest, EnvelopeShapesFollowTheirParameters)
{
    set("fS", 0.5f);
    set("aR", 2.0f);
    editor.timerCallback();
    // Exact equality holds because the panel takes the stored values as they are; slot 2 follows
    // "fS" and slot 3 "aR".
    EXPECT_EQ(editor.panel.filterEnv[2], raw("fS"));
    EXPECT_EQ(editor.panel.ampEnv[3], raw("aR"));
}

TEST_F(EditorTest, EnvelopeWithoutStagesIsASustainPlateauAcrossThePane)
{
    // The third entry is the level to hold and the others are stages of no length, which a
    // careless drawing could divide by.
    const float flat[4] = {0.0f, 0.0f, 0.5f, 0.0f};
    // Written straight into the panel, with no tick before painting: a tick would replace these
    // numbers with the parameters.
    std::copy(flat, flat + 4, editor.panel.filterEnv);

    // The sustain line runs at half height from the left to the right of the inner box.
    const auto a = editor.panel.filterEnvArea;
    const auto image = paintPanel();
    // The curve has a margin of 8 above and below, hence the 16 taken from the height; a level of
    // 0.5 then lies in the middle of what is left.
    const int y = a.getY() + 8 + (a.getHeight() - 16) / 2;
    for (int x : {a.getX() + 10, a.getCentreX(), a.getRight() - 10})
    {
        // The decay ends e^-4 short of the sustain level, so the line slopes by under a unit.
        bool line = false;
        for (int row = y - 2; row <= y; ++row) line = line || image.getPixelAt(x, row) == tavloui::col::amber;
        EXPECT_TRUE(line) << x;
        EXPECT_EQ(image.getPixelAt(x, y - 20), tavloui::col::screen) << x;
        const auto under = image.getPixelAt(x, y + 20);
        // The two limits together mean a faint tint: redder than the bare screen, yet far darker
        // than the solid amber of the line.
        EXPECT_GT(under.getRed(), tavloui::col::screen.getRed() + 20) << x; // the tinted area under the curve
        EXPECT_LT(under.getBrightness(), 0.2f) << x;
    }
}

//==============================================================================
// Delay knobs, wheels

TEST_F(EditorTest, DelayShowsTheNoteKnobWhenSyncedAndTheTimeKnobWhenFree)
{
    ASSERT_NE(editor.delayTimeKnob, nullptr);
    ASSERT_NE(editor.delayDivKnob, nullptr);
    // The two knobs occupy the same place, so exactly one of them may be visible at a time.
    EXPECT_EQ(editor.delayTimeKnob->getBounds(), editor.delayDivKnob->getBounds());
    // Free, synced and free again, so the swap is tested in both directions.
    for (float sync : {0.0f, 1.0f, 0.0f})
    {
        set("dlySync", sync);
        editor.timerCallback();
        EXPECT_EQ(editor.delayDivKnob->isVisible(), sync > 0.5f);
        EXPECT_EQ(editor.delayTimeKnob->isVisible(), sync < 0.5f);
    }
}

TEST_F(EditorTest, WheelsPostTheirPositionsToTheAudioThread)
{
    struct Case
    {
        float value;
        int bend, mod;
    };
    // Bend is a 14-bit number with its rest position at 8192, and modulation a 7-bit one. Halfway
    // along the modulation wheel, 63.5, goes up to 64.
    for (const auto& c : {Case{0.5f, 8192, 64}, Case{1.0f, 16383, 127}, Case{0.0f, 0, 0}})
    {
        editor.pitchWheel.onChange(c.value);
        editor.modWheel.onChange(c.value);
        EXPECT_EQ(proc.pendingBend.load(), c.bend) << c.value;
        EXPECT_EQ(proc.pendingMod.load(), c.mod) << c.value;
    }
}

//==============================================================================
// MIDI learn

TEST_F(EditorTest, ArmingLearnBlinksEveryControlUntilAControllerBindsIt)
{
    auto* emphasis = knobLabelled("EMPHASIS");
    ASSERT_NE(emphasis, nullptr);
    const auto snapshot = [&]
    { return emphasis->createComponentSnapshot(emphasis->getLocalBounds(), true, 1.0f); };
    // Compares the blink flag of all three kinds of control with one value, so a single control
    // out of step gives false.
    const auto allBlink = [&](bool on)
    {
        for (auto* k : editor.knobs)
            if (k->blink != on) return false;
        for (auto* s : editor.segs)
            if (s->blink != on) return false;
        for (auto* t : editor.toggles)
            if (t->blink != on) return false;
        return true;
    };

    emphasis->learn.startLearn();
    // Over 32 ticks every control switches phase every 8 ticks, all together.
    int changes = 0;
    bool previous = emphasis->blink;
    juce::Image lit, dark;
    // Since 32 ticks hold four full 8-tick phases, there are four changes wherever the count
    // starts, and both images are certain to be filled.
    for (int tick = 0; tick < 32; ++tick)
    {
        editor.timerCallback();
        ASSERT_TRUE(allBlink(emphasis->blink)) << tick;
        if (emphasis->blink != previous) ++changes;
        previous = emphasis->blink;
        (emphasis->blink ? lit : dark) = snapshot();
    }
    EXPECT_EQ(changes, 4);
    EXPECT_FALSE(sameImage(lit, dark)); // the "LEARN" badge alternates filled and outlined

    // A controller arrives on the audio thread and binds the armed parameter.
    proc.handleMidi(juce::MidiMessage::controllerEvent(1, 74, 64));
    // The binding is complete when handleMidi returns, with no tick in between, and it ends the
    // learning.
    EXPECT_EQ(emphasis->learn.getCC(), 74);
    EXPECT_FALSE(emphasis->learn.isLearning());

    editor.timerCallback();
    const auto bound = snapshot();
    // Twenty ticks span more than two blink phases, so a badge that was still blinking would
    // differ in at least one of them.
    for (int tick = 0; tick < 20; ++tick)
    {
        editor.timerCallback();
        EXPECT_TRUE(sameImage(snapshot(), bound)) << tick; // the "CC 74" badge shows steadily
    }
    EXPECT_FALSE(sameImage(bound, dark));
}

TEST_F(EditorTest, CancellingLearnStopsTheBlinking)
{
    auto* emphasis = knobLabelled("EMPHASIS");
    ASSERT_NE(emphasis, nullptr);
    emphasis->learn.startLearn();
    // Ten ticks are enough to pass a change of phase, so learning is cancelled while the blinking
    // is under way.
    for (int tick = 0; tick < 10; ++tick) editor.timerCallback();
    emphasis->learn.cancelLearn();
    editor.timerCallback();
    // The phase is taken one tick after cancelling, when the window has seen the change. Whichever
    // it is, it must then stay put for longer than two phases.
    const bool phase = emphasis->blink;
    for (int tick = 0; tick < 20; ++tick)
    {
        editor.timerCallback();
        EXPECT_EQ(emphasis->blink, phase);
    }
    // A controller number of -1 means that none is bound: cancelling must not leave one behind.
    EXPECT_EQ(emphasis->learn.getCC(), -1);
}

} // namespace
