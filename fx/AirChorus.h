#pragma once
// AirChorus: a modulated delay that keeps its memory as 32-bit integers and interpolates in
// integer arithmetic, with an "air" lift that restores the treble the interpolation dulls.
// The two outputs read the same written signal at sweep phases 1.978 rad (113 degrees) apart,
// which turns a mono band into a wide stereo pair. Each output is fully wet.

#include "fx/FxCommon.h"

#include <cstdint>

namespace aw
{

struct AirChorus
{
    // Write scale of the integer memory: full scale 1.0 lands near 2^23, so the memory holds
    // about +-256 before it overflows. The read divides by twice this value, which builds in
    // the 1/2 trim of the three-tap sum.
    static constexpr double writeScale = 8388352.0;
    static constexpr double readScale = 16776704.0;
    // Each sample is written twice, this many entries apart, so any read window up to this
    // length is contiguous.
    static constexpr int mirror = 32760;
    static constexpr int memorySize = 65535;

    double sampleRate = 44100.0;

    // Controls, 0..1, copied from the parameters once per block.
    float speed = 0.3f; // sweep speed: 0 is about 0.08 Hz, 1 about 5.2 Hz at 44.1 kHz
    float depth = 0.3f; // peak rate of change of the delay, up to 1/60 sample per tick

    // Integer delay memory, one per output.
    int32_t bufL[memorySize] = {};
    int32_t bufR[memorySize] = {};
    int gcount = 0; // write position, moving down one entry per tick

    // Sweep phases, radians; the outputs start 1.978 rad apart and advance together.
    static constexpr double sweepStartL = 1.1635528346628863;
    static constexpr double sweepStartR = 3.141592653589793;
    double sweepL = sweepStartL;
    double sweepR = sweepStartR;

    // Air lift: two interleaved leaky integrators per channel that isolate the content near
    // the tick rate's Nyquist frequency, added back before the write.
    double airPrevL = 0.0, airEvenL = 0.0, airOddL = 0.0;
    double airPrevR = 0.0, airEvenR = 0.0, airOddR = 0.0;
    bool airFlip = false;

    FpdPair fpd;
    Undersampler undersampler;

    // Clears the memory, the air states and the interpolation, and restarts the sweeps.
    // Uses sampleRate, so set that first. Does not touch the noise states (see seed()).
    void reset() noexcept;

    // Seeds the noise pair, left then right, from the sequence (or the C library generator).
    void seed(SeedSequence& sequence) noexcept { fpd.seed(sequence); }
    void seed() noexcept { fpd.seed(); }

    // Processes n samples of the band in place. Both channels normally hold the same input.
    void process(double* l, double* r, int n) noexcept;
};

} // namespace aw
