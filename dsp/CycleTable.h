#pragma once
// Sine and cosine from one table of the cycle: the nearest of 256 table angles and short series
// for the remaining angle (at most pi / 256). The oscillators' rounded triangle takes its cosine
// from it, the EQ's waveshaper its sine.

#include <cstdint>

#include "dsp/Constants.h"
#include "dsp/Lanes.h"

namespace sorkel
{

namespace dsp
{

struct CycleTable
{
    double cos[257]; // cos(2 pi j / 256)
    double sin[257]; // sin(2 pi j / 256)

    CycleTable() noexcept;
};
extern const CycleTable cycleTable;

// sin(a) and cos(a) - 1 for |a| <= pi / 256.
template <typename T> inline void smallAngle(T a, T& sinA, T& cosAm1) noexcept
{
    const T a2 = a * a;
    sinA = a * (1.0 + a2 * (-1.0 / 6.0 + a2 * (1.0 / 120.0)));
    cosAm1 = a2 * (-0.5 + a2 * (1.0 / 24.0 + a2 * (-1.0 / 720.0)));
}

// cos(2 pi t) for a phase 0 <= t < 1. Within 1e-16 of the C library's cosine.
// Reference test: Oscillator.CycleCosineMatchesTheLibrary.
inline double cosCycle(double t) noexcept
{
    // Any table point within half a step serves (the series covers the rest), so a tie may
    // round either way.
    int j = (int) (t * 256.0 + 0.5);                       // NOLINT(bugprone-incorrect-roundings)
    if ((unsigned) j > 256u) j = 0;                        // only for a phase outside 0..1 (a NaN)
    const double a = (t - j * (1.0 / 256.0)) * (2.0 * pi); // the subtraction is exact
    double sinA, cosAm1;
    smallAngle(a, sinA, cosAm1);
    const double c = cycleTable.cos[j];
    return c + (c * cosAm1 - cycleTable.sin[j] * sinA);
}

// The reduction below subtracts j 2pi/256 in two parts; the first is exact.
constexpr double roundingShift = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
constexpr double stepsPerRadian = 40.74366543152521; // 256 / (2 pi)
constexpr double stepHigh = 0.024543692590668797;    // 2 pi / 256, first 27 bits
constexpr double stepLow = 1.5501462182508444e-11;   // and the rest

inline uint64_t tableIndex(double kd) noexcept
{
    return (uint64_t) ((int64_t) kd & 255);
}

inline PairBits tableIndex(Pair kd) noexcept
{
    return PairBits{tableIndex(kd[0]), tableIndex(kd[1])};
}

// sin(x) for |x| < 256, on a double or on both lanes; within a few units in the last place of
// the C library's result, which it falls back to outside that range and for a NaN (on both
// lanes when either is outside). Reference test:
// BassTrebleEqReference.SineAndArcsineKernelsFollowTheCLibrary.
template <typename T> inline T sine(T x) noexcept
{
    if (!bothLanes(lessThan(absLanes(x), splat<T>(256.0))))
        return eachLane(x, [](double v) noexcept { return std::fabs(v) < 256.0 ? sine(v) : std::sin(v); });
    const T kd = (x * stepsPerRadian + roundingShift) - roundingShift;
    const T a = (x - kd * stepHigh) - kd * stepLow;
    const auto j = tableIndex(kd);
    T sinA, cosAm1;
    smallAngle(a, sinA, cosAm1);
    const T s = gather(cycleTable.sin, j);
    return s + (s * cosAm1 + gather(cycleTable.cos, j) * sinA);
}

} // namespace dsp

} // namespace sorkel
