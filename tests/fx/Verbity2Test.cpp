// The reverb heard from outside: line lengths through the first arrival of an impulse, the
// cross-channel feedback, undersampling and its interpolation at high rates, the tail's decay,
// silence, and robustness at every rate. And the network run tick by tick the plain way, one
// channel and one line at a time, which the real one, run in chunks of ticks, must match bit
// for bit.

#include "fx/Verbity2.h"
#include "fx/FxTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace
{

std::unique_ptr<aw::Verbity2> makeReverb(double sampleRate, float size, float sustain)
{
    auto v = std::make_unique<aw::Verbity2>();
    v->sampleRate = sampleRate;
    v->reset();
    v->size = size;
    v->sustain = sustain;
    return v;
}

void render(aw::Verbity2& v, const std::vector<double>& inL, const std::vector<double>& inR,
            std::vector<double>& outL, std::vector<double>& outR)
{
    outL.assign(inL.size(), 0.0);
    outR.assign(inL.size(), 0.0);
    for (size_t s = 0; s < inL.size(); s += 512)
    {
        const int n = (int) std::min<size_t>(512, inL.size() - s);
        v.process(inL.data() + s, inR.data() + s, outL.data() + s, outR.data() + s, n);
    }
}

double peakIn(const std::vector<double>& v, size_t from, size_t to)
{
    double p = 0.0;
    for (size_t i = from; i < std::min(to, v.size()); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
}

// First sample at which the output rises clearly above the dither's noise.
size_t firstArrival(const std::vector<double>& out)
{
    const double threshold = 1e-3 * peakIn(out, 0, out.size());
    size_t i = 0;
    while (i < out.size() && std::fabs(out[i]) < threshold) ++i;
    return i;
}

bool anySubnormal(const double* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (std::fpclassify(p[i]) == FP_SUBNORMAL) return true;
    return false;
}

struct SizeCase
{
    float size;
    int stageOne[5];
    size_t firstArrival; // the shortest line of each stage in series, in ticks
};

// The reverb as the algorithm reads: every tick writes and reads each line in turn.
struct PlainReverb
{
    double sampleRate;
    uint32_t fpd[2];
    std::vector<double> line[2][25];
    int length[25] = {}, counter[25] = {};
    double fb[2][5] = {}, prev[2][5] = {}, iirA[2] = {}, iirB[2] = {}, lastRef[2][5] = {};
    int cycle = 0;

    PlainReverb(double rate, uint32_t fpdL, uint32_t fpdR) : sampleRate(rate), fpd{fpdL, fpdR}
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 25; ++i) line[c][i].assign((size_t) aw::Verbity2::baseLength[i] + 1, 0.0);
        for (int& c : counter) c = 1;
    }

    static double flush(double v) { return std::fabs(v) < 1.18e-37 ? 0.0 : v; }

    // 3 x own - 2 x the others, summed in line order.
    static void mix(const double* o, double* out)
    {
        for (int j = 0; j < 5; ++j)
        {
            double others = 0.0;
            for (int k = 0; k < 5; ++k)
                if (k != j) others += o[k];
            out[j] = 3.0 * o[j] - 2.0 * others;
        }
    }

    void process(const double* inL, const double* inR, double* outL, double* outR, int n, float a, float b)
    {
        const int cycleEnd = aw::cycleEndFor(sampleRate);
        if (cycle >= cycleEnd) cycle = cycleEnd - 1;
        const double regen = (1.0 - std::pow(1.0 - (double) b, 3.0)) * 0.00032;
        for (int i = 0; i < 25; ++i)
            length[i] = (int) (aw::Verbity2::baseLength[i] * ((double) a * (double) a * 0.9 + 0.1));
        const double inCoef = 0.018 / std::sqrt(sampleRate / 44100.0);
        const double outCoef = 0.625 / std::sqrt(sampleRate / 44100.0);
        for (int s = 0; s < n; ++s)
        {
            double x[2] = {inL[s], inR[s]};
            for (int c = 0; c < 2; ++c)
            {
                if (std::fabs(x[c]) < 1.18e-23) x[c] = (double) fpd[c] * 1.18e-17;
                iirA[c] = flush(iirA[c]) * (1.0 - inCoef) + x[c] * inCoef;
            }
            if (++cycle == cycleEnd)
            {
                double in[2][5], o[2][5];
                for (int c = 0; c < 2; ++c)
                {
                    const double r = (double) fpd[c] / 4294967295.0 * 0.27 + 0.27;
                    for (int j = 0; j < 5; ++j)
                    {
                        fb[c][j] = fb[c][j] * (1.0 - r) + prev[c][j] * r;
                        prev[c][j] = fb[c][j];
                        const double g = regen * fb[c][j];
                        in[c][j] = (x[c] - iirA[c]) + (std::fabs(g) < 1.0 ? g * (1.0 - std::fabs(g)) : 0.0);
                    }
                }
                for (int stage = 0; stage < 5; ++stage)
                {
                    if (stage > 0)
                        for (int c = 0; c < 2; ++c) mix(o[c], in[c]);
                    for (int j = 0; j < 5; ++j)
                    {
                        const int l = stage * 5 + j;
                        int k = counter[l];
                        line[0][l][(size_t) k] = in[0][j];
                        line[1][l][(size_t) k] = in[1][j];
                        ++k;
                        if (k < 0 || k > length[l]) k = 0;
                        counter[l] = k;
                        o[0][j] = line[0][l][(size_t) k];
                        o[1][j] = line[1][l][(size_t) k];
                    }
                }
                double mixed[2][5];
                mix(o[0], mixed[0]);
                mix(o[1], mixed[1]);
                for (int j = 0; j < 5; ++j)
                {
                    const bool across = j % 2 == 0;
                    fb[0][j] = mixed[across ? 1 : 0][j];
                    fb[1][j] = mixed[across ? 0 : 1][j];
                }
                for (int c = 0; c < 2; ++c)
                {
                    const double t = (o[c][0] + o[c][1] + o[c][2] + o[c][3] + o[c][4]) * 0.0016;
                    double* ref = lastRef[c];
                    if (cycleEnd == 4)
                    {
                        ref[0] = ref[4];
                        ref[2] = (ref[0] + t) / 2.0;
                        ref[1] = (ref[0] + ref[2]) / 2.0;
                        ref[3] = (ref[2] + t) / 2.0;
                        ref[4] = t;
                    }
                    else if (cycleEnd == 3)
                    {
                        ref[0] = ref[3];
                        ref[1] = (ref[0] + 2.0 * t) / 3.0;
                        ref[2] = (2.0 * ref[0] + t) / 3.0;
                        ref[3] = t;
                    }
                    else if (cycleEnd == 2)
                    {
                        ref[0] = ref[2];
                        ref[1] = (ref[0] + t) / 2.0;
                        ref[2] = t;
                    }
                    else
                        ref[0] = t;
                }
                cycle = 0;
            }
            for (int c = 0; c < 2; ++c)
            {
                iirB[c] = flush(iirB[c]) * (1.0 - outCoef) + lastRef[c][cycle] * outCoef;
                (c == 0 ? outL : outR)[s] = iirB[c];
                fpd[c] ^= fpd[c] << 13;
                fpd[c] ^= fpd[c] >> 17;
                fpd[c] ^= fpd[c] << 5;
            }
        }
    }
};

TEST(Verbity2, ChunkedNetworkMatchesTheTickByTickFormBitForBit)
{
    // A loud bass line, a burst of noise and stretches of silence (the denormal guard), through
    // blocks of uneven lengths, with the size jumping up and down (shrunken lines whose counters
    // stand past their end) and the sustain moving, at every undersampling rate.
    for (const double rate : {44100.0, 48000.0, 96000.0, 144000.0, 192000.0})
    {
        const fxtest::Signal line = fxtest::bassLine(rate, 0.9, 3.0);
        const fxtest::Signal hiss = fxtest::noise(rate, 0.5, 3.0);
        std::vector<double> inL(line.size()), inR(line.size());
        for (size_t i = 0; i < inL.size(); ++i)
        {
            const bool quiet = (i / (size_t) (0.4 * rate)) % 3 == 2;
            inL[i] = quiet ? 0.0 : line[i];
            inR[i] = quiet ? 0.0 : (i < inL.size() / 3 ? hiss[i] : -line[i] * 0.7);
        }
        auto fast = makeReverb(rate, 0.4f, 0.4f);
        PlainReverb plain(rate, fast->fpd.l.state, fast->fpd.r.state);
        std::vector<double> fastL(inL.size()), fastR(inL.size()), plainL(inL.size()), plainR(inL.size());
        const int blocks[] = {512, 1, 7, 64, 65, 256, 333, 2, 129};
        const float sizes[] = {0.4f, 1.0f, 0.0f, 0.75f, 0.1f, 0.0f, 1.0f, 0.3f};
        const float sustains[] = {0.4f, 1.0f, 0.0f, 0.7f, 1.0f};
        for (size_t s = 0, block = 0; s < inL.size(); ++block)
        {
            const int n = (int) std::min<size_t>((size_t) blocks[block % 9], inL.size() - s);
            fast->size = sizes[block / 23 % 8];
            fast->sustain = sustains[block / 31 % 5];
            fast->process(inL.data() + s, inR.data() + s, fastL.data() + s, fastR.data() + s, n);
            plain.process(inL.data() + s, inR.data() + s, plainL.data() + s, plainR.data() + s, n, fast->size,
                          fast->sustain);
            s += (size_t) n;
        }
        size_t differing = 0;
        double loudest = 0.0;
        for (size_t i = 0; i < inL.size(); ++i)
        {
            differing += (fastL[i] != plainL[i]) + (fastR[i] != plainR[i]);
            loudest = std::max(loudest, std::fabs(plainL[i]));
        }
        EXPECT_GT(loudest, 0.05) << rate << " Hz: the reverb sounds";
        EXPECT_EQ(differing, 0u) << rate << " Hz";
        for (int i = 0; i < aw::Verbity2::lineCount; ++i)
            EXPECT_EQ(fast->counter[i], plain.counter[i]) << rate;
    }
}

TEST(Verbity2, SizeSetsTheLineLengthsAndTheFirstArrival)
{
    // Each line delays by its length in ticks; the first sound through the network takes the
    // shortest line of every stage: 67 + 64 + 43 + 34 + 28 at size 0, 677 + 643 + 439 + 349 +
    // 281 at size 1.
    const SizeCase cases[] = {
        {0.0f, {500, 434, 332, 214, 67}, 236},
        {1.0f, {5003, 4349, 3323, 2141, 677}, 2389},
    };
    for (const SizeCase& tc : cases)
    {
        auto v = makeReverb(44100.0, tc.size, 0.0f); // no feedback: one pass through the stages
        std::vector<double> inL(30000, 0.0), outL, outR;
        inL[0] = 1.0;
        render(*v, inL, inL, outL, outR);

        for (int j = 0; j < 5; ++j) EXPECT_EQ(v->length[j], tc.stageOne[j]) << "size " << tc.size;
        if (tc.size == 1.0f)
        {
            for (int i = 0; i < aw::Verbity2::lineCount; ++i)
                EXPECT_EQ(v->length[i], aw::Verbity2::baseLength[i]);
        }
        EXPECT_EQ(firstArrival(outL), tc.firstArrival) << "size " << tc.size;
        EXPECT_EQ(firstArrival(outR), tc.firstArrival) << "size " << tc.size;
    }
}

TEST(Verbity2, LeftOnlyInputReachesTheRightThroughTheFeedback)
{
    auto v = makeReverb(44100.0, 0.0f, 1.0f);
    std::vector<double> inL(3000, 0.0), inR(3000, 0.0), outL, outR;
    inL[0] = 1.0;
    render(*v, inL, inR, outL, outR);

    const size_t left = firstArrival(outL);
    EXPECT_EQ(left, 236u);
    // The right side stays at noise level until the left's first pass has come round through
    // the cross-feeding lines once more: two passes and the feedback's one-tick smoothing.
    EXPECT_LT(peakIn(outR, 0, 2 * left), 1e-6);
    EXPECT_GT(peakIn(outR, 2 * left, 3000), 1e-3);
    const double threshold = 1e-3 * peakIn(outL, 0, 3000);
    size_t right = 0;
    while (std::fabs(outR[right]) < threshold) ++right;
    EXPECT_EQ(right, 2 * left + 1);
}

TEST(Verbity2, HighRatesTickTheNetworkEveryCycleEndSamplesWithTheSameTimesInSeconds)
{
    std::vector<double> inL, outL, outR;
    auto at48 = makeReverb(48000.0, 1.0f, 0.0f);
    inL.assign(30000, 0.0);
    inL[0] = 1.0;
    render(*at48, inL, inL, outL, outR);
    const size_t ticks = firstArrival(outL);
    ASSERT_EQ(ticks, 2389u);

    for (double rate : {96000.0, 192000.0})
    {
        const int cycleEnd = aw::cycleEndFor(rate);
        auto v = makeReverb(rate, 1.0f, 0.0f);
        const int t0 = cycleEnd - 1; // the network reads the input on its ticks only
        inL.assign(30000 * cycleEnd, 0.0);
        inL[t0] = 1.0;
        render(*v, inL, inL, outL, outR);
        // cycleEnd samples per tick, and the output trails the network by one tick: it starts
        // rising on the sample after the tick that produced it.
        EXPECT_EQ(firstArrival(outL), t0 + ticks * cycleEnd + 1) << rate;
    }
}

TEST(Verbity2, SamplesBetweenTicksInterpolateTheNetworkOutput)
{
    for (double rate : {96000.0, 144000.0, 192000.0})
    {
        const int ce = aw::cycleEndFor(rate);
        auto v = makeReverb(rate, 0.0f, 0.5f);
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        std::vector<double> inL(20000), inR(20000), outL, outR;
        for (size_t i = 0; i < inL.size(); ++i)
        {
            inL[i] = noise(rng);
            inR[i] = noise(rng);
        }
        render(*v, inL, inR, outL, outR);

        // Undo the output low-pass to recover what the interpolation handed it.
        const double outCoef = 0.625 / std::sqrt(rate / 44100.0);
        for (const auto* out : {&outL, &outR})
        {
            std::vector<double> u(out->size(), 0.0);
            for (size_t i = 1; i < u.size(); ++i)
                u[i] = ((*out)[i] - (*out)[i - 1] * (1.0 - outCoef)) / outCoef;

            int checked = 0;
            // Ticks fall on samples ce - 1, 2 ce - 1, ...; at a tick the output shows the
            // previous tick's value, then steps toward the new one.
            for (size_t t = 2 * ce - 1; t + ce < u.size(); t += ce)
            {
                const double from = u[t], to = u[t + ce];
                const double scale = std::max(1e-3, std::fabs(from) + std::fabs(to));
                for (int k = 1; k < ce; ++k)
                {
                    // At cycleEnd 3 the two middle samples are swapped: the one right after
                    // the tick takes the value nearer the new output.
                    const double expected = ce == 3
                                                ? (k == 1 ? (from + 2.0 * to) / 3.0 : (2.0 * from + to) / 3.0)
                                                : from + (to - from) * k / ce;
                    ASSERT_NEAR(u[t + k], expected, 1e-9 * scale) << rate << " at " << t + k;
                }
                if (std::fabs(to - from) > 1e-3) ++checked;
            }
            EXPECT_GT(checked, 1000) << rate;
        }
    }
}

TEST(Verbity2, TailDecaysToNoiseWithoutDenormals)
{
    for (double rate : {44100.0, 96000.0})
    {
        auto v = makeReverb(rate, 0.4f, 0.4f); // the defaults
        const size_t n = (size_t) (10 * rate);
        std::vector<double> in(n, 0.0), outL, outR;
        in[aw::cycleEndFor(rate) - 1] = 0.8; // on the network's first tick
        render(*v, in, in, outL, outR);

        EXPECT_GT(peakIn(outL, 0, n / 10), 0.05) << rate;
        // The last second holds nothing but the dither's noise.
        EXPECT_LT(std::max(peakIn(outL, n - n / 10, n), peakIn(outR, n - n / 10, n)), 1e-6) << rate;
        EXPECT_FALSE(anySubnormal(outL.data(), n)) << rate;
        EXPECT_FALSE(anySubnormal(outR.data(), n)) << rate;
        EXPECT_FALSE(anySubnormal(&v->cells[0][0], 2 * (size_t) aw::Verbity2::totalCells)) << rate;
    }
}

TEST(Verbity2, SilenceGivesNoiseOnly)
{
    for (double rate : {44100.0, 96000.0})
    {
        auto v = makeReverb(rate, 1.0f, 1.0f);
        std::vector<double> in((size_t) (2 * rate), 0.0), outL, outR;
        render(*v, in, in, outL, outR);
        EXPECT_LT(std::max(peakIn(outL, 0, in.size()), peakIn(outR, 0, in.size())), 1e-6) << rate;
    }
}

TEST(Verbity2, EveryControlExtremeAtEveryRateStaysFiniteAndBounded)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (float size : {0.0f, 1.0f})
            for (float sustain : {0.0f, 1.0f})
            {
                auto v = makeReverb(rate, size, sustain);
                // Full-scale noise, then a loud square, then silence, two seconds in all.
                const size_t n = (size_t) (2 * rate);
                std::vector<double> inL(n), inR(n), outL, outR;
                for (size_t i = 0; i < n; ++i)
                {
                    const double square = (i / 50) % 2 ? 1.0 : -1.0;
                    inL[i] = i < n / 3 ? noise(rng) : (i < 2 * n / 3 ? square : 0.0);
                    inR[i] = i < n / 3 ? noise(rng) : (i < 2 * n / 3 ? -square : 0.0);
                }
                render(*v, inL, inR, outL, outR);
                bool finite = true;
                for (size_t i = 0; i < n; ++i)
                    finite = finite && std::isfinite(outL[i]) && std::isfinite(outR[i]);
                EXPECT_TRUE(finite) << rate << " " << size << " " << sustain;
                // Full-scale noise comes out a few times hotter (the wet sum of five lines); at
                // full sustain the feedback's soft limit keeps it there.
                EXPECT_LT(std::max(peakIn(outL, 0, n), peakIn(outR, 0, n)), 16.0)
                    << rate << " " << size << " " << sustain;
                EXPECT_FALSE(anySubnormal(outL.data(), n) || anySubnormal(outR.data(), n));
            }
}

} // namespace
