#include "engine/Decimator.h"

#include "dsp/Constants.h"
#include "dsp/WideClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

template <typename T, int V>
[[gnu::always_inline]] inline void Decimator::sums(const double* f, const double* s, double* y) const noexcept
{
    constexpr int lanes = dsp::laneCount<T>;
    const auto at = [](const double* p) noexcept __attribute__((always_inline))
    {
        if constexpr (lanes == 4)
            return dsp::loadQuad(p);
        else
            return *p;
    };
    const double* h = taps.data();
    T a[4][static_cast<std::size_t>(V)];
    for (int v = 0; v < V; ++v)
        for (int j = 0; j < 4; ++j) a[j][v] = dsp::splat<T>(0.0);
    for (int k = 0; k + 4 <= decimatorTaps; k += 4)
    {
        const T h0 = dsp::splat<T>(h[k]), h1 = dsp::splat<T>(h[k + 1]);
        const T h2 = dsp::splat<T>(h[k + 2]), h3 = dsp::splat<T>(h[k + 3]);
        for (int v = 0; v < V; ++v)
        {
            const int o = lanes * v + k / 2;
            a[0][v] += h0 * at(s + o);
            a[1][v] += h1 * at(f + o + 1);
            a[2][v] += h2 * at(s + o + 1);
            a[3][v] += h3 * at(f + o + 2);
        }
    }
    for (int v = 0; v < V; ++v)
    {
        const int o = lanes * v;
        a[0][v] += dsp::splat<T>(h[60]) * at(s + o + 30);
        a[0][v] += dsp::splat<T>(h[61]) * at(f + o + 31);
        a[0][v] += dsp::splat<T>(h[62]) * at(s + o + 31);
        const T r = (a[0][v] + a[1][v]) + (a[2][v] + a[3][v]);
        if constexpr (lanes == 4)
            dsp::storeQuad(y + lanes * v, r);
        else
            y[v] = r;
    }
}

namespace
{

// to[0 .. m - 1] = from[0 .. m - 1], four at a time, first to last: also right where the two
// overlap with to below from (as when the history moves down its line). Plain copies of short
// runs, spelled out: the compiler's own form for a copy of unknown length is a string
// instruction whose start-up costs more than these runs take.
[[gnu::always_inline]] inline void copyForward(double* to, const double* from, int m) noexcept
{
    int i = 0;
    for (; i + 4 <= m; i += 4) dsp::storeQuad(to + i, dsp::loadQuad(from + i));
    for (; i < m; ++i) to[i] = from[i];
}

} // namespace

[[gnu::always_inline]] inline void Decimator::outputs(const double* f, const double* s, double* out, int from,
                                                      int to) const noexcept
{
    int i = from;
    // Eight outputs at a time (two vectors of four), then one by one.
    for (; i + 8 <= to; i += 8) sums<dsp::Quad, 2>(f + i, s + i, out + i);
    for (; i < to; ++i) sums<double, 1>(f + i, s + i, out + i);
}

SORKEL_WIDE_CLONES void Decimator::process(const double* first, const double* second, double* out,
                                           int n) noexcept
{
    const int fromLines = std::min(n, head);
    copyForward(firstLine + reach, first, fromLines);
    copyForward(secondLine + reach, second, fromLines);
    outputs(firstLine, secondLine, out, 0, fromLines);
    if (n > head)
    {
        // Output i >= head reads pairs i - 31 .. i of the block itself. Offset by the head
        // first, so that no pointer lies before the block's start.
        constexpr int back = head - reach;
        outputs(first + back, second + back, out + head, 0, n - head);
    }
    // The last pairs stay as the history of the next ones.
    if (n >= reach)
    {
        copyForward(firstLine, first + n - reach, reach);
        copyForward(secondLine, second + n - reach, reach);
    }
    else
    {
        copyForward(firstLine, firstLine + n, reach);
        copyForward(secondLine, secondLine + n, reach);
    }
}

} // namespace sorkel
