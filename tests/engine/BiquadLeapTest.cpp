// Carrying a filter's state across a stretch without its output: the state must be where
// stepping the filter sample by sample leaves it, to rounding, for stretches of any length.

#include "engine/BiquadLeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

TEST(BiquadLeap, EndsWhereSteppingTheFilterEnds)
{
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (const double rate : {44100.0, 96000.0})
    {
        sorkel::Biquad stepped;
        stepped.setHighPass(180.0, rate, 1.414);
        sorkel::Biquad leapt = stepped;
        sorkel::BiquadLeap leap;
        leap.design(stepped);
        double worst = 0.0;
        for (const int n : {1, 3, 63, 64, 65, 0, 256, 1000, 4097, 7})
        {
            // Noise on a slowly swinging offset, so the state is far from rest.
            std::vector<double> x((size_t) n);
            for (int i = 0; i < n; ++i) x[(size_t) i] = dist(gen) + 2.0 * std::sin(i * 0.001);
            for (double v : x) stepped.process(v);
            leap.advance(leapt, x.data(), n);
            worst = std::max({worst, std::abs(leapt.z1 - stepped.z1), std::abs(leapt.z2 - stepped.z2)});
        }
        // Stepping itself strays from the exact state by a few 1e-13 on this signal (the two
        // state words are large and nearly opposite); the leap stays within a few times that.
        EXPECT_LT(worst, 1e-11) << rate << " Hz";
        EXPECT_GT(std::abs(stepped.z1), 1e-3); // the state was really in use
    }
}
