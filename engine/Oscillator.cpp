#include "engine/Oscillator.h"

namespace sorkel
{

void OscShape::set(double wave) noexcept
{
    if (wave < 0.0) wave = 0.0;
    if (wave > 1.0) wave = 1.0;

    triGain = 0.0;
    sawGain = 0.0;
    sqGain = 0.0;
    width = 0.5;
    dcOffset = 0.0;
    pulseGain = 0.85;

    if (wave < 0.375)
    {
        // Rounded triangle fading into the sawtooth.
        const double m = wave / 0.375;
        zone = triangleToSaw;
        triGain = 1.15 * (1.0 - m);
        sawGain = m;
    }
    else if (wave < 0.5)
    {
        // Sawtooth fading into the square; the square is trimmed to 0.85 to sit level with it.
        const double c = (wave - 0.375) * 8.0;
        zone = sawToSquare;
        sawGain = 1.0 - c;
        sqGain = c * 0.85;
    }
    else
    {
        // Square narrowing to a 6 % pulse; the gain rises as the pulse thins so it keeps its
        // weight in the mix.
        const double w = 0.5 - (wave - 0.5) * 2.0 * 0.44;
        zone = pulse;
        width = w;
        dcOffset = 2.0 * w - 1.0;
        pulseGain = (0.5 - w) * 0.6 + 0.85;
    }
}

double Oscillator::tick(double frequency, double sampleRate, double wave) noexcept
{
    if (wave < 0.0) wave = 0.0;
    if (wave > 1.0) wave = 1.0;
    double dt = frequency / sampleRate;
    if (dt > maxPhaseIncrement) dt = maxPhaseIncrement;
    const double t = phase;

    double out;
    if (wave < 0.375)
    {
        const double tri = (4.0 * std::fabs(t - 0.5) - 1.0) * 0.79 + std::cos(2.0 * dsp::pi * t) * 0.21;
        const double saw = 2.0 * t - 1.0 - polyBlep(t, dt);
        const double m = wave / 0.375;
        out = 1.15 * (1.0 - m) * tri + m * saw;
    }
    else if (wave < 0.5)
    {
        const double saw = 2.0 * t - 1.0 - polyBlep(t, dt);
        const double half = t + 0.5 >= 1.0 ? t + 0.5 - 1.0 : t + 0.5;
        const double square = (t < 0.5 ? 1.0 : -1.0) + polyBlep(t, dt) - polyBlep(half, dt);
        const double c = (wave - 0.375) * 8.0;
        out = (1.0 - c) * saw + c * 0.85 * square;
    }
    else
    {
        const double w = 0.5 - (wave - 0.5) * 2.0 * 0.44;
        const double fall = t - w < 0.0 ? t - w + 1.0 : t - w;
        const double p = (t < w ? 1.0 : -1.0) + polyBlep(t, dt) - polyBlep(fall, dt) - (2.0 * w - 1.0);
        out = ((0.5 - w) * 0.6 + 0.85) * p;
    }

    double next = t + dt;
    if (next >= 1.0) next -= 1.0;
    phase = next;
    return out;
}

} // namespace sorkel
