// The tape echo's tick written the plain way, one channel at a time with the C library's sine
// for the flutter, next to the real one, which takes both channels' flutter sines at once from
// the cycle table. Over a long render with feedback, tempo changes and the undersampled rates
// the two must stay within 1e-9 of each other.

#include "fx/TapeEcho.h"
#include "fx/FxTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

struct PlainBandPass
{
    double a0 = 0.0, a2 = 0.0, b1 = 0.0, b2 = 0.0, s1 = 0.0, s2 = 0.0;
    void design(double freq, double res)
    {
        const double K = std::tan(M_PI * freq);
        const double norm = 1.0 / (1.0 + K / res + K * K);
        a0 = K / res * norm;
        a2 = -a0;
        b1 = 2.0 * (K * K - 1.0) * norm;
        b2 = (1.0 - K / res + K * K) * norm;
    }
    double process(double x)
    {
        const double r = a0 * x + s1;
        s1 = -b1 * r + s2;
        s2 = a2 * x - b2 * r;
        return r;
    }
};

// One channel of the echo as the algorithm reads, fed with what the real echo's denormal guard
// gives (the test signal never comes near it, so that is the signal itself).
struct PlainChannel
{
    std::vector<double> tape = std::vector<double>(88200, 0.0);
    double pos = 0.0, last = 0.0, sweep = 0.0;
    PlainBandPass regen, output;
    double lastRef[5] = {};
    double average[3] = {};

    double tick(double x, double baseSpeed, double feedback, double flutterDepth)
    {
        const double s = std::sin(sweep);
        sweep = sweep + 0.05 * (x * x);
        if (sweep > 2.0 * M_PI) sweep -= 2.0 * M_PI;
        const double speed = (s + 1.0) * flutterDepth + baseSpeed;
        int idx = (int) std::floor(pos);
        const double r = regen.process(tape[(size_t) idx] * feedback + x);
        pos = pos - speed;
        if (pos < 0.0) pos += 88200.0;
        if (pos >= 88200.0) pos -= 88200.0;
        tape[(size_t) idx] = last;
        if ((int) std::floor(pos) != idx)
        {
            const double step = (r - last) / speed;
            do {
                tape[(size_t) idx] = last;
                last = last + step;
                idx = idx == 0 ? 88199 : idx - 1;
            } while (idx != (int) std::floor(pos));
        }
        last = r;
        return output.process(tape[(size_t) std::floor(pos)]);
    }
};

struct PlainEcho
{
    double sampleRate;
    int cycle = 0;
    PlainChannel left, right;

    // One block at the controls a (time), b (regen), c (tone); cycleEnd 1 or 2.
    void process(const std::vector<double>& in, size_t from, int n, float a, float b, float c,
                 std::vector<double>& outL, std::vector<double>& outR)
    {
        const double baseSpeed = std::pow((double) a, 4.0) * 25.0 + 1.0;
        const double feedback = std::pow((double) b, 2.0);
        const double freq = std::pow((double) c, 3.0) * 0.4 + 0.0001;
        const double res = std::pow((double) 0.3f, 2.0) + 0.01;
        for (PlainChannel* ch : {&left, &right})
        {
            ch->regen.design(freq, res);
            ch->output.design(freq, 0.16180341044807064);
        }
        const double flutterDepth = (freq * 0.09 + 0.025) * 7.593751508742691e-05 * baseSpeed;
        const int cycleEnd = aw::cycleEndFor(sampleRate);
        if (cycle >= cycleEnd) cycle = cycleEnd - 1;
        for (int s = 0; s < n; ++s)
        {
            const double x = in[from + (size_t) s];
            if (++cycle == cycleEnd)
            {
                for (PlainChannel* ch : {&left, &right})
                {
                    const double o = ch->tick(x, baseSpeed, feedback, flutterDepth);
                    if (cycleEnd == 2)
                    {
                        ch->lastRef[0] = ch->lastRef[2];
                        ch->lastRef[1] = (ch->lastRef[0] + o) / 2.0;
                        ch->lastRef[2] = o;
                    }
                    else
                        ch->lastRef[0] = o;
                }
                cycle = 0;
            }
            for (PlainChannel* ch : {&left, &right})
            {
                double v = ch->lastRef[cycle];
                if (cycleEnd == 2)
                {
                    const double input = v;
                    v = (v + ch->average[0]) / 2.0;
                    ch->average[0] = input;
                }
                (ch == &left ? outL : outR)[from + (size_t) s] = v;
            }
        }
    }
};

} // namespace

TEST(TapeEchoReference, FastTickMatchesThePlainFormulasOverALongRender)
{
    for (const double rate : {48000.0, 96000.0})
    {
        // Six seconds of a loud bass line, so the flutter phase wraps many times, with the
        // tempo, the feedback and the tone moving from block to block.
        const fxtest::Signal in = fxtest::bassLine(rate, 0.9, 6.0);
        auto fast = std::make_unique<aw::TapeEcho>();
        fast->sampleRate = rate;
        fast->reset();
        fast->seed();
        auto plain = std::make_unique<PlainEcho>(PlainEcho{rate});
        std::vector<double> fastL(in.size()), fastR(in.size()), plainL(in.size()), plainR(in.size());
        double largest = 0.0, loudest = 0.0;
        for (size_t s = 0, block = 0; s < in.size(); s += 512, ++block)
        {
            const int n = (int) std::min<size_t>(512, in.size() - s);
            fast->time = aw::syncedDelayTime(100.0 + 10.0 * (double) (block / 40 % 5),
                                             3 + (int) (block / 100 % 4), rate);
            fast->regen = 0.5f + 0.1f * (float) (block / 60 % 4);
            fast->tone = 0.3f + 0.1f * (float) (block / 50 % 5);
            fast->process(in.data() + s, in.data() + s, fastL.data() + s, fastR.data() + s, n);
            plain->process(in, s, n, fast->time, fast->regen, fast->tone, plainL, plainR);
        }
        for (size_t i = 0; i < in.size(); ++i)
        {
            largest = std::max({largest, std::fabs(fastL[i] - plainL[i]), std::fabs(fastR[i] - plainR[i])});
            loudest = std::max(loudest, std::fabs(plainL[i]));
        }
        EXPECT_GT(loudest, 0.1) << rate << " Hz: the echo sounds";
        EXPECT_LT(largest, 1e-9) << rate << " Hz";
        std::printf("tape echo at %.0f Hz: largest difference from the plain form %.3g\n", rate, largest);
    }
}
