/*
 * Builds the plugin window in fixed design coordinates and keeps it in step with the processor.
 * Knobs, segments and toggles come from three factories that bind each one to a parameter and file
 * it in a list, and resized() scales the finished panel as a whole. A timer then polls the
 * processor and repaints what changed. Factory programs and user presets share one chooser;
 * currentUserPreset and lastProgram decide which entry it shows. The build steps must run before
 * the first timerCallback(), which uses the keyboard and the two delay knobs they create.
 */
#include "plugin/PluginEditor.h"

#include "engine/NoteName.h"
#include "engine/Player.h"
#include "engine/SeqPatterns.h"
#include "plugin/PluginProcessor.h"
#include "ui/Fonts.h"

#include <cmath>

namespace
{

using Style = tavloui::Knob::Style;

using tavloui::utf8;

// Plain const char* text is meant for ASCII in juce::String, so items such as "−1 OTT" or "GIÙ"
// are decoded one by one through utf8(). The result keeps the order of the list.
juce::StringArray utf8Items(std::initializer_list<const char*> items)
{
    juce::StringArray result;
    for (auto* item : items) result.add(utf8(item));
    return result;
}

// The timer's period; the meters fall back by meterFall per tick.
constexpr int timerMs = 33;
// A tick comes about 30 times a second, so a peak of 1.0 with nothing new behind it reads 0.85,
// 0.72 and 0.61 on the next ticks and about 0.2 after ten.
constexpr float meterFall = 0.85f;
// Learn blinking: 8 ticks lit, 8 ticks dark.
constexpr int blinkHalfPeriod = 8;

} // namespace

//==============================================================================
SorkelEditor::SorkelEditor(SorkelProcessor& p) : juce::AudioProcessorEditor(p), proc(p)
{
    // 1. Logo image, look and feel, panel and spectrum display.
    logo.image = tavloui::studioLogoImage();
    // Neither component takes ownership of lnf, so the destructor has to take it back from both of
    // them.
    setLookAndFeel(&lnf);
    panel.setLookAndFeel(&lnf);
    addAndMakeVisible(panel);
    // The panel keeps this design size whatever the window does. The section builders place their
    // controls in these units, and resized() fits the result to the window with a transform.
    panel.setBounds(0, 0, designWidth, designHeight);
    panel.addAndMakeVisible(spectrum);
    spectrum.setBounds(20, 76, 480, 200);

    // 2. + 3. The sections top to bottom, each with its plates, labels and controls.
    buildSources();
    buildFilter();
    buildPerformance();
    buildMixStage();
    buildEnvelopes();
    buildEffects();
    buildArpeggiator();
    buildSequencer();

    // 4. Keyboard row; 5. program chooser.
    buildKeyboardRow();
    buildProgramChooser();

    // 6. The master level sits in the header, next to the meter.
    knob("master", "MASTER", Style::horizontal, 32, {1300, 16, 120, 40});
    showCurrentInChooser();

    // 7. Every display is current before the first paint.
    timerCallback();
    startTimer(timerMs);

    // 8. The window keeps the design's proportions.
    setResizable(true, true);
    // The upper limits are three times the lower ones (720 × 3 = 2160, 564 × 3 = 1692), so both
    // ends of the range have the same proportions, as the fixed ratio needs.
    setResizeLimits(720, 564, 2160, 1692);
    getConstrainer()->setFixedAspectRatio((double) designWidth / (double) designHeight);
    // This triggers resized(), which scales the panel and places the logo, so the panel's bounds
    // and the logo image have to be set by now.
    setSize(1224, 958);

    // 9. The logo belongs to the editor, above the panel.
    addAndMakeVisible(logo);
    if (logo.image.isValid()) logo.place(getWidth(), getHeight());
}

// The timer stops first so that no tick reaches a half-destroyed editor. The look and feel is then
// detached, because JUCE requires that no component still uses it when it is destroyed.
SorkelEditor::~SorkelEditor()
{
    stopTimer();
    panel.setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);
}

//==============================================================================
// Control factories

tavloui::Knob* SorkelEditor::knob(const char* paramID, const char* label, tavloui::Knob::Style style,
                                  int diameter, juce::Rectangle<int> bounds)
{
    auto* k = new tavloui::Knob(proc.apvts, paramID, utf8(label), style, diameter);
    k->learn = makeLink(paramID);
    // Entry i here belongs to knobs[i], and followQuietChanges() relies on that. An unknown ID
    // gives a null pointer, which is pushed all the same so that later entries do not shift.
    knobParams.push_back(proc.apvts.getParameter(paramID));
    knobs.push_back(k);
    owned.add(k);
    panel.addAndMakeVisible(k);
    k->setBounds(bounds);
    return k;
}

// Follows the same path as knob() but stores no parameter pointer, because followQuietChanges()
// refreshes segments and toggles through their own attachments.
tavloui::Segmented* SorkelEditor::seg(const char* paramID, juce::StringArray items,
                                      juce::Rectangle<int> bounds, float fontSize)
{
    auto* s = new tavloui::Segmented(proc.apvts, paramID, std::move(items), fontSize);
    s->learn = makeLink(paramID);
    segs.push_back(s);
    owned.add(s);
    panel.addAndMakeVisible(s);
    s->setBounds(bounds);
    return s;
}

tavloui::Toggle* SorkelEditor::toggle(const char* paramID, juce::Rectangle<int> bounds, const char* onText,
                                      const char* offText)
{
    auto* t = new tavloui::Toggle(proc.apvts, paramID, utf8(onText), utf8(offText));
    t->learn = makeLink(paramID);
    toggles.push_back(t);
    owned.add(t);
    panel.addAndMakeVisible(t);
    t->setBounds(bounds);
    return t;
}

// Every control made by the factories gets a link to the same learn map, learn target and map
// version in the processor. That shared version is what timerCallback() watches to show a new
// binding.
tavloui::LearnLink SorkelEditor::makeLink(const juce::String& paramID)
{
    return tavloui::makeLearnLink(proc, paramID, proc.ccMap.data(), proc.learnTarget, proc.mapVersion);
}

//==============================================================================
// The sections, in the panel's top-to-bottom order

void SorkelEditor::buildSources()
{
    panel.sections.push_back({utf8("OSCILLATORI · MIXER"), {}, {20, 288, 480, 228}, false});

    for (int n = 1; n <= 3; ++n)
    {
        // The rows are 48 units apart, which gives y = 318, 366 and 414. The sub row below
        // continues the grid at 462.
        const int y = 318 + 48 * (n - 1);
        const auto id = [n](const char* suffix) { return "o" + juce::String(n) + suffix; };
        panel.rowLabels.push_back({"OSC " + juce::String(n), {34, y, 52, 44}});
        // The string made by id() lives only until this statement ends, so a factory may read the
        // pointer during the call but nothing may keep it afterwards.
        seg(id("Range").toRawUTF8(), utf8Items({"32'", "16'", "8'", "4'", "2'"}), {88, y + 10, 132, 24},
            10.5f);
        knob(id("Wave").toRawUTF8(), "FORMA", Style::horizontal, 32, {228, y, 104, 44});
        // Oscillator 1 is the reference pitch: only 2 and 3 can be detuned.
        if (n > 1) knob(id("Tune").toRawUTF8(), "INTON.", Style::horizontal, 32, {334, y, 80, 44});
        knob(id("Level").toRawUTF8(), "LIVELLO", Style::horizontal, 32, {414, y, 80, 44});
    }

    panel.rowLabels.push_back({"SUB", {34, 462, 52, 44}});
    seg("subOct", utf8Items({"−1 OTT", "−2 OTT"}), {88, 472, 84, 24}, 10.0f);
    knob("subLevel", "SUB", Style::horizontal, 30, {178, 462, 76, 44});
    knob("subWidth", "LARGH.", Style::horizontal, 30, {256, 462, 76, 44});
    knob("noise", "RUMORE", Style::horizontal, 30, {334, 462, 76, 44});
    knob("drive", "DRIVE", Style::horizontal, 30, {412, 462, 78, 44});
}

void SorkelEditor::buildFilter()
{
    panel.sections.push_back({utf8("FILTRO LADDER"), {}, {516, 76, 408, 440}, true});

    seg("slope", utf8Items({"6 dB", "12 dB", "18 dB", "24 dB"}), {716, 88, 194, 24}, 10.5f);
    knob("cutoff", "CUTOFF", Style::big, 236, {602, 124, 236, 236});
    knob("emph", "EMPHASIS", Style::vertical, 50, {548, 372, 76, 84});
    // The same parameter gets a second knob in buildEnvelopes(). Both are bound to "contour", so
    // moving one changes the value the other shows.
    knob("contour", "CONTOUR", Style::vertical, 50, {634, 372, 76, 84});
    knob("velFlt", "VEL › FILTRO", Style::vertical, 50, {720, 372, 76, 84});
    knob("keyTrk", "KEY TRACK", Style::vertical, 50, {806, 372, 76, 84});
    panel.captions.push_back({"CARATTERE", {552, 472, 80, 24}});
    seg("resMode", utf8Items({"TAVLO MORBIDO", "SUB 37"}), {636, 472, 216, 24}, 10.5f);
}

void SorkelEditor::buildPerformance()
{
    panel.sections.push_back({utf8("ESECUZIONE · LFO"), {}, {940, 76, 480, 252}, false});

    knob("glide", "GLIDE", Style::vertical, 40, {952, 108, 88, 74});
    knob("drift", "DRIFT", Style::vertical, 40, {1044, 108, 88, 74});
    knob("lfoRate", "LFO RATE", Style::vertical, 40, {1136, 108, 88, 74});
    knob("vibrato", "VIBRATO", Style::vertical, 40, {1228, 108, 88, 74});
    knob("lfoFlt", "LFO › FILTRO", Style::vertical, 40, {1320, 108, 88, 74});

    panel.captions.push_back({"MODO GLIDE", {956, 204, 190, 14}});
    panel.captions.push_back({"BEND", {1162, 204, 120, 14}});
    panel.captions.push_back({"FORMA LFO", {1300, 204, 104, 14}});
    seg("glideMode", utf8Items({"OFF", "SEMPRE", "LEGATO"}), {956, 222, 190, 26}, 10.5f);
    seg("bendRng", utf8Items({"1", "2", "7", "12"}), {1162, 222, 124, 26}, 10.5f);
    seg("lfoWave", utf8Items({"TRI", "QUADRA"}), {1300, 222, 106, 26}, 10.5f);
}

void SorkelEditor::buildMixStage()
{
    panel.sections.push_back({utf8("STADIO MIX"), {}, {940, 340, 480, 176}, false});

    toggle("mixOn", {1326, 350, 80, 22}, "ATTIVO", "SPENTO");
    knob("tame", "DOMA", Style::vertical, 74, {954, 378, 84, 108});
}

void SorkelEditor::buildEnvelopes()
{
    // Labels and both ID lists share the order attack, decay, sustain, release, and k picks from
    // them together. timerCallback() reads the eight values in this order too.
    static const char* const stages[4] = {"ATTACK", "DECAY", "SUSTAIN", "RELEASE"};
    static const char* const filterIds[4] = {"fA", "fD", "fS", "fR"};
    static const char* const ampIds[4] = {"aA", "aD", "aS", "aR"};

    panel.sections.push_back({utf8("INVILUPPO FILTRO"), {}, {20, 532, 446, 268}, false});
    for (int k = 0; k < 4; ++k)
        knob(filterIds[k], stages[k], Style::vertical, 42, {34 + 84 * k, 680, 80, 80});
    // The envelope amount has a second knob here, next to the shape it scales.
    knob("contour", "QUANTITÀ", Style::vertical, 42, {370, 680, 80, 80});

    panel.sections.push_back({utf8("INVILUPPO VOLUME"), {}, {478, 532, 446, 268}, false});
    // With a step of 84 the four stages stand at x = 492, 576, 660 and 744, and the velocity knob
    // takes the fifth place at 492 + 4 × 84 = 828.
    for (int k = 0; k < 4; ++k) knob(ampIds[k], stages[k], Style::vertical, 42, {492 + 84 * k, 680, 80, 80});
    knob("velAmp", "VELOCITY", Style::vertical, 42, {828, 680, 80, 80});
}

void SorkelEditor::buildEffects()
{
    panel.sections.push_back(
        {utf8("EFFETTI"), utf8("AIRWINDOWS · CHORUS E MANDATE SOPRA 180 Hz"), {940, 532, 480, 268}, false});

    panel.modules.push_back({utf8("COMPRESSORE"), {954, 566, 222, 106}});
    toggle("compOn", {1154, 570, 18, 18}, "", "");
    seg("compType", utf8Items({"MORB.", "DECISO"}), {962, 606, 74, 22}, 9.5f);
    knob("compAmt", "QUANTITÀ", Style::vertical, 34, {1042, 592, 64, 74});
    knob("compOut", "USCITA", Style::vertical, 34, {1106, 592, 64, 74});

    panel.modules.push_back({utf8("EQ"), {1184, 566, 222, 106}});
    toggle("eqOn", {1384, 570, 18, 18}, "", "");
    knob("eqBass", "BASSI", Style::vertical, 34, {1214, 592, 74, 74});
    knob("eqTreble", "ACUTI", Style::vertical, 34, {1302, 592, 74, 74});

    panel.modules.push_back({utf8("CHORUS"), {954, 682, 145, 106}});
    toggle("chorOn", {1077, 686, 18, 18}, "", "");
    knob("chorSpeed", "VEL.", Style::vertical, 28, {956, 710, 46, 70});
    knob("chorDepth", "PROF.", Style::vertical, 28, {1003, 710, 46, 70});
    knob("chorMix", "MIX", Style::vertical, 28, {1050, 710, 46, 70});

    // The free time and the synced note value share one place; the timer shows one of them.
    panel.modules.push_back({utf8("DELAY"), {1107, 682, 145, 106}});
    toggle("dlyOn", {1230, 686, 18, 18}, "", "");
    // Both pointers are kept because timerCallback() toggles their visibility. The constructor
    // calls it once before the first paint, so the two knobs are not seen on top of each other.
    delayTimeKnob = knob("dlyTime", "TEMPO", Style::vertical, 26, {1108, 710, 36, 70});
    delayDivKnob = knob("dlyDiv", "NOTA", Style::vertical, 26, {1108, 710, 36, 70});
    toggle("dlySync", {1176, 686, 50, 18}, "SYNC", "LIBERO");
    knob("dlyRegen", "RIPET.", Style::vertical, 26, {1144, 710, 36, 70});
    knob("dlyTone", "TONO", Style::vertical, 26, {1180, 710, 36, 70});
    knob("dlySend", "MAND.", Style::vertical, 26, {1216, 710, 36, 70});

    panel.modules.push_back({utf8("RIVERBERO"), {1260, 682, 145, 106}});
    toggle("revOn", {1384, 686, 18, 18}, "", "");
    knob("revSize", "STANZA", Style::vertical, 28, {1262, 710, 46, 70});
    knob("revSus", "CODA", Style::vertical, 28, {1309, 710, 46, 70});
    knob("revSend", "MAND.", Style::vertical, 28, {1356, 710, 46, 70});
}

void SorkelEditor::buildArpeggiator()
{
    panel.sections.push_back({utf8("ARPEGGIATORE"), {}, {20, 812, 446, 170}, false});

    seg("player", utf8Items({"OFF", "ARPEGGIO", "SEQUENCER"}), {34, 840, 250, 24}, 10.5f);
    toggle("hold", {292, 840, 70, 24}, "HOLD", "HOLD");
    seg("arpRate",
        utf8Items({"1/4", "1/4.", "1/4T", "1/8", "1/8.", "1/8T", "1/16", "1/16.", "1/16T", "1/32"}),
        {34, 872, 418, 24}, 9.5f);
    seg("arpMode", utf8Items({"SU", "GIÙ", "SU-GIÙ", "GIÙ-SU", "CASUALE", "ORDINE"}), {34, 904, 290, 24},
        9.5f);
    seg("arpOct", utf8Items({"1 OTT", "2", "3", "4"}), {332, 904, 120, 24}, 9.5f);
    knob("arpGate", "GATE", Style::horizontal, 30, {34, 938, 100, 40});
    knob("arpSwing", "SWING", Style::horizontal, 30, {140, 938, 100, 40});
    knob("tempo", "TEMPO SENZA DAW", Style::horizontal, 30, {246, 938, 140, 40});
}

void SorkelEditor::buildSequencer()
{
    panel.sections.push_back({utf8("SEQUENCER 16 PASSI"), {}, {478, 812, 942, 170}, false});

    knob("seqLen", "LUNGHEZZA", Style::horizontal, 22, {660, 815, 110, 26});

    // Pattern library: a chooser with back and forward buttons.
    panel.captions.push_back({"PATTERN", {784, 820, 60, 16}});
    const auto& patterns = sorkel::seqPatterns();
    // An item's ID is its pattern index plus one, because a ComboBox reports ID 0 when nothing is
    // selected.
    for (size_t i = 0; i < patterns.size(); ++i) patternBox.addItem(utf8(patterns[i].name), (int) i + 1);
    patternBox.setTextWhenNothingSelected(utf8("scegli un pattern…"));
    // Runs for a choice made by the user. choosePattern() sets the selection without a
    // notification, so it does not come back here.
    patternBox.onChange = [this]
    {
        const int id = patternBox.getSelectedId();
        if (id > 0) choosePattern(id - 1);
    };
    panel.addAndMakeVisible(patternBox);
    patternBox.setBounds(874, 815, 250, 24);

    const int n = (int) patterns.size();
    patternPrev.setButtonText(utf8("‹"));
    // The ID is one above the index, hence the 2. With n = 10, ID 5 (index 4) gives (5 + 8) % 10 =
    // 3, the pattern before, and ID 1 gives 9, the last. No selection counts as ID 1 and so also
    // leads to the last pattern.
    patternPrev.onClick = [this, n] { choosePattern((std::max(patternBox.getSelectedId(), 1) + n - 2) % n); };
    panel.addAndMakeVisible(patternPrev);
    patternPrev.setBounds(842, 815, 28, 24);
    patternNext.setButtonText(utf8("›"));
    // The current ID is already the index of the following pattern. With n = 10, ID 5 leads to
    // index 5, ID 10 wraps to 0, and no selection starts at the first pattern.
    patternNext.onClick = [this, n] { choosePattern(std::max(patternBox.getSelectedId(), 0) % n); };
    panel.addAndMakeVisible(patternNext);
    patternNext.setBounds(1128, 815, 28, 24);

    // Scale the steps are snapped to.
    panel.captions.push_back({"SCALA", {1170, 820, 44, 16}});
    scaleBox.addItemList(utf8Items({"Cromatica", "Maggiore", "Minore", "Dorica", "Frigia", "Misolidia",
                                    "Pentatonica minore", "Blues"}),
                         1);
    // The attachment converts between parameter value and item position by the number of items and
    // sets the box as soon as it is created. The items must therefore be in the box first, in the
    // order of the parameter's choices.
    scaleAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
        proc.apvts, "seqScale", scaleBox);
    panel.addAndMakeVisible(scaleBox);
    scaleBox.setBounds(1214, 815, 192, 24);

    // The 16 step columns: note, on, slide, accent. A step knob names the note it will play.
    for (int i = 1; i <= 16; ++i)
    {
        // Columns are 57 units apart and 47 wide: the first starts at 497, the sixteenth at 497 +
        // 57 × 15 = 1352 and ends at 1399, inside the section's right edge at 1420.
        const int x = 497 + 57 * (i - 1);
        const juce::String s = "s" + juce::String(i);
        auto* note = knob((s + "Note").toRawUTF8(), "", Style::vertical, 30, {x, 854, 47, 60});
        // The text depends on the last held key and the scale as well as on the slider. A change
        // of either leaves the slider value alone, so timerCallback() has to repaint these knobs
        // itself.
        note->slider.textFromValueFunction = [this](double v) { return stepNoteText(v); };
        stepNoteKnobs.push_back(note);
        toggle((s + "On").toRawUTF8(), {x, 916, 47, 18}, "NOTA", "PAUSA");
        toggle((s + "Sl").toRawUTF8(), {x, 937, 47, 18}, "SLIDE", "slide");
        toggle((s + "Ac").toRawUTF8(), {x, 958, 47, 18}, "ACC.", "acc.");
    }
}

void SorkelEditor::buildKeyboardRow()
{
    panel.sections.push_back({{}, {}, {20, 994, 1400, 120}, false});

    // timerCallback() uses this pointer without a check, so this step has to stay ahead of the
    // constructor's first direct call to it.
    keyboard = std::make_unique<tavloui::Keyboard>(proc.keyboardState);
    panel.addAndMakeVisible(*keyboard);
    keyboard->setBounds(128, 1002, 1284, 104);

    // The wheels do not write parameters. Their moves are handed over through proc.pendingBend and
    // proc.pendingMod.
    pitchWheel.onChange = [this](float v) { tavloui::postPitchWheel(proc.pendingBend, v); };
    panel.addAndMakeVisible(pitchWheel);
    pitchWheel.setBounds(32, 1016, 36, 92);
    modWheel.onChange = [this](float v) { tavloui::postModWheel(proc.pendingMod, v); };
    panel.addAndMakeVisible(modWheel);
    modWheel.setBounds(78, 1016, 40, 92);
}

void SorkelEditor::buildProgramChooser()
{
    // The list is filled before onChange is set, and the selection is made without a notification,
    // so opening the editor does not load a program.
    fillProgramChooser();
    presetBox.onChange = [this]
    {
        const int id = presetBox.getSelectedId();
        if (id <= 0) return;
        // IDs are tested by range: 1 up to the number of programs is a factory program,
        // userPresetIdBase and up is a user preset, and the rest are actions. An action ID must
        // lie outside both ranges or it would be taken for a sound.
        if (id <= proc.getNumPrograms())
        {
            currentUserPreset.clear();
            proc.selectProgram(id - 1);
            // Recorded here so that the next tick does not take the user's own choice for a
            // program change made by the host.
            lastProgram = id - 1;
            return;
        }
        if (id >= userPresetIdBase && id - userPresetIdBase < userPresetNames.size())
        {
            // userPresetNames is the list the box was filled from, so the offset from
            // userPresetIdBase is a valid index into it. On failure currentUserPreset is
            // unchanged, and the box returns to the entry used before.
            const auto problem = chooseUserPreset(userPresetNames[id - userPresetIdBase]);
            if (problem.isNotEmpty())
                juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Preset",
                                                       problem);
            showCurrentInChooser();
            return;
        }
        // An action: the chooser goes back to the sound in use while its dialog runs.
        showCurrentInChooser();
        if (id == saveActionId)
            askToSavePreset();
        else if (id == renameActionId)
            askToRenamePreset();
        else if (id == deleteActionId)
            askToDeletePreset();
        else if (id == folderActionId)
        {
            // The folder may not exist before the first save, so it is created before the system
            // is asked to open it.
            userPresets.folder().createDirectory();
            userPresets.folder().startAsProcess();
        }
    };
    panel.addAndMakeVisible(presetBox);
    presetBox.setBounds(796, 21, 310, 30);

    // The buttons only change the program; the timer brings the box in line.
    presetPrev.setButtonText(utf8("‹"));
    presetPrev.onClick = [this] { stepProgram(-1); };
    panel.addAndMakeVisible(presetPrev);
    presetPrev.setBounds(762, 21, 30, 30);
    presetNext.setButtonText(utf8("›"));
    presetNext.onClick = [this] { stepProgram(1); };
    panel.addAndMakeVisible(presetNext);
    presetNext.setBounds(1110, 21, 30, 30);

    // The tuning, in the header's free row above the MIDI-learn hint.
    tuningButton.onClick = [this] { showTuningMenu(); };
    panel.addAndMakeVisible(tuningButton);
    tuningButton.setBounds(panel.tuningCaptionArea.getRight() + 2, panel.tuningCaptionArea.getY(), 150,
                           panel.tuningCaptionArea.getHeight());
}

// Rebuilds the whole list: factory programs, user presets if there are some, then the actions.
// Clearing the box also drops its selection, so showCurrentInChooser() has to run at the end.
void SorkelEditor::fillProgramChooser()
{
    presetBox.clear(juce::dontSendNotification);
    for (int i = 0; i < proc.getNumPrograms(); ++i)
        presetBox.addItem(juce::String(i + 1) + utf8(" · ") + proc.getProgramName(i), i + 1);
    userPresets.refresh();
    // This copy stays fixed until the next fill, so the IDs in the box keep matching it even if
    // the folder changes in between.
    userPresetNames = userPresets.names();
    if (!userPresetNames.isEmpty()) presetBox.addSeparator();
    for (int i = 0; i < userPresetNames.size(); ++i)
        presetBox.addItem(userPresetNames[i], userPresetIdBase + i);
    presetBox.addSeparator();
    presetBox.addItem(utf8("Salva preset…"), saveActionId);
    presetBox.addItem(utf8("Rinomina…"), renameActionId);
    presetBox.addItem(utf8("Elimina…"), deleteActionId);
    presetBox.addItem("Mostra cartella", folderActionId);
    presetBox.setItemEnabled(renameActionId, currentUserPreset.isNotEmpty());
    presetBox.setItemEnabled(deleteActionId, currentUserPreset.isNotEmpty());
    showCurrentInChooser();
}

// Selects the entry for the sound in use without loading anything. If the current user preset is
// no longer in the list, for example after its file was removed, the name is dropped and the
// processor's factory program is shown.
void SorkelEditor::showCurrentInChooser()
{
    const int user = userPresetNames.indexOf(currentUserPreset);
    if (currentUserPreset.isNotEmpty() && user >= 0)
        presetBox.setSelectedId(userPresetIdBase + user, juce::dontSendNotification);
    else
    {
        currentUserPreset.clear();
        presetBox.setSelectedId(proc.getCurrentProgram() + 1, juce::dontSendNotification);
    }
    // Rename and delete act on the current user preset, so both are greyed out while a factory
    // program is shown.
    presetBox.setItemEnabled(renameActionId, currentUserPreset.isNotEmpty());
    presetBox.setItemEnabled(deleteActionId, currentUserPreset.isNotEmpty());
}

// Runs about twice a second from the timer. The box is rebuilt only when refresh() returns true,
// so an unchanged folder costs no refill.
void SorkelEditor::refreshUserPresets()
{
    if (userPresets.refresh()) fillProgramChooser();
}

void SorkelEditor::stepProgram(int delta)
{
    const int factory = proc.getNumPrograms();
    const int n = factory + userPresetNames.size();
    if (n <= 0) return;
    // If the current user preset is missing from the list, stepping goes on from the processor's
    // factory program.
    const int user = currentUserPreset.isNotEmpty() ? userPresetNames.indexOf(currentUserPreset) : -1;
    const int here = user >= 0 ? factory + user : proc.getCurrentProgram();
    // Factory programs and user presets form one ring. The remainder of a negative number is
    // negative in C++, hence the second + n. With 10 factory programs and 3 user presets, stepping
    // back from 0 gives (-1 + 13) % 13 = 12, which is user preset 2, the last one.
    const int next = ((here + delta) % n + n) % n;
    if (next < factory)
    {
        currentUserPreset.clear();
        proc.selectProgram(next);
    }
    else if (const auto problem = chooseUserPreset(userPresetNames[next - factory]); problem.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Preset", problem);
    showCurrentInChooser();
}

// Returns an empty string on success and a text for the user otherwise. Name and chooser change
// only after both reading and loading have worked, so a failed attempt leaves the previous preset
// marked as current.
juce::String SorkelEditor::chooseUserPreset(const juce::String& name)
{
    const auto read = userPresets.read(name);
    if (!read.ok()) return read.messageIt;
    if (!proc.loadUserPreset(read.text))
        return name + utf8(": il preset è danneggiato e non è stato caricato");
    currentUserPreset = name;
    // Loading may change the processor's program number. Taking it over here keeps the next tick
    // from seeing a new program and clearing the name just set.
    lastProgram = proc.getCurrentProgram();
    showCurrentInChooser();
    return {};
}

// Hands the processor's current sound to the preset store. With overwrite false an existing name
// comes back as Status::exists, which askToSavePreset() turns into a question.
UserPresets::Result SorkelEditor::saveUserPreset(const juce::String& name, bool includeMidiMap,
                                                 bool overwrite)
{
    auto result = userPresets.save(name, proc.makeUserPresetText(includeMidiMap), overwrite);
    if (result.status == UserPresets::Status::done)
    {
        // The name is taken from the result, not from the argument, because showCurrentInChooser()
        // looks it up in the list of stored names. It must be set before the refill, which ends by
        // selecting it.
        currentUserPreset = result.name;
        fillProgramChooser();
    }
    return result;
}

UserPresets::Result SorkelEditor::renameUserPreset(const juce::String& from, const juce::String& to,
                                                   bool overwrite)
{
    auto result = userPresets.rename(from, to, overwrite);
    if (result.status == UserPresets::Status::done)
    {
        // Renaming a preset other than the current one only refreshes the list; the current
        // selection stays.
        if (currentUserPreset == from) currentUserPreset = result.name;
        fillProgramChooser();
    }
    return result;
}

// Removes only the stored preset. No parameter is written, so the sound stays as it is, while the
// chooser falls back to the factory program if the deleted preset was the current one.
UserPresets::Result SorkelEditor::deleteUserPreset(const juce::String& name)
{
    auto result = userPresets.remove(name);
    if (result.status == UserPresets::Status::done)
    {
        if (currentUserPreset == name) currentUserPreset.clear();
        fillProgramChooser();
    }
    return result;
}

namespace
{
// Turns a result into text for a message box. Only the failed case adds the store's own message,
// since the others are fully described by their status.
juce::String italianProblem(const UserPresets::Result& r)
{
    switch (r.status)
    {
    case UserPresets::Status::done:
        return {};
    case UserPresets::Status::exists:
        return utf8("Esiste già un preset con questo nome.");
    case UserPresets::Status::badName:
        return utf8("Questo nome non può essere usato.");
    case UserPresets::Status::notFound:
        return utf8("Il preset non esiste più.");
    case UserPresets::Status::failed:
        return utf8("Il file non è stato scritto: ") + r.message;
    }
    return r.message;
}
} // namespace

// Asks for a name without blocking. The first save never overwrites; if the name exists, a second
// dialog asks, and only its confirmation saves again with overwrite set.
void SorkelEditor::askToSavePreset()
{
    auto* window = new juce::AlertWindow(utf8("Salva preset"), utf8("Nome del preset:"),
                                         juce::MessageBoxIconType::NoIcon, this);
    window->addTextEditor("name", currentUserPreset);
    auto* withMap = new juce::ToggleButton(utf8("includi assegnazioni MIDI"));
    withMap->setSize(260, 24);
    // The AlertWindow shows the button but does not take ownership of it, so the callback has to
    // delete it.
    window->addCustomComponent(withMap);
    window->addButton("Salva", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("Annulla", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    // The editor can be closed while the dialog is open. The SafePointer then becomes null, and
    // the callbacks test it before using the editor.
    juce::Component::SafePointer<SorkelEditor> self(this);
    window->enterModalState(true,
                            juce::ModalCallbackFunction::create(
                                [self, window, withMap](int button)
                                {
                                    // The window deletes itself after this callback returns,
                                    // because enterModalState() is told to do so. The name and the
                                    // switch have to be read now, before anything else happens.
                                    const auto name = window->getTextEditorContents("name");
                                    const bool map = withMap->getToggleState();
                                    // Deleted on every path, cancelling and a closed editor
                                    // included, which is why it stands before the early return.
                                    delete withMap;
                                    if (self == nullptr || button != 1) return;
                                    auto result = self->saveUserPreset(name, map, false);
                                    if (result.status == UserPresets::Status::exists)
                                    {
                                        juce::AlertWindow::showOkCancelBox(
                                            juce::MessageBoxIconType::QuestionIcon, utf8("Salva preset"),
                                            utf8("Sostituire il preset «") + result.name + utf8("»?"),
                                            "Sostituisci", "Annulla", self.getComponent(),
                                            juce::ModalCallbackFunction::create(
                                                [self, name, map](int ok)
                                                {
                                                    // The name and the MIDI choice were captured by
                                                    // value, because the first dialog and its switch are
                                                    // gone by the time this answer arrives.
                                                    if (self != nullptr && ok != 0)
                                                        self->saveUserPreset(name, map, true);
                                                }));
                                        return;
                                    }
                                    if (result.status != UserPresets::Status::done)
                                        juce::AlertWindow::showMessageBoxAsync(
                                            juce::MessageBoxIconType::WarningIcon, utf8("Salva preset"),
                                            italianProblem(result));
                                }),
                            true);
}

void SorkelEditor::askToRenamePreset()
{
    if (currentUserPreset.isEmpty()) return;
    // The current preset can change while the dialog is open, for example when the host picks a
    // program. The copy makes sure the preset named at the start is the one renamed.
    const auto from = currentUserPreset;
    auto* window = new juce::AlertWindow(utf8("Rinomina preset"), utf8("Nuovo nome:"),
                                         juce::MessageBoxIconType::NoIcon, this);
    window->addTextEditor("name", from);
    window->addButton("Rinomina", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("Annulla", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    juce::Component::SafePointer<SorkelEditor> self(this);
    window->enterModalState(
        true,
        juce::ModalCallbackFunction::create(
            [self, window, from](int button)
            {
                if (self == nullptr || button != 1) return;
                const auto result =
                    self->renameUserPreset(from, window->getTextEditorContents("name"), false);
                if (result.status != UserPresets::Status::done)
                    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                                           utf8("Rinomina preset"), italianProblem(result));
            }),
        true);
}

void SorkelEditor::askToDeletePreset()
{
    if (currentUserPreset.isEmpty()) return;
    // The question shows this name, and the same copy is deleted on confirmation, whatever is
    // selected by then.
    const auto name = currentUserPreset;
    juce::Component::SafePointer<SorkelEditor> self(this);
    juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, utf8("Elimina preset"),
                                       utf8("Eliminare il preset «") + name + utf8("»?"), "Elimina",
                                       "Annulla", this,
                                       juce::ModalCallbackFunction::create(
                                           [self, name](int ok)
                                           {
                                               if (self != nullptr && ok != 0) self->deleteUserPreset(name);
                                           }));
}

//==============================================================================

juce::String SorkelEditor::tuningText() const
{
    const auto name = proc.getTuning().displayName();
    // An empty display name is shown as "Equabile". Other names are std::string and are decoded as
    // UTF-8 so that accents survive.
    return name.empty() ? juce::String("Equabile") : juce::String::fromUTF8(name.c_str());
}

// Offers equal temperament, loading a scale or a keyboard map, and a reset. Items 1 and 4 do the
// same thing: the first also shows by its tick whether equal temperament is active, the last is
// enabled only when it is not.
void SorkelEditor::showTuningMenu()
{
    const bool equal = proc.getTuning().isEqualTemperament();
    juce::PopupMenu menu;
    menu.addItem(1, utf8("Temperamento equabile"), true, equal);
    if (!equal) menu.addSectionHeader(tuningText());
    menu.addSeparator();
    menu.addItem(2, utf8("Carica scala (.scl)…"));
    menu.addItem(3, utf8("Carica mappa tastiera (.kbm)…"));
    menu.addItem(4, utf8("Ripristina temperamento equabile"), !equal);
    juce::Component::SafePointer<SorkelEditor> self(this);
    menu.showMenuAsync(
        juce::PopupMenu::Options().withTargetComponent(&tuningButton),
        [self](int item)
        {
            if (self == nullptr) return;
            if (item == 1 || item == 4)
            {
                self->resetTuning();
                return;
            }
            // Closing the menu without a choice gives item 0, which ends here.
            if (item != 2 && item != 3) return;
            const bool scale = item == 2;
            // The chooser is kept in the editor because launchAsync() returns at once, and the
            // object has to stay alive until its callback has run.
            self->fileChooser = std::make_unique<juce::FileChooser>(
                scale ? utf8("Carica scala (.scl)") : utf8("Carica mappa tastiera (.kbm)"), juce::File(),
                scale ? "*.scl" : "*.kbm");
            self->fileChooser->launchAsync(
                juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                [self, scale](const juce::FileChooser& chooser)
                {
                    // A cancelled dialog reports an empty File, which is not an error and shows no
                    // message.
                    if (self == nullptr || chooser.getResult() == juce::File()) return;
                    const auto problem = scale ? self->loadScale(chooser.getResult())
                                               : self->loadKeyboardMap(chooser.getResult());
                    if (problem.isNotEmpty())
                        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                                               "INTONAZIONE", problem);
                });
        });
}

// The file is read into local objects first, so one that cannot be loaded leaves the processor's
// tuning untouched and only returns the reason. An empty string means success. loadKeyboardMap()
// works the same way.
juce::String SorkelEditor::loadScale(const juce::File& file)
{
    sorkel::Scale scale;
    sorkel::TuningError error;
    if (!sorkel::loadScaleFile(file.getFullPathName().toStdString(), scale, error))
        return juce::String::fromUTF8(error.messageIt().c_str());
    // The new tuning is derived from the current one, not from a default Tuning, and is passed to
    // the processor as a whole.
    proc.setTuning(proc.getTuning().withScale(std::move(scale)));
    return {};
}

juce::String SorkelEditor::loadKeyboardMap(const juce::File& file)
{
    sorkel::KeyboardMap map;
    sorkel::TuningError error;
    if (!sorkel::loadKeyboardMapFile(file.getFullPathName().toStdString(), map, error))
        return juce::String::fromUTF8(error.messageIt().c_str());
    proc.setTuning(proc.getTuning().withMap(std::move(map)));
    return {};
}

// Replaces the complete tuning, so a loaded scale and a loaded keyboard map are dropped together.
void SorkelEditor::resetTuning()
{
    proc.setTuning(sorkel::Tuning());
}

//==============================================================================

void SorkelEditor::paint(juce::Graphics&)
{
    // The panel covers the whole window.
}

// The width alone sets the scale, since the constrainer keeps the proportions. At half the design
// width the factor is 0.5, and all controls shrink with the panel without getting new bounds.
void SorkelEditor::resized()
{
    const float scale = (float) getWidth() / (float) designWidth;
    panel.setTransform(juce::AffineTransform::scale(scale));
    if (logo.image.isValid()) logo.place(getWidth(), getHeight());
}

// mat00 is the horizontal factor of the transform. resized() sets the same factor in both
// directions, so this one number describes the panel.
float SorkelEditor::panelScale() const
{
    return panel.getTransform().mat00;
}

juce::String SorkelEditor::stepNoteText(double v) const
{
    const int root = proc.lastHeldNote.load();
    const int scale = (int) rawValue("seqScale");
    // The knob's offset is rounded, snapped to the scale and added to the last held key. Key 60
    // with offset 7 names note 67; key 120 with offset 12 would be 132 and is held at 127, the
    // highest MIDI note.
    const int offset = sorkel::snapToScale((int) std::lround(v), scale);
    return juce::String(sorkel::noteNameIt(juce::jlimit(0, 127, root + offset)));
}

// Gives the value in real units, such as a choice's index or 0 and 1 for a switch, and 0 for an
// unknown ID. Callers compare switches with 0.5 and cast choices to int.
float SorkelEditor::rawValue(const char* paramID) const
{
    if (auto* value = proc.apvts.getRawParameterValue(paramID)) return value->load();
    return 0.0f;
}

// Takes design units. Callers pass areas widened by a few units for edges and glow, which may
// reach past the panel, so the area is clipped and an empty one is skipped.
void SorkelEditor::repaintPanelArea(juce::Rectangle<int> area)
{
    const auto clipped = area.getIntersection(panel.getLocalBounds());
    if (!clipped.isEmpty()) panel.repaint(clipped);
}

void SorkelEditor::setParameter(const juce::String& paramID, float value)
{
    sorkel::setRealValue(proc.apvts, paramID, value);
}

//==============================================================================

void SorkelEditor::choosePattern(int index)
{
    const auto& patterns = sorkel::seqPatterns();
    // The cast turns a negative index into a very large number, so this one test rejects both ends
    // of the range.
    if ((unsigned) index >= patterns.size()) return;

    // The same writes, in the same order, as the renderer's --pattern.
    sorkel::applyPattern(proc.apvts, index);

    // Needed when the choice came from the arrow buttons. Without dontSendNotification the box
    // would call its onChange and write the pattern a second time.
    patternBox.setSelectedId(index + 1, juce::dontSendNotification);
    for (auto* k : stepNoteKnobs) k->repaint();
}

//==============================================================================

void SorkelEditor::followQuietChanges()
{
    // A program the host chose moved the parameters without telling anyone: every control
    // takes its parameter's value again (without sending it back).
    for (size_t i = 0; i < knobs.size(); ++i)
        if (auto* param = knobParams[i])
        {
            // The parameter holds a value from 0 to 1, while the slider works in real units.
            // Sending a notification would write the value back to the parameter as if the user
            // had moved the knob.
            knobs[i]->slider.setValue(param->convertFrom0to1(param->getValue()), juce::dontSendNotification);
            knobs[i]->repaint();
        }
    // An attachment's initial update pushes the parameter's present value into its control, which
    // is just what is needed here.
    for (auto* s : segs)
        if (s->attachment != nullptr) s->attachment->sendInitialUpdate();
    for (auto* t : toggles)
        if (t->attachment != nullptr) t->attachment->sendInitialUpdate();
    // The scale box is in none of the three lists, so it is brought in line separately. The
    // parameter's real value is the item's position, counted from 0.
    if (auto* scale = proc.apvts.getParameter("seqScale"))
        scaleBox.setSelectedItemIndex(juce::roundToInt(scale->convertFrom0to1(scale->getValue())),
                                      juce::dontSendNotification);
}

void SorkelEditor::timerCallback()
{
    // The processor counts such changes, and the editor compares the count with the last one it
    // saw. Several changes between two ticks thus lead to a single refresh, and none is missed.
    if (const int quiet = proc.quietProgramChanges.load(); quiet != lastQuietChanges)
    {
        lastQuietChanges = quiet;
        followQuietChanges();
    }

    // 1. Lit keys.
    keyboard->refreshPressed();

    // 2. The delay shows its free time or its synced note value, never both.
    const bool sync = rawValue("dlySync") > 0.5f;
    delayDivKnob->setVisible(sync);
    delayTimeKnob->setVisible(!sync);

    // 3. Step knobs name notes relative to the last held key in the current scale.
    const int held = proc.lastHeldNote.load();
    const int scale = (int) rawValue("seqScale");
    // Both values feed stepNoteText(), so a change of either alters the printed notes although no
    // step parameter has moved.
    if (held != lastHeldNote || scale != lastScale)
    {
        lastHeldNote = held;
        lastScale = scale;
        for (auto* k : stepNoteKnobs) k->repaint();
    }

    // 4. Step lamps (and the tempo box, whose colour follows the player mode).
    const int step = proc.currentStep.load();
    const int length = (int) rawValue("seqLen");
    const int mode = (int) rawValue("player");
    if (step != panel.currentStep || length != panel.seqLength || mode != panel.playerMode)
    {
        const bool modeChanged = mode != panel.playerMode;
        panel.currentStep = step;
        panel.seqLength = length;
        panel.playerMode = mode;
        // The area covers all the lamps, so one repaint clears the old step and lights the new
        // one.
        repaintPanelArea(panel.stepArea.expanded(2, 4));
        if (modeChanged) repaintPanelArea(panel.bpmArea.expanded(2));
    }

    // 5. Tempo box, only for a visible change.
    const float bpm = proc.uiBpm.load();
    const bool synced = proc.uiSynced.load();
    // The comparison is with the tempo last drawn, not the one of the previous tick, so a slow
    // drift still shows. From 120.00 a move to 120.04 is ignored, and 120.06 is drawn.
    if (std::abs(bpm - panel.bpm) > 0.05f || synced != panel.hostTempo)
    {
        panel.bpm = bpm;
        panel.hostTempo = synced;
        repaintPanelArea(panel.bpmArea.expanded(2));
    }

    // 6. MIDI learn: while a control is armed every control blinks; otherwise the controls are
    // repainted once per change of the learn map, so a new binding shows at once.
    bool anyLearning = false;
    // isLearning is a function object that may be empty, and calling an empty one would throw, so
    // it is tested first.
    const auto learning = [](const tavloui::LearnLink& link) { return link.isLearning && link.isLearning(); };
    for (auto* k : knobs) anyLearning = anyLearning || learning(k->learn);
    for (auto* s : segs) anyLearning = anyLearning || learning(s->learn);
    for (auto* t : toggles) anyLearning = anyLearning || learning(t->learn);
    ++blinkCounter;
    // With 8 ticks per half period the light changes about every 264 ms: counts 0 to 7 are lit, 8
    // to 15 dark, 16 to 23 lit again.
    const bool blinkOn = (blinkCounter / blinkHalfPeriod) % 2 == 0;
    const int version = proc.mapVersion.load();
    if (version != lastMapVersion || anyLearning)
    {
        lastMapVersion = version;
        // One lambda serves knobs, segments and toggles, as each of them has a blink flag and
        // repaint().
        const auto setBlink = [blinkOn](auto* control)
        {
            control->blink = blinkOn;
            control->repaint();
        };
        for (auto* k : knobs) setBlink(k);
        for (auto* s : segs) setBlink(s);
        for (auto* t : toggles) setBlink(t);
    }

    // 7. Program chooser follows the processor (host program changes, the step buttons), the
    // preset folder (other instances save there too, checked twice a second) and the tuning.
    const int program = proc.getCurrentProgram();
    // The editor's own choices from the list record lastProgram at once, so a difference here
    // mostly comes from the host or the step buttons. Either way a factory program is now current,
    // and the user preset's name is cleared.
    if (program != lastProgram)
    {
        lastProgram = program;
        currentUserPreset.clear();
        showCurrentInChooser();
    }
    // 15 ticks of 33 ms make about half a second, so the folder is not read on every tick.
    if (++presetPollTicks >= 15)
    {
        presetPollTicks = 0;
        refreshUserPresets();
    }
    // The counter spares the editor from comparing whole tunings. The button's text and tooltip
    // are rebuilt only when it has moved.
    if (const int tunings = proc.tuningChanges.load(); tunings != lastTuningChanges)
    {
        lastTuningChanges = tunings;
        tuningButton.setButtonText(tuningText());
        tuningButton.setTooltip(proc.getTuning().isEqualTemperament() ? utf8("Temperamento equabile")
                                                                      : tuningText());
    }

    // 8. Spectrum and filter display.
    spectrum.sampleRate = proc.uiSampleRate.load();
    spectrum.cutoff = proc.uiCutoffHz.load();
    spectrum.resonance = proc.uiFeedback.load();
    spectrum.passGain = proc.uiGain.load();
    spectrum.noteHz = proc.uiNoteHz.load();
    spectrum.velocity = proc.uiVelocity.load();
    spectrum.poles = proc.uiPoles.load();
    spectrum.gate = proc.uiGate.load();
    analyser.update(spectrum, proc.scopeFifo, proc.scopeBuffer.data());
    spectrum.repaint();

    // 9. Meters hold their peaks and fall back by 15 % per tick.
    panel.outputPeak = std::max(panel.outputPeak * meterFall, proc.outputPeak.load());
    panel.tameDb = std::max(panel.tameDb * meterFall, proc.tameDepth.load());
    panel.tameAmount = rawValue("tame");

    // 10. Envelope shapes, on any change.
    static const char* const envIds[8] = {"fA", "fD", "fS", "fR", "aA", "aD", "aS", "aR"};
    float env[8];
    bool envChanged = false;
    for (int i = 0; i < 8; ++i)
    {
        env[i] = rawValue(envIds[i]);
        // Indexes 0 to 3 are the filter envelope and 4 to 7 the volume envelope, so index 5 ("aD")
        // is compared with ampEnv[1]. Exact comparison works because the stored values are plain
        // copies of earlier readings.
        const float stored = i < 4 ? panel.filterEnv[i] : panel.ampEnv[i - 4];
        envChanged = envChanged || env[i] != stored;
    }
    if (envChanged)
    {
        for (int i = 0; i < 4; ++i)
        {
            panel.filterEnv[i] = env[i];
            panel.ampEnv[i] = env[i + 4];
        }
        // Both curves are redrawn even if only one envelope changed, since envChanged does not
        // tell them apart.
        repaintPanelArea(panel.filterEnvArea.expanded(2));
        repaintPanelArea(panel.ampEnvArea.expanded(2));
    }

    // 11. The two meters move on every tick.
    repaintPanelArea(panel.meterArea.expanded(4));
    repaintPanelArea(panel.tameArea.expanded(4));
}
