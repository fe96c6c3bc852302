// sorkel-render end to end: the tool is run as a user runs it, on MIDI files written here byte
// by byte, and the WAV files it writes are read back.

#include <juce_audio_formats/juce_audio_formats.h>

#include "AudioMeasure.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{

// ---------------------------------------------------------------------------------------------
// Standard MIDI File bytes

using Bytes = std::vector<uint8_t>;

struct TrackEvent
{
    uint32_t tick; // absolute position in ticks
    Bytes data;    // status byte and data, or a complete meta event (0xFF type length data)
};

void put32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t) (v >> s));
}

void putVarLen(Bytes& b, uint32_t v)
{
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = (uint8_t) (v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n-- > 0) b.push_back((uint8_t) (groups[n] | (n > 0 ? 0x80 : 0)));
}

TrackEvent tempo(uint32_t tick, uint32_t microsPerBeat)
{
    return {tick,
            {0xFF, 0x51, 0x03, (uint8_t) (microsPerBeat >> 16), (uint8_t) (microsPerBeat >> 8),
             (uint8_t) microsPerBeat}};
}
TrackEvent on(uint32_t tick, int note, int velocity = 100)
{
    return {tick, {0x90, (uint8_t) note, (uint8_t) velocity}};
}
TrackEvent off(uint32_t tick, int note)
{
    return {tick, {0x80, (uint8_t) note, 0}};
}

// A file of the given type; every track gets its end-of-track meta event at its last event.
Bytes smf(int type, int ticksPerBeat, const std::vector<std::vector<TrackEvent>>& tracks)
{
    Bytes b = {'M',
               'T',
               'h',
               'd',
               0,
               0,
               0,
               6,
               0,
               (uint8_t) type,
               0,
               (uint8_t) tracks.size(),
               (uint8_t) (ticksPerBeat >> 8),
               (uint8_t) ticksPerBeat};
    for (const auto& track : tracks)
    {
        Bytes body;
        uint32_t now = 0;
        for (const auto& e : track)
        {
            putVarLen(body, e.tick - now);
            now = e.tick;
            body.insert(body.end(), e.data.begin(), e.data.end());
        }
        putVarLen(body, 0);
        body.insert(body.end(), {0xFF, 0x2F, 0x00});
        b.insert(b.end(), {'M', 'T', 'r', 'k'});
        put32(b, (uint32_t) body.size());
        b.insert(b.end(), body.begin(), body.end());
    }
    return b;
}

// Two beats at 120 BPM (480 ticks a beat): one note held from 0 s to 1 s.
Bytes oneNote(int note = 57)
{
    return smf(0, 480, {{tempo(0, 500000), on(0, note), off(960, note)}});
}

// ---------------------------------------------------------------------------------------------
// Running the tool

struct Result
{
    int exitCode = -1;
    juce::String out, err;
};

juce::String quoted(const juce::String& s)
{
    return "'" + s.replace("'", "'\\''") + "'";
}

class RenderTest : public ::testing::Test
{
protected:
    juce::File root, work, outDir;

    void SetUp() override
    {
        root = sorkeltest::makeScratchDirectory("sorkel-render-test");
        ASSERT_TRUE(root.isDirectory());
        work = root.getChildFile("in");
        outDir = root.getChildFile("out");
        ASSERT_TRUE(work.createDirectory());
        ASSERT_TRUE(outDir.createDirectory());
    }

    void TearDown() override { root.deleteRecursively(); }

    juce::File writeMidi(const juce::String& name, const Bytes& bytes)
    {
        auto f = work.getChildFile(name);
        EXPECT_TRUE(f.replaceWithData(bytes.data(), bytes.size()));
        return f;
    }

    // Runs the renderer with stderr captured in a file outside the output directory.
    Result run(const juce::StringArray& args)
    {
        const auto errFile = work.getChildFile("stderr.txt");
        juce::String command = "exec " + quoted(SORKEL_RENDER_PATH);
        for (const auto& a : args) command << " " << quoted(a);
        command << " 2>" << quoted(errFile.getFullPathName());
        juce::ChildProcess child;
        Result r;
        if (!child.start(juce::StringArray{"/bin/sh", "-c", command}, juce::ChildProcess::wantStdOut))
            return r;
        r.out = child.readAllProcessOutput();
        child.waitForProcessToFinish(120000);
        r.exitCode = (int) child.getExitCode();
        r.err = errFile.loadFileAsString();
        return r;
    }

    juce::StringArray outputFiles() const
    {
        juce::StringArray names;
        for (const auto& f : outDir.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
            names.add(f.getFileName());
        names.sort(false);
        return names;
    }
};

struct Wav
{
    double sampleRate = 0.0;
    int channels = 0, bits = 0;
    bool isFloat = false;
    juce::AudioBuffer<float> audio;
};

bool readWav(const juce::File& f, Wav& w)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::FileInputStream(f), true));
    if (reader == nullptr) return false;
    w.sampleRate = reader->sampleRate;
    w.channels = (int) reader->numChannels;
    w.bits = (int) reader->bitsPerSample;
    w.isFloat = reader->usesFloatingPointData;
    w.audio.setSize(w.channels, (int) reader->lengthInSamples);
    return reader->read(&w.audio, 0, (int) reader->lengthInSamples, 0, true, true);
}

int firstNonZero(const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (b.getSample(0, i) != 0.0f) return i;
    return -1;
}

using testsupport::pitchHz;

// The settings that leave oscillator 1's triangle alone, with no drift.
juce::StringArray cleanSets()
{
    juce::StringArray a;
    for (const char* s : {"o1Wave=0", "o2Level=0", "o3Level=0", "subLevel=0", "emph=0", "contour=0",
                          "cutoff=16000", "drift=0", "compOn=0", "eqOn=0"})
        a.addArray({"--set", s});
    return a;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TEST_F(RenderTest, ListsEveryParameterWithItsDefault)
{
    const auto r = run({"--list-params"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = juce::StringArray::fromLines(r.out.trimEnd());
    ASSERT_EQ(lines.size(), 140);
    EXPECT_EQ(lines[0], "index\tid\tname\tdefault\ttext");
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto fields = juce::StringArray::fromTokens(lines[i], "\t", "");
        ASSERT_EQ(fields.size(), 5) << lines[i];
        EXPECT_EQ(fields[0].getIntValue(), i - 1) << lines[i];
    }

    struct Row
    {
        int index;
        const char* id;
        const char* name;
        double def;
        const char* text;
    };
    const Row rows[] = {
        {0, "o1Range", "Osc 1 Range", 1, "16'"},  {1, "o1Wave", "Osc 1 Wave", 0.375, "Dente di sega"},
        {16, "cutoff", "Cutoff", 420, "420 Hz"},  {40, "mixOn", "Mix Stage", 1, "On"},
        {71, "tempo", "Tempo", 120, "120,0 BPM"}, {74, "s1Note", "Step 1 Note", 0, "0"},
        {82, "s3Note", "Step 3 Note", 12, "+12"}, {138, "master", "Master", -3, "-3.0 dB"},
    };
    for (const Row& row : rows)
    {
        const auto f = juce::StringArray::fromTokens(lines[row.index + 1], "\t", "");
        EXPECT_EQ(f[1], row.id);
        EXPECT_EQ(f[2], row.name);
        EXPECT_NEAR(f[3].getDoubleValue(), row.def, 1e-3) << row.id;
        EXPECT_EQ(f[4], row.text);
    }
    EXPECT_TRUE(r.err.isEmpty()) << r.err;
}

TEST_F(RenderTest, LengthFollowsTheTailOrTheTotal)
{
    const auto midi = writeMidi("one.mid", oneNote()); // last event at 1 s
    struct Case
    {
        const char* what;
        juce::StringArray args;
        double sampleRate;
        int samples;
    };
    const Case cases[] = {
        {"default tail of 2 s", {}, 48000, 3 * 48000},
        {"tail of 0.5 s", {"--tail", "0.5"}, 48000, 72000},
        {"no tail", {"--tail", "0"}, 48000, 48000},
        {"total of 0.75 s", {"--seconds", "0.75"}, 48000, 36000},
        {"total wins over tail", {"--tail", "5", "--seconds", "1.25"}, 48000, 60000},
        {"total at 44.1 kHz", {"--seconds", "1", "--rate", "44100"}, 44100, 44100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto wav = outDir.getChildFile("len.wav");
        auto args = c.args;
        args.addArray({midi.getFullPathName(), wav.getFullPathName()});
        const auto r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Wav w;
        ASSERT_TRUE(readWav(wav, w));
        EXPECT_EQ(w.audio.getNumSamples(), c.samples);
        EXPECT_EQ(w.sampleRate, c.sampleRate);
    }
}

TEST_F(RenderTest, WavHeaderCarriesRateChannelsAndFormat)
{
    const auto midi = writeMidi("one.mid", oneNote());
    struct Case
    {
        juce::StringArray args;
        double sampleRate;
        int channels, bits;
        bool isFloat;
    };
    const Case cases[] = {
        {{}, 48000, 2, 32, true},
        {{"--rate", "44100", "--channels", "1", "--bits", "16"}, 44100, 1, 16, false},
        {{"--rate", "96000", "--bits", "24"}, 96000, 2, 24, false},
        {{"--channels", "1", "--bits", "32"}, 48000, 1, 32, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args.joinIntoString(" "));
        const auto wav = outDir.getChildFile("fmt.wav");
        auto args = c.args;
        args.addArray({"--seconds", "0.5", midi.getFullPathName(), wav.getFullPathName()});
        const auto r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Wav w;
        ASSERT_TRUE(readWav(wav, w));
        EXPECT_EQ(w.sampleRate, c.sampleRate);
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.bits, c.bits);
        EXPECT_EQ(w.isFloat, c.isFloat);
        EXPECT_EQ(w.audio.getNumSamples(), (int) (0.5 * c.sampleRate));
        EXPECT_GT(w.audio.getMagnitude(0, 0, w.audio.getNumSamples()), 0.05f);
    }
}

TEST_F(RenderTest, SetTakesRealValuesAndChoiceTexts)
{
    // Note 57 (220 Hz at 8') with the pitch wheel fully up from the start.
    const auto midi = writeMidi(
        "bent.mid", smf(0, 480, {{tempo(0, 500000), {0, {0xE0, 0x7F, 0x7F}}, on(0, 57), off(960, 57)}}));
    const double fullBend = 8191.0 / 8192.0;

    struct Case
    {
        const char* what;
        juce::StringArray sets;
        double semitonesAbove220; // expected pitch, semitones above 220 Hz
    };
    const Case cases[] = {
        {"range by index", {"o1Range=2", "bendRng=0"}, fullBend * 1.0},
        {"range by text", {"o1Range=8'", "bendRng=0"}, fullBend * 1.0},
        {"range by text, an octave up", {"o1Range=4'", "bendRng=0"}, 12.0 + fullBend * 1.0},
        // bendRng's items are numbers: an index reads as the index, like the --list-params default ...
        {"bend range by index 1", {"o1Range=2", "bendRng=1"}, fullBend * 2.0},
        {"bend range by index 3", {"o1Range=2", "bendRng=3"}, fullBend * 12.0},
        // ... and a number that is no index reads as the item.
        {"bend range by item 7", {"o1Range=2", "bendRng=7"}, fullBend * 7.0},
        {"bend range by item 12", {"o1Range=2", "bendRng=12"}, fullBend * 12.0},
        {"a tune in semitones",
         {"o1Level=0", "o2Level=1", "o2Wave=0", "o2Range=8'", "o2Tune=-7", "bendRng=0"},
         -7.0 + fullBend * 1.0},
    };
    juce::File first;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto wav = outDir.getChildFile(juce::String(&c - cases) + ".wav");
        auto args = cleanSets();
        for (const auto& set : c.sets) args.addArray({"--set", set});
        args.addArray({"--tail", "0", midi.getFullPathName(), wav.getFullPathName()});
        const auto r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Wav w;
        ASSERT_TRUE(readWav(wav, w));
        const double hz = pitchHz(w.audio.getReadPointer(0), 9600, 48000, 48000.0);
        const double expected = 220.0 * std::pow(2.0, c.semitonesAbove220 / 12.0);
        EXPECT_NEAR(1200.0 * std::log2(hz / expected), 0.0, 0.5) << hz << " Hz";
        // The same setting renders the same file, whichever way it was given.
        if (first == juce::File())
        {
            first = wav;
        }
        else if (c.sets[0] == "o1Range=8'")
        {
            EXPECT_TRUE(wav.hasIdenticalContentTo(first));
        }
    }
}

TEST_F(RenderTest, SetRealValuesReachTheSound)
{
    // A 150 Hz cutoff makes the 220 Hz triangle much quieter than the wide open filter.
    const auto midi = writeMidi("one.mid", oneNote(57));
    float rms[2] = {};
    const char* cutoffs[2] = {"cutoff=16000", "cutoff=150"};
    for (int k = 0; k < 2; ++k)
    {
        const auto wav = outDir.getChildFile("c" + juce::String(k) + ".wav");
        auto args = cleanSets();
        args.addArray({"--set", "o1Range=2", "--set", cutoffs[k], "--tail", "0", midi.getFullPathName(),
                       wav.getFullPathName()});
        ASSERT_EQ(run(args).exitCode, 0);
        Wav w;
        ASSERT_TRUE(readWav(wav, w));
        rms[k] = w.audio.getRMSLevel(0, 9600, w.audio.getNumSamples() - 9600);
    }
    EXPECT_GT(rms[0], 0.05f);
    EXPECT_LT(rms[1], 0.5f * rms[0]);
}

TEST_F(RenderTest, SameInputRendersTheSameFileEveryRun)
{
    const auto midi = writeMidi("line.mid", smf(0, 480,
                                                {{tempo(0, 500000), on(0, 36), on(240, 43), off(480, 43),
                                                  off(600, 36), on(720, 31), off(960, 31)}}));
    const auto a = outDir.getChildFile("a.wav"), b = outDir.getChildFile("b.wav");
    ASSERT_EQ(run({midi.getFullPathName(), a.getFullPathName()}).exitCode, 0);
    ASSERT_EQ(run({midi.getFullPathName(), b.getFullPathName()}).exitCode, 0);
    EXPECT_TRUE(a.hasIdenticalContentTo(b));
}

TEST_F(RenderTest, SummaryLineReportsTheRender)
{
    const auto midi = writeMidi("one.mid", oneNote());
    const auto wav = outDir.getChildFile("sum.wav");
    const auto r = run({"--tail", "0.5", midi.getFullPathName(), wav.getFullPathName()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.isEmpty()) << r.err; // short renders print no progress

    const auto lines = juce::StringArray::fromLines(r.out.trimEnd());
    ASSERT_EQ(lines.size(), 1) << r.out;
    const auto& line = lines[0];
    // "rendered 1.500 s, peak -x.xx dBFS, RMS -y.yy dBFS, real-time factor z"
    EXPECT_TRUE(line.startsWith("rendered 1.500 s, peak ")) << line;
    EXPECT_TRUE(line.contains(" dBFS, RMS ")) << line;
    EXPECT_TRUE(line.contains(" dBFS, real-time factor ")) << line;

    Wav w;
    ASSERT_TRUE(readWav(wav, w));
    const double peakDb = 20.0 * std::log10(w.audio.getMagnitude(0, w.audio.getNumSamples()));
    const double reportedPeak = line.fromFirstOccurrenceOf("peak ", false, false).getDoubleValue();
    EXPECT_NEAR(reportedPeak, peakDb, 0.01);
    double sum = 0.0;
    for (int ch = 0; ch < w.channels; ++ch)
        for (int i = 0; i < w.audio.getNumSamples(); ++i)
            sum += (double) w.audio.getSample(ch, i) * w.audio.getSample(ch, i);
    const double rmsDb = 10.0 * std::log10(sum / (w.channels * (double) w.audio.getNumSamples()));
    EXPECT_NEAR(line.fromFirstOccurrenceOf("RMS ", false, false).getDoubleValue(), rmsDb, 0.01);
    EXPECT_GT(line.fromFirstOccurrenceOf("factor ", false, false).getDoubleValue(), 0.0);
    EXPECT_EQ(outputFiles(), juce::StringArray{"sum.wav"}); // no temporary file left behind
}

TEST_F(RenderTest, BadInputFailsWithOneLineAndLeavesNoFile)
{
    const auto good = writeMidi("good.mid", oneNote());
    auto truncated = oneNote();
    truncated.resize(truncated.size() - 6);
    const auto cut = writeMidi("cut.mid", truncated);
    const auto text = writeMidi("text.mid", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    const auto wav = outDir.getChildFile("x.wav").getFullPathName();
    ASSERT_TRUE(outDir.getChildFile("folder.wav").createDirectory());

    struct Case
    {
        const char* what;
        juce::StringArray args;
        juce::StringArray mentions; // words the message must contain
    };
    const Case cases[] = {
        {"missing MIDI file", {work.getChildFile("absent.mid").getFullPathName(), wav}, {"absent.mid"}},
        {"truncated MIDI file", {cut.getFullPathName(), wav}, {"cut.mid"}},
        {"text instead of MIDI", {text.getFullPathName(), wav}, {"text.mid"}},
        {"unknown parameter", {"--set", "cutof=500", good.getFullPathName(), wav}, {"cutof", "cutoff"}},
        {"unknown parameter close to two",
         {"--set", "o2tune=1", good.getFullPathName(), wav},
         {"o2tune", "o2Tune", "o3Tune"}},
        {"value above the range",
         {"--set", "cutoff=20000", good.getFullPathName(), wav},
         {"cutoff", "16000"}},
        {"value below the range", {"--set", "master=-30", good.getFullPathName(), wav}, {"master", "-24"}},
        {"choice text that is no item", {"--set", "o1Range=64'", good.getFullPathName(), wav}, {"o1Range"}},
        {"output in a missing folder",
         {good.getFullPathName(), outDir.getChildFile("nowhere/x.wav").getFullPathName()},
         {"nowhere"}},
        {"output is a folder",
         {good.getFullPathName(), outDir.getChildFile("folder.wav").getFullPathName()},
         {"folder.wav"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto r = run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty()) << r.out;
        EXPECT_TRUE(r.err.endsWithChar('\n')) << r.err;
        EXPECT_EQ(juce::StringArray::fromLines(r.err.trimEnd()).size(), 1) << r.err;
        for (const auto& word : c.mentions) EXPECT_TRUE(r.err.contains(word)) << r.err;
        EXPECT_EQ(outputFiles(), juce::StringArray{"folder.wav"});
    }

    // A failed render leaves an earlier file of that name as it was.
    const auto existing = outDir.getChildFile("keep.wav");
    ASSERT_TRUE(existing.replaceWithText("earlier"));
    EXPECT_EQ(run({"--set", "cutoff=1", good.getFullPathName(), existing.getFullPathName()}).exitCode, 2);
    EXPECT_EQ(existing.loadFileAsString(), "earlier");
}

TEST_F(RenderTest, NotesLandOnTheSampleOfTheirTimeInTheTempoMap)
{
    struct Case
    {
        const char* what;
        Bytes file;
        double sampleRate;
        int expectedOnset; // round(t x rate) of the first note-on
    };
    const Case cases[] = {
        {"type 0, half a beat at 120 BPM", smf(0, 480, {{tempo(0, 500000), on(240, 45), off(960, 45)}}),
         48000, 12000},
        // Tempo track alone, notes in a second track: 960 ticks at 120 BPM (1 s), then 480 ticks
        // at 90 BPM (2/3 s): t = 5/3 s, sample 80000 (inside block 156 at block size 512).
        {"type 1, tempo change in its own track",
         smf(1, 480, {{tempo(0, 500000), tempo(960, 666667)}, {on(1440, 45), off(1920, 45)}}), 48000, 80000},
        // One tick at 120 BPM, 480 ticks a beat is 1/960 s: 45.94 samples at 44.1 kHz.
        {"type 1, a fraction of a sample", smf(1, 480, {{tempo(0, 500000)}, {on(1, 45), off(960, 45)}}),
         44100, 46},
        {"type 1, three ticks", smf(1, 480, {{tempo(0, 500000)}, {on(3, 45), off(960, 45)}}), 44100, 138},
        // Three tracks: the earliest note is in the last track, after a tempo change at 60 BPM.
        {"type 1, earliest note in the third track",
         smf(1, 96,
             {{tempo(0, 500000), tempo(96, 1000000)},
              {on(400, 40), off(500, 40)},
              {on(150, 52), off(300, 52)}}),
         48000, 51000}, // 0.5 s + 54 ticks at 1 s a beat = 1.0625 s
        // No tempo at all: 120 BPM.
        {"type 0 without a tempo event", smf(0, 480, {{on(480, 45), off(960, 45)}}), 48000, 24000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto midi = writeMidi("t.mid", c.file);
        const auto wav = outDir.getChildFile("t.wav");
        // The compressor and the EQ fill silence with noise near -146 dBFS; without them the
        // output is exactly 0 until the first note.
        const auto r = run({"--set", "compOn=0", "--set", "eqOn=0", "--rate", juce::String(c.sampleRate),
                            "--tail", "0.1", midi.getFullPathName(), wav.getFullPathName()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Wav w;
        ASSERT_TRUE(readWav(wav, w));
        EXPECT_EQ(firstNonZero(w.audio), c.expectedOnset);
    }
}

// ---------------------------------------------------------------------------------------------
// The Player through the renderer: the sequencer's steps on the tempo grid, a pattern from the
// library, and a host transport.

namespace
{

// Sample indices where the sound starts after at least `gap` quiet samples (quiet: below 1 %
// of the peak).
std::vector<int> onsets(const juce::AudioBuffer<float>& b, int gap = 400)
{
    const float* x = b.getReadPointer(0);
    float peak = 0.0f;
    for (int i = 0; i < b.getNumSamples(); ++i) peak = std::max(peak, std::abs(x[i]));
    std::vector<int> found;
    int quiet = gap;
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        if (std::abs(x[i]) < 0.01f * peak)
            ++quiet;
        else
        {
            if (quiet >= gap) found.push_back(i);
            quiet = 0;
        }
    }
    return found;
}

// A held A2 for four seconds at 120 BPM.
Bytes heldNote()
{
    return smf(0, 480, {{tempo(0, 500000), on(0, 45), off(3840, 45)}});
}

juce::StringArray playerSets()
{
    juce::StringArray a = cleanSets();
    a.addArray({"--set", "player=Sequencer", "--set", "aR=0.005", "--set", "seqLen=4"});
    return a;
}

} // namespace

TEST_F(RenderTest, SequencerStepsFallOnTheTempoGridFromTheKey)
{
    const auto mid = writeMidi("held.mid", heldNote());
    const auto wav = outDir.getChildFile("seq.wav");
    auto args = playerSets();
    args.addArray({"--seconds", "2", mid.getFullPathName(), wav.getFullPathName()});
    ASSERT_EQ(run(args).exitCode, 0);
    Wav w;
    ASSERT_TRUE(readWav(wav, w));
    // "1/16" at the tempo parameter's 120 BPM: 6000 samples a step. The key's own sample
    // already moves the clock, so later steps come one sample early. (Onsets are found where
    // the attack passes 1 % of the peak, the same few samples into every step.)
    const auto found = onsets(w.audio);
    ASSERT_GE(found.size(), 15u);
    EXPECT_LT(found[0], 40);
    for (size_t k = 1; k < 15; ++k) EXPECT_NEAR(found[k] - found[0], (int) k * 6000 - 1, 3) << "step " << k;
}

TEST_F(RenderTest, HostTempoDrivesTheSequencer)
{
    const auto mid = writeMidi("held.mid", heldNote());
    const auto wav = outDir.getChildFile("host.wav");
    auto args = playerSets();
    args.addArray({"--host-tempo", "150", "--seconds", "2", mid.getFullPathName(), wav.getFullPathName()});
    ASSERT_EQ(run(args).exitCode, 0);
    Wav w;
    ASSERT_TRUE(readWav(wav, w));
    // At 150 BPM a sixteenth is 4800 samples, locked to the host's beat grid from 0.
    const auto found = onsets(w.audio);
    ASSERT_GE(found.size(), 18u);
    EXPECT_LT(found[0], 40);
    for (size_t k = 1; k < 18; ++k) EXPECT_NEAR(found[k] - found[0], (int) k * 4800, 3) << "step " << k;
}

TEST_F(RenderTest, PatternOptionWritesTheLibraryPattern)
{
    const auto mid = writeMidi("held.mid", heldNote());
    const auto wav = outDir.getChildFile("walk.wav");
    // "Walking - quarti": quarter notes (24000 samples at 120 BPM), rising 0, 2, 3, 5 semitones.
    auto args = cleanSets();
    args.addArray({"--pattern", "31", "--set", "player=Sequencer", "--set", "aR=0.005", "--seconds", "4",
                   mid.getFullPathName(), wav.getFullPathName()});
    ASSERT_EQ(run(args).exitCode, 0);
    Wav w;
    ASSERT_TRUE(readWav(wav, w));
    const auto found = onsets(w.audio);
    ASSERT_GE(found.size(), 4u);
    const float* x = w.audio.getReadPointer(0);
    const double semitones[4] = {0, 2, 3, 5};
    for (size_t k = 0; k < 4; ++k)
    {
        EXPECT_NEAR(found[k] - found[0], (int) k * 24000 - (k > 0 ? 1 : 0), 3) << "step " << k;
        const double expected = 55.0 * std::pow(2.0, semitones[k] / 12.0); // A2 on the 16' range
        const double hz = pitchHz(x, found[k] + 2000, found[k] + 12000, w.sampleRate);
        EXPECT_NEAR(1200.0 * std::log2(hz / expected), 0.0, 2.0) << "step " << k;
    }
}

TEST_F(RenderTest, ANoteEndingInOneTrackWhereTheNextStartsInAnotherLeavesTheNextSounding)
{
    // The first note (track 2) ends at 1 s just as the second (track 1) starts; the second
    // must sound on until 2 s, in either order of the tracks.
    const std::vector<TrackEvent> first = {on(0, 45), off(960, 45)}, second = {on(960, 45), off(1920, 45)};
    for (const bool secondFirst : {true, false})
    {
        SCOPED_TRACE(secondFirst ? "the later note in the first track"
                                 : "the later note in the second track");
        const auto midi =
            writeMidi("two.mid", secondFirst ? smf(1, 480, {{tempo(0, 500000)}, second, first})
                                             : smf(1, 480, {{tempo(0, 500000)}, first, second}));
        const auto wav = outDir.getChildFile("two.wav");
        auto args = cleanSets();
        args.addArray({"--set", "aR=0.005", "--tail", "0.2", midi.getFullPathName(), wav.getFullPathName()});
        ASSERT_EQ(run(args).exitCode, 0);
        Wav w;
        ASSERT_TRUE(readWav(wav, w));
        EXPECT_GT(w.audio.getRMSLevel(0, 60000, 30000), 0.05f); // 1.25 s to 1.875 s
        EXPECT_LT(w.audio.getRMSLevel(0, 100000, 4000), 0.01f); // released after 2 s
    }
}
