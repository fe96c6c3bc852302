#pragma once
// Two-band bass/treble tone control. Each band is a resonant low-pass: the bass band is the
// low-passed signal itself, the treble band what the treble low-pass leaves out. Boosting the
// treble raises its corner and boosting the bass lowers its corner, so a boost lifts a narrower
// band and a cut lowers a wider one. The filtering runs inside a sine/arcsine waveshaper pair,
// which rounds off peaks gently and bounds the output to ±pi/2.
//
// Two alternating filter sets (A on one sample, B on the next) each see every other sample, so
// each set runs at half the sample rate; the corners below are fractions of that half rate.
//
// Use per block:
//     eq.setControls(eqTreble, eqBass);    // dB, -15..+15
//     eq.process(left, right, numSamples); // in place
// At prepareToPlay: eq.sampleRate = rate; eq.reset(); eq.seed();

#include "dsp/BitKey.h"
#include "fx/FxCommon.h"

namespace aw
{

class BassTrebleEq
{
public:
    // Controls, 0..1 with 0.5 flat, set once per block, in single precision; the output level
    // is fixed (no gain change).
    float treble = 0.5f; // (`eqTreble` + 15) / 30
    float bass = 0.5f;   // (`eqBass` + 15) / 30

    double sampleRate = 44100.0; // Hz

    // One band's low-pass design, shared by its four state records (two sets × two channels).
    struct LowPass
    {
        double frequency = 0.0; // corner, fraction of the sample rate
        double resonance = 0.0;
        double a0 = 0.0, a1 = 0.0, a2 = 0.0, b1 = 0.0, b2 = 0.0;
    };
    LowPass trebleBand, bassBand;

    // Transposed direct form II state of one filter.
    struct State
    {
        double s1 = 0.0, s2 = 0.0;
    };
    struct Channel
    {
        State trebleA, trebleB, bassA, bassB;
    };
    Channel left, right;
    bool flip = false; // true: set A is in use for this sample

    FpdPair fpd; // denormal noise, left and right

    // Takes the two parameter values in dB.
    void setControls(float eqTrebleDb, float eqBassDb) noexcept
    {
        treble = (eqTrebleDb + 15.0f) / 30.0f;
        bass = (eqBassDb + 15.0f) / 30.0f;
    }

    // Clears the filters and the flag and sets the controls flat (prepareToPlay). Does not touch
    // the noise pair.
    void reset() noexcept;
    // Seeds the noise pair, left then right, from the sequence (or the C library generator).
    void seed(SeedSequence& sequence) noexcept { fpd.seed(sequence); }
    void seed() noexcept { fpd.seed(); }

    void process(double* l, double* r, int n) noexcept;

    // The waveshaper pair's kernels: sin(x) and asin(y) from tables and short series, within a
    // few units in the last place of the C library's results (which they fall back to for
    // |x| >= 256 and for a NaN).
    static double sine(double x) noexcept;
    static double arcsine(double y) noexcept;

private:
    // The controls and rate the two low-passes were last designed for, bit for bit, and the band
    // gains that came with them. A fresh or reset EQ holds no design and makes one on its first
    // block.
    sorkel::dsp::BitKey<3> designedFor;
    double designedTrebleGain = 1.0, designedBassGain = 1.0;
};

} // namespace aw
