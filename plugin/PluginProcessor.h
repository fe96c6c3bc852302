#pragma once
// The instrument's audio processor: the plug-in's face of sorkel::Engine. It owns the
// parameters, turns them into the engine's settings once per block and the host's MIDI into
// the engine's events (learned controllers become parameter moves here), follows the host's
// transport, publishes what the editor shows, and keeps programs and sessions.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>
#include <vector>

#include "engine/Engine.h"
#include "engine/Tuning.h"
#include "plugin/Parameters.h"

class SorkelProcessor : public juce::AudioProcessor
{
public:
    SorkelProcessor();
    ~SorkelProcessor() override;

    // Host-facing answers.
    const juce::String getName() const override { return "Sorkel"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    double getTailLengthSeconds() const override { return 3.0; }
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    // Factory programs.
    int getNumPrograms() override;
    int getCurrentProgram() override { return currentProgram.load(); }
    // A program the host chooses: it knows of the change, so the parameters move without
    // telling it (no edits come back to it). Safe from any thread the host calls on.
    void setCurrentProgram(int index) override;
    // A program the user chooses in the editor: the host hears of every parameter it sets.
    void selectProgram(int index);
    // Counts the programs set without telling anyone, so an open editor can bring its controls
    // in line.
    std::atomic<int> quietProgramChanges{0};
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}

    // Sessions.
    void getStateInformation(juce::MemoryBlock& dest) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // True when the blob is a state this processor would restore (wrapper, XML, root tag).
    static bool isSorkelState(const void* data, int sizeInBytes);

    // Microtuning (any thread but the audio thread). The tuning is part of the state, not of
    // the programs; the voice takes the new key table at the start of the next block.
    void setTuning(sorkel::Tuning newTuning);
    sorkel::Tuning getTuning() const;
    // Counts the tuning changes (set, restored), so an open editor can show the new one.
    std::atomic<int> tuningChanges{0};
    // Audio thread, at the start of each block: the latest published key table to the voice.
    void applyPendingTuning() noexcept;

    // User presets. The preset text of the current sound (every parameter and the tuning; the
    // MIDI-learn map only when asked for).
    juce::String makeUserPresetText(bool includeMidiMap);
    // Applies a preset's text as a program is applied, through the state reader: false, and
    // nothing changed, when it is not a Sorkel state or its tuning is damaged. A preset
    // without a MIDI-learn map keeps the current one; the factory program index stays.
    bool loadUserPreset(const juce::String& presetText);

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    // One MIDI message at its sample position (audio thread). A message that is shorter than
    // its kind or carries a data byte above 127 is ignored as a whole; so are the kinds the
    // instrument does not play (aftertouch, program change, system messages).
    void handleMidi(const juce::uint8* data, int size);
    // The same for a message that arrives outside a block (it first takes in the learn map as
    // it stands).
    void handleMidi(const juce::MidiMessage& message);

    // Tells the host and the editor (message thread) about parameters that learned controllers
    // moved on the audio thread since the last call, each inside a change gesture that ends
    // once the controller has rested for a moment. A timer calls it every notifyIntervalMs.
    void deliverLearnedChanges();
    static constexpr int notifyIntervalMs = 25;
    static constexpr int gestureRestTicks = 8; // a gesture ends after 200 ms without a move

    // The learn map the last block used (audio thread only).
    const std::array<int, 128>& learnMapInUse() const noexcept { return audioMap; }

    // Clears every MIDI-learn binding and binds controller 1 to the cutoff.
    void resetMidiMap();

    // The voice's settings record as the parameters stand now.
    sorkel::VoiceSettings readVoiceParams() const;

    // The delay time control when the echo follows the tempo.
    float syncedDelayA() const { return engine.syncedDelayTime(); }

    static constexpr int scopeSize = 16384;

    juce::AudioProcessorValueTreeState apvts;
    std::atomic<int> currentProgram{0};
    std::atomic<float> outputPeak{0.0f};
    std::atomic<float> tameDepth{0.0f};
    std::atomic<float> uiCutoffHz{400.0f}, uiFeedback{0.0f}, uiGain{1.0f};
    std::atomic<float> uiNoteHz{55.0f};
    std::atomic<float> uiVelocity{0.0f};
    std::atomic<int> uiPoles{4};
    std::atomic<bool> uiGate{false};
    juce::AbstractFifo scopeFifo{scopeSize};
    std::vector<float> scopeBuffer = std::vector<float>(scopeSize, 0.0f);
    std::atomic<int> mapVersion{0};
    juce::MidiKeyboardState keyboardState;
    std::atomic<int> pendingBend{-1};
    std::atomic<int> pendingMod{-1};
    std::atomic<int> currentStep{-1};
    std::atomic<int> lastHeldNote{36};
    std::atomic<float> uiBpm{120.0f};
    std::atomic<bool> uiSynced{false};
    std::array<std::atomic<int>, 128> ccMap;
    std::atomic<int> learnTarget{-1};
    // The rate the spectrum view analyses at; 0 until the first prepareToPlay.
    std::atomic<double> uiSampleRate{0.0};

    double sampleRate = 48000.0;
    sorkel::Engine engine;
    sorkel::MonoVoice& voice = engine.voice;
    sorkel::Player& player = engine.player;

private:
    // A parameter's raw value as the audio thread reads it once per block. A value that is
    // not finite (a damaged session) reads as the default, so it can never reach the DSP.
    struct RawParam
    {
        std::atomic<float>* value = nullptr;
        float fallback = 0.0f;
        float get() const noexcept
        {
            const float v = value->load(std::memory_order_relaxed);
            return std::isfinite(v) ? v : fallback;
        }
        bool on() const noexcept { return get() > 0.5f; }
        int index() const noexcept { return (int) get(); }
    };
    RawParam raw(const char* id) const;

    struct VoiceParams
    {
        RawParam range[3], wave[3], level[3], tune2, tune3;
        RawParam subLevel, subOct, subWidth, noise, drive, cutoff, emph, contour, slope, resMode, keyTrk,
            velFlt;
        RawParam fA, fD, fS, fR, aA, aD, aS, aR, velAmp, glide, glideMode;
        RawParam lfoRate, lfoWave, vibrato, lfoFlt, drift, bendRng;
    } vp;

    struct PlayerParamRefs
    {
        RawParam mode, hold, arpRate, arpMode, arpOct, arpGate, arpSwing, tempo, seqLen, seqScale;
        RawParam note[16], on[16], slide[16], accent[16];
    } pp;

    RawParam mixOn, tame, master, dlyOn, dlySend, revOn, revSend, dlyDiv;

    struct FxParamRefs
    {
        RawParam compOn, compType, compAmt, compOut, eqOn, eqBass, eqTreble, chorOn, chorSpeed, chorDepth,
            chorMix;
        RawParam dlySync, dlyTime, dlyRegen, dlyTone, revSize, revSus;
    } fxp;

    // A controller as the engine should see it: a learned one moves its parameter (and is
    // nothing to the engine), an unbound mod wheel moves the voice's.
    sorkel::Event controllerEvent(int controller, int value, int offset);
    // A MIDI message as the engine should see it (none for what it does not play).
    sorkel::Event toEvent(const juce::uint8* data, int size, int offset);

    // The block's events, in a list of fixed size so the audio thread never allocates for them.
    // A block with more events than the list holds plays in parts: when the list is full, the
    // block renders up to the next event's sample with the events gathered so far and the list
    // starts again from empty. Every event still acts at its own sample; the effects' and the
    // master's settings are then those of the block's first part.
    static constexpr int eventCapacity = 4096;
    std::array<sorkel::Event, eventCapacity> events{};
    int eventCount = 0;
    struct BlockParts
    {
        int length = 0, rendered = 0; // samples in the block, samples rendered so far
        float* outL = nullptr;
        float* outR = nullptr;
        bool settingsSent = false;    // the engine has this block's settings
        bool parametersMoved = false; // a parameter moved since the last block's settings
        float peak = 0.0f;            // the output peak of the parts rendered
    } parts;
    void addEvent(sorkel::Event e);
    // Renders the block up to sample `end` with the events gathered, then empties the list.
    void renderUpTo(int end);
    sorkel::EngineSettings settings;

    // The settings are made from the parameters only in blocks where one moved. The value-tree
    // state tells the watcher after it stores a parameter's new raw value, on whichever thread
    // set it; code that stores a raw value itself (a quiet program change, a learned
    // controller) counts the move with parameterMoved(). A block compares the count with the
    // one its settings were made at; learnedMoved says a learned controller moved a parameter
    // during this block's MIDI.
    struct ParameterWatch : juce::AudioProcessorValueTreeState::Listener
    {
        std::atomic<unsigned> moves{0};
        void parameterChanged(const juce::String&, float) override
        {
            moves.fetch_add(1, std::memory_order_release);
        }
    } parameterWatch;
    unsigned settingsMoves = ~0u; // never the first count: the first block makes them
    bool learnedMoved = false;
    void parameterMoved() noexcept { parameterWatch.moves.fetch_add(1, std::memory_order_release); }

    // Learned controller moves, from the audio thread to the message thread: a fixed ring of
    // changes (one writer, one reader), and when it is full one slot per parameter that keeps
    // only the latest value. A program change or restore opens a new epoch; changes queued
    // before it are not reported.
    struct LearnedChange
    {
        int param;
        float value; // normalised
        unsigned epoch;
    };
    static constexpr unsigned changeQueueSize = 1024;
    std::array<LearnedChange, changeQueueSize> changeQueue{};
    std::atomic<unsigned> changeWrite{0}, changeRead{0};
    std::unique_ptr<std::atomic<float>[]> overflowValue;
    std::unique_ptr<std::atomic<unsigned>[]> overflowEpoch;
    std::unique_ptr<std::atomic<bool>[]> overflowPending;
    std::atomic<unsigned> changeEpoch{0};
    std::vector<juce::RangedAudioParameter*> rangedParams; // by index
    std::vector<std::atomic<float>*> rawValues;            // the value-tree state's value of each
    std::vector<int> gestureRest;                          // message thread: ticks at rest, -1 no gesture
    std::vector<char> treeBehind;                          // message thread: the tree lags the value
    void queueLearnedChange(int param, float value) noexcept;
    void dropLearnedChanges() noexcept;
    void bringTreeUpToDate();

    // A host may destroy the processor on its own thread while the message thread is in the
    // timer's callback: the destructor waits for a callback in progress and stops later ones.
    juce::CriticalSection notifierLock;
    bool notifierStopped = false;
    struct Notifier : juce::Timer
    {
        explicit Notifier(SorkelProcessor& p) : owner(p) {}
        void timerCallback() override
        {
            const juce::ScopedLock running(owner.notifierLock);
            if (!owner.notifierStopped) owner.deliverLearnedChanges();
        }
        SorkelProcessor& owner;
    };
    Notifier notifier{*this};
    // The on-screen wheels' latest positions (-1: not moved), added to the block's events as a
    // pitch-bend and a mod-wheel message would be.
    void addWheels(int bendValue, int modValue);

    // The learn map as the audio thread reads it: a copy of ccMap taken at every block start
    // when no whole map is being written, so a block sees the old map or the new one, never a
    // mix. Learning on the audio thread writes both.
    std::array<int, 128> audioMap{};
    std::atomic<unsigned> mapWrites{0}; // odd while publishMidiMap is writing ccMap
    juce::CriticalSection mapWriteLock; // one whole-map writer at a time (never the audio thread)
    void refreshAudioMap() noexcept;
    void publishMidiMap(const std::array<int, 128>& map);

    void readPlayerParams();
    void readTempo();
    void readFxParams();
    double masterTarget() const;
    void restoreMidiMap(const juce::String& map);
    // The state reader behind setStateInformation() and loadUserPreset().
    bool restoreState(const void* data, int sizeInBytes, bool asPreset);
    std::unique_ptr<juce::XmlElement> stateXml();

    // The tuning as the message thread knows it (under stateLock), and the tables it hands to
    // the audio thread.
    sorkel::Tuning tuning;
    sorkel::KeyTableMailbox tuningMailbox;
    void loadProgram(int index, bool tellHost);

    // Program changes, restores and saves run whole, one at a time, whichever threads a host
    // calls them on; the audio thread never takes this lock. The value tree itself is only
    // touched under the value-tree state's own lock (copyState, replaceState), which its timer
    // takes as well, or on the message thread under this lock.
    juce::CriticalSection stateLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SorkelProcessor)
};
