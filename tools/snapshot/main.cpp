// sorkel-snapshot: draws the instrument's window off screen, with a short phrase played into it
// so the meters, the spectrum, the keyboard and the readouts show something real, and writes
// the picture as a PNG.
//
//   sorkel-snapshot OUTPUT.png [--width W] [--program N] [--pattern N]

#include "engine/SeqPatterns.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <optional>

namespace
{

constexpr int exitOk = 0;
// Anything parse() rejects ends with 2; a failure inside run() ends with 3, so a calling script
// can tell a wrong command line from a picture that was not made.
constexpr int exitBadInput = 2;
constexpr int exitCannotWrite = 3;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480;   // 10 ms
// Three blocks of 10 ms make a tick every 30 ms of audio.
constexpr int blocksPerTick = 3; // about one editor timer period (33 ms)
constexpr int minWidth = 720, maxWidth = 2160;

struct Options
{
    juce::File output;
    int width = 1224;
    // Both numbers stay counted from 1, as typed; run() subtracts one when it hands them on. An
    // empty optional leaves the instrument's own choice alone.
    std::optional<int> program; // 1..19
    std::optional<int> pattern; // 1..41
};

void usage()
{
    std::printf("usage: sorkel-snapshot OUTPUT.png [--width W] [--program N] [--pattern N]\n"
                "  --width W     window width in pixels, %d..%d (default 1224); the height keeps\n"
                "                the window's proportions (W x 1128 / 1440)\n"
                "  --program N   factory program 1..19 before the phrase is played\n"
                "  --pattern N   sequencer pattern 1..41, chosen in the window's pattern box\n",
                minWidth, maxWidth);
}

int fail(const juce::String& message, int code = exitBadInput)
{
    std::fprintf(stderr, "sorkel-snapshot: %s\n", message.toRawUTF8());
    return code;
}

// Accepts plain digits only, so "-5", "7.5" and "12px" fail. The six digit cap keeps getIntValue()
// far from integer overflow. An out of range number is still written to result, so callers use it
// only after a true return.
bool parseWhole(const juce::String& text, int lo, int hi, int& result)
{
    const auto t = text.trim();
    if (t.isEmpty() || !t.containsOnly("0123456789")) return false;
    if (t.length() > 6) return false;
    result = t.getIntValue();
    return result >= lo && result <= hi;
}

bool parse(const juce::StringArray& args, Options& o, juce::String& error, bool& wantHelp)
{
    bool haveOutput = false;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--help" || a == "-h")
        {
            // Help returns at once, before the check for a missing output file, so "--help" alone
            // is a valid command line.
            wantHelp = true;
            return true;
        }
        if (a.startsWith("--"))
        {
            if (i + 1 >= args.size())
            {
                error = a + " needs a value";
                return false;
            }
            // Stepping i here consumes the value; otherwise the next pass would take it for the
            // output file.
            const auto value = args[++i];
            int whole = 0;
            if (a == "--width")
            {
                if (!parseWhole(value, minWidth, maxWidth, whole))
                {
                    error = "--width must be a width from " + juce::String(minWidth) + " to " +
                            juce::String(maxWidth) + " pixels, not '" + value + "'";
                    return false;
                }
                o.width = whole;
            }
            else if (a == "--program")
            {
                if (!parseWhole(value, 1, 19, whole))
                {
                    error = "--program must be a program number from 1 to 19, not '" + value + "'";
                    return false;
                }
                o.program = whole;
            }
            else if (a == "--pattern")
            {
                // The upper limit comes from the pattern table itself, so it follows the table's
                // size.
                const int n = (int) sorkel::seqPatterns().size();
                if (!parseWhole(value, 1, n, whole))
                {
                    error = "--pattern must be a pattern number from 1 to " + juce::String(n) + ", not '" +
                            value + "'";
                    return false;
                }
                o.pattern = whole;
            }
            else
            {
                error = "unknown option " + a;
                return false;
            }
        }
        else if (!haveOutput)
        {
            // A relative name is resolved against the working directory, while getChildFile()
            // returns an absolute path unchanged.
            o.output = juce::File::getCurrentWorkingDirectory().getChildFile(a);
            haveOutput = true;
        }
        else
        {
            error = "more than one output file given ('" + a + "')";
            return false;
        }
    }
    if (!haveOutput)
    {
        error = "no output file given";
        return false;
    }
    return true;
}

// One step of the phrase: a key goes down (or up) after some blocks of audio.
struct PhraseStep
{
    int note;
    bool down;
    // One block is 10 ms, so 18 blocks hold a note for 180 ms and 3 leave a 30 ms gap.
    int blocksAfter; // audio blocks to play after the event
};

// A short bass figure, DO2 - SOL2 - DO3 - LA#2, ending on a held DO2 so a note is sounding and
// its key is lit when the picture is taken. The keys go through the on-screen keyboard's state,
// as mouse clicks on it would.
const PhraseStep phrase[] = {
    {36, true, 18}, {36, false, 3}, {43, true, 18}, {43, false, 3}, {48, true, 18},
    {48, false, 3}, {46, true, 18}, {46, false, 3}, {36, true, 45},
};

int run(const Options& o)
{
    // The target is checked before the instrument is built, so a bad path fails early and without
    // side effects.
    const auto dir = o.output.getParentDirectory();
    if (!dir.isDirectory() || o.output.isDirectory() || !dir.hasWriteAccess() ||
        (o.output.exists() && !o.output.hasWriteAccess()))
        return fail("cannot write " + o.output.getFullPathName(), exitCannotWrite);

    auto processor = std::make_unique<SorkelProcessor>(); // several megabytes: too big for a stack
    auto& proc = *processor;
    if (o.program) proc.setCurrentProgram(*o.program - 1);

    proc.setRateAndBufferSizeDetails(sampleRate, blockSize);
    proc.prepareToPlay(sampleRate, blockSize);

    // Declared after the processor, so on an early return the editor is destroyed first. A JUCE
    // editor refers to its processor and must not outlive it.
    std::unique_ptr<juce::AudioProcessorEditor> created(proc.createEditor());
    auto* editor = dynamic_cast<SorkelEditor*>(created.get());
    if (editor == nullptr) return fail("the instrument made no editor", exitCannotWrite);
    // The timer is driven by hand below, in step with the audio.
    editor->stopTimer();
    if (o.pattern) editor->choosePattern(*o.pattern - 1);
    // The height is cut to whole pixels: with the proportions given in the usage text, 1224 x 1128
    // / 1440 = 958.8 becomes 958.
    editor->setSize(o.width, o.width * SorkelEditor::designHeight / SorkelEditor::designWidth);

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    int blocksSinceTick = 0;
    for (const auto& step : phrase)
    {
        if (step.down)
            proc.keyboardState.noteOn(1, step.note, 0.8f);
        else
            proc.keyboardState.noteOff(1, step.note, 0.0f);

        for (int b = 0; b < step.blocksAfter; ++b)
        {
            // processBlock() works in place, so both buffers are emptied before each call. The
            // MIDI buffer goes in empty: the phrase travels through keyboardState alone.
            buffer.clear();
            midi.clear();
            proc.processBlock(buffer, midi);
            // The count runs on across steps, so ticks keep their spacing whatever the length of a
            // step.
            if (++blocksSinceTick == blocksPerTick)
            {
                editor->timerCallback();
                blocksSinceTick = 0;
            }
        }
    }
    // The phrase is 129 blocks, exactly 43 ticks. This extra call matters if the phrase is edited
    // to a length not divisible by three, when up to two blocks would otherwise miss the picture.
    editor->timerCallback();

    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);

    // Encoding goes to memory first, so a failure here leaves the disk untouched.
    juce::MemoryOutputStream png;
    if (!juce::PNGImageFormat().writeImageToStream(image, png))
        return fail("cannot encode the picture", exitCannotWrite);
    // The data is written to a temporary file that then replaces the target, so a failed write
    // does not leave a half-written picture in place of an older one.
    juce::TemporaryFile temp(o.output);
    if (!temp.getFile().replaceWithData(png.getData(), png.getDataSize()) ||
        !temp.overwriteTargetFileWithTemporary())
        return fail("cannot write " + o.output.getFullPathName(), exitCannotWrite);

    std::printf("%s: %d x %d\n", o.output.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
    // The editor goes before the processor it refers to. Channel 0 then means all sixteen
    // channels, which releases the DO2 the phrase left held.
    created.reset();
    proc.keyboardState.allNotesOff(0);
    return exitOk;
}

} // namespace

int main(int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i) args.add(juce::String::fromUTF8(argv[i]));

    Options o;
    juce::String error;
    bool wantHelp = false;
    if (!parse(args, o, error, wantHelp))
    {
        usage();
        return fail(error);
    }
    if (wantHelp)
    {
        usage();
        return exitOk;
    }

    // JUCE's message manager has to exist before any component is made and until the last one is
    // gone, so this object encloses the whole of run(). Help and command line errors return
    // earlier and never start the GUI.
    juce::ScopedJuceInitialiser_GUI juce;
    return run(o);
}
