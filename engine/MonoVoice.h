#pragma once
// The instrument's single voice: last-note-priority mono voice with a held-key stack, legato,
// glide and sequencer slides, filter and amplifier envelopes, one LFO, slow random pitch drift,
// pitch bend and mod-wheel vibrato; three morphing oscillators, a sub oscillator and noise into
// a drive and a four-stage zero-delay-feedback ladder. It runs at twice the device rate; the
// processor decimates its output.

#include <cstdint>
#include <limits>

#include "dsp/Biquad.h"
#include "dsp/Random.h"
#include "engine/MultiDrive.h"
#include "engine/Oscillator.h"
#include "engine/Tuning.h"

namespace sorkel
{

// Octave offsets of the oscillator range choices 32', 16', 8', 4', 2', in semitones.
constexpr double rangeSemis[5] = {-24.0, -12.0, 0.0, 12.0, 24.0};

// How a new note reaches its pitch ("Off", "Sempre", "Legato"): never glides, always glides, or
// glides only when played while another key is held.
enum class GlideMode : int32_t
{
    off = 0,
    always = 1,
    legato = 2
};

// The ladder's resonance character: "Tavlo morbido" rises gently and is tamed on low notes,
// "Sub 37" rises steeply to the edge of self-oscillation.
enum class ResonanceMode : int32_t
{
    tavloMorbido = 0,
    sub37 = 1
};

// The per-block settings record: everything the parameter intake writes, in one piece.
// Initial values only matter before the first block.
struct VoiceSettings
{
    int32_t range[3] = {1, 1, 2};         // index into rangeSemis, oscillators 1-3
    double wave[3] = {0.375, 0.375, 0.5}; // shape position 0..1
    double tune[3] = {0.0, 0.07, -0.07};  // detune, semitones (oscillator 1 always 0)
    double level[3] = {1.0, 0.7, 0.0};    // mix levels
    double subLevel = 0.4;                // sub oscillator level
    double subWidth = 0.5;                // sub pulse width
    int32_t subOctaves = 1;               // 1 or 2 octaves below oscillator 1's range
    double noiseLevel = 0.0;              // noise level
    double drive = 0.2;                   // drive amount 0..1
    double cutoffHz = 400.0;              // cutoff, Hz
    double emphasis = 0.2;                // resonance 0..1
    double contour = 0.5;                 // filter envelope amount 0..1 (up to 5 octaves)
    double keyTrack = 0.33;               // key tracking 0, 0.33, 0.67 or 1
    double velToFilter = 0.3;             // velocity to cutoff 0..1
    int32_t poles = 4;                    // slope: 1..4 = 6, 12, 18, 24 dB per octave
    ResonanceMode resMode = ResonanceMode::tavloMorbido;
    double fAttack = 0.003, fDecay = 0.4;   // filter envelope times, s
    double fSustain = 0.3, fRelease = 0.2;  // filter sustain level 0..1, release time s
    double aAttack = 0.002, aDecay = 0.5;   // amplifier envelope times, s
    double aSustain = 0.9, aRelease = 0.15; // amplifier sustain level 0..1, release time s
    double velToAmp = 0.4;                  // velocity to level 0..1
    double glideTime = 0.0;                 // glide, s; 0 means none
    GlideMode glideMode = GlideMode::legato;
    double lfoRate = 5.0;     // Hz
    double vibrato = 0.0;     // LFO to pitch 0..1 (full = +-0.5 semitone)
    double lfoToFilter = 0.0; // LFO to cutoff 0..1 (full = +-2 octaves)
    int32_t lfoSquare = 0;    // 0 triangle, 1 square
    double driftAmount = 0.3; // pitch drift 0..1
    double bendRange = 2.0;   // semitones
};

// One envelope generator: linear attack, exponential decay and release aimed slightly past
// their end levels so that they finish in finite time.
struct Envelope
{
    int32_t stage = 0;          // 0 idle, 1 attack, 2 decay, 3 sustain, 4 release
    double value = 0.0;         // 0..1
    double attackStep = 0.0;    // increase per sample during the attack
    double decayCoef = 0.0;     // per-sample factor of the distance to the decay target
    double releaseCoef = 0.0;   // per-sample factor of the distance to the release target
    double sustain = 1.0;       // sustain level
    double releaseTarget = 0.0; // a little below zero, set when the release starts

    void step() noexcept
    {
        switch (stage)
        {
        case 1:
            value += attackStep;
            if (value >= 1.0) finishStage();
            break;
        case 2:
        {
            // Aims 1.5 % of the remaining range below the sustain level so the decay ends.
            const double target = sustain - 0.015 * (1.0 - sustain);
            value = (value - target) * decayCoef + target;
            if (value <= sustain) finishStage();
            break;
        }
        case 3:
            value = sustain;
            break;
        case 4:
            value = (value - releaseTarget) * releaseCoef + releaseTarget;
            if (value <= 0.00001) finishStage();
            break;
        default:
            break;
        }
    }

    // The level a stage ends on, and the stage that follows: the attack ends at 1 and decays,
    // the decay lands on the sustain level, the release on silence.
    void finishStage() noexcept
    {
        switch (stage)
        {
        case 1:
            value = 1.0;
            stage = 2;
            break;
        case 2:
        case 3:
            value = sustain;
            stage = 3;
            break;
        case 4:
            value = 0.0;
            stage = 0;
            break;
        default:
            break;
        }
    }

    // Release from wherever the envelope stands; an idle envelope stays idle.
    void release() noexcept;

    // The same steps for a stretch with no events, without the stage switch on every sample:
    // a moving stage (attack, decay, release) in one form, value' = (value - from) coef + to,
    // with its end at sign value <= end, which gives the numbers of step() bit for bit (the
    // attack adds its step to (value - 0) x 1); a holding stage (idle, sustain) sets its level.
    // Only the rare end of a stage branches. beginRun() sets the form up from the stage at the
    // start of a stretch.
    double from = 0.0, coef = 1.0, to = 0.0; // the stage's step, or the level it holds
    double sign = 1.0, end = -1.0;           // the end of a moving stage
    bool moving = false;

    void beginRun() noexcept;

    [[gnu::always_inline]] void runStep() noexcept
    {
        if (moving)
        {
            value = (value - from) * coef + to;
            if (__builtin_expect(sign * value <= end, 0)) endStage();
        }
        else
            value = to;
    }

    // The end of the stage in a run: the stage's last value, and the next stage's form.
    void endStage() noexcept;
};

struct MonoVoice
{
    VoiceSettings settings;      // the block's settings, as applySettings() took them
    double sampleRate = 96000.0; // voice rate = 2 x device rate, Hz

    Oscillator osc[3];
    double subPhase = 0.0;  // sub oscillator phase, 0 <= subPhase < 1
    double ladder[4] = {};  // ladder stage states s1..s4
    double driveGain = 1.0; // smoothed linear drive gain
    Envelope filterEnv;
    Envelope ampEnv;
    Biquad preFilter;           // smoothing low-pass on the summed source
    Biquad postFilter;          // 12 Hz high-pass after the ladder
    Biquad noiseFilter;         // colouring low-pass on the noise
    uint32_t rng = 0x9E3779B9u; // the voice's random generator state
    // The pitch of each key (the tuning); equal temperament until the owner points it at
    // another table, which must outlive its use here.
    const KeyTable* keys = &equalTemperamentKeys;
    int32_t held[16] = {};     // held MIDI notes, oldest first
    int32_t heldCount = 0;     // entries used in held
    int32_t lastNote = 48;     // note currently sounding (last pressed or returned to)
    double currentNote = 48.0; // glided pitch, MIDI note units
    double targetNote = 48.0;  // pitch the glide heads for, MIDI note units
    double glideCoef = 0.0;    // per-sample glide factor
    bool gate = false;         // a key is held
    bool hasPlayed = false;    // a note has sounded since construction
    bool gliding = false;      // currentNote follows targetNote gradually
    bool sliding = false;      // the glide uses slideCoef instead of glideCoef
    double slideCoef = 0.0;    // per-sample slide factor
    double velocity = 1.0;     // velocity of the note, 0..1
    double bend = 0.0;         // pitch wheel -1..+1
    double modWheel = 0.0;     // mod wheel 0..1
    double lfoPhase = 0.0;     // 0 <= lfoPhase < 1
    double cutoffLog2 = -1.0;  // smoothed cutoff, octaves above 1 Hz; negative = not yet set
    double cutoffLog2Target = 8.7;
    double cutoffSmoothing = 0.01;   // per-sample one-pole factor of the cutoff glide
    double drift[3] = {};            // per-oscillator random walks, -1..+1
    double noteDetune = 0.0;         // per-note random detune, cents
    double displayCutoffHz = 1000.0; // modulated, clamped cutoff of the latest sample, Hz
    double displayFeedback = 0.0;    // feedback amount k of the latest sample
    double displayGain = 1.0;        // output gain J of the latest sample
    // The settings and rate applySettings() last derived its values from (rate 0: none yet).
    VoiceSettings derivedFrom;
    double derivedRate = 0.0;

    // What tick() needs that only changes with the settings or the rate: derived once per
    // block so the per-sample step is plain arithmetic.
    struct BlockConstants
    {
        double driftKeep = 1.0; // drift walk: drift' = drift keep + draw perDraw - centre
        double driftPerDraw = 0.0;
        double driftCentre = 0.0;
        double lfoIncrement = 0.0;    // LFO phase step per sample
        double piOverRate = 0.0;      // pi / sampleRate, for the ladder's prewarp
        double maxCutoffHz = 43200.0; // 0.45 x sampleRate
        bool oscOn[3] = {};           // level above the 0.0005 threshold
        OscShape shape[3];            // decoded wave positions
        double oscIncrement[3] =
            {}; // phase step at pitch 0 without drift: 440 * 2^((range + tune - 69) / 12) / rate
        bool subOn = false;
        double subIncrement = 0.0;              // the sub's phase step at pitch 0
        double subWidth = 0.5, subOffset = 0.0; // clamped width and its mean 2w - 1
        bool noiseOn = false;
        double driftExponent = 0.0;   // drift to natural-log pitch factor: 0.06 * amount * ln 2 / 12
        double envelopeOctaves = 2.5; // 5 * contour
        int32_t tap = 4;              // poles clamped to 1..4
        bool sub37 = false;           // resonance character "Sub 37"
        double feedback = 0.0;        // k of "Sub 37", or 3.9 * emphasis^1.7 before the low-note scaling
        double driveTarget = 1.0;     // linear gain the drive glides to
        double levelTrim = 1.0;       // "Tavlo morbido" takes back 85 % of the drive's level
    } block;

    // Ladder coefficients for G = g / (1 + g), H = 1 - G and the loop gain k.
    struct LadderCoefficients
    {
        double G = 0.0, G2 = 0.0;       // G, G^2
        double H = 1.0, GH = 0.0;       // 1 - G, G (1 - G)
        double H2m1 = 1.0, twoGH = 0.0; // 2H - 1, 2 G H
        double twoG = 0.0, twoG2 = 0.0; // 2G, 2G^2
        double inputGain = 1.0;         // 1 / (1 + k G^4)
        double fb1 = 0.0, fb2 = 0.0;    // k G^3 / ((1 + g)(1 + k G^4)), k G^2 / (...)
        double fb3 = 0.0, fb4 = 0.0;    // k G / (...), k / (...)
        double outputGain = 3.4375;     // J * 3.4375, times the level trim
    };

    // Values recomputed only when their inputs change (a held note with nothing moving costs
    // no exp2 or tan). Keys start as NaN, which never compares equal.
    struct Cache
    {
        double pitch = std::numeric_limits<double>::quiet_NaN();    // P the factor belongs to
        double pitchFactor = 1.0;                                   // 2^(P / 12)
        double octaves = std::numeric_limits<double>::quiet_NaN();  // log2 cutoff before clamping
        double feedback = std::numeric_limits<double>::quiet_NaN(); // k
        // Two slots, written in turn: a new set goes into the slot not in use, so the pair step
        // keeps its first sample's set without copying it.
        LadderCoefficients ladderSlots[2];
        int32_t current = 0; // slot of the latest set
        const LadderCoefficients& ladder() const noexcept { return ladderSlots[current]; }
    } cache;

    MonoVoice() noexcept { deriveBlockConstants(); }

    // Runs the voice at twice the host rate: designs the fixed filters and clears their
    // states, the ladder, both envelopes and the held keys. Phases, the random generator,
    // drift, pitches and flags carry on.
    void prepare(double hostRate) noexcept;

    // The block's settings, then everything derived from them (envelope and glide
    // coefficients, the cutoff target and the per-block constants of tick()).
    void applySettings(const VoiceSettings& s) noexcept;

    // A key went down (velocity 0..1); slide asks for a sequencer slide into the note.
    void noteOn(int note, float velocity, bool slide) noexcept;
    // A key went up.
    void noteOff(int note) noexcept;
    // Forgets every held key and releases both envelopes.
    void releaseAll() noexcept;

    // The next voice sample.
    double tick() noexcept;
    // The next two voice samples (one output sample's worth), exactly as two tick() calls
    // give them but faster: both samples' oscillators, sub and drive run side by side.
    void tickPair(double& first, double& second) noexcept;

    // Where renderPairs() writes, one entry per output sample: its two voice samples, then the
    // displayed cutoff (Hz) and feedback and the glided note after the second of them.
    struct PairOutputs
    {
        double* first;
        double* second;
        double* cutoffHz;
        double* feedback;
        double* note;
    };
    // n tickPair() calls in one go, with the same numbers, for a stretch with no events in
    // between: in pieces of several samples, the sources, drives and ladder designs four
    // samples at a time, then the ladders' feedback loops sample by sample.
    void renderPairs(const PairOutputs& out, int n) noexcept;

    // renderPairs() for a stretch of several pairs, in pieces.
    void renderPieces(const PairOutputs& out, int n) noexcept;

    void removeHeld(int note) noexcept; // drops every entry equal to note, keeping the order
    void deriveBlockConstants() noexcept;
};

} // namespace sorkel
