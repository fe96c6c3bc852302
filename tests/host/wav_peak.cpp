// Prints the peak level of a 16-, 24- or 32-bit PCM or 32-bit float WAV file as a linear value
// (0..1). Used by the host test scripts to tell sound from silence without extra packages.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

// Reads the whole file into memory, walks its RIFF chunks and prints the largest absolute sample
// found in the data chunks. The format chunk must come before the data, because its bit depth sets
// the sample step and a step of 0 skips the data. A wrong argument count or header exits with 2; a
// silent file still prints 0 and exits with 0.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: wav_peak FILE.wav\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
    {
        std::fprintf(stderr, "wav_peak: not a WAV file\n");
        return 2;
    }
    // Little-endian reads without a bounds check: the caller must know the bytes exist.
    auto u16 = [&](size_t p) { return (unsigned) d[p] | (unsigned) d[p + 1] << 8; };
    auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
    unsigned format = 0, bits = 0;
    double peak = 0.0;
    for (size_t p = 12; p + 8 <= d.size();)
    {
        const size_t size = u32(p + 4);
        const size_t body = p + 8;
        if (std::memcmp(&d[p], "fmt ", 4) == 0 && body + 16 <= d.size())
        {
            format = u16(body);
            bits = u16(body + 14);
        }
        else if (std::memcmp(&d[p], "data", 4) == 0)
        {
            // The end is clipped to the file, so a size larger than what was written reads just
            // the samples present.
            const size_t end = std::min(d.size(), body + size);
            const size_t step = bits / 8;
            for (size_t q = body; step > 0 && q + step <= end; q += step)
            {
                double v = 0.0;
                // The 24-bit case reads from one byte earlier, putting the sample in the top three
                // bytes; the shift then extends its sign. FF FF FF becomes FFFFFF00, then -1.
                if (bits == 16)
                    v = (int16_t) u16(q) / 32768.0;
                else if (bits == 24)
                    v = (double) ((int32_t) (u32(q - 1) & 0xFFFFFF00u) >> 8) / 8388608.0;
                else if (bits == 32 && format == 3)
                {
                    float f;
                    const uint32_t w = u32(q);
                    std::memcpy(&f, &w, 4);
                    v = f;
                }
                else if (bits == 32)
                    v = (int32_t) u32(q) / 2147483648.0;
                peak = std::max(peak, std::fabs(v));
            }
        }
        // Chunks are padded to even length: a 5-byte body takes 6.
        p = body + size + (size & 1);
    }
    std::printf("%.9f\n", peak);
    return 0;
}
