// Finds the notes in a recording: every onset (the first sample above 3 % of the file's peak once
// at least 2000 quiet samples, below 0.5 % of it, have ended) and the pitch of the note that
// starts there, from its autocorrelation over samples 1200 to 4400 after the onset. Reads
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

// The fundamental from the autocorrelation over [from, to): the shortest lag (40 to 1200 Hz)
// whose correlation comes within 10 % of the best, refined between samples. A waveform whose
// partials drift against each other keeps its period, where zero crossings come and go.
double pitchHz(const std::vector<double>& x, size_t from, size_t to, double rate)
{
    const size_t shortest = (size_t) (rate / 1200.0), longest = (size_t) (rate / 40.0);
    if (to + longest + 1 > x.size() || to <= from) return 0.0; // the recording ends first
    std::vector<double> r(longest + 2, 0.0);
    double energy = 0.0;
    for (size_t i = from; i < to; ++i) energy += x[i] * x[i];
    if (energy <= 0.0) return 0.0;
    double best = 0.0;
    for (size_t lag = shortest; lag <= longest + 1; ++lag)
    {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i) sum += x[i] * x[i + lag];
        r[lag] = sum / energy;
        if (lag <= longest) best = std::max(best, r[lag]);
    }
    for (size_t lag = shortest + 1; lag <= longest; ++lag)
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1])
        {
            const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
            const double d = a - 2.0 * b + c;
            const double shift = d != 0.0 ? 0.5 * (a - c) / d : 0.0;
            return rate / ((double) lag + shift);
        }
    return 0.0;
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
