#include "fx/BassTrebleEq.h"

#include "engine/Oscillator.h"
#include "engine/PairMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace aw
{

namespace
{

// Both channels side by side: lane 0 is the left channel, lane 1 the right. Every lane operation
// is the scalar IEEE operation, so the lanes give exactly what one channel at a time gives.
using namespace sorkel::voicemath;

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

// sin(x) for |x| < 256: x = j 2pi/256 + a with |a| <= pi/256, the voice's cycle table gives the
// sine and cosine at j 2pi/256, short series those of a (the same ones as the oscillators'
// cosine). The reduction subtracts j 2pi/256 in two parts; the first is exact.
constexpr double kRoundingShift = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
constexpr double kStepsPerRadian = 40.74366543152521; // 256 / (2 pi)
constexpr double kStepHigh = 0.024543692590668797;    // 2 pi / 256, first 27 bits
constexpr double kStepLow = 1.5501462182508444e-11;   // and the rest

inline double fastSine(double x) noexcept
{
    if (!(std::fabs(x) < 256.0)) return std::sin(x);
    const double kd = (x * kStepsPerRadian + kRoundingShift) - kRoundingShift;
    const double a = (x - kd * kStepHigh) - kd * kStepLow;
    const int j = (int) ((int64_t) kd & 255);
    const double a2 = a * a;
    const double sinA = a * (1.0 + a2 * (-1.0 / 6.0 + a2 * (1.0 / 120.0)));
    const double cosAm1 = a2 * (-0.5 + a2 * (1.0 / 24.0 + a2 * (-1.0 / 720.0)));
    const double s = sorkel::cycleTable.sin[j];
    return s + (s * cosAm1 + sorkel::cycleTable.cos[j] * sinA);
}

// fastSine on both lanes; a lane outside the table's range sends both to the scalar form.
inline Pair fastSine(Pair x) noexcept
{
    if (!bothLanes(lessThan(absPair(x), splat(256.0)))) return Pair{fastSine(x[0]), fastSine(x[1])};
    const Pair kd = (x * kStepsPerRadian + kRoundingShift) - kRoundingShift;
    const Pair a = (x - kd * kStepHigh) - kd * kStepLow;
    const int j0 = (int) ((int64_t) kd[0] & 255);
    const int j1 = (int) ((int64_t) kd[1] & 255);
    const Pair a2 = a * a;
    const Pair sinA = a * (1.0 + a2 * (-1.0 / 6.0 + a2 * (1.0 / 120.0)));
    const Pair cosAm1 = a2 * (-0.5 + a2 * (1.0 / 24.0 + a2 * (-1.0 / 720.0)));
    const Pair s{sorkel::cycleTable.sin[j0], sorkel::cycleTable.sin[j1]};
    const Pair c{sorkel::cycleTable.cos[j0], sorkel::cycleTable.cos[j1]};
    return s + (s * cosAm1 + c * sinA);
}

// asin(z) for 0 <= z <= 0.5 + 1/1024 as degree-5 Taylor polynomials around z0 = j / 512,
// |z - z0| <= 1/1024 (the first left-out term stays below 1e-17). The coefficients follow from
// (1 - z^2) g' = z g for g = asin'.
struct ArcsineTable
{
    static constexpr int size = 257;
    static constexpr int degree = 5;
    double c[size][degree + 1];

    ArcsineTable() noexcept
    {
        for (int j = 0; j < size; ++j)
        {
            const long double z0 = j / 512.0L;
            const long double q = 1.0L - z0 * z0;
            long double g[degree + 1]; // Taylor coefficients of asin' around z0
            g[0] = 1.0L / std::sqrt(q);
            for (int n = 0; n < degree; ++n)
                g[n + 1] = ((2 * n + 1) * z0 * g[n] + (n > 0 ? n * g[n - 1] : 0.0L)) / (q * (n + 1));
            c[j][0] = (double) std::asin(z0);
            for (int m = 1; m <= degree; ++m) c[j][m] = (double) (g[m - 1] / m);
        }
    }
};

const ArcsineTable arcsineTable;

// The polynomial is summed in two halves that run side by side.
template <typename T> inline T arcsinePolynomial(T w, T c0, T c1, T c2, T c3, T c4, T c5) noexcept
{
    const T w2 = w * w;
    return ((c0 + w * c1) + w2 * (c2 + w * c3)) + (w2 * w2) * (c4 + w * c5);
}

inline double arcsineNear0(double z) noexcept
{
    const int j = (int) (z * 512.0 + 0.5);
    const double w = z - j * (1.0 / 512.0); // exact
    const double* c = arcsineTable.c[j];
    return arcsinePolynomial(w, c[0], c[1], c[2], c[3], c[4], c[5]);
}

inline Pair arcsineNear0(Pair z) noexcept
{
    const int j0 = (int) (z[0] * 512.0 + 0.5);
    const int j1 = (int) (z[1] * 512.0 + 0.5);
    const Pair w = z - Pair{(double) j0, (double) j1} * (1.0 / 512.0);
    const double* a = arcsineTable.c[j0];
    const double* b = arcsineTable.c[j1];
    return arcsinePolynomial(w, Pair{a[0], b[0]}, Pair{a[1], b[1]}, Pair{a[2], b[2]}, Pair{a[3], b[3]},
                             Pair{a[4], b[4]}, Pair{a[5], b[5]});
}

// asin(y) for |y| <= 1; above 1/2 through asin(y) = pi/2 - 2 asin(sqrt((1 - y) / 2)), whose
// argument is exact up to the square root's rounding.
inline double fastArcsine(double y) noexcept
{
    const double a = std::fabs(y);
    if (!(a <= 1.0)) return std::asin(y);
    double r;
    if (a <= 0.5)
        r = arcsineNear0(a);
    else
        r = 1.5707963267948966 - 2.0 * arcsineNear0(std::sqrt((1.0 - a) * 0.5));
    return y < 0.0 ? -r : r;
}

// fastArcsine on both lanes; a lane outside -1..1 (or a NaN) sends both to the scalar form.
inline Pair fastArcsine(Pair y) noexcept
{
    const Pair a = absPair(y);
    if (!bothLanes(lessOrEqual(a, splat(1.0)))) return Pair{fastArcsine(y[0]), fastArcsine(y[1])};
    const Pair low = lessOrEqual(a, splat(0.5));
    const Pair p = arcsineNear0(select(low, a, sqrtPair((1.0 - a) * 0.5)));
    const Pair r = select(low, p, 1.5707963267948966 - 2.0 * p);
    return select(lessThan(y, splat(0.0)), -r, r);
}

// Both channels' states of one filter, left in lane 0 and right in lane 1.
struct StatePair
{
    Pair s1, s2;

    StatePair(const BassTrebleEq::State& l, const BassTrebleEq::State& r) noexcept
        : s1{l.s1, r.s1}, s2{l.s2, r.s2}
    {
    }

    void store(BassTrebleEq::State& l, BassTrebleEq::State& r) const noexcept
    {
        l = BassTrebleEq::State{s1[0], s2[0]};
        r = BassTrebleEq::State{s1[1], s2[1]};
    }
};

inline Pair lowPass(const BassTrebleEq::LowPass& f, StatePair& s, Pair x) noexcept
{
    const Pair y = x * f.a0 + s.s1;
    s.s1 = x * f.a1 - y * f.b1 + s.s2;
    s.s2 = x * f.a2 - y * f.b2;
    return y;
}

} // namespace

double BassTrebleEq::sine(double x) noexcept
{
    return fastSine(x);
}
double BassTrebleEq::arcsine(double y) noexcept
{
    return fastArcsine(y);
}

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

    // Three passes over the block, each doing what the per-sample step does in that order: the
    // denormal guard and the sine, the filters (the only part that carries state from sample to
    // sample, kept in locals), and the clamp and the arcsine. The first and the last have no
    // chain from one sample to the next, so the processor overlaps their samples freely.
    Fpd noiseL = fpd.l, noiseR = fpd.r;
    for (int i = 0; i < n; ++i)
    {
        const Pair x = fastSine(Pair{guardDenormal(l[i], noiseL.state), guardDenormal(r[i], noiseR.state)});
        l[i] = x[0];
        r[i] = x[1];
        noiseL.next();
        noiseR.next();
    }
    fpd.l = noiseL;
    fpd.r = noiseR;

    const LowPass tf = treble, bf = bass;
    StatePair trebleA(left.trebleA, right.trebleA), trebleB(left.trebleB, right.trebleB);
    StatePair bassA(left.bassA, right.bassA), bassB(left.bassB, right.bassB);
    const Pair one = splat(1.0), minusOne = splat(-1.0);
    // Both channels' sample i through one set, clamped to -1..1 as std::clamp does it.
    auto band = [&](StatePair& ts, StatePair& bs, int i) noexcept
    {
        const Pair x{l[i], r[i]};
        const Pair t = lowPass(tf, ts, x);
        const Pair u = lowPass(bf, bs, x);
        const Pair y = (x - t) * trebleGain + u * bassGain;
        const Pair c = select(lessThan(y, minusOne), minusOne, select(lessThan(one, y), one, y));
        l[i] = c[0];
        r[i] = c[1];
    };
    // Set A serves the samples where flip is set: the first sample alone if it belongs to B,
    // then pairs of A and B.
    int i = 0;
    if (!flip && i < n)
    {
        band(trebleB, bassB, i++);
        flip = true;
    }
    for (; i + 1 < n; i += 2)
    {
        band(trebleA, bassA, i);
        band(trebleB, bassB, i + 1);
    }
    if (i < n)
    {
        band(trebleA, bassA, i);
        flip = false;
    }
    trebleA.store(left.trebleA, right.trebleA);
    trebleB.store(left.trebleB, right.trebleB);
    bassA.store(left.bassA, right.bassA);
    bassB.store(left.bassB, right.bassB);

    for (int k = 0; k < n; ++k)
    {
        const Pair y = fastArcsine(Pair{l[k], r[k]});
        l[k] = y[0];
        r[k] = y[1];
    }
}

} // namespace aw
