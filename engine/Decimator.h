#pragma once
// The decimator that brings the voice from twice the device rate back to it: a 63-tap
// linear-phase low-pass at 0.47 of the device rate, Kaiser-windowed (beta 8), unity gain at DC.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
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

// The running decimator: the taps and the voice samples they still reach, kept as two lines,
// one per phase of the pair (the first and the second voice sample of each output sample).
//
// Output i is decimatorDot over the 63 voice samples ending with pair i, oldest first: tap k
// meets the second sample of pair i - 31 + k / 2 for even k and the first sample of pair
// i - 31 + (k + 1) / 2 for odd k. Laid out by phase, each tap reads consecutive cells for
// consecutive outputs, so four outputs are one vector of each line and the four sums of four
// outputs run side by side, every lane doing the scalar operations of decimatorDot in its order.
//
// The block's own pairs come laid out by phase already (first[] and second[]): only the first
// outputs of a block, whose taps reach back into the previous one, read the lines, where the
// block's first pairs are put behind the history; every later output reads the block's pairs
// where they lie.
class Decimator
{
public:
    static constexpr int reach = 31; // earlier pairs the taps reach back to
    static constexpr int head = 32;  // outputs of a block that read the lines

    // Designs the taps and clears the history (allocates: not for the audio thread).
    void prepare()
    {
        taps = designDecimator();
        reset();
    }

    // Silence in the history, as after prepare.
    void reset() noexcept
    {
        std::fill(std::begin(firstLine), std::end(firstLine), 0.0);
        std::fill(std::begin(secondLine), std::end(secondLine), 0.0);
    }

    // n output samples from n pairs of voice samples (first[i], then second[i]). out must not
    // overlap first or second: the later outputs read the block's pairs where they lie.
    void process(const double* first, const double* second, double* out, int n) noexcept;

    const std::vector<double>& coefficients() const noexcept { return taps; }
    // Voice samples kept between blocks: the last 31 pairs.
    size_t historySize() const noexcept { return 2 * (size_t) reach; }

private:
    std::vector<double> taps;
    double firstLine[reach + head] = {};
    double secondLine[reach + head] = {};

    // Outputs from .. to - 1 into out[from .. to - 1], eight at a time, then one by one, from
    // voice samples laid out by phase: output i's oldest pair is f[i] and s[i] (the cells of
    // pair i - 31).
    void outputs(const double* f, const double* s, double* out, int from, int to) const noexcept;

    // Outputs 0 .. lanes of T * V - 1 of f and s into y. T is double (one output) or Quad (four
    // consecutive outputs).
    template <typename T, int V> void sums(const double* f, const double* s, double* y) const noexcept;
};

} // namespace sorkel
