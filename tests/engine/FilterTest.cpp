#include "engine/MonoVoice.h"

#include "VoiceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

// The four-lane kernels are inline (see dsp/Lanes.h on GCC's calling-convention note).
#pragma GCC diagnostic ignored "-Wpsabi"

using sorkel::MonoVoice;
using sorkel::MultiDrive;
using sorkel::VoiceSettings;
using namespace voicetest;

namespace
{

// A quiet sawtooth on A1 (55 Hz, so every harmonic lands on a whole number of Hz), small enough
// that the drive, the ladder's input stage and its shaper stay nearly linear.
VoiceSettings quietSaw(double cutoffHz, int poles)
{
    VoiceSettings s = cleanSettings();
    s.level[0] = 0.1;
    s.range[0] = 2;
    s.wave[0] = 0.375;
    s.cutoffHz = cutoffHz;
    s.poles = poles;
    s.resMode = sorkel::ResonanceMode::sub37;
    return s;
}

std::vector<double> renderNote(const VoiceSettings& s, int note, double seconds)
{
    MonoVoice v;
    prepareVoice(v, s);
    v.noteOn(note, 1.0f, false);
    return render(v, ticksFor(seconds));
}

// Level of harmonic n of the 55 Hz saw, measured over the second after a 0.2 s settle.
double harmonic(const std::vector<double>& x, int n)
{
    return toneAmplitude(x, 55.0 * n, voiceRate, (size_t) ticksFor(0.2));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Cutoff

TEST(VoiceFilter, CutoffStaysBetween15HzAnd045TimesTheRate)
{
    struct Case
    {
        double cutoffHz, contour, keyTrack;
        int note;
        double expectedHz;
    };
    const Case cases[] = {
        {10.0, 0.0, 1.0, 0, 15.0},        // far below: key tracking pulls it down four octaves
        {1.0, 0.0, 0.0, 48, 15.0},        // the parameter itself is floored at 10 Hz, then 15 Hz
        {20000.0, 1.0, 0.0, 48, 43200.0}, // the envelope's peak adds five octaves
        {1000.0, 0.0, 0.0, 48, 1000.0},
    };
    for (const Case& c : cases)
    {
        VoiceSettings s = cleanSettings();
        s.cutoffHz = c.cutoffHz;
        s.contour = c.contour;
        s.keyTrack = c.keyTrack;
        s.fAttack = 0.0008;
        s.fSustain = 1.0;
        MonoVoice v;
        prepareVoice(v, s);
        v.noteOn(c.note, 1.0f, false);
        run(v, 1000);
        EXPECT_NEAR(v.displayCutoffHz, c.expectedHz, c.expectedHz * 1e-9) << "cutoff " << c.cutoffHz;
    }
}

TEST(VoiceFilter, ModulationMovesTheCutoffInOctaves)
{
    struct Case
    {
        const char* what;
        double keyTrack, velToFilter, lfoToFilter;
        int note;
        float velocity;
        double lowOctaves, highOctaves; // range of the cutoff over one LFO cycle, octaves
    };
    const Case cases[] = {
        {"full key tracking an octave up", 1.0, 0.0, 0.0, 60, 1.0f, 1.0, 1.0},
        {"two-thirds key tracking two octaves down", 0.67, 0.0, 0.0, 24, 1.0f, -1.34, -1.34},
        {"velocity 0.6 is neutral", 0.0, 1.0, 0.0, 48, 0.6f, 0.0, 0.0},
        {"full velocity amount at velocity 1", 0.0, 1.0, 0.0, 48, 1.0f, 0.8, 0.8},
        {"full velocity amount at velocity 0", 0.0, 1.0, 0.0, 48, 0.0f, -1.2, -1.2},
        {"full LFO amount", 0.0, 0.0, 1.0, 48, 1.0f, -2.0, 2.0},
    };
    for (const Case& c : cases)
    {
        VoiceSettings s = cleanSettings();
        s.cutoffHz = 500.0;
        s.keyTrack = c.keyTrack;
        s.velToFilter = c.velToFilter;
        s.lfoToFilter = c.lfoToFilter;
        s.lfoRate = 10.0;
        MonoVoice v;
        prepareVoice(v, s);
        v.noteOn(c.note, c.velocity, false);
        double lo = 1e9, hi = 0.0;
        for (int i = 0; i < ticksFor(0.1); ++i)
        {
            v.tick();
            lo = std::min(lo, v.displayCutoffHz);
            hi = std::max(hi, v.displayCutoffHz);
        }
        EXPECT_NEAR(std::log2(lo / 500.0), c.lowOctaves, 1e-3) << c.what;
        EXPECT_NEAR(std::log2(hi / 500.0), c.highOctaves, 1e-3) << c.what;
    }
}

TEST(VoiceFilter, CutoffChangeGlidesOverAbout12ms)
{
    VoiceSettings s = cleanSettings();
    s.cutoffHz = 400.0;
    MonoVoice v;
    prepareVoice(v, s);
    v.noteOn(48, 1.0f, false);
    v.tick();
    EXPECT_NEAR(v.displayCutoffHz, 400.0, 1e-9); // the first block sets it without a sweep
    run(v, 1000);

    s.cutoffHz = 1600.0;
    v.applySettings(s);
    v.tick();
    EXPECT_LT(v.displayCutoffHz, 402.0);
    run(v, ticksFor(0.012) - 1);
    // One time constant: 63 % of the two octaves.
    EXPECT_NEAR(std::log2(v.displayCutoffHz / 400.0), 2.0 * (1.0 - std::exp(-1.0)), 0.01);
    run(v, ticksFor(0.3));
    EXPECT_NEAR(v.displayCutoffHz, 1600.0, 0.01);
}

// ---------------------------------------------------------------------------------------------
// Resonance characters

TEST(VoiceFilter, EmphasisLawsOfBothCharacters)
{
    struct Case
    {
        sorkel::ResonanceMode resMode;
        double emphasis;
        int note;
        double k, J;
    };
    constexpr auto sub37 = sorkel::ResonanceMode::sub37, morbido = sorkel::ResonanceMode::tavloMorbido;
    const Case cases[] = {
        {sub37, 1.0, 48, 3.97, 1.0}, // "Sub 37": up to the edge of self-oscillation
        {sub37, 0.5, 48, 4.0 * std::pow(0.5, 0.75), 1.0},
        {sub37, 0.0, 48, 0.0, 1.0},
        {morbido, 1.0, 48, 3.9, 3.145}, // "Tavlo morbido" at full emphasis
        {morbido, 1.0, 36, 3.9, 3.145},
        {morbido, 1.0, 24, 3.9 * 0.825, 1.0 + 0.55 * 3.9 * 0.825}, // reduced on low notes
        {morbido, 1.0, 12, 2.535, 1.0 + 0.55 * 2.535},
        {morbido, 1.0, 0, 2.535, 1.0 + 0.55 * 2.535},
        {morbido, 0.0, 48, 0.0, 1.0},
    };
    for (const Case& c : cases)
    {
        VoiceSettings s = cleanSettings();
        s.resMode = c.resMode;
        s.emphasis = c.emphasis;
        MonoVoice v;
        prepareVoice(v, s);
        v.noteOn(c.note, 1.0f, false);
        v.tick();
        EXPECT_NEAR(v.displayFeedback, c.k, 1e-12) << "mode " << (int) c.resMode << " note " << c.note;
        EXPECT_NEAR(v.displayGain, c.J, 1e-12) << "mode " << (int) c.resMode << " note " << c.note;
    }
}

TEST(VoiceFilter, EverySlopeShowsTheResonancePeak)
{
    for (int poles = 1; poles <= 4; ++poles)
    {
        VoiceSettings flat = quietSaw(880.0, poles);
        VoiceSettings peaked = flat;
        peaked.emphasis = 0.9;
        const std::vector<double> a = renderNote(flat, 33, 1.2), b = renderNote(peaked, 33, 1.2);
        // Level at the cutoff (harmonic 16) against the level three octaves below.
        const double lift = (harmonic(b, 16) / harmonic(b, 2)) / (harmonic(a, 16) / harmonic(a, 2));
        EXPECT_GT(dB(lift), 12.0) << "poles " << poles;
    }
}

TEST(VoiceFilter, SlopeFallsSixDbPerOctavePerPole)
{
    const std::vector<double> open = renderNote(quietSaw(1e6, 4), 33, 1.2);
    for (int poles = 1; poles <= 4; ++poles)
    {
        const std::vector<double> x = renderNote(quietSaw(880.0, poles), 33, 1.2);
        // Three octaves above the cutoff (7040 Hz): one pole gives 1 / sqrt(1 + 64).
        const double atten = dB(harmonic(x, 128) / harmonic(open, 128));
        EXPECT_NEAR(atten, poles * dB(1.0 / std::sqrt(65.0)), 1.0) << "poles " << poles;
        // Well below the cutoff the level is that of the open filter.
        EXPECT_NEAR(dB(harmonic(x, 1) / harmonic(open, 1)), 0.0, 0.1) << "poles " << poles;
    }
}

// ---------------------------------------------------------------------------------------------
// Drive

TEST(VoiceFilter, DriveGainRisesToThirteenDb)
{
    struct Case
    {
        double drive, gain;
    };
    const Case cases[] = {{0.0, 1.0},
                          {1.0, std::pow(10.0, 13.3 / 20.0)},
                          {1.5, std::pow(10.0, 13.3 / 20.0)},
                          {-0.3, 1.0},
                          {0.5, std::pow(10.0, std::pow(0.5, 1.2) * 13.3 / 20.0)}};
    for (const Case& c : cases)
    {
        VoiceSettings s;
        s.drive = c.drive;
        MonoVoice v;
        prepareVoice(v, s);
        run(v, 30000); // the gain glides with a 500-sample time constant
        EXPECT_NEAR(v.driveGain, c.gain, 1e-9) << "drive " << c.drive;
    }
    EXPECT_NEAR(std::pow(10.0, 13.3 / 20.0), 4.624, 5e-4);
}

TEST(VoiceFilter, SoftCharacterTakesBackMostOfTheDriveLevel)
{
    // With no emphasis both characters filter alike; only the level compensation differs.
    VoiceSettings s;
    s.drive = 1.0;
    s.emphasis = 0.0;
    s.driftAmount = 0.0;
    VoiceSettings sub37 = s;
    sub37.resMode = sorkel::ResonanceMode::sub37;
    const std::vector<double> soft = renderNote(s, 40, 0.5), full = renderNote(sub37, 40, 0.5);
    double es = 0.0, ef = 0.0;
    for (size_t i = 0; i < soft.size(); ++i)
    {
        es += soft[i] * soft[i];
        ef += full[i] * full[i];
    }
    EXPECT_NEAR(10.0 * std::log10(es / ef), -11.305, 1e-6);
}

TEST(VoiceFilter, SilenceInGivesExactSilenceOut)
{
    for (auto mode : {sorkel::ResonanceMode::tavloMorbido, sorkel::ResonanceMode::sub37})
    {
        for (double drive : {0.0, 0.4, 1.0})
        {
            VoiceSettings s;
            s.level[0] = s.level[1] = s.level[2] = 0.0;
            s.subLevel = 0.0;
            s.noiseLevel = 0.0;
            s.drive = drive;
            s.resMode = mode;
            s.emphasis = 0.95;
            MonoVoice v;
            prepareVoice(v, s);
            v.noteOn(40, 1.0f, false);
            bool allZero = true;
            for (int i = 0; i < 20000; ++i) allZero = allZero && v.tick() == 0.0;
            EXPECT_TRUE(allZero) << "mode " << (int) mode << " drive " << drive;
        }
    }
    for (double gain : {1.0, 2.0, 4.624}) EXPECT_EQ(MultiDrive::process(0.0, gain), 0.0);
}

TEST(VoiceFilter, DriveIsALopsidedSoftClipper)
{
    // A loud sine comes out bounded and with a second harmonic (the biases make the curves
    // asymmetric); a quiet one passes nearly clean.
    const int n = 96000;
    const double f = 100.0;
    for (double amp : {0.01, 3.0})
    {
        std::vector<double> y((size_t) n);
        double peak = 0.0;
        for (int i = 0; i < n; ++i)
        {
            y[(size_t) i] = MultiDrive::process(amp * std::sin(2.0 * M_PI * f * i / 96000.0), 4.624);
            peak = std::max(peak, std::fabs(y[(size_t) i]));
        }
        const double h1 = toneAmplitude(y, f, 96000.0), h2 = toneAmplitude(y, 2.0 * f, 96000.0);
        EXPECT_LT(peak, 0.6588700378850271 * 1.2);
        if (amp > 1.0)
            EXPECT_GT(dB(h2 / h1), -40.0);
        else
            EXPECT_LT(dB(h2 / h1), -40.0);
    }
}

TEST(VoiceFilter, DriveFollowsItsCurvesFromWhispersToOverloadOnEveryLaneWidth)
{
    // The curves written with pow(), against the drive the voice runs one, two and four samples
    // at a time: inputs from -60 dB to +60 dB of either sign at every drive gain, which walks
    // both curves through every octave their powers meet, and far past what a voice gives.
    const auto plain = [](double x, double gain)
    {
        const auto curve = [](double v, double power, double root)
        { return v / std::pow(1.0 + std::pow(std::fabs(v), power), 1.0 / root); };
        const double y1 = curve(0.467 * x + 0.04, 2.5, 2.5) - curve(0.04, 2.5, 2.5);
        return 0.6588700378850271 * (curve(0.52 * gain * y1 + 0.12, 6.0, 6.0) - curve(0.12, 6.0, 6.0));
    };
    double worst = 0.0;
    for (double gain : {1.0, 1.7, 2.9, 4.624})
        for (int i = 0; i < 4800; i += 4)
        {
            double x[4], g[4];
            for (int j = 0; j < 4; ++j)
            {
                x[j] = ((i + j) % 2 ? -1.0 : 1.0) * std::pow(10.0, -3.0 + 6.0 * (i + j) / 4800.0);
                g[j] = gain * (1.0 - 0.01 * j);
            }
            const sorkel::dsp::Quad four = MultiDrive::process(sorkel::dsp::Quad{x[0], x[1], x[2], x[3]},
                                                               sorkel::dsp::Quad{g[0], g[1], g[2], g[3]});
            const sorkel::dsp::Pair two =
                MultiDrive::process(sorkel::dsp::Pair{x[2], x[3]}, sorkel::dsp::Pair{g[2], g[3]});
            for (int j = 0; j < 4; ++j)
            {
                const double one = MultiDrive::process(x[j], g[j]);
                worst = std::max(worst, std::fabs(one - plain(x[j], g[j])));
                ASSERT_EQ(four[j], one) << "x " << x[j] << " gain " << g[j];
                if (j >= 2) ASSERT_EQ(two[j - 2], one) << "x " << x[j] << " gain " << g[j];
            }
        }
    EXPECT_LT(worst, 1e-14);
    std::printf("[ drive    ] max |drive - pow() curves| %.3g\n", worst);
}
