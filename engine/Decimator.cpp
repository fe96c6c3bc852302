#include "engine/Decimator.h"

#include "dsp/Constants.h"
#include "dsp/WideClones.h"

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

SORKEL_WIDE_CLONES void Decimator::process(const double* first, const double* second, double* out,
                                           int n) noexcept
{
    const double* h = taps.data();
    double* x = history.data();
    int p = pos;
    for (int i = 0; i < n; ++i)
    {
        // The history is kept twice so the taps read contiguous cells without wrapping.
        for (const double v : {first[i], second[i]})
        {
            x[p] = v;
            x[p + decimatorTaps] = v;
            p = p + 1 == decimatorTaps ? 0 : p + 1;
        }
        out[i] = decimatorDot(h, x + p);
    }
    pos = p;
}

} // namespace sorkel
