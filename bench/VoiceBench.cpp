// Cost of the voice alone: MonoVoice::tick() at 96 kHz (a 48 kHz device, two voice ticks per
// output sample). rt_factor is seconds of 48 kHz audio produced per CPU second.

#include <benchmark/benchmark.h>

#include "engine/MonoVoice.h"

namespace
{

constexpr double deviceRate = 48000.0;
constexpr int blockSize = 256; // output samples per benchmark iteration

void prepareVoice(sorkel::MonoVoice& voice, const sorkel::VoiceSettings& settings)
{
    voice.prepare(deviceRate);
    voice.applySettings(settings);
}

double renderBlock(sorkel::MonoVoice& voice)
{
    double acc = 0.0;
    for (int i = 0; i < blockSize; ++i)
    {
        acc += voice.tick();
        acc += voice.tick();
    }
    return acc;
}

void reportRate(benchmark::State& state)
{
    const double audioSeconds = (double) state.iterations() * blockSize / deviceRate;
    state.counters["rt_factor"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

// One held note, default settings: the envelopes reach sustain during the warm-up.
void VoiceHeldNote(benchmark::State& state)
{
    sorkel::MonoVoice voice;
    prepareVoice(voice, sorkel::VoiceSettings{});
    voice.noteOn(36, 0.8f, false);
    for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize(renderBlock(voice));

    for (auto _ : state)
    {
        voice.applySettings(sorkel::VoiceSettings{}); // the processor's per-block intake
        benchmark::DoNotOptimize(renderBlock(voice));
    }
    reportRate(state);
}
BENCHMARK(VoiceHeldNote);

// A held note with vibrato and LFO on the cutoff: pitch and cutoff move on every sample.
void VoiceModulated(benchmark::State& state)
{
    sorkel::VoiceSettings settings;
    settings.vibrato = 0.5;
    settings.lfoToFilter = 0.3;
    settings.noiseLevel = 0.2;
    sorkel::MonoVoice voice;
    prepareVoice(voice, settings);
    voice.noteOn(36, 0.8f, false);
    for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize(renderBlock(voice));

    for (auto _ : state)
    {
        voice.applySettings(settings);
        benchmark::DoNotOptimize(renderBlock(voice));
    }
    reportRate(state);
}
BENCHMARK(VoiceModulated);

// A bass line: a new note every eighth of a second (at 120 BPM), default settings, so the
// envelopes and the cutoff are always moving.
void VoicePlaying(benchmark::State& state)
{
    const sorkel::VoiceSettings settings;
    sorkel::MonoVoice voice;
    prepareVoice(voice, settings);
    static const int line[8] = {36, 36, 48, 36, 39, 36, 43, 41};
    const int blocksPerNote = (int) (deviceRate * 0.125 / blockSize);
    int64_t block = 0;
    int step = 0;
    voice.noteOn(line[0], 0.8f, false);

    for (auto _ : state)
    {
        if (++block % blocksPerNote == 0)
        {
            voice.noteOff(line[step]);
            step = (step + 1) % 8;
            voice.noteOn(line[step], step % 2 ? 0.6f : 0.9f, false);
        }
        voice.applySettings(settings);
        benchmark::DoNotOptimize(renderBlock(voice));
    }
    reportRate(state);
}
BENCHMARK(VoicePlaying);

} // namespace

// The runner. Weak, so that the benchmarks of all files share one main whichever file carries it.
__attribute__((weak)) int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
