// The voice's per-sample step written the plain way, formula by formula, next to the real one.
// The real tick() hoists per-block work, caches values that only change with their inputs and
// replaces pow() and exp2() by cheaper algebra; over a long, busy render it must stay within
// 1e-9 of this plain form.

#include "engine/MonoVoice.h"

#include "VoiceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

using sorkel::MonoVoice;
using sorkel::VoiceSettings;

namespace
{

double blep(double t, double dt)
{
    if (t < dt)
    {
        const double u = t / dt;
        return 2.0 * u - u * u - 1.0;
    }
    if (t > 1.0 - dt)
    {
        const double u = (t - 1.0) / dt;
        return u * u + 2.0 * u + 1.0;
    }
    return 0.0;
}

double plainOscillator(double& phase, double frequency, double sampleRate, double wave)
{
    wave = std::min(1.0, std::max(0.0, wave));
    const double dt = std::min(frequency / sampleRate, 0.45);
    const double t = phase;
    const double tri = (4.0 * std::fabs(t - 0.5) - 1.0) * 0.79 + std::cos(2.0 * M_PI * t) * 0.21;
    const double saw = 2.0 * t - 1.0 - blep(t, dt);
    const double sq = (t < 0.5 ? 1.0 : -1.0) + blep(t, dt) - blep(std::fmod(t + 0.5, 1.0), dt);
    double out;
    if (wave < 0.375)
    {
        const double m = wave / 0.375;
        out = 1.15 * (1.0 - m) * tri + m * saw;
    }
    else if (wave < 0.5)
    {
        const double c = (wave - 0.375) * 8.0;
        out = (1.0 - c) * saw + c * 0.85 * sq;
    }
    else
    {
        const double w = 0.5 - (wave - 0.5) * 2.0 * 0.44;
        const double pulse = (t < w ? 1.0 : -1.0) + blep(t, dt) -
                             blep(t - w < 0.0 ? t - w + 1.0 : t - w, dt) - (2.0 * w - 1.0);
        out = ((0.5 - w) * 0.6 + 0.85) * pulse;
    }
    phase = t + dt;
    if (phase >= 1.0) phase -= 1.0;
    return out;
}

double plainDrive(double x, double gain)
{
    static const double a0 = 0.04 / std::pow(1.0 + std::pow(0.04, 2.5), 0.4);
    static const double b0 = 0.12 / std::pow(1.0 + std::pow(0.12, 6.0), 1.0 / 6.0);
    const double y = 0.467 * x + 0.04;
    const double y1 = y / std::pow(1.0 + std::pow(std::fabs(y), 2.5), 0.4) - a0;
    const double z = 0.52 * gain * y1 + 0.12;
    const double y2 = z / std::pow(1.0 + std::pow(std::fabs(z), 6.0), 1.0 / 6.0) - b0;
    return 0.6588700378850271 * y2;
}

double plainBiquad(sorkel::Biquad& f, double x)
{
    const double y = f.b0 * x + f.z1;
    f.z1 = f.b1 * x - f.a1 * y + f.z2;
    f.z2 = f.b2 * x - f.a2 * y;
    return y;
}

double draw(uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return 2.0 * (x * std::pow(2.0, -32.0)) - 1.0;
}

void plainEnvelope(sorkel::Envelope& e)
{
    if (e.stage == 1)
    {
        e.value += e.attackStep;
        if (e.value >= 1.0)
        {
            e.value = 1.0;
            e.stage = 2;
        }
    }
    else if (e.stage == 2)
    {
        const double T = e.sustain - 0.015 * (1.0 - e.sustain);
        e.value = (e.value - T) * e.decayCoef + T;
        if (e.value <= e.sustain)
        {
            e.value = e.sustain;
            e.stage = 3;
        }
    }
    else if (e.stage == 3)
        e.value = e.sustain;
    else if (e.stage == 4)
    {
        e.value = (e.value - e.releaseTarget) * e.releaseCoef + e.releaseTarget;
        if (e.value <= 0.00001)
        {
            e.value = 0.0;
            e.stage = 0;
        }
    }
}

// One voice sample, every formula in the order the voice's design states it.
double plainTick(MonoVoice& v)
{
    static const double semis[5] = {-24.0, -12.0, 0.0, 12.0, 24.0};
    const double fs = v.sampleRate;

    if (v.gliding)
        v.currentNote =
            v.targetNote + (v.currentNote - v.targetNote) * (v.sliding ? v.slideCoef : v.glideCoef);
    else
        v.currentNote = v.targetNote;

    v.lfoPhase += v.settings.lfoRate / fs;
    if (v.lfoPhase >= 1.0) v.lfoPhase -= 1.0;
    const double lfo =
        v.settings.lfoSquare ? (v.lfoPhase < 0.5 ? 1.0 : -1.0) : 4.0 * std::fabs(v.lfoPhase - 0.5) - 1.0;

    for (int i = 0; i < 3; ++i)
    {
        const double r = draw(v.rng);
        v.drift[i] += (0.02 * r - 0.0002 * v.drift[i]) * (1.0 / fs) * 48000.0 * 0.0005;
        v.drift[i] = std::min(1.0, std::max(-1.0, v.drift[i]));
    }

    const double P = v.currentNote + v.bend * v.settings.bendRange +
                     (0.5 * v.modWheel + v.settings.vibrato) * lfo * 0.5 + v.noteDetune / 100.0;

    double sum = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        if (v.settings.level[i] > 0.0005)
        {
            const double note = semis[v.settings.range[i]] + P + v.settings.tune[i] +
                                v.drift[i] * 0.06 * v.settings.driftAmount;
            const double f = 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
            sum += v.settings.level[i] * plainOscillator(v.osc[i].phase, f, fs, v.settings.wave[i]);
        }
    }
    if (v.settings.subLevel > 0.0005)
    {
        const double note = P + semis[v.settings.range[0]] - 12.0 * v.settings.subOctaves;
        const double dt = std::min(440.0 * std::pow(2.0, (note - 69.0) / 12.0) / fs, 0.45);
        const double w = std::min(0.95, std::max(0.05, v.settings.subWidth));
        const double t = v.subPhase;
        const double value = (t < w ? 1.0 : -1.0) + blep(t, dt) -
                             blep(t - w < 0.0 ? t - w + 1.0 : t - w, dt) - (2.0 * w - 1.0);
        v.subPhase = t + dt;
        if (v.subPhase >= 1.0) v.subPhase -= 1.0;
        sum += v.settings.subLevel * value;
    }
    if (v.settings.noiseLevel > 0.0005)
        sum += v.settings.noiseLevel * plainBiquad(v.noiseFilter, draw(v.rng)) * 1.6;
    const double source = plainBiquad(v.preFilter, sum);

    plainEnvelope(v.filterEnv);
    plainEnvelope(v.ampEnv);

    v.cutoffLog2 += (v.cutoffLog2Target - v.cutoffLog2) * v.cutoffSmoothing;
    const double L = v.cutoffLog2 + 2.0 * lfo * v.settings.lfoToFilter +
                     2.0 * (v.velocity - 0.6) * v.settings.velToFilter +
                     5.0 * v.settings.contour * v.filterEnv.value +
                     v.settings.keyTrack * (v.currentNote - 48.0) / 12.0;
    const double fc = std::min(std::max(std::pow(2.0, L), 15.0), 0.45 * fs);

    double k, J;
    if (v.settings.resMode == sorkel::ResonanceMode::sub37)
    {
        k = std::min(4.0 * std::pow(v.settings.emphasis, 0.75), 3.97);
        J = 1.0;
    }
    else
    {
        const double s =
            v.currentNote >= 36.0 ? 1.0 : 1.0 - 0.35 * std::min((36.0 - v.currentNote) / 24.0, 1.0);
        k = 3.9 * std::pow(v.settings.emphasis, 1.7) * s;
        J = 1.0 + 0.55 * k;
    }
    v.displayCutoffHz = fc;
    v.displayFeedback = k;
    v.displayGain = J;

    const double target = v.settings.drive < 0.0
                              ? 1.0
                              : std::pow(10.0, std::pow(std::min(v.settings.drive, 1.0), 1.2) * 13.3 / 20.0);
    v.driveGain += (target - v.driveGain) * 0.002;
    const double x = plainDrive(source, v.driveGain);

    double* s = v.ladder;
    const double g = std::tan(M_PI * fc / fs);
    const double G = g / (1.0 + g);
    const double S = (std::pow(G, 3.0) * s[0] + G * G * s[1] + G * s[2] + s[3]) / (1.0 + g);
    const double u = (x - k * S) / (1.0 + k * std::pow(G, 4.0));
    const double x1 = std::tanh(u);
    double vv = (x1 - s[0]) * G;
    const double y1 = s[0] + vv;
    s[0] = y1 + vv;
    vv = (y1 - s[1]) * G;
    const double y2 = s[1] + vv;
    s[1] = y2 + vv;
    const double y2s = y2 - 0.04 * std::pow(y2, 3.0);
    vv = (y2s - s[2]) * G;
    const double y3 = s[2] + vv;
    s[2] = y3 + vv;
    vv = (y3 - s[3]) * G;
    const double y4 = s[3] + vv;
    s[3] = y4 + vv;
    const int p = std::min(4, std::max(1, (int) v.settings.poles));
    const double tap = p == 1 ? y1 : p == 2 ? y2s : p == 3 ? y3 : y4;

    double Y = J * 3.4375 * tap;
    if (v.settings.resMode != sorkel::ResonanceMode::sub37 && v.settings.drive >= 0.0)
        Y *= std::pow(10.0, -0.85 * std::pow(std::min(v.settings.drive, 1.0), 1.2) * 13.3 / 20.0);
    const double filtered = plainBiquad(v.postFilter, Y);

    return (1.0 - (1.0 - v.velocity) * v.settings.velToAmp) * v.ampEnv.value * filtered * 1.25;
}

// A busy performance: legato and glides in both modes, slides, releases and fresh notes,
// vibrato and both LFO shapes on pitch and cutoff, bend and mod wheel, full drift, noise, every
// wave zone, the sub at both octaves, both resonance characters near full emphasis, all
// slopes, drive from none to full, cutoff sweeps and notes high enough to hit the
// phase-increment limit. Scenes change the settings at their first block; note events follow
// the block's settings, as in the processor.
struct Performance
{
    VoiceSettings s;

    void settings(int scene, int block)
    {
        if (scene == 6) s.cutoffHz = 60.0 * std::pow(2.0, (block % 90) / 12.0);
        if (block != 0) return;
        switch (scene)
        {
        case 1:
            s.glideMode = sorkel::GlideMode::legato;
            s.glideTime = 0.15;
            s.vibrato = 0.6;
            s.lfoRate = 6.0;
            break;
        case 2:
            s.resMode = sorkel::ResonanceMode::sub37;
            s.emphasis = 0.9;
            s.poles = 2;
            s.lfoToFilter = 0.5;
            s.lfoSquare = 1;
            s.noiseLevel = 0.3;
            break;
        case 3:
            s.poles = 1;
            s.drive = 1.0;
            s.driftAmount = 1.0;
            s.wave[0] = 0.2;
            s.wave[1] = 0.45;
            s.level[2] = 0.5;
            s.wave[2] = 0.8;
            break;
        case 4:
            s.poles = 3;
            s.resMode = sorkel::ResonanceMode::tavloMorbido;
            s.emphasis = 1.0;
            s.cutoffHz = 2000.0;
            s.lfoSquare = 0;
            break;
        case 5:
            s.glideMode = sorkel::GlideMode::always;
            s.glideTime = 0.3;
            s.subOctaves = 2;
            s.subWidth = 0.2;
            s.range[0] = 0;
            s.range[1] = 3;
            s.range[2] = 4;
            s.tune[1] = -0.3;
            s.wave[0] = 0.0;
            break;
        case 6:
            s.drive = 0.0;
            s.resMode = sorkel::ResonanceMode::sub37;
            s.emphasis = 0.97;
            s.poles = 4;
            s.contour = 1.0;
            s.keyTrack = 1.0;
            s.vibrato = 0.0;
            break;
        case 7:
            s.range[0] = s.range[1] = s.range[2] = 4;
            s.resMode = sorkel::ResonanceMode::tavloMorbido;
            s.emphasis = 0.6;
            s.drive = 0.5;
            s.glideMode = sorkel::GlideMode::off;
            break;
        case 8:
            s = VoiceSettings{};
            s.wave[0] = 1.0;
            s.wave[1] = 0.3;
            s.vibrato = 1.0;
            s.driftAmount = 0.7;
            break;
        case 9:
            s.resMode = sorkel::ResonanceMode::sub37;
            s.emphasis = 1.0;
            s.lfoToFilter = 0.2;
            s.noiseLevel = 0.1;
            break;
        case 10:
            s.poles = 2;
            s.drive = 0.8;
            s.subOctaves = 2;
            s.glideMode = sorkel::GlideMode::always;
            s.glideTime = 0.05;
            break;
        case 11:
            s.level[0] = s.level[1] = s.level[2] = 0.0;
            s.subLevel = 0.0;
            s.noiseLevel = 0.0;
            break;
        default:
            break;
        }
    }

    void events(int scene, int block, MonoVoice& v)
    {
        if (block == 0)
        {
            switch (scene)
            {
            case 0:
                v.noteOn(36, 0.8f, false);
                break;
            case 1:
                v.noteOn(43, 0.5f, false);
                break; // legato glide up
            case 2:
                v.noteOff(43);
                break; // glide back to the held key
            case 3:
                v.noteOn(48, 0.9f, true);
                break; // slide
            case 4:
                v.releaseAll();
                v.bend = 0.5;
                v.modWheel = 0.7;
                break;
            case 5:
                v.noteOn(52, 1.0f, false);
                break;
            case 6:
                v.bend = -1.0;
                v.noteOn(28, 0.7f, false); // "Sempre" glide down
                break;
            case 7:
                v.noteOn(127, 1.0f, false);
                break; // every oscillator at the increment limit
            case 8:
                v.bend = 0.0;
                v.releaseAll();
                break;
            default:
                break;
            }
        }
        if (scene == 4 && block == 60) v.noteOn(40, 0.6f, false);
        if (scene == 4 && block == 120) v.noteOn(45, 0.6f, true);
        if (scene >= 8 && block % 25 == 0)
        {
            // A riff: a note every 50 blocks, released 25 blocks later, some of them slides.
            const int step = block / 25;
            if (step % 2 == 0)
                v.noteOn(30 + step * 5 % 24, 0.4f + 0.05f * (float) (block % 7), step % 4 == 0);
            else
                v.noteOff(30 + (step - 1) * 5 % 24);
        }
    }
};

} // namespace

TEST(VoiceReference, FastStepMatchesThePlainFormulasOverALongRender)
{
    const int ticksPerBlock = 256;
    const int blocksPerScene = (int) (0.6 * voicetest::voiceRate / ticksPerBlock);
    const int scenes = 12;

    MonoVoice fast, plain;
    fast.prepare(voicetest::deviceRate);
    plain.prepare(voicetest::deviceRate);
    Performance pf, pp;

    double maxDiff = 0.0, peak = 0.0, maxCutoffDiff = 0.0, maxFeedbackDiff = 0.0;
    long long worstTick = -1, tick = 0;
    for (int scene = 0; scene < scenes; ++scene)
    {
        for (int b = 0; b < blocksPerScene; ++b)
        {
            // As in the processor: the block's settings first, then the block's note events.
            pf.settings(scene, b);
            pp.settings(scene, b);
            fast.applySettings(pf.s);
            plain.applySettings(pp.s);
            pf.events(scene, b, fast);
            pp.events(scene, b, plain);
            for (int i = 0; i < ticksPerBlock; ++i, ++tick)
            {
                const double a = fast.tick();
                const double r = plainTick(plain);
                if (std::fabs(a - r) > maxDiff)
                {
                    maxDiff = std::fabs(a - r);
                    worstTick = tick;
                }
                peak = std::max(peak, std::fabs(r));
                maxCutoffDiff =
                    std::max(maxCutoffDiff,
                             std::fabs(fast.displayCutoffHz - plain.displayCutoffHz) / plain.displayCutoffHz);
                maxFeedbackDiff =
                    std::max(maxFeedbackDiff, std::fabs(fast.displayFeedback - plain.displayFeedback));
            }
        }
    }
    RecordProperty("maxDiff", std::to_string(maxDiff));
    std::printf(
        "[ voice    ] %lld ticks, peak %.3f, max |fast - plain| %.3g at tick %lld, cutoff %.3g, k %.3g\n",
        tick, peak, maxDiff, worstTick, maxCutoffDiff, maxFeedbackDiff);
    EXPECT_GT(peak, 0.1);
    EXPECT_LE(maxDiff, 1e-9);
    EXPECT_LE(maxCutoffDiff, 1e-12);
    EXPECT_LE(maxFeedbackDiff, 1e-12);
    EXPECT_EQ(fast.rng, plain.rng);
    EXPECT_EQ(fast.ampEnv.stage, plain.ampEnv.stage);
}

// tickPair and renderPairs (in runs of every length from 1 up, events only between runs, as the
// processor drives it) must give exactly what single ticks give, display values included. The
// long blocks carry runs of many pieces, so every stage of a stretch meets every other.
TEST(VoiceReference, PairedTicksAndRunsEqualSingleTicks)
{
    struct Case
    {
        int ticksPerBlock;
        int longestRun; // pairs; runs grow 1, 2, 3, ... and wrap after this
    };
    for (const Case& c : {Case{256, 40}, Case{1024, 150}})
    {
        SCOPED_TRACE(testing::Message() << "blocks of " << c.ticksPerBlock << " ticks");
        const int pairsPerBlock = c.ticksPerBlock / 2;
        const int blocksPerScene = (int) (0.3 * voicetest::voiceRate / c.ticksPerBlock);
        MonoVoice single, paired, run;
        single.prepare(voicetest::deviceRate);
        paired.prepare(voicetest::deviceRate);
        run.prepare(voicetest::deviceRate);
        Performance ps, pp, pr;
        std::vector<double> first(pairsPerBlock), second(pairsPerBlock), cutoff(pairsPerBlock),
            feedback(pairsPerBlock), note(pairsPerBlock);
        bool same = true;
        int runLength = 1;
        for (int scene = 0; scene < 12 && same; ++scene)
        {
            for (int b = 0; b < blocksPerScene && same; ++b)
            {
                ps.settings(scene, b);
                pp.settings(scene, b);
                pr.settings(scene, b);
                single.applySettings(ps.s);
                paired.applySettings(pp.s);
                run.applySettings(pr.s);
                ps.events(scene, b, single);
                pp.events(scene, b, paired);
                pr.events(scene, b, run);
                // The block's pairs in runs of 1, 2, 3, ..., cut at the block's end.
                for (int start = 0; start < pairsPerBlock;
                     start += runLength, runLength = runLength % c.longestRun + 1)
                {
                    const int count = std::min(runLength, pairsPerBlock - start);
                    run.renderPairs(MonoVoice::PairOutputs{&first[start], &second[start], &cutoff[start],
                                                           &feedback[start], &note[start]},
                                    count);
                }
                for (int i = 0; i < pairsPerBlock && same; ++i)
                {
                    const double a1 = single.tick();
                    const double a2 = single.tick();
                    double b1, b2;
                    paired.tickPair(b1, b2);
                    same = a1 == b1 && a2 == b2 && single.displayCutoffHz == paired.displayCutoffHz &&
                           single.displayFeedback == paired.displayFeedback &&
                           single.currentNote == paired.currentNote && a1 == first[i] && a2 == second[i] &&
                           single.displayCutoffHz == cutoff[i] && single.displayFeedback == feedback[i] &&
                           single.currentNote == note[i];
                    EXPECT_TRUE(same) << "scene " << scene << " block " << b << " pair " << i;
                }
            }
        }
        EXPECT_EQ(single.rng, paired.rng);
        EXPECT_EQ(single.rng, run.rng);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(single.ladder[i], paired.ladder[i]);
            EXPECT_EQ(single.ladder[i], run.ladder[i]);
        }
        EXPECT_EQ(single.displayGain, run.displayGain);
        EXPECT_EQ(single.preFilter.z1, run.preFilter.z1);
        EXPECT_EQ(single.postFilter.z1, run.postFilter.z1);
        EXPECT_EQ(single.osc[0].phase, run.osc[0].phase);
        EXPECT_EQ(single.subPhase, run.subPhase);
    }
}

// Every way the pitch moves, inside runs of pieces with partly filled quads: glides short enough
// to land on their note mid-run, square vibrato jumping at any sample, a slow glide under
// triangle vibrato, and bend steps between runs. The run's samples and glided notes are those of
// single ticks bit for bit, and so is the pitch the voice caches with its factor after each run.
TEST(VoiceReference, PitchMovesInsideRunsAsInSingleTicks)
{
    const struct
    {
        const char* name;
        double glideTime, vibrato;
        int lfoSquare;
        double lfoRate, bendStep;
    } cases[] = {{"short glides", 0.002, 0.0, 0, 6.0, 0.0},
                 {"square vibrato", 0.0, 0.8, 1, 7.3, 0.0},
                 {"glide under vibrato", 0.06, 0.5, 0, 5.1, 0.0},
                 {"bend steps", 0.0, 0.0, 0, 6.0, 0.25}};
    const int runPairs[] = {5, 16, 17, 100, 33, 2, 61};
    const int notes[] = {36, 43, 31, 48, 36, 39};
    for (const auto& c : cases)
    {
        VoiceSettings s;
        s.glideMode = sorkel::GlideMode::legato;
        s.glideTime = c.glideTime;
        s.vibrato = c.vibrato;
        s.lfoSquare = c.lfoSquare;
        s.lfoRate = c.lfoRate;
        MonoVoice single, run;
        for (MonoVoice* v : {&single, &run})
        {
            v->prepare(voicetest::deviceRate);
            v->applySettings(s);
            v->noteOn(notes[0], 0.8f, false);
        }
        bool same = true;
        int held = notes[0];
        for (int r = 0; r < 140 && same; ++r)
        {
            if (r % 10 == 9)
            {
                // Legato: the next key goes down before the last one comes up.
                const int next = notes[(r / 10 + 1) % 6];
                for (MonoVoice* v : {&single, &run})
                {
                    v->noteOn(next, 0.8f, false);
                    v->noteOff(held);
                }
                held = next;
            }
            for (MonoVoice* v : {&single, &run}) v->bend = c.bendStep * (r / 3 % 5 - 2);
            const int n = runPairs[r % 7];
            double first[100], second[100], cutoff[100], feedback[100], note[100];
            run.renderPairs(MonoVoice::PairOutputs{first, second, cutoff, feedback, note}, n);
            for (int i = 0; i < n && same; ++i)
            {
                const double a = single.tick();
                const double b = single.tick();
                same = a == first[i] && b == second[i] && single.currentNote == note[i];
                EXPECT_TRUE(same) << c.name << " run " << r << " pair " << i;
            }
            EXPECT_EQ(std::memcmp(&run.cache.pitch, &single.cache.pitch, sizeof(double)), 0)
                << c.name << " run " << r;
            EXPECT_EQ(std::memcmp(&run.cache.pitchFactor, &single.cache.pitchFactor, sizeof(double)), 0)
                << c.name << " run " << r;
        }
        EXPECT_EQ(single.rng, run.rng) << c.name;
    }
}

// Once the drive gain and the cutoff glide have come to rest, without noise: detached notes (the
// pitch holds), legato glides that land on their note inside a run or go on across runs, slides
// and bend steps, the wheel's vibrato coming and going between runs, and a square LFO on pitch
// and cutoff under glides with the noise on. The run's samples, notes and display values, and the glides and
// caches it leaves, are those of single ticks bit for bit.
TEST(VoiceReference, ControlsAtRestInsideRunsAsInSingleTicks)
{
    const struct
    {
        const char* name;
        double glideTime;
        bool legato, slides;
        double bendStep, wheel, lfoDepth;
    } cases[] = {{"detached notes", 0.06, false, false, 0.0, 0.0, 0.0},
                 {"glides landing", 0.004, true, false, 0.0, 0.0, 0.0},
                 {"slow glides", 0.1, true, false, 0.0, 0.0, 0.0},
                 {"slides and bend steps", 0.0, true, true, 0.5, 0.0, 0.0},
                 {"wheel vibrato coming and going", 0.0, false, false, 0.0, 0.4, 0.0},
                 {"square LFO on pitch and cutoff, noise", 0.02, true, false, 0.0, 0.3, 0.4}};
    const int runPairs[] = {5, 16, 17, 100, 33, 2, 61};
    const int notes[] = {36, 43, 31, 48, 36, 39};
    for (const auto& c : cases)
    {
        VoiceSettings s;
        s.glideMode = sorkel::GlideMode::legato;
        s.glideTime = c.glideTime;
        s.lfoToFilter = c.lfoDepth;
        s.lfoSquare = c.lfoDepth > 0.0;
        s.noiseLevel = 0.5 * c.lfoDepth;
        s.lfoRate = 7.3;
        MonoVoice single;
        single.prepare(voicetest::deviceRate);
        single.applySettings(s);
        single.noteOn(notes[0], 0.8f, false);
        voicetest::run(single, 40000); // the drive gain glides to rest
        MonoVoice run = single;
        const double restingGain = single.driveGain;
        bool same = true;
        int held = notes[0];
        for (int r = 0; r < 140 && same; ++r)
        {
            if (r % 10 == 9)
            {
                const int next = notes[(r / 10 + 1) % 6];
                for (MonoVoice* v : {&single, &run})
                {
                    if (!c.legato) v->noteOff(held);
                    v->noteOn(next, 0.7f, c.slides);
                    if (c.legato) v->noteOff(held);
                }
                held = next;
            }
            for (MonoVoice* v : {&single, &run})
            {
                v->bend = c.bendStep * (r / 3 % 5 - 2);
                v->modWheel = c.wheel * (c.lfoDepth > 0.0 || r / 4 % 2);
            }
            const int n = runPairs[r % 7];
            double first[100], second[100], cutoff[100], feedback[100], note[100];
            run.renderPairs(MonoVoice::PairOutputs{first, second, cutoff, feedback, note}, n);
            for (int i = 0; i < n && same; ++i)
            {
                const double a = single.tick();
                const double b = single.tick();
                same = a == first[i] && b == second[i] && single.currentNote == note[i] &&
                       single.displayCutoffHz == cutoff[i] && single.displayFeedback == feedback[i];
                EXPECT_TRUE(same) << c.name << " run " << r << " pair " << i;
            }
            for (const auto& [x, y] : {std::pair{&run.currentNote, &single.currentNote},
                                       {&run.cache.pitch, &single.cache.pitch},
                                       {&run.cache.pitchFactor, &single.cache.pitchFactor},
                                       {&run.driveGain, &single.driveGain},
                                       {&run.cutoffLog2, &single.cutoffLog2},
                                       {&run.lfoPhase, &single.lfoPhase}})
                EXPECT_EQ(std::memcmp(x, y, sizeof(double)), 0) << c.name << " run " << r;
        }
        EXPECT_EQ(single.rng, run.rng) << c.name;
        EXPECT_EQ(single.driveGain, restingGain) << c.name << ": the drive gain rests";
    }
}

// Every envelope stage ending inside a long run (attack, decay down to sustain, a short release
// down to silence, then idle), and the sustain level changed while it holds, at levels including
// zero of either sign: the run's samples and the envelopes' levels are those of single ticks,
// bit for bit.
TEST(VoiceReference, EnvelopeStagesEndInsideRunsAsInSingleTicks)
{
    const struct
    {
        double sustain, later; // sustain level of the note, and after a change while it holds
    } cases[] = {{0.5, 0.5}, {0.0, -0.0}, {-0.0, 0.0}, {0.7, -0.0}, {0.7, 0.2}};
    for (const auto& c : cases)
    {
        const double sustain = c.sustain;
        VoiceSettings s;
        s.aAttack = s.fAttack = 0.001;
        s.aDecay = s.fDecay = 0.01;
        s.aRelease = s.fRelease = 0.004;
        s.aSustain = s.fSustain = sustain;
        s.contour = 1.0;
        MonoVoice single, run;
        for (MonoVoice* v : {&single, &run})
        {
            v->prepare(voicetest::deviceRate);
            v->applySettings(s);
            v->noteOn(40, 0.9f, false);
        }
        constexpr int runPairs = 100;
        bool same = true;
        for (int r = 0; r < 60 && same; ++r)
        {
            if (r == 10)
            {
                s.aSustain = s.fSustain = c.later;
                for (MonoVoice* v : {&single, &run}) v->applySettings(s);
            }
            if (r == 20)
                for (MonoVoice* v : {&single, &run}) v->noteOff(40);
            double first[runPairs], second[runPairs], cutoff[runPairs], feedback[runPairs], note[runPairs];
            run.renderPairs(MonoVoice::PairOutputs{first, second, cutoff, feedback, note}, runPairs);
            for (int i = 0; i < runPairs && same; ++i)
            {
                const double a = single.tick();
                const double b = single.tick();
                same = a == first[i] && b == second[i] && std::signbit(a) == std::signbit(first[i]) &&
                       std::signbit(b) == std::signbit(second[i]) && single.displayCutoffHz == cutoff[i];
                EXPECT_TRUE(same) << "sustain " << sustain << " then " << c.later << " run " << r << " pair "
                                  << i;
            }
            for (const sorkel::Envelope* e : {&run.ampEnv, &run.filterEnv})
            {
                const sorkel::Envelope& t = e == &run.ampEnv ? single.ampEnv : single.filterEnv;
                EXPECT_EQ(e->stage, t.stage) << "sustain " << sustain << " then " << c.later << " run " << r;
                EXPECT_EQ(std::memcmp(&e->value, &t.value, sizeof(double)), 0)
                    << "sustain " << sustain << " then " << c.later << " run " << r;
            }
        }
        EXPECT_EQ(run.ampEnv.stage, 0) << "the release ends";
    }
}

// Pitch drift held at its bounds: walks started on +-1 (and just inside) keep being pushed past
// them by their draws and clamped back, with and without noise drawing after them. The run's
// samples, walks and generator state are those of single ticks, bit for bit.
TEST(VoiceReference, DriftClampedAtItsBoundsInsideRunsAsInSingleTicks)
{
    const struct
    {
        double drift[3];
        double noiseLevel;
    } cases[] = {{{1.0, -1.0, 0.9999999}, 0.0}, {{-1.0, 1.0, -0.9999999}, 0.3}, {{1.0, 1.0, -1.0}, 0.5}};
    for (const auto& c : cases)
    {
        VoiceSettings s;
        s.driftAmount = 1.0;
        s.noiseLevel = c.noiseLevel;
        s.level[2] = 0.5;
        MonoVoice single, run;
        for (MonoVoice* v : {&single, &run})
        {
            v->prepare(voicetest::deviceRate);
            v->applySettings(s);
            v->noteOn(38, 0.8f, false);
            for (int i = 0; i < 3; ++i) v->drift[i] = c.drift[i];
        }
        bool same = true;
        int clamped = 0; // single ticks that left a walk on a bound
        for (int r = 0; r < 40 && same; ++r)
        {
            constexpr int runPairs = 37;
            double first[runPairs], second[runPairs], cutoff[runPairs], feedback[runPairs], note[runPairs];
            run.renderPairs(MonoVoice::PairOutputs{first, second, cutoff, feedback, note}, runPairs);
            for (int i = 0; i < runPairs && same; ++i)
            {
                const double a = single.tick();
                clamped += std::fabs(single.drift[0]) == 1.0 || std::fabs(single.drift[2]) == 1.0;
                const double b = single.tick();
                same = a == first[i] && b == second[i];
                EXPECT_TRUE(same) << "noise " << c.noiseLevel << " run " << r << " pair " << i;
            }
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(std::memcmp(&run.drift[i], &single.drift[i], sizeof(double)), 0)
                    << "walk " << i << " run " << r;
            EXPECT_EQ(run.rng, single.rng) << "run " << r;
        }
        EXPECT_GT(clamped, 10) << "the walks meet their bounds";
    }
}

// The ladder's input saturation against the C library's tanh: across the range the loop meets
// and far beyond it (where it must settle at +-1 rather than wrap), for both signs.
TEST(VoiceReference, InputSaturationFollowsTanhEverywhere)
{
    using sorkel::voicemath::tanh;
    double worst = 0.0;
    for (int i = -200000; i <= 200000; ++i)
    {
        const double u = i * 1.0e-4 + 1.0e-9 * (i % 7);
        worst = std::max(worst, std::fabs(tanh(u) - std::tanh(u)));
    }
    EXPECT_LE(worst, 1e-15);
    for (const double u : {40.0, 1.0e3, 1.0e6, 1.0e300})
    {
        EXPECT_EQ(tanh(u), 1.0) << u;
        EXPECT_EQ(tanh(-u), -1.0) << u;
    }
    EXPECT_EQ(tanh(0.0), 0.0);
}
