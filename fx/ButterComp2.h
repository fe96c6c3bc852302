#pragma once
// "Morbido": a bipolar, program-dependent compressor. The positive and the negative half-wave
// each get their own gain rider, and two alternating sets of riders (A on one sample, B on the
// next) keep the gain from following the waveform itself. Recovery slows down while the output
// is loud, which is what makes it sound soft rather than pumping.
//
// Use per block:
//     comp.amount = compAmt;                 // 0..1, the only live control
//     comp.process(left, right, numSamples); // in place
// At prepareToPlay: comp.sampleRate = rate; comp.reset();
//
// Its denormal dither comes from two counters of its own (noiseSourceL, noiseSourceR) rather
// than a noise pair; they keep running across reset().

#include "dsp/BitKey.h"

namespace aw
{

class ButterComp2
{
public:
    // Control, set once per block: `compAmt` (0..1), input drive and compression speed. The
    // output multiplier is fixed at 1 and the signal fully wet; the processing is written for
    // exactly that voicing.
    float amount = 0.25f;

    double sampleRate = 44100.0; // Hz

    // One channel's riders. "A" and "B" name the two alternating sets.
    struct Channel
    {
        double controlApos = 1.0, controlAneg = 1.0; // set A gains, positive / negative half-wave
        double controlBpos = 1.0, controlBneg = 1.0; // set B gains
        double targetpos = 1.0, targetneg = 1.0;     // smoothed squared drive of each half-wave
        double lastOutput = 0.0;                     // previous output sample
    };
    Channel left, right;
    bool flip = false; // true: set A is in use for this sample

    // Back to the initial riders (prepareToPlay). The noise counters keep running.
    void reset() noexcept;

    // Processes sampleFrames samples of a stereo pair; inputs and outputs may be the same
    // channels (the chain runs it in place).
    void processDoubleReplacing(double** inputs, double** outputs, int sampleFrames) noexcept;

    // In-place convenience form over the two channels.
    void process(double* l, double* r, int n) noexcept;

    // The dither counters, started once and never reset (they only feed the dither); each
    // processed sample steps both.
    int noiseSourceL = 0;
    int noiseSourceR = 850010;

    // One step of a dither counter and the dither it gives, about 1e-16 at most.
    static double nextNoise(int& counter) noexcept;

    // The block's input gain, the rider's rate scale and the reciprocal output gain for the
    // current control and rate.
    void blockGains(double& inputgain, double& remScale, double& inverseOutputgain) noexcept;

private:
    // The control and rate the block gains were last worked out for, bit for bit, and those
    // gains; the first block works them out.
    sorkel::dsp::BitKey<2> gainsFor;
    double keptInputgain = 1.0, keptRemScale = 0.0, keptInverseOutputgain = 1.0;
};

} // namespace aw
