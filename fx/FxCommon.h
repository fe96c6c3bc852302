#pragma once
// Conventions shared by the effect algorithms: the per-channel noise source (fpd) that keeps
// denormals out and the undersampling of the chorus, delay and reverb cores at high rates.

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "dsp/Constants.h"
#include "dsp/Random.h"

namespace aw
{

// The C library generator's sequence from its initial state (glibc's rand() without srand:
// an additive feedback generator of degree 31), held as a value. A processor keeps one of its
// own, so its effects draw the same seeds whatever other instances in the process do.
class SeedSequence
{
public:
    SeedSequence() noexcept
    {
        int64_t word = 1;
        state[0] = 1;
        for (int i = 1; i < degree; ++i)
        {
            word = (16807 * word) % 2147483647;
            state[i] = (int32_t) word;
        }
        for (int i = 0; i < 10 * degree; ++i) next(); // the generator's own warm-up
    }

    // The next value, 0 .. 2^31 - 1, as rand() would give it.
    int next() noexcept
    {
        const uint32_t value = (uint32_t) state[front] + (uint32_t) state[rear];
        state[front] = (int32_t) value;
        if (++front >= degree)
        {
            front = 0;
            ++rear;
        }
        else if (++rear >= degree)
            rear = 0;
        return (int) (value >> 1);
    }

private:
    static constexpr int degree = 31;
    int32_t state[degree];
    int front = 3, rear = 0;
};

// Many steps of the xorshift32 noise at once. Each step is linear over the state's bits (shifts
// and exclusive ors), so any number of steps is one linear map, given by where it sends the 32
// single-bit states. The maps for 1, 2, 4, ... steps are worked out when the program is
// compiled; a count of steps is the product of the maps of its set bits. The state that comes
// out is the one stepping would give, bit for bit.
class XorshiftLeaps
{
public:
    constexpr XorshiftLeaps() noexcept : image{}
    {
        for (int b = 0; b < 32; ++b)
        {
            uint32_t s = 1u << b;
            image[0][b] = sorkel::dsp::xorshift32(s);
        }
        for (int k = 1; k < 32; ++k)
            for (int b = 0; b < 32; ++b) image[k][b] = apply(image[k - 1], image[k - 1][b]);
    }

    // The state after steps steps from state.
    constexpr uint32_t leap(uint32_t state, uint32_t steps) const noexcept
    {
        for (int k = 0; steps != 0; ++k, steps >>= 1)
            if ((steps & 1u) != 0) state = apply(image[k], state);
        return state;
    }

private:
    // The exclusive or of the images of the state's set bits, in four running sums side by side.
    static constexpr uint32_t apply(const uint32_t (&map)[32], uint32_t state) noexcept
    {
        uint32_t sum[4] = {0u, 0u, 0u, 0u};
        for (int b = 0; b < 32; b += 4)
            for (int j = 0; j < 4; ++j) sum[j] ^= map[b + j] & (0u - ((state >> (b + j)) & 1u));
        return (sum[0] ^ sum[1]) ^ (sum[2] ^ sum[3]);
    }

    uint32_t image[32][32]; // [k][b]: where 2^k steps send the state with only bit b set
};

inline constexpr XorshiftLeaps xorshiftLeaps{};

// One channel's xorshift32 noise state. It advances once per processed sample.
struct Fpd
{
    uint32_t state = 1;

    // Draws from the sequence until the value is large enough to be a good xorshift state.
    // Seeding order across the effects is fixed by the effects chain, so that a render is the
    // same on every run.
    void seed(SeedSequence& sequence) noexcept
    {
        do state = (uint32_t) (-sequence.next());
        while (state < 16386u);
    }
    // The same, drawing from the C library generator (an effect used on its own).
    void seed() noexcept
    {
        do state = (uint32_t) (-std::rand()); // NOLINT(concurrency-mt-unsafe)
        while (state < 16386u);
    }

    uint32_t next() noexcept { return sorkel::dsp::xorshift32(state); }
    // Advances the state as steps calls of next() would.
    void skip(uint32_t steps) noexcept { state = xorshiftLeaps.leap(state, steps); }
};

using sorkel::dsp::pi;
using sorkel::dsp::twoPi;

// Keeps a control inside 0..1; a value that is not a number counts as 0.
inline float unitControl(float v) noexcept
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// A left/right pair of noise states, as every effect carries.
struct FpdPair
{
    Fpd l, r;
    void seed(SeedSequence& sequence) noexcept
    {
        l.seed(sequence);
        r.seed(sequence);
    }
    void seed() noexcept
    {
        l.seed();
        r.seed();
    }
};

// Replaces a sample too close to zero by tiny noise, so no later stage computes on denormals.
inline double guardDenormal(double x, uint32_t fpd) noexcept
{
    return std::fabs(x) < 1.18e-23 ? (double) fpd * 1.18e-17 : x;
}

// How many samples pass between two runs of an undersampled core: 1 at 44.1/48 kHz, 2 at
// 88.2/96 kHz, 4 at 176.4/192 kHz.
inline int cycleEndFor(double sampleRate) noexcept
{
    int c = (int) std::floor(sampleRate / 44100.0);
    return c < 1 ? 1 : (c > 4 ? 4 : c);
}

// Runs a core once every cycleEnd samples and fills the samples in between by interpolating
// from the previous core output to the new one. The output trails the core by one tick when
// cycleEnd is above 1.
//
// Per sample:   if (u.advance()) u.store(coreL, coreR);   outL = u.outL(); outR = u.outR();
struct Undersampler
{
    int cycleEnd = 1;
    int cycle = 0;
    double lastRefL[5] = {};
    double lastRefR[5] = {};

    void reset(double sampleRate) noexcept
    {
        cycleEnd = cycleEndFor(sampleRate);
        cycle = 0;
        for (int i = 0; i < 5; ++i) lastRefL[i] = lastRefR[i] = 0.0;
    }

    void beginBlock() noexcept
    {
        if (cycle >= cycleEnd) cycle = cycleEnd - 1;
    }

    // Counts one sample; true when the core has to run for this sample.
    bool advance() noexcept { return ++cycle == cycleEnd; }

    // Takes the new core output of a tick and restarts the count.
    void store(double oL, double oR) noexcept
    {
        fill(lastRefL, oL);
        fill(lastRefR, oR);
        cycle = 0;
    }

    double outL() const noexcept { return lastRefL[cycle]; }
    double outR() const noexcept { return lastRefR[cycle]; }

private:
    void fill(double* ref, double o) const noexcept
    {
        switch (cycleEnd)
        {
        case 4:
            ref[0] = ref[4];
            ref[2] = (ref[0] + o) / 2.0;
            ref[1] = (ref[0] + ref[2]) / 2.0;
            ref[3] = (ref[2] + o) / 2.0;
            ref[4] = o;
            break;
        case 3:
            // The sample right after the tick takes the value nearer the new output.
            ref[0] = ref[3];
            ref[1] = (ref[0] + 2.0 * o) / 3.0;
            ref[2] = (2.0 * ref[0] + o) / 3.0;
            ref[3] = o;
            break;
        case 2:
            ref[0] = ref[2];
            ref[1] = (ref[0] + o) / 2.0;
            ref[2] = o;
            break;
        default:
            ref[0] = o;
            break;
        }
    }
};

} // namespace aw
