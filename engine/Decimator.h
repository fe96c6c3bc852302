#pragma once
// The decimator that brings the voice from twice the device rate back to it: a 63-tap
// linear-phase low-pass at 0.47 of the device rate, Kaiser-windowed (beta 8), unity gain at DC.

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
// of the signal).
inline double decimatorDot(const double* h, const double* x) noexcept
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int k = 0;
    for (; k + 4 <= decimatorTaps; k += 4)
    {
        s0 += h[k] * x[k];
        s1 += h[k + 1] * x[k + 1];
        s2 += h[k + 2] * x[k + 2];
        s3 += h[k + 3] * x[k + 3];
    }
    for (; k < decimatorTaps; ++k) s0 += h[k] * x[k];
    return (s0 + s1) + (s2 + s3);
}

} // namespace sorkel
