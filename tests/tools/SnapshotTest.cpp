// sorkel-snapshot end to end: the picture it writes has the window's size and the design's
// layout at the initial size and at both resize limits, and bad arguments write nothing.

#include "ScratchDir.h"
#include "ui/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#ifndef SORKEL_SNAPSHOT_PATH
#error "SORKEL_SNAPSHOT_PATH must name the built sorkel-snapshot"
#endif

namespace
{

// The exit code stays -1 when the program could not be started, which differs from the 0, 2 and 3
// the tests expect.
struct RunResult
{
    int exitCode = -1;
    juce::String output;
};

RunResult runSnapshot(const juce::StringArray& args)
{
    juce::StringArray command;
    command.add(SORKEL_SNAPSHOT_PATH);
    command.addArray(args);
    juce::ChildProcess child;
    RunResult r;
    if (!child.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)) return r;
    // Reads until the program closes its output, before waiting for its end: a child that fills
    // the pipe while nobody reads would block. Standard output and error arrive together in this
    // one string.
    r.output = child.readAllProcessOutput();
    child.waitForProcessToFinish(60000);
    r.exitCode = (int) child.getExitCode();
    return r;
}

// GoogleTest builds a new fixture object for each test, so each has its own ScratchDir member.
// png() only forms a path and creates nothing.
class SnapshotTest : public ::testing::Test
{
protected:
    juce::File png(const juce::String& name) const { return dir.dir.getChildFile(name); }

    sorkeltest::ScratchDir dir{"sorkel-snapshot"};

    // A fatal failure here makes GoogleTest skip the test body.
    void SetUp() override { ASSERT_TRUE(dir.dir.isDirectory()); }
};

// Compares channel by channel and ignores alpha. With the default tolerance, 100 against 102
// matches and 100 against 103 does not.
bool near(juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

TEST_F(SnapshotTest, PictureHasTheWindowLayoutAtTheInitialAndLimitSizes)
{
    using namespace tavloui;
    struct Case
    {
        const char* width; // nullptr: the default
        int w, h;
    };
    // Design points (1440 x 1128 units) away from text and controls, and what they show.
    struct Probe
    {
        int x, y;
        juce::Colour colour;
        const char* what;
    };
    const Probe probes[] = {
        {400, 300, col::panel, "oscillator section plate"},
        {900, 300, col::panelHi, "the highlighted filter section"},
        {508, 300, col::bg, "gap between the sections"},
        {1415, 300, col::panel, "right edge of the performance section"},
        {1432, 300, col::bg, "right margin"},
        {1120, 580, col::module, "compressor module plate"},
        {378, 858, col::screen, "tempo box"},
        {37, 640, col::screen, "filter envelope pane"},
        {30, 1100, col::panel, "keyboard row plate"},
    };

    // Heights follow the 1440 x 1128 design with the fraction dropped: 1224 / 1440 = 0.85, and
    // 0.85 * 1128 = 958.8 gives 958. The limits are exact, at factors 0.5 and 1.5.
    for (const auto& c : {Case{nullptr, 1224, 958}, Case{"720", 720, 564}, Case{"2160", 2160, 1692}})
    {
        const auto file = png("window-" + juce::String(c.w) + ".png");
        juce::StringArray args{file.getFullPathName()};
        if (c.width != nullptr) args.addArray({"--width", c.width});
        const auto run = runSnapshot(args);
        // Fatal, because without a picture the checks below would only add noise.
        ASSERT_EQ(run.exitCode, 0) << run.output;

        const auto image = juce::ImageFileFormat::loadFrom(file);
        ASSERT_TRUE(image.isValid()) << c.w;
        EXPECT_EQ(image.getWidth(), c.w);
        EXPECT_EQ(image.getHeight(), c.h);

        const float scale = (float) c.w / 1440.0f;
        for (const auto& p : probes)
        {
            // Design points are scaled and cut to whole pixels: x 508 becomes 431 at width 1224,
            // 254 at 720 and 762 at 2160. A new probe needs enough room around it to survive that
            // at the smallest size.
            const auto got = image.getPixelAt((int) ((float) p.x * scale), (int) ((float) p.y * scale));
            EXPECT_TRUE(near(got, p.colour))
                << p.what << " at width " << c.w << ": " << got.toDisplayString(false) << " instead of "
                << p.colour.toDisplayString(false);
        }
    }
}

TEST_F(SnapshotTest, ProgramAndPatternOptionsAreAccepted)
{
    const auto file = png("acid.png");
    // At width 1440 the scale is 1, so the picture has the design's own size. Only acceptance and
    // size are checked, not what the program or pattern looks like.
    const auto run =
        runSnapshot({file.getFullPathName(), "--program", "19", "--pattern", "7", "--width", "1440"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto image = juce::ImageFileFormat::loadFrom(file);
    EXPECT_EQ(image.getWidth(), 1440);
    EXPECT_EQ(image.getHeight(), 1128);
}

TEST_F(SnapshotTest, BadArgumentsFailWithoutWritingAPicture)
{
    const auto file = png("bad.png");
    // The cases share one path, so a picture written by any of them would show up in the exists()
    // check.
    const juce::StringArray cases[] = {
        {file.getFullPathName(), "--width", "700"},  // below the smallest window
        {file.getFullPathName(), "--width", "2161"}, // above the largest
        {file.getFullPathName(), "--program", "20"}, // programs are 1..19
        {file.getFullPathName(), "--pattern", "0"},  // patterns are 1..41
        {file.getFullPathName(), "--colour", "red"}, // no such option
        {},                                          // no output
    };
    for (const auto& args : cases)
    {
        const auto run = runSnapshot(args);
        // Code 2 stands for bad arguments, apart from the 3 expected for an output that cannot be
        // written.
        EXPECT_EQ(run.exitCode, 2) << args.joinIntoString(" ");
        EXPECT_TRUE(run.output.contains("sorkel-snapshot:")) << run.output;
        EXPECT_FALSE(file.exists()) << args.joinIntoString(" ");
    }
}

TEST_F(SnapshotTest, AnUnwritableOutputFails)
{
    // The arguments are valid here, but the folders missing/dir were never created, so the failure
    // has to come from writing the file.
    const auto run = runSnapshot({dir.dir.getChildFile("missing/dir/out.png").getFullPathName()});
    EXPECT_EQ(run.exitCode, 3) << run.output;
}

} // namespace
