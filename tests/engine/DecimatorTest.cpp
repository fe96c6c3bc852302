// The decimation filter: its taps, and the fast dot product that runs it.

#include "engine/Decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

TEST(Decimator, BesselSeriesMatchesKnownValues)
{
    EXPECT_DOUBLE_EQ(sorkel::besselI0(0.0), 1.0);
    EXPECT_NEAR(sorkel::besselI0(1.0), 1.2660658777520082, 1e-15);
    EXPECT_NEAR(sorkel::besselI0(8.0) / 427.56411572180474, 1.0, 1e-14);
}

TEST(Decimator, TapsAreSymmetricWithUnityGainAtDc)
{
    const auto h = sorkel::designDecimator();
    ASSERT_EQ(h.size(), 63u);
    double sum = 0.0;
    for (double c : h) sum += c;
    EXPECT_NEAR(sum, 1.0, 1e-15);
    for (int n = 0; n < 63; ++n) EXPECT_NEAR(h[(size_t) n], h[(size_t) (62 - n)], 1e-16) << n;
    EXPECT_GT(h[31], 0.46); // the centre tap carries the 0.47 band
}

// Over a long noisy signal the four-sum form stays within rounding of the plain sum.
TEST(Decimator, FastDotProductStaysWithinRoundingOfThePlainSum)
{
    const auto h = sorkel::designDecimator();
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> dist(-2.0, 2.0);
    std::vector<double> x(200000 + 63);
    for (auto& v : x) v = dist(gen);
    double worst = 0.0;
    for (size_t i = 0; i < 200000; ++i)
    {
        double plain = 0.0;
        for (int k = 0; k < 63; ++k) plain += h[(size_t) k] * x[i + (size_t) k];
        worst = std::max(worst, std::abs(sorkel::decimatorDot(h.data(), x.data() + i) - plain));
    }
    EXPECT_LT(worst, 1e-14);
}

// The running decimator keeps its history by phase and sums several outputs side by side; each
// output must still be exactly the dot product over the last 63 voice samples, across blocks of
// any size (shorter than the taps' reach, around the first outputs that reach back into the
// previous block, long).
TEST(Decimator, BlocksGiveTheDotProductOverTheLast63VoiceSamples)
{
    const auto h = sorkel::designDecimator();
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    sorkel::Decimator dec;
    dec.prepare();
    std::vector<double> voice(62, 0.0); // the silence before the first sample
    for (int n : {1, 5, 30, 31, 8, 0, 1000, 257, 9, 512, 3, 32, 33})
    {
        std::vector<double> first((size_t) n), second((size_t) n), out((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            first[(size_t) i] = dist(gen);
            second[(size_t) i] = dist(gen);
        }
        dec.process(first.data(), second.data(), out.data(), n);
        for (int i = 0; i < n; ++i)
        {
            voice.push_back(first[(size_t) i]);
            voice.push_back(second[(size_t) i]);
            ASSERT_EQ(out[(size_t) i], sorkel::decimatorDot(h.data(), voice.data() + voice.size() - 63))
                << "block of " << n << ", sample " << i;
        }
    }
}
