#pragma once
// Two lanes of doubles, for kernels that compute two samples side by side (the voice's two
// samples per output sample, the effects' left and right channels). Each lane operation is the
// scalar IEEE operation, so a lane gives exactly the number the scalar form gives.
//
// Every operation also exists for a plain double, so one kernel written as a template over
// T = double or T = Pair serves both forms: comparisons give a bool or a lane mask, select picks
// per lane, anyLane/bothLanes collapse a mask, gather reads a table per lane.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorkel
{

namespace dsp
{

typedef double Pair __attribute__((vector_size(16)));
typedef uint64_t PairBits __attribute__((vector_size(16)));
// What the compiler's own lane comparisons (a < b on two Pairs) give: -1 where they hold.
typedef int64_t PairMask __attribute__((vector_size(16)));

// Four lanes, for the voice's stretch passes (four consecutive voice samples side by side). On
// a processor with AVX2 one register, otherwise two Pairs; each lane is again the scalar IEEE
// operation.
// Every function taking or giving one is inline, so the calling convention of a 32-byte vector
// (which differs with and without AVX) never matters: GCC's note about it is silenced.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double Quad __attribute__((vector_size(32)));
typedef uint64_t QuadBits __attribute__((vector_size(32)));

template <typename T> constexpr bool isPair = std::is_same_v<T, Pair>;
template <typename T> constexpr bool isQuad = std::is_same_v<T, Quad>;
// Lanes of a double (1), a Pair (2) or a Quad (4).
template <typename T> constexpr int laneCount = isQuad<T> ? 4 : (isPair<T> ? 2 : 1);

// v in every lane.
template <typename T> inline T splat(double v) noexcept
{
    if constexpr (isQuad<T>)
        return Quad{v, v, v, v};
    else if constexpr (isPair<T>)
        return Pair{v, v};
    else
        return v;
}

inline Pair splat(double v) noexcept
{
    return Pair{v, v};
}

// f applied to each lane in turn, lane 0 first (a braced list is evaluated in order, so a
// stateful f, such as a filter, sees lane 0 before lane 1).
template <typename F> inline double eachLane(double v, F&& f) noexcept
{
    return f(v);
}

template <typename F> inline Pair eachLane(Pair v, F&& f) noexcept
{
    return Pair{f(v[0]), f(v[1])};
}

template <typename F> inline Quad eachLane(Quad v, F&& f) noexcept
{
    return Quad{f(v[0]), f(v[1]), f(v[2]), f(v[3])};
}

// The IEEE bit patterns, and back.
inline uint64_t toBits(double d) noexcept
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

inline double fromBits(uint64_t bits) noexcept
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

inline PairBits toBits(Pair v) noexcept
{
    return (PairBits) v;
}

inline Pair fromBits(PairBits bits) noexcept
{
    return (Pair) bits;
}

// table[index] per lane.
inline double gather(const double* table, uint64_t index) noexcept
{
    return table[index];
}

inline Pair gather(const double* table, PairBits index) noexcept
{
    return Pair{table[index[0]], table[index[1]]};
}

inline QuadBits toBits(Quad v) noexcept
{
    return (QuadBits) v;
}

inline Quad fromBits(QuadBits bits) noexcept
{
    return (Quad) bits;
}

inline Quad gather(const double* table, QuadBits index) noexcept
{
    return Quad{table[index[0]], table[index[1]], table[index[2]], table[index[3]]};
}

// Lanes from consecutive doubles in memory and back (no alignment needed); V is Pair or Quad.
template <typename V> inline V loadLanes(const double* p) noexcept
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V> inline void storeLanes(double* p, V v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

inline Quad loadQuad(const double* p) noexcept
{
    return loadLanes<Quad>(p);
}

inline void storeQuad(double* p, Quad v) noexcept
{
    storeLanes(p, v);
}

// ---------------------------------------------------------------------------------------------
// Scalar forms.

inline double absLanes(double v) noexcept
{
    return std::fabs(v);
}

inline double sqrtLanes(double v) noexcept
{
    return std::sqrt(v);
}

inline bool lessThan(double a, double b) noexcept
{
    return a < b;
}

inline bool lessOrEqual(double a, double b) noexcept
{
    return a <= b;
}

inline double select(bool mask, double a, double b) noexcept
{
    return mask ? a : b;
}

inline bool anyLane(bool mask) noexcept
{
    return mask;
}

inline bool bothLanes(bool mask) noexcept
{
    return mask;
}

inline bool orMask(bool a, bool b) noexcept
{
    return a || b;
}

// b < a ? b : a (NaN in a passes through), as `if (a > b) a = b` leaves it.
inline double capAt(double a, double b) noexcept
{
    return b < a ? b : a;
}

// ---------------------------------------------------------------------------------------------
// Pair forms.

inline Pair sqrtLanes(Pair v) noexcept
{
#if defined(__SSE2__)
    return (Pair) _mm_sqrt_pd((__m128d) v);
#else
    return Pair{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

// |v| per lane, as fabs gives it.
inline Pair absLanes(Pair v) noexcept
{
    return (Pair) ((PairBits) v & 0x7FFFFFFFFFFFFFFFull);
}

// Lane comparisons give all-ones bit patterns where they hold. They are written with the
// instructions directly: the compiler's generic vector comparisons normalise their masks first.
#if defined(__SSE2__)
inline Pair lessThan(Pair a, Pair b) noexcept
{
    return (Pair) _mm_cmplt_pd((__m128d) a, (__m128d) b);
}

// mask ? a : b per lane.
inline Pair select(Pair mask, Pair a, Pair b) noexcept
{
    return (Pair) _mm_or_pd(_mm_and_pd((__m128d) mask, (__m128d) a),
                            _mm_andnot_pd((__m128d) mask, (__m128d) b));
}

inline Pair lessOrEqual(Pair a, Pair b) noexcept
{
    return (Pair) _mm_cmple_pd((__m128d) a, (__m128d) b);
}

// True when the mask is set in either lane.
inline bool anyLane(Pair mask) noexcept
{
    return _mm_movemask_pd((__m128d) mask) != 0;
}

// True when the mask is set in both lanes.
inline bool bothLanes(Pair mask) noexcept
{
    return _mm_movemask_pd((__m128d) mask) == 3;
}

inline Pair capAt(Pair a, Pair b) noexcept
{
    return (Pair) _mm_min_pd((__m128d) b, (__m128d) a);
}
#else
inline Pair lessThan(Pair a, Pair b) noexcept
{
    return (Pair) (a < b);
}

inline Pair select(Pair mask, Pair a, Pair b) noexcept
{
    return (Pair) (((PairBits) mask & (PairBits) a) | (~(PairBits) mask & (PairBits) b));
}

inline Pair lessOrEqual(Pair a, Pair b) noexcept
{
    return (Pair) (a <= b);
}

inline bool anyLane(Pair mask) noexcept
{
    return ((PairBits) mask)[0] != 0 || ((PairBits) mask)[1] != 0;
}

inline bool bothLanes(Pair mask) noexcept
{
    return ((PairBits) mask)[0] != 0 && ((PairBits) mask)[1] != 0;
}

inline Pair capAt(Pair a, Pair b) noexcept
{
    return Pair{b[0] < a[0] ? b[0] : a[0], b[1] < a[1] ? b[1] : a[1]};
}
#endif

inline Pair orMask(Pair a, Pair b) noexcept
{
    return (Pair) ((PairBits) a | (PairBits) b);
}

// ---------------------------------------------------------------------------------------------
// Quad forms, written with the compiler's generic vector operations (one instruction per lane
// group on AVX2, two SSE2 instructions otherwise). Masks are all-ones bit patterns in a Quad.

inline Pair lowHalf(Quad v) noexcept
{
    return __builtin_shufflevector(v, v, 0, 1);
}

inline Pair highHalf(Quad v) noexcept
{
    return __builtin_shufflevector(v, v, 2, 3);
}

inline Quad joinHalves(Pair low, Pair high) noexcept
{
    return __builtin_shufflevector(low, high, 0, 1, 2, 3);
}

inline Quad sqrtLanes(Quad v) noexcept
{
    return joinHalves(sqrtLanes(lowHalf(v)), sqrtLanes(highHalf(v)));
}

inline Quad absLanes(Quad v) noexcept
{
    return (Quad) ((QuadBits) v & 0x7FFFFFFFFFFFFFFFull);
}

inline Quad lessThan(Quad a, Quad b) noexcept
{
    return (Quad) (a < b);
}

inline Quad lessOrEqual(Quad a, Quad b) noexcept
{
    return (Quad) (a <= b);
}

inline Quad select(Quad mask, Quad a, Quad b) noexcept
{
    // The masks are comparisons' all-ones or all-zeros lanes, so choosing whole lanes is the
    // bitwise choice; wider instruction sets do it in one blend.
    typedef int64_t QuadMask __attribute__((vector_size(32)));
    return (QuadMask) mask != 0 ? a : b;
}

inline Quad orMask(Quad a, Quad b) noexcept
{
    return (Quad) ((QuadBits) a | (QuadBits) b);
}

inline bool anyLane(Quad mask) noexcept
{
    return anyLane(orMask(lowHalf(mask), highHalf(mask)));
}

inline bool bothLanes(Quad mask) noexcept
{
    return bothLanes((Pair) ((PairBits) lowHalf(mask) & (PairBits) highHalf(mask)));
}

// b < a ? b : a per lane (NaN in a passes through).
inline Quad capAt(Quad a, Quad b) noexcept
{
    return select(lessThan(b, a), b, a);
}

#pragma GCC diagnostic pop

} // namespace dsp

} // namespace sorkel
