// Cost of the chorus, the tape echo and the reverb, each alone on a stereo stream at 48 kHz in
// blocks of 512, with their default controls, fed with the upper band of a bass line (what the
// chain hands them). rt_factor is seconds of audio per CPU second.

#include "fx/AirChorus.h"
#include "fx/TapeEcho.h"
#include "fx/Verbity2.h"

#include <benchmark/benchmark.h>

#include "RtFactor.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kSignalLength = 48000; // one second, looped

// A bright saw bass line stepping through four notes, with its lows taken out by a one-pole
// high-pass near 200 Hz, as the chain's band split and send filters do.
std::vector<double> upperBand()
{
    std::vector<double> s(kSignalLength);
    const double notes[] = {55.0, 41.2, 49.0, 36.7};
    const int noteLength = kSignalLength / 4;
    const double coef = std::exp(-2.0 * M_PI * 200.0 / kRate);
    double phase = 0.0, low = 0.0;
    for (int i = 0; i < kSignalLength; ++i)
    {
        const int k = i / noteLength;
        phase += notes[k] / kRate;
        phase -= std::floor(phase);
        const double t = (double) (i - k * noteLength) / kRate;
        const double x = 0.6 * (2.0 * phase - 1.0) * std::exp(-3.0 * t);
        low = low * coef + x * (1.0 - coef);
        s[(size_t) i] = x - low;
    }
    return s;
}

const std::vector<double>& signal()
{
    static const std::vector<double> s = upperBand();
    return s;
}

void reportRealtime(benchmark::State& state, const benchsupport::RtFactor& rt)
{
    rt.report(state, (double) state.iterations() * kBlock / kRate);
}

void BM_AirChorus(benchmark::State& state)
{
    auto fx = std::make_unique<aw::AirChorus>();
    fx->sampleRate = kRate;
    fx->reset();
    fx->seed();
    fx->speed = 0.3f;
    fx->depth = 0.3f;
    double l[kBlock], r[kBlock];
    int pos = 0;
    const benchsupport::RtFactor rt;
    for (auto _ : state)
    {
        // The chorus works in place: give it a fresh block of the band each time.
        std::memcpy(l, signal().data() + pos, sizeof(l));
        std::memcpy(r, signal().data() + pos, sizeof(r));
        fx->process(l, r, kBlock);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
        pos += kBlock;
        if (pos + kBlock > kSignalLength) pos = 0;
    }
    reportRealtime(state, rt);
}
BENCHMARK(BM_AirChorus);

// Delay and reverb read the send and write a return.
template <typename Fx> void runSendEffect(benchmark::State& state, Fx& fx)
{
    double outL[kBlock], outR[kBlock];
    int pos = 0;
    const benchsupport::RtFactor rt;
    for (auto _ : state)
    {
        const double* in = signal().data() + pos;
        fx.process(in, in, outL, outR, kBlock);
        benchmark::DoNotOptimize(outL);
        benchmark::DoNotOptimize(outR);
        benchmark::ClobberMemory();
        pos += kBlock;
        if (pos + kBlock > kSignalLength) pos = 0;
    }
    reportRealtime(state, rt);
}

void BM_TapeEcho(benchmark::State& state)
{
    auto fx = std::make_unique<aw::TapeEcho>();
    fx->sampleRate = kRate;
    fx->reset();
    fx->seed();
    fx->time = aw::syncedDelayTime(120.0, 6, kRate); // "1/8." at 120 BPM
    fx->regen = 0.35f;
    fx->tone = 0.5f;
    runSendEffect(state, *fx);
}
BENCHMARK(BM_TapeEcho);

void BM_Verbity2(benchmark::State& state)
{
    auto fx = std::make_unique<aw::Verbity2>();
    fx->sampleRate = kRate;
    fx->reset();
    fx->size = 0.4f;
    fx->sustain = 0.4f;
    runSendEffect(state, *fx);
}
BENCHMARK(BM_Verbity2);

} // namespace
