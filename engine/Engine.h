#pragma once
// The whole instrument behind the plug-in: the player and the voice at twice the device rate,
// the decimator, the mix stage, the effects with their sends and returns, and the master level.
// Plain C++ with no framework: a front end turns its controls into EngineSettings once per
// block, its MIDI into Events, and calls process.
//
//   engine.prepare(rate, maxBlock);            // allocates: never on the audio thread
//   engine.setMasterGainNow(gain);             // where the master level starts
//   per block: engine.setSettings(settings);   // then
//              engine.process(events, count, n, outL, outR);
//              ...read engine.display

#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/BitKey.h"
#include "engine/BiquadLeap.h"
#include "engine/Decimator.h"
#include "engine/FxChain.h"
#include "engine/MixStage.h"
#include "engine/MonoVoice.h"
#include "engine/Player.h"

namespace sorkel
{

// A MIDI-like event at its sample in the block. The front end reads the wire format (and any
// learned controllers); the engine only sees what it plays.
enum class EventKind : std::uint8_t
{
    none,        // an event the engine does not play; it still bounds a stretch of the voice
    noteOn,      // data1: key, data2: velocity 1..127
    noteOff,     // data1: key
    allNotesOff, // all notes off or all sound off
    pitchBend,   // data1: the wheel's 14-bit position, 8192 at rest
    modWheel,    // data1: 0..127
};

struct Event
{
    int offset = 0; // sample in the block; events at or past the block's end act after it
    EventKind kind = EventKind::none;
    int data1 = 0;
    int data2 = 0;
};

// The transport as the block starts.
struct ClockSettings
{
    double bpm = 120.0;
    bool synced = false; // follows a playing host transport
    double beat = 0.0;   // the host's position in quarter notes when synced
};

struct MixSettings
{
    double tame = 0.6; // the tamer's amount, 0 when it is off
};

// The effects, in their controls' own units (0..1 unless marked). Defaults are those of a
// fresh instrument.
struct FxSettings
{
    bool compressorOn = true;
    int compressorType = 0; // 0 "Morbido", 1 "Deciso"
    float compressorAmount = 0.25f;
    double compressorOutputDb = 0.0; // -100 and below: silent
    bool eqOn = true;
    float eqBassDb = 0.0f, eqTrebleDb = 0.0f;
    bool chorusOn = false;
    float chorusSpeed = 0.3f, chorusDepth = 0.3f;
    double chorusMix = 0.5;
    bool delayOn = false;
    bool delaySync = true;
    int delayDivision = 6; // the synced note value's index: 6 is "1/8."
    float delayTime = 0.55f, delayRegen = 0.35f, delayTone = 0.5f;
    double delaySend = 0.25;
    bool reverbOn = false;
    float reverbSize = 0.4f, reverbSustain = 0.4f;
    double reverbSend = 0.2;
};

struct EngineSettings
{
    VoiceSettings voice;
    PlayerParams player;
    ClockSettings clock;
    MixSettings mix;
    FxSettings fx;
    double masterGain = 0.7079457843841379; // linear (-3 dB); the output ramps to it over 50 ms
};

// What an editor shows, as the last block left it.
struct EngineDisplay
{
    double cutoffHz = 400.0, feedback = 0.0, gain = 1.0;
    int poles = 4;
    double noteHz = 55.0, velocity = 0.0;
    bool gate = false;
    int step = -1;     // the sequencer's step while it plays, else -1
    int heldNote = -1; // the last key the player holds, -1 when none
    double tameDepth = 0.0;
    float peak = 0.0f; // largest left-channel magnitude of the block's output
};

// A straight-line ramp to a target over a fixed number of samples; a new target restarts the
// count from the value reached.
class LinearRamp
{
public:
    void reset(double sampleRate, double seconds) noexcept
    {
        stepsToTarget = static_cast<int>(std::floor(seconds * sampleRate));
        setCurrentAndTarget(target);
    }
    void setCurrentAndTarget(double value) noexcept
    {
        target = current = value;
        countdown = 0;
    }
    void setTarget(double value) noexcept
    {
        if (value == target) return;
        if (stepsToTarget <= 0)
        {
            setCurrentAndTarget(value);
            return;
        }
        target = value;
        countdown = stepsToTarget;
        step = (target - current) / static_cast<double>(countdown);
    }
    double next() noexcept
    {
        if (countdown <= 0) return target;
        --countdown;
        if (countdown > 0)
            current += step;
        else
            current = target;
        return current;
    }
    double currentValue() const noexcept { return current; }
    // True when next() gives the target from here on, until a new target.
    bool settled() const noexcept { return countdown <= 0; }
    double targetValue() const noexcept { return target; }

private:
    double current = 0.0, target = 0.0, step = 0.0;
    int countdown = 0, stepsToTarget = 0;
};

class Engine
{
public:
    // Sizes every buffer for blocks of up to maxBlock samples and clears the sound.
    void prepare(double sampleRate, int maxBlock);
    // Clears the sound as prepare does, keeping the buffers: the voice, the player's held keys,
    // the decimator and every effect's memory go silent, the effects' noise restarts from its
    // first seeds, and the master level stands at its last target without a ramp. It allocates
    // nothing and takes no lock, so the audio thread may call it between two blocks; any other
    // thread only while no block runs (processing stopped, as when a host stops or deactivates
    // the instrument), since it rewrites everything process reads. It clears about 3 MB of
    // effect memory.
    void reset();
    // Makes room for blocks of up to n samples (allocates).
    void reserveBlock(int n);
    int maxBlock() const noexcept { return capacity; }

    // The master level from here on, without a ramp.
    void setMasterGainNow(double gain) noexcept { masterRamp.setCurrentAndTarget(gain); }

    // Once per block, before process: the voice and the player take theirs at once (a change of
    // player mode may release a note), the rest acts in the block's process.
    void setSettings(const EngineSettings& s) noexcept;

    // One block of n samples (n <= maxBlock). outR null: a mono output of (L + R) / 2.
    // outL null: no output is written (the engine still runs).
    void process(const Event* events, int count, int n, float* outL, float* outR) noexcept;

    // One event outside a block.
    void handleEvent(const Event& e) noexcept;

    // The echo's time control when it follows the tempo.
    float syncedDelayTime() const noexcept;

    double sampleRate = 48000.0;
    MonoVoice voice;
    Player player;
    MixStage mixStage;
    FxChain fx;
    Decimator decimator;
    EngineDisplay display;

    // Scratch buffers, one block long. During process the voice's stages borrow them before
    // the effects need them; mainL holds the mix stage's output until the effects run.
    std::vector<double> mainL, mainR, chorusL, chorusR, sendL, sendR, delayL, delayR, reverbL, reverbR;

private:
    // The effects on the mix stage's output in mainL; compressed: the "Morbido" compressor has
    // already run, leaving both channels in mainL and mainR.
    void runFx(int n, bool compressed) noexcept;
    void publishDisplay() noexcept;

    EngineSettings settings;
    LinearRamp masterRamp;
    // Powers kept with the inputs they came from: the pitch rests between glides and the
    // compressor's output level between moves of its control, and the same input gives the
    // same number.
    dsp::BitKey<1> noteHzFor, compressorGainFor;
    double noteHz = 55.0, compressorGain = 1.0;
    BiquadLeap sendLeap; // the send filter's state across blocks nobody listens to
    // The echo's and the reverb's return buffers hold nothing but zeros (as after prepare,
    // reset or a block with the effect off), so a block with the effect off need not clear them.
    bool delayReturnSilent = true, reverbReturnSilent = true;
    int capacity = 0;
};

} // namespace sorkel
