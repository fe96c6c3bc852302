/*
 * Checks a monophonic synth voice both from outside and from within: some tests render audio and
 * measure its pitch or peak, others read the voice's own fields for envelope stage, glide
 * position, held keys and random state. A test fills a VoiceSettings, hands it over with
 * prepareVoice, plays keys with noteOn and noteOff, then advances the voice sample by sample
 * through tick, run or render. The order matters, because a fresh note draws a random detune that
 * the pitch tests must read afterwards, and pitch and envelopes move only as samples are run.
 * Exact comparisons rely on the voice's randomness being repeatable from a fixed seed.
 */
#include "engine/MonoVoice.h"

#include "VoiceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using sorkel::MonoVoice;
using sorkel::VoiceSettings;
using namespace voicetest;

namespace
{

// Equal temperament with note 69 at 440 Hz. Fractional notes are allowed, so tune, drift and
// detune can simply be added in semitones: 57 gives 220 Hz, and 57.01 lies one cent above it.
double noteHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// Remaining fraction of a glide from `from` to `to`.
double remaining(const MonoVoice& v, double from, double to)
{
    // Runs from 1 at the start to 0 on arrival, in either direction because both differences
    // change sign together: from 52 to 48 with the pitch at 50 it gives 0.5. The two notes must
    // differ, or this divides by zero.
    return (v.currentNote - to) / (from - to);
}

// mode is the "Glide Mode" choice index: 0 "Off", 1 "Sempre", 2 "Legato".
VoiceSettings glideSettings(int mode, double time)
{
    // The index is cast to the enum unchecked, so callers must stay within 0 to 2. The fields not
    // set here keep their defaults.
    VoiceSettings s;
    s.glideMode = static_cast<sorkel::GlideMode>(mode);
    s.glideTime = time;
    return s;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Sources as heard through the voice

TEST(MonoVoiceSources, EachOscillatorSoundsAtItsRangeAndTune)
{
    struct Case
    {
        // Both are zero-based: osc indexes the settings arrays, range indexes rangeSemis. The
        // failure message adds one to osc.
        int osc, range;
        double tune;
    };
    const Case cases[] = {{0, 0, 0.0},  {0, 1, 0.0},  {0, 2, 0.0},  {0, 3, 0.0},   {0, 4, 0.0},
                          {1, 0, 0.07}, {1, 2, 0.07}, {1, 4, -0.5}, {2, 1, -0.07}, {2, 3, 0.3}};
    const int note = 45;
    for (const Case& c : cases)
    {
        VoiceSettings s = cleanSettings();
        s.level[c.osc] = 1.0;
        s.wave[c.osc] = 0.5; // square: one clean upward crossing per cycle
        s.range[c.osc] = c.range;
        s.tune[c.osc] = c.tune;
        MonoVoice v;
        prepareVoice(v, s);
        v.noteOn(note, 1.0f, false);
        const std::vector<double> out = render(v, ticksFor(1.2));
        // Everything adds up in semitones before the conversion to Hz. A tune of 0.07 is 7 cents,
        // far outside the half-cent tolerance, so a tune that was ignored or given to the wrong
        // oscillator shows up.
        const double expected = noteHz(note + sorkel::rangeSemis[c.range] + c.tune);
        const double hz = zeroCrossingHz(out, voiceRate, (size_t) ticksFor(0.2));
        EXPECT_NEAR(cents(hz, expected), 0.0, 0.5) << "osc " << c.osc + 1 << " range " << c.range;
    }
}

TEST(MonoVoiceSources, SubFollowsOscillatorOnesRangeButNotTuneOrDrift)
{
    for (int octaves : {1, 2})
    {
        for (int range : {1, 3})
        {
            VoiceSettings s = cleanSettings();
            s.subLevel = 1.0;
            s.subOctaves = octaves;
            s.range[0] = range;
            // Oscillators 2 and 3 are pulled 50 cents up and down, so a sub that followed either
            // of them would miss the half-cent tolerance by a wide margin.
            s.tune[1] = 0.5;
            s.tune[2] = -0.5;
            s.driftAmount = 1.0;
            MonoVoice v;
            prepareVoice(v, s);
            v.noteOn(57, 1.0f, false);
            // Drift walks pushed to their limit: the oscillators would be 6 cents sharp.
            v.drift[0] = v.drift[1] = v.drift[2] = 1.0;
            const std::vector<double> out = render(v, ticksFor(1.2));
            // noteDetune is in cents, hence the division by 100, and it does apply to the sub. It
            // is read after noteOn because the fresh note draws it. Each sub octave takes off 12
            // semitones.
            const double expected =
                noteHz(57 + v.noteDetune / 100.0 + sorkel::rangeSemis[range] - 12.0 * octaves);
            const double hz = zeroCrossingHz(out, voiceRate, (size_t) ticksFor(0.2));
            EXPECT_NEAR(cents(hz, expected), 0.0, 0.5) << "octaves " << octaves << " range " << range;
        }
    }
}

TEST(MonoVoiceSources, DriftDetunesOscillatorsBySixCentsAtMost)
{
    VoiceSettings s = cleanSettings();
    s.level[0] = 1.0;
    s.wave[0] = 0.5;
    s.driftAmount = 1.0;
    MonoVoice v;
    prepareVoice(v, s);
    v.noteOn(57, 1.0f, false);
    v.drift[0] = 1.0;
    const std::vector<double> out = render(v, ticksFor(1.2));
    // The expected pitch includes the note's random detune but leaves out drift, so the measured
    // difference is the drift alone. Omitting noteDetune could shift the result by up to 2.5
    // cents, five times the tolerance.
    const double expected = noteHz(57 + v.noteDetune / 100.0 + sorkel::rangeSemis[1]);
    EXPECT_NEAR(cents(zeroCrossingHz(out, voiceRate, (size_t) ticksFor(0.2)), expected), 6.0, 0.5);
}

TEST(MonoVoiceSources, SilentOscillatorKeepsItsPhase)
{
    VoiceSettings s; // oscillator 3 is off by default
    MonoVoice v;
    prepareVoice(v, s);
    // Any value other than the starting phase would do; exact equality after 5000 samples shows
    // that the silent oscillator is neither advanced nor reset.
    v.osc[2].phase = 0.25;
    v.noteOn(48, 1.0f, false);
    run(v, 5000);
    EXPECT_EQ(v.osc[2].phase, 0.25);

    s.level[2] = 0.5;
    v.applySettings(s);
    v.tick();
    // Phase counts cycles, so one sample adds frequency over sample rate. Oscillator drift is left
    // out of this figure, which is why the comparison below is approximate.
    const double dt = noteHz(48 + v.noteDetune / 100.0 + sorkel::rangeSemis[2] + s.tune[2]) / voiceRate;
    EXPECT_NEAR(v.osc[2].phase, 0.25 + dt, 1e-5); // resumes from where it stood
}

TEST(MonoVoiceSources, NoiseSpendsRandomDrawsOnlyWhenOn)
{
    // Per sample: three drift draws, plus one for noise when it is on; one more per fresh note.
    for (double noise : {0.0, 0.3})
    {
        VoiceSettings s;
        s.noiseLevel = noise;
        MonoVoice v;
        prepareVoice(v, s);
        v.noteOn(40, 1.0f, false);
        run(v, 1000);
        // Must equal the voice's starting seed. The test steps its own copy as many times as the
        // voice should have drawn and compares the final states, so one draw too many or too few
        // fails.
        uint32_t expected = 0x9E3779B9u;
        // The leading 1 is the fresh note's detune draw: 3001 draws without noise, 4001 with it.
        const int draws = 1 + 1000 * (noise > 0.0 ? 4 : 3);
        for (int i = 0; i < draws; ++i) sorkel::dsp::xorshift32(expected);
        EXPECT_EQ(v.rng, expected) << "noise " << noise;
    }
}

// ---------------------------------------------------------------------------------------------
// Notes, legato, glide and slide

TEST(MonoVoiceNotes, LegatoGlideMovesExponentiallyWithoutRetrigger)
{
    MonoVoice v;
    prepareVoice(v, glideSettings(2, 0.2));
    v.noteOn(48, 0.5f, false);
    run(v, ticksFor(1.5));
    // The tests read stages as 0 idle, 1 attack, 2 decay, 3 sustain and 4 release. Waiting for
    // sustain matters here: the level then stands still, so the exact comparison with ampBefore
    // would expose even a brief retrigger.
    ASSERT_EQ(v.ampEnv.stage, 3);
    const double ampBefore = v.ampEnv.value;

    v.noteOn(52, 1.0f, false);
    run(v, ticksFor(0.07));
    // After one time constant, 0.07 s, a fraction of 0.368 is left: the pitch has reached about
    // 50.53 on its way from 48 to 52.
    EXPECT_NEAR(remaining(v, 48, 52), std::exp(-1.0), 0.005); // time constant 0.35 x 0.2 s
    EXPECT_EQ(v.ampEnv.stage, 3);
    EXPECT_EQ(v.filterEnv.stage, 3);
    EXPECT_EQ(v.ampEnv.value, ampBefore);
    // The second key was struck at full velocity, but a legato note keeps the velocity of the one
    // that started the envelopes.
    EXPECT_DOUBLE_EQ(v.velocity, 0.5);
}

TEST(MonoVoiceNotes, GlideModeDecidesWhenThePitchJumps)
{
    struct Case
    {
        int mode;
        bool legato; // second key pressed while the first is held
        bool glides;
    };
    // Mode 0 jumps in both situations, mode 1 glides in both, and mode 2 glides only while another
    // key is held.
    const Case cases[] = {{0, true, false},  {1, true, true},  {2, true, true},
                          {0, false, false}, {1, false, true}, {2, false, false}};
    for (const Case& c : cases)
    {
        MonoVoice v;
        prepareVoice(v, glideSettings(c.mode, 0.2));
        v.noteOn(48, 1.0f, false);
        run(v, ticksFor(0.3));
        // A hundred samples after the key is let go the envelope is still releasing, so the
        // detached case tests a missing held key and not a silent voice.
        if (!c.legato)
        {
            v.noteOff(48);
            run(v, 100);
        }
        // After 0.3 s the envelope need not have reached sustain, so the legato case is compared
        // with whatever stage it was in. A detached note must be back in attack.
        const int stageBefore = v.ampEnv.stage;
        v.noteOn(55, 1.0f, false);
        v.tick();
        // With a 0.07 s time constant, one sample moves the pitch by about 0.001 of the 7
        // semitones, so a glide is still well below 48.1 while a jump is already at 55.
        if (c.glides)
            EXPECT_LT(v.currentNote, 48.1) << "mode " << c.mode << " legato " << c.legato;
        else
            EXPECT_EQ(v.currentNote, 55.0) << "mode " << c.mode << " legato " << c.legato;
        EXPECT_EQ(v.ampEnv.stage, c.legato ? stageBefore : 1) << "mode " << c.mode << " legato " << c.legato;
    }
}

TEST(MonoVoiceNotes, TinyGlideTimeMeansNoGlide)
{
    MonoVoice v;
    // Mode 1 would glide here, so only the short time can cause the jump. If it were honoured, its
    // time constant of about 13 samples would leave the first tick near 48.9, not at 60.
    prepareVoice(v, glideSettings(1, 0.0004));
    v.noteOn(48, 1.0f, false);
    run(v, 100);
    v.noteOn(60, 1.0f, false);
    v.tick();
    EXPECT_EQ(v.currentNote, 60.0);
}

TEST(MonoVoiceNotes, FirstNoteNeverGlides)
{
    MonoVoice v;
    // Mode 1 with a long glide time is the setting most likely to glide; the first note must still
    // start on pitch because there is no earlier note to come from.
    prepareVoice(v, glideSettings(1, 0.5));
    v.noteOn(60, 1.0f, false);
    v.tick();
    EXPECT_EQ(v.currentNote, 60.0);
    EXPECT_TRUE(v.hasPlayed);
}

TEST(MonoVoiceNotes, ReleasingTheSoundingKeyReturnsToTheHeldOne)
{
    for (int mode : {0, 2})
    {
        MonoVoice v;
        prepareVoice(v, glideSettings(mode, 0.2));
        v.noteOn(48, 1.0f, false);
        v.noteOn(52, 1.0f, false);
        run(v, ticksFor(1.5));
        // 1.5 s is more than 21 time constants, so the upward glide has all but vanished and the
        // way back can be measured from 52.
        ASSERT_NEAR(v.currentNote, 52.0, 1e-6);

        v.noteOff(52);
        EXPECT_EQ(v.lastNote, 48);
        EXPECT_TRUE(v.gate);
        run(v, ticksFor(0.07));
        // The return obeys the glide mode like a new key would. In mode 2 it counts as legato,
        // since 48 was held all along, and neither envelope restarts.
        if (mode == 0)
            EXPECT_EQ(v.currentNote, 48.0);
        else
            EXPECT_NEAR(remaining(v, 52, 48), std::exp(-1.0), 0.005);
        EXPECT_EQ(v.ampEnv.stage, 3);
        EXPECT_EQ(v.filterEnv.stage, 3);
    }
}

TEST(MonoVoiceNotes, ReleasingAKeyThatIsNotSoundingChangesNothing)
{
    MonoVoice v;
    prepareVoice(v, glideSettings(2, 0.2));
    v.noteOn(48, 1.0f, false);
    v.noteOn(52, 1.0f, false);
    run(v, ticksFor(1.5));
    // The copy carries the random state, phases and filter memory too, so both voices would render
    // identical samples unless noteOff itself disturbs something.
    MonoVoice twin = v;
    v.noteOff(48);
    const std::vector<double> a = render(v, 4000), b = render(twin, 4000);
    EXPECT_EQ(a, b);
    EXPECT_EQ(v.lastNote, 52);
    EXPECT_EQ(v.heldCount, 1);
}

TEST(MonoVoiceNotes, SeventeenthKeySoundsButIsNotStored)
{
    MonoVoice v;
    prepareVoice(v, VoiceSettings{});
    for (int i = 0; i < 16; ++i) v.noteOn(40 + i, 1.0f, false);
    ASSERT_EQ(v.heldCount, 16);
    v.noteOn(70, 1.0f, false);
    v.tick();
    EXPECT_EQ(v.currentNote, 70.0);
    EXPECT_EQ(v.heldCount, 16);

    // The key being released has no slot, so nothing may be removed from the stack. The pitch
    // falls back to the newest stored key, 40 + 15 = 55, and the gate stays open.
    v.noteOff(70);
    EXPECT_EQ(v.heldCount, 16);
    EXPECT_EQ(v.lastNote, 55);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(v.held[i], 40 + i);
    EXPECT_TRUE(v.gate);
}

TEST(MonoVoiceNotes, RepressedKeyMovesToTheTopOfTheStack)
{
    MonoVoice v;
    prepareVoice(v, VoiceSettings{});
    v.noteOn(40, 1.0f, false);
    v.noteOn(43, 1.0f, false);
    v.noteOn(40, 1.0f, false);
    // The older entry for 40 is taken out and 43 moves down before 40 goes on top. A duplicate
    // left behind would keep the key held after its single noteOff.
    EXPECT_EQ(v.heldCount, 2);
    EXPECT_EQ(v.held[0], 43);
    EXPECT_EQ(v.held[1], 40);
    v.noteOff(40);
    EXPECT_EQ(v.lastNote, 43);
}

TEST(MonoVoiceNotes, SlideGlidesWithItsOwnTimeWhateverTheGlideSettings)
{
    for (int mode : {0, 1, 2})
    {
        MonoVoice v;
        // A glide time of zero would make an ordinary legato note jump in every mode, so any glide
        // seen here must come from the slide's own time.
        prepareVoice(v, glideSettings(mode, 0.0));
        v.noteOn(36, 1.0f, false);
        run(v, 1000);
        v.noteOn(43, 0.3f, true);
        // This has to be exactly one time constant of the slide, leaving 0.368 of the 7 semitones:
        // the pitch stands near 40.42.
        run(v, ticksFor(0.01925));
        EXPECT_NEAR(remaining(v, 36, 43), std::exp(-1.0), 0.005) << "mode " << mode;
        EXPECT_TRUE(v.sliding);
        EXPECT_EQ(v.velocity, 1.0); // legato: the first note's velocity stays
    }
}

TEST(MonoVoiceNotes, SlideWithoutAHeldKeyIsAnOrdinaryNote)
{
    MonoVoice v;
    prepareVoice(v, glideSettings(2, 0.2));
    v.noteOn(36, 1.0f, false);
    run(v, 1000);
    // With no key held the slide flag is ignored: the note jumps to pitch, restarts the envelope
    // and takes its own velocity.
    v.noteOff(36);
    run(v, 1000);
    v.noteOn(43, 0.25f, true);
    v.tick();
    EXPECT_EQ(v.currentNote, 43.0);
    EXPECT_FALSE(v.sliding);
    EXPECT_EQ(v.ampEnv.stage, 1);
    EXPECT_DOUBLE_EQ(v.velocity, 0.25);
}

TEST(MonoVoiceNotes, ReleaseAllForgetsKeysAndReleases)
{
    MonoVoice v;
    prepareVoice(v, VoiceSettings{});
    v.noteOn(40, 1.0f, false);
    v.noteOn(45, 1.0f, false);
    run(v, 2000);
    v.releaseAll();
    EXPECT_EQ(v.heldCount, 0);
    EXPECT_FALSE(v.gate);
    // The keys are forgotten at once, but the sound fades through the normal release. Only when
    // that has ended does the voice go idle and return exact zeros.
    EXPECT_EQ(v.ampEnv.stage, 4);
    EXPECT_EQ(v.filterEnv.stage, 4);
    run(v, ticksFor(1.0));
    EXPECT_EQ(v.ampEnv.stage, 0);
    EXPECT_EQ(v.tick(), 0.0);
}

TEST(MonoVoiceNotes, FreshNoteDrawsADetuneScaledByDrift)
{
    VoiceSettings s;
    s.driftAmount = 1.0;
    MonoVoice v;
    prepareVoice(v, s);
    // Both start outside the possible range, so the first draw replaces them.
    double lo = 10.0, hi = -10.0;
    for (int i = 0; i < 200; ++i)
    {
        v.noteOn(40, 1.0f, false);
        lo = std::min(lo, v.noteDetune);
        hi = std::max(hi, v.noteDetune);
        // Without this release the next noteOn would be legato and draw no new detune.
        v.noteOff(40);
    }
    EXPECT_GE(lo, -2.5);
    EXPECT_LE(hi, 2.5);
    // The outer bounds alone would also pass if the detune hardly varied; these require the draws
    // to spread over most of the 2.5 cents either way. The seed is fixed, so the outcome is the
    // same on every run.
    EXPECT_LT(lo, -2.0);
    EXPECT_GT(hi, 2.0);

    s.driftAmount = 0.0;
    v.applySettings(s);
    v.noteOn(40, 1.0f, false);
    EXPECT_EQ(v.noteDetune, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Envelopes

TEST(MonoVoiceEnvelopes, AttackIsLinearAndTakesTheSetTime)
{
    VoiceSettings s;
    s.aAttack = 0.01; // 960 samples at 96 kHz
    MonoVoice v;
    prepareVoice(v, s);
    v.noteOn(40, 1.0f, false);
    run(v, 480);
    EXPECT_NEAR(v.ampEnv.value, 0.5, 1e-9);
    int n = 480;
    // The limit keeps a stuck attack from looping forever. One sample of slack allows for rounding
    // in the 960 summed steps.
    while (v.ampEnv.stage == 1 && n < 2000)
    {
        v.tick();
        ++n;
    }
    EXPECT_NEAR(n, 960, 1);
    EXPECT_EQ(v.ampEnv.value, 1.0);
}

TEST(MonoVoiceEnvelopes, DecayAndReleaseShrinkToATenthInTheSetTime)
{
    VoiceSettings s;
    s.aAttack = 0.0008;
    s.aDecay = 0.3;
    s.aSustain = 0.2;
    s.aRelease = 0.5;
    MonoVoice v;
    prepareVoice(v, s);
    v.noteOn(40, 1.0f, false);
    while (v.ampEnv.stage == 1) v.tick();
    // Decay aims slightly below sustain, by 0.015 of the distance from 1, so that the exponential
    // crosses the sustain level in finite time instead of creeping towards it. Here the target is
    // 0.188.
    const double target = 0.2 - 0.015 * 0.8;
    run(v, ticksFor(0.3));
    // The time constant is 0.43 of the set time, so exp(-1 / 0.43), about 0.098, of the distance
    // remains: the level is near 0.267.
    EXPECT_NEAR((v.ampEnv.value - target) / (1.0 - target), std::exp(-1.0 / 0.43), 0.002);

    while (v.ampEnv.stage == 2) v.tick();
    EXPECT_EQ(v.ampEnv.value, 0.2);
    v.noteOff(40);
    const double start = v.ampEnv.value;
    // Release uses the same overshoot, 0.015 of its starting level below zero: -0.003 from 0.2.
    // The curve therefore reaches zero, where it must stop exactly.
    const double floor = -0.015 * start;
    run(v, ticksFor(0.5));
    EXPECT_NEAR((v.ampEnv.value - floor) / (start - floor), std::exp(-1.0 / 0.43), 0.002);
    while (v.ampEnv.stage == 4) v.tick();
    EXPECT_EQ(v.ampEnv.value, 0.0);
}

TEST(MonoVoiceEnvelopes, RaisingSustainDuringDecayEndsTheDecay)
{
    VoiceSettings s;
    s.aAttack = 0.0008;
    s.aDecay = 2.0;
    s.aSustain = 0.2;
    MonoVoice v;
    prepareVoice(v, s);
    v.noteOn(40, 1.0f, false);
    run(v, ticksFor(0.3));
    ASSERT_EQ(v.ampEnv.stage, 2);
    // The level is about 0.76 by now, so the new sustain of 0.9 lies above it. A falling curve
    // could never arrive there; the next tick has to end the decay and take the new level.
    ASSERT_LT(v.ampEnv.value, 0.9);
    s.aSustain = 0.9;
    v.applySettings(s);
    v.tick();
    EXPECT_EQ(v.ampEnv.stage, 3);
    EXPECT_EQ(v.ampEnv.value, 0.9);
}

TEST(MonoVoiceEnvelopes, NewNoteDuringReleaseAttacksFromTheCurrentLevel)
{
    VoiceSettings s;
    s.aAttack = 0.05;
    MonoVoice v;
    prepareVoice(v, s);
    v.noteOn(40, 1.0f, false);
    run(v, ticksFor(0.5));
    v.noteOff(40);
    run(v, ticksFor(0.05));
    const double level = v.ampEnv.value;
    // Makes sure the level is well above zero, so that an attack restarting from silence could not
    // pass the check below.
    ASSERT_GT(level, 0.2);
    v.noteOn(43, 1.0f, false);
    v.tick();
    EXPECT_EQ(v.ampEnv.stage, 1);
    EXPECT_NEAR(v.ampEnv.value, level + v.ampEnv.attackStep, 1e-15);
}

TEST(MonoVoiceEnvelopes, VelocityScalesTheLevelByItsAmount)
{
    // The same note at velocity 1 and at the velocity under test.
    struct Case
    {
        double velToAmp;
        float velocity;
        double expectedRatio; // to the level at velocity 1
    };
    // The ratio is 1 - amount x (1 - velocity): an amount of 0.4 at velocity 0.5 gives 1 - 0.4 x
    // 0.5 = 0.8.
    const Case cases[] = {{0.0, 0.2f, 1.0}, {0.4, 0.5f, 0.8}, {1.0, 0.0f, 0.0}, {1.0, 0.25f, 0.25}};
    for (const Case& c : cases)
    {
        VoiceSettings s;
        s.velToAmp = c.velToAmp;
        s.velToFilter = 0.0; // keep the tone the same
        MonoVoice a, b;
        prepareVoice(a, s);
        prepareVoice(b, s);
        a.noteOn(40, 1.0f, false);
        b.noteOn(40, c.velocity, false);
        // Same random state and detune in both voices, so that their waveforms differ only in
        // level and the ratio of peaks is the ratio of gains.
        b.rng = a.rng;
        b.noteDetune = a.noteDetune;
        double peakA = 0.0, peakB = 0.0;
        for (int i = 0; i < 20000; ++i)
        {
            peakA = std::max(peakA, std::fabs(a.tick()));
            peakB = std::max(peakB, std::fabs(b.tick()));
        }
        EXPECT_NEAR(peakB / peakA, c.expectedRatio, 1e-6) << "amount " << c.velToAmp;
    }
}

TEST(MonoVoiceLifecycle, PrepareClearsFiltersEnvelopesAndKeysButKeepsPhases)
{
    MonoVoice v;
    prepareVoice(v, VoiceSettings{});
    v.noteOn(40, 1.0f, false);
    run(v, 3000);
    const double phase = v.osc[0].phase;
    const uint32_t rng = v.rng;
    v.prepare(44100.0);
    // The voice runs at twice the rate passed to prepare.
    EXPECT_EQ(v.sampleRate, 88200.0);
    EXPECT_EQ(v.heldCount, 0);
    EXPECT_EQ(v.ampEnv.stage, 0);
    EXPECT_EQ(v.ampEnv.value, 0.0);
    EXPECT_EQ(v.filterEnv.value, 0.0);
    for (double s : v.ladder) EXPECT_EQ(s, 0.0);
    // Phases and random state carry on across prepare, unlike the filters, envelopes and held
    // keys.
    EXPECT_EQ(v.osc[0].phase, phase);
    EXPECT_EQ(v.rng, rng);
    EXPECT_EQ(v.postFilter.z1, 0.0);
    EXPECT_EQ(v.preFilter.z1, 0.0);
}

// A block's settings that differ from the last in any one field take effect: the voice that had
// other settings before sounds exactly like one that only ever had these, and a change of rate
// counts too.
TEST(MonoVoiceLifecycle, AnySingleSettingChangedBetweenBlocksTakesEffect)
{
    using Change = void (*)(VoiceSettings&);
    // A new field in VoiceSettings needs a row here. Its value must differ from the one in base,
    // or the row compares two equal voices and proves nothing.
    const struct
    {
        const char* name;
        Change change;
    } cases[] = {
        {"range", [](VoiceSettings& s) { s.range[1] = 3; }},
        {"wave", [](VoiceSettings& s) { s.wave[0] = 0.9; }},
        {"tune", [](VoiceSettings& s) { s.tune[2] = 0.4; }},
        {"level", [](VoiceSettings& s) { s.level[2] = 0.6; }},
        {"subLevel", [](VoiceSettings& s) { s.subLevel = 0.0; }},
        {"subWidth", [](VoiceSettings& s) { s.subWidth = 0.2; }},
        {"subOctaves", [](VoiceSettings& s) { s.subOctaves = 2; }},
        {"noiseLevel", [](VoiceSettings& s) { s.noiseLevel = 0.3; }},
        {"drive", [](VoiceSettings& s) { s.drive = 0.8; }},
        {"cutoffHz", [](VoiceSettings& s) { s.cutoffHz = 900.0; }},
        {"emphasis", [](VoiceSettings& s) { s.emphasis = 0.7; }},
        {"contour", [](VoiceSettings& s) { s.contour = 0.9; }},
        {"keyTrack", [](VoiceSettings& s) { s.keyTrack = 1.0; }},
        {"velToFilter", [](VoiceSettings& s) { s.velToFilter = 0.9; }},
        {"poles", [](VoiceSettings& s) { s.poles = 2; }},
        {"resMode", [](VoiceSettings& s) { s.resMode = sorkel::ResonanceMode::sub37; }},
        {"fAttack", [](VoiceSettings& s) { s.fAttack = 0.05; }},
        {"fDecay", [](VoiceSettings& s) { s.fDecay = 0.05; }},
        {"fSustain", [](VoiceSettings& s) { s.fSustain = 0.8; }},
        {"fRelease", [](VoiceSettings& s) { s.fRelease = 0.01; }},
        {"aAttack", [](VoiceSettings& s) { s.aAttack = 0.05; }},
        {"aDecay", [](VoiceSettings& s) { s.aDecay = 0.05; }},
        {"aSustain", [](VoiceSettings& s) { s.aSustain = 0.3; }},
        {"aRelease", [](VoiceSettings& s) { s.aRelease = 0.01; }},
        {"velToAmp", [](VoiceSettings& s) { s.velToAmp = 1.0; }},
        {"glideTime", [](VoiceSettings& s) { s.glideTime = 0.1; }},
        {"glideMode", [](VoiceSettings& s) { s.glideMode = sorkel::GlideMode::always; }},
        {"lfoRate", [](VoiceSettings& s) { s.lfoRate = 11.0; }},
        {"vibrato", [](VoiceSettings& s) { s.vibrato = 0.5; }},
        {"lfoToFilter", [](VoiceSettings& s) { s.lfoToFilter = 0.5; }},
        {"lfoSquare", [](VoiceSettings& s) { s.lfoSquare = 1; }},
        {"driftAmount", [](VoiceSettings& s) { s.driftAmount = 1.0; }},
        {"bendRange", [](VoiceSettings& s) { s.bendRange = 12.0; }},
    };
    // The base has a glide, vibrato and the LFO on the cutoff, so every field is heard.
    VoiceSettings base;
    base.glideTime = 0.05;
    base.vibrato = 0.2;
    base.lfoToFilter = 0.2;
    base.level[2] = 0.3;
    for (const auto& c : cases)
    {
        VoiceSettings changed = base;
        c.change(changed);
        MonoVoice moved, fresh;
        prepareVoice(moved, base);
        moved.applySettings(base);
        // No sample is run before this, so both voices still have the same phases and random
        // state, and a difference in the output can only come from the settings.
        moved.applySettings(changed);
        prepareVoice(fresh, changed);
        // A moved cutoff glides there from the old one; that glide is not what is checked here.
        moved.cutoffLog2 = fresh.cutoffLog2;
        for (MonoVoice* v : {&moved, &fresh})
        {
            // The bend lets bendRange count, and velocities below 1 let the velocity amounts act.
            // The second key, pressed while the first is held, puts a pitch change into the
            // rendered part.
            v->bend = 0.5;
            v->noteOn(36, 0.5f, false);
            run(*v, 3000);
            v->noteOn(43, 0.5f, false);
        }
        EXPECT_EQ(render(moved, 6000), render(fresh, 6000)) << c.name;
    }

    // The same settings at another rate.
    MonoVoice moved, fresh;
    moved.prepare(44100.0);
    moved.applySettings(base);
    moved.prepare(deviceRate);
    // These settings equal the last ones applied, yet values derived from them depend on the
    // sample rate and must be worked out again after prepare.
    moved.applySettings(base);
    prepareVoice(fresh, base);
    moved.noteOn(36, 0.5f, false);
    fresh.noteOn(36, 0.5f, false);
    EXPECT_EQ(render(moved, 6000), render(fresh, 6000));
}
