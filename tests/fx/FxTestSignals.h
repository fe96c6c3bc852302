#pragma once
// Test signals the effect tests share: sines, squares, a decaying saw bass line and repeatable
// white noise, as double sample vectors.

#include <cmath>
#include <cstdint>
#include <vector>

namespace fxtest
{

using Signal = std::vector<double>;

inline Signal sine(double rate, double hz, double amp, double seconds)
{
    Signal s((size_t) (rate * seconds));
    for (size_t i = 0; i < s.size(); ++i) s[i] = amp * std::sin(2.0 * M_PI * hz * (double) i / rate);
    return s;
}

inline Signal square(double rate, double hz, double amp, double seconds)
{
    Signal s = sine(rate, hz, 1.0, seconds);
    for (double& x : s) x = x >= 0.0 ? amp : -amp;
    return s;
}

// A bass line of saw notes with a decaying envelope, peaking at amp.
inline Signal bassLine(double rate, double amp, double seconds)
{
    Signal s((size_t) (rate * seconds));
    const double notes[] = {55.0, 82.4, 41.2, 110.0};
    const size_t noteLength = (size_t) (rate * 0.25);
    double phase = 0.0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const size_t k = i / noteLength;
        phase += notes[k % 4] / rate;
        phase -= std::floor(phase);
        const double t = (double) (i - k * noteLength) / rate;
        s[i] = amp * (2.0 * phase - 1.0) * std::exp(-4.0 * t);
    }
    return s;
}

// White noise from a fixed linear congruential generator, in [-amp, amp].
inline Signal noise(double rate, double amp, double seconds)
{
    Signal s((size_t) (rate * seconds));
    uint32_t x = 22222u;
    for (double& v : s)
    {
        x = x * 1664525u + 1013904223u;
        v = amp * ((double) x / 2147483648.0 - 1.0);
    }
    return s;
}

} // namespace fxtest
