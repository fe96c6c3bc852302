#pragma once
// Second-order section in transposed direct form II, with the audio-cookbook designs the voice,
// the mix stage and the effect routing use. a0 is normalised to 1.

#include <cmath>

#include "dsp/Constants.h"

namespace sorkel
{

struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    double process(double x) noexcept
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void clear() noexcept { z1 = z2 = 0.0; }

    void setIdentity() noexcept
    {
        b0 = 1.0;
        b1 = b2 = a1 = a2 = 0.0;
    }

    // Low-pass with alpha = sin(w0) / d (d = 2Q).
    void setLowPass(double f0, double fs, double d) noexcept
    {
        const double w0 = 2.0 * dsp::pi * f0 / fs;
        const double alpha = std::sin(w0) / d;
        const double c = std::cos(w0);
        b0 = (1.0 - c) / 2.0 / (1.0 + alpha);
        b1 = (1.0 - c) / (1.0 + alpha);
        b2 = b0;
        a1 = -2.0 * c / (1.0 + alpha);
        a2 = (1.0 - alpha) / (1.0 + alpha);
    }

    // High-pass with alpha = sin(w0) / d (d = 2Q).
    void setHighPass(double f0, double fs, double d) noexcept
    {
        const double w0 = 2.0 * dsp::pi * f0 / fs;
        const double alpha = std::sin(w0) / d;
        const double c = std::cos(w0);
        b0 = (1.0 + c) / 2.0 / (1.0 + alpha);
        b1 = -(1.0 + c) / (1.0 + alpha);
        b2 = b0;
        a1 = -2.0 * c / (1.0 + alpha);
        a2 = (1.0 - alpha) / (1.0 + alpha);
    }
};

} // namespace sorkel
