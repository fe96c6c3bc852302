// Finds the notes in a recording: every onset (the first sample above 3 % of the file's peak once
// at least 2000 quiet samples, below 0.5 % of it, have ended) and the pitch of the note that
// starts there, from its upward zero crossings over samples 1200 to 4400 after the onset. Reads
// the first channel of a 16-bit PCM or 32-bit float WAV file. Prints one "ONSET HZ" line per note
// (HZ 0 when the file ends too soon after the onset).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{

bool readFirstChannel(const char* path, std::vector<double>& x)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
        return false;
    auto u16 = [&](size_t p) { return (unsigned) d[p] | (unsigned) d[p + 1] << 8; };
    auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
    unsigned format = 0, bits = 0, channels = 1;
    for (size_t p = 12; p + 8 <= d.size();)
    {
        const size_t size = u32(p + 4), body = p + 8;
        if (std::memcmp(&d[p], "fmt ", 4) == 0 && body + 16 <= d.size())
        {
            format = u16(body);
            channels = u16(body + 2);
            bits = u16(body + 14);
        }
        else if (std::memcmp(&d[p], "data", 4) == 0 && (bits == 16 || (bits == 32 && format == 3)))
        {
            const size_t frame = bits / 8 * channels, end = std::min(d.size(), body + size);
            for (size_t q = body; q + frame <= end; q += frame)
            {
                if (bits == 16)
                    x.push_back((int16_t) u16(q) / 32768.0);
                else
                {
                    float f;
                    const uint32_t w = u32(q);
                    std::memcpy(&f, &w, 4);
                    x.push_back(f);
                }
            }
            return true;
        }
        p = body + size + (size & 1);
    }
    return false;
}

// From upward zero crossings, each counted only once the signal has swung well below zero since
// the last one, so the ripple of the upper partials adds none.
double pitchHz(const std::vector<double>& x, size_t from, size_t to, double rate)
{
    if (to > x.size()) return 0.0; // the recording ends first
    double peak = 0.0;
    for (size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(x[i]));
    bool armed = false;
    double first = -1.0, last = -1.0;
    int count = 0;
    for (size_t i = from + 1; i < to; ++i)
    {
        if (x[i] < -0.3 * peak) armed = true;
        if (armed && x[i - 1] < 0.0 && x[i] >= 0.0)
        {
            const double t = (double) (i - 1) + -x[i - 1] / (x[i] - x[i - 1]);
            if (first < 0.0) first = t;
            last = t;
            ++count;
            armed = false;
        }
    }
    return count < 2 ? 0.0 : (count - 1) * rate / (last - first);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: wav_notes FILE.wav RATE\n");
        return 2;
    }
    std::vector<double> x;
    if (!readFirstChannel(argv[1], x))
    {
        std::fprintf(stderr, "wav_notes: not a 16-bit or float WAV file\n");
        return 2;
    }
    const double rate = std::atof(argv[2]);
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    // Armed when a quiet stretch ends; the onset is the first loud sample after that.
    size_t quiet = 0;
    bool armed = false;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double a = std::fabs(x[i]);
        if (a < 0.005 * peak)
            ++quiet;
        else
        {
            armed = armed || quiet >= 2000;
            quiet = 0;
        }
        if (armed && a > 0.03 * peak)
        {
            std::printf("%zu %.2f\n", i, pitchHz(x, i + 1200, i + 4400, rate));
            armed = false;
        }
    }
    return 0;
}
