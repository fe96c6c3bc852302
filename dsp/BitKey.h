#pragma once
// The key a value worked out from a few numbers is kept with: their bit patterns. The same bits
// give the same result, so the work is done again only when moved() says one of them has
// changed. A fresh or forgotten key matches nothing.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/Lanes.h"

namespace sorkel::dsp
{

template <std::size_t N> class BitKey
{
public:
    // Whether the numbers (doubles or floats, N of them) differ from those kept, bit for bit;
    // if so they are kept from now on.
    template <typename... T> bool moved(T... values) noexcept
    {
        static_assert(sizeof...(T) == N, "one number per key slot");
        const uint64_t now[N] = {bitsOf(values)...};
        if (set && std::memcmp(now, bits, sizeof bits) == 0) return false;
        std::memcpy(bits, now, sizeof bits);
        set = true;
        return true;
    }

    void forget() noexcept { set = false; }

private:
    static uint64_t bitsOf(double v) noexcept { return toBits(v); }
    static uint64_t bitsOf(float v) noexcept
    {
        uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }

    uint64_t bits[N] = {};
    bool set = false;
};

} // namespace sorkel::dsp
