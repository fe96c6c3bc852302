// The instrument's sound pinned down bit for bit: every factory program and a few settings at the
// edges (both players, every effect, extreme resonance and drive) play the same short phrase at
// each device rate, and each render must hash to the value stored in tests/plugin/golden/. A failure
// says how far the render moved (peak, RMS and a few stored samples), so a slip of one rounding
// step reads differently from a broken voice.
//
// After a change that is meant to alter the sound, rewrite the tables with
//     SORKEL_GOLDEN_REGENERATE=1 build/tests/sorkel_plugin_tests --gtest_filter='*GoldenRender*'
// and commit them with the change.

#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifndef SORKEL_GOLDEN_DIR
#error "SORKEL_GOLDEN_DIR must name the folder of the stored tables"
#endif

namespace
{

using testsupport::setParam;

// The render length is not a multiple of this at any tested rate, so each render ends on a shorter
// block: at 44100 Hz, 55125 samples make 107 full blocks and one of 341.
constexpr int blockSize = 512;
constexpr double phraseSeconds = 1.25; // the phrase and the start of its release tail
// Also fixes how many fields a table line needs. With a higher count, lines written before no
// longer parse and their cases are reported as having no stored render.
constexpr int probeCount = 4;          // stored samples, evenly spread over the render

// The value is in the parameter's own units, such as 2500 for a cutoff, not the normalised 0 to 1
// range. The id is a borrowed pointer, which the string literals below keep valid.
struct Setting
{
    const char* id;
    float value;
};

// The name is the key into the stored table, so it must be unique and free of spaces: parse()
// splits on whitespace, and "all effects" would be filed under "all" and never found.
struct GoldenCase
{
    std::string name;
    int program;
    std::vector<Setting> settings; // applied after the program
};

std::vector<GoldenCase> goldenCases()
{
    std::vector<GoldenCase> cases;
    // Programs 0 to 18 exactly as they load. The count is a literal, so a new program is covered
    // only once it is raised and the tables hold a line for it.
    for (int p = 0; p < 19; ++p) cases.push_back({"program" + std::to_string(p), p, {}});
    cases.push_back({"sequencer", 0, {{"player", 2.0f}, {"seqScale", 2.0f}, {"tempo", 140.0f}}});
    cases.push_back({"arpeggiator",
                     0,
                     {{"player", 1.0f},
                      {"arpMode", 2.0f},
                      {"arpOct", 1.0f},
                      {"arpRate", 6.0f},
                      {"arpGate", 0.8f},
                      {"arpSwing", 0.3f}}});
    cases.push_back({"allEffects",
                     0,
                     {{"compType", 1.0f},
                      {"compAmt", 0.7f},
                      {"eqBass", 6.0f},
                      {"eqTreble", -4.0f},
                      {"chorOn", 1.0f},
                      {"chorMix", 0.7f},
                      {"dlyOn", 1.0f},
                      {"dlySend", 0.6f},
                      {"dlyRegen", 0.7f},
                      {"revOn", 1.0f},
                      {"revSend", 0.6f}}});
    cases.push_back({"unsyncedEcho", 14, {{"dlyOn", 1.0f}, {"dlySync", 0.0f}, {"dlyTime", 0.2f}}});
    cases.push_back(
        {"screamingMorbido",
         0,
         {{"emph", 1.0f}, {"drive", 1.0f}, {"cutoff", 2500.0f}, {"noise", 0.6f}, {"tame", 1.0f}}});
    cases.push_back({"screamingSub37",
                     0,
                     {{"resMode", 1.0f},
                      {"emph", 1.0f},
                      {"drive", 1.0f},
                      {"slope", 1.0f},
                      {"cutoff", 900.0f},
                      {"mixOn", 0.0f}}});
    cases.push_back({"sixDbGlideAlways",
                     0,
                     {{"slope", 0.0f},
                      {"glideMode", 1.0f},
                      {"glide", 0.3f},
                      {"o1Wave", 0.95f},
                      {"o2Wave", 0.0f},
                      {"o3Level", 1.0f},
                      {"subOct", 1.0f},
                      {"lfoWave", 1.0f},
                      {"vibrato", 0.8f},
                      {"lfoFlt", 0.6f}}});
    return cases;
}

// The phrase, in seconds so every rate plays the same music: a low note, a legato step up, a
// bend, a detached repeat and a three-note chord (which the players turn into patterns).
struct TimedEvent
{
    double seconds;
    juce::MidiMessage message;
};

// Note 43 starts 20 ms before 36 is released, which makes the step legato, while the 40 ms gap
// before its repeat detaches it. The wheel is back at its centre, 8192, before that repeat, so
// later notes are unbent. Events must fall before phraseSeconds or render() never delivers them;
// the last one, at 1.070 s, leaves 0.18 s of tail.
std::vector<TimedEvent> phrase()
{
    using M = juce::MidiMessage;
    return {
        {0.000, M::noteOn(1, 36, (juce::uint8) 110)},
        {0.180, M::noteOn(1, 43, (juce::uint8) 70)},
        {0.200, M::noteOff(1, 36)},
        {0.260, M::pitchWheel(1, 12000)},
        {0.340, M::pitchWheel(1, 8192)},
        {0.380, M::noteOff(1, 43)},
        {0.420, M::noteOn(1, 43, (juce::uint8) 127)},
        {0.520, M::noteOff(1, 43)},
        {0.600, M::noteOn(1, 31, (juce::uint8) 90)},
        {0.610, M::noteOn(1, 38, (juce::uint8) 80)},
        {0.620, M::noteOn(1, 46, (juce::uint8) 100)},
        {1.050, M::noteOff(1, 38)},
        {1.060, M::noteOff(1, 31)},
        {1.070, M::noteOff(1, 46)},
    };
}

// Only the hash decides whether a render matches. The peak, RMS and probes serve the failure
// message.
struct Fingerprint
{
    std::uint64_t hash = 0;
    float peak = 0.0f;
    double rms = 0.0;
    float probe[probeCount] = {};
};

// FNV-1a over the float bits of both channels, sample by sample.
std::uint64_t hashBits(std::uint64_t h, float x)
{
    // Copying the bits makes the hash stricter than comparing floats: 0.0 and -0.0 are equal as
    // numbers but hash differently.
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    for (int k = 0; k < 4; ++k)
    {
        // Shifting takes the low byte first whatever the machine's byte order, so the stored
        // hashes do not depend on it.
        h ^= (bits >> (8 * k)) & 0xFFu;
        h *= 0x100000001B3ull;
    }
    return h;
}

Fingerprint render(const GoldenCase& c, double rate)
{
    // A new processor for each case keeps tails, held notes and parameters of one case out of the
    // next.
    auto proc = std::make_unique<SorkelProcessor>();
    proc->setCurrentProgram(c.program);
    for (const Setting& s : c.settings) setParam(*proc, s.id, s.value);
    proc->setRateAndBufferSizeDetails(rate, blockSize);
    proc->prepareToPlay(rate, blockSize);

    const auto events = phrase();
    const int total = (int) std::lround(phraseSeconds * rate);
    std::vector<float> left((size_t) total), right((size_t) total);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min(blockSize, total - start);
        // The last argument keeps the allocation when the final block shrinks.
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        midi.clear();
        for (const auto& e : events)
        {
            const int at = (int) std::lround(e.seconds * rate);
            // The half-open range puts an event in exactly one block, at an offset counted from
            // that block's start. At 48000 Hz the note at 0.180 s is sample 8640, which lands in
            // the block starting at 8192 with offset 448.
            if (at >= start && at < start + n) midi.addEvent(e.message, at - start);
        }
        proc->processBlock(buffer, midi);
        std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + n, left.begin() + start);
        std::copy(buffer.getReadPointer(1), buffer.getReadPointer(1) + n, right.begin() + start);
    }

    Fingerprint f;
    f.hash = 0xCBF29CE484222325ull;
    double sumSquares = 0.0;
    for (int i = 0; i < total; ++i)
    {
        // Left goes in before right for each sample, so swapped channels change the hash even when
        // both hold the same material.
        f.hash = hashBits(hashBits(f.hash, left[(size_t) i]), right[(size_t) i]);
        f.peak = std::max({f.peak, std::abs(left[(size_t) i]), std::abs(right[(size_t) i])});
        sumSquares +=
            (double) left[(size_t) i] * left[(size_t) i] + (double) right[(size_t) i] * right[(size_t) i];
    }
    f.rms = std::sqrt(sumSquares / (2.0 * total));
    // Dividing by probeCount + 1 keeps the probes off both ends: at 48000 Hz they are left samples
    // 12000, 24000, 36000 and 48000 of 60000.
    for (int k = 0; k < probeCount; ++k) f.probe[k] = left[(size_t) ((k + 1) * total / (probeCount + 1))];
    return f;
}

// One line per case: name, hash, peak, RMS and the probes, floats written exactly (%a).
std::string format(const std::string& name, const Fingerprint& f)
{
    char text[512];
    int len = std::snprintf(text, sizeof text, "%s %016" PRIx64 " %a %a", name.c_str(), f.hash,
                            (double) f.peak, f.rms);
    for (float p : f.probe) len += std::snprintf(text + len, sizeof text - (size_t) len, " %a", (double) p);
    return text;
}

// Returns false if a field is missing, leaving f untouched, though name may already be set. The
// text of the numbers is not checked.
bool parse(const std::string& line, std::string& name, Fingerprint& f)
{
    std::istringstream in(line);
    // Fields are read as strings because stream extraction does not reliably accept the
    // hexadecimal floats that %a writes; strtof and strtod do.
    std::string hash, peak, rms, probe[probeCount];
    if (!(in >> name >> hash >> peak >> rms)) return false;
    for (auto& p : probe)
        if (!(in >> p)) return false;
    f.hash = std::strtoull(hash.c_str(), nullptr, 16);
    f.peak = std::strtof(peak.c_str(), nullptr);
    f.rms = std::strtod(rms.c_str(), nullptr);
    for (int k = 0; k < probeCount; ++k) f.probe[k] = std::strtof(probe[k].c_str(), nullptr);
    return true;
}

std::string tablePath(int rate)
{
    return std::string(SORKEL_GOLDEN_DIR) + "/renders_" + std::to_string(rate) + ".txt";
}

bool regenerating()
{
    const char* v = std::getenv("SORKEL_GOLDEN_REGENERATE");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// The floor keeps silence finite: two silent renders give 0 dB, and 0.1 against silence gives 580
// dB. A doubled level gives about 6 dB.
double dbBetween(double a, double b)
{
    return 20.0 * std::log10(std::max(a, 1e-30) / std::max(b, 1e-30));
}

class GoldenRender : public ::testing::TestWithParam<int>
{
};

// Each rate has its own table. A regenerating run writes it and ends as skipped, so it can't be
// mistaken for a passed comparison.
TEST_P(GoldenRender, EveryCaseSoundsExactlyAsStored)
{
    const int rate = GetParam();
    const auto cases = goldenCases();

    if (regenerating())
    {
        // Opening the file empties the old table before the first render, so an interrupted run
        // leaves it incomplete.
        std::ofstream out(tablePath(rate));
        ASSERT_TRUE(out) << tablePath(rate);
        out << "# name hash peak rms probes: " << phraseSeconds << " s at " << rate << " Hz, blocks of "
            << blockSize << "\n";
        for (const auto& c : cases) out << format(c.name, render(c, rate)) << "\n";
        ASSERT_TRUE(out.good());
        GTEST_SKIP() << "rewrote " << tablePath(rate);
    }

    std::map<std::string, Fingerprint> stored;
    std::ifstream in(tablePath(rate));
    ASSERT_TRUE(in) << "no table " << tablePath(rate) << "; run with SORKEL_GOLDEN_REGENERATE=1";
    for (std::string line; std::getline(in, line);)
    {
        std::string name;
        Fingerprint f;
        // A line that doesn't parse is passed over here and shows up below as a case without a
        // stored render. If a name occurs twice, the later line wins.
        if (!line.empty() && line[0] != '#' && parse(line, name, f)) stored[name] = f;
    }

    for (const auto& c : cases)
    {
        const auto found = stored.find(c.name);
        if (found == stored.end())
        {
            // Non-fatal, like the mismatch below, so one run reports every case that moved.
            ADD_FAILURE() << c.name << " at " << rate << " Hz has no stored render";
            continue;
        }
        const Fingerprint& want = found->second;
        const Fingerprint got = render(c, rate);
        if (got.hash == want.hash) continue;

        std::ostringstream how;
        // Nine significant digits are enough to tell any two different floats apart, so even a
        // one-step difference shows in the probes.
        how << std::setprecision(9) << c.name << " at " << rate << " Hz differs from the stored render: peak "
            << got.peak << " (" << dbBetween(got.peak, want.peak) << " dB), RMS " << got.rms << " ("
            << dbBetween(got.rms, want.rms) << " dB); probes";
        for (int k = 0; k < probeCount; ++k)
            how << " " << got.probe[k] << " vs " << want.probe[k] << " (" << got.probe[k] - want.probe[k]
                << ")";
        ADD_FAILURE() << how.str();
    }
}

// A rate added here needs its table generated before the comparison can run. The suffix names each
// instance by its rate, such as 48000Hz, instead of by index.
INSTANTIATE_TEST_SUITE_P(Rates, GoldenRender, ::testing::Values(44100, 48000, 96000),
                         [](const auto& rate) { return std::to_string(rate.param) + "Hz"; });

} // namespace
