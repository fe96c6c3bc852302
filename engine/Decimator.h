#pragma once
// The decimator that brings the voice from twice the device rate back to it: a 63-tap
// linear-phase low-pass at 0.47 of the device rate, Kaiser-windowed (beta 8), unity gain at DC.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "dsp/Lanes.h"

namespace sorkel
{

constexpr int decimatorTaps = 63;

// Modified Bessel function of the first kind, order 0, summed as its power series until a
// term falls below 1e-17 of the sum.
double besselI0(double x);

// The 63 taps.
std::vector<double> designDecimator();

// Sum of h[k] * x[k] over the 63 taps. Four running sums instead of one let the additions
// overlap; the result differs from the plain left-to-right sum only by rounding (about 1e-16
// of the signal). The sums run two to a lane pair (s0, s1 and s2, s3), each lane the same
// scalar operations in the same order, so the pairs give exactly the four-sum result.
inline double decimatorDot(const double* h, const double* x) noexcept
{
    dsp::Pair s01 = {0.0, 0.0}, s23 = {0.0, 0.0};
    int k = 0;
    for (; k + 4 <= decimatorTaps; k += 4)
    {
        dsp::Pair h01, x01, h23, x23;
        std::memcpy(&h01, h + k, sizeof h01);
        std::memcpy(&x01, x + k, sizeof x01);
        std::memcpy(&h23, h + k + 2, sizeof h23);
        std::memcpy(&x23, x + k + 2, sizeof x23);
        s01 += h01 * x01;
        s23 += h23 * x23;
    }
    double s0 = s01[0];
    for (; k < decimatorTaps; ++k) s0 += h[k] * x[k];
    return (s0 + s01[1]) + (s23[0] + s23[1]);
}

// The running decimator: the taps, the last 63 voice samples and where the next one goes.
class Decimator
{
public:
    // Designs the taps and clears the history (allocates: not for the audio thread).
    void prepare()
    {
        taps = designDecimator();
        history.assign(2 * decimatorTaps, 0.0);
        pos = 0;
    }

    // Silence in the history, as after prepare.
    void reset() noexcept
    {
        std::fill(history.begin(), history.end(), 0.0);
        pos = 0;
    }

    // n output samples from n pairs of voice samples (first[i], then second[i]).
    void process(const double* first, const double* second, double* out, int n) noexcept
    {
        const double* h = taps.data();
        double* x = history.data();
        for (int i = 0; i < n; ++i)
        {
            // The history is kept twice so the taps read contiguous cells without wrapping.
            for (const double v : {first[i], second[i]})
            {
                x[pos] = v;
                x[pos + decimatorTaps] = v;
                pos = pos + 1 == decimatorTaps ? 0 : pos + 1;
            }
            out[i] = decimatorDot(h, x + pos);
        }
    }

    const std::vector<double>& coefficients() const noexcept { return taps; }
    size_t historySize() const noexcept { return history.size(); }

private:
    std::vector<double> taps;
    std::vector<double> history;
    int pos = 0;
};

} // namespace sorkel
