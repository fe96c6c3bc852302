#pragma once
// Two lanes of doubles for the voice's paired step, which computes an output sample's two voice
// samples side by side. Each lane operation is the scalar IEEE operation, so a lane gives
// exactly the number the scalar form gives.

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorkel
{

namespace voicemath
{

typedef double Pair __attribute__((vector_size(16)));
typedef uint64_t PairBits __attribute__((vector_size(16)));

inline Pair splat(double v) noexcept
{
    return Pair{v, v};
}

inline Pair sqrtPair(Pair v) noexcept
{
#if defined(__SSE2__)
    return (Pair) _mm_sqrt_pd((__m128d) v);
#else
    return Pair{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

// |v| per lane, as fabs gives it.
inline Pair absPair(Pair v) noexcept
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

// b < a ? b : a per lane (NaN in a passes through), as `if (a > b) a = b` leaves it.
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

} // namespace voicemath

} // namespace sorkel
