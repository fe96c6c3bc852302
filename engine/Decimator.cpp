#include "engine/Decimator.h"

#include "dsp/Constants.h"

#include <cmath>

namespace sorkel
{

double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 500; ++k)
    {
        term *= q / ((double) k * (double) k);
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

std::vector<double> designDecimator()
{
    const double beta = 8.0;
    const double i0Beta = besselI0(beta);
    std::vector<double> h((size_t) decimatorTaps);
    double sum = 0.0;
    for (int n = 0; n < decimatorTaps; ++n)
    {
        const int t = n - 31;
        // Windowed sinc with its cutoff at 0.47 of the device rate (0.235 of the voice rate).
        const double s = t == 0 ? 0.47 : std::sin(0.47 * dsp::pi * t) / (dsp::pi * t);
        const double x = n / 31.0 - 1.0;
        const double w = besselI0(beta * std::sqrt(1.0 - x * x)) / i0Beta;
        h[(size_t) n] = s * w;
        sum += h[(size_t) n];
    }
    for (auto& c : h) c /= sum;
    return h;
}

} // namespace sorkel
