#pragma once
// The instrument's window. One fixed design of 1440 x 1128 units is painted on a panel that is
// scaled uniformly to the window's width; every parameter control, the spectrum display, the
// keyboard with its wheels and the program, pattern and scale choosers sit on that panel. A
// 33 ms timer copies what the audio thread publishes into the displays and repaints only what
// changed (plus the two small meters on every tick).

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "plugin/UserPresets.h"
#include "ui/Controls.h"
#include "ui/Keyboard.h"
#include "ui/LookAndFeel.h"
#include "ui/SpectrumView.h"
#include "ui/StudioLogo.h"

class SorkelProcessor;

class SorkelEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int designWidth = 1440;
    static constexpr int designHeight = 1128;

    // A section plate with its title (upper case) and an optional right-aligned subtitle.
    struct Section
    {
        juce::String title;
        juce::String subtitle;
        juce::Rectangle<int> bounds;
        bool highlight = false;
    };

    // A small plate of one effect inside the effects section.
    struct Module
    {
        juce::String title;
        juce::Rectangle<int> bounds;
    };

    // A line of text on the panel: a row label ("OSC 1") or a caption ("MODO GLIDE").
    struct RowLabel
    {
        juce::String text;
        juce::Rectangle<int> bounds;
    };

    // Everything on the window that is not a control: header, plates, labels, the output meter,
    // the envelope shapes, the step lamps, the tempo box and the resonance tamer's readout. It
    // paints in design units; the editor scales it.
    class Panel : public juce::Component
    {
    public:
        Panel();
        void paint(juce::Graphics& g) override;

        // Level of the output meter in dB for a linear peak: -60 when silent, floored at -60.
        static float meterLevelDb(float peak);
        // How much of the meter's trough the bar fills for a linear peak (the scale is -48..0 dB).
        static float meterFraction(float peak);
        // The bar's colour: red-orange above -1 dB, amber below.
        static juce::Colour meterColour(float peak);
        // The tempo box's text: at most six significant digits, no trailing zeros, then " BPM".
        static juce::String tempoText(float bpm);
        // The tamer's cut with one decimal and a decimal comma, then " dB".
        static juce::String tameText(float db);

        std::vector<Section> sections;
        std::vector<Module> modules;
        std::vector<RowLabel> rowLabels;
        std::vector<RowLabel> captions;
        float outputPeak = 0.0f; // held output peak, linear
        float tameDb = 0.0f;     // held resonance-tamer cut, dB
        float tameAmount = 0.0f; // the tame parameter, 0..1
        float filterEnv[4] = {}; // fA, fD, fS, fR (seconds, sustain 0..1)
        float ampEnv[4] = {};    // aA, aD, aS, aR
        juce::Rectangle<int> filterEnvArea{34, 566, 418, 96};
        juce::Rectangle<int> ampEnvArea{492, 566, 418, 96};
        juce::Rectangle<int> meterArea{1164, 22, 120, 28};
        juce::Rectangle<int> tameArea{1056, 384, 350, 116};
        juce::Rectangle<int> stepArea{492, 838, 912, 12};
        juce::Rectangle<int> bpmArea{370, 840, 82, 24};
        // The tuning's caption; its button sits at the right of it, in the same row.
        juce::Rectangle<int> tuningCaptionArea{532, 9, 66, 18};
        int currentStep = -1;   // sequencer step to light, -1 for none
        int seqLength = 16;     // steps in use; the rest are dimmed
        int playerMode = 0;     // player choice: off, arpeggio, sequencer
        float bpm = 120.0f;     // tempo shown
        bool hostTempo = false; // the tempo comes from the host

    private:
        void paintHeader(juce::Graphics& g);
        void paintMeter(juce::Graphics& g);
        void paintPlates(juce::Graphics& g);
        void paintEnvelope(juce::Graphics& g, juce::Rectangle<int> area, const float* env);
        void paintStepLamps(juce::Graphics& g);
        void paintTempoBox(juce::Graphics& g);
        void paintTamer(juce::Graphics& g);
    };

    explicit SorkelEditor(SorkelProcessor& p);
    ~SorkelEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Writes pattern `index` (0-based) of the library into the sequencer's parameters and shows
    // it in the pattern box. An index outside the library does nothing.
    void choosePattern(int index);

    // The text of a step-note knob for offset v: the note that step plays for the last held key,
    // after snapping to the current scale ("DO3" for an octave above DO2).
    juce::String stepNoteText(double v) const;

    // The five learn callbacks of the control bound to paramID.
    tavloui::LearnLink makeLink(const juce::String& paramID);

    // The scale of the panel (editor width / 1440).
    float panelScale() const;

    // Microtuning: the "INTONAZIONE" button opens the tuning menu. Loading a file gives the
    // problem in Italian (file, line, what), or an empty text when the tuning was taken.
    juce::TextButton tuningButton;
    void showTuningMenu();
    juce::String loadScale(const juce::File& file);
    juce::String loadKeyboardMap(const juce::File& file);
    void resetTuning();
    // The button's text: the scale's description or file name, else "Equabile".
    juce::String tuningText() const;

    // User presets in the program chooser: factory programs (IDs 1..19), a separator, the user
    // presets (userPresetIdBase + position), then the preset actions.
    static constexpr int userPresetIdBase = 1000;
    static constexpr int saveActionId = 900, renameActionId = 901, deleteActionId = 902, folderActionId = 903;
    UserPresets userPresets;
    juce::StringArray userPresetNames; // as the chooser lists them
    juce::String currentUserPreset;    // the user preset in use, empty for a factory program
    // Loads a user preset as a program loads; the problem in Italian, empty when it loaded.
    juce::String chooseUserPreset(const juce::String& name);
    UserPresets::Result saveUserPreset(const juce::String& name, bool includeMidiMap, bool overwrite);
    UserPresets::Result renameUserPreset(const juce::String& from, const juce::String& to, bool overwrite);
    UserPresets::Result deleteUserPreset(const juce::String& name);
    // Re-reads the folder and rebuilds the chooser when the names changed.
    void refreshUserPresets();
    // Previous/next through the factory programs and then the user presets.
    void stepProgram(int delta);

    SorkelProcessor& proc;
    tavloui::LookAndFeel lnf;
    Panel panel;
    tavloui::SpectrumView spectrum;
    std::unique_ptr<tavloui::Keyboard> keyboard;
    tavloui::Wheel pitchWheel{"PITCH", true};
    tavloui::Wheel modWheel{"MOD CC1", false};
    juce::OwnedArray<juce::Component> owned;
    juce::ComboBox presetBox;
    juce::ComboBox patternBox;
    juce::ComboBox scaleBox;
    juce::TextButton patternPrev, patternNext;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> scaleAttachment;
    std::vector<tavloui::Knob*> stepNoteKnobs;
    tavloui::Knob* delayTimeKnob = nullptr;
    tavloui::Knob* delayDivKnob = nullptr;
    int lastHeldNote = -1, lastScale = -1;
    juce::TextButton presetPrev, presetNext;
    int lastProgram = -1;
    int lastMapVersion = -1;
    int blinkCounter = 0;
    std::vector<tavloui::Knob*> knobs;
    std::vector<tavloui::Segmented*> segs;
    std::vector<tavloui::Toggle*> toggles;
    tavloui::TavloStudioLogo logo;
    tavloui::SpectrumAnalyser analyser;

private:
    tavloui::Knob* knob(const char* paramID, const char* label, tavloui::Knob::Style style, int diameter,
                        juce::Rectangle<int> bounds);
    tavloui::Segmented* seg(const char* paramID, juce::StringArray items, juce::Rectangle<int> bounds,
                            float fontSize);
    tavloui::Toggle* toggle(const char* paramID, juce::Rectangle<int> bounds, const char* onText,
                            const char* offText);

    void buildSources();
    void buildFilter();
    void buildPerformance();
    void buildMixStage();
    void buildEnvelopes();
    void buildEffects();
    void buildArpeggiator();
    void buildSequencer();
    void buildKeyboardRow();
    void buildProgramChooser();

    void followQuietChanges();
    void fillProgramChooser();
    void showCurrentInChooser();
    void askToSavePreset();
    void askToRenamePreset();
    void askToDeletePreset();
    std::unique_ptr<juce::FileChooser> fileChooser;
    int lastTuningChanges = -1;
    int presetPollTicks = 0;
    std::vector<juce::RangedAudioParameter*> knobParams; // the parameter of each knob, in order
    int lastQuietChanges = 0;

    float rawValue(const char* paramID) const;
    void repaintPanelArea(juce::Rectangle<int> area);
    void setParameter(const juce::String& paramID, float value);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SorkelEditor)
};
