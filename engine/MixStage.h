#pragma once
// The last stage the mono voice passes through before the effects: a fixed 25 Hz high-pass that
// keeps sub-audio rumble out of the compressor, the resonance tamer ("DOMA"), which carves the
// filter's resonance hump with a peaking cut placed where the ladder's peak lies, and a level
// compensation that lifts low notes and lowers high ones. Runs per sample on the audio thread;
// no allocation, no JUCE.

#include "dsp/Biquad.h"
#include "fx/ButterComp2.h"

#include <limits>

namespace sorkel
{

struct MixStage
{
    // Depth (dB), centre (ratio of the filter cutoff) and sharpness (Q) of the resonance hump the
    // ladder filter shows for a feedback amount k and a slope of 1 to 4 poles. Interpolated
    // linearly between measured breakpoints of k; out-of-range k and poles are clamped.
    static void bump(double k, int poles, double& depthDb, double& ratio, double& q) noexcept;

    double sampleRate = 44100.0; // host rate, Hz
    Biquad hp25;                 // fixed rumble high-pass
    Biquad peak;                 // tamer cut; the identity until the tamer first designs it
    int updateCounter = 0;       // position in the 8-sample redesign cycle while the tamer is active
    double tameDepth = 0.0;      // cut the tamer applies, dB (>= 0), shown by the editor
    double tame = 0.0;           // effective tame amount of the current block, 0..1

    // Stores the rate, designs the high-pass and clears every filter state, the redesign cycle and
    // the published depth. The tamer keeps its last coefficients until it is next active.
    void prepare(double newSampleRate) noexcept;

    // Once per block: the tame amount while the mix stage is on, 0 while it is off.
    void setTame(double effectiveT) noexcept;

    // One host-rate sample of the voice. cutoffHz and k are the voice filter's clamped cutoff and
    // feedback of this sample, note its glided pitch (MIDI note units), poles its slope (1..4).
    double process(double x, double cutoffHz, double k, double note, int poles) noexcept;

    // process() over n samples in place: io[i] becomes process(io[i], cutoffHz[i], k[i],
    // note[i], poles).
    void process(double* io, const double* cutoffHz, const double* k, const double* note, int poles,
                 int n) noexcept;

    // process() over n samples, then the "Morbido" compressor on its output in both channels:
    // io and right become comp.process's left and right on two copies of that output, bit for
    // bit, with comp's state moved on as that call moves it. The two run in one loop.
    void processThenMorbido(double* io, double* right, const double* cutoffHz, const double* k,
                            const double* note, int poles, int n, aw::ButterComp2& comp) noexcept;

private:
    // The block forms' local copies of the running state, written back after the block.
    void keepRunningState(const Biquad& rumble, const Biquad& cut, int counter, double lvDb,
                          double lvGain) noexcept;

    double levelDb = 0.0;   // keyboard level of the last sample, dB
    double levelGain = 1.0; // its linear gain

    // Inputs of the last design of the cut and the depth it gave: on a held note nothing moves,
    // and the same inputs give the same coefficients. NaN never compares equal.
    double designedCutoffHz = std::numeric_limits<double>::quiet_NaN();
    double designedK = std::numeric_limits<double>::quiet_NaN(), designedTame = 0.0, designedDepth = 0.0;
    int designedPoles = 0;
    // The hump's centre ratio and Q for designedK and designedPoles (designedDepth is its cut).
    double designedRatio = 0.0, designedQ = 0.0;
    // The cut's depth changes only with the resonance, the slope and the tame amount, not with
    // the cutoff that moves all the time: its amplitude factor 10^(-d/40) is kept with the depth
    // it came from.
    double amplitudeForDepth = std::numeric_limits<double>::quiet_NaN();
    double amplitude = 1.0;

    void designPeak(double cutoffHz, double k, int poles) noexcept;

    // What a redesign for these inputs gives: the cut as it is (nothing moved), the identity
    // (too shallow to hear), or a cut worked out from its centre w0 (radians per sample), its
    // Q and its amplitude factor A, set here. Moves the design's caches and the published depth
    // on as designPeak does.
    enum class Redesign
    {
        same,
        identity,
        computed
    };
    Redesign designInputs(double cutoffHz, double k, int poles, double& w0, double& qe, double& A) noexcept;

    // The keyboard level of a sample at this pitch, on the level held by the caller (the
    // members, or a block's copies). strength is the compensation's.
    static double keyboardGain(double note, double strength, double& lvDb, double& lvGain) noexcept;

    // The cut's coefficients as one redesign left them.
    struct CutDesign
    {
        double b0, b1, b2, a1, a2;
    };
    // The block forms work in chunks of this many samples: first everything of the chunk that
    // depends only on the voice's inputs (the keyboard levels, with their powers of ten, and
    // the cut's redesigns, with their sines and cosines) into small arrays, then the filters
    // (and the compressor) over the chunk in a loop that calls no function, so their running
    // state stays in registers.
    static constexpr int chunkSize = 64;
    static constexpr int chunkDesigns = chunkSize / 8; // the cut is redesigned every 8 samples
    template <bool tamerActive>
    void prepareChunk(int counter, double strength, double& lvDb, double& lvGain, const double* cutoffHz,
                      const double* k, const double* note, int poles, int n, double* gains,
                      CutDesign* designs) noexcept;

    // The block in chunks, for both block forms, on local copies of the running state written
    // back after the block: each chunk prepared, then perChunk(from, m, sample) runs its m
    // samples from sample `from`, sample(i, x) being the mix stage's step of the chunk's
    // sample i with input x.
    template <typename PerChunk>
    void inChunks(int n, const double* cutoffHz, const double* k, const double* note, int poles,
                  PerChunk&& perChunk) noexcept;

    // One sample of a chunk on filter states and redesign cycle held by the caller: gain is the
    // sample's keyboard level, design the next redesign's coefficients.
    template <bool tamerActive>
    static double step(Biquad& rumble, Biquad& cut, int& counter, const CutDesign*& design, double gain,
                       double x) noexcept;
};

} // namespace sorkel
