// sorkel-render: renders a Standard MIDI File through the instrument into a WAV file.

#include "FileAccess.h"
#include "MidiEvents.h"
#include "RenderOptions.h"

#include "engine/SeqPatterns.h"
#include "plugin/PluginProcessor.h"
#include "plugin/UserPresets.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int exitOk = 0;
constexpr int exitBadInput = 2;

// Returns the code so that callers can report and leave in one statement. Messages go to stderr
// because standard output may be carrying the WAV.
int fail(const juce::String& message, int code = exitBadInput)
{
    std::fprintf(stderr, "sorkel-render: %s\n", message.toRawUTF8());
    return code;
}

// Counts the insertions, deletions and replacements that turn one text into the other, ignoring
// case: "cutof" and "cutoff" are 1 apart. Two rows of the table are enough, since a cell depends
// only on its own row and the one before.
int editDistance(const juce::String& a, const juce::String& b)
{
    const auto x = a.toLowerCase(), y = b.toLowerCase();
    std::vector<int> prev((size_t) y.length() + 1), cur(prev.size());
    // Row 0: reaching the first j characters from an empty text takes j insertions.
    for (int j = 0; j <= y.length(); ++j) prev[(size_t) j] = j;
    for (int i = 1; i <= x.length(); ++i)
    {
        cur[0] = i;
        for (int j = 1; j <= y.length(); ++j)
            cur[(size_t) j] = std::min({prev[(size_t) j] + 1, cur[(size_t) j - 1] + 1,
                                        prev[(size_t) j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
        // After the swap prev holds the finished row, which is why the result is read from prev;
        // with an empty a it is still row 0, the length of b.
        std::swap(prev, cur);
    }
    return prev[(size_t) y.length()];
}

// Gives up to three parameter IDs, nearest first, for the message about an unknown one. The stable
// sort keeps equally distant IDs in the processor's order.
juce::String closestIds(SorkelProcessor& proc, const juce::String& id)
{
    std::vector<std::pair<int, juce::String>> scored;
    for (auto* p : proc.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            scored.emplace_back(editDistance(id, ranged->getParameterID()), ranged->getParameterID());
    std::stable_sort(scored.begin(), scored.end(), [](auto& a, auto& b) { return a.first < b.first; });
    juce::StringArray names;
    for (size_t i = 0; i < scored.size() && i < 3; ++i) names.add(scored[i].second);
    return names.joinIntoString(", ");
}

// Real-unit text of a parameter's value, e.g. 420 or 0.375; choices and switches as their index.
juce::String realText(juce::RangedAudioParameter& p, float normalised)
{
    // Six decimals guarantee a point, so trimming zeros cannot eat into the whole part: 420.000000
    // becomes "420." and then "420".
    return juce::String(p.convertFrom0to1(normalised), 6).trimCharactersAtEnd("0").trimCharactersAtEnd(".");
}

// Takes text in real units, or a choice's or switch's word, and sets the parameter. A failure
// fills error and leaves the parameter as it was.
bool setParameter(SorkelProcessor& proc, const juce::String& id, const juce::String& text,
                  juce::String& error)
{
    auto* param = proc.apvts.getParameter(id);
    if (param == nullptr)
    {
        error = "unknown parameter '" + id + "' (closest: " + closestIds(proc, id) + ")";
        return false;
    }
    const auto& range = param->getNormalisableRange();
    float value = 0.0f;
    bool found = false;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(param))
    {
        // A whole number that is one of the indices is the value in real units, as --list-params
        // prints it; anything else may name an item ("8'", "Legato", or the "12" of bendRng).
        const auto t = text.trim();
        // Held as a double, so a long row of digits compares as a large number instead of wrapping
        // round to a small index.
        const double number = t.getDoubleValue();
        const bool isIndex = !t.isEmpty() && t.containsOnly("0123456789") && number < choice->choices.size();
        // An index gets -1 here, which leaves found false and sends it through the numeric branch
        // below. With 5 choices "3" goes that way, while "12" is looked up by name.
        const int index = isIndex ? -1 : choice->choices.indexOf(t, true);
        if (index >= 0)
        {
            value = (float) index;
            found = true;
        }
    }
    else if (dynamic_cast<juce::AudioParameterBool*>(param) != nullptr)
    {
        // Only the words are handled here; "1" and "0" fall through to the numeric branch.
        if (text.equalsIgnoreCase("on") || text.equalsIgnoreCase("true"))
            value = 1.0f, found = true;
        else if (text.equalsIgnoreCase("off") || text.equalsIgnoreCase("false"))
            value = 0.0f, found = true;
    }

    if (!found)
    {
        const auto t = text.trim();
        double number = 0.0;
        if (!parseWholeDecimal(t, number))
        {
            error = "value '" + text + "' for " + id + " is not a number" +
                    (dynamic_cast<juce::AudioParameterChoice*>(param) ? " or one of its choices" : "");
            return false;
        }
        value = (float) number;
        // Checked in real units before the conversion, so a value outside the range is reported
        // rather than altered.
        if (value < range.start || value > range.end)
        {
            error = "value " + t + " for " + id + " is out of range " + juce::String(range.start) + " to " +
                    juce::String(range.end);
            return false;
        }
    }
    // The parameter interface works on 0 to 1, so the real value is converted first.
    param->setValueNotifyingHost(param->convertTo0to1(value));
    return true;
}

// Prints one tab-separated row for each ranged parameter, with the default both as a number that
// --set accepts and as the parameter's own text.
void listParameters(SorkelProcessor& proc)
{
    std::printf("index\tid\tname\tdefault\ttext\n");
    int index = 0;
    for (auto* p : proc.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
        {
            const float def = ranged->getDefaultValue();
            std::printf("%d\t%s\t%s\t%s\t%s\n", index, ranged->getParameterID().toRawUTF8(),
                        ranged->getName(256).toRawUTF8(), realText(*ranged, def).toRawUTF8(),
                        ranged->getText(def, 256).toRawUTF8());
        }
        // Advances for parameters of other types too, so the printed index stays the position in
        // getParameters().
        ++index;
    }
}

// A host whose transport plays from position 0 at a fixed tempo.
class FixedTransport : public juce::AudioPlayHead
{
public:
    FixedTransport(double bpmToUse, double rateToUse) : bpm(bpmToUse), rate(rateToUse) {}

    // Derives all positions from sample, so they cannot drift apart. At 48000 Hz and 120 BPM
    // sample 24000 is 0.5 s and quarter note 1.0.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setIsPlaying(true);
        info.setTimeInSamples(sample);
        info.setTimeInSeconds((double) sample / rate);
        info.setPpqPosition((double) sample / rate * bpm / 60.0);
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature{});
        return info;
    }

    // First sample of the current block; run sets it before each processBlock call.
    juce::int64 sample = 0;

private:
    double bpm, rate;
};

// Silence gives minus infinity, and 0.5 gives about -6.02 dB.
double toDb(double linear)
{
    return linear > 0.0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

// Renders into the WAV destination and, when asked, the state destination. Both are made ready
// before any audio is computed and become visible only when the whole render has succeeded.
int run(const RenderOptions& o)
{
    auto proc = std::make_unique<SorkelProcessor>(); // several megabytes: too big for a stack

    // Listing needs nothing but the processor, so it returns before the MIDI file is read.
    if (o.listParams)
    {
        listParameters(*proc);
        return exitOk;
    }

    std::vector<TimedMidi> events;
    double lastEvent = 0.0;
    juce::String error;
    if (!readMidiFile(o.input, o.rate, events, lastEvent, error)) return fail(error);

    // The length, bounded before anything is written.
    const double totalSeconds = o.seconds ? *o.seconds : lastEvent + o.tail;
    // Applies to a length worked out from the file. The negated comparison also refuses a NaN,
    // which a plain "greater than" would let through.
    if (!o.seconds && !(totalSeconds <= o.maxSeconds))
        return fail(o.input.getFileName() + " asks for " + juce::String(totalSeconds, 1) +
                    " s of audio (last event at " + juce::String(lastEvent, 1) +
                    " s plus the tail), more than the limit of " + juce::String(o.maxSeconds) +
                    " s; raise it with --max-seconds or set --seconds");
    // Rounds to the nearest sample: 1.25 s at 44100 Hz is 55125 samples.
    const double sampleCount = std::round(totalSeconds * o.rate);
    // Must precede the cast, since converting a double outside the 64-bit range is undefined. The
    // bound lies below 2^63, about 9.2e18, which leaves room to add a block to a position.
    if (!(sampleCount >= 0.0 && sampleCount < 4.0e18))
        return fail("a length of " + juce::String(totalSeconds) + " s does not fit in a WAV file");
    const auto totalSamples = (juce::int64) sampleCount;

    // The destinations: never a directory, never the MIDI or state file being read, never
    // the same file twice.
    const auto inputId = render::identify(o.input.getFullPathName().toStdString());
    const auto stateInId =
        o.state ? render::identify(o.state->getFullPathName().toStdString()) : render::FileId{};
    // The order for both outputs is resolve, compare with the other files, prepare, write, commit.
    // The comparisons have to come before prepare so that a clash is found while nothing has been
    // touched.
    render::Output wavOut, stateOut;
    if (!wavOut.resolve(o.output.getFullPathName().toStdString(), error)) return fail(error);
    const auto wavId = wavOut.targetId();
    if (wavId.sameFileAs(inputId))
        return fail("cannot write " + o.output.getFullPathName() + ": it is the MIDI file being read");
    if (wavId.sameFileAs(stateInId))
        return fail("cannot write " + o.output.getFullPathName() + ": it is the state file being read");
    if (o.saveState)
    {
        if (!stateOut.resolve(o.saveState->getFullPathName().toStdString(), error)) return fail(error);
        const auto stateId = stateOut.targetId();
        if (stateId.sameFileAs(inputId))
            return fail("cannot write " + o.saveState->getFullPathName() +
                        ": it is the MIDI file being read");
        // Two outputs may share a device, such as /dev/null, but not a file. Paths are compared as
        // well as identities because a file that does not exist yet has no inode to compare.
        const bool bothDevices = wavOut.isWrittenThrough() && stateOut.isWrittenThrough();
        if (!bothDevices && (stateId.sameFileAs(wavId) || stateOut.targetPath() == wavOut.targetPath()))
            return fail("cannot write " + o.saveState->getFullPathName() + ": it is also the WAV file");
    }

    // The state to load is read and checked before anything is written; it is applied below,
    // in its turn.
    std::vector<std::uint8_t> stateBlob;
    if (o.state)
    {
        if (!render::readWholeFile(o.state->getFullPathName().toStdString(), "state file",
                                   (std::size_t) maxStateFileBytes, stateBlob, error))
            return fail(error);
        if (!SorkelProcessor::isSorkelState(stateBlob.data(), (int) stateBlob.size()))
            return fail(o.state->getFileName() + " is not a Sorkel state");
    }

    // The preset and the tuning files too: a bad one stops the render with one line.
    juce::String presetText;
    // Checks the preset in full but keeps just its text; it is applied further down, after the
    // program.
    if (o.preset)
    {
        const auto read = UserPresets::readFile(*o.preset);
        if (!read.ok()) return fail(read.message);
        const auto blob = UserPresets::wrapAsState(read.text);
        if (!SorkelProcessor::isSorkelState(blob.getData(), (int) blob.getSize()))
            return fail(o.preset->getFileName() + " is not a Sorkel preset");
        // Its tuning is checked now, so that nothing is written for a preset that fails later.
        const auto xml = juce::parseXML(read.text);
        // Dereferences xml, so it may be called only once xml is known not to be null; the test
        // below checks that first and short-circuits.
        const auto attribute = [&xml](const char* key) { return xml->getStringAttribute(key).toStdString(); };
        sorkel::Tuning presetTuning;
        sorkel::TuningError presetError;
        if (xml == nullptr ||
            !sorkel::Tuning::fromTexts(attribute("tuningScale"), attribute("tuningScaleFile"),
                                       attribute("tuningMap"), attribute("tuningMapFile"), presetTuning,
                                       presetError))
            return fail(o.preset->getFileName() + ": its tuning is damaged (" +
                        juce::String::fromUTF8(presetError.message().c_str()) + ")");
        presetText = read.text;
    }
    // Left empty when the option is absent, which later tells which part of the tuning to replace.
    std::optional<sorkel::Scale> scale;
    std::optional<sorkel::KeyboardMap> keyboardMap;
    sorkel::TuningError tuningError;
    if (o.tuning)
    {
        scale.emplace();
        if (!sorkel::loadScaleFile(o.tuning->getFullPathName().toStdString(), *scale, tuningError))
            return fail(juce::String::fromUTF8(tuningError.message().c_str()));
    }
    if (o.keyboardMap)
    {
        keyboardMap.emplace();
        if (!sorkel::loadKeyboardMapFile(o.keyboardMap->getFullPathName().toStdString(), *keyboardMap,
                                         tuningError))
            return fail(juce::String::fromUTF8(tuningError.message().c_str()));
    }

    // By now the input files have been read and checked, so a bad one ends the run before a
    // destination is prepared.
    if (!wavOut.prepare(error)) return fail(error);
    if (o.saveState && !stateOut.prepare(error)) return fail(error);

    // A session is restored before audio starts: program, preset, pattern, state, tuning, then
    // single values. A scale or map given alone keeps the other part of the tuning in force.
    if (o.program) proc->setCurrentProgram(*o.program - 1);
    if (o.preset && !proc->loadUserPreset(presetText))
        return fail(o.preset->getFileName() + " holds a damaged tuning");
    // The option counts from 1 and the library from 0: --pattern 1 applies entry 0.
    if (o.pattern) sorkel::applyPattern(proc->apvts, *o.pattern - 1);
    if (o.state) proc->setStateInformation(stateBlob.data(), (int) stateBlob.size());
    if (scale || keyboardMap)
    {
        // Starts from the tuning that program, preset and state have left, so the part not given
        // on the command line survives.
        auto tuning = proc->getTuning();
        if (scale) tuning = tuning.withScale(std::move(*scale));
        if (keyboardMap) tuning = tuning.withMap(std::move(*keyboardMap));
        proc->setTuning(std::move(tuning));
    }
    // Comes last so that single values override all that was loaded; when an ID is repeated, the
    // later --set wins.
    for (const auto& [id, value] : o.sets)
        if (!setParameter(*proc, id, value, error)) return fail(error);

    // The layout has to be settled before prepareToPlay, which prepares for the channels in force.
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add(o.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    if (!proc->setBusesLayout(layout))
        return fail("the instrument does not accept " + juce::String(o.channels) + " channels");

    std::unique_ptr<FixedTransport> transport;
    if (o.hostTempo)
    {
        transport = std::make_unique<FixedTransport>(*o.hostTempo, o.rate);
        // The processor keeps a bare pointer, so transport must live until the last block is
        // rendered.
        proc->setPlayHead(transport.get());
    }

    // Stores rate and block size in the processor first, so that code inside prepareToPlay that
    // asks for them gets the new values.
    proc->setRateAndBufferSizeDetails(o.rate, o.block);
    proc->prepareToPlay(o.rate, o.block);

    // A device or FIFO cannot seek back to the header, so it gets the header of the known
    // length first.
    render::DescriptorStream::Status streamStatus;
    // Declared after streamStatus and so destroyed before it, because the stream the writer owns
    // reports there. The status can still be read once the writer is gone.
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        std::vector<std::uint8_t> header;
        if (wavOut.isWrittenThrough())
            header = render::wavHeader(o.rate, o.channels, o.bits, (std::uint64_t) totalSamples);
        auto stream = std::make_unique<render::DescriptorStream>(
            wavOut.descriptor(), !wavOut.isWrittenThrough(), std::move(header), streamStatus);
        juce::WavAudioFormat wav;
        writer.reset(wav.createWriterFor(stream.get(), o.rate, (unsigned) o.channels, o.bits, {}, 0));
        // On failure the writer has not taken the stream, so the unique_ptr still frees it; on
        // success it must be released, or it would be deleted twice.
        if (writer == nullptr) return fail("cannot write a " + juce::String(o.bits) + "-bit WAV file");
        stream.release(); // the writer owns it now
    }
    // Names the system's reason when the stream recorded one, and otherwise just says "write
    // error".
    const auto writeFailure = [&]
    {
        return fail("cannot write " + o.output.getFullPathName() + ": " +
                    (streamStatus.error != 0 ? juce::String(render::systemReason(streamStatus.error))
                                             : "write error"));
    };

    juce::AudioBuffer<float> buffer(o.channels, o.block);
    juce::MidiBuffer midi;
    // Carries on from block to block, so the events must be in ascending sample order.
    size_t next = 0;
    double peak = 0.0, sumSquares = 0.0, cpuSeconds = 0.0;
    juce::int64 clipped = 0; // samples beyond full scale, which an integer file cuts off
    const bool integerFile = o.bits < 32;
    const bool showProgress = totalSeconds > 20.0;
    int lastTenth = 0;

    for (juce::int64 start = 0; start < totalSamples; start += o.block)
    {
        // The last block may be short: 1000 samples in blocks of 512 give 512 and 488.
        const int n = (int) std::min<juce::int64>(o.block, totalSamples - start);
        // The last flag lets a shorter block reuse the memory. The old content is not cleared by
        // this call, hence the clear that follows.
        buffer.setSize(o.channels, n, false, false, true);
        buffer.clear();
        midi.clear();
        // Message times are relative to the block: sample 600 in the block starting at 512 gets
        // offset 88. Events at or beyond the total length are not sent.
        for (; next < events.size() && events[next].sample < start + n; ++next)
            midi.addEvent(events[next].message, (int) (events[next].sample - start));

        // Has to be set before processBlock, during which the instrument can ask for the position.
        if (transport) transport->sample = start;
        // Only processBlock lies between the two clock readings, so file writing does not count in
        // the real-time factor.
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        proc->processBlock(buffer, midi);
        cpuSeconds += (juce::Time::getMillisecondCounterHiRes() - t0) * 0.001;

        for (int ch = 0; ch < o.channels; ++ch)
        {
            const float* d = buffer.getReadPointer(ch);
            for (int i = 0; i < n; ++i)
            {
                const double magnitude = std::abs(d[i]);
                peak = std::max(peak, magnitude);
                // Sums over all channels, which is why the RMS divides by samples times channels.
                sumSquares += (double) d[i] * d[i];
                // Counts per channel; a sample of exactly 1.0 is not counted.
                if (magnitude > 1.0) ++clipped;
            }
        }
        if (!writer->writeFromAudioSampleBuffer(buffer, 0, n)) return writeFailure();

        if (showProgress)
        {
            const int tenth = (int) ((start + n) * 10 / std::max<juce::int64>(1, totalSamples));
            // Prints when a new tenth is reached. A large block can jump over several, and then
            // just the latest is shown; 100% is left to the summary.
            if (tenth > lastTenth && tenth < 10)
            {
                std::fprintf(stderr, "sorkel-render: %d%% (%.1f of %.1f s)\n", tenth * 10,
                             (double) (start + n) / o.rate, totalSeconds);
                lastTenth = tenth;
            }
        }
    }
    writer.reset(); // writes the final header and flushes
    // Checked again after the writer has gone, since its final header and flush can fail even when
    // every block was written.
    if (streamStatus.error != 0) return writeFailure();
    if (streamStatus.headerMismatch)
        return fail("cannot write " + o.output.getFullPathName() +
                    ": the WAV header sent ahead is not the final one");

    // Taken after the last block, so it records the processor as the song left it, not as it was
    // loaded.
    if (o.saveState)
    {
        juce::MemoryBlock blob;
        proc->getStateInformation(blob);
        if (!stateOut.writeAll(blob.getData(), blob.getSize(), error)) return fail(error);
    }
    // Both files are complete before either is committed. If the WAV cannot be committed, the
    // state is not committed either.
    if (!wavOut.commit(error)) return fail(error);
    if (o.saveState && !stateOut.commit(error)) return fail(error);

    // Taken from the rounded sample count, so it is the length actually written.
    const double seconds = (double) totalSamples / o.rate;
    // A render of no samples would divide zero by zero, so its RMS is set to 0 and prints as minus
    // infinity.
    const double rms = totalSamples > 0 ? std::sqrt(sumSquares / ((double) totalSamples * o.channels)) : 0.0;
    const juce::String clipping = integerFile ? "clipped " + juce::String(clipped) + " samples"
                                              : juce::String("clipped none (32-bit float keeps every peak)");
    // When the WAV itself went to standard output, the summary must not follow it there.
    struct stat standardOut;
    // Standard output is recognised by device and inode, which also catches a destination given by
    // a path such as /dev/stdout.
    const bool wavOnStdout = ::fstat(STDOUT_FILENO, &standardOut) == 0 && wavOut.isWrittenThrough() &&
                             wavId.valid && wavId.device == standardOut.st_dev &&
                             wavId.inode == standardOut.st_ino;
    // The real-time factor is audio time over processing time: 60 s computed in 2 s gives 30. It
    // prints as 0 when no time was measured.
    std::fprintf(wavOnStdout ? stderr : stdout,
                 "rendered %.3f s, peak %.2f dBFS, RMS %.2f dBFS, real-time factor %.1f, %s\n", seconds,
                 toDb(peak), toDb(rms), cpuSeconds > 0.0 ? seconds / cpuSeconds : 0.0, clipping.toRawUTF8());
    if (integerFile && clipped > 0)
        std::fprintf(
            stderr,
            "sorkel-render: warning: %lld samples clipped at 0 dBFS in the %d-bit file (peak %+.2f dBFS); "
            "lower the master level or use --bits 32\n",
            (long long) clipped, o.bits, toDb(peak));
    return exitOk;
}

} // namespace

// Errors in the options and the help text are dealt with before JUCE is started.
int main(int argc, char** argv)
{
    RenderOptions options;
    juce::String error;
    if (!parseRenderOptions(argc, argv, options, error)) return fail(error);
    if (options.help)
    {
        std::printf("%s", renderUsage().toRawUTF8());
        return exitOk;
    }

    // Installed before run, so it is in place by the time the first output is prepared.
    render::installInterruptCleanup();
    // Must outlive the processor; run creates and destroys that within its own scope, before this
    // object goes.
    juce::ScopedJuceInitialiser_GUI juce;
    return run(options);
}
