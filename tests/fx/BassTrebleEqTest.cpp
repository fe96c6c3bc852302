// The bass/treble tone control.

#include "fx/BassTrebleEq.h"

#include "fx/FxTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

// The treble corner at +15 dB is 4410 × 5.62 / rate, about 0.52 at 48 kHz and 0.26 at 96 kHz, so
// these rates cover both the capped and the uncapped filter designs.
constexpr double kRates[] = {44100.0, 48000.0, 96000.0, 192000.0};
constexpr int kBlock = 512;
constexpr double kProbeLevel = 0.001; // small enough that the sine/arcsine pair stays linear

using fxtest::bassLine;
using fxtest::noise;
using fxtest::Signal;
using fxtest::sine;
using fxtest::square;

struct Stereo
{
    Signal l, r;
};

// Puts the equaliser in a repeatable start state. The rate is set first because the corners are
// fractions of it, and srand comes right before seed(), so two instances prepared this way carry
// the same guard noise and can be compared sample for sample.
void prepare(aw::BassTrebleEq& eq, double rate, float trebleDb, float bassDb)
{
    eq.sampleRate = rate;
    eq.reset();
    std::srand(1); // a fixed noise seed, so every run renders the same
    eq.seed();
    eq.setControls(trebleDb, bassDb);
}

// Feeds the same mono signal to both channels. process() works in place, so the copies in out are
// overwritten block by block; the equaliser keeps its state afterwards.
Stereo render(aw::BassTrebleEq& eq, const Signal& in, int block = kBlock)
{
    Stereo out{in, in};
    for (size_t pos = 0; pos < in.size(); pos += (size_t) block)
    {
        // The last block may be shorter: 44100 samples in blocks of 512 leave 68 for the end.
        const int n = (int) std::min((size_t) block, in.size() - pos);
        eq.process(out.l.data() + pos, out.r.data() + pos, n);
    }
    return out;
}

// An empty signal gives 0. A NaN sample is skipped, since std::max keeps p when the comparison is
// false, so callers that must reject NaN check isfinite first.
double peak(const Signal& s)
{
    double p = 0.0;
    for (double x : s) p = std::max(p, std::fabs(x));
    return p;
}

double db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// Amplitude of the hz component of s[from..], Hann-windowed.
double amplitudeAt(const Signal& s, size_t from, double rate, double hz)
{
    // from must lie below s.size(), or this unsigned subtraction wraps around.
    const size_t n = s.size() - from;
    std::complex<double> sum = 0.0;
    double wsum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double) i / (double) n);
        sum += w * s[from + i] * std::polar(1.0, -2.0 * M_PI * hz * (double) (from + i) / rate);
        wsum += w;
    }
    // A real sine puts half its amplitude at +hz and half at -hz, and the sum catches only one of
    // them, hence the 2. Dividing by wsum takes out the window's own gain.
    return 2.0 * std::abs(sum) / wsum;
}

// Steady-state gain for a sine at hz (linear): 0.2 s to settle, 0.5 s measured.
double measuredGain(double rate, float trebleDb, float bassDb, double hz)
{
    aw::BassTrebleEq eq;
    prepare(eq, rate, trebleDb, bassDb);
    // At +15 dB the probe leaves at about 0.0056, where the arcsine's cubic term is only some 5e-6
    // of the signal, far below the tolerances of the response tests.
    const Signal in = sine(rate, hz, kProbeLevel, 0.7);
    const Stereo out = render(eq, in);
    const size_t from = (size_t) (rate * 0.2);
    const double gl = amplitudeAt(out.l, from, rate, hz) / kProbeLevel;
    const double gr = amplitudeAt(out.r, from, rate, hz) / kProbeLevel;
    EXPECT_NEAR(gl, gr, 1e-9 * gl) << "channels differ at " << hz << " Hz";
    return gl;
}

// The two bands as a listener's model of them: a treble band of gain trebleGain above a
// resonant low-pass (resonance 0.4) and a bass band of gain bassGain below another (0.2).
// The treble corner is 4410 Hz × trebleGain / rate and the bass corner 8820 Hz / bassGain / rate,
// both capped at 0.45, as fractions of the rate at which each alternating filter set runs: half
// the sample rate. Both low-passes are bilinear designs, so their frequency axis is warped by tan.
struct Model
{
    // The order of these members matters: the corners are initialised from the gains, so the gains
    // must be declared before them.
    double rate, trebleGain, bassGain, trebleCorner, bassCorner; // corners as fractions

    Model(double rate_, double trebleDb, double bassDb)
        : rate(rate_), trebleGain(std::pow(10.0, trebleDb / 20.0)), bassGain(std::pow(10.0, bassDb / 20.0)),
          trebleCorner(std::min(0.45, 4410.0 * trebleGain / rate_)),
          bassCorner(std::min(0.45, 8820.0 / bassGain / rate_))
    {
    }

    // Fractions refer to half the sample rate, so a capped corner at 48 kHz is 0.45 × 24000 =
    // 10800 Hz, while an uncapped 0 dB treble corner is 2205 Hz at any rate.
    double trebleCornerHz() const { return trebleCorner * rate / 2.0; }
    double bassCornerHz() const { return bassCorner * rate / 2.0; }

    double gain(double hz) const
    {
        // theta is the angle per step of one filter set, which sees every other sample. It reaches
        // pi at a quarter of the sample rate, and the response mirrors above that.
        const double theta = 2.0 * M_PI * hz / (rate / 2.0);
        auto lowPass = [&](double corner, double resonance)
        {
            // r is the warped frequency relative to the corner. At r = 0 the low-pass is 1; at r =
            // 1 the real part vanishes and its magnitude equals the resonance, 0.4 or 0.2.
            const double r = std::tan(theta / 2.0) / std::tan(M_PI * corner);
            return 1.0 / std::complex<double>(1.0 - r * r, r / resonance);
        };
        // The bands are added as complex numbers before taking the magnitude, because their phases
        // differ and they partly cancel where they overlap.
        return std::abs(trebleGain * (1.0 - lowPass(trebleCorner, 0.4)) +
                        bassGain * lowPass(bassCorner, 0.2));
    }
};

struct Setting
{
    float trebleDb, bassDb;
};

// Each control alone at both ends, then the four combinations of both at their ends.
const Setting kExtremes[] = {{15.0f, 0.0f},  {-15.0f, 0.0f},   {0.0f, 15.0f},   {0.0f, -15.0f},
                             {15.0f, 15.0f}, {-15.0f, -15.0f}, {15.0f, -15.0f}, {-15.0f, 15.0f}};

} // namespace

// At a quarter of the rate both low-passes have their bilinear zero, so the bass band drops out
// and exactly the treble gain remains, hence the tight 0.01 dB. At 20 Hz the gentle bass low-pass
// already droops a little, about 0.07 dB with its corner at 785 Hz, so that check is looser.
TEST(BassTrebleEq, DeepBassFollowsTheBassSettingAndQuarterRateTheTreble)
{
    for (double rate : kRates)
        for (const Setting& s : kExtremes)
        {
            SCOPED_TRACE(testing::Message()
                         << "rate " << rate << " treble " << s.trebleDb << " bass " << s.bassDb);
            EXPECT_NEAR(db(measuredGain(rate, s.trebleDb, s.bassDb, 20.0)), s.bassDb, 0.25);
            EXPECT_NEAR(db(measuredGain(rate, s.trebleDb, s.bassDb, rate / 4.0)), s.trebleDb, 0.01);
        }
}

TEST(BassTrebleEq, ResponseAroundTheCornersIsThatOfTheTwoResonantLowPasses)
{
    // +15 dB treble: corner 4410 × 5.62 / rate, capped at 0.45 (capped at 44.1 and 48 kHz).
    // +15 dB bass: corner 8820 / 5.62 / rate, i.e. 785 Hz at every rate.
    for (double rate : kRates)
        for (float treble : {-15.0f, 0.0f, 15.0f})
            for (float bass : {-15.0f, 0.0f, 15.0f})
            {
                SCOPED_TRACE(testing::Message()
                             << "rate " << rate << " treble " << treble << " bass " << bass);
                const Model model(rate, treble, bass);
                // The highest possible corner is 0.45 × rate / 2 = 0.225 × rate, so these probes
                // stay below the quarter-rate mirror point.
                const double probes[] = {60.0,
                                         250.0,
                                         0.5 * model.bassCornerHz(),
                                         model.bassCornerHz(),
                                         0.5 * model.trebleCornerHz(),
                                         model.trebleCornerHz(),
                                         3000.0,
                                         0.2 * rate};
                for (double hz : probes)
                {
                    SCOPED_TRACE(hz);
                    const double expected = model.gain(hz);
                    // The small absolute term keeps the tolerance usable where the expected gain
                    // is low.
                    EXPECT_NEAR(measuredGain(rate, treble, bass, hz), expected, 2e-4 * expected + 1e-5);
                }
            }
}

// At 0 dB the corners are 2205 Hz for treble and 4410 Hz for bass, so the bands overlap and do not
// sum to exactly 1. The lower bound on maxDiff would catch an equaliser that merely passes its
// input through.
TEST(BassTrebleEq, FlatSettingIsCloseToButNotExactlyTheInput)
{
    for (double rate : kRates)
    {
        SCOPED_TRACE(rate);
        for (double hz : {30.0, 100.0, 300.0, 1000.0, 2000.0, 3000.0, 6000.0, rate / 4.0})
            EXPECT_NEAR(db(measuredGain(rate, 0.0f, 0.0f, hz)), 0.0, 1.5) << hz;

        aw::BassTrebleEq eq;
        prepare(eq, rate, 0.0f, 0.0f);
        const Signal in = bassLine(rate, 0.8, 0.5);
        const Stereo out = render(eq, in);
        double maxDiff = 0.0;
        for (size_t i = 0; i < in.size(); ++i) maxDiff = std::max(maxDiff, std::fabs(out.l[i] - in[i]));
        EXPECT_GT(maxDiff, 1e-3);
        EXPECT_LT(maxDiff, 0.3);
    }
}

TEST(BassTrebleEq, SilenceComesOutAsNoiseFarBelowHearingAndNeverDenormal)
{
    for (double rate : kRates)
        for (const Setting& s : kExtremes)
        {
            SCOPED_TRACE(testing::Message()
                         << "rate " << rate << " treble " << s.trebleDb << " bass " << s.bassDb);
            aw::BassTrebleEq eq;
            prepare(eq, rate, s.trebleDb, s.bassDb);
            const Stereo out = render(eq, Signal((size_t) rate, 0.0));
            for (const Signal* sig : {&out.l, &out.r})
                for (double y : *sig)
                {
                    ASSERT_TRUE(std::isfinite(y));
                    ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL);
                }
            // The guard noise is at most 2^32 × 1.18e-17 = 5.1e-8; the bands lift it by at most 15 dB.
            EXPECT_LT(peak(out.l), 1e-6); // -120 dB
            EXPECT_LT(peak(out.r), 1e-6);
            // Subnormal numbers could sit in the recursive filter memory without showing in the
            // output, so the states are examined as well.
            for (const aw::BassTrebleEq::State* st : {&eq.left.trebleA, &eq.left.trebleB, &eq.left.bassA,
                                                      &eq.left.bassB, &eq.right.trebleA, &eq.right.bassB})
            {
                EXPECT_NE(std::fpclassify(st->s1), FP_SUBNORMAL);
                EXPECT_NE(std::fpclassify(st->s2), FP_SUBNORMAL);
            }
        }
}

TEST(BassTrebleEq, ResumesWhereItStoppedAndSoundsFreshWhenPreparedAgain)
{
    const double rate = 48000.0;
    const Signal in = bassLine(rate, 1.0, 1.0);
    aw::BassTrebleEq ref, eq;
    prepare(ref, rate, 9.0f, -6.0f);
    // The copy is taken before ref renders, so both start with the same coefficients, filter
    // memory and noise state.
    eq = ref;
    const Stereo expected = render(ref, in, (int) in.size());

    // Uneven blocks, odd ones included, with pauses between them (the EQ switched off).
    const int blocks[] = {1, 2, 3, 7, 64, 511, 512, 1000, 4093};
    // An odd block length ends between the two alternating filter sets, so the next call must
    // carry on with the other set. Equality is exact: splitting the signal must not change a
    // single sample.
    Stereo out{in, in};
    size_t pos = 0;
    for (int k = 0; pos < in.size(); ++k)
    {
        const int n = (int) std::min((size_t) blocks[k % 9], in.size() - pos);
        eq.process(out.l.data() + pos, out.r.data() + pos, n);
        pos += (size_t) n;
    }
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_EQ(out.l[i], expected.l[i]) << i;
        ASSERT_EQ(out.r[i], expected.r[i]) << i;
    }

    // eq has already played the whole signal here, so leftovers in its filter memory, alternation
    // or noise generator would make it differ from the fresh instance.
    prepare(eq, rate, 9.0f, -6.0f);
    aw::BassTrebleEq fresh;
    prepare(fresh, rate, 9.0f, -6.0f);
    const Stereo again = render(eq, in);
    const Stereo first = render(fresh, in);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(again.l[i], first.l[i]) << i;
}

// The bound follows from the clamp to -1..1 before the final arcsine, whose largest result is pi /
// 2. The square wave of level 1000 shows that it holds for inputs far beyond full scale too.
TEST(BassTrebleEq, EveryExtremeAtEveryRateStaysFiniteAndWithinHalfPi)
{
    for (double rate : kRates)
    {
        const Signal inputs[] = {
            square(rate, 30.0, 1.0, 0.5),     bassLine(rate, 1.5, 0.5),        noise(rate, 2.0, 0.5),
            sine(rate, rate / 4.0, 1.0, 0.5), square(rate, 55.0, 1000.0, 0.5), Signal((size_t) rate / 2, 0.0),
        };
        for (const Setting& s : kExtremes)
            for (size_t k = 0; k < std::size(inputs); ++k)
            {
                SCOPED_TRACE(testing::Message() << "rate " << rate << " treble " << s.trebleDb << " bass "
                                                << s.bassDb << " input " << k);
                aw::BassTrebleEq eq;
                prepare(eq, rate, s.trebleDb, s.bassDb);
                const Stereo out = render(eq, inputs[k]);
                // Finiteness is asserted before the peaks are read, because peak() would pass over
                // a NaN.
                for (const Signal* sig : {&out.l, &out.r})
                    for (double y : *sig) ASSERT_TRUE(std::isfinite(y));
                EXPECT_LE(peak(out.l), M_PI / 2.0);
                EXPECT_LE(peak(out.r), M_PI / 2.0);
            }
    }
}
