#include "dsp/CycleTable.h"

#include <cmath>

namespace sorkel
{

namespace dsp
{

CycleTable::CycleTable() noexcept
{
    // In extended precision, so each entry is the correctly rounded value at the exact angle.
    const long double piLong = 3.141592653589793238462643383279502884L;
    for (int j = 0; j <= 256; ++j)
    {
        cos[j] = (double) std::cos(2.0L * piLong * j / 256.0L);
        sin[j] = (double) std::sin(2.0L * piLong * j / 256.0L);
    }
}

const CycleTable cycleTable;

} // namespace dsp

} // namespace sorkel
