#include "engine/MultiDrive.h"

namespace sorkel
{

namespace voicemath
{

Tables::Tables() noexcept
{
    for (int j = 0; j < 256; ++j) exp2[j] = std::exp2(j / 256.0);
    for (int i = 0; i <= 256; ++i)
    {
        centre[i] = 1.0 + i / 256.0;
        inverse[i] = 1.0 / centre[i];
        // In extended precision, so each entry is the correctly rounded power.
        mantissa25[i] = (double) std::pow((long double) centre[i], -2.0L / 5.0L);
        mantissa6[i] = (double) std::pow((long double) centre[i], -1.0L / 6.0L);
    }
    for (int e = 0; e < 64; ++e)
    {
        octave25[e] = (double) std::exp2(-2.0L * e / 5.0L);
        octave6[e] = (double) std::exp2(-(long double) e / 6.0L);
    }
    for (int i = 0; i <= 256; ++i)
    {
        for (int e = 0; e < rows25; ++e) product25[e * 257 + i] = octave25[e] * mantissa25[i];
        for (int e = 0; e < rows6; ++e) product6[e * 257 + i] = octave6[e] * mantissa6[i];
    }
}

const Tables tables;

} // namespace voicemath

// Defined after the tables: both are computed with them.
const double MultiDrive::a0 = MultiDrive::softClip25(0.04);
const double MultiDrive::b0 = MultiDrive::softClip6(0.12);

} // namespace sorkel
