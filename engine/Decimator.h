#pragma once
// The decimator that brings the voice from twice the device rate back to it: a 63-tap
// linear-phase low-pass at 0.47 of the device rate, Kaiser-windowed (beta 8), unity gain at DC.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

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
// of the signal). The four sums are the lanes of one vector, each lane the same scalar
// operations in the same order, so it gives exactly the four-sum result however wide the
// processor's vectors are.
inline double decimatorDot(const double* h, const double* x) noexcept
{
    typedef double Quad __attribute__((vector_size(32)));
    Quad s = {0.0, 0.0, 0.0, 0.0};
    int k = 0;
    for (; k + 4 <= decimatorTaps; k += 4)
    {
        Quad hk, xk;
        std::memcpy(&hk, h + k, sizeof hk);
        std::memcpy(&xk, x + k, sizeof xk);
        s += hk * xk;
    }
    double s0 = s[0];
    for (; k < decimatorTaps; ++k) s0 += h[k] * x[k];
    return (s0 + s[1]) + (s[2] + s[3]);
}

// The running decimator: the taps, the last 63 voice samples and where the next one goes.
class Decimator
{
public:
    // Designs the taps and clears the history (allocates: not for the audio thread).
    void prepare()
    {
        taps = designDecimator();
        history.assign(2 * (std::size_t) decimatorTaps, 0.0);
        pos = 0;
    }

    // Silence in the history, as after prepare.
    void reset() noexcept
    {
        std::fill(history.begin(), history.end(), 0.0);
        pos = 0;
    }

    // n output samples from n pairs of voice samples (first[i], then second[i]).
    void process(const double* first, const double* second, double* out, int n) noexcept;

    const std::vector<double>& coefficients() const noexcept { return taps; }
    size_t historySize() const noexcept { return history.size(); }

private:
    std::vector<double> taps;
    std::vector<double> history;
    int pos = 0;
};

} // namespace sorkel
