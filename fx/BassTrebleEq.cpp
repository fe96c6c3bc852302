#include "fx/BassTrebleEq.h"
#include "dsp/WideClones.h"

#include "dsp/Constants.h"
#include "dsp/CycleTable.h"
#include "dsp/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace aw
{

namespace
{

// Both channels side by side: lane 0 is the left channel, lane 1 the right. Every lane operation
// is the scalar IEEE operation, so the lanes give exactly what one channel at a time gives.
using namespace sorkel::dsp;

constexpr double kTrebleResonance = 0.4;
constexpr double kBassResonance = 0.2; // well damped: the bass shelf has no bump
constexpr double kMaxCorner = 0.45;    // fraction of the sample rate, keeps tan() in range

void designLowPass(BassTrebleEq::LowPass& f, double frequency, double resonance) noexcept
{
    f.frequency = frequency;
    f.resonance = resonance;
    const double K = std::tan(sorkel::dsp::pi * frequency);
    const double norm = 1.0 / (1.0 + K / resonance + K * K);
    f.a0 = K * K * norm;
    f.a1 = 2.0 * f.a0;
    f.a2 = f.a0;
    f.b1 = 2.0 * (K * K - 1.0) * norm;
    f.b2 = (1.0 - K / resonance + K * K) * norm;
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
template <typename T>
inline __attribute__((always_inline)) T arcsinePolynomial(T w, T c0, T c1, T c2, T c3, T c4, T c5) noexcept
{
    const T w2 = w * w;
    return ((c0 + w * c1) + w2 * (c2 + w * c3)) + (w2 * w2) * (c4 + w * c5);
}

// asin(z) on a double or on both lanes: the nearest table point, then its polynomial.
struct RowPair
{
    const double* first;
    const double* second;
};

inline double coefficient(const double* row, int m) noexcept
{
    return row[m];
}

inline Pair coefficient(const RowPair& rows, int m) noexcept
{
    return Pair{rows.first[m], rows.second[m]};
}

inline int nearestRow(double z) noexcept
{
    // Any table point within half a step serves (the polynomial covers the rest).
    return (int) (z * 512.0 + 0.5); // NOLINT(bugprone-incorrect-roundings)
}

template <typename T> inline T arcsineNear0(T z) noexcept
{
    T w;
    const auto rows = [&]
    {
        if constexpr (isPair<T>)
        {
            const int j0 = nearestRow(z[0]), j1 = nearestRow(z[1]);
            w = z - Pair{(double) j0, (double) j1} * (1.0 / 512.0); // exact
            return RowPair{arcsineTable.c[j0], arcsineTable.c[j1]};
        }
        else
        {
            const int j = nearestRow(z);
            w = z - j * (1.0 / 512.0); // exact
            return static_cast<const double*>(arcsineTable.c[j]);
        }
    }();
    return arcsinePolynomial(w, coefficient(rows, 0), coefficient(rows, 1), coefficient(rows, 2),
                             coefficient(rows, 3), coefficient(rows, 4), coefficient(rows, 5));
}

// asin(y) for |y| <= 1, on a double or on both lanes; above 1/2 through
// asin(y) = pi/2 - 2 asin(sqrt((1 - y) / 2)), whose argument is exact up to the square root's
// rounding. Outside -1..1 (or for a NaN, on both lanes when either is) the C library's.
// Reference test: BassTrebleEqReference.SineAndArcsineKernelsFollowTheCLibrary.
template <typename T> inline T arcsine(T y) noexcept
{
    const T a = absLanes(y);
    if (!bothLanes(lessOrEqual(a, splat<T>(1.0))))
        return eachLane(y, [](double v) noexcept { return std::fabs(v) <= 1.0 ? arcsine(v) : std::asin(v); });
    const auto low = lessOrEqual(a, splat<T>(0.5));
    const T p = arcsineNear0(select(low, a, sqrtLanes((1.0 - a) * 0.5)));
    const T r = select(low, p, 1.5707963267948966 - 2.0 * p);
    return select(lessThan(y, splat<T>(0.0)), -r, r);
}

// Four samples of one channel side by side (dsp::Quad), for the two waveshaper passes, which
// carry nothing from one sample to the next. On processors with AVX2 each operation is one
// instruction; the baseline splits it in two. Every lane operation is the scalar IEEE operation
// and the table rows are chosen as the scalar kernels choose them, so each lane gives exactly the
// scalar result.
// The kernels are always inlined, so that each compiled form of the block loop has its own copy
// (and no call passes a wide vector across the two forms' conventions).
#define SORKEL_QUAD_INLINE inline __attribute__((always_inline))
#define SORKEL_QUAD_INLINE_LAMBDA noexcept __attribute__((always_inline))
typedef int32_t QuadIndex __attribute__((vector_size(16)));

// The cycle table's entries side by side, {sin, cos} of 2 pi j / 256, worked out the way the
// table works them out (so the numbers are the same bit for bit), for reading each table point
// with one load.
struct SineCosineTable
{
    double entry[257][2];

    SineCosineTable() noexcept
    {
        const long double piLong = 3.141592653589793238462643383279502884L;
        for (int j = 0; j <= 256; ++j)
        {
            entry[j][0] = (double) std::sin(2.0L * piLong * j / 256.0L);
            entry[j][1] = (double) std::cos(2.0L * piLong * j / 256.0L);
        }
    }
};

const SineCosineTable sineCosine;

// sine(x) in four lanes: the same reduction, table points and series as the scalar kernel.
// Unchecked, the caller has made sure every lane is below 256 in size (and not a NaN).
template <bool checked> SORKEL_QUAD_INLINE Quad sineQuad(Quad x) noexcept
{
    if (checked && !bothLanes(lessThan(absLanes(x), splat<Quad>(256.0))))
        return Quad{sorkel::dsp::sine(x[0]), sorkel::dsp::sine(x[1]), sorkel::dsp::sine(x[2]),
                    sorkel::dsp::sine(x[3])};
    const Quad shifted = x * stepsPerRadian + roundingShift;
    const Quad kd = shifted - roundingShift;
    const Quad a = (x - kd * stepHigh) - kd * stepLow;
    // The shifted sum holds kd in its low bits as a two's complement integer (kd is a whole
    // number below 2^14 in size), so its last eight bits are the scalar index; doubled, they
    // count doubles into the table.
    const QuadBits j = ((QuadBits) shifted << 1) & 510u;
    Quad sinA, cosAm1;
    smallAngle(a, sinA, cosAm1);
    // Each lane's sine and cosine are read as one pair and the pairs turned into the two columns.
    const double* table = &sineCosine.entry[0][0];
    const Quad even = joinHalves(loadLanes<Pair>(table + j[0]), loadLanes<Pair>(table + j[2]));
    const Quad odd = joinHalves(loadLanes<Pair>(table + j[1]), loadLanes<Pair>(table + j[3]));
    const Quad s = __builtin_shuffle(even, odd, QuadBits{0, 4, 2, 6});
    const Quad c = __builtin_shuffle(even, odd, QuadBits{1, 5, 3, 7});
    return s + (s * cosAm1 + c * sinA);
}

// The point the arcsine kernel takes its polynomial at, in four lanes: |y| up to 1/2,
// sqrt((1 - |y|) / 2) above.
SORKEL_QUAD_INLINE Quad arcsinePointQuad(Quad y) noexcept
{
    const Quad a = absLanes(y);
    const Quad low = lessOrEqual(a, splat<Quad>(0.5));
    // The square roots queue for one unit of the processor; four quiet samples skip them.
    if (bothLanes(low)) return a;
    return select(low, a, sqrtLanes((1.0 - a) * 0.5));
}

// For the point z = arcsinePointQuad(y), the row of the arcsine's table each lane takes its
// polynomial from, as nearestRow picks it (z * 512 + 0.5 is positive, and truncated toward
// zero), stored at offsets as the row's place in doubles (the rows are six doubles apart and the
// index is at most 256, so the product is exact); returns each lane's distance w from its row's
// point. Worked out ahead, the rows are at hand when the polynomial pass reads the table.
typedef uint32_t QuadOffset __attribute__((vector_size(16)));
SORKEL_QUAD_INLINE Quad arcsineRowQuad(Quad z, uint32_t* offsets) noexcept
{
    const QuadIndex j = __builtin_convertvector(z * 512.0 + 0.5, QuadIndex);
    const QuadOffset offset = (QuadOffset) j * 6u;
    std::memcpy(offsets, &offset, sizeof offset);
    return z - __builtin_convertvector(j, Quad) * (1.0 / 512.0); // exact
}

// arcsine(y) in four lanes, given the rows and distances arcsineRowQuad found for its point: the
// same branches (as selects), rows and polynomial as the scalar kernel. Unchecked, the caller
// has made sure every lane lies within -1..1 (and is not a NaN).
template <bool checked> SORKEL_QUAD_INLINE Quad arcsineQuad(Quad y, Quad w, const uint32_t* offsets) noexcept
{
    const Quad a = absLanes(y);
    if (checked && !bothLanes(lessOrEqual(a, splat<Quad>(1.0))))
        return Quad{arcsine(y[0]), arcsine(y[1]), arcsine(y[2]), arcsine(y[3])};
    const Quad low = lessOrEqual(a, splat<Quad>(0.5));
    // Each row's coefficients are read two at a time and turned into columns: lanes 0 and 2
    // come from one load each, lanes 1 and 3 from another, and one shuffle per column sorts
    // them.
    const double* table = &arcsineTable.c[0][0];
    const double* r0 = table + offsets[0];
    const double* r1 = table + offsets[1];
    const double* r2 = table + offsets[2];
    const double* r3 = table + offsets[3];
    Quad c[6];
    for (int m = 0; m < 6; m += 2)
    {
        const Quad even = joinHalves(loadLanes<Pair>(r0 + m), loadLanes<Pair>(r2 + m));
        const Quad odd = joinHalves(loadLanes<Pair>(r1 + m), loadLanes<Pair>(r3 + m));
        c[m] = __builtin_shuffle(even, odd, QuadBits{0, 4, 2, 6});
        c[m + 1] = __builtin_shuffle(even, odd, QuadBits{1, 5, 3, 7});
    }
    const Quad p = arcsinePolynomial(w, c[0], c[1], c[2], c[3], c[4], c[5]);
    const Quad r = select(low, p, 1.5707963267948966 - 2.0 * p);
    return select(lessThan(y, splat<Quad>(0.0)), -r, r);
}

// One set's four filters side by side: treble left, treble right, bass left, bass right. Both
// bands have the same structure, so each lane runs its own filter with its own coefficients and
// gives exactly the numbers of that filter alone.
struct FilterQuad
{
    Quad s1, s2;

    FilterQuad(const BassTrebleEq::Channel& l, const BassTrebleEq::Channel& r, bool setA) noexcept
    {
        const BassTrebleEq::State& tl = setA ? l.trebleA : l.trebleB;
        const BassTrebleEq::State& tr = setA ? r.trebleA : r.trebleB;
        const BassTrebleEq::State& bl = setA ? l.bassA : l.bassB;
        const BassTrebleEq::State& br = setA ? r.bassA : r.bassB;
        s1 = Quad{tl.s1, tr.s1, bl.s1, br.s1};
        s2 = Quad{tl.s2, tr.s2, bl.s2, br.s2};
    }

    void store(BassTrebleEq::Channel& l, BassTrebleEq::Channel& r, bool setA) const noexcept
    {
        (setA ? l.trebleA : l.trebleB) = BassTrebleEq::State{s1[0], s2[0]};
        (setA ? r.trebleA : r.trebleB) = BassTrebleEq::State{s1[1], s2[1]};
        (setA ? l.bassA : l.bassB) = BassTrebleEq::State{s1[2], s2[2]};
        (setA ? r.bassA : r.bassB) = BassTrebleEq::State{s1[3], s2[3]};
    }
};

// The two bands' coefficients, each in its filters' lanes.
struct CoefficientQuad
{
    Quad a0, a1, b1, b2; // a2 is a0

    CoefficientQuad(const BassTrebleEq::LowPass& t, const BassTrebleEq::LowPass& b) noexcept
        : a0{t.a0, t.a0, b.a0, b.a0}, a1{t.a1, t.a1, b.a1, b.a1}, b1{t.b1, t.b1, b.b1, b.b1}, b2{t.b2, t.b2,
                                                                                                 b.b2, b.b2}
    {
    }
};

// The design makes a2 the same number as a0, so x * a2 is the product x * a0 already at hand.
SORKEL_QUAD_INLINE Quad lowPass(const CoefficientQuad& f, FilterQuad& s, Quad x) noexcept
{
    const Quad xa0 = x * f.a0;
    const Quad y = xa0 + s.s1;
    s.s1 = x * f.a1 - y * f.b1 + s.s2;
    s.s2 = xa0 - y * f.b2;
    return y;
}

// std::clamp(y, -1, 1) per lane: a NaN passes through.
SORKEL_QUAD_INLINE Quad clampQuad(Quad y) noexcept
{
    const Quad one = splat<Quad>(1.0), minusOne = splat<Quad>(-1.0);
    return select(lessThan(y, minusOne), minusOne, select(lessThan(one, y), one, y));
}

inline double clampOne(double y) noexcept
{
    return std::clamp(y, -1.0, 1.0);
}

} // namespace

double BassTrebleEq::sine(double x) noexcept
{
    return sorkel::dsp::sine(x);
}
double BassTrebleEq::arcsine(double y) noexcept
{
    return aw::arcsine(y);
}

void BassTrebleEq::reset() noexcept
{
    trebleBand = LowPass{};
    bassBand = LowPass{};
    designedFor.forget();
    left = Channel{};
    right = Channel{};
    flip = false;
    treble = bass = 0.5f;
}

SORKEL_WIDE_CLONES void BassTrebleEq::process(double* l, double* r, int n) noexcept
{
    // The controls rest most of the time, and the same controls give the same design: it is
    // worked out again only when they or the rate move.
    if (designedFor.moved(treble, bass, sampleRate))
    {
        const double trebleDb = (double) treble * 30.0 - 15.0;
        const double bassDb = (double) bass * 30.0 - 15.0;
        designedTrebleGain = std::pow(10.0, trebleDb / 20.0);
        designedBassGain = std::pow(10.0, bassDb / 20.0);

        // A treble boost moves its corner up, a bass boost moves its corner down.
        const double trebleFreq = std::min(kMaxCorner, 4410.0 * designedTrebleGain / sampleRate);
        const double bassFreq = std::min(kMaxCorner, 8820.0 * std::pow(10.0, -bassDb / 20.0) / sampleRate);
        designLowPass(trebleBand, trebleFreq, kTrebleResonance);
        designLowPass(bassBand, bassFreq, kBassResonance);
    }
    const double trebleGain = designedTrebleGain, bassGain = designedBassGain;

    // Three passes over the block, each doing what the per-sample step does in that order: the
    // denormal guard and the sine, the filters (the only part that carries state from sample to
    // sample, kept in locals), and the clamp and the arcsine. The first and the last have no
    // chain from one sample to the next, so the processor overlaps their samples freely.
    // The waveshaper passes take four samples of a channel at a time.
    Fpd noiseL = fpd.l, noiseR = fpd.r;
    // The noise steps once per sample, but its value is read only where the guard replaces a
    // sample: the steps of the fours it leaves alone are owed and taken in one leap when the
    // noise is next read, or at the end.
    uint32_t owed = 0;
    int q = 0;
    for (; q + 4 <= n; q += 4)
    {
        // The guard only replaces samples within a hair of zero; four samples of a channel are
        // checked at once and, in the usual case that none is that small, taken as they are.
        Quad xl = loadQuad(l + q), xr = loadQuad(r + q);
        const Quad tiny = splat<Quad>(1.18e-23);
        if (anyLane(orMask(lessThan(absLanes(xl), tiny), lessThan(absLanes(xr), tiny))))
        {
            noiseL.skip(owed);
            noiseR.skip(owed);
            owed = 0;
            for (int k = 0; k < 4; ++k)
            {
                xl[k] = guardDenormal(xl[k], noiseL.state);
                xr[k] = guardDenormal(xr[k], noiseR.state);
                noiseL.next();
                noiseR.next();
            }
        }
        else
            owed += 4;
        // Both channels' fours are checked at once for the sine's fallback.
        const Quad inRange = (Quad) ((QuadBits) lessThan(absLanes(xl), splat<Quad>(256.0)) &
                                     (QuadBits) lessThan(absLanes(xr), splat<Quad>(256.0)));
        if (bothLanes(inRange))
        {
            storeQuad(l + q, sineQuad<false>(xl));
            storeQuad(r + q, sineQuad<false>(xr));
        }
        else
        {
            storeQuad(l + q, sineQuad<true>(xl));
            storeQuad(r + q, sineQuad<true>(xr));
        }
    }
    noiseL.skip(owed);
    noiseR.skip(owed);
    for (; q < n; ++q)
    {
        l[q] = sorkel::dsp::sine(guardDenormal(l[q], noiseL.state));
        r[q] = sorkel::dsp::sine(guardDenormal(r[q], noiseR.state));
        noiseL.next();
        noiseR.next();
    }
    fpd.l = noiseL;
    fpd.r = noiseR;

    const CoefficientQuad coefficients(trebleBand, bassBand);
    FilterQuad setA(left, right, true), setB(left, right, false);
    // Both channels' sample i through one set: the treble part x - t and the bass part u. The
    // clamp to -1..1 comes with the arcsine.
    auto band = [&](FilterQuad& set, int i) noexcept
    {
        const Pair x{l[i], r[i]};
        const Quad tu = lowPass(coefficients, set, joinHalves(x, x));
        const Pair y = (x - lowHalf(tu)) * trebleGain + highHalf(tu) * bassGain;
        l[i] = y[0];
        r[i] = y[1];
    };
    // Set A serves the samples where flip is set: the first sample alone if it belongs to B,
    // then pairs of A and B.
    int i = 0;
    if (!flip && i < n)
    {
        band(setB, i++);
        flip = true;
    }
    for (; i + 1 < n; i += 2)
    {
        band(setA, i);
        band(setB, i + 1);
    }
    if (i < n)
    {
        band(setA, i);
        flip = false;
    }
    setA.store(left, right, true);
    setB.store(left, right, false);

    // The arcsine in pieces of kPiece samples: first the clamp, the square roots (which queue
    // for one unit of the processor, with little else in the way) and the table rows; then the
    // table reads and the polynomial.
    constexpr int kPiece = 64;
    double distanceL[kPiece], distanceR[kPiece];
    uint32_t rowL[kPiece], rowR[kPiece];
    for (q = 0; q + 4 <= n;)
    {
        const int end = std::min(q + kPiece, n & ~3);
        // After the clamp only a NaN lies outside -1..1: a piece without one skips the
        // arcsine's own check, four samples at a time.
        Quad ordered = fromBits(~QuadBits{});
        for (int k = q; k < end; k += 4)
        {
            const Quad yl = clampQuad(loadQuad(l + k)), yr = clampQuad(loadQuad(r + k));
            storeQuad(l + k, yl);
            storeQuad(r + k, yr);
            ordered = (Quad) ((QuadBits) ordered & (QuadBits) lessOrEqual(absLanes(yl), splat<Quad>(1.0)) &
                              (QuadBits) lessOrEqual(absLanes(yr), splat<Quad>(1.0)));
            storeQuad(distanceL + (k - q), arcsineRowQuad(arcsinePointQuad(yl), rowL + (k - q)));
            storeQuad(distanceR + (k - q), arcsineRowQuad(arcsinePointQuad(yr), rowR + (k - q)));
        }
        const auto polynomials = [&](auto checked) SORKEL_QUAD_INLINE_LAMBDA
        {
            for (int k = q; k < end; k += 4)
            {
                const int at = k - q;
                storeQuad(l + k, arcsineQuad<checked>(loadQuad(l + k), loadQuad(distanceL + at), rowL + at));
                storeQuad(r + k, arcsineQuad<checked>(loadQuad(r + k), loadQuad(distanceR + at), rowR + at));
            }
        };
        if (bothLanes(ordered))
            polynomials(std::false_type{});
        else
            polynomials(std::true_type{});
        q = end;
    }
    for (; q < n; ++q)
    {
        l[q] = aw::arcsine(clampOne(l[q]));
        r[q] = aw::arcsine(clampOne(r[q]));
    }
}

} // namespace aw
