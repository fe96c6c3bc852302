#pragma once
// Verbity2: a stereo reverb built from five cascaded stages of five delay lines per channel.
// Between stages a 5 x 5 mixing matrix (five times a Householder reflection) spreads every
// line into every other, and the last stage feeds back into the first, lines 1, 3 and 5 across
// the channels and lines 2 and 4 within them. The output is fully wet.

#include "fx/FxCommon.h"

namespace aw
{

struct Verbity2
{
    static constexpr int stages = 5;
    static constexpr int linesPerStage = 5;
    static constexpr int lineCount = stages * linesPerStage;

    // Base lengths in ticks, stage by stage, longest first within a stage: spread so that the
    // echoes of the network never line up.
    static constexpr int baseLength[lineCount] = {
        5003, 4349, 3323, 2141, 677, //
        4951, 4157, 2791, 1811, 643, //
        4919, 3929, 2767, 1733, 439, //
        4799, 3529, 2389, 1171, 349, //
        4751, 3329, 2347, 787,  281,
    };

    // Where each line starts in the shared memory. A line holds its base length + 1 cells and
    // one more: the cell after the line's current end keeps a copy of its first cell, so that
    // a read one step on from the end finds the first cell's value in the next cell.
    static constexpr int lineStart[lineCount + 1] = {
        0,     5005,  9356,  12681, 14824, 15503, 20456, 24615, 27408, 29221, 29866, 34787, 38718,
        41487, 43222, 43663, 48464, 51995, 54386, 55559, 55910, 60663, 63994, 66343, 67132, 67415};
    static constexpr int totalCells = lineStart[lineCount];

    double sampleRate = 44100.0;

    // Controls, 0..1 floats from the parameters once per block. The output is always fully wet.
    float size = 0.5f;    // `revSize`: line lengths from a tenth of the base (0) to the full base (1)
    float sustain = 0.5f; // `revSus`: feedback from none (0) to a loop gain of 1 (1)

    // Line memory, left and right side by side: cell i of the left line is cells[i][0].
    double cells[totalCells][2] = {};
    // The left and right lines at one position share their length and counter.
    int length[lineCount] = {}; // current length in ticks, from the size each block
    int counter[lineCount] = {};
    // Where each line's copy of its first cell stands (its length + 1), and the cell's own
    // content, which the copy covers while it stands there.
    int mirrorAt[lineCount] = {};
    double covered[lineCount][2] = {};

    // Feedback from the last stage into the first, and its smoothed previous value, per channel
    // and line (A..E).
    double fbL[linesPerStage] = {}, fbR[linesPerStage] = {};
    double prevL[linesPerStage] = {}, prevR[linesPerStage] = {};

    double iirAL = 0.0, iirAR = 0.0; // input low-pass (its complement feeds the network)
    double iirBL = 0.0, iirBR = 0.0; // output low-pass

    FpdPair fpd;
    Undersampler undersampler;

    // The network runs in chunks of at most this many ticks, with these work areas: both
    // channels of one tick side by side, tick after tick.
    static constexpr int maxChunkTicks = 64;
    struct Scratch
    {
        double input[2 * maxChunkTicks] = {};     // high-passed input
        double smoothing[2 * maxChunkTicks] = {}; // feedback smoothing amount
        double output[2 * maxChunkTicks] = {};    // network output
    } scratch;

    Verbity2() noexcept
    {
        for (int& c : counter) c = 1;
        setLengths();
        for (int i = 0; i < lineCount; ++i) mirrorAt[i] = length[i] + 1;
    }

    // Sets the controls to their starting values, clears the network, filters and
    // interpolation, restarts the line counters, and seeds the noise pair (left then right)
    // from the sequence (or the C library generator). Uses sampleRate, so set that first.
    // reset() is the reverb's whole seeding: do not call seed() as well.
    void reset(SeedSequence& sequence) noexcept
    {
        clear();
        seed(sequence);
    }
    void reset() noexcept
    {
        clear();
        seed();
    }

    // Seeds the noise pair, left then right (reset() does this).
    void seed(SeedSequence& sequence) noexcept { fpd.seed(sequence); }
    void seed() noexcept { fpd.seed(); }

    // Reads n samples of the send and writes n samples of wet reverb.
    void process(const double* inL, const double* inR, double* outL, double* outR, int n) noexcept;

    // Line lengths from the size control.
    void setLengths() noexcept;

private:
    // Everything reset() does but the seeding.
    void clear() noexcept;
    // Moves the place of each line's copy of its first cell to the cell after its current end,
    // giving the old place its own content back (every chunk of the network then writes the
    // copy itself).
    void placeMirrors() noexcept;
};

} // namespace aw
