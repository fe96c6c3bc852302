#pragma once
// "Deciso": a vari-mu style gain rider. A hard threshold, attack and release whose speed adapts
// to how loud the signal has been, one common gain for both channels, and a sine soft clip that
// keeps the output within ±1.
//
// Use per block:
//     comp.amount = compAmt;                 // 0..1
//     comp.process(left, right, numSamples); // in place
// At prepareToPlay: comp.sampleRate = rate; comp.reset(); comp.seed();

#include "fx/FxCommon.h"

namespace aw
{

class MuComp
{
public:
    // Control, set once per block: `compAmt` (0..1), threshold 1 - 0.95 amount, makeup
    // 1 / threshold. The voicing is fixed: speed 0.2, the gain coefficient applied squared, the
    // output level left alone; the processing is written for exactly that voicing.
    float amount = 0.25f;

    double sampleRate = 44100.0; // Hz

    // Two alternating sides; each sample updates and uses one of them.
    struct Side
    {
        double muSpeed = 10000.0;   // adaptive time constant, in side updates
        double muCoefficient = 1.0; // gain coefficient; the applied gain is its square
    };
    Side sideA, sideB;
    bool flip = false; // true: side A is active for this sample

    FpdPair fpd; // denormal noise, left and right

    // Back to the initial sides and flag (prepareToPlay). Does not touch the noise pair.
    void reset() noexcept;
    // Seeds the noise pair, left then right, from the sequence (or the C library generator).
    void seed(SeedSequence& sequence) noexcept { fpd.seed(sequence); }
    void seed() noexcept { fpd.seed(); }

    void process(double* l, double* r, int n) noexcept;
};

} // namespace aw
