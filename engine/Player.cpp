#include "engine/Player.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorkel
{

double rateToBeats(int index)
{
    // Quarter, dotted quarter, quarter triplet, then the same for eighths and sixteenths, and
    // a thirty-second.
    static const double b[10] = {1.0, 1.5, 2.0 / 3.0, 0.5, 0.75, 1.0 / 3.0, 0.25, 0.375, 1.0 / 6.0, 0.125};
    return b[std::clamp(index, 0, 9)];
}

int snapToScale(int note, int scale)
{
    // Bit p set: pitch class p above the tonic is in the scale. Cromatica, Maggiore, Minore,
    // Dorica, Frigia, Misolidia, Pentatonica minore, Blues.
    static const int masks[8] = {4095, 2741, 1453, 1709, 1451, 1717, 1193, 1257};
    const int mask = masks[std::clamp(scale, 0, 7)];
    const auto inScale = [mask](int n) { return (mask >> (((n % 12) + 12) % 12)) & 1; };
    if (inScale(note)) return note;
    for (int d = 1; d <= 6; ++d)
    {
        if (inScale(note - d)) return note - d;
        if (inScale(note + d)) return note + d;
    }
    return note;
}

Player::Player()
{
    // Room for every MIDI note, and for the longest arpeggio that many notes can make (four
    // octaves, turned around), so the audio thread does not allocate in practice.
    held.reserve(128);
    pattern.reserve(1024);
}

void Player::reset(double newSampleRate)
{
    sampleRate = newSampleRate;
    beatPos = 0.0;
    lastStep = -1;
    soundingNote = -1;
    keysDown = 0;
    held.clear();
    stepCounter = 0;
    seqStep = -1;
    slideOn = false;
}

void Player::setClock(double newBpm, bool isSynced, double hostBeatPos)
{
    bpm = newBpm;
    synced = isSynced;
    if (synced) beatPos = hostBeatPos;
}

void Player::keyDown(int note, float velocity)
{
    // The first key after a latched chord was let go starts a new chord.
    if (keysDown == 0 && params.hold) held.clear();
    const bool phraseStarts = held.empty();
    keysDown += 1;

    held.erase(std::remove_if(held.begin(), held.end(), [note](const Held& h) { return h.note == note; }),
               held.end());
    held.push_back({note, velocity});

    if (phraseStarts)
    {
        // The first step starts at the next advance, i.e. at this key's own sample. In sync the
        // clock keeps the host's grid, so the phrase joins it at the step in progress.
        stepCounter = 0;
        if (synced)
            lastStep = (int64_t) std::floor(beatPos / params.stepBeats) - 1;
        else
        {
            beatPos = 0.0;
            lastStep = -1;
        }
    }
}

void Player::keyUp(int note)
{
    keysDown = std::max(keysDown - 1, 0);
    // With hold on the key stays latched. The sounding note is left to the clock.
    if (!params.hold)
    {
        held.erase(std::remove_if(held.begin(), held.end(), [note](const Held& h) { return h.note == note; }),
                   held.end());
        // Keys latched before hold went off were let go long ago: once the last key is up
        // nothing may keep playing.
        if (keysDown == 0) held.clear();
    }
}

int Player::quietSamples(int limit) const noexcept
{
    if (limit <= 0) return 0;
    if (activeMode == PlayerMode::off || !(sampleRate > 0.0)) return limit;
    if (held.empty()) return soundingNote >= 0 ? 0 : limit; // the first sample ends the note
    const double stepBeats = params.stepBeats;
    if (!(stepBeats > 0.0)) return limit;
    const double perSample = beatsPerSample();
    // The shortcut below relies on a clock that only moves forward; any other keeps the
    // sample-by-sample course.
    if (!(perSample > 0.0) || !std::isfinite(perSample)) return 0;

    // A gate ends on the first sample whose beat reaches gateOffBeat.
    const bool gateCanEnd = soundingNote >= 0 && !slideOn;
    const double gateEnd = gateCanEnd ? gateOffBeat : std::numeric_limits<double>::infinity();

    // While the clock's step index is lastStep no step starts. Once a sample is known to lie in
    // that step, every later sample below safeBelow does too: the index never decreases, and
    // below safeBelow (the next boundary, lowered by 1e-12 of itself, far more than the
    // rounding of the boundary's product and of the quotient) it cannot reach the next one.
    // Only samples at or above it, or outside the step, take the full test.
    double safeBelow = -std::numeric_limits<double>::infinity();
    double b = beatPos;
    for (int j = 0; j < limit; ++j)
    {
        b += perSample;
        if (b >= gateEnd) return j;
        if (b < safeBelow) continue;

        // advance()'s own test of a step start.
        const StepPosition at = stepAt(b);
        if (at.starts) return j;

        if (at.index == lastStep)
        {
            const double next = (double) (lastStep + 1) * stepBeats;
            safeBelow = next > 0.0 ? next * (1.0 - 1e-12) : next * (1.0 + 1e-12);
        }
    }
    return limit;
}

void Player::buildPattern()
{
    pattern.assign(held.begin(), held.end());
    if (params.arpMode != ArpMode::ordine)
        std::sort(pattern.begin(), pattern.end(),
                  [](const Held& a, const Held& b) { return a.note < b.note; });

    // The held notes, in the order just chosen, are the first octave; each further octave repeats
    // them 12 semitones higher, leaving out notes above the MIDI range.
    const size_t keys = pattern.size();
    for (int o = 1; o < params.octaves; ++o)
        for (size_t j = 0; j < keys; ++j)
        {
            const int n = pattern[j].note + 12 * o;
            if (n <= 127) pattern.push_back({n, pattern[j].velocity});
        }

    if (params.arpMode == ArpMode::giu || params.arpMode == ArpMode::giuSu)
        std::reverse(pattern.begin(), pattern.end());
    if ((params.arpMode == ArpMode::suGiu || params.arpMode == ArpMode::giuSu) && pattern.size() >= 3)
    {
        // Back along the inner notes, so the turning notes are not played twice.
        for (size_t j = pattern.size() - 2; j >= 1; --j) pattern.push_back(pattern[j]);
    }
}

void Player::forgetKeys()
{
    soundingNote = -1;
    keysDown = 0;
    held.clear();
    seqStep = -1;
    slideOn = false;
}

void Player::takeParams(const PlayerParams& fresh)
{
    params = fresh;
    params.octaves = std::clamp(params.octaves, 1, 4);
    params.seqLen = std::clamp(params.seqLen, 1, 16);
}

Player::StepChoice Player::chooseStep(int64_t idx)
{
    StepChoice step{true, 0, 0.0f, false};
    if (activeMode == PlayerMode::arpeggiator)
    {
        buildPattern();
        if (!pattern.empty())
        {
            const int64_t size = (int64_t) pattern.size();
            int64_t index;
            if (params.arpMode == ArpMode::casuale)
            {
                rng = rng * 1664525u + 1013904223u; // wraps modulo 2^32
                index = (int64_t) (rng >> 8) % size;
            }
            else
                index = stepCounter % size;
            step = {false, pattern[(size_t) index].note, pattern[(size_t) index].velocity, false};
        }
        seqStep = -1;
    }
    else
    {
        // In sync the pattern is locked to the host's grid; otherwise it counts from the first key.
        const int64_t len = params.seqLen;
        const int s = (int) (synced ? ((idx % len) + len) % len : stepCounter % len);
        seqStep = s;
        if (params.stepOn[s])
        {
            const int note = std::clamp(params.stepNote[s] + held.back().note, 0, 127);
            step = {false, note, params.stepAccent[s] ? accentVelocity : stepVelocity, params.stepSlide[s]};
        }
    }
    stepCounter += 1;
    return step;
}

} // namespace sorkel
