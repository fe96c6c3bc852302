// sorkel-render and the files around it, end to end: what it writes to devices, FIFOs and
// symbolic links, what it refuses to overwrite, what an interrupted or killed render leaves,
// how long a render a file may ask for, how option values are read, and what the summary
// says about clipping.

#include <juce_audio_formats/juce_audio_formats.h>

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Each test runs the real renderer as a child process and judges it by its exit code, its two
// output streams and the files it leaves. A test writes its inputs with midi(), then calls run(),
// which chains start() and finish() and returns a Result; the interruption test calls the two
// halves itself so that it can send a signal in between. The fixture keeps inputs and captured
// output in one scratch folder and rendered files in another, so the listing from outFiles() can
// be compared exactly. Captured output goes to the same two files every time, so runs must follow
// one another.
extern char** environ;

namespace
{

using Bytes = std::vector<std::uint8_t>;

// A type 0 file at 120 BPM, 480 ticks a beat: one note from 0 to `ticks`.
Bytes noteFile(std::uint32_t ticks = 960)
{
    // Tempo 0x07A120 is 500000 microseconds a beat, which is 120 BPM; then note 57 starts at tick
    // 0 with velocity 100.
    Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x39, 0x64};
    Bytes delta;
    std::uint32_t v = ticks;
    // A MIDI variable-length number: seven bits a byte, most significant first, with the top bit
    // set on each byte but the last. The low group is stored first and the higher ones are put in
    // front of it. For 960 that gives 0x40, then 0x87 before it: 87 40.
    delta.push_back((std::uint8_t)(v & 0x7F));
    while ((v >>= 7) != 0) delta.insert(delta.begin(), (std::uint8_t)(0x80 | (v & 0x7F)));
    track.insert(track.end(), delta.begin(), delta.end());
    track.insert(track.end(), {0x80, 0x39, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    // The division 0x01E0 is 480 ticks a beat. The track length is written as a single byte, which
    // is enough because the fixed events take 18 bytes and the delta of a 32-bit number at most
    // five. With the default 960 ticks it is 20.
    Bytes b = {'M', 'T',  'h',  'd', 0,   0,   0,   6, 0, 0, 0,
               1,   0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, (std::uint8_t) track.size()};
    b.insert(b.end(), track.begin(), track.end());
    return b;
}

// An exitCode of -1 means that finish() gave up on the process, so no comparison with a real exit
// code can pass by accident.
struct Result
{
    int exitCode = -1; // 128 + n when ended by signal n
    juce::String out, err;
};

// GoogleTest builds a new fixture for each test, so no test sees files from another one. The
// shell's redirections point into `in`, which keeps them out of the listings of `out`.
class RenderFilesTest : public ::testing::Test
{
protected:
    juce::File root, in, out;

    // A failed ASSERT here makes GoogleTest skip the test body, so the tests can rely on both
    // folders being there.
    void SetUp() override
    {
        root = sorkeltest::makeScratchDirectory("sorkel-render-files");
        ASSERT_TRUE(root.isDirectory());
        in = root.getChildFile("in");
        out = root.getChildFile("out");
        ASSERT_TRUE(in.createDirectory());
        ASSERT_TRUE(out.createDirectory());
    }
    void TearDown() override { root.deleteRecursively(); }

    // Returns the full path, ready to be an argument. It checks with EXPECT because the ASSERT
    // macros need a function that returns void.
    juce::String midi(const char* name, const Bytes& bytes = noteFile())
    {
        const auto f = in.getChildFile(name);
        EXPECT_TRUE(f.replaceWithData(bytes.data(), bytes.size()));
        return f.getFullPathName();
    }
    juce::String outPath(const char* name) const { return out.getChildFile(name).getFullPathName(); }

    // Lists one level only, directories included, so leftover temporary files show up as well. The
    // order a file system returns is not fixed; the case-sensitive sort makes the result
    // comparable with a literal list.
    juce::StringArray outFiles() const
    {
        juce::StringArray names;
        for (const auto& f : out.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
            names.add(f.getFileName());
        names.sort(false);
        return names;
    }

    // Starts the renderer with its output in two files; `shell` wraps the command (for a
    // stack limit).
    pid_t start(const juce::StringArray& args, const juce::String& shellPrefix = {})
    {
        // With exec the shell turns into the renderer and keeps its process id. Without it, a
        // signal sent to the returned pid would hit the shell, and the wait status would be the
        // shell's.
        juce::String command = shellPrefix + "exec '" + juce::String(SORKEL_RENDER_PATH) + "'";
        // Each argument stands in single quotes, and a quote inside it closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        for (const auto& a : args) command << " '" << a.replace("'", "'\\''") << "'";
        command << " >'" << in.getChildFile("stdout.txt").getFullPathName() << "' 2>'"
                << in.getChildFile("stderr.txt").getFullPathName() << "'";
        // This string has to outlive the spawn call, because argv holds a pointer into it.
        const std::string text = command.toStdString();
        const char* argv[] = {"/bin/sh", "-c", text.c_str(), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        return pid;
    }

    // Polls every 100 ms, 1200 times, so it waits about two minutes. It reads the captured output
    // only once the process has ended, and that has to happen before the next start(), whose
    // redirections empty the files.
    Result finish(pid_t pid)
    {
        Result r;
        int status = 0;
        // Bounded: a render here that runs for two minutes is a failure, not a wait.
        for (int i = 0; i < 1200; ++i)
        {
            if (waitpid(pid, &status, WNOHANG) == pid)
            {
                // A death by signal is mapped as a shell does it: SIGKILL, number 9, gives 137. A
                // program that catches SIGINT and exits with 130 therefore looks the same as one
                // that SIGINT ended.
                r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                r.out = in.getChildFile("stdout.txt").loadFileAsString();
                r.err = in.getChildFile("stderr.txt").loadFileAsString();
                return r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The blocking wait after the kill collects the dead child, so it doesn't stay behind as a
        // zombie.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "sorkel-render did not finish";
        return r;
    }

    Result run(const juce::StringArray& args, const juce::String& shellPrefix = {})
    {
        return finish(start(args, shellPrefix));
    }
};

// The form shared by the refusals: exit code 2, nothing on standard output, and a single line on
// stderr that starts with the program name. The final newline is trimmed first, as it could
// otherwise count as a second line. `mentions` may be empty when the wording doesn't matter.
void expectOneLineRefusal(const Result& r, const juce::StringArray& mentions)
{
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(r.out.isEmpty()) << r.out;
    EXPECT_TRUE(r.err.startsWith("sorkel-render: ")) << r.err;
    EXPECT_EQ(juce::StringArray::fromLines(r.err.trimEnd()).size(), 1) << r.err;
    for (const auto& word : mentions) EXPECT_TRUE(r.err.contains(word)) << r.err;
}

// Counts over all channels, so a frame that is too loud in both channels of a stereo file counts
// twice. A sample exactly at full scale is not counted. An unreadable file gives -1, which the
// caller's check for a count above 0 rejects too.
int countClipped(const juce::File& wav, float fullScale)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::FileInputStream(wav), true));
    if (reader == nullptr) return -1;
    juce::AudioBuffer<float> b((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&b, 0, b.getNumSamples(), 0, true, true);
    int n = 0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i) n += std::abs(b.getSample(ch, i)) > fullScale ? 1 : 0;
    return n;
}

} // namespace

TEST_F(RenderFilesTest, DevicesAndFifosGetTheBytesAndLinksLeadToTheirTargets)
{
    const auto song = midi("song.mid");
    // The reference for this test. The later renders that are compared with it use the same --bits
    // and --tail, since the comparison is byte for byte.
    ASSERT_EQ(run({"--bits", "24", "--tail", "0.3", song, outPath("plain.wav")}).exitCode, 0);
    juce::MemoryBlock plain;
    ASSERT_TRUE(juce::File(outPath("plain.wav")).loadFileAsData(plain));

    // A FIFO: the reader gets exactly the file a regular render writes, and the FIFO stays.
    const auto fifo = outPath("pipe");
    ASSERT_EQ(mkfifo(fifo.toRawUTF8(), 0644), 0);
    juce::MemoryBlock received;
    // Opening a FIFO for reading blocks until a writer opens it, and run() blocks until the
    // renderer exits, so the reader needs its own thread. Its loop ends when the writer closes and
    // read() returns 0.
    std::thread reader(
        [&]
        {
            const int fd = ::open(fifo.toRawUTF8(), O_RDONLY);
            char chunk[4096];
            for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) received.append(chunk, (size_t) n);
            ::close(fd);
        });
    const auto viaFifo = run({"--bits", "24", "--tail", "0.3", song, fifo});
    // The thread fills `received`, so it has to finish before the comparison reads that block.
    reader.join();
    EXPECT_EQ(viaFifo.exitCode, 0) << viaFifo.err;
    EXPECT_TRUE(received == plain) << received.getSize() << " bytes, not " << plain.getSize();
    struct stat st;
    // lstat looks at the name itself. If the renderer had put a finished file in place of the
    // FIFO, this would show a regular file.
    ASSERT_EQ(lstat(fifo.toRawUTF8(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A symbolic link: its target gets the render, the link stays a link; a dangling link
    // makes its target.
    const auto target = out.getChildFile("target.wav");
    // The target starts with other content, so the comparison below can pass only if the render
    // really replaced it.
    ASSERT_TRUE(target.replaceWithText("earlier"));
    ASSERT_EQ(symlink(target.getFullPathName().toRawUTF8(), outPath("link.wav").toRawUTF8()), 0);
    // A relative link target is resolved from the folder of the link, so made.wav has to appear in
    // `out`, whatever the renderer's working directory is.
    ASSERT_EQ(symlink("made.wav", outPath("dangling.wav").toRawUTF8()), 0);
    for (const char* name : {"link.wav", "dangling.wav"})
    {
        SCOPED_TRACE(name);
        const auto r = run({"--bits", "24", "--tail", "0.3", song, outPath(name)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        ASSERT_EQ(lstat(outPath(name).toRawUTF8(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    EXPECT_TRUE(target.hasIdenticalContentTo(juce::File(outPath("plain.wav"))));
    EXPECT_TRUE(out.getChildFile("made.wav").hasIdenticalContentTo(juce::File(outPath("plain.wav"))));
    // The exact list also shows that no temporary file was left beside the links or their targets.
    EXPECT_EQ(outFiles(),
              (juce::StringArray{"dangling.wav", "link.wav", "made.wav", "pipe", "plain.wav", "target.wav"}));

    // A pipe on standard output gets the WAV file alone; the summary goes to stderr then.
    {
        juce::ChildProcess child;
        const auto piped = outPath("piped.wav"), err = in.getChildFile("pipe-err.txt").getFullPathName();
        // The exit status of a pipeline is that of its last command, here cat, so the test judges
        // the renderer by the bytes and the summary instead.
        ASSERT_TRUE(child.start(
            juce::StringArray{"/bin/sh", "-c",
                              "'" + juce::String(SORKEL_RENDER_PATH) + "' --bits 24 --tail 0.3 '" + song +
                                  "' /dev/stdout 2>'" + err + "' | cat >'" + piped + "'"}));
        child.waitForProcessToFinish(60000);
        EXPECT_TRUE(juce::File(piped).hasIdenticalContentTo(juce::File(outPath("plain.wav"))));
        EXPECT_TRUE(juce::File(err).loadFileAsString().startsWith("rendered "))
            << juce::File(err).loadFileAsString();
        juce::File(piped).deleteFile();
    }

    // The null device swallows it; a full device says so, and then no saved state appears.
    EXPECT_EQ(run({song, "/dev/null"}).exitCode, 0);
    // The path must still be a character device, not a regular file moved into its place.
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // The two outputs fail in turn: first the WAV file can't be written, then the saved state.
    // Neither failure may leave the other output behind.
    expectOneLineRefusal(run({"--save-state", outPath("s.state"), song, "/dev/full"}),
                         {"/dev/full", "No space left on device"});
    expectOneLineRefusal(run({"--save-state", "/dev/full", song, outPath("x.wav")}),
                         {"/dev/full", "No space left on device"});
    EXPECT_FALSE(juce::File(outPath("s.state")).exists());
    EXPECT_FALSE(juce::File(outPath("x.wav")).exists());
}

TEST_F(RenderFilesTest, InputsAreReadOnlyUpToTheirLimits)
{
    const auto song = midi("song.mid");
    const auto big = in.getChildFile("big.state");
    {
        // The inner scope closes the stream, so the whole file is on disk before the renderer
        // reads it. 5 << 20 is 5242880 bytes, above the 4 MB limit.
        juce::FileOutputStream stream(big);
        ASSERT_TRUE(stream.openedOk());
        stream.writeRepeatedByte('x', (size_t) 5 << 20);
    }
    expectOneLineRefusal(run({"--state", big.getFullPathName(), song, outPath("x.wav")}),
                         {"big.state", "4 MB"});
    // /dev/zero never ends, so a renderer that read its input to the end before checking the size
    // would run into the time limit of finish().
    expectOneLineRefusal(run({"--state", "/dev/zero", song, outPath("x.wav")}), {"/dev/zero", "4 MB"});
    expectOneLineRefusal(run({"/dev/zero", outPath("x.wav")}), {"/dev/zero", "64 MB"});
    expectOneLineRefusal(
        run({"--state", in.getChildFile("absent.state").getFullPathName(), song, outPath("x.wav")}),
        {"absent.state", "No such file or directory"});
    EXPECT_EQ(outFiles(), juce::StringArray{});
}

TEST_F(RenderFilesTest, WhatIsReadIsNeverOverwritten)
{
    const auto song = midi("song.mid");
    const auto state = outPath("kept.state");
    ASSERT_EQ(run({"--seconds", "0.1", "--save-state", state, song, outPath("first.wav")}).exitCode, 0);
    juce::MemoryBlock songBytes, stateBytes;
    ASSERT_TRUE(juce::File(song).loadFileAsData(songBytes));
    ASSERT_TRUE(juce::File(state).loadFileAsData(stateBytes));
    // Two kinds of alias: resolving the path leads from the symbolic link to song.mid, but a hard
    // link is an equal second name and can be recognised only by the identity of the file.
    ASSERT_EQ(symlink(song.toRawUTF8(), outPath("alias.mid").toRawUTF8()), 0);
    ASSERT_EQ(link(song.toRawUTF8(), outPath("hard.mid").toRawUTF8()), 0);
    // An empty and a filled directory are both tried because they can fare differently: remove()
    // deletes the first and fails on the second.
    ASSERT_TRUE(out.getChildFile("folder").createDirectory());
    ASSERT_TRUE(out.getChildFile("full").createDirectory());
    ASSERT_TRUE(out.getChildFile("full/inside.txt").replaceWithText("x"));

    struct Case
    {
        const char* what;
        juce::StringArray args;
        juce::StringArray mentions;
    };
    const Case cases[] = {
        {"the input as the output", {song, song}, {"song.mid", "MIDI file being read"}},
        {"the input through a link", {song, outPath("alias.mid")}, {"alias.mid", "MIDI file being read"}},
        {"the input by a second name", {song, outPath("hard.mid")}, {"hard.mid", "MIDI file being read"}},
        {"the state read as the output",
         {"--state", state, song, state},
         {"kept.state", "state file being read"}},
        {"the input as the saved state",
         {"--save-state", outPath("hard.mid"), song, outPath("x.wav")},
         {"MIDI file"}},
        {"the output as the saved state",
         {"--save-state", outPath("x.wav"), song, outPath("x.wav")},
         {"x.wav", "also the WAV file"}},
        {"an empty directory as the saved state",
         {"--save-state", outPath("folder"), song, outPath("x.wav")},
         {"folder", "directory"}},
        {"a directory as the saved state",
         {"--save-state", outPath("full"), song, outPath("x.wav")},
         {"full", "directory"}},
        {"a directory as the output", {song, outPath("folder")}, {"folder", "directory"}},
        // Checked before the render, which would be long here.
        {"a saved state in a missing folder",
         {"--seconds", "3000", "--save-state", outPath("nowhere/s.state"), song, outPath("x.wav")},
         {"nowhere", "No such file or directory"}},
        {"a directory as the input", {out.getFullPathName(), outPath("x.wav")}, {"directory"}},
    };
    // Everything is checked again after each case, so damage is reported under the case that
    // caused it.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        expectOneLineRefusal(run(c.args), c.mentions);
        EXPECT_FALSE(juce::File(outPath("x.wav")).exists());
        EXPECT_TRUE(out.getChildFile("folder").isDirectory());
        EXPECT_TRUE(out.getChildFile("full/inside.txt").existsAsFile());
        // Names aren't enough here, because an overwritten file keeps its name. The song's bytes
        // also cover alias.mid and hard.mid, which lead to the same file.
        juce::MemoryBlock songNow, stateNow;
        ASSERT_TRUE(juce::File(song).loadFileAsData(songNow));
        EXPECT_TRUE(songNow == songBytes);
        ASSERT_TRUE(juce::File(state).loadFileAsData(stateNow));
        EXPECT_TRUE(stateNow == stateBytes);
    }
    // first.wav and kept.state come from the preparing run; the refused runs add nothing, not even
    // a temporary file.
    EXPECT_EQ(outFiles(),
              (juce::StringArray{"alias.mid", "first.wav", "folder", "full", "hard.mid", "kept.state"}));
}

TEST_F(RenderFilesTest, AnInterruptedRenderLeavesNothingAndAKilledOneOnlyATemporaryFile)
{
    const auto song = midi("song.mid");
    struct Case
    {
        int signal, exitCode;
    };
    // Exit codes are 128 plus the signal number: 2, 15 and 1 give 130, 143 and 129. SIGKILL can't
    // be caught, so the renderer has no chance to clean up after it.
    for (const Case c :
         {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}, Case{SIGKILL, 128 + SIGKILL}})
    {
        SCOPED_TRACE(c.signal);
        // 3000 seconds of sound keep the renderer busy long enough for the signal to reach it in
        // the middle of its work.
        const pid_t pid =
            start({"--seconds", "3000", "--save-state", outPath("s.state"), song, outPath("long.wav")});
        // Wait until the render is under way: both temporary files are there.
        for (int i = 0; i < 600 && outFiles().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The loop above gives up after 600 rounds of 50 ms, about 30 seconds; this check tells
        // that case from a render under way.
        ASSERT_EQ(outFiles().size(), 2) << outFiles().joinIntoString(" ");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, c.signal);
        const auto r = finish(pid);
        EXPECT_EQ(r.exitCode, c.exitCode);
        const auto left = outFiles();
        if (c.signal == SIGKILL)
        {
            ASSERT_EQ(left.size(), 2);
            // The final names must not exist after a kill, so nobody can take a partial file for a
            // finished one.
            for (const auto& name : left) EXPECT_TRUE(name.contains(".sorkel-temp-")) << name;
            // The wait at the top of the loop counts files, so a round has to leave the folder
            // empty for a following one.
            for (const auto& name : left) out.getChildFile(name).deleteFile();
        }
        else
        {
            EXPECT_EQ(left, juce::StringArray{}) << left.joinIntoString(" ");
            EXPECT_TRUE(r.err.startsWith("sorkel-render: ")) << r.err;
            EXPECT_EQ(juce::StringArray::fromLines(r.err.trimEnd()).size(), 1) << r.err;
        }
    }
}

TEST_F(RenderFilesTest, TheLengthAFileAsksForIsBounded)
{
    // 37 bytes asking for 0x0FFFFFFF ticks: more than three days at 120 BPM.
    Bytes huge = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,    0x01,
                  0xE0, 'M',  'T',  'r',  'k',  0,    0,    0,    15,   0x00, 0x90, 0x39, 0x64,
                  0xFF, 0xFF, 0xFF, 0x7F, 0x80, 0x39, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    // 14 bytes of file header, 8 of track header and 15 of events. The delta FF FF FF 7F is
    // 268435455 ticks; at 960 ticks a second that is about 279620 seconds.
    ASSERT_EQ(huge.size(), 37u);
    const auto far = midi("far.mid", huge);
    // 9600 ticks at 480 a beat are 20 beats, or 10 seconds at 120 BPM.
    const auto tenSeconds = midi("ten.mid", noteFile(480 * 20));
    struct Case
    {
        const char* what;
        juce::StringArray args;
        int exitCode;
        juce::StringArray mentions;
    };
    // The limit applies to the length that would be rendered, not to what the file asks for: with
    // --seconds 0.5 the file that asks for days is accepted.
    const Case cases[] = {
        {"a file asking for days", {far, outPath("x.wav")}, 2, {"far.mid", "36000", "--max-seconds"}},
        {"the same at 384 kHz", {"--rate", "384000", far, outPath("x.wav")}, 2, {"36000", "--max-seconds"}},
        {"a file longer than a lowered limit",
         {"--max-seconds", "5", tenSeconds, outPath("x.wav")},
         2,
         {"5 s", "--max-seconds"}},
        {"a total beyond the limit",
         {"--seconds", "40000", tenSeconds, outPath("x.wav")},
         2,
         {"36000", "--max-seconds"}},
        {"a total beyond a lowered limit",
         {"--max-seconds", "1", "--seconds", "2", tenSeconds, outPath("x.wav")},
         2,
         {"--max-seconds"}},
        {"a file within a raised limit",
         {"--max-seconds", "40", "--rate", "8000", tenSeconds, outPath("x.wav")},
         0,
         {}},
        {"a total cut short of a long file", {"--seconds", "0.5", far, outPath("x.wav")}, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto r = run(c.args);
        if (c.exitCode != 0)
        {
            expectOneLineRefusal(r, c.mentions);
            EXPECT_EQ(outFiles(), juce::StringArray{});
        }
        else
        {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // The delete has to succeed, which also proves that the render wrote a file, and it
            // clears the folder for the empty listing after a refusal.
            EXPECT_TRUE(juce::File(outPath("x.wav")).deleteFile());
        }
    }
    // --help names the limit and the option.
    const auto help = run({"--help"});
    EXPECT_TRUE(help.out.contains("--max-seconds")) << help.out;
    EXPECT_TRUE(help.out.contains("36000")) << help.out;
}

TEST_F(RenderFilesTest, OptionValuesAreReadWholeAndAsTheirKind)
{
    const auto song = midi("song.mid");
    struct Case
    {
        juce::StringArray args;
        bool accepted;
    };
    // strtod would take " 1", "0x1" and "inf", so the refusals ask for a stricter reading than the
    // C library's. "12O" ends in the letter O. Leading zeros don't make a number octal or too
    // long: 0000000064 is accepted as a block size.
    const Case cases[] = {
        {{"--tail", "."}, false},         {{"--tail", "e"}, false},
        {{"--tail", "-"}, false},         {{"--tail", "1e"}, false},
        {{"--tail", " 1"}, false},        {{"--tail", "0x1"}, false},
        {{"--tail", "inf"}, false},       {{"--rate", "44100-1"}, false},
        {{"--rate", "44100.5"}, false},   {{"--rate", "44100.0"}, false},
        {{"--block", "64k"}, false},      {{"--set", "cutoff=500Hz"}, false},
        {{"--set", "cutoff=5-0"}, false}, {{"--host-tempo", "12O"}, false},
        {{"--bits", "16.0"}, false},      {{"--block", "0000000064"}, true},
        {{"--tail", ".5"}, true},         {{"--tail", "5e-1"}, true},
        {{"--rate", "+44100"}, true},     {{"--set", "cutoff=5e2"}, true},
        {{"--host-tempo", "120."}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args.joinIntoString(" "));
        auto args = c.args;
        args.addArray({"--seconds", "0.05", song, outPath("x.wav")});
        const auto r = run(args);
        // For --set the message has to name the parameter, as the option alone wouldn't say which
        // setting was wrong.
        if (c.accepted)
            EXPECT_EQ(r.exitCode, 0) << r.err;
        else
            expectOneLineRefusal(r, {c.args[0] == "--set" ? juce::String("cutoff") : c.args[0]});
        juce::File(outPath("x.wav")).deleteFile();
    }

    // "--" ends the options: a file whose name starts with dashes.
    midi("--dashed.mid");
    // The file names have to start with the dashes themselves, which a full path would hide, so
    // the shell changes into `in` first. The redirections use full paths and aren't affected.
    const auto r = run({"--seconds", "0.05", "--", "--dashed.mid", "--out.wav"},
                       "cd '" + in.getFullPathName() + "' && ");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(in.getChildFile("--out.wav").existsAsFile());
}

TEST_F(RenderFilesTest, TheSummaryCountsClippedSamplesInIntegerFiles)
{
    // The default sound peaks above 0 dBFS.
    const auto song = midi("song.mid");
    const auto floatRun = run({"--tail", "0.2", song, outPath("f.wav")});
    ASSERT_EQ(floatRun.exitCode, 0) << floatRun.err;
    EXPECT_TRUE(floatRun.out.trimEnd().endsWith(", clipped none (32-bit float keeps every peak)"))
        << floatRun.out;
    EXPECT_TRUE(floatRun.err.isEmpty()) << floatRun.err;
    // The float file keeps values beyond full scale, so counting them gives the expected number
    // independently of the renderer's own summary. The integer renders of the same sound must then
    // report exactly this count.
    const int beyondFullScale = countClipped(juce::File(outPath("f.wav")), 1.0f);
    // With a count of 0 the loop below would prove nothing about clipping.
    ASSERT_GT(beyondFullScale, 0);

    for (const char* bits : {"16", "24"})
    {
        SCOPED_TRACE(bits);
        const auto r = run({"--bits", bits, "--tail", "0.2", song, outPath("i.wav")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out.trimEnd().endsWith(", clipped " + juce::String(beyondFullScale) + " samples"))
            << r.out;
        // Clipping is a warning only: the exit code stays 0, and the summary stays on standard
        // output while this line goes to stderr.
        EXPECT_TRUE(
            r.err.startsWith("sorkel-render: warning: " + juce::String(beyondFullScale) + " samples clipped"))
            << r.err;
        EXPECT_EQ(juce::StringArray::fromLines(r.err.trimEnd()).size(), 1) << r.err;
    }

    // A quiet sound clips nothing and warns of nothing.
    const auto quiet = run({"--bits", "16", "--set", "master=-20", "--tail", "0.2", song, outPath("q.wav")});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_TRUE(quiet.out.trimEnd().endsWith(", clipped 0 samples")) << quiet.out;
    EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err;
}

TEST_F(RenderFilesTest, ASmallStackIsEnough)
{
    // The shell's ulimit -s counts in kilobytes, so this is 2 MB. The limit is inherited through
    // exec and so applies to the renderer.
    const auto r = run({"--seconds", "0.2", midi("song.mid"), outPath("x.wav")}, "ulimit -s 2048 && ");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(juce::File(outPath("x.wav")).existsAsFile());
}

TEST_F(RenderFilesTest, DamagedFilesRenderOrAreRefusedWithoutAFile)
{
    // A two-track file with tempo, notes, a controller and a system-exclusive event, damaged
    // at random (seeded): each run ends with 0 and a readable WAV, or 2, one line and no file.
    const Bytes base = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    1,    0,    2,    0,
                        96,   'M',  'T',  'r',  'k',  0,    0,    0,    11,   0x00, 0xFF, 0x51, 0x03,
                        0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00, 'M',  'T',  'r',  'k',  0,    0,
                        0,    22,   0x00, 0x90, 0x2D, 0x64, 0x30, 0xB0, 0x4A, 0x40, 0x00, 0xF0, 0x01,
                        0xF7, 0x30, 0x80, 0x2D, 0x00, 0x00, 0xFF, 0x2F, 0x00, 0x00, 0x00};
    // The fixed seed gives the same damaged files in every run, so a failing round can be
    // repeated.
    juce::Random random(4711);
    int rendered = 0, refused = 0;
    for (int round = 0; round < 40; ++round)
    {
        Bytes b = base;
        // The bound is drawn anew before each pass. The first pass always happens, the second
        // needs a draw of 1 or 2 and the third a draw of 2, so a file takes one to three damages.
        for (int k = 0; k < 1 + random.nextInt(3); ++k)
        {
            const int at = random.nextInt((int) b.size());
            if (random.nextBool())
                b[(size_t) at] = (std::uint8_t) random.nextInt(256);
            else
                b.resize((size_t) at);
            // A cut at position 0 leaves no bytes, and nextInt() needs a range above 0 for the
            // next position.
            if (b.empty()) break;
        }
        SCOPED_TRACE(round);
        // A damaged delta can ask for a very long render; the 3-second limit and the low sample
        // rate keep every round short.
        const auto r = run(
            {"--max-seconds", "3", "--tail", "0.05", "--rate", "8000", midi("d.mid", b), outPath("d.wav")});
        // This also rules out a crash, which finish() reports as 128 or more, and a hang, which it
        // reports as -1.
        ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 2) << r.exitCode << " " << r.err;
        if (r.exitCode == 0)
        {
            ++rendered;
            juce::WavAudioFormat format;
            std::unique_ptr<juce::AudioFormatReader> reader(
                format.createReaderFor(new juce::FileInputStream(juce::File(outPath("d.wav"))), true));
            ASSERT_NE(reader, nullptr);
            EXPECT_TRUE(r.out.startsWith("rendered ")) << r.out;
            // The reader still has the file open here; POSIX allows an open file to be deleted.
            EXPECT_TRUE(juce::File(outPath("d.wav")).deleteFile());
        }
        else
        {
            ++refused;
            expectOneLineRefusal(r, {});
        }
        EXPECT_EQ(outFiles(), juce::StringArray{});
    }
    // Both outcomes have to occur, or one of the two branches above would never have been tested.
    EXPECT_GT(rendered, 0);
    EXPECT_GT(refused, 0);
}
