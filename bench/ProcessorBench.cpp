// Cost of the whole processor path: processBlock with one held note and the default sound at
// 48 kHz in blocks of 512. rt_factor is seconds of audio rendered per CPU second.

#include <benchmark/benchmark.h>

#include "RtFactor.h"
#include "plugin/PluginProcessor.h"

namespace
{

constexpr double deviceRate = 48000.0;
constexpr int blockSize = 512;

// Prepares proc for the benchmark's rate and block size and starts a held note in one block
// of buffer; midi is left empty.
void startHeldNote(SorkelProcessor& proc, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    proc.setRateAndBufferSizeDetails(deviceRate, blockSize);
    proc.prepareToPlay(deviceRate, blockSize);
    midi.addEvent(juce::MidiMessage::noteOn(1, 36, (juce::uint8) 100), 0);
    proc.processBlock(buffer, midi);
    midi.clear();
}

// settings: parameters set before preparing, e.g. to leave out the effects.
void runHeldNote(benchmark::State& state, std::initializer_list<std::pair<const char*, float>> settings)
{
    // The parameter tree wants JUCE's message manager to exist while the processor lives
    // (declared first, so it outlives the processor; a static one would die after JUCE's own
    // statics at exit).
    const juce::ScopedJuceInitialiser_GUI juceInit;

    SorkelProcessor proc;
    for (auto [id, value] : settings) sorkel::setRealValue(proc.apvts, id, value);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    startHeldNote(proc, buffer, midi);
    // Past the attack and decay (about 0.5 s), so the note sits at its sustain level.
    for (int i = 0; i < 100; ++i) proc.processBlock(buffer, midi);

    const benchsupport::RtFactor rt;
    for (auto _ : state)
    {
        proc.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    const double audioSeconds = (double) state.iterations() * blockSize / deviceRate;
    rt.report(state, audioSeconds);
}

// The default sound: voice, decimator, mix stage, compressor and EQ (chorus, delay and
// reverb are off by default).
void ProcessorHeldNote(benchmark::State& state)
{
    runHeldNote(state, {});
}
BENCHMARK(ProcessorHeldNote);

// The voice path alone: voice at twice the rate, decimator, mix stage and master level, with
// the compressor and the EQ switched off.
void ProcessorVoicePath(benchmark::State& state)
{
    runHeldNote(state, {{"compOn", 0.0f}, {"eqOn", 0.0f}});
}
BENCHMARK(ProcessorVoicePath);

// Everything on: both sends, chorus, delay and reverb as well.
void ProcessorAllEffects(benchmark::State& state)
{
    runHeldNote(state, {{"chorOn", 1.0f}, {"dlyOn", 1.0f}, {"revOn", 1.0f}});
}
BENCHMARK(ProcessorAllEffects);

// The fixed cost of a block apart from its samples, with a note held: the parameter intake,
// the MIDI conversion, the engine's per-block settings and the published values, in empty
// blocks (the time is per block). moving:1 has the host move the cutoff before every block,
// as automation does; moving:0 has nothing move.
void ProcessorEmptyBlock(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    SorkelProcessor proc;
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    startHeldNote(proc, buffer, midi);
    juce::AudioBuffer<float> empty(2, 0);
    auto* cutoff = proc.apvts.getParameter("cutoff");
    const bool moving = state.range(0) != 0;
    float value = 0.5f;
    for (auto _ : state)
    {
        if (moving)
        {
            value = value > 0.6f ? 0.4f : value + 0.001f;
            cutoff->setValueNotifyingHost(value);
        }
        proc.processBlock(empty, midi);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ProcessorEmptyBlock)->ArgName("moving")->Arg(0)->Arg(1);
} // namespace
