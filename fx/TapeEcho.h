#pragma once
// TapeEcho: a tape-loop echo. The loop has 88,200 cells and the head passes `speed` cells per
// tick, so an echo comes back after 88,200 / speed ticks. A band-pass in the feedback path
// darkens and thins each repeat, a second one shapes the output, and a slow flutter driven by
// the signal's own level wobbles the head speed. The output is fully wet.

#include "fx/FxCommon.h"

namespace aw
{

// Turns a tempo and a note division into the echo's time control, so that the echo lands on
// the division. bpm is clamped to 20..400 and division (the `dlyDiv` index: 0 "1/32" ... 6
// "1/8." ... 10 "1/2") to 0..10. Echoes longer than one tape loop are held at the loop, and
// echoes shorter than 1/26 of it at that length.
float syncedDelayTime(double bpm, int division, double sampleRate) noexcept;

struct TapeEcho
{
    static constexpr int tapeCells = 88200; // cells in one loop
    static constexpr int tapeStorage = 88210;

    // A second-order band-pass in transposed direct form II (its middle feed-forward
    // coefficient is zero).
    struct BandPass
    {
        double freq = 0.0; // centre, fraction of the tick rate
        double res = 0.0;  // resonance (Q)
        double a0 = 0.0, a2 = 0.0, b1 = 0.0, b2 = 0.0;
        double s1 = 0.0, s2 = 0.0;

        void design(double centre, double q) noexcept;
        double process(double x) noexcept
        {
            const double y = a0 * x + s1;
            s1 = -b1 * y + s2;
            s2 = a2 * x - b2 * y;
            return y;
        }
    };

    // One channel's tape and head.
    struct Channel
    {
        double tape[tapeStorage] = {};
        double pos = 0.0;       // head position, cells, always in [0, 88200)
        double last = 0.0;      // value the write head wrote last
        double sweep = 0.0;     // flutter phase, radians
        BandPass regen;         // in the feedback path
        BandPass output;        // on the way out
        double average[3] = {}; // smoothing memories used above 44.1/48 kHz
    };

    double sampleRate = 44100.0;

    // Controls, 0..1 floats from the parameters once per block.
    float time = 0.55f;  // `dlyTime`: 0 is one tape loop (88,200 ticks), 1 about 3,392 ticks
    float regen = 0.35f; // `dlyRegen`: the feedback gain is regen^2
    float tone = 0.5f;   // `dlyTone`: centre of both band-passes
    // Fixed voicing: the feedback band-pass's resonance is regenVoicing^2 + 0.01. (The flutter's
    // fixed amount is folded into flutterShare; the output is always fully wet.)
    static constexpr float regenVoicing = 0.3f;

    // Per-block values derived from the controls, kept for inspection.
    double baseSpeed = 1.0;    // cells per tick without flutter, 1..26
    double feedback = 0.0;     // regen^2
    double flutterDepth = 0.0; // peak-to-peak flutter, cells per tick

    Channel left, right;

    FpdPair fpd;
    Undersampler undersampler;

    // Clears the tapes, heads, filters and smoothing, and the interpolation. Uses sampleRate,
    // so set that first. Does not touch the noise states (see seed()).
    void reset() noexcept;

    // Seeds the noise pair, left then right, from the sequence (or the C library generator).
    void seed(SeedSequence& sequence) noexcept { fpd.seed(sequence); }
    void seed() noexcept { fpd.seed(); }

    // Reads n samples of the send and writes n samples of wet echo.
    void process(const double* inL, const double* inR, double* outL, double* outR, int n) noexcept;
};

} // namespace aw
