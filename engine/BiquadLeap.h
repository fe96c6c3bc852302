#pragma once
// Carries a biquad's state across a stretch of input without computing its output. A section in
// transposed direct form II is a linear system on its two state words, s' = A s + B x, so the
// state after m samples is A^m s plus the input weighted by the state's response to an impulse
// m - 1 - i samples before the end. Those weights are independent sums instead of one chain of
// dependent steps: where nothing listens to the filter's output, only to where it ends, this
// costs a few vector operations per sample instead of four dependent ones. The state it gives
// differs from stepping the filter by rounding only.

#include "dsp/Biquad.h"

namespace sorkel
{

class BiquadLeap
{
public:
    static constexpr int span = 16; // samples covered by one leap; longer inputs take several

    // The weights for the filter's coefficients (its state words are not used).
    void design(const Biquad& filter) noexcept;

    // filter's state words as after filter.process on x[0..n-1], without the outputs.
    void advance(Biquad& filter, const double* x, int n) const noexcept;

private:
    // Response of z1 and z2 to a unit input j samples before the end of a span, stored from
    // the oldest (j = span - 1) first so that a stretch of m samples reads the last m weights
    // in the order of its samples.
    double toZ1[span] = {}, toZ2[span] = {};
    // A^m for m = 0..span, row by row.
    double power[span + 1][4] = {};
};

} // namespace sorkel
