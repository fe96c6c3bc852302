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
        if (Verbity2::lineStart[i + 1] - Verbity2::lineStart[i] != Verbity2::baseLength[i] + 2) return false;
    return true;
}
static_assert(lineStartsMatchLengths(), "every line holds its base length + 1 cells and a copy of its first");

// Both channels side by side: lane 0 is the left channel, lane 1 the right. Every lane
// operation is the scalar IEEE operation, so the lanes give exactly what one channel at a time
// gives.
using sorkel::dsp::absLanes;
using sorkel::dsp::lessThan;
using sorkel::dsp::Pair;
using sorkel::dsp::Quad;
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
    const V magnitude = absLanes(g);
    return select(lessThan(magnitude, splat<V>(1.0)), g * (1.0 - magnitude), splat<V>(0.0));
}

// The mixing step between stages for all five lines: 3 x own - 2 x (sum of the other four),
// which is five times a Householder reflection. Each sum runs in line order; the five sums
// share their common beginnings, which are the same additions. (Summed from zero they would
// give the same numbers: 0 + o differs from o only for o = -0, and no line ever holds -0. The
// guarded input is never zero, so the high-passed input is never -0, nor is stage 1's input,
// and a - b is -0 only for a = -0.) V holds the same position of several ticks and channels
// side by side; every lane is mixed on its own.
template <typename V> inline void mix(const V* o, V* out) noexcept
{
    const V p01 = o[0] + o[1];
    const V p012 = p01 + o[2];
    const V others[5] = {
        ((o[1] + o[2]) + o[3]) + o[4], // all but line 1
        ((o[0] + o[2]) + o[3]) + o[4], // all but line 2
        (p01 + o[3]) + o[4],           // all but line 3
        p012 + o[4],                   // all but line 4
        p012 + o[3],                   // all but line 5
    };
    for (int j = 0; j < Verbity2::linesPerStage; ++j) out[j] = 3.0 * o[j] - 2.0 * others[j];
}

inline Pair loadCell(const double* cell) noexcept
{
    return sorkel::dsp::loadLanes<Pair>(cell);
}

inline void storeCell(double* cell, Pair v) noexcept
{
    sorkel::dsp::storeLanes(cell, v);
}

// One tick's lanes of two ticks side by side, first or second (a Pair holds one tick only).
inline Pair lowPair(Pair v) noexcept
{
    return v;
}
inline Pair lowPair(Quad v) noexcept
{
    return sorkel::dsp::lowHalf(v);
}
inline Pair highPair(Pair v) noexcept
{
    return v;
}
inline Pair highPair(Quad v) noexcept
{
    return sorkel::dsp::highHalf(v);
}

// Both channels' values of each tick in v, left and right swapped.
inline Pair swapChannels(Pair v) noexcept
{
    return __builtin_shufflevector(v, v, 1, 0);
}
inline Quad swapChannels(Quad v) noexcept
{
    return __builtin_shufflevector(v, v, 1, 0, 3, 2);
}

// Where the lines of the network stand during a chunk, as offsets (in doubles) that hold for
// the whole of a run of ticks in which no line wraps round: tick t of the chunk reads line l
// at cells + 2 t + read[l] and writes it at cells + 2 t + write[l].
struct LineRun
{
    double* cells;
    std::ptrdiff_t read[Verbity2::lineCount];
    std::ptrdiff_t write[Verbity2::lineCount];
};

// The feedback into stage 1, smoothed from tick to tick: what the last stage's mix gave on the
// tick before, blended with the smoothed value before that.
struct Feedback
{
    Pair fb[Verbity2::linesPerStage];   // the last stage's mix on the latest tick
    Pair prev[Verbity2::linesPerStage]; // the smoothed feedback on the latest tick
};

// One or two ticks of the whole network (V = Pair or Quad: both channels of each tick side by
// side), at tick i of the chunk. e, r and out point at the first of these ticks in the chunk's
// high-passed input, smoothing amounts and network output. The stages go last to first, so
// that every line is read before it is written.
template <typename V>
inline void networkTicks(const LineRun& run, int i, const double* e, const double* r, double regen,
                         Feedback& feedback, double* out) noexcept
{
    using sorkel::dsp::loadLanes;
    using sorkel::dsp::storeLanes;
    constexpr int lines = Verbity2::linesPerStage;
    constexpr int ticks = sorkel::dsp::laneCount<V> / 2;
    constexpr int last = (Verbity2::stages - 1) * lines;

    double* const at = run.cells + 2 * i;
    V o[lines];
    for (int j = 0; j < lines; ++j) o[j] = loadLanes<V>(at + run.read[last + j]);
    storeLanes(out, (o[0] + o[1] + o[2] + o[3] + o[4]) * 0.0016);

    // Lines 1, 3 and 5 feed back across the channels, lines 2 and 4 within them.
    V mixed[lines];
    mix(o, mixed);
    for (int j = 0; j < lines; j += 2) mixed[j] = swapChannels(mixed[j]);

    // Smooth the feedback by a random amount between 0.27 and 0.54 each tick, which keeps the
    // loop from ringing on fixed modes.
    Pair smoothed[std::size_t{ticks}][lines];
    for (int k = 0; k < ticks; ++k)
    {
        const Pair amount = loadCell(r + 2 * k);
        for (int j = 0; j < lines; ++j)
        {
            smoothed[k][j] = feedback.fb[j] * (1.0 - amount) + feedback.prev[j] * amount;
            feedback.prev[j] = smoothed[k][j];
            feedback.fb[j] = k == 0 ? lowPair(mixed[j]) : highPair(mixed[j]);
        }
    }

    // Stages 5 down to 2 take the mix of the stage before.
    V in[lines];
    for (int stage = Verbity2::stages - 1; stage > 0; --stage)
    {
        for (int j = 0; j < lines; ++j) o[j] = loadLanes<V>(at + run.read[(stage - 1) * lines + j]);
        mix(o, in);
        for (int j = 0; j < lines; ++j) storeLanes(at + run.write[stage * lines + j], in[j]);
    }

    // Stage 1 takes the high-passed input plus the softly limited feedback.
    const V input = loadLanes<V>(e);
    for (int j = 0; j < lines; ++j)
    {
        V s;
        if constexpr (ticks == 1)
            s = smoothed[0][j];
        else
            s = sorkel::dsp::joinHalves(smoothed[0][j], smoothed[1][j]);
        storeLanes(at + run.write[j], input + softFeedback(regen * s));
    }
}
} // namespace

void Verbity2::setLengths() noexcept
{
    const double a = unitControl(size);
    const double scale = a * a * 0.9 + 0.1;
    for (int i = 0; i < lineCount; ++i) length[i] = (int) (baseLength[i] * scale);
}

void Verbity2::placeMirrors() noexcept
{
    for (int i = 0; i < lineCount; ++i)
    {
        double(*mem)[2] = cells + lineStart[i];
        const int at = length[i] + 1;
        if (mirrorAt[i] != at)
        {
            // Give the old place its own content back and cover the new one.
            std::memcpy(mem[mirrorAt[i]], covered[i], sizeof(covered[i]));
            std::memcpy(covered[i], mem[at], sizeof(covered[i]));
            mirrorAt[i] = at;
        }
    }
}

void Verbity2::clear() noexcept
{
    size = sustain = 0.5f;
    std::memset(cells, 0, sizeof(cells));
    for (int& c : counter) c = 1;
    setLengths();
    for (int i = 0; i < lineCount; ++i)
    {
        mirrorAt[i] = length[i] + 1;
        covered[i][0] = covered[i][1] = 0.0;
    }
    for (int j = 0; j < linesPerStage; ++j) fbL[j] = fbR[j] = prevL[j] = prevR[j] = 0.0;
    iirAL = iirAR = iirBL = iirBR = 0.0;
    undersampler.reset(sampleRate);
}

// The network in chunks of ticks. Within one chunk the input filter and the noise run first,
// sample by sample; then the network, two ticks at a time (both channels of both ticks side by
// side), reading and writing its lines in place; then the interpolation and the output filter.
// In a tick only the feedback's smoothing depends on the tick before, and every line is read
// before it is written, so each value is the same sum of the same terms as in a tick-by-tick
// run: the chunked form gives the same numbers bit for bit (reference test:
// Verbity2.ChunkedNetworkMatchesTheTickByTickFormBitForBit).
SORKEL_WIDE_CLONES void Verbity2::process(const double* inL, const double* inR, double* outL, double* outR,
                                          int n) noexcept
{
    const double overallscale = sampleRate / 44100.0;
    undersampler.cycleEnd = cycleEndFor(sampleRate);
    undersampler.beginBlock();
    const int cycleEnd = undersampler.cycleEnd;

    const double b = unitControl(sustain);
    const double regen = (1.0 - std::pow(1.0 - b, 3.0)) * 0.00032;
    setLengths();
    placeMirrors();
    const double inCoef = 0.018 / std::sqrt(overallscale);
    const double outCoef = 0.625 / std::sqrt(overallscale);

    // The state in registers for the block.
    Feedback feedback;
    for (int j = 0; j < linesPerStage; ++j)
    {
        feedback.fb[j] = Pair{fbL[j], fbR[j]};
        feedback.prev[j] = Pair{prevL[j], prevR[j]};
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
        uint32_t fpdL = fpd.l.state, fpdR = fpd.r.state;
        for (; s < n && ticks < maxChunkTicks; ++s)
        {
            const Pair x{guardDenormal(inL[s], fpdL), guardDenormal(inR[s], fpdR)};
            iirA = flushed(iirA) * (1.0 - inCoef) + x * inCoef;
            if (++cycle == cycleEnd)
            {
                cycle = 0;
                storeCell(w.input + 2 * ticks, x - iirA);
                storeCell(w.smoothing + 2 * ticks,
                          Pair{(double) fpdL, (double) fpdR} / 4294967295.0 * 0.27 + 0.27);
                ++ticks;
            }
            sorkel::dsp::xorshift32(fpdL);
            sorkel::dsp::xorshift32(fpdR);
        }
        fpd.l.state = fpdL;
        fpd.r.state = fpdR;
        // 2. The network, in runs of ticks in which no line's write wraps round. A line steps
        // from its counter c to c + 1 and on, and reads one cell on from where it writes: the
        // cell after the end holds the copy of the first. Each line's run ends where its write
        // wraps, where it would read the copy of a first cell written in the same chunk, or
        // (when the size has just shrunk and c stands past the end) after one tick that reads
        // the first cell.
        LineRun run;
        run.cells = &cells[0][0];
        int from[lineCount];  // the tick at which the line's counter stood where counter[] says
        int until[lineCount]; // the tick at which the line's run ends
        const auto startRun = [&](int line, int t)
        {
            const int c = counter[line], len = length[line], start = 2 * lineStart[line];
            from[line] = t;
            run.write[line] = start + 2 * c - 2 * t;
            if (c <= len)
            {
                run.read[line] = run.write[line] + 2;
                until[line] = c == 0 ? t + len : t + len + 1 - c;
            }
            else
            {
                run.read[line] = start - 2 * t;
                until[line] = t + 1;
            }
        };
        for (int line = 0; line < lineCount; ++line)
        {
            // The copy of the first cell, for laps that began in an earlier chunk.
            const int start = lineStart[line];
            std::memcpy(cells[start + length[line] + 1], cells[start], sizeof(cells[0]));
            startRun(line, 0);
        }
        for (int t = 0; t < ticks;)
        {
            int end = ticks;
            for (int line = 0; line < lineCount; ++line) end = std::min(end, until[line]);
            for (; t + 2 <= end; t += 2)
                networkTicks<Quad>(run, t, w.input + 2 * t, w.smoothing + 2 * t, regen, feedback,
                                   w.output + 2 * t);
            if (t < end)
            {
                networkTicks<Pair>(run, t, w.input + 2 * t, w.smoothing + 2 * t, regen, feedback,
                                   w.output + 2 * t);
                ++t;
            }
            for (int line = 0; line < lineCount; ++line)
            {
                if (until[line] != t) continue;
                const int len = length[line], start = lineStart[line];
                int c = counter[line] + (t - from[line]);
                if (c > len)
                {
                    // A write past the end that landed on the copy of the first cell was the
                    // covered cell's own content.
                    if (counter[line] == len + 1)
                        std::memcpy(covered[line], cells[start + len + 1], sizeof(covered[line]));
                    c = 0;
                }
                std::memcpy(cells[start + len + 1], cells[start], sizeof(cells[0]));
                counter[line] = c;
                startRun(line, t);
            }
        }
        for (int line = 0; line < lineCount; ++line) counter[line] += ticks - from[line];

        // 3. Interpolation between ticks and the output low-pass, per sample.
        int t = 0;
        for (int i = first; i < s; ++i)
        {
            if (undersampler.advance())
            {
                undersampler.store(w.output[2 * t], w.output[2 * t + 1]);
                ++t;
            }
            iirB = flushed(iirB) * (1.0 - outCoef) + Pair{undersampler.outL(), undersampler.outR()} * outCoef;
            outL[i] = iirB[0];
            outR[i] = iirB[1];
        }
    }

    for (int j = 0; j < linesPerStage; ++j)
    {
        fbL[j] = feedback.fb[j][0];
        fbR[j] = feedback.fb[j][1];
        prevL[j] = feedback.prev[j][0];
        prevR[j] = feedback.prev[j][1];
    }
    iirAL = iirA[0];
    iirAR = iirA[1];
    iirBL = iirB[0];
    iirBR = iirB[1];
}

} // namespace aw
