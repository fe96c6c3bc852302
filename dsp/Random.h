#pragma once
// The random generator of the voice (drift, per-note detune, noise) and of the effects'
// denormal noise: xorshift32 with shifts 13, 17, 5. One draw steps the state once.

#include <cstdint>

namespace sorkel
{

namespace dsp
{

constexpr uint32_t xorshift32(uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Uniform draw in [0, 1): the new state scaled by 2^-32.
inline double randomUnit(uint32_t& state) noexcept
{
    return (double) xorshift32(state) * (1.0 / 4294967296.0);
}

// Uniform draw in [-1, 1).
inline double randomBipolar(uint32_t& state) noexcept
{
    return 2.0 * randomUnit(state) - 1.0;
}

} // namespace dsp

} // namespace sorkel
