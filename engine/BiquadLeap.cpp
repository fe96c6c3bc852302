/*
 * Moves a biquad's two state words across a block in leaps of up to 16 samples, each adding a
 * matrix power times the old state to a weighted sum of the input. design() fills the tables and
 * must run again whenever the coefficients change, because advance() takes only the state words
 * from the filter. Until then the tables are zero and a leap would clear the state.
 */
#include "engine/BiquadLeap.h"

#include "dsp/Lanes.h"
#include "dsp/WideClones.h"

namespace sorkel
{

void BiquadLeap::design(const Biquad& filter) noexcept
{
    // y = b0 x + z1;  z1' = b1 x - a1 y + z2;  z2' = b2 x - a2 y
    // so z1' = -a1 z1 + z2 + (b1 - a1 b0) x  and  z2' = -a2 z1 + (b2 - a2 b0) x.
    const double a11 = -filter.a1, a12 = 1.0, a21 = -filter.a2, a22 = 0.0;
    double g1 = filter.b1 - filter.a1 * filter.b0, g2 = filter.b2 - filter.a2 * filter.b0;
    for (int j = 0; j < span; ++j)
    {
        // Filled from the back: index 15 holds the newest sample's weight, and each matrix step
        // gives the next older one.
        toZ1[span - 1 - j] = g1;
        toZ2[span - 1 - j] = g2;
        const double n1 = a11 * g1 + a12 * g2, n2 = a21 * g1 + a22 * g2;
        g1 = n1;
        g2 = n2;
    }
    double p[4] = {1.0, 0.0, 0.0, 1.0};
    for (int m = 0; m <= span; ++m)
    {
        for (int c = 0; c < 4; ++c) power[m][c] = p[c];
        const double q[4] = {a11 * p[0] + a12 * p[2], a11 * p[1] + a12 * p[3], a21 * p[0] + a22 * p[2],
                             a21 * p[1] + a22 * p[3]};
        for (int c = 0; c < 4; ++c) p[c] = q[c];
    }
}

SORKEL_WIDE_CLONES void BiquadLeap::advance(Biquad& filter, const double* x, int n) const noexcept
{
    double z1 = filter.z1, z2 = filter.z2;
    for (int done = 0; done < n;)
    {
        // For n = 37 the leaps are 16, 16 and 5; the last uses weights 11 to 15.
        const int m = n - done < span ? n - done : span;
        const double* in = x + done;
        const double* w1 = toZ1 + (span - m);
        const double* w2 = toZ2 + (span - m);
        dsp::Quad s1 = dsp::splat<dsp::Quad>(0.0), s2 = s1;
        int i = 0;
        for (; i + 4 <= m; i += 4)
        {
            const dsp::Quad v = dsp::loadQuad(in + i);
            s1 += dsp::loadQuad(w1 + i) * v;
            s2 += dsp::loadQuad(w2 + i) * v;
        }
        double r1 = (s1[0] + s1[1]) + (s1[2] + s1[3]);
        double r2 = (s2[0] + s2[1]) + (s2[2] + s2[3]);
        for (; i < m; ++i)
        {
            r1 += w1[i] * in[i];
            r2 += w2[i] * in[i];
        }
        const double* p = power[m];
        // Both sums need the old z1 and z2, so neither is overwritten until both are done.
        const double n1 = (p[0] * z1 + p[1] * z2) + r1;
        const double n2 = (p[2] * z1 + p[3] * z2) + r2;
        z1 = n1;
        z2 = n2;
        done += m;
    }
    filter.z1 = z1;
    filter.z2 = z2;
}

} // namespace sorkel
