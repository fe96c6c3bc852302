// Cost of the compressors and the bass/treble EQ, each alone on a stereo stream at 48 kHz in
// blocks of 512, fed with a bass line. rt_factor is seconds of audio per CPU second.

#include "fx/BassTrebleEq.h"
#include "fx/ButterComp2.h"
#include "fx/MuComp.h"

#include <benchmark/benchmark.h>

#include "RtFactor.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kSignalLength = 48000; // one second, looped

// A bass line: a bright saw with a sine sub an octave below, stepping through four notes
// around A1 with a decaying envelope on every note.
std::vector<double> bassLine()
{
    std::vector<double> s(kSignalLength);
    const double notes[] = {55.0, 41.2, 49.0, 36.7};
    const int noteLength = kSignalLength / 4;
    double phase = 0.0, subPhase = 0.0;
    for (int i = 0; i < kSignalLength; ++i)
    {
        const int k = i / noteLength;
        const double f = notes[k];
        phase += f / kRate;
        phase -= std::floor(phase);
        subPhase += 0.5 * f / kRate;
        subPhase -= std::floor(subPhase);
        const double t = (double) (i - k * noteLength) / kRate;
        const double saw = 2.0 * phase - 1.0;
        const double sub = std::sin(2.0 * M_PI * subPhase);
        s[(size_t) i] = (0.6 * saw + 0.3 * sub) * std::exp(-3.0 * t);
    }
    return s;
}

// Runs fx over the looped signal, block by block, copying the input into the work buffers first
// so every block sees fresh material.
template <typename Fx> void runEffect(benchmark::State& state, Fx& fx)
{
    static const std::vector<double> signal = bassLine();
    double l[kBlock], r[kBlock];
    int pos = 0;
    const benchsupport::RtFactor rt;
    for (auto _ : state)
    {
        std::memcpy(l, signal.data() + pos, sizeof(l));
        std::memcpy(r, signal.data() + pos, sizeof(r));
        fx.process(l, r, kBlock);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
        pos += kBlock;
        if (pos + kBlock > kSignalLength) pos = 0;
    }
    rt.report(state, (double) state.iterations() * kBlock / kRate);
}

void BM_ButterComp2(benchmark::State& state)
{
    aw::ButterComp2 fx;
    fx.sampleRate = kRate;
    fx.reset();
    fx.amount = 0.25f;
    runEffect(state, fx);
}
BENCHMARK(BM_ButterComp2);

void BM_MuComp(benchmark::State& state)
{
    aw::MuComp fx;
    fx.sampleRate = kRate;
    fx.reset();
    fx.seed();
    fx.amount = 0.25f;
    runEffect(state, fx);
}
BENCHMARK(BM_MuComp);

void BM_BassTrebleEq(benchmark::State& state)
{
    aw::BassTrebleEq fx;
    fx.sampleRate = kRate;
    fx.reset();
    fx.seed();
    fx.setControls(6.0f, 4.0f);
    runEffect(state, fx);
}
BENCHMARK(BM_BassTrebleEq);

} // namespace
