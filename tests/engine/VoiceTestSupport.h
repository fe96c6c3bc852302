#pragma once
// Shared helpers of the voice tests: a prepared voice, rendering, and measurements of rendered
// audio (pitch from zero crossings, level of one frequency).

#include "engine/MonoVoice.h"

#include <cmath>
#include <vector>

namespace voicetest
{

constexpr double deviceRate = 48000.0;
constexpr double voiceRate = 2.0 * deviceRate;

// A clean test patch: one oscillator's worth of sound, wide open filter, no drift, no
// modulation, no velocity or key influence on the cutoff.
inline sorkel::VoiceSettings cleanSettings()
{
    sorkel::VoiceSettings s;
    s.level[0] = s.level[1] = s.level[2] = 0.0;
    s.subLevel = 0.0;
    s.noiseLevel = 0.0;
    s.drive = 0.0;
    s.cutoffHz = 20000.0;
    s.emphasis = 0.0;
    s.contour = 0.0;
    s.keyTrack = 0.0;
    s.velToFilter = 0.0;
    s.velToAmp = 0.0;
    s.driftAmount = 0.0;
    s.aAttack = 0.001;
    s.aSustain = 1.0;
    return s;
}

inline void prepareVoice(sorkel::MonoVoice& v, const sorkel::VoiceSettings& s)
{
    v.prepare(deviceRate);
    v.applySettings(s);
}

inline std::vector<double> render(sorkel::MonoVoice& v, int ticks)
{
    std::vector<double> out((size_t) ticks);
    for (double& x : out) x = v.tick();
    return out;
}

inline void run(sorkel::MonoVoice& v, int ticks)
{
    for (int i = 0; i < ticks; ++i) v.tick();
}

inline int ticksFor(double seconds)
{
    return (int) std::lround(seconds * voiceRate);
}

// Mean frequency from the upward zero crossings (linearly interpolated) after skip samples.
inline double zeroCrossingHz(const std::vector<double>& x, double fs, size_t skip = 0)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (size_t i = skip + 1; i < x.size(); ++i)
    {
        if (x[i - 1] < 0.0 && x[i] >= 0.0)
        {
            const double t = (double) (i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
            if (first < 0.0) first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2) return 0.0;
    return (count - 1) * fs / (last - first);
}

inline double cents(double measured, double expected)
{
    return 1200.0 * std::log2(measured / expected);
}

// Amplitude of the component at freq over x[skip..] (Goertzel, Hann window, scaled so that a
// sine of amplitude A reads A).
inline double toneAmplitude(const std::vector<double>& x, double freq, double fs, size_t skip = 0)
{
    const size_t n = x.size() - skip;
    const double w = 2.0 * M_PI * freq / fs;
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double win = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double) i / (double) (n - 1));
        re += win * x[skip + i] * std::cos(w * (double) i);
        im -= win * x[skip + i] * std::sin(w * (double) i);
        wsum += win;
    }
    return 2.0 * std::sqrt(re * re + im * im) / wsum;
}

inline double dB(double ratio)
{
    return 20.0 * std::log10(ratio);
}

} // namespace voicetest
