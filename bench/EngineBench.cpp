// Cost of the engine alone, without the plug-in around it: sorkel::Engine with one held note at
// 48 kHz in blocks of 512, settings passed once per block as the processor passes them. Beside
// the Processor* cases, the difference is what the JUCE adapter costs (parameter intake, MIDI
// conversion, published values, the scope feed). rt_factor is seconds of audio rendered per
// CPU second.

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "RtFactor.h"
#include "engine/Engine.h"

namespace
{

constexpr double deviceRate = 48000.0;
constexpr int blockSize = 512;

void runEngine(benchmark::State& state, const std::function<void(sorkel::EngineSettings&)>& configure)
{
    sorkel::EngineSettings settings; // a fresh instrument's sound
    configure(settings);
    sorkel::Engine engine;
    engine.prepare(deviceRate, blockSize);
    engine.setMasterGainNow(settings.masterGain);
    std::vector<float> left(blockSize), right(blockSize);

    const sorkel::Event noteOn{0, sorkel::EventKind::noteOn, 36, 100};
    engine.setSettings(settings);
    engine.process(&noteOn, 1, blockSize, left.data(), right.data());
    // Past the attack and decay (about 0.5 s), so the note sits at its sustain level.
    for (int i = 0; i < 100; ++i)
    {
        engine.setSettings(settings);
        engine.process(nullptr, 0, blockSize, left.data(), right.data());
    }

    const benchsupport::RtFactor rt;
    for (auto _ : state)
    {
        engine.setSettings(settings);
        engine.process(nullptr, 0, blockSize, left.data(), right.data());
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    rt.report(state, (double) state.iterations() * blockSize / deviceRate);
}

// The default sound: voice, decimator, mix stage, compressor and EQ.
void EngineHeldNote(benchmark::State& state)
{
    runEngine(state, [](sorkel::EngineSettings&) {});
}
BENCHMARK(EngineHeldNote);

// The voice path alone: voice, decimator, mix stage and master level.
void EngineVoicePath(benchmark::State& state)
{
    runEngine(state, [](sorkel::EngineSettings& s) { s.fx.compressorOn = s.fx.eqOn = false; });
}
BENCHMARK(EngineVoicePath);

// Everything on: both sends, chorus, delay and reverb as well.
void EngineAllEffects(benchmark::State& state)
{
    runEngine(state, [](sorkel::EngineSettings& s) { s.fx.chorusOn = s.fx.delayOn = s.fx.reverbOn = true; });
}
BENCHMARK(EngineAllEffects);

// A bass line: the sequencer plays sixteenth notes from the held key, default effects.
void EngineSequencerLine(benchmark::State& state)
{
    runEngine(state,
              [](sorkel::EngineSettings& s)
              {
                  s.player.mode = sorkel::PlayerMode::sequencer;
                  const int line[16] = {0, 0, 12, 0, 7, 0, 10, 12, 0, 0, 3, 5, 0, 7, 0, 12};
                  for (int i = 0; i < 16; ++i)
                  {
                      s.player.stepNote[i] = line[i];
                      s.player.stepAccent[i] = i % 4 == 0;
                      s.player.stepSlide[i] = i == 7;
                  }
              });
}
BENCHMARK(EngineSequencerLine);

} // namespace
