// Cost of the voice alone at 96 kHz (a 48 kHz device, two voice ticks per output sample), with
// the ticks taken one by one (MonoVoice::tick), as the output sample's pair (MonoVoice::tickPair)
// or as a whole stretch of pairs (MonoVoice::renderPairs, the processor's way between events).
// rt_factor is seconds of 48 kHz audio produced per CPU second.

#include <benchmark/benchmark.h>

#include "LineKeys.h"
#include "RtFactor.h"
#include "engine/MonoVoice.h"

namespace
{

constexpr double deviceRate = 48000.0;
constexpr int blockSize = 256; // output samples per benchmark iteration

enum class Ticking
{
    single,
    pair,
    stretch
};

double renderBlock(sorkel::MonoVoice& voice, Ticking ticking)
{
    double acc = 0.0;
    if (ticking == Ticking::single)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            acc += voice.tick();
            acc += voice.tick();
        }
    }
    else if (ticking == Ticking::pair)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            double a, b;
            voice.tickPair(a, b);
            acc += a + b;
        }
    }
    else
    {
        double first[blockSize], second[blockSize], cutoff[blockSize], feedback[blockSize], note[blockSize];
        voice.renderPairs(sorkel::MonoVoice::PairOutputs{first, second, cutoff, feedback, note}, blockSize);
        for (int i = 0; i < blockSize; ++i) acc += first[i] + second[i];
    }
    return acc;
}

void reportRate(benchmark::State& state, const benchsupport::RtFactor& rt)
{
    rt.report(state, (double) state.iterations() * blockSize / deviceRate);
}

// One held note, default settings; the envelopes reach sustain during the warm-up.
void VoiceHeldNote(benchmark::State& state, Ticking ticking)
{
    const sorkel::VoiceSettings settings;
    sorkel::MonoVoice voice;
    voice.prepare(deviceRate);
    voice.applySettings(settings);
    voice.noteOn(36, 0.8f, false);
    for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize(renderBlock(voice, ticking));

    const benchsupport::RtFactor rt;
    for (auto _ : state)
    {
        voice.applySettings(settings); // the processor's per-block intake
        benchmark::DoNotOptimize(renderBlock(voice, ticking));
    }
    reportRate(state, rt);
}
BENCHMARK_CAPTURE(VoiceHeldNote, tick, Ticking::single);
BENCHMARK_CAPTURE(VoiceHeldNote, tickPair, Ticking::pair);
BENCHMARK_CAPTURE(VoiceHeldNote, renderPairs, Ticking::stretch);

// A held note with vibrato, LFO on the cutoff and noise: pitch and cutoff move on every sample.
void VoiceModulated(benchmark::State& state, Ticking ticking)
{
    sorkel::VoiceSettings settings;
    settings.vibrato = 0.5;
    settings.lfoToFilter = 0.3;
    settings.noiseLevel = 0.2;
    sorkel::MonoVoice voice;
    voice.prepare(deviceRate);
    voice.applySettings(settings);
    voice.noteOn(36, 0.8f, false);
    for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize(renderBlock(voice, ticking));

    const benchsupport::RtFactor rt;
    for (auto _ : state)
    {
        voice.applySettings(settings);
        benchmark::DoNotOptimize(renderBlock(voice, ticking));
    }
    reportRate(state, rt);
}
BENCHMARK_CAPTURE(VoiceModulated, tick, Ticking::single);
BENCHMARK_CAPTURE(VoiceModulated, tickPair, Ticking::pair);
BENCHMARK_CAPTURE(VoiceModulated, renderPairs, Ticking::stretch);

// The bass line, detached or legato, one block per iteration.
void playLine(benchmark::State& state, Ticking ticking, const sorkel::VoiceSettings& settings, bool legato)
{
    sorkel::MonoVoice voice;
    voice.prepare(deviceRate);
    voice.applySettings(settings);
    benchsupport::LineKeys keys(voice, deviceRate, blockSize, legato);
    int64_t block = 0;

    const benchsupport::RtFactor rt;
    for (auto _ : state)
    {
        keys.atBlock(++block);
        voice.applySettings(settings);
        benchmark::DoNotOptimize(renderBlock(voice, ticking));
    }
    reportRate(state, rt);
}

// Default settings, detached: the envelopes and the cutoff are always moving.
void VoicePlaying(benchmark::State& state, Ticking ticking)
{
    playLine(state, ticking, sorkel::VoiceSettings{}, false);
}
BENCHMARK_CAPTURE(VoicePlaying, tick, Ticking::single);
BENCHMARK_CAPTURE(VoicePlaying, tickPair, Ticking::pair);
BENCHMARK_CAPTURE(VoicePlaying, renderPairs, Ticking::stretch);

// The same line played legato with a 0.06 s glide, as a host's overlapping notes play it: every
// note glides and the pitch moves on most samples.
void VoiceLegato(benchmark::State& state, Ticking ticking)
{
    sorkel::VoiceSettings settings;
    settings.glideTime = 0.06;
    settings.glideMode = sorkel::GlideMode::legato;
    playLine(state, ticking, settings, true);
}
BENCHMARK_CAPTURE(VoiceLegato, tickPair, Ticking::pair);
BENCHMARK_CAPTURE(VoiceLegato, renderPairs, Ticking::stretch);

} // namespace
