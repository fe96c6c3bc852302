#include "engine/MultiDrive.h"

namespace sorkel
{

namespace voicemath
{

Tables::Tables() noexcept
{
    for (int j = 0; j < 64; ++j) exp2[j] = std::exp2(j / 64.0);
    for (int j = 0; j <= 128; ++j)
    {
        log2[j] = std::log2(1.0 + j / 128.0);
        log2Inverse[j] = 1.0 / (1.0 + j / 128.0);
    }
}

const Tables tables;

} // namespace voicemath

// Defined after the tables: both are computed with them.
const double MultiDrive::a0 = MultiDrive::softClip25(0.04);
const double MultiDrive::b0 = MultiDrive::softClip6(0.12);

} // namespace sorkel
