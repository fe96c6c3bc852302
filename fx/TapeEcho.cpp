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

// One tick of one channel's tape, with s the sine of its flutter phase. Returns the output
// band-pass of the cell under the read head.
double tapeTick(TapeEcho::Channel& ch, double x, double s, double baseSpeed, double feedback,
                double flutterDepth) noexcept
{
    constexpr int cells = TapeEcho::tapeCells;

    // Flutter: the phase moves with the signal's power, so loud passages wobble faster.
    ch.sweep = ch.sweep + 0.05 * (x * x);
    if (ch.sweep > twoPi) ch.sweep -= twoPi;
    const double speed = (s + 1.0) * flutterDepth + baseSpeed;

    int idx = (int) std::floor(ch.pos);
    const double regen = ch.tape[idx] * feedback + x;
    const double r = ch.regen.process(regen);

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
        do {
            ch.tape[idx] = ch.last;
            ch.last = ch.last + step;
            idx = idx == 0 ? cells - 1 : idx - 1;
        } while (idx != target);
    }
    ch.last = r;

    // The cell under the head was written one loop earlier.
    return ch.output.process(ch.tape[target]);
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

    for (int s = 0; s < n; ++s)
    {
        const double xL = guardDenormal(inL[s], fpd.l.state);
        const double xR = guardDenormal(inR[s], fpd.r.state);

        if (undersampler.advance())
        {
            // Both flutter sines at once, from the cycle table (within a few units in the last
            // place of the C library's sine). Reference test:
            // TapeEchoReference.FastTickMatchesThePlainFormulasOverALongRender.
            const sorkel::dsp::Pair flutter = sorkel::dsp::sine(sorkel::dsp::Pair{left.sweep, right.sweep});
            const double oL = tapeTick(left, xL, flutter[0], baseSpeed, feedback, flutterDepth);
            const double oR = tapeTick(right, xR, flutter[1], baseSpeed, feedback, flutterDepth);
            undersampler.store(oL, oR);
        }

        outL[s] = smooth(undersampler.outL(), left.average, smoothingStages);
        outR[s] = smooth(undersampler.outR(), right.average, smoothingStages);

        fpd.l.next();
        fpd.r.next();
    }
}

} // namespace aw
