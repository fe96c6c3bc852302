#pragma once
// Constants every part of the signal path shares.

namespace sorkel
{

namespace dsp
{

constexpr double pi = 3.14159265358979323846; // the same double as M_PI
constexpr double twoPi = 2.0 * pi;            // exact: doubling only moves the exponent

} // namespace dsp

} // namespace sorkel
