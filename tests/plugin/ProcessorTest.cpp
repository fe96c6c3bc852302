// The processor as a host drives it: its fixed answers and buses, the decimation filter, the
// block loop's timing, the mono fold-down, the spectrum feed, the master ramp, the pitch of the
// rendered notes and repeatable renders at every device rate.

#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include "AudioMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

using testsupport::cleanPatch;
using testsupport::setParam;

constexpr double rate = 48000.0;
constexpr int block = 512;

struct Event
{
    int sample;
    juce::MidiMessage message;
};

juce::MidiMessage noteOn(int note, int velocity = 100)
{
    return juce::MidiMessage::noteOn(1, note, (juce::uint8) velocity);
}
juce::MidiMessage noteOff(int note)
{
    return juce::MidiMessage::noteOff(1, note);
}

// Renders numSamples in blocks of blockSize into a buffer of the given channel count; each event
// lands in the block that holds its sample.
juce::AudioBuffer<float> render(SorkelProcessor& proc, int numSamples, const std::vector<Event>& events,
                                int channels = 2, int blockSize = block)
{
    juce::AudioBuffer<float> out(channels, numSamples);
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int n = std::min(blockSize, numSamples - start);
        buffer.setSize(channels, n, false, false, true);
        buffer.clear();
        midi.clear();
        for (const Event& e : events)
            if (e.sample >= start && e.sample < start + n) midi.addEvent(e.message, e.sample - start);
        proc.processBlock(buffer, midi);
        for (int ch = 0; ch < channels; ++ch) out.copyFrom(ch, start, buffer, ch, 0, n);
    }
    return out;
}

using testsupport::pitchHz;

double cents(double measured, double expected)
{
    return 1200.0 * std::log2(measured / expected);
}

double noteHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// Magnitude response of the decimation filter in dB at f, a fraction of the device rate (the
// filter runs at twice that rate).
double firResponseDb(const std::vector<double>& h, double fOverDeviceRate)
{
    const double w = 2.0 * M_PI * fOverDeviceRate / 2.0;
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, -w * (double) n);
    return 20.0 * std::log10(std::max(std::abs(sum), 1e-300));
}

double worstDb(const std::vector<double>& h, double from, double to)
{
    double worst = -1e9;
    const int steps = 8000;
    for (int k = 0; k <= steps; ++k)
        worst = std::max(worst, firResponseDb(h, from + (to - from) * k / steps));
    return worst;
}

int firstNonZero(const float* x, int n)
{
    for (int i = 0; i < n; ++i)
        if (x[i] != 0.0f) return i;
    return -1;
}

float peakOf(const float* x, int from, int to)
{
    float p = 0.0f;
    for (int i = from; i < to; ++i) p = std::max(p, std::abs(x[i]));
    return p;
}

std::vector<float> drainScope(SorkelProcessor& proc, int count)
{
    std::vector<float> out;
    int start1, size1, start2, size2;
    proc.scopeFifo.prepareToRead(count, start1, size1, start2, size2);
    for (int i = 0; i < size1; ++i) out.push_back(proc.scopeBuffer[(size_t) (start1 + i)]);
    for (int i = 0; i < size2; ++i) out.push_back(proc.scopeBuffer[(size_t) (start2 + i)]);
    proc.scopeFifo.finishedRead(size1 + size2);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Host-facing answers

TEST(ProcessorHost, AnswersLikeAMidiDrivenStereoSynth)
{
    SorkelProcessor proc;
    EXPECT_EQ(proc.getName(), "Sorkel");
    EXPECT_TRUE(proc.acceptsMidi());
    EXPECT_FALSE(proc.producesMidi());
    EXPECT_FALSE(proc.isMidiEffect());
    EXPECT_TRUE(proc.hasEditor());
    EXPECT_DOUBLE_EQ(proc.getTailLengthSeconds(), 3.0);

    EXPECT_EQ(proc.getBusCount(true), 0);
    ASSERT_EQ(proc.getBusCount(false), 1);
    auto* out = proc.getBus(false, 0);
    EXPECT_EQ(out->getName(), "Output");
    EXPECT_TRUE(out->isEnabledByDefault());
    EXPECT_EQ(out->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(proc.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(proc.getTotalNumInputChannels(), 0);
}

TEST(ProcessorHost, AcceptsStereoOrMonoOutputOnly)
{
    struct Case
    {
        const char* what;
        juce::AudioChannelSet output, input;
        bool supported;
    };
    const Case cases[] = {
        {"stereo", juce::AudioChannelSet::stereo(), {}, true},
        {"mono", juce::AudioChannelSet::mono(), {}, true},
        {"stereo with an input offered", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(),
         true},
        {"mono with a quad input offered", juce::AudioChannelSet::mono(),
         juce::AudioChannelSet::quadraphonic(), true},
        {"quadraphonic", juce::AudioChannelSet::quadraphonic(), {}, false},
        {"5.1", juce::AudioChannelSet::create5point1(), {}, false},
        {"disabled", juce::AudioChannelSet::disabled(), {}, false},
    };
    SorkelProcessor proc;
    for (const Case& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add(c.output);
        if (!c.input.isDisabled()) layout.inputBuses.add(c.input);
        EXPECT_EQ(proc.isBusesLayoutSupported(layout), c.supported) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Decimation filter

TEST(ProcessorDecimator, IsALinearPhaseLowPassWithUnityGainAtDc)
{
    SorkelProcessor proc;
    proc.prepareToPlay(rate, block);
    const auto& h = proc.engine.decimator.coefficients();
    ASSERT_EQ(h.size(), 63u);
    double sum = 0.0;
    for (double c : h) sum += c;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    for (size_t n = 0; n < 63; ++n) EXPECT_NEAR(h[n], h[62 - n], 1e-15) << "tap " << n;
    EXPECT_EQ(proc.engine.decimator.historySize(), 62u);
}

TEST(ProcessorDecimator, KeepsTheAudioBandAndRejectsWhatWouldFoldIntoIt)
{
    SorkelProcessor proc;
    proc.prepareToPlay(rate, block);
    const auto& h = proc.engine.decimator.coefficients();

    // Flat through the audio band (at 48 kHz, 0.4 of the rate is 19.2 kHz).
    EXPECT_LT(std::abs(worstDb(h, 0.0, 0.38)), 0.002);
    EXPECT_GT(firResponseDb(h, 0.40), -0.05);
    // Half amplitude at the design cutoff, 0.47 of the device rate.
    EXPECT_NEAR(firResponseDb(h, 0.47), -6.02, 0.05);

    // At the device Nyquist frequency the filter is still in its transition band: -16.4 dB.
    // What lies there folds back to just below Nyquist (above 21.6 kHz at a 48 kHz rate).
    EXPECT_LT(firResponseDb(h, 0.50), -16.0);
    // From 0.55 of the rate on, the stop band is at least 70 dB down, and everything that
    // would fold below 0.4167 of the rate (20 kHz at 48 kHz), from 0.5833 on, at least 83 dB.
    EXPECT_LT(worstDb(h, 0.55, 1.0), -70.0);
    EXPECT_LT(worstDb(h, 0.5833, 1.0), -83.0);
}

// ---------------------------------------------------------------------------------------------
// Block loop timing and the empty block

TEST(ProcessorBlockLoop, NoteStartsAtItsOwnSample)
{
    for (int onset : {0, 100, 511, 612, 1023})
    {
        SCOPED_TRACE("note-on at sample " + std::to_string(onset));
        SorkelProcessor proc;
        // The compressor and the EQ fill silence with noise near -146 dBFS; without them the
        // output is exactly 0 until the note.
        setParam(proc, "compOn", 0.0f);
        setParam(proc, "eqOn", 0.0f);
        proc.prepareToPlay(rate, block);
        const auto out = render(proc, 3072, {{onset, noteOn(48)}});
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* x = out.getReadPointer(ch);
            EXPECT_EQ(firstNonZero(x, out.getNumSamples()), onset);
            // And it is heard at once: above -40 dBFS within 2 ms.
            EXPECT_GT(peakOf(x, onset, onset + 96), 0.01f);
        }
    }
}

TEST(ProcessorBlockLoop, EmptyBlockHandlesItsMidiAndPublishes)
{
    SorkelProcessor proc;
    proc.prepareToPlay(rate, block);
    render(proc, block, {{0, noteOn(60)}});
    ASSERT_GT(proc.outputPeak.load(), 0.0f);

    juce::AudioBuffer<float> empty(2, 0);
    juce::MidiBuffer midi;

    // A note-off in an empty block ends the note; the peak of an empty block is 0.
    midi.addEvent(noteOff(60), 0);
    proc.processBlock(empty, midi);
    EXPECT_FALSE(proc.voice.gate);
    EXPECT_FALSE(proc.uiGate.load());
    EXPECT_EQ(proc.outputPeak.load(), 0.0f);

    // A note-on in an empty block starts one, and the editor sees it.
    midi.clear();
    midi.addEvent(noteOn(57, 127), 0);
    proc.processBlock(empty, midi);
    EXPECT_TRUE(proc.voice.gate);
    EXPECT_TRUE(proc.uiGate.load());
    EXPECT_FLOAT_EQ(proc.uiNoteHz.load(), 220.0f);
    EXPECT_FLOAT_EQ(proc.uiVelocity.load(), 1.0f);
    EXPECT_EQ(proc.outputPeak.load(), 0.0f);

    // Keys clicked on screen are queued before sample 0 of an empty block and still handled.
    midi.clear();
    midi.addEvent(noteOff(57), 0);
    proc.processBlock(empty, midi);
    ASSERT_FALSE(proc.voice.gate);
    proc.keyboardState.noteOn(1, 45, 0.8f);
    midi.clear();
    proc.processBlock(empty, midi);
    EXPECT_TRUE(proc.uiGate.load());
    EXPECT_FLOAT_EQ(proc.uiNoteHz.load(), 110.0f);
    proc.keyboardState.noteOff(1, 45, 0.0f);
    midi.clear();
    proc.processBlock(empty, midi);
    EXPECT_FALSE(proc.uiGate.load());
    EXPECT_EQ(proc.outputPeak.load(), 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Output channels and the spectrum feed

TEST(ProcessorOutput, MonoHostGetsTheAverageAndTheScopeGetsWhatWasWritten)
{
    const int length = 8192; // fits the scope FIFO, so nothing is dropped
    const std::vector<Event> events = {{0, noteOn(36)}, {3000, noteOn(43)}, {6000, noteOff(43)}};
    auto patch = [](SorkelProcessor& proc)
    {
        // Chorus and echo on, so the two sides may differ; the compressor's noise source is
        // shared by every processor in a process, so it stays off for this comparison.
        setParam(proc, "compOn", 0.0f);
        setParam(proc, "chorOn", 1.0f);
        setParam(proc, "dlyOn", 1.0f);
        setParam(proc, "dlySend", 0.6f);
    };

    SorkelProcessor stereo;
    patch(stereo);
    stereo.prepareToPlay(rate, block);
    const auto lr = render(stereo, length, events, 2);
    const auto stereoScope = drainScope(stereo, length);

    SorkelProcessor mono;
    patch(mono);
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add(juce::AudioChannelSet::mono());
    ASSERT_TRUE(mono.setBusesLayout(layout));
    mono.prepareToPlay(rate, block);
    const auto m = render(mono, length, events, 1);
    const auto monoScope = drainScope(mono, length);

    ASSERT_EQ((int) stereoScope.size(), length);
    ASSERT_EQ((int) monoScope.size(), length);
    const float* L = lr.getReadPointer(0);
    const float* R = lr.getReadPointer(1);
    const float* M = m.getReadPointer(0);
    ASSERT_GT(peakOf(M, 0, length), 0.05f);
    for (int i = 0; i < length; ++i)
    {
        ASSERT_NEAR(M[i], 0.5 * ((double) L[i] + R[i]), 1e-6) << "sample " << i;
        ASSERT_EQ(monoScope[(size_t) i], M[i]) << "sample " << i;
        ASSERT_EQ(stereoScope[(size_t) i], (L[i] + R[i]) * 0.5f) << "sample " << i;
    }
}

TEST(ProcessorOutput, StalledScopeFillsUpAndDropsTheRestWithoutOverwriting)
{
    SorkelProcessor proc;
    proc.prepareToPlay(rate, block);
    const int length = 40 * block; // more than the FIFO holds
    const auto out = render(proc, length, {{0, noteOn(40)}});
    ASSERT_EQ(proc.scopeFifo.getNumReady(), 16383);
    EXPECT_EQ(proc.scopeFifo.getFreeSpace(), 0);

    auto mono = [&](const juce::AudioBuffer<float>& b, int i)
    { return (b.getSample(0, i) + b.getSample(1, i)) * 0.5f; };

    // The reader finds the oldest samples, untouched by what came later; it then takes 700.
    {
        int start1, size1, start2, size2;
        proc.scopeFifo.prepareToRead(16383, start1, size1, start2, size2);
        ASSERT_EQ(size1 + size2, 16383);
        for (int i = 0; i < 16383; ++i)
        {
            const int slot = i < size1 ? start1 + i : start2 + (i - size1);
            ASSERT_EQ(proc.scopeBuffer[(size_t) slot], mono(out, i)) << "sample " << i;
        }
        proc.scopeFifo.finishedRead(700);
    }

    // Two more blocks: the first fills 512 of the 700 free places, the second only its first 188.
    const auto more = render(proc, 2 * block, {});
    ASSERT_EQ(proc.scopeFifo.getNumReady(), 16383);
    const auto all = drainScope(proc, 16383);
    ASSERT_EQ((int) all.size(), 16383);
    for (int i = 0; i < 16383 - 700; ++i)
        ASSERT_EQ(all[(size_t) i], mono(out, 700 + i)) << "old sample " << i;
    for (int i = 0; i < 700; ++i)
        ASSERT_EQ(all[(size_t) (16383 - 700 + i)], mono(more, i)) << "new sample " << i;
}

// ---------------------------------------------------------------------------------------------
// Parameter moves between and inside blocks

// However a parameter moves while a note plays (a host's automation, a restored session, a
// program, a learned controller inside a block), the sound follows it from the same sample as
// when the host sets it between blocks; a move there and back again changes nothing.
TEST(ProcessorBlockLoop, EveryWayOfMovingAParameterActsFromTheSameBlock)
{
    using Move = std::function<void(SorkelProcessor&, std::vector<Event>&)>;
    const auto hostSets = [](std::vector<std::pair<const char*, float>> values) -> Move
    {
        return [values](SorkelProcessor& p, std::vector<Event>&)
        {
            for (auto [id, v] : values) setParam(p, id, v);
        };
    };
    const auto learned = [](const char* id, int value) -> Move
    {
        return [id, value](SorkelProcessor& p, std::vector<Event>& events)
        {
            p.ccMap[20].store(sorkel::parameterIndex(p, id));
            events.push_back({100, juce::MidiMessage::controllerEvent(1, 20, value)});
        };
    };
    const Move none = [](SorkelProcessor&, std::vector<Event>&) {};
    struct Case
    {
        const char* what;
        Move move;           // before the first block (its events land in that block)
        Move reference;      // the host's way, before the first block
        Move referenceLater; // and before the second
        bool sounds = true;  // the reference differs from not moving at all
    };
    const std::vector<Case> cases = {
        {"restored session",
         [](SorkelProcessor& p, std::vector<Event>&)
         {
             const auto source = std::make_unique<SorkelProcessor>();
             setParam(*source, "compOn", 0.0f);
             setParam(*source, "eqOn", 0.0f);
             setParam(*source, "master", 6.0f);
             setParam(*source, "cutoff", 300.0f);
             juce::MemoryBlock state;
             source->getStateInformation(state);
             p.setStateInformation(state.getData(), (int) state.getSize());
         },
         hostSets({{"master", 6.0f}, {"cutoff", 300.0f}}), none},
        // The host's program change is quiet, the editor's tells the host of every parameter.
        {"program", [](SorkelProcessor& p, std::vector<Event>&) { p.setCurrentProgram(3); },
         [](SorkelProcessor& p, std::vector<Event>&) { p.selectProgram(3); }, none},
        // The effects and the master take a learned move in its own block, the voice in the next.
        {"learned controller on the master", learned("master", 127), hostSets({{"master", 6.0f}}), none},
        {"learned controller on the cutoff", learned("cutoff", 127), none,
         [](SorkelProcessor& p, std::vector<Event>&)
         { p.apvts.getParameter("cutoff")->setValueNotifyingHost(1.0f); }},
        {"there and back", hostSets({{"cutoff", 300.0f}, {"cutoff", 400.0f}}), none, none, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // On the heap: three processors are more than a test thread's stack holds.
        const auto movedOne = std::make_unique<SorkelProcessor>();
        const auto referenceOne = std::make_unique<SorkelProcessor>();
        const auto steadyOne = std::make_unique<SorkelProcessor>();
        SorkelProcessor &moved = *movedOne, &reference = *referenceOne, &steady = *steadyOne;
        for (auto* p : {&moved, &reference, &steady})
        {
            setParam(*p, "compOn", 0.0f);
            setParam(*p, "eqOn", 0.0f);
            setParam(*p, "cutoff", 400.0f);
            p->prepareToPlay(rate, block);
            render(*p, block, {{0, noteOn(40)}});
        }
        std::vector<Event> movedEvents, referenceEvents;
        c.move(moved, movedEvents);
        c.reference(reference, referenceEvents);
        const auto a0 = render(moved, block, movedEvents);
        const auto b0 = render(reference, block, referenceEvents);
        render(steady, block, {}); // keeps it in step
        c.referenceLater(reference, referenceEvents);
        const int length = 8 * block;
        const auto a = render(moved, length, {});
        const auto b = render(reference, length, {});
        const auto s = render(steady, length, {});
        for (int k = 0; k < block; ++k) ASSERT_EQ(a0.getSample(0, k), b0.getSample(0, k)) << "sample " << k;
        for (int k = 0; k < length; ++k)
            ASSERT_EQ(a.getSample(0, k), b.getSample(0, k)) << "sample " << block + k;
        const bool same = std::equal(s.getReadPointer(0), s.getReadPointer(0) + length, b.getReadPointer(0));
        EXPECT_EQ(same, !c.sounds);
    }
}

// ---------------------------------------------------------------------------------------------
// Master level ramp

TEST(ProcessorOutput, MasterChangeRampsLinearlyOverFiftyMilliseconds)
{
    struct Case
    {
        double sampleRate;
        int rampSamples; // floor(0.05 x rate)
    };
    for (const Case c : {Case{44100.0, 2205}, Case{48000.0, 2400}, Case{96000.0, 4800}})
    {
        SCOPED_TRACE("rate " + std::to_string(c.sampleRate));
        // Two identical processors; one has its master moved from -3 dB to +3 dB after a block.
        SorkelProcessor steady, moved;
        for (auto* p : {&steady, &moved})
        {
            setParam(*p, "compOn", 0.0f);
            setParam(*p, "eqOn", 0.0f);
            p->prepareToPlay(c.sampleRate, block);
        }
        const std::vector<Event> events = {{0, noteOn(45)}};
        const auto a0 = render(steady, block, events);
        const auto b0 = render(moved, block, events);
        for (int i = 0; i < block; ++i) ASSERT_EQ(a0.getSample(0, i), b0.getSample(0, i));

        setParam(moved, "master", 3.0f);
        const int length = c.rampSamples + 4 * block;
        const auto a = render(steady, length, {});
        const auto b = render(moved, length, {});

        const double g0 = std::pow(10.0, -3.0 / 20.0);
        const double g1 = std::pow(10.0, 3.0 / 20.0);
        const double step = (g1 - g0) / c.rampSamples;
        int checked = 0;
        for (int k = 0; k < length; ++k)
        {
            const double x = a.getSample(0, k);
            if (std::abs(x) < 0.01) continue;
            const double gain = k < c.rampSamples - 1 ? g0 + (k + 1) * step : g1;
            ASSERT_NEAR(b.getSample(0, k), x / g0 * gain, 1e-6 * std::abs(x) + 1e-9) << "sample " << k;
            ++checked;
        }
        EXPECT_GT(checked, length / 2);
    }
}

// ---------------------------------------------------------------------------------------------
// Pitch

TEST(ProcessorPitch, EveryRangeSoundsItsOctaveWithinHalfACent)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> settings; // on top of the clean patch
        double note;                                         // expected pitch, MIDI note units
    };
    // Note 57 (A 220 Hz at 8') throughout.
    const Case cases[] = {
        {"osc 1 at 32'", {{"o1Range", 0.0f}}, 33.0},
        {"osc 1 at 16'", {{"o1Range", 1.0f}}, 45.0},
        {"osc 1 at 8'", {{"o1Range", 2.0f}}, 57.0},
        {"osc 1 at 4'", {{"o1Range", 3.0f}}, 69.0},
        {"osc 1 at 2'", {{"o1Range", 4.0f}}, 81.0},
        {"osc 1 saw at 16'", {{"o1Range", 1.0f}, {"o1Wave", 0.375f}}, 45.0},
        {"osc 2 at 16', untuned",
         {{"o1Level", 0.0f}, {"o2Level", 1.0f}, {"o2Wave", 0.0f}, {"o2Tune", 0.0f}},
         45.0},
        {"osc 2 a fifth up",
         {{"o1Level", 0.0f}, {"o2Level", 1.0f}, {"o2Wave", 0.0f}, {"o2Tune", 7.0f}, {"o2Range", 2.0f}},
         64.0},
        {"osc 3 at 4', untuned",
         {{"o1Level", 0.0f}, {"o3Level", 1.0f}, {"o3Wave", 0.0f}, {"o3Tune", 0.0f}, {"o3Range", 3.0f}},
         69.0},
        {"sub two octaves below a 4' osc 1",
         {{"o1Level", 0.0f}, {"o1Range", 3.0f}, {"subLevel", 1.0f}, {"subOct", 1.0f}},
         45.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SorkelProcessor proc;
        cleanPatch(proc);
        for (const auto& [id, value] : c.settings) setParam(proc, id, value);
        proc.prepareToPlay(rate, block);
        const int length = (int) (1.2 * rate);
        const auto out = render(proc, length, {{0, noteOn(57)}});
        const double hz = pitchHz(out.getReadPointer(0), (int) (0.2 * rate), length, rate);
        EXPECT_NEAR(cents(hz, noteHz(c.note)), 0.0, 0.5) << "measured " << hz << " Hz";
    }
}

// ---------------------------------------------------------------------------------------------
// Repeatability and device rates

TEST(ProcessorRender, TwoProcessorsRenderTheSamePhrase)
{
    // Default sound (drift included: its random walk starts from the same seed in every
    // processor), a phrase with a legato glide, bend and mod wheel. The effects that draw noise
    // seeds from the process-wide generator stay off here; whole renders are compared run to
    // run in the renderer's tests.
    const std::vector<Event> events = {
        {0, noteOn(36)},
        {9000, noteOn(43)},
        {12000, juce::MidiMessage::pitchWheel(1, 12000)},
        {15000, juce::MidiMessage::controllerEvent(1, 1, 90)},
        {20000, noteOff(43)},
        {26000, noteOff(36)},
        {30000, noteOn(31, 60)},
    };
    std::vector<juce::AudioBuffer<float>> renders;
    for (int k = 0; k < 2; ++k)
    {
        SorkelProcessor proc;
        setParam(proc, "compOn", 0.0f);
        setParam(proc, "eqOn", 0.0f);
        proc.prepareToPlay(rate, block);
        renders.push_back(render(proc, 48000, events));
    }
    ASSERT_GT(peakOf(renders[0].getReadPointer(0), 0, 48000), 0.05f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 48000; ++i)
            ASSERT_EQ(renders[0].getSample(ch, i), renders[1].getSample(ch, i))
                << "channel " << ch << " sample " << i;
}

TEST(ProcessorRender, EveryDeviceRateGivesFiniteAudioAtTheRightPitch)
{
    struct Case
    {
        double sampleRate;
        int preparedBlock, hostBlock;
    };
    const Case cases[] = {
        {44100.0, 512, 512},    {96000.0, 256, 256},
        {192000.0, 1024, 1024}, {48000.0, 128, 1000}, // the host sends larger blocks than it announced
        {48000.0, 512, 37},                           // and odd small ones
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("rate " + std::to_string(c.sampleRate) + ", block " + std::to_string(c.hostBlock));
        SorkelProcessor proc;
        cleanPatch(proc);
        proc.prepareToPlay(c.sampleRate, c.preparedBlock);
        const int length = (int) (0.6 * c.sampleRate);
        const auto out = render(proc, length, {{0, noteOn(57)}}, 2, c.hostBlock);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_TRUE(std::isfinite(out.getSample(ch, i))) << "sample " << i;
        const float peak = peakOf(out.getReadPointer(0), 0, length);
        EXPECT_GT(peak, 0.05f);
        EXPECT_LT(peak, 4.0f);
        const double hz = pitchHz(out.getReadPointer(0), (int) (0.1 * c.sampleRate), length, c.sampleRate);
        EXPECT_NEAR(cents(hz, noteHz(45.0)), 0.0, 0.5) << "measured " << hz << " Hz";
    }
}
