#pragma once
// Measurements the processor and tool tests make on rendered audio.

#include <algorithm>
#include <cmath>

namespace testsupport
{

// Frequency of a periodic signal from its upward zero crossings, interpolated between samples,
// over [from, to). A crossing only counts once the signal has swung well below zero since the
// last one, so ripple near zero cannot add crossings.
inline double pitchHz(const float* x, int from, int to, double fs)
{
    float peak = 0.0f;
    for (int i = from; i < to; ++i) peak = std::max(peak, std::abs(x[i]));
    const float arm = -0.3f * peak;
    bool armed = false;
    double first = -1.0, last = -1.0;
    int count = 0;
    for (int i = from + 1; i < to; ++i)
    {
        if (x[i] < arm) armed = true;
        if (armed && x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (i - 1) + (double) -x[i - 1] / ((double) x[i] - (double) x[i - 1]);
            if (first < 0.0) first = t;
            last = t;
            ++count;
            armed = false;
        }
    }
    return count < 2 ? 0.0 : (count - 1) * fs / (last - first);
}

} // namespace testsupport
