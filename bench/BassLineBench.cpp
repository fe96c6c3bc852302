// Cost of real playing: a bass line of sixteenth notes at 120 BPM through processBlock, in
// blocks of 256 as a host plays it. Unlike a held note, a line keeps the envelopes, the cutoff
// and (on legato programs) the glide moving all the time.
//
// Cases: the default program at 44.1, 48 and 96 kHz; every factory program at 48 kHz; the same
// line played legato, each note held into the next one, so that the default program glides
// from note to note; and the step sequencer playing its sixteenths
// from one held key that changes every bar.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <string>

#include "RtFactor.h"
#include "engine/Presets.h"
#include "plugin/PluginProcessor.h"

namespace
{

constexpr int blockSize = 256;
constexpr double stepSeconds = 0.125; // a sixteenth at 120 BPM
constexpr double gate = 0.75;         // sounding part of each step
constexpr double legatoGate = 1.25;   // played legato: a quarter step into the next note

// One bar of sixteenths: root, octave jumps, a fifth and a minor third, with accents.
constexpr std::array<int, 16> lineNotes = {36, 36, 48, 36, 39, 36, 43, 46, 34, 34, 46, 34, 41, 39, 36, 31};
constexpr std::array<int, 16> lineVelocities = {112, 70, 96, 70, 100, 70, 90, 80,
                                                112, 70, 96, 70, 100, 80, 90, 84};
// The sequencer's held key, one per bar.
constexpr std::array<int, 4> seqKeys = {36, 36, 41, 43};

enum class Playing
{
    detached,  // each note lifted before the next
    legato,    // each note held into the next one (a repeated key is lifted first)
    sequencer, // the step sequencer plays its sixteenths from one held key a bar
};

// Fills midi with the line's events that fall in [start, start + n) samples.
void addLineEvents(juce::MidiBuffer& midi, long long start, int n, double rate, Playing playing)
{
    const double stepSamples = stepSeconds * rate;
    const auto sampleOf = [rate](double seconds) { return (long long) std::llround(seconds * rate); };
    const long long end = start + n;
    const double barSeconds = 16 * stepSeconds;
    if (playing == Playing::sequencer)
    {
        // One key per bar, lifted a moment before the next goes down.
        for (long long bar = (long long) ((double) start / (barSeconds * rate)) - 1;; ++bar)
        {
            if (bar < 0) continue;
            const long long on = sampleOf((double) bar * barSeconds);
            if (on >= end) break;
            const int key = seqKeys[(size_t) (bar % 4)];
            const long long off = sampleOf(((double) bar + 1.0) * barSeconds) - 16;
            if (on >= start)
                midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), (int) (on - start));
            if (off >= start && off < end)
                midi.addEvent(juce::MidiMessage::noteOff(1, key), (int) (off - start));
        }
        return;
    }
    for (long long step = (long long) ((double) start / stepSamples) - 1;; ++step)
    {
        if (step < 0) continue;
        const long long on = sampleOf((double) step * stepSeconds);
        if (on >= end) break;
        const int note = lineNotes[(size_t) (step % 16)];
        const bool tied = playing == Playing::legato && lineNotes[(size_t) ((step + 1) % 16)] != note;
        const long long off = sampleOf(((double) step + (tied ? legatoGate : gate)) * stepSeconds);
        if (on >= start)
            midi.addEvent(
                juce::MidiMessage::noteOn(1, note, (juce::uint8) lineVelocities[(size_t) (step % 16)]),
                (int) (on - start));
        if (off >= start && off < end)
            midi.addEvent(juce::MidiMessage::noteOff(1, note), (int) (off - start));
    }
}

void runBassLine(benchmark::State& state, int program, double rate, Playing playing)
{
    // The parameter tree wants JUCE's message manager while the processor lives.
    const juce::ScopedJuceInitialiser_GUI juceInit;

    SorkelProcessor proc;
    if (program > 0) proc.setCurrentProgram(program);
    if (playing == Playing::sequencer)
    {
        sorkel::setRealValue(proc.apvts, "player", 2.0f);
        sorkel::setRealValue(proc.apvts, "tempo", 120.0f);
    }
    proc.setRateAndBufferSizeDetails(rate, blockSize);
    proc.prepareToPlay(rate, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    long long position = 0;

    const benchsupport::RtFactor rt;
    for (auto _ : state)
    {
        midi.clear();
        addLineEvents(midi, position, blockSize, rate, playing);
        proc.processBlock(buffer, midi);
        position += blockSize;
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    rt.report(state, (double) state.iterations() * blockSize / rate);
}

void BassLine(benchmark::State& state)
{
    runBassLine(state, 0, (double) state.range(0), Playing::detached);
}
BENCHMARK(BassLine)->ArgName("rate")->Arg(48000)->Arg(44100)->Arg(96000);

void BassLineLegato(benchmark::State& state)
{
    runBassLine(state, 0, 48000.0, Playing::legato);
}
BENCHMARK(BassLineLegato);

void BassLineSequencer(benchmark::State& state)
{
    runBassLine(state, 0, 48000.0, Playing::sequencer);
}
BENCHMARK(BassLineSequencer);

// Every factory program on the same line at 48 kHz, named by its number and name.
const bool programsRegistered = []
{
    const auto& presets = sorkel::factoryPresets();
    for (int p = 0; p < (int) presets.size(); ++p)
    {
        const std::string name = "BassLineProgram/" + std::to_string(p) + ":" + presets[(size_t) p].name;
        benchmark::RegisterBenchmark(name.c_str(), [p](benchmark::State& state)
                                     { runBassLine(state, p, 48000.0, Playing::detached); });
    }
    return true;
}();

} // namespace
