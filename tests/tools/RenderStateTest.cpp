// sorkel-render and sessions: a state saved by one render plays the same sound in the next,
// and a file that is not a Sorkel state, or a program number outside 1..19, is refused with
// exit status 2 and one line of explanation.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

// The outcome of one renderer run, filled in by render() and judged by the tests and by
// expectOneLineError().
struct Run
{
    // Stays -1 when the process cannot start or has to be killed, so it matches neither the 0 nor
    // the 2 that the tests expect.
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

// Runs the renderer to its end. The program path and each argument are separate array entries, so
// the tests pass paths without quoting them.
Run render(const juce::StringArray& args)
{
    juce::StringArray command{SORKEL_RENDER_PATH};
    command.addArray(args);
    juce::ChildProcess child;
    Run run;
    if (!child.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "cannot start " << SORKEL_RENDER_PATH;
        return run;
    }
    // Reads until the child closes its output, and only then waits for the exit. In the other
    // order, a child with more output than the pipe holds would block on writing and never finish.
    run.output = child.readAllProcessOutput();
    if (!child.waitForProcessToFinish(120000))
    {
        child.kill();
        ADD_FAILURE() << "sorkel-render did not finish";
        return run;
    }
    run.exitCode = (int) child.getExitCode();
    return run;
}

// A scratch directory of this test's own, removed again with everything in it.
struct ScratchDir : sorkeltest::ScratchDir
{
    ScratchDir() : sorkeltest::ScratchDir("sorkel-render-state") {}
};

// Appends a MIDI variable-length quantity: groups of seven bits, highest group first, with the top
// bit set on every byte but the last. For example 240 splits into 0x70 and 0x01 and is written as
// 0x81 0x70.
void writeVarLength(std::vector<unsigned char>& out, juce::uint32 value)
{
    // Five groups of seven bits hold 35 bits, enough for any 32-bit value.
    unsigned char bytes[5];
    int n = 0;
    // The body runs at least once, so a value of 0 still gives one byte. Events that share a tick
    // need that zero delta.
    do {
        bytes[n++] = (unsigned char) (value & 0x7f);
        value >>= 7;
    } while (value != 0);
    while (n > 0)
    {
        const unsigned char b = bytes[--n];
        // n has already been lowered here, so n > 0 means that more groups follow this one.
        out.push_back(n > 0 ? (unsigned char) (b | 0x80) : b);
    }
}

// A type 0 Standard MIDI File at 120 BPM, 480 ticks per quarter note: a short bass figure.
void writeMidiFile(const juce::File& file)
{
    // The tick is an absolute position; it becomes a delta only when the track is written.
    struct Event
    {
        juce::uint32 tick;
        std::vector<unsigned char> bytes;
    };
    // Ticks must not decrease, because the unsigned subtraction below would wrap. The last event,
    // at tick 1200, is 2.5 beats or 1.25 s in, and the expected sample count in the first test
    // depends on it. The pitch wheel event at 960 has the value 0x50 * 128 = 10240, which is 2048
    // above the centre.
    const std::vector<Event> events = {
        {0, {0xff, 0x51, 0x03, 0x07, 0xa1, 0x20}}, // 500000 us per quarter note
        {0, {0x90, 33, 110}},
        {240, {0x80, 33, 0}},
        {240, {0x90, 45, 90}},
        {600, {0x80, 45, 0}},
        {720, {0x90, 40, 127}},
        {960, {0xe0, 0x00, 0x50}},
        {1200, {0x80, 40, 64}},
        {1200, {0xff, 0x2f, 0x00}},
    };
    // The events are collected first because the track's byte count has to stand in front of them.
    std::vector<unsigned char> track;
    juce::uint32 last = 0;
    for (const auto& e : events)
    {
        writeVarLength(track, e.tick - last);
        last = e.tick;
        track.insert(track.end(), e.bytes.begin(), e.bytes.end());
    }

    // The header chunk has 6 bytes of data: format 0, one track, and 0x01e0 = 480 ticks per
    // quarter note. The track chunk's name follows directly.
    std::vector<unsigned char> smf = {'M', 'T', 'h', 'd',  0,    0,   0,   6,   0,
                                      0,   0,   1,   0x01, 0xe0, 'M', 'T', 'r', 'k'};
    const auto length = (juce::uint32) track.size();
    // MIDI files store numbers with the high byte first; the cast keeps the low eight bits of each
    // shifted value.
    for (int shift : {24, 16, 8, 0}) smf.push_back((unsigned char) (length >> shift));
    smf.insert(smf.end(), track.begin(), track.end());
    // ASSERT_TRUE compiles only in a function that returns void. On failure it leaves this helper,
    // not the test that called it.
    ASSERT_TRUE(file.replaceWithData(smf.data(), smf.size()));
}

// Loads a whole WAV file as float samples. An unreadable file records a test failure and gives a
// buffer without channels or samples.
juce::AudioBuffer<float> readWav(const juce::String& path)
{
    juce::WavAudioFormat wav;
    // The reader takes over the stream, and the last argument has the stream deleted as well if no
    // reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::FileInputStream(juce::File(path)), true));
    juce::AudioBuffer<float> audio;
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << path;
        return audio;
    }
    audio.setSize((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return audio;
}

// Returns the largest absolute difference between samples at the same position. Buffers of
// different shape fail the test, but the loops still run over the part they share, so no index
// leaves either buffer.
float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    EXPECT_EQ(a.getNumChannels(), b.getNumChannels());
    EXPECT_EQ(a.getNumSamples(), b.getNumSamples());
    float diff = 0.0f;
    for (int ch = 0; ch < std::min(a.getNumChannels(), b.getNumChannels()); ++ch)
        for (int i = 0; i < std::min(a.getNumSamples(), b.getNumSamples()); ++i)
            diff = std::max(diff, std::abs(a.getSample(ch, i) - b.getSample(ch, i)));
    return diff;
}

// One line of text naming the renderer, as a script would print it.
void expectOneLineError(const Run& run)
{
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(run.output.startsWith("sorkel-render: ")) << run.output;
    EXPECT_TRUE(run.output.endsWithChar('\n')) << run.output;
    // trimEnd() drops the closing newline, so a newline that is still found means a second line.
    // Since the output holds stdout and stderr together, extra text on either one fails here.
    EXPECT_EQ(run.output.trimEnd().indexOfChar('\n'), -1) << run.output;
}

} // namespace

TEST(RenderState, AStateSavedAfterAProgramRendersLikeTheProgram)
{
    ScratchDir scratch;
    const auto midi = scratch.path("figure.mid");
    writeMidiFile(juce::File(midi));

    // One run writes both the sound and the state, so a.wav is the reference for the state saved
    // beside it.
    const auto viaProgram = render({"--program", "8", "--tail", "1", "--save-state",
                                    scratch.path("acid.state"), midi, scratch.path("a.wav")});
    ASSERT_EQ(viaProgram.exitCode, 0) << viaProgram.output;
    const auto viaState =
        render({"--state", scratch.path("acid.state"), "--tail", "1", midi, scratch.path("b.wav")});
    ASSERT_EQ(viaState.exitCode, 0) << viaState.output;
    // A render with neither program nor state, for comparison: it shows that program 8 differs
    // from the default sound.
    const auto plain = render({"--tail", "1", midi, scratch.path("c.wav")});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;

    const auto a = readWav(scratch.path("a.wav")), b = readWav(scratch.path("b.wav")),
               c = readWav(scratch.path("c.wav"));
    ASSERT_EQ(a.getNumChannels(), 2);
    EXPECT_EQ(a.getNumSamples(), 108000); // 1.25 s of figure and 1 s of tail at 48 kHz
    // Rules out silence, since two silent files would also agree with each other.
    EXPECT_GT(a.getMagnitude(0, a.getNumSamples()), 0.05f);
    EXPECT_LE(largestDifference(a, b), 1e-5f);
    EXPECT_GT(largestDifference(a, c), 0.01f); // the program really changed the sound

    // The saved state is a session of program 8 ("Acid morbido", index 7).
    juce::MemoryBlock blob;
    ASSERT_TRUE(juce::File(scratch.path("acid.state")).loadFileAsData(blob));
    const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int) blob.getSize());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Sorkel");
    // The command line counts programs from 1 and the state from 0. The fallback of -1 keeps a
    // missing attribute from passing.
    EXPECT_EQ(xml->getIntAttribute("program", -1), 7);
    EXPECT_EQ(xml->getStringAttribute("midimap"), "1:cutoff");
}

TEST(RenderState, AFileThatIsNotASorkelStateIsRefused)
{
    ScratchDir scratch;
    const auto midi = scratch.path("figure.mid");
    writeMidiFile(juce::File(midi));

    // This block has the valid binary wrapper that JUCE puts around XML but another root tag, so
    // the renderer has to look at the tag to refuse it.
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary(juce::XmlElement("OtherSynth"), foreign);
    juce::MemoryBlock halfState;
    {
        juce::MemoryBlock full;
        juce::AudioProcessor::copyXmlToBinary(juce::XmlElement("Sorkel"), full);
        // Eight bytes are just the wrapper's header, a marker and a length of four bytes each,
        // with none of the XML text that the length promises.
        halfState.append(full.getData(), 8);
    }
    struct Case
    {
        const char* name;
        juce::MemoryBlock content;
    };
    const Case cases[] = {
        {"notes.txt", juce::MemoryBlock("just some text\n", 15)},
        {"other.state", foreign},
        {"cut.state", halfState},
        {"empty.state", juce::MemoryBlock()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::File file(scratch.path(c.name));
        ASSERT_TRUE(file.replaceWithData(c.content.getData(), c.content.getSize()));
        const auto out = scratch.path("refused.wav");
        const auto run = render({"--state", file.getFullPathName(), midi, out});
        expectOneLineError(run);
        EXPECT_TRUE(run.output.contains(c.name)) << run.output;
        // All cases use the same output name, so a file left by one of them would also fail those
        // after it.
        EXPECT_FALSE(juce::File(out).exists());
    }

    // A state file that is not there at all.
    const auto missing =
        render({"--state", scratch.path("missing.state"), midi, scratch.path("refused.wav")});
    expectOneLineError(missing);
}

TEST(RenderState, ProgramNumbersOutsideOneToNineteenAreRefused)
{
    ScratchDir scratch;
    const auto midi = scratch.path("figure.mid");
    writeMidiFile(juce::File(midi));
    // Both neighbours of the valid range, a negative number, a fraction that must not be cut down
    // to 8, and a word.
    for (const char* program : {"0", "20", "-1", "8.5", "acid"})
    {
        SCOPED_TRACE(program);
        const auto run = render({"--program", program, midi, scratch.path("refused.wav")});
        expectOneLineError(run);
        EXPECT_TRUE(run.output.contains("--program")) << run.output;
        EXPECT_FALSE(juce::File(scratch.path("refused.wav")).exists());
    }
    // Both ends of the range must be accepted, which catches a limit that is off by one. A tenth
    // of a second keeps these runs short.
    for (const char* program : {"1", "19"})
    {
        SCOPED_TRACE(program);
        const auto run = render({"--program", program, "--seconds", "0.1", midi, scratch.path("ok.wav")});
        EXPECT_EQ(run.exitCode, 0) << run.output;
    }
}

namespace
{
// Climbs from this source file through tests/tools and tests to the project root. The number of
// parent steps must change if the file moves to another depth, and the source tree must be present
// when the test runs.
juce::String tuningPath(const char* name)
{
    return juce::File(__FILE__)
        .getParentDirectory()
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile("resources/tunings")
        .getChildFile(name)
        .getFullPathName();
}
} // namespace

TEST(RenderState, TuningFilesRetuneTheRenderAndTravelInTheState)
{
    ScratchDir scratch;
    const auto midi = scratch.path("figure.mid");
    writeMidiFile(juce::File(midi));

    const auto plain = render({"--tail", "0.5", midi, scratch.path("plain.wav")});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    const auto tuned =
        render({"--tuning", tuningPath("just-major.scl"), "--kbm", tuningPath("white-keys.kbm"), "--tail",
                "0.5", "--save-state", scratch.path("tuned.state"), midi, scratch.path("tuned.wav")});
    ASSERT_EQ(tuned.exitCode, 0) << tuned.output;
    // The tuning has to be audible first; otherwise the exact match further down would also hold
    // for a state that had lost it.
    EXPECT_GT(largestDifference(readWav(scratch.path("plain.wav")), readWav(scratch.path("tuned.wav"))),
              0.01f);

    // The state carries the tuning: restored, it plays the tuned render again.
    const auto again =
        render({"--state", scratch.path("tuned.state"), "--tail", "0.5", midi, scratch.path("again.wav")});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(largestDifference(readWav(scratch.path("tuned.wav")), readWav(scratch.path("again.wav"))),
              0.0f);

    // A damaged scale: one line naming the file and the line.
    juce::File(scratch.path("bad.scl")).replaceWithText("! bad\nbad\n3\n100.0\nabc\n2/1\n");
    const auto bad = render({"--tuning", scratch.path("bad.scl"), midi, scratch.path("refused.wav")});
    expectOneLineError(bad);
    EXPECT_TRUE(bad.output.contains("bad.scl") && bad.output.contains("line 5")) << bad.output;
    EXPECT_FALSE(juce::File(scratch.path("refused.wav")).exists());
    const auto missing = render({"--kbm", scratch.path("missing.kbm"), midi, scratch.path("refused.wav")});
    expectOneLineError(missing);
}

TEST(RenderState, APresetFileRendersAsTheSoundItWasSavedFrom)
{
    ScratchDir scratch;
    const auto midi = scratch.path("figure.mid");
    writeMidiFile(juce::File(midi));

    // Combines a program with a tuning, so the preset made from this state has to bring back both.
    const auto viaProgram = render({"--program", "8", "--tuning", tuningPath("19-edo.scl"), "--tail", "0.5",
                                    "--save-state", scratch.path("acid.state"), midi, scratch.path("a.wav")});
    ASSERT_EQ(viaProgram.exitCode, 0) << viaProgram.output;
    juce::MemoryBlock blob;
    ASSERT_TRUE(juce::File(scratch.path("acid.state")).loadFileAsData(blob));
    const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int) blob.getSize());
    ASSERT_NE(xml, nullptr);
    // A preset is the state's XML with a format version and without the program index.
    xml->removeAttribute("program");
    xml->setAttribute("presetVersion", 1);
    ASSERT_TRUE(juce::File(scratch.path("Acido.sorkelpreset")).replaceWithText(xml->toString()));

    const auto viaPreset = render(
        {"--preset", scratch.path("Acido.sorkelpreset"), "--tail", "0.5", midi, scratch.path("b.wav")});
    ASSERT_EQ(viaPreset.exitCode, 0) << viaPreset.output;
    // The preset run names no program and no tuning, yet every sample must be equal.
    EXPECT_EQ(largestDifference(readWav(scratch.path("a.wav")), readWav(scratch.path("b.wav"))), 0.0f);

    juce::File(scratch.path("foreign.sorkelpreset")).replaceWithText("<Other/>");
    // The file is well-formed XML with the wrong root element, so parsing alone is not enough to
    // accept it.
    expectOneLineError(
        render({"--preset", scratch.path("foreign.sorkelpreset"), midi, scratch.path("r.wav")}));
    expectOneLineError(render({"--preset", scratch.path("none.sorkelpreset"), midi, scratch.path("r.wav")}));
    const auto help = render({"--help"});
    EXPECT_TRUE(help.output.contains("--tuning") && help.output.contains("--kbm") &&
                help.output.contains("--preset"));
}
