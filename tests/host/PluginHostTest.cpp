// Sorkel's VST3 and LV2 bundles in JUCE's own plug-in host, as a DAW loads them: the hosted
// instrument plays a phrase exactly as sorkel-render does, its state survives a save and a
// restore into a fresh instance, host automation changes its sound, and a program chosen before a
// session is restored does not override the session.
//
// The bundles and the renderer come from the build; SORKEL_VST3_BUNDLE, SORKEL_LV2_BUNDLE and
// SORKEL_RENDER in the environment point the test at other copies (an unpacked package).

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "Headless.h"
#include "ScratchDir.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace
{

const char* const lv2Uri = "https://tavlo.studio/plugins/sorkel";

juce::String fromEnvironment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return juce::String::fromUTF8(value != nullptr && *value != 0 ? value : fallback);
}

juce::File vst3Bundle()
{
    return juce::File(fromEnvironment("SORKEL_VST3_BUNDLE", SORKEL_VST3_BUNDLE));
}
juce::File lv2Bundle()
{
    return juce::File(fromEnvironment("SORKEL_LV2_BUNDLE", SORKEL_LV2_BUNDLE));
}
juce::File renderer()
{
    return juce::File(fromEnvironment("SORKEL_RENDER", SORKEL_RENDER));
}

enum class Format
{
    vst3,
    lv2
};

const char* formatName(Format f)
{
    return f == Format::vst3 ? "VST3" : "LV2";
}
void PrintTo(const Format& f, std::ostream* os)
{
    *os << formatName(f);
}

// The two plug-in formats, created once: the LV2 one builds its lilv world when it is made.
struct Hosts
{
    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    bool lv2Searched = false;
};

Hosts* hosts = nullptr;

std::unique_ptr<juce::AudioPluginInstance> load(Format format, double rate, int block)
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::AudioPluginFormat* plugins = nullptr;
    if (format == Format::vst3)
    {
        plugins = &hosts->vst3;
        hosts->vst3.findAllTypesForFile(found, vst3Bundle().getFullPathName());
    }
    else
    {
        plugins = &hosts->lv2;
        if (!hosts->lv2Searched)
        {
            hosts->lv2.searchPathsForPlugins(
                juce::FileSearchPath(lv2Bundle().getParentDirectory().getFullPathName()), false, false);
            hosts->lv2Searched = true;
        }
        hosts->lv2.findAllTypesForFile(found, lv2Uri);
    }
    if (found.isEmpty())
    {
        ADD_FAILURE() << formatName(format) << ": no plug-in found";
        return nullptr;
    }
    EXPECT_EQ(found[0]->name, "Sorkel");
    EXPECT_TRUE(found[0]->isInstrument);

    juce::String error;
    auto instance = plugins->createInstanceFromDescription(*found[0], rate, block, error);
    if (instance == nullptr)
    {
        ADD_FAILURE() << formatName(format) << ": " << error;
        return nullptr;
    }
    instance->enableAllBuses();
    instance->setRateAndBufferSizeDetails(rate, block);
    return instance;
}

// ---------------------------------------------------------------------------------------------
// The phrase: a bass line with a legato slide, a bend, the mod wheel and a loud last note, as a
// Standard MIDI File at 120 BPM with 500 ticks per beat, so a tick is a millisecond. Notes fall
// inside blocks. JUCE's VST3 host hands controllers and pitch bend to a plug-in as parameter
// changes at the start of the block (its parameter queue keeps no sample offsets), so those sit
// on 10 ms marks, where every block of the null test starts.

constexpr int ticksPerBeat = 500;
constexpr double phraseSeconds = 1.5;

juce::File writePhrase(const juce::File& dir)
{
    juce::MidiMessageSequence track;
    auto at = [&](int ms, juce::MidiMessage m) { track.addEvent(m.withTimeStamp(ms)); };
    at(0, juce::MidiMessage::tempoMetaEvent(500000));
    at(51, juce::MidiMessage::noteOn(1, 36, (juce::uint8) 100));
    at(299, juce::MidiMessage::noteOn(1, 43, (juce::uint8) 80)); // overlaps: a legato glide
    at(313, juce::MidiMessage::noteOff(1, 36));
    at(500, juce::MidiMessage::pitchWheel(1, 12000));
    at(598, juce::MidiMessage::noteOff(1, 43));
    at(610, juce::MidiMessage::pitchWheel(1, 8192));
    at(703, juce::MidiMessage::noteOn(1, 48, (juce::uint8) 127));
    at(780, juce::MidiMessage::controllerEvent(1, 1, 90));
    at(1101, juce::MidiMessage::noteOff(1, 48));
    track.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote(ticksPerBeat);
    file.addTrack(track);
    const auto path = dir.getChildFile("phrase.mid");
    juce::FileOutputStream out(path);
    out.setPosition(0);
    out.truncate();
    EXPECT_TRUE(file.writeTo(out));
    return path;
}

struct TimedMessage
{
    int sample;
    juce::MidiMessage message;
};

// The phrase's events at their samples, placed as the renderer places them: round(t * rate).
std::vector<TimedMessage> phraseEvents(const juce::File& midiFile, double rate)
{
    juce::FileInputStream in(midiFile);
    juce::MidiFile file;
    EXPECT_TRUE(file.readFrom(in));
    file.convertTimestampTicksToSeconds();
    std::vector<TimedMessage> events;
    for (const auto* holder : *file.getTrack(0))
        if (!holder->message.isMetaEvent())
            events.push_back({(int) std::llround(holder->message.getTimeStamp() * rate), holder->message});
    std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.sample < b.sample; });
    return events;
}

using Stereo = std::vector<std::vector<float>>;

// Plays the events through the instance block by block as a host does; returns both channels.
// before(block start) runs ahead of each block, where a host applies its automation.
Stereo play(juce::AudioPluginInstance& instance, const std::vector<TimedMessage>& events, double rate,
            int block, double seconds, const std::function<void(int)>& before = {})
{
    const int total = (int) std::llround(seconds * rate);
    const int channels = std::max(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    EXPECT_EQ(instance.getTotalNumOutputChannels(), 2);
    juce::AudioBuffer<float> buffer(channels, block);
    juce::MidiBuffer midi;
    Stereo out(2, std::vector<float>((size_t) total));
    size_t next = 0;
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min(block, total - start);
        if (before) before(start);
        buffer.setSize(channels, n, false, false, true);
        buffer.clear();
        midi.clear();
        for (; next < events.size() && events[next].sample < start + n; ++next)
            midi.addEvent(events[next].message, events[next].sample - start);
        instance.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            std::copy(buffer.getReadPointer(ch), buffer.getReadPointer(ch) + n,
                      out[(size_t) ch].begin() + start);
    }
    return out;
}

void prepare(juce::AudioPluginInstance& instance, double rate, int block)
{
    instance.prepareToPlay(rate, block);
}

// Hands pending parameter changes to the plug-in without playing any audio (a host's flush).
void flushParameters(juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> empty(std::max(2, instance.getTotalNumOutputChannels()), 0);
    juce::MidiBuffer midi;
    instance.processBlock(empty, midi);
}

Stereo readWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::FileInputStream(file), true));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return {};
    }
    juce::AudioBuffer<float> buffer((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    Stereo out;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        out.emplace_back(buffer.getReadPointer(ch), buffer.getReadPointer(ch) + buffer.getNumSamples());
    return out;
}

struct Difference
{
    double largest = 0.0;
    int where = -1;     // sample of the largest difference
    int firstOver = -1; // first sample that differs by more than the tolerance
};

Difference compare(const Stereo& a, const Stereo& b, double tolerance)
{
    Difference d;
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < a[ch].size(); ++i)
        {
            const double e = std::abs((double) a[ch][i] - (double) b[ch][i]);
            if (e > d.largest) d.largest = e, d.where = (int) i;
            if (e > tolerance && (d.firstOver < 0 || (int) i < d.firstOver)) d.firstOver = (int) i;
        }
    return d;
}

double rms(const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i) sum += (double) x[(size_t) i] * x[(size_t) i];
    return std::sqrt(sum / std::max(1, to - from));
}

// How bright a stretch sounds: the level of its sample-to-sample change relative to its level.
double brightness(const std::vector<float>& x, int from, int to)
{
    double change = 0.0;
    for (int i = from + 1; i < to; ++i)
        change += ((double) x[(size_t) i] - x[(size_t) i - 1]) * ((double) x[(size_t) i] - x[(size_t) i - 1]);
    return std::sqrt(change / std::max(1, to - from - 1)) / std::max(1e-12, rms(x, from, to));
}

class TempDir
{
public:
    TempDir() : dir(sorkeltest::makeScratchDirectory("sorkel-host")) {}
    ~TempDir() { dir.deleteRecursively(); }
    juce::File dir;
};

// The instrument's own parameters, for their names and kinds: one edited value for each, away
// from its default and on its own grid (a format may present a whole number as a plain float).
struct ProductParameter
{
    juce::String name;
    float edited; // normalised
};

std::vector<ProductParameter> productParameters()
{
    SorkelProcessor product;
    std::vector<ProductParameter> list;
    for (auto* p : product.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
        {
            const float def = ranged->getDefaultValue();
            const bool stepped = ranged->getNormalisableRange().interval >= 1.0f;
            float edited = std::fmod(def + 0.34f, 1.0f);
            if (stepped)
            {
                // The next step up, or the first after the last.
                const float step = 1.0f / (float) (ranged->getNumSteps() - 1);
                edited = def + step > 1.0f + 1e-6f ? 0.0f : def + step;
            }
            list.push_back({ranged->getName(256), ranged->convertTo0to1(ranged->convertFrom0to1(edited))});
        }
    return list;
}

// The hosted parameters by name (the formats give parameters their own IDs; names are the
// instrument's).
std::map<juce::String, juce::AudioProcessorParameter*> byName(juce::AudioPluginInstance& instance)
{
    std::map<juce::String, juce::AudioProcessorParameter*> map;
    for (auto* p : instance.getParameters()) map[p->getName(256)] = p;
    return map;
}

bool runRenderer(const juce::StringArray& args)
{
    juce::ChildProcess tool;
    juce::StringArray command{renderer().getFullPathName()};
    command.addArray(args);
    if (!tool.start(command)) return false;
    const auto output = tool.readAllProcessOutput();
    if (tool.getExitCode() != 0)
    {
        ADD_FAILURE() << command.joinIntoString(" ") << ": " << output;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

struct NullCase
{
    Format format;
    double rate;
    int block;
};
void PrintTo(const NullCase& c, std::ostream* os)
{
    *os << formatName(c.format) << " at " << c.rate << " Hz in blocks of " << c.block;
}

class HostedNullTest : public ::testing::TestWithParam<NullCase>
{
};

TEST_P(HostedNullTest, HostedBundlePlaysThePhraseAsTheRendererDoes)
{
    const auto c = GetParam();
    TempDir temp;
    const auto midiFile = writePhrase(temp.dir);
    const auto wavFile = temp.dir.getChildFile("render.wav");
    ASSERT_TRUE(
        runRenderer({midiFile.getFullPathName(), wavFile.getFullPathName(), "--rate", juce::String(c.rate),
                     "--block", juce::String(c.block), "--seconds", juce::String(phraseSeconds)}));
    const auto rendered = readWav(wavFile);
    ASSERT_EQ(rendered.size(), 2u);

    auto instance = load(c.format, c.rate, c.block);
    ASSERT_NE(instance, nullptr);
    prepare(*instance, c.rate, c.block);
    const auto hosted = play(*instance, phraseEvents(midiFile, c.rate), c.rate, c.block, phraseSeconds);
    instance->releaseResources();

    ASSERT_EQ(hosted[0].size(), rendered[0].size());
    EXPECT_GT(rms(hosted[0], 0, (int) hosted[0].size()), 0.01) << "the hosted instrument is silent";
    const double tolerance = 1e-6;
    const auto d = compare(hosted, rendered, tolerance);
    RecordProperty("largest_difference", juce::String(d.largest, 12).toStdString());
    EXPECT_LE(d.largest, tolerance) << formatName(c.format) << " at " << c.rate << " Hz differs by up to "
                                    << d.largest << " (at sample " << d.where << "), first at sample "
                                    << d.firstOver;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, HostedNullTest,
    ::testing::Values(NullCase{Format::vst3, 44100.0, 441}, NullCase{Format::vst3, 48000.0, 480},
                      NullCase{Format::vst3, 96000.0, 960}, NullCase{Format::lv2, 44100.0, 441},
                      NullCase{Format::lv2, 48000.0, 480}, NullCase{Format::lv2, 96000.0, 960}),
    [](const ::testing::TestParamInfo<NullCase>& c)
    {
        return std::string(formatName(c.param.format)) + "_" + std::to_string((int) c.param.rate) +
               "Hz_block" + std::to_string(c.param.block);
    });

// ---------------------------------------------------------------------------------------------

class HostedFormatTest : public ::testing::TestWithParam<Format>
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int block = 512;
};

struct EditedSession
{
    juce::MemoryBlock state;
    std::map<juce::String, float> values; // normalised, by name
    std::map<juce::String, juce::String> texts;
};

// The four kinds of parameter a host sees: continuous, a choice, on/off, a whole number.
const char* const kindExamples[] = {"Cutoff", "Filter Slope", "Delay On", "Seq Length"};

EditedSession editEverything(juce::AudioPluginInstance& instance,
                             const std::vector<ProductParameter>& product)
{
    EditedSession session;
    auto hosted = byName(instance);
    for (const auto& pp : product)
    {
        auto it = hosted.find(pp.name);
        if (it == hosted.end())
        {
            ADD_FAILURE() << "the host does not see parameter " << pp.name;
            continue;
        }
        it->second->setValue(pp.edited);
    }
    flushParameters(instance);
    for (const auto& pp : product)
        if (auto it = hosted.find(pp.name); it != hosted.end())
        {
            session.values[pp.name] = it->second->getValue();
            session.texts[pp.name] = it->second->getCurrentValueAsText();
        }
    instance.getStateInformation(session.state);
    return session;
}

// Every parameter reads back as saved: within a few float steps of its normalised value and with
// the same text.
void expectSession(juce::AudioPluginInstance& instance, const EditedSession& session, const char* what)
{
    auto hosted = byName(instance);
    int differing = 0;
    for (const auto& [name, value] : session.values)
    {
        auto* p = hosted[name];
        ASSERT_NE(p, nullptr) << name;
        if (std::abs(p->getValue() - value) > 1e-5f || p->getCurrentValueAsText() != session.texts.at(name))
        {
            if (++differing <= 10)
                ADD_FAILURE() << what << ": " << name << " reads " << p->getValue() << " ("
                              << p->getCurrentValueAsText() << "), saved " << value << " ("
                              << session.texts.at(name) << ")";
        }
    }
    EXPECT_EQ(differing, 0) << what << ": parameters that did not read back";
}

TEST_P(HostedFormatTest, SavedStateRestoresEveryParameterAndTheSoundInAFreshInstance)
{
    const auto format = GetParam();
    const auto product = productParameters();
    ASSERT_EQ(product.size(), 139u);

    auto original = load(format, rate, block);
    ASSERT_NE(original, nullptr);
    prepare(*original, rate, block);
    const auto session = editEverything(*original, product);
    ASSERT_GT(session.state.getSize(), 8u);

    // Every kind of parameter is among the edits and was really changed.
    auto hosted = byName(*original);
    for (const char* name : kindExamples)
    {
        ASSERT_TRUE(session.values.count(name)) << name;
        EXPECT_NE(session.values.at(name), hosted[name]->getDefaultValue()) << name << " was not edited";
    }

    auto restored = load(format, rate, block);
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(session.state.getData(), (int) session.state.getSize());
    prepare(*restored, rate, block);
    flushParameters(*restored);
    expectSession(*restored, session, "restored");

    // Both play the phrase alike, each from a freshly prepared start.
    TempDir temp;
    const auto events = phraseEvents(writePhrase(temp.dir), rate);
    original->releaseResources();
    prepare(*original, rate, block);
    const auto a = play(*original, events, rate, block, phraseSeconds);
    const auto b = play(*restored, events, rate, block, phraseSeconds);
    EXPECT_GT(rms(a[0], 0, (int) a[0].size()), 1e-3) << "the edited sound is silent";
    const double tolerance = 1e-5;
    const auto d = compare(a, b, tolerance);
    RecordProperty("largest_difference", juce::String(d.largest, 12).toStdString());
    EXPECT_LE(d.largest, tolerance) << "restored sound differs by up to " << d.largest << " (at sample "
                                    << d.where << "), first at sample " << d.firstOver;
}

// Ardour restores a session by choosing the saved program first and then setting the saved
// state: the state's own edits must win over the program's values.
TEST_P(HostedFormatTest, StateSetAfterAProgramKeepsTheStatesEdits)
{
    const auto format = GetParam();
    const auto product = productParameters();
    auto original = load(format, rate, block);
    ASSERT_NE(original, nullptr);
    prepare(*original, rate, block);
    original->setCurrentProgram(17); // "Sub 37 - MultiDrive": sets the master level among others
    flushParameters(*original);
    const auto session = editEverything(*original, product);

    auto restored = load(format, rate, block);
    ASSERT_NE(restored, nullptr);
    prepare(*restored, rate, block);
    restored->setCurrentProgram(17);
    flushParameters(*restored);
    restored->setStateInformation(session.state.getData(), (int) session.state.getSize());
    flushParameters(*restored);
    // Let a host's message loop deliver anything the plug-in queued for later.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    flushParameters(*restored);
    expectSession(*restored, session, "program, then state");
}

// A held note while the host automates one parameter a second in: until then the sound is that
// of the same note without automation, sample for sample; after it, it follows the parameter.
struct AutomationCase
{
    const char* parameter;
    float from, to; // normalised
    const char* change;
};

TEST_P(HostedFormatTest, HostAutomationChangesTheSound)
{
    const auto format = GetParam();
    // Master runs from -24 to +6 dB (0.7 is its default, -3 dB); the cutoff's 0.1 and 0.8 are
    // about 20 Hz and 5 kHz.
    const AutomationCase cases[] = {{"Master", 0.7f, 0.3f, "12 dB quieter"},
                                    {"Cutoff", 0.1f, 0.8f, "brighter"}};
    const std::vector<TimedMessage> held{{0, juce::MidiMessage::noteOn(1, 40, (juce::uint8) 100)}};
    const int change = (int) rate, window = (int) (0.25 * rate);

    for (const auto& c : cases)
    {
        Stereo takes[2]; // without and with the move
        int moveAt = -1;
        for (int automated = 0; automated < 2; ++automated)
        {
            auto instance = load(format, rate, block);
            ASSERT_NE(instance, nullptr);
            auto* p = byName(*instance)[c.parameter];
            ASSERT_NE(p, nullptr) << c.parameter;
            p->setValue(c.from);
            prepare(*instance, rate, block);
            // The host moves the parameter ahead of the first block that starts a second in.
            takes[automated] = play(*instance, held, rate, block, 2.0,
                                    [&](int start)
                                    {
                                        if (automated && moveAt < 0 && start >= change)
                                            p->setValue(c.to), moveAt = start;
                                    });
        }
        const auto& plain = takes[0][0];
        const auto& moved = takes[1][0];
        EXPECT_GT(rms(plain, 0, change), 0.01) << "the note is silent";
        // (The compressor's dither runs on across instances, far below this.)
        const auto d = compare(takes[0], takes[1], 1e-9);
        EXPECT_GE(d.firstOver, moveAt) << c.parameter << " changed the sound before the host moved it";

        const int from = moveAt + window / 2, to = from + window;
        if (juce::String(c.parameter) == "Master")
            EXPECT_NEAR(20.0 * std::log10(rms(moved, from, to) / rms(plain, from, to)), -12.0, 0.1)
                << c.parameter << ": expected " << c.change;
        else
            EXPECT_GT(brightness(moved, from, to) / brightness(plain, from, to), 2.0)
                << c.parameter << ": expected " << c.change;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedFormatTest, ::testing::Values(Format::vst3, Format::lv2),
                         [](const ::testing::TestParamInfo<Format>& c)
                         { return std::string(formatName(c.param)); });

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    sorkeltest::stayHeadlessUnlessGivenADisplay();
    // A private home: only the bundles under test are found, never a copy installed for the user.
    const auto home = sorkeltest::makeScratchDirectory("sorkel-host-home");
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        Hosts formats;
        hosts = &formats;
        result = RUN_ALL_TESTS();
        hosts = nullptr;
    }
    home.deleteRecursively();
    return result;
}
