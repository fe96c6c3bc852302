#include "fx/TapeEcho.h"
#include "dsp/CycleTable.h"
#include "dsp/WideClones.h"

#include <cmath>
#include <initializer_list>

namespace aw
{

namespace
{

// Resonance of the output band-pass: the feedback band-pass's resonance times the golden ratio,
// a little wider than the feedback band.
constexpr double outputResonance = 0.16180341044807064;
// The flutter's share of the head speed: 0.15^5, with 0.15 the fixed flutter amount as a float.
constexpr double flutterShare = 7.593751508742691e-05;

// The ramp of the write head over up to this many cells is written without a loop whose length
// the processor would have to guess: eight cells cover the head speeds of echoes down to about a
// ninth of the tape loop.
constexpr int rampLanes = 8;

// Writes v, v + step, (v + step) + step, ... into count cells (1..rampLanes) from cell idx
// downward, wrapping below cell 0, the same additions in the same order as one cell at a time.
// Every one of the eight values is stored; those past the ramp go to a spare cell past the
// loop, which is never read.
inline void rampDown(double* tape, int idx, double v, double step, int count) noexcept
{
    for (int k = 0; k < rampLanes; ++k)
    {
        int cell = idx - k;
        cell = cell < 0 ? cell + TapeEcho::tapeCells : cell;
        cell = k < count ? cell : TapeEcho::tapeCells;
        tape[cell] = v;
        v = v + step;
    }
}

// The head's move over one channel's tape for one tick, at the given speed, after the cell at
// idx (the cell under the head) was read and r, the value to record, was made from it. Returns
// the cell under the head after the move.
inline __attribute__((always_inline)) int moveHead(TapeEcho::Channel& ch, int idx, double r,
                                                   double speed) noexcept
{
    constexpr int cells = TapeEcho::tapeCells;

    // The tape runs downward. pos - speed can be a tiny negative number whose wrap rounds to
    // exactly one loop; the second test folds that back so the head never leaves the tape.
    ch.pos = ch.pos - speed;
    if (ch.pos < 0.0) ch.pos += cells;
    if (ch.pos >= cells) ch.pos -= cells;
    if (!(ch.pos >= 0.0 && ch.pos < cells)) ch.pos = 0.0; // not a number: restart the head

    ch.tape[idx] = ch.last;

    // The write head covers every cell it passed, ramping from the last value to the new
    // one, so a speed change resamples the tape instead of leaving gaps in it.
    const int target = (int) ch.pos;
    if (target != idx)
    {
        const double step = (r - ch.last) / speed;
        const int count = idx > target ? idx - target : idx - target + cells;
        if (count <= rampLanes)
            rampDown(ch.tape, idx, ch.last, step, count);
        else
        {
            double v = ch.last;
            do {
                ch.tape[idx] = v;
                v = v + step;
                idx = idx == 0 ? cells - 1 : idx - 1;
            } while (idx != target);
        }
    }
    ch.last = r;
    return target;
}

// Above 44.1/48 kHz the interpolated output is smoothed by one averaging stage per extra
// sample of the tick.
double smooth(double v, double* average, int stages) noexcept
{
    for (int i = 0; i < stages; ++i)
    {
        const double in = v;
        v = (v + average[i]) / 2.0;
        average[i] = in;
    }
    return v;
}
} // namespace

float syncedDelayTime(double bpm, int division, double sampleRate) noexcept
{
    // Note lengths of the divisions in quarter-note beats.
    static constexpr double beats[11] = {0.125, 1.0 / 6.0, 0.25, 0.375, 1.0 / 3.0, 0.5,
                                         0.75,  2.0 / 3.0, 1.0,  1.5,   2.0};
    const int i = division < 0 ? 0 : (division > 10 ? 10 : division);
    if (!(bpm >= 20.0)) bpm = 20.0;
    if (bpm > 400.0) bpm = 400.0;

    const double seconds = beats[i] * 60.0 / bpm;
    const double samples = seconds * sampleRate;
    const double speed = cycleEndFor(sampleRate) * 88200.0 / samples;
    if (speed < 1.0) return 0.0f; // longer than the loop: hold the longest echo
    // Inverse of the head speed law speed = A^4 * 25 + 1.
    return (float) std::pow((std::fmin(speed, 26.0) - 1.0) / 25.0, 0.25);
}

void TapeEcho::BandPass::design(double centre, double q) noexcept
{
    freq = centre;
    res = q;
    const double K = std::tan(pi * freq);
    const double norm = 1.0 / (1.0 + K / res + K * K);
    a0 = (K / res) * norm;
    a2 = -a0;
    b1 = 2.0 * (K * K - 1.0) * norm;
    b2 = (1.0 - K / res + K * K) * norm;
}

void TapeEcho::reset() noexcept
{
    for (Channel* ch : {&left, &right})
    {
        for (double& cell : ch->tape) cell = 0.0;
        ch->pos = 0.0;
        ch->last = 0.0;
        ch->sweep = 0.0;
        ch->regen = BandPass{};
        ch->output = BandPass{};
        for (double& a : ch->average) a = 0.0;
    }
    undersampler.reset(sampleRate);
}

SORKEL_WIDE_CLONES void TapeEcho::process(const double* inL, const double* inR, double* outL, double* outR,
                                          int n) noexcept
{
    const float a = unitControl(time);
    const float b = unitControl(regen);
    const float c = unitControl(tone);

    baseSpeed = std::pow((double) a, 4.0) * 25.0 + 1.0;
    feedback = std::pow((double) b, 2.0);

    // Both band-passes share one centre, a fraction of the tick rate.
    const double freq = std::pow((double) c, 3.0) * 0.4 + 0.0001;
    const double regenResonance = std::pow((double) regenVoicing, 2.0) + 0.01;
    left.regen.design(freq, regenResonance);
    right.regen.design(freq, regenResonance);
    left.output.design(freq, outputResonance);
    right.output.design(freq, outputResonance);

    flutterDepth = (freq * 0.09 + 0.025) * flutterShare * baseSpeed;

    undersampler.cycleEnd = cycleEndFor(sampleRate);
    undersampler.beginBlock();
    const int smoothingStages = undersampler.cycleEnd - 1;

    // Both channels side by side in lanes (left, right) wherever they do the same sums: the
    // flutter, the head speed and the two band-passes, whose coefficients the channels share.
    // Each lane is the scalar IEEE operation, so this gives what one channel at a time gives.
    using sorkel::dsp::Pair;
    const auto lanes = [](double l, double r) { return Pair{l, r}; };
    Pair sweep = lanes(left.sweep, right.sweep);
    Pair regenS1 = lanes(left.regen.s1, right.regen.s1), regenS2 = lanes(left.regen.s2, right.regen.s2);
    Pair outS1 = lanes(left.output.s1, right.output.s1), outS2 = lanes(left.output.s2, right.output.s2);
    const BandPass& rf = left.regen;
    const BandPass& of = left.output;
    const auto bandPass = [](const BandPass& f, Pair x, Pair& s1, Pair& s2)
    {
        const Pair y = f.a0 * x + s1;
        s1 = -f.b1 * y + s2;
        s2 = f.a2 * x - f.b2 * y;
        return y;
    };

    for (int s = 0; s < n; ++s)
    {
        const Pair x = lanes(guardDenormal(inL[s], fpd.l.state), guardDenormal(inR[s], fpd.r.state));

        if (undersampler.advance())
        {
            // Both flutter sines at once, from the cycle table (within a few units in the last
            // place of the C library's sine). Reference test:
            // TapeEchoReference.FastTickMatchesThePlainFormulasOverALongRender.
            const Pair flutter = sorkel::dsp::sine(sweep);
            // Flutter: the phase moves with the signal's power, so loud passages wobble faster.
            sweep = sweep + 0.05 * (x * x);
            sweep = sorkel::dsp::select(sorkel::dsp::lessThan(sorkel::dsp::splat(twoPi), sweep),
                                        sweep - twoPi, sweep);
            const Pair speed = (flutter + 1.0) * flutterDepth + baseSpeed;

            const int idxL = (int) left.pos, idxR = (int) right.pos; // the heads stand in [0, 88200)
            const Pair recorded = lanes(left.tape[idxL], right.tape[idxR]) * feedback + x;
            const Pair r = bandPass(rf, recorded, regenS1, regenS2);

            const int targetL = moveHead(left, idxL, r[0], speed[0]);
            const int targetR = moveHead(right, idxR, r[1], speed[1]);

            // The cell under the head was written one loop earlier.
            const Pair o = bandPass(of, lanes(left.tape[targetL], right.tape[targetR]), outS1, outS2);
            undersampler.store(o[0], o[1]);
        }

        outL[s] = smooth(undersampler.outL(), left.average, smoothingStages);
        outR[s] = smooth(undersampler.outR(), right.average, smoothingStages);

        fpd.l.next();
        fpd.r.next();
    }

    left.sweep = sweep[0];
    right.sweep = sweep[1];
    left.regen.s1 = regenS1[0];
    right.regen.s1 = regenS1[1];
    left.regen.s2 = regenS2[0];
    right.regen.s2 = regenS2[1];
    left.output.s1 = outS1[0];
    right.output.s1 = outS1[1];
    left.output.s2 = outS2[0];
    right.output.s2 = outS2[1];
}

} // namespace aw
