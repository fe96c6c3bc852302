#include "fx/Verbity2.h"
#include "dsp/Lanes.h"
#include "dsp/WideClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Four-lane vectors pass only between inline functions here, so the calling convention of a
// 32-byte vector (which differs with and without AVX) never matters: GCC's note is silenced.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace aw
{

namespace
{
constexpr bool lineStartsMatchLengths()
{
    for (int i = 0; i < Verbity2::lineCount; ++i)
        if (Verbity2::lineStart[i + 1] - Verbity2::lineStart[i] != Verbity2::baseLength[i] + 1) return false;
    return true;
}
static_assert(lineStartsMatchLengths(), "every line holds its base length + 1 cells");

// Both channels side by side: lane 0 is the left channel, lane 1 the right. Every lane
// operation is the scalar IEEE operation, so the lanes give exactly what one channel at a time
// gives.
using sorkel::dsp::absLanes;
using sorkel::dsp::lessThan;
using sorkel::dsp::Pair;
using sorkel::dsp::select;
using sorkel::dsp::splat;

// Flushes a filter state that has decayed to the edge of the normal range.
inline Pair flushed(Pair v) noexcept
{
    return select(lessThan(absLanes(v), splat(1.18e-37)), splat(0.0), v);
}

// The feedback's soft limit g (1 - |g|): nearly linear for the small values of normal use, bending
// over to zero at |g| = 1. Past that the curve would flip the sign and grow with g^2, so a hot send
// at full sustain would run the loop away to infinity; there the feedback is held at the curve's
// end point, zero.
template <typename V> inline V softFeedback(V g) noexcept
{
    using sorkel::dsp::splat;
    const V magnitude = absLanes(g);
    return select(lessThan(magnitude, splat<V>(1.0)), g * (1.0 - magnitude), splat<V>(0.0));
}

// The mixing step between stages for all five lines: 3 x own - 2 x (sum of the other four),
// which is five times a Householder reflection. Each sum runs in line order from zero; the
// five sums share their common beginnings, which are the same additions. V holds the same
// position of several ticks and channels side by side; every lane is mixed on its own.
template <typename V> inline void mix(const V* o, V* out) noexcept
{
    const V zero = sorkel::dsp::splat<V>(0.0);
    const V p0 = zero + o[0];
    const V p01 = p0 + o[1];
    const V p012 = p01 + o[2];
    const V others[5] = {
        (((zero + o[1]) + o[2]) + o[3]) + o[4], // all but line 1
        ((p0 + o[2]) + o[3]) + o[4],            // all but line 2
        (p01 + o[3]) + o[4],                    // all but line 3
        p012 + o[4],                            // all but line 4
        p012 + o[3],                            // all but line 5
    };
    for (int j = 0; j < Verbity2::linesPerStage; ++j) out[j] = 3.0 * o[j] - 2.0 * others[j];
}

inline Pair swapLanes(Pair v) noexcept
{
    return Pair{v[1], v[0]};
}

inline Pair loadCell(const double* cell) noexcept
{
    return sorkel::dsp::loadLanes<Pair>(cell);
}

inline void storeCell(double* cell, Pair v) noexcept
{
    sorkel::dsp::storeLanes(cell, v);
}

// The cell after c on a line of the given length: one step on, back to 0 past the end.
inline int stepOn(int c, int len) noexcept
{
    ++c;
    return (c < 0 || c > len) ? 0 : c;
}

// Copies count cells of a line, from position p on (p within the length), wrapping after the
// length, into both-channel pairs at dst.
inline void readCells(const double (*mem)[2], int p, int len, int count, double* dst) noexcept
{
    while (count > 0)
    {
        const int run = std::min(count, len + 1 - p);
        std::memcpy(dst, mem[p], sizeof(double) * 2 * (size_t) run);
        dst += 2 * run;
        count -= run;
        p = 0;
    }
}
} // namespace

void Verbity2::setLengths() noexcept
{
    const double a = unitControl(size);
    const double scale = a * a * 0.9 + 0.1;
    for (int i = 0; i < lineCount; ++i) length[i] = (int) (baseLength[i] * scale);
}

void Verbity2::clear() noexcept
{
    size = sustain = 0.5f;
    std::memset(cells, 0, sizeof(cells));
    for (int& c : counter) c = 1;
    setLengths();
    for (int j = 0; j < linesPerStage; ++j) fbL[j] = fbR[j] = prevL[j] = prevR[j] = 0.0;
    iirAL = iirAR = iirBL = iirBR = 0.0;
    undersampler.reset(sampleRate);
}

// The network in chunks of ticks no longer than its shortest line. Within such a chunk no line
// reads back a cell written in the same chunk, so every line's outputs for the whole chunk can
// be read first, and every stage's inputs are then mixes of outputs already known: only the
// feedback's smoothing runs from tick to tick. Each value is the same sum of the same terms as
// in a tick-by-tick run, so the chunked form gives the same numbers bit for bit (reference
// test: Verbity2.ChunkedNetworkMatchesTheTickByTickFormBitForBit).
SORKEL_WIDE_CLONES void Verbity2::process(const double* inL, const double* inR, double* outL, double* outR,
                                          int n) noexcept
{
    using sorkel::dsp::loadQuad;
    using sorkel::dsp::Quad;
    using sorkel::dsp::storeQuad;

    const double overallscale = sampleRate / 44100.0;
    undersampler.cycleEnd = cycleEndFor(sampleRate);
    undersampler.beginBlock();
    const int cycleEnd = undersampler.cycleEnd;

    const double b = unitControl(sustain);
    const double regen = (1.0 - std::pow(1.0 - b, 3.0)) * 0.00032;
    setLengths();
    const double inCoef = 0.018 / std::sqrt(overallscale);
    const double outCoef = 0.625 / std::sqrt(overallscale);

    int shortest = maxChunkTicks;
    for (int i = 0; i < lineCount; ++i) shortest = std::min(shortest, length[i]);
    const int chunkTicks = std::max(1, shortest);

    // The state in registers for the block.
    Pair fb[linesPerStage], prev[linesPerStage];
    for (int j = 0; j < linesPerStage; ++j)
    {
        fb[j] = Pair{fbL[j], fbR[j]};
        prev[j] = Pair{prevL[j], prevR[j]};
    }
    Pair iirA{iirAL, iirAR}, iirB{iirBL, iirBR};

    Scratch& w = scratch;
    for (int s = 0; s < n;)
    {
        // 1. Input filter and noise per sample; the high-passed input and the feedback's
        // smoothing amount of every tick in the chunk.
        const int first = s;
        int ticks = 0;
        int cycle = undersampler.cycle;
        for (; s < n && ticks < chunkTicks; ++s)
        {
            const Pair x{guardDenormal(inL[s], fpd.l.state), guardDenormal(inR[s], fpd.r.state)};
            iirA = flushed(iirA) * (1.0 - inCoef) + x * inCoef;
            if (++cycle == cycleEnd)
            {
                cycle = 0;
                storeCell(w.input + 2 * ticks, x - iirA);
                // Smooth the feedback by a random amount between 0.27 and 0.54 each tick,
                // which keeps the loop from ringing on fixed modes.
                storeCell(w.smoothing + 2 * ticks,
                          Pair{(double) fpd.l.state, (double) fpd.r.state} / 4294967295.0 * 0.27 + 0.27);
                ++ticks;
            }
            fpd.l.next();
            fpd.r.next();
        }
        const int quads = (2 * ticks + 3) / 4; // lanes past 2 x ticks are scratch, never stored

        // 2. Every line's outputs for the chunk: the cells one step on from each tick's write.
        for (int line = 0; line < lineCount; ++line)
            readCells(cells + lineStart[line], stepOn(counter[line], length[line]), length[line], ticks,
                      w.taps[line]);

        // 3. Feedback into stage 1: the last stage's mix, lines 1, 3 and 5 across the channels
        // and lines 2 and 4 within them, smoothed tick by tick.
        const int last = (stages - 1) * linesPerStage;
        for (int q = 0; q < quads; ++q)
        {
            Quad o[linesPerStage], m[linesPerStage];
            for (int j = 0; j < linesPerStage; ++j) o[j] = loadQuad(w.taps[last + j] + 4 * q);
            mix(o, m);
            for (int j = 0; j < linesPerStage; ++j)
                storeQuad(w.lineIn[j] + 4 * q,
                          (j % 2) == 0 ? __builtin_shufflevector(m[j], m[j], 1, 0, 3, 2) : m[j]);
        }
        for (int t = 0; t < ticks; ++t)
        {
            const Pair r = loadCell(w.smoothing + 2 * t);
            for (int j = 0; j < linesPerStage; ++j)
            {
                const Pair smoothed = fb[j] * (1.0 - r) + prev[j] * r;
                prev[j] = smoothed;
                fb[j] = loadCell(w.lineIn[j] + 2 * t);
                storeCell(w.lineIn[j] + 2 * t, smoothed);
            }
        }
        // Stage 1 takes the high-passed input plus the softly limited feedback.
        for (int q = 0; q < quads; ++q)
        {
            const Quad e = loadQuad(w.input + 4 * q);
            for (int j = 0; j < linesPerStage; ++j)
                storeQuad(w.lineIn[j] + 4 * q, e + softFeedback(regen * loadQuad(w.lineIn[j] + 4 * q)));
        }
        for (int j = 0; j < linesPerStage; ++j) writeCells(j, ticks, w.lineIn[j]);

        // 4. Stages 2 to 5 take the mix of the stage before.
        for (int stage = 1; stage < stages; ++stage)
        {
            const int from = (stage - 1) * linesPerStage;
            for (int q = 0; q < quads; ++q)
            {
                Quad o[linesPerStage], m[linesPerStage];
                for (int j = 0; j < linesPerStage; ++j) o[j] = loadQuad(w.taps[from + j] + 4 * q);
                mix(o, m);
                for (int j = 0; j < linesPerStage; ++j) storeQuad(w.lineIn[j] + 4 * q, m[j]);
            }
            for (int j = 0; j < linesPerStage; ++j) writeCells(stage * linesPerStage + j, ticks, w.lineIn[j]);
        }

        // 5. The network's output: the sum of the last stage's lines.
        for (int q = 0; q < quads; ++q)
        {
            Quad o[linesPerStage];
            for (int j = 0; j < linesPerStage; ++j) o[j] = loadQuad(w.taps[last + j] + 4 * q);
            storeQuad(w.input + 4 * q, (o[0] + o[1] + o[2] + o[3] + o[4]) * 0.0016);
        }

        // 6. Interpolation between ticks and the output low-pass, per sample.
        int t = 0;
        for (int i = first; i < s; ++i)
        {
            if (undersampler.advance())
            {
                undersampler.store(w.input[2 * t], w.input[2 * t + 1]);
                ++t;
            }
            iirB = flushed(iirB) * (1.0 - outCoef) + Pair{undersampler.outL(), undersampler.outR()} * outCoef;
            outL[i] = iirB[0];
            outR[i] = iirB[1];
        }
    }

    for (int j = 0; j < linesPerStage; ++j)
    {
        fbL[j] = fb[j][0];
        fbR[j] = fb[j][1];
        prevL[j] = prev[j][0];
        prevR[j] = prev[j][1];
    }
    iirAL = iirA[0];
    iirAR = iirA[1];
    iirBL = iirB[0];
    iirBR = iirB[1];
}

void Verbity2::writeCells(int line, int ticks, const double* values) noexcept
{
    // Each tick writes at its counter and steps on: the first write lands where the counter
    // stands (past the end after the size shrank), the rest follow one step on from there.
    double(*mem)[2] = cells + lineStart[line];
    const int len = length[line];
    const int c = counter[line];
    if (ticks <= 0) return;
    mem[c][0] = values[0];
    mem[c][1] = values[1];
    int p = stepOn(c, len);
    int done = 1;
    while (done < ticks)
    {
        const int run = std::min(ticks - done, len + 1 - p);
        std::memcpy(mem[p], values + 2 * done, sizeof(double) * 2 * (size_t) run);
        done += run;
        p += run;
        if (p > len) p = 0;
    }
    counter[line] = p;
}

} // namespace aw
