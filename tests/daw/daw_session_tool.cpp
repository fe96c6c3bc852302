// Helpers for the Ardour session test, in Sorkel's own terms:
//   phrase OUT.mid                      writes the test phrase (120 BPM)
//   add-region SESSION.ardour MIDI_NAME TRACK SECONDS
//                                       puts the phrase on the track's playlist as a MIDI region
//                                       at the session start and sets the session range to SECONDS
//                                       (Ardour's Lua session tool cannot import MIDI)
//   state SESSION_DIR ID...             prints "program N" and "ID VALUE" lines from the plug-in
//                                       state Ardour saved last for the session's Sorkel
//   value ID NORMALISED                 prints the parameter's real value for a normalised one
//   compare EXPECTED.wav ACTUAL.wav [DB [ENVELOPE_DB]]
//                                       level, loudness envelope, brightness and note onsets of
//                                       a render against a reference; exits 1 when the level or
//                                       brightness differs by DB (default 2) or more, the envelope
//                                       by ENVELOPE_DB (default DB) or more, or an onset by 2 ms
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace
{

constexpr double bpm = 120.0;
constexpr int ticksPerQuarter = 960;

// Six plucked bass notes, an eighth long, one on every beat from the second beat on.
struct Note
{
    int beat, key, velocity;
};
const Note phrase[] = {{1, 33, 100}, {2, 45, 90}, {3, 48, 110}, {4, 40, 80}, {5, 43, 100}, {6, 45, 127}};

int writePhrase(const juce::File& out)
{
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::tempoMetaEvent((int) std::lround(60.0e6 / bpm)), 0);
    track.addEvent(juce::MidiMessage::timeSignatureMetaEvent(4, 4), 0);
    for (const auto& n : phrase)
    {
        track.addEvent(juce::MidiMessage::noteOn(1, n.key, (juce::uint8) n.velocity),
                       n.beat * ticksPerQuarter);
        track.addEvent(juce::MidiMessage::noteOff(1, n.key), n.beat * ticksPerQuarter + ticksPerQuarter / 2);
    }
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote(ticksPerQuarter);
    file.addTrack(track);
    out.deleteFile();
    juce::FileOutputStream stream(out);
    return stream.openedOk() && file.writeTo(stream, 1) ? 0 : 1;
}

// Ardour 7 keeps MIDI region times in beats of 1920 ticks; the session range is in superclock
// ticks (282240000 a second).
int addRegion(const juce::File& sessionFile, const juce::String& midiName, const juce::String& trackName,
              double seconds)
{
    auto session = juce::XmlDocument::parse(sessionFile);
    if (session == nullptr) return 1;
    auto nextId = [&]
    {
        const auto id = session->getStringAttribute("id-counter").getLargeIntValue() + 1;
        session->setAttribute("id-counter", juce::String(id));
        return juce::String(id);
    };
    auto* playlist = [&]() -> juce::XmlElement*
    {
        if (auto* playlists = session->getChildByName("Playlists"))
            for (auto* p : playlists->getChildWithTagNameIterator("Playlist"))
                if (p->getStringAttribute("name") == trackName && p->getStringAttribute("type") == "midi")
                    return p;
        return nullptr;
    }();
    auto* sources = session->getChildByName("Sources");
    auto* locations = session->getChildByName("Locations");
    if (playlist == nullptr || sources == nullptr || locations == nullptr)
    {
        std::cerr << "session has no MIDI playlist " << trackName << "\n";
        return 1;
    }

    const auto sourceId = nextId();
    auto* source = sources->createNewChildElement("Source");
    source->setAttribute("name", midiName);
    source->setAttribute("type", "midi");
    source->setAttribute("flags", "");
    source->setAttribute("id", sourceId);
    source->setAttribute("origin", "");

    constexpr juce::int64 ticksPerBeat = 1920;
    const auto lengthTicks = (juce::int64) std::ceil(seconds * bpm / 60.0) * ticksPerBeat;
    auto* region = playlist->createNewChildElement("Region");
    region->setAttribute("name", "phrase");
    region->setAttribute("start", "b0");
    region->setAttribute("length", "b" + juce::String(lengthTicks) + "@b0");
    region->setAttribute("muted", "0");
    region->setAttribute("opaque", "1");
    region->setAttribute("whole-file", "0");
    region->setAttribute("layering-index", "0");
    region->setAttribute("id", nextId());
    region->setAttribute("type", "midi");
    region->setAttribute("source-0", sourceId);
    region->setAttribute("master-source-0", sourceId);

    constexpr juce::int64 superclock = 282240000;
    auto* range = locations->createNewChildElement("Location");
    range->setAttribute("id", nextId());
    range->setAttribute("name", "session");
    range->setAttribute("start", "a0");
    range->setAttribute("end", "a" + juce::String((juce::int64) std::llround(seconds * (double) superclock)));
    range->setAttribute("flags", "IsSessionRange");
    range->setAttribute("locked", "0");
    range->setAttribute("timestamp", "0");
    range->setAttribute("cue", "0");

    return sessionFile.replaceWithText(session->toString()) ? 0 : 1;
}

std::unique_ptr<juce::XmlElement> savedPluginState(const juce::File& sessionDir)
{
    const auto sessionFile = sessionDir.getChildFile(sessionDir.getFileName() + ".ardour");
    auto session = juce::XmlDocument::parse(sessionFile);
    if (session == nullptr) return nullptr;
    juce::String pluginId, stateDir;
    std::function<void(const juce::XmlElement&)> find = [&](const juce::XmlElement& e)
    {
        if (e.hasTagName("Processor") && e.getStringAttribute("type") == "lv2" &&
            e.getStringAttribute("unique-id") == JucePlugin_LV2URI)
            if (auto* lv2 = e.getChildByName("lv2"))
            {
                pluginId = e.getStringAttribute("id");
                stateDir = lv2->getStringAttribute("state-dir");
            }
        for (auto* child : e.getChildIterator()) find(*child);
    };
    find(*session);
    if (pluginId.isEmpty()) return nullptr;
    const auto ttl =
        sessionDir.getChildFile("plugins").getChildFile(pluginId).getChildFile(stateDir).getChildFile(
            "state.ttl");
    const auto text = ttl.loadFileAsString();
    const auto key = juce::String(JucePlugin_LV2URI) + ":StateString>";
    const auto at = text.indexOf(key);
    if (at < 0) return nullptr;
    const auto open = text.indexOfChar(at, '"');
    const auto close = text.indexOfChar(open + 1, '"');
    juce::MemoryBlock block;
    block.fromBase64Encoding(text.substring(open + 1, close));
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
}

int printState(const juce::File& sessionDir, const juce::StringArray& ids)
{
    const auto state = savedPluginState(sessionDir);
    if (state == nullptr)
    {
        std::cerr << "no saved Sorkel state in " << sessionDir.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "program " << state->getIntAttribute("program", -1) << "\n";
    for (const auto& id : ids)
        for (auto* param : state->getChildWithTagNameIterator("PARAM"))
            if (param->getStringAttribute("id") == id)
                std::cout << id << " " << param->getStringAttribute("value") << "\n";
    return 0;
}

int printValue(const juce::String& id, float normalised)
{
    SorkelProcessor processor;
    for (auto* param : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(param); ranged->getParameterID() == id)
        {
            std::printf("%.9g\n", ranged->convertFrom0to1(normalised));
            return 0;
        }
    return 1;
}

struct Take
{
    double rate = 0;
    std::vector<float> mono;
};

Take readWav(const juce::File& file)
{
    Take take;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr) return take;
    juce::AudioBuffer<float> buffer((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    take.rate = reader->sampleRate;
    take.mono.assign((size_t) buffer.getNumSamples(), 0.0f);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            take.mono[(size_t) i] += buffer.getSample(c, i) / (float) buffer.getNumChannels();
    return take;
}

// A note starts where the signal first rises above a fiftieth of the take's peak after at least
// 20 ms below a hundredth of it, and reaches a quarter of the peak within the next 20 ms (a
// resonant tail swelling again is not a note). A low threshold, so the oscillators' phase at the
// note-on (they run freely from the moment a host loads the plug-in) hardly moves the onset.
std::vector<long> onsets(const std::vector<float>& x)
{
    float peak = 0;
    for (float s : x) peak = std::max(peak, std::abs(s));
    const long n = (long) x.size();
    std::vector<long> found;
    long quietSince = 0;
    bool sounding = false;
    for (long i = 0; i < n; ++i)
    {
        const float a = std::abs(x[(size_t) i]);
        if (sounding)
        {
            if (a > 0.01f * peak)
                quietSince = i;
            else if (i - quietSince > 960)
                sounding = false;
        }
        else if (a > 0.02f * peak)
        {
            float ahead = 0;
            for (long j = i; j < std::min(n, i + 960); ++j) ahead = std::max(ahead, std::abs(x[(size_t) j]));
            if (ahead > 0.25f * peak) found.push_back(i);
            sounding = true;
            quietSince = i;
        }
    }
    return found;
}

double rmsDb(const std::vector<float>& x)
{
    double sum = 0;
    for (float s : x) sum += (double) s * s;
    return 10.0 * std::log10(sum / (double) std::max<size_t>(1, x.size()) + 1e-30);
}

// Mean distance in dB between the two takes' 50 ms loudness envelopes, over the frames where the
// expected take is within 40 dB of its loudest: how differently the notes swell and fade.
double envelopeDistanceDb(const std::vector<float>& e, const std::vector<float>& a)
{
    constexpr size_t frame = 2400;
    std::vector<double> le, la;
    for (size_t start = 0; start + frame <= e.size(); start += frame)
    {
        le.push_back(rmsDb({e.begin() + (long) start, e.begin() + (long) (start + frame)}));
        la.push_back(rmsDb({a.begin() + (long) start, a.begin() + (long) (start + frame)}));
    }
    const double loudest = le.empty() ? 0.0 : *std::max_element(le.begin(), le.end());
    double sum = 0;
    int count = 0;
    for (size_t i = 0; i < le.size(); ++i)
        if (le[i] > loudest - 40.0)
        {
            sum += std::abs(le[i] - std::max(la[i], loudest - 60.0));
            ++count;
        }
    return count ? sum / count : 1e9;
}

// How much of the energy lies in the upper harmonics: the level of the sample-to-sample
// difference relative to the level of the signal, in dB (about +6 dB per octave of brightness).
double brightnessDb(const std::vector<float>& x)
{
    std::vector<float> d(x.size() > 1 ? x.size() - 1 : 0);
    for (size_t i = 0; i + 1 < x.size(); ++i) d[i] = x[i + 1] - x[i];
    return rmsDb(d) - rmsDb(x);
}

int compare(const juce::File& expectedFile, const juce::File& actualFile, double toleranceDb,
            double envelopeToleranceDb)
{
    const auto expected = readWav(expectedFile), actual = readWav(actualFile);
    if (expected.mono.empty() || actual.mono.empty() || expected.rate != actual.rate)
    {
        std::cerr << "cannot read both takes at one rate\n";
        return 1;
    }
    const auto length = std::min(expected.mono.size(), actual.mono.size());
    const std::vector<float> e(expected.mono.begin(), expected.mono.begin() + (long) length);
    const std::vector<float> a(actual.mono.begin(), actual.mono.begin() + (long) length);
    const double levelE = rmsDb(e), levelA = rmsDb(a);
    const auto onsetsE = onsets(e), onsetsA = onsets(a);
    const double envelope = envelopeDistanceDb(e, a);
    const double brightE = brightnessDb(e), brightA = brightnessDb(a);
    std::printf(
        "level: expected %.2f dB, actual %.2f dB; envelopes %.2f dB apart; brightness %.2f dB, %.2f dB\n",
        levelE, levelA, envelope, brightE, brightA);
    std::printf("onsets (samples): expected");
    for (long o : onsetsE) std::printf(" %ld", o);
    std::printf("; actual");
    for (long o : onsetsA) std::printf(" %ld", o);
    std::printf("\n");

    // With detuned oscillators the level depends on where in their slow beating the phrase falls,
    // that is on how long the host ran the plug-in before it (up to about 1.5 dB); a sound with one
    // oscillator matches within a tenth of that. Its 50 ms envelope still moves with the phase its
    // free-running oscillator has at each note-on (a low note's cycle is half a frame or more),
    // by up to about 1 dB.
    bool ok = std::abs(levelE - levelA) < toleranceDb && levelA > -60.0 && envelope < envelopeToleranceDb &&
              std::abs(brightE - brightA) < toleranceDb && onsetsE.size() == std::size(phrase) &&
              onsetsA.size() == onsetsE.size();
    long worst = onsetsE.size() == onsetsA.size() ? 0 : -1;
    for (size_t i = 0; worst >= 0 && i < onsetsE.size(); ++i)
        worst = std::max(worst, std::abs(onsetsE[i] - onsetsA[i]));
    std::printf("largest onset difference: %ld samples\n", worst);
    // 2 ms: the phase of a 27.5 Hz sub at the note-on moves a detected onset by up to about 1 ms;
    // a note placed at its block's start instead of its sample moves it by up to a block (256+).
    ok = ok && worst >= 0 && worst <= (long) (0.002 * expected.rate);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String command = argc > 1 ? argv[1] : "";
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (command == "phrase" && argc == 3) return writePhrase(cwd.getChildFile(argv[2]));
    if (command == "add-region" && argc == 6)
        return addRegion(cwd.getChildFile(argv[2]), argv[3], argv[4], std::atof(argv[5]));
    if (command == "state" && argc >= 3)
    {
        juce::StringArray ids;
        for (int i = 3; i < argc; ++i) ids.add(argv[i]);
        return printState(cwd.getChildFile(argv[2]), ids);
    }
    if (command == "value" && argc == 4) return printValue(argv[2], (float) std::atof(argv[3]));
    if (command == "compare" && argc >= 4 && argc <= 6)
    {
        const double tolerance = argc >= 5 ? std::atof(argv[4]) : 2.0;
        return compare(cwd.getChildFile(argv[2]), cwd.getChildFile(argv[3]), tolerance,
                       argc == 6 ? std::atof(argv[5]) : tolerance);
    }
    std::cerr << "usage: daw_session_tool phrase|add-region|state|value|compare ...\n";
    return 2;
}
