#pragma once
// The drive in front of the ladder: two asymmetric soft clippers in series. The first
// (x / (1 + |x|^2.5)^0.4) rounds the signal gently, the second (x / (1 + |x|^6)^(1/6)) is much
// harder and takes the drive gain. Both run on a small fixed bias, which makes them lopsided and
// adds even harmonics; subtracting each curve's value at its bias keeps silence silent.

#include <cmath>

namespace sorkel
{

struct MultiDrive
{
    // Value of each curve at its bias point, computed once with the same arithmetic the
    // per-sample path uses, so that a zero input gives exactly zero output.
    static const double a0; // softClip25(0.04) = 0.03999488114658648
    static const double b0; // softClip6(0.12)  = 0.11999994028042403

    // x / (1 + |x|^2.5)^0.4
    static double softClip25(double x) noexcept
    {
        return x / std::pow(1.0 + std::pow(std::fabs(x), 2.5), 0.4);
    }

    // x / (1 + |x|^6)^(1/6)
    static double softClip6(double x) noexcept
    {
        return x / std::pow(1.0 + std::pow(std::fabs(x), 6.0), 1.0 / 6.0);
    }

    // The driven sample for input x and the (linear) drive gain.
    static double process(double x, double gain) noexcept
    {
        const double y = 0.467 * x + 0.04;
        const double y1 = softClip25(y) - a0;
        const double z = 0.52 * gain * y1 + 0.12;
        const double y2 = softClip6(z) - b0;
        return 0.6588700378850271 * y2;
    }
};

} // namespace sorkel
