#include "fx/BassTrebleEq.h"

#include <algorithm>
#include <cmath>

namespace aw
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kTrebleResonance = 0.4;
constexpr double kBassResonance = 0.2; // well damped: the bass shelf has no bump
constexpr double kMaxCorner = 0.45;    // fraction of the sample rate, keeps tan() in range

void designLowPass(BassTrebleEq::LowPass& f, double frequency, double resonance) noexcept
{
    f.frequency = frequency;
    f.resonance = resonance;
    const double K = std::tan(kPi * frequency);
    const double norm = 1.0 / (1.0 + K / resonance + K * K);
    f.a0 = K * K * norm;
    f.a1 = 2.0 * f.a0;
    f.a2 = f.a0;
    f.b1 = 2.0 * (K * K - 1.0) * norm;
    f.b2 = (1.0 - K / resonance + K * K) * norm;
}

inline double lowPass(const BassTrebleEq::LowPass& f, BassTrebleEq::State& s, double x) noexcept
{
    const double y = x * f.a0 + s.s1;
    s.s1 = x * f.a1 - y * f.b1 + s.s2;
    s.s2 = x * f.a2 - y * f.b2;
    return y;
}

} // namespace

void BassTrebleEq::reset() noexcept
{
    treble = LowPass{};
    bass = LowPass{};
    left = Channel{};
    right = Channel{};
    flip = false;
    A = B = 0.5f;
}

void BassTrebleEq::process(double* l, double* r, int n) noexcept
{
    const double trebleDb = (double) A * 30.0 - 15.0;
    const double bassDb = (double) B * 30.0 - 15.0;
    const double trebleGain = std::pow(10.0, trebleDb / 20.0);
    const double bassGain = std::pow(10.0, bassDb / 20.0);

    // A treble boost moves its corner up, a bass boost moves its corner down.
    const double trebleFreq = std::min(kMaxCorner, 4410.0 * trebleGain / sampleRate);
    const double bassFreq = std::min(kMaxCorner, 8820.0 * std::pow(10.0, -bassDb / 20.0) / sampleRate);
    designLowPass(treble, trebleFreq, kTrebleResonance);
    designLowPass(bass, bassFreq, kBassResonance);

    auto shape = [&](Channel& ch, double x) noexcept
    {
        x = std::sin(x);
        State& ts = flip ? ch.trebleA : ch.trebleB;
        State& bs = flip ? ch.bassA : ch.bassB;
        const double t = lowPass(treble, ts, x);
        const double u = lowPass(bass, bs, x);
        double y = (x - t) * trebleGain + u * bassGain;
        y = std::clamp(y, -1.0, 1.0);
        return std::asin(y);
    };

    for (int i = 0; i < n; ++i)
    {
        const double inputSampleL = guardDenormal(l[i], fpd.l.state);
        const double inputSampleR = guardDenormal(r[i], fpd.r.state);
        l[i] = shape(left, inputSampleL);
        r[i] = shape(right, inputSampleR);
        flip = !flip;
        fpd.l.next();
        fpd.r.next();
    }
}

} // namespace aw
