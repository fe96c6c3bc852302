#pragma once
// The Player: turns the keys that are held into a stream of notes for the one voice, either as
// an arpeggio or as a 16-step sequence transposed by the most recent key. Both modes share one
// clock, one held-key list and one note-playing routine. While the player is on, only it starts
// and ends voice notes.
//
// The processor copies the parameters in once per block (applyParams), sets the clock
// (setClock), passes keys in at their sample (keyDown / keyUp / allNotesOff) and calls advance()
// once per output sample, after that sample's MIDI and before the voice is ticked.
//
// Voice is any type with noteOn(int note, float velocity, bool slide), noteOff(int note) and
// releaseAll().

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sorkel
{

// Step length in beats (one beat = one quarter note) for the arpRate choice index, clamped to
// 0..9: "1/4" "1/4." "1/4T" "1/8" "1/8." "1/8T" "1/16" "1/16." "1/16T" "1/32".
double rateToBeats(int index);

// Moves a semitone offset above the held key onto the nearest degree of the scale (seqScale
// index, clamped to 0..7), trying one semitone down, one up, two down, two up, ... up to six;
// a tie goes downwards. An offset already in the scale is returned as it is.
int snapToScale(int note, int scale);

// What the player does with the held keys ("Off", "Arpeggiatore", "Sequencer").
enum class PlayerMode : int
{
    off = 0,
    arpeggiator = 1,
    sequencer = 2
};

// The order of the arpeggio ("Su", "Giu", "Su-Giu", "Giu-Su", "Casuale", "Ordine"): up, down, up
// and down, down and up, random, and the order the keys were pressed in.
enum class ArpMode : int
{
    su = 0,
    giu = 1,
    suGiu = 2,
    giuSu = 3,
    casuale = 4,
    ordine = 5
};

// The per-block copy of the player's parameters. Defaults are those of a fresh instrument.
struct PlayerParams
{
    PlayerMode mode = PlayerMode::off;
    ArpMode arpMode = ArpMode::su;
    int octaves = 1;         // octave span of the arpeggio, 1..4
    double stepBeats = 0.25; // step length, beats
    double gate = 0.6;       // sounding part of a step, fraction of its length
    double swing = 0.0;      // 0..0.6: odd steps start swing/2 of a step late
    bool hold = false;       // keys stay latched after release
    double tempo = 120.0;    // own tempo, BPM (used when the host gives none)
    int seqLen = 16;         // steps used by the sequencer, 1..16
    int stepNote[16] = {};   // semitones above the held key, already snapped to the scale
    bool stepOn[16] = {true, true, true, true, true, true, true, true,
                       true, true, true, true, true, true, true, true};
    bool stepSlide[16] = {};  // glide into the next step
    bool stepAccent[16] = {}; // full velocity instead of stepVelocity
};

struct Player
{
    PlayerParams params; // the block's parameters, as applyParams() took them

    struct Held
    {
        int note;       // MIDI note 0..127
        float velocity; // 0..1
    };

    static constexpr float accentVelocity = 1.0f;
    static constexpr float stepVelocity = 0.72f; // unaccented sequencer steps
    static constexpr double minGate = 0.02;      // shortest gate, fraction of a step

    // Running state.
    double sampleRate = 48000.0;             // device rate, Hz
    double beatPos = 0.0;                    // clock position, beats
    double bpm = 120.0;                      // tempo in use, BPM
    double gateOffBeat = 0.0;                // beat at which the sounding note ends
    bool synced = false;                     // clock follows the host transport
    bool slideOn = false;                    // the sounding note slides into the next step
    int64_t lastStep = -1;                   // index of the last step that started
    int64_t stepCounter = 0;                 // steps started since the first key of the phrase
    int soundingNote = -1;                   // note started on the voice, -1 none
    int keysDown = 0;                        // keys physically down
    int seqStep = -1;                        // sequencer step that sounds, 0-based, -1 otherwise
    uint32_t rng = 12345;                    // state of the random arpeggio
    std::vector<Held> held;                  // held keys, oldest first
    std::vector<Held> pattern;               // the arpeggio, rebuilt at every step
    PlayerMode activeMode = PlayerMode::off; // mode the player last switched to
    bool prevHold = false;                   // hold of the previous block

    Player();

    // Back to the start of the device stream: no keys, no note, clock at beat 0.
    void reset(double newSampleRate);

    // Per-block parameter intake. A mode change ends the sounding note and forgets every key;
    // switching hold off with no key down lets go of the latched chord.
    template <class Voice> void applyParams(const PlayerParams& fresh, Voice& voice)
    {
        if (fresh.mode != activeMode)
        {
            if (soundingNote >= 0) voice.noteOff(soundingNote);
            forgetKeys();
            voice.releaseAll();
            activeMode = fresh.mode;
        }
        if (prevHold && !fresh.hold && keysDown == 0) held.clear();
        prevHold = fresh.hold;
        takeParams(fresh);
    }

    // Per-block tempo: the processor picks the host tempo or its own. While synced the clock is
    // put onto the host's position (in quarter notes) at every block start.
    void setClock(double newBpm, bool isSynced, double hostBeatPos);

    void keyDown(int note, float velocity);
    // With hold off, the last key up also lets go of keys latched while hold was on.
    void keyUp(int note);

    // MIDI all-notes-off / all-sound-off.
    template <class Voice> void allNotesOff(Voice& voice)
    {
        if (soundingNote >= 0) voice.noteOff(soundingNote);
        forgetKeys();
        voice.releaseAll();
    }

    // One output sample of the clock: ends a note at its gate, starts a step on its boundary.
    template <class Voice> void advance(Voice& voice)
    {
        if (activeMode == PlayerMode::off || !(sampleRate > 0.0)) return;
        beatPos += beatsPerSample();

        if (held.empty())
        {
            if (soundingNote >= 0)
            {
                voice.noteOff(soundingNote);
                soundingNote = -1;
            }
            slideOn = false;
            return;
        }
        if (!(params.stepBeats > 0.0)) return;

        const StepPosition at = stepAt(beatPos);
        if (at.starts)
        {
            lastStep = at.index;
            const StepChoice step = chooseStep(at.index);
            playStep(step, at.odd, voice);
        }
        else if (soundingNote >= 0 && !slideOn && beatPos >= gateOffBeat)
        {
            voice.noteOff(soundingNote);
            soundingNote = -1;
        }
    }

    // How many of the next samples, at most limit, pass with no action of the player: no step
    // starts and no note ends on them, so the voice may render them in one stretch. The clock is
    // replayed on a copy, by the same additions advance() makes, and tested as advance() tests
    // it, so the count is exact to the sample. The state stays as it is; passQuiet moves it on.
    int quietSamples(int limit) const noexcept;

    // The clock of count samples that quietSamples found quiet, as count calls of advance()
    // would leave it (none of them touches the voice).
    void passQuiet(int count) noexcept
    {
        if (activeMode == PlayerMode::off || !(sampleRate > 0.0) || count <= 0) return;
        const double perSample = beatsPerSample();
        double b = beatPos;
        for (int j = 0; j < count; ++j) b += perSample;
        beatPos = b;
        if (held.empty()) slideOn = false;
    }

    // Rebuilds pattern from held for the current arpMode and octaves.
    void buildPattern();

    bool isOff() const { return activeMode == PlayerMode::off; }

private:
    struct StepChoice
    {
        bool rest;
        int note;
        float velocity;
        bool slide;
    };

    // The clock's step per sample, in beats.
    double beatsPerSample() const noexcept { return bpm / 60.0 / sampleRate; }

    // Where a beat falls on the step grid: the step's index, whether the step is odd (swung),
    // and whether a step not yet played starts there (the beat is past its swing delay).
    struct StepPosition
    {
        int64_t index;
        bool odd;
        bool starts;
    };
    StepPosition stepAt(double beat) const noexcept
    {
        const double p = beat / params.stepBeats;
        const double whole = std::floor(p);
        const int64_t idx = (int64_t) whole;
        const double f = p - whole;
        const bool odd = idx % 2 != 0;
        const double swingDelay = odd ? params.swing * 0.5 : 0.0; // fraction of a step
        return {idx, odd, idx != lastStep && f >= swingDelay};
    }

    void forgetKeys();
    void takeParams(const PlayerParams& fresh);
    // Picks what the step with clock index idx plays and counts it.
    StepChoice chooseStep(int64_t idx);

    template <class Voice> void playStep(const StepChoice& step, bool odd, Voice& voice)
    {
        if (step.rest)
        {
            if (soundingNote >= 0)
            {
                voice.noteOff(soundingNote);
                soundingNote = -1;
            }
            slideOn = false;
            return;
        }
        if (slideOn && soundingNote >= 0)
        {
            // Glide into the new note without a new attack, then let go of the old key.
            const int old = soundingNote;
            voice.noteOn(step.note, step.velocity, true);
            if (old != step.note) voice.noteOff(old);
        }
        else
        {
            if (soundingNote >= 0) voice.noteOff(soundingNote);
            voice.noteOn(step.note, step.velocity, false);
        }
        soundingNote = step.note;
        // Swing lengthens even steps and shortens odd ones; the gate is measured on that length.
        const double length = odd ? params.stepBeats * (1.0 - 0.5 * params.swing)
                                  : params.stepBeats * (1.0 + 0.5 * params.swing);
        gateOffBeat = beatPos + std::max(params.gate, minGate) * length;
        slideOn = step.slide;
    }
};

} // namespace sorkel
