// Cost of the stages between the voice and the effects, each alone at 48 kHz in blocks of 256:
// the decimator, and the mix stage with the "Morbido" compressor behind it, fed with what the
// voice gives on a bass line (a new note every eighth of a second, default settings, the tamer
// at its default amount). Played detached, the cutoff moves with the envelopes; played legato
// with a 0.06 s glide, the pitch moves too, and with it the keyboard level.
// rt_factor is seconds of audio per CPU second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "LineKeys.h"
#include "RtFactor.h"
#include "engine/Decimator.h"
#include "engine/MixStage.h"
#include "engine/MonoVoice.h"
#include "fx/ButterComp2.h"

namespace
{

constexpr double deviceRate = 48000.0;
constexpr int blockSize = 256;
constexpr int lineBlocks = 750; // four seconds of the line, looped
constexpr double tame = 0.6;

// What the voice hands on over the line: its pairs and, per output sample, the filter's cutoff
// and feedback and the glided note; out holds the decimated voice.
struct VoiceLine
{
    std::vector<double> first, second, cutoffHz, feedback, note, out;
};

VoiceLine renderLine(bool legato)
{
    const size_t n = (size_t) lineBlocks * blockSize;
    VoiceLine v{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n),
                std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
    sorkel::VoiceSettings settings;
    if (legato)
    {
        settings.glideTime = 0.06;
        settings.glideMode = sorkel::GlideMode::legato;
    }
    sorkel::MonoVoice voice;
    voice.prepare(deviceRate);
    voice.applySettings(settings);
    benchsupport::LineKeys keys(voice, deviceRate, blockSize, legato);
    for (int block = 0; block < lineBlocks; ++block)
    {
        keys.atBlock(block);
        const size_t at = (size_t) block * blockSize;
        voice.renderPairs(sorkel::MonoVoice::PairOutputs{v.first.data() + at, v.second.data() + at,
                                                         v.cutoffHz.data() + at, v.feedback.data() + at,
                                                         v.note.data() + at},
                          blockSize);
    }
    sorkel::Decimator decimator;
    decimator.prepare();
    decimator.process(v.first.data(), v.second.data(), v.out.data(), (int) n);
    return v;
}

const VoiceLine& lineFor(bool legato)
{
    static const VoiceLine detachedLine = renderLine(false);
    static const VoiceLine legatoLine = renderLine(true);
    return legato ? legatoLine : detachedLine;
}

void Decimator(benchmark::State& state)
{
    const VoiceLine& v = lineFor(false);
    sorkel::Decimator decimator;
    decimator.prepare();
    double out[blockSize];
    int block = 0;
    const benchsupport::RtFactor rt;
    for (auto _ : state)
    {
        const size_t at = (size_t) block * blockSize;
        decimator.process(v.first.data() + at, v.second.data() + at, out, blockSize);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        block = (block + 1) % lineBlocks;
    }
    rt.report(state, (double) state.iterations() * blockSize / deviceRate);
}
BENCHMARK(Decimator);

void MixStageThenMorbido(benchmark::State& state)
{
    const VoiceLine& v = lineFor(state.range(0) != 0);
    sorkel::MixStage stage;
    stage.prepare(deviceRate);
    aw::ButterComp2 comp;
    comp.sampleRate = deviceRate;
    comp.reset();
    double left[blockSize], right[blockSize];
    int block = 0;
    const benchsupport::RtFactor rt;
    for (auto _ : state)
    {
        const size_t at = (size_t) block * blockSize;
        std::copy(v.out.begin() + (long) at, v.out.begin() + (long) (at + blockSize), left);
        stage.setTame(tame);
        stage.processThenMorbido(left, right, v.cutoffHz.data() + at, v.feedback.data() + at,
                                 v.note.data() + at, 4, blockSize, comp);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        benchmark::ClobberMemory();
        block = (block + 1) % lineBlocks;
    }
    rt.report(state, (double) state.iterations() * blockSize / deviceRate);
}
BENCHMARK(MixStageThenMorbido)->ArgName("legato")->Arg(0)->Arg(1);

} // namespace
