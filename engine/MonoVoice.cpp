#include "engine/MonoVoice.h"

#include "dsp/WideClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

// The four-lane kernels are inline (see dsp/Lanes.h on GCC's calling-convention note).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sorkel
{

void Envelope::release() noexcept
{
    if (stage == 0) return;
    stage = 4;
    // Aims just below zero, relative to the level the release starts from.
    releaseTarget = -0.015 * std::max(0.001, value);
}

void Envelope::beginRun() noexcept
{
    moving = true;
    from = 0.0;
    coef = 1.0;
    sign = 1.0;
    switch (stage)
    {
    case 1:
        to = attackStep;
        sign = -1.0; // ends at 1 from below
        end = -1.0;
        break;
    case 2:
        // Aims 1.5 % of the remaining range below the sustain level so the decay ends.
        from = to = sustain - 0.015 * (1.0 - sustain);
        coef = decayCoef;
        end = sustain;
        break;
    case 3:
        moving = false;
        to = sustain;
        break;
    case 4:
        from = to = releaseTarget;
        coef = releaseCoef;
        end = 0.00001;
        break;
    default:
        moving = false;
        to = value; // idle holds its level
        break;
    }
}

void Envelope::endStage() noexcept
{
    finishStage();
    beginRun();
}

// ---------------------------------------------------------------------------------------------

namespace
{
constexpr double minGlideTime = 0.0005; // s: a shorter glide time means no glide
constexpr double silentLevel = 0.0005;  // a source mixed below this level (-66 dB) is skipped
constexpr double driveGlide = 0.002;    // share of the way to the drive target per voice sample
} // namespace

void MonoVoice::prepare(double hostRate) noexcept
{
    sampleRate = 2.0 * hostRate;
    const double fs = sampleRate;
    // Corners in Hz, kept below 0.48 x the rate; d = 1 / Q.
    preFilter.setLowPass(std::min(13000.0, 0.48 * fs), fs, 1.24); // takes the edge off the sources
    noiseFilter.setLowPass(std::min(6000.0, 0.48 * fs), fs, 1.0); // darkens the noise
    postFilter.setHighPass(std::min(12.0, 0.48 * fs), fs, 1.2);   // keeps DC and sub-rumble out
    preFilter.clear();
    noiseFilter.clear();
    postFilter.clear();
    for (double& s : ladder) s = 0.0;
    filterEnv.stage = 0;
    filterEnv.value = 0.0;
    ampEnv.stage = 0;
    ampEnv.value = 0.0;
    heldCount = 0;
    deriveBlockConstants();
}

static void setTimes(Envelope& env, double attack, double decay, double sustain, double release,
                     double fs) noexcept
{
    // Attacks last at least 0.8 ms and time constants are at least 0.5 ms, so no step clicks.
    env.attackStep = 1.0 / (std::max(attack, 0.0008) * fs);
    // With the 0.43 factor the distance to the target shrinks to about a tenth in the set time.
    env.decayCoef = std::exp(-1.0 / (std::max(0.43 * decay, 0.0005) * fs));
    env.releaseCoef = std::exp(-1.0 / (std::max(0.43 * release, 0.0005) * fs));
    env.sustain = sustain;
}

// Whether two settings records hold the same bits in every field (padding aside): then they
// derive the same values.
static bool sameSettings(const VoiceSettings& a, const VoiceSettings& b) noexcept
{
    static_assert(sizeof(VoiceSettings) == 312, "a field was added or changed: compare it here too");
    const auto same = [](const auto& x, const auto& y) noexcept
    { return std::memcmp(&x, &y, sizeof x) == 0; };
    return same(a.range, b.range) && same(a.wave, b.wave) && same(a.tune, b.tune) && same(a.level, b.level) &&
           same(a.subLevel, b.subLevel) && same(a.subWidth, b.subWidth) && same(a.subOctaves, b.subOctaves) &&
           same(a.noiseLevel, b.noiseLevel) && same(a.drive, b.drive) && same(a.cutoffHz, b.cutoffHz) &&
           same(a.emphasis, b.emphasis) && same(a.contour, b.contour) && same(a.keyTrack, b.keyTrack) &&
           same(a.velToFilter, b.velToFilter) && same(a.poles, b.poles) && same(a.resMode, b.resMode) &&
           same(a.fAttack, b.fAttack) && same(a.fDecay, b.fDecay) && same(a.fSustain, b.fSustain) &&
           same(a.fRelease, b.fRelease) && same(a.aAttack, b.aAttack) && same(a.aDecay, b.aDecay) &&
           same(a.aSustain, b.aSustain) && same(a.aRelease, b.aRelease) && same(a.velToAmp, b.velToAmp) &&
           same(a.glideTime, b.glideTime) && same(a.glideMode, b.glideMode) && same(a.lfoRate, b.lfoRate) &&
           same(a.vibrato, b.vibrato) && same(a.lfoToFilter, b.lfoToFilter) &&
           same(a.lfoSquare, b.lfoSquare) && same(a.driftAmount, b.driftAmount) &&
           same(a.bendRange, b.bendRange);
}

void MonoVoice::applySettings(const VoiceSettings& s) noexcept
{
    // The same settings at the same rate derive the same values, so while neither moves (most
    // blocks) their dozen or so exp, log and pow calls are skipped.
    const bool derived = derivedRate == sampleRate && sameSettings(s, derivedFrom);
    settings = s;
    if (!derived)
    {
        const double fs = sampleRate;
        setTimes(filterEnv, settings.fAttack, settings.fDecay, settings.fSustain, settings.fRelease, fs);
        setTimes(ampEnv, settings.aAttack, settings.aDecay, settings.aSustain, settings.aRelease, fs);
        // Time constant 0.35 x the glide time; a slide has a fixed 19.25 ms.
        glideCoef =
            settings.glideTime > minGlideTime ? std::exp(-1.0 / (0.35 * settings.glideTime * fs)) : 0.0;
        slideCoef = std::exp(-1.0 / (0.01925 * fs));
        cutoffLog2Target = std::log2(std::max(settings.cutoffHz, 10.0));
        cutoffSmoothing = 1.0 - std::exp(-1.0 / (0.012 * fs)); // cutoff moves glide with 12 ms
        deriveBlockConstants();
        derivedFrom = s;
        derivedRate = fs;
    }
    if (cutoffLog2 < 0.0) cutoffLog2 = cutoffLog2Target; // the first block does not sweep
}

static inline int32_t rangeIndex(int32_t r) noexcept
{
    return r < 0 ? 0 : (r > 4 ? 4 : r);
}

void MonoVoice::deriveBlockConstants() noexcept
{
    const double fs = sampleRate;
    BlockConstants& b = block;
    // drift += (0.02 r - 0.0002 drift) * step with r = 2 x 2^-32 - 1 for the raw draw x:
    const double driftStep = 1.0 / fs * 48000.0 * 0.0005; // normalised to a 48 kHz rate
    b.driftKeep = 1.0 - 0.0002 * driftStep;
    b.driftPerDraw = 0.04 * driftStep / 4294967296.0;
    b.driftCentre = 0.02 * driftStep;
    b.lfoIncrement = settings.lfoRate / fs;
    b.piOverRate = dsp::pi / fs;
    b.maxCutoffHz = 0.45 * fs;

    for (int i = 0; i < 3; ++i)
    {
        b.oscOn[i] = settings.level[i] > silentLevel;
        b.shape[i].set(settings.wave[i]);
        b.oscIncrement[i] =
            440.0 * std::exp2((rangeSemis[rangeIndex(settings.range[i])] + settings.tune[i] - 69.0) / 12.0) /
            fs;
    }
    b.subOn = settings.subLevel > silentLevel;
    b.subIncrement =
        440.0 *
        std::exp2((rangeSemis[rangeIndex(settings.range[0])] - 12.0 * settings.subOctaves - 69.0) / 12.0) /
        fs;
    b.subWidth = std::min(0.95, std::max(0.05, settings.subWidth));
    b.subOffset = 2.0 * b.subWidth - 1.0;
    b.noiseOn = settings.noiseLevel > silentLevel;
    b.driftExponent = 0.06 * settings.driftAmount * 0.05776226504666211; // ln 2 / 12
    b.envelopeOctaves = 5.0 * settings.contour;
    b.tap = settings.poles < 1 ? 1 : (settings.poles > 4 ? 4 : settings.poles);

    b.sub37 = settings.resMode == ResonanceMode::sub37;
    // "Sub 37" rises steeply to the edge of self-oscillation (k = 4 is the four-pole limit);
    // "Tavlo morbido" rises gently and is scaled down on low notes per sample.
    b.feedback = b.sub37 ? std::min(4.0 * std::pow(settings.emphasis, 0.75), 3.97)
                         : 3.9 * std::pow(settings.emphasis, 1.7);

    // Up to +13.3 dB of drive; the soft character hands 85 % of it back after the filter.
    const double amount = std::pow(std::min(settings.drive, 1.0), 1.2);
    b.driveTarget = settings.drive > 0.0 ? std::pow(10.0, amount * 13.3 / 20.0) : 1.0;
    b.levelTrim = (!b.sub37 && settings.drive >= 0.0) ? std::pow(10.0, -0.85 * amount * 13.3 / 20.0) : 1.0;

    cache.octaves = std::numeric_limits<double>::quiet_NaN();
}

// ---------------------------------------------------------------------------------------------

void MonoVoice::removeHeld(int note) noexcept
{
    int32_t kept = 0;
    for (int32_t i = 0; i < heldCount; ++i)
        if (held[i] != note) held[kept++] = held[i];
    heldCount = kept;
}

void MonoVoice::noteOn(int note, float vel, bool slide) noexcept
{
    double pitch;
    if (!keys->lookup(note, pitch)) return; // a key the tuning leaves silent starts nothing
    removeHeld(note);
    if (heldCount < 16) held[heldCount++] = note; // a 17th key sounds but is not recorded
    lastNote = note;
    targetNote = pitch;

    const bool wasHeld = gate;
    gliding =
        settings.glideTime > minGlideTime && hasPlayed &&
        (settings.glideMode == GlideMode::always || (settings.glideMode == GlideMode::legato && wasHeld));
    if (slide && wasHeld)
    {
        // A sequencer slide always glides, whatever the glide settings.
        sliding = hasPlayed;
        if (sliding) gliding = true;
    }
    else
        sliding = false;

    if (!gliding) currentNote = pitch;

    if (wasHeld)
    {
        // Legato: running envelopes carry on, finished or releasing ones start again.
        gate = true;
        hasPlayed = true;
        if (filterEnv.stage == 0 || filterEnv.stage == 4) filterEnv.stage = 1;
        if (ampEnv.stage == 0 || ampEnv.stage == 4) ampEnv.stage = 1;
    }
    else
    {
        velocity = vel;
        noteDetune = dsp::randomBipolar(rng) * 2.5 * settings.driftAmount;
        gate = true;
        hasPlayed = true;
        // The attack starts from wherever the envelope stands.
        filterEnv.stage = 1;
        ampEnv.stage = 1;
    }
}

void MonoVoice::noteOff(int note) noexcept
{
    removeHeld(note);
    if (note != lastNote) return;

    if (heldCount > 0)
    {
        // Return to the most recent key still down.
        lastNote = held[heldCount - 1];
        double pitch = targetNote; // a key silenced since it went down keeps the pitch
        keys->lookup(lastNote, pitch);
        targetNote = pitch;
        gliding = settings.glideTime > minGlideTime && settings.glideMode != GlideMode::off;
        if (!gliding) currentNote = pitch;
        return;
    }

    gate = false;
    filterEnv.release();
    ampEnv.release();
}

void MonoVoice::releaseAll() noexcept
{
    heldCount = 0;
    gate = false;
    filterEnv.release();
    ampEnv.release();
}

// ---------------------------------------------------------------------------------------------

namespace
{

// tan over the ladder's range (0 < angle <= 0.45 pi) by the addition formula: the nearest of
// 128 table angles j pi / 256 and a short series for the remaining |d| <= pi / 512.
struct TanTable
{
    static constexpr int size = 128;
    static constexpr double step = dsp::pi / 256.0;
    double tan[size];

    TanTable() noexcept
    {
        for (int j = 0; j < size; ++j) tan[j] = std::tan(j * step);
    }
};

const TanTable tanTable;

// tan(angle) as num / den.
inline void tanParts(double angle, double& num, double& den) noexcept
{
    // Any table angle within half a step serves (the series covers the rest).
    int j = (int) (angle * (1.0 / TanTable::step) + 0.5); // NOLINT(bugprone-incorrect-roundings)
    if ((unsigned) j >= (unsigned) TanTable::size) j = TanTable::size - 1;
    const double d = angle - j * TanTable::step; // exact: both are within a factor 2
    const double d2 = d * d;
    const double t = d * (1.0 + d2 * (1.0 / 3.0 + d2 * (2.0 / 15.0 + d2 * (17.0 / 315.0))));
    const double T = tanTable.tan[j];
    num = T + t;
    den = 1.0 - T * t;
}

// tanParts on both lanes, each lane the scalar form's operations.
inline void tanParts(dsp::Pair angle, dsp::Pair& num, dsp::Pair& den) noexcept
{
    int j0 = (int) (angle[0] * (1.0 / TanTable::step) + 0.5); // NOLINT(bugprone-incorrect-roundings)
    int j1 = (int) (angle[1] * (1.0 / TanTable::step) + 0.5); // NOLINT(bugprone-incorrect-roundings)
    if ((unsigned) j0 >= (unsigned) TanTable::size) j0 = TanTable::size - 1;
    if ((unsigned) j1 >= (unsigned) TanTable::size) j1 = TanTable::size - 1;
    const dsp::Pair d = angle - dsp::Pair{j0 * TanTable::step, j1 * TanTable::step};
    const dsp::Pair d2 = d * d;
    const dsp::Pair t = d * (1.0 + d2 * (1.0 / 3.0 + d2 * (2.0 / 15.0 + d2 * (17.0 / 315.0))));
    const dsp::Pair T = {tanTable.tan[j0], tanTable.tan[j1]};
    num = T + t;
    den = 1.0 - T * t;
}

// tanParts on four lanes, likewise: the table indices converted on all lanes at once (as the
// scalar casts give them), only the table read per lane.
inline void tanParts(dsp::Quad angle, dsp::Quad& num, dsp::Quad& den) noexcept
{
    typedef int32_t Index __attribute__((vector_size(16)));
    typedef uint32_t IndexBits __attribute__((vector_size(16)));
    Index j = __builtin_convertvector(angle * (1.0 / TanTable::step) + 0.5, Index);
    j = (IndexBits) j < (uint32_t) TanTable::size ? j : TanTable::size - 1;
    const dsp::Quad d = angle - __builtin_convertvector(j, dsp::Quad) * TanTable::step;
    const dsp::Quad d2 = d * d;
    const dsp::Quad t = d * (1.0 + d2 * (1.0 / 3.0 + d2 * (2.0 / 15.0 + d2 * (17.0 / 315.0))));
    const dsp::Quad T = {tanTable.tan[j[0]], tanTable.tan[j[1]], tanTable.tan[j[2]], tanTable.tan[j[3]]};
    num = T + t;
    den = 1.0 - T * t;
}

// e^x for |x| <= 0.0035 (a drift offset of at most 6 cents), on a double or on both lanes.
template <typename T> inline T expSmall(T x) noexcept
{
    const T x2 = x * x;
    return (1.0 + x) + x2 * ((0.5 + x * (1.0 / 6.0)) + x2 * (1.0 / 24.0 + x * (1.0 / 120.0)));
}

// The per-sample step in stages. tick() runs them in order. renderPairs() (and tickPair(), a
// stretch of one) runs an output sample's two voice samples together: both samples' controls
// (each sample's random draws in turn), both samples' sources side by side, both drives side by
// side, then both modulation steps and the two ladders. No stage reads what a later stage of the
// same or the other sample writes, so both give the same numbers.

// What the sources of one sample need: its LFO value, pitch factor, drift walks and filtered
// noise.
struct Controls
{
    double lfo = 0.0;
    double pitchFactor = 1.0;
    double drift[3] = {};
    double noise = 0.0;
};

// The three drift walks of the pieces' control pass side by side, lanes 0-2 (lane 3 follows
// lane 2 and is never used): each lane the scalar walk's operations, kept in a register for a
// whole stretch and written back to the voice at its end.
struct DriftLanes
{
    dsp::Quad walk;

    explicit DriftLanes(const MonoVoice& v) noexcept : walk{v.drift[0], v.drift[1], v.drift[2], v.drift[2]} {}
    void writeBack(MonoVoice& v) const noexcept
    {
        v.drift[0] = walk[0];
        v.drift[1] = walk[1];
        v.drift[2] = walk[2];
    }
};

// The drift step on the voice's own walks (tick() and the pair form).
[[gnu::always_inline]] inline void driftStep(MonoVoice& v, Controls& c) noexcept
{
    const MonoVoice::BlockConstants& b = v.block;
    // Drift: three slow random walks, normalised to a 48 kHz step and pulled back towards 0.
    const double x1 = (double) dsp::xorshift32(v.rng);
    const double x2 = (double) dsp::xorshift32(v.rng);
    const double x3 = (double) dsp::xorshift32(v.rng);
    const double d1 = (v.drift[0] * b.driftKeep + x1 * b.driftPerDraw) - b.driftCentre;
    const double d2 = (v.drift[1] * b.driftKeep + x2 * b.driftPerDraw) - b.driftCentre;
    const double d3 = (v.drift[2] * b.driftKeep + x3 * b.driftPerDraw) - b.driftCentre;
    c.drift[0] = v.drift[0] = std::max(-1.0, std::min(1.0, d1));
    c.drift[1] = v.drift[1] = std::max(-1.0, std::min(1.0, d2));
    c.drift[2] = v.drift[2] = std::max(-1.0, std::min(1.0, d3));
}

// The same step on the three walks side by side: each draw x becomes the double 2^52 + x by
// its bits, the lanes less 2^52 are the draws (both steps exact), then the walks and their
// clamps per lane.
[[gnu::always_inline]] inline void driftStep(MonoVoice& v, DriftLanes& d) noexcept
{
    using dsp::fromBits;
    using dsp::Quad;
    using dsp::splat;
    const MonoVoice::BlockConstants& b = v.block;
    constexpr uint64_t two52Bits = 0x4330000000000000ull;
    const double x1 = fromBits(two52Bits | dsp::xorshift32(v.rng));
    const double x2 = fromBits(two52Bits | dsp::xorshift32(v.rng));
    const double x3 = fromBits(two52Bits | dsp::xorshift32(v.rng));
    const Quad x = Quad{x1, x2, x3, x3} - 4503599627370496.0;
    Quad walk = (d.walk * b.driftKeep + x * b.driftPerDraw) - b.driftCentre;
    walk = dsp::select(dsp::lessThan(walk, splat<Quad>(1.0)), walk, splat<Quad>(1.0));   // std::min(1, walk)
    walk = dsp::select(dsp::lessThan(splat<Quad>(-1.0), walk), walk, splat<Quad>(-1.0)); // std::max(-1, walk)
    d.walk = walk;
}

// The note one step on: while it glides, an exponential approach with a time constant of 0.35 x
// the glide time; otherwise the target itself.
[[gnu::always_inline]] inline double glidedNote(const MonoVoice& v) noexcept
{
    if (!v.gliding) return v.targetNote;
    return v.targetNote + (v.currentNote - v.targetNote) * (v.sliding ? v.slideCoef : v.glideCoef);
}

// The LFO's phase one step on.
[[gnu::always_inline]] inline void lfoPhaseStep(MonoVoice& v) noexcept
{
    v.lfoPhase += v.block.lfoIncrement;
    if (v.lfoPhase >= 1.0) v.lfoPhase -= 1.0;
}

// 2^(pitch / 12) for a pitch in semitones, worked out only when the pitch moved.
[[gnu::always_inline]] inline double pitchFactorFor(MonoVoice& v, double pitch) noexcept
{
    MonoVoice::Cache& cache = v.cache;
    if (pitch != cache.pitch)
    {
        cache.pitch = pitch;
        cache.pitchFactor = voicemath::exp2(pitch / 12.0);
    }
    return cache.pitchFactor;
}

// Glide, LFO, drift, pitch and the noise draw of one sample; Drift is the voice itself or the
// pieces' side-by-side walks.
template <typename Drift>
[[gnu::always_inline]] inline void controlStep(MonoVoice& v, Controls& c, Drift& drift) noexcept
{
    const MonoVoice::BlockConstants& b = v.block;

    v.currentNote = glidedNote(v);

    // LFO; the triangle starts at +1.
    lfoPhaseStep(v);
    const double lfo =
        v.settings.lfoSquare ? (v.lfoPhase < 0.5 ? 1.0 : -1.0) : 4.0 * std::fabs(v.lfoPhase - 0.5) - 1.0;
    c.lfo = lfo;

    if constexpr (std::is_same_v<Drift, DriftLanes>)
        driftStep(v, drift);
    else
        driftStep(v, c);

    // Pitch in semitones: glided note, bend, vibrato (full = +-0.5 semitone, the wheel adds up
    // to +-0.25) and the note's own detune.
    const double pitch = v.currentNote + v.bend * v.settings.bendRange +
                         (0.5 * v.modWheel + v.settings.vibrato) * lfo * 0.5 + v.noteDetune * 0.01;
    c.pitchFactor = pitchFactorFor(v, pitch);

    // The noise source's draw comes after the drift's.
    if (b.noiseOn) c.noise = v.noiseFilter.process(dsp::randomBipolar(v.rng));
}

[[gnu::always_inline]] inline void controlStep(MonoVoice& v, Controls& c) noexcept
{
    controlStep(v, c, v);
}

// What the sources of one sample (T = double) or of both samples of a pair (T = dsp::Pair, lane 0
// the first) take from their controls.
template <typename T> struct SourceInputs
{
    T pitchFactor;
    T drift[3];
    T noise;
};

inline SourceInputs<double> sourceInputs(const Controls& c) noexcept
{
    return {c.pitchFactor, {c.drift[0], c.drift[1], c.drift[2]}, c.noise};
}

inline SourceInputs<dsp::Pair> sourceInputs(const Controls& early, const Controls& late) noexcept
{
    using dsp::Pair;
    return {Pair{early.pitchFactor, late.pitchFactor},
            {Pair{early.drift[0], late.drift[0]}, Pair{early.drift[1], late.drift[1]},
             Pair{early.drift[2], late.drift[2]}},
            Pair{early.noise, late.noise}};
}

// The sources of one sample (or of a pair's two samples side by side) through the smoothing
// filter, which takes a pair's samples in order. Reference tests:
// VoiceReference.FastStepMatchesThePlainFormulasOverALongRender (one sample against the plain
// formulas) and VoiceReference.PairedTicksAndRunsEqualSingleTicks (pairs against single ticks). Each
// oscillator's step is its fixed step at pitch 0 scaled by the pitch and by its drift offset (drift[i] * 0.06
// * amount semitones).
template <typename T>
[[gnu::always_inline]] inline T sourceStep(MonoVoice& v, const SourceInputs<T>& in) noexcept
{
    using namespace dsp;
    const MonoVoice::BlockConstants& b = v.block;
    const T maxStep = splat<T>(maxPhaseIncrement);
    T sum = splat<T>(0.0);
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i)
    {
        if (b.oscOn[i])
        {
            const T dt =
                capAt(b.oscIncrement[i] * in.pitchFactor * expSmall(in.drift[i] * b.driftExponent), maxStep);
            sum += v.settings.level[i] * v.osc[i].tickShaped(dt, b.shape[i]);
        }
    }
    if (b.subOn)
    {
        const T dt = capAt(b.subIncrement * in.pitchFactor, maxStep);
        const T t = advancePhase(v.subPhase, dt);
        sum += v.settings.subLevel * blepPulse(t, dt, b.subWidth, b.subOffset);
    }
    if (b.noiseOn) sum += v.settings.noiseLevel * in.noise * 1.6; // +4 dB: filtered noise is quiet
    return eachLane(sum, [&v](double x) noexcept { return v.preFilter.process(x); });
}

// Drive gain glide and the drive.
[[gnu::always_inline]] inline double driveStep(MonoVoice& v, double source) noexcept
{
    v.driveGain += (v.block.driveTarget - v.driveGain) * driveGlide;
    return MultiDrive::process<double>(source, v.driveGain);
}

// Both samples' drives side by side (the drive gain glides one step per sample).
[[gnu::always_inline]] inline dsp::Pair driveBoth(MonoVoice& v, dsp::Pair sources) noexcept
{
    v.driveGain += (v.block.driveTarget - v.driveGain) * driveGlide;
    const double gainA = v.driveGain;
    v.driveGain += (v.block.driveTarget - v.driveGain) * driveGlide;
    return MultiDrive::process(sources, dsp::Pair{gainA, v.driveGain});
}

// Both envelopes, the smoothed cutoff, and this sample's modulated cutoff in octaves and feedback
// amount k. note is this sample's glided pitch.
[[gnu::always_inline]] inline void modulationInputs(MonoVoice& v, double lfo, double note, double& octaves,
                                                    double& k) noexcept
{
    const MonoVoice::BlockConstants& b = v.block;
    v.filterEnv.step();
    v.ampEnv.step();

    // Cutoff in octaves: the smoothed setting, LFO (+-2 octaves), velocity (0.6 neutral), the
    // envelope (up to 5 octaves) and key tracking from note 48 on the glided pitch.
    v.cutoffLog2 += (v.cutoffLog2Target - v.cutoffLog2) * v.cutoffSmoothing;
    octaves = v.cutoffLog2 + 2.0 * lfo * v.settings.lfoToFilter +
              2.0 * (v.velocity - 0.6) * v.settings.velToFilter + b.envelopeOctaves * v.filterEnv.value +
              v.settings.keyTrack * (note - 48.0) * (1.0 / 12.0);

    k = b.feedback;
    if (!b.sub37 && note < 36.0)
        k = k * (1.0 - 0.35 * std::min((36.0 - note) / 24.0, 1.0)); // gentler on low notes
}

// The ladder coefficients for one set of inputs (T = double) or two (T = dsp::Pair, each lane
// the scalar operations), and the clamped cutoff and the output gain J that go on display.
template <typename T> struct LadderDesign
{
    T fc, J;
    T G, G2, H, GH, H2m1, twoGH, twoG, twoG2, inputGain, fb1, fb2, fb3, fb4, outputGain;
};

// A design in three steps, which the four-lane passes take one pass each (each pass's chain of
// dependent steps is a third of the whole one's): the clamped cutoff, its tangent, the
// coefficients.

// The cutoff in Hz for log2 cutoff octaves: below 15 Hz (or a NaN, so the tables are never
// misread) 15 Hz; at most 0.45 fs.
template <typename T>
[[gnu::always_inline]] inline T clampedCutoff(const MonoVoice::BlockConstants& b, T octaves) noexcept
{
    using namespace dsp;
    const T fc = voicemath::exp2(octaves);
    return capAt(select(lessOrEqual(splat<T>(15.0), fc), fc, splat<T>(15.0)), splat<T>(b.maxCutoffHz));
}

// The coefficients for cutoff fc with g = tan(pi fc / fs) = num / den and the loop gain k.
template <typename T>
[[gnu::always_inline]] inline LadderDesign<T> designFromTan(const MonoVoice::BlockConstants& b, T fc, T num,
                                                            T den, T k) noexcept
{
    using namespace dsp;
    LadderDesign<T> l;
    // With D = num + den = (1 + g) den: G = g / (1 + g) = num / D, 1 / (1 + g) = den / D and
    // 1 / (1 + k G^4) = D^4 / (D^4 + k num^4), all from one division.
    const T D = num + den;
    const T D2 = D * D, D4 = D2 * D2;
    const T num2 = num * num;
    const T loop = D4 + k * (num2 * num2);
    const T q = 1.0 / (D * loop);
    const T G = num * loop * q;
    const T G2 = G * G, G3 = G2 * G;
    const T invOnePlusG = den * loop * q;
    l.fc = fc;
    l.J = b.sub37 ? splat<T>(1.0) : 1.0 + 0.55 * k;
    l.G = G;
    l.G2 = G2;
    l.H = 1.0 - G;
    l.GH = G * l.H;
    l.H2m1 = 2.0 * l.H - 1.0;
    l.twoGH = 2.0 * l.GH;
    l.twoG = 2.0 * G;
    l.twoG2 = 2.0 * G2;
    l.inputGain = D4 * D * q;
    const T fb = k * invOnePlusG * l.inputGain;
    l.fb1 = G3 * fb;
    l.fb2 = G2 * fb;
    l.fb3 = G * fb;
    l.fb4 = fb;
    l.outputGain = l.J * 3.4375 * b.levelTrim;
    return l;
}

template <typename T>
[[gnu::always_inline]] inline LadderDesign<T> designLadder(const MonoVoice::BlockConstants& b, T octaves,
                                                           T k) noexcept
{
    const T fc = clampedCutoff(b, octaves);
    T num, den;
    tanParts(fc * b.piOverRate, num, den);
    return designFromTan(b, fc, num, den, k);
}

inline double lane(double v, int) noexcept
{
    return v;
}

inline double lane(dsp::Pair v, int i) noexcept
{
    return v[i];
}

// Lane i of a design into the cache's next slot, with its display values.
template <typename T>
[[gnu::always_inline]] inline const MonoVoice::LadderCoefficients&
storeLadder(MonoVoice& v, const LadderDesign<T>& d, int i, double octaves, double k) noexcept
{
    MonoVoice::Cache& c = v.cache;
    c.octaves = octaves;
    c.feedback = k;
    c.current ^= 1;
    MonoVoice::LadderCoefficients& l = c.ladderSlots[c.current];
    l.G = lane(d.G, i);
    l.G2 = lane(d.G2, i);
    l.H = lane(d.H, i);
    l.GH = lane(d.GH, i);
    l.H2m1 = lane(d.H2m1, i);
    l.twoGH = lane(d.twoGH, i);
    l.twoG = lane(d.twoG, i);
    l.twoG2 = lane(d.twoG2, i);
    l.inputGain = lane(d.inputGain, i);
    l.fb1 = lane(d.fb1, i);
    l.fb2 = lane(d.fb2, i);
    l.fb3 = lane(d.fb3, i);
    l.fb4 = lane(d.fb4, i);
    l.outputGain = lane(d.outputGain, i);
    v.displayCutoffHz = lane(d.fc, i);
    v.displayFeedback = k;
    v.displayGain = lane(d.J, i);
    return l;
}

// Both envelopes, the modulated cutoff and the feedback amount, and the ladder coefficients
// when either has moved. note is this sample's glided pitch.
[[gnu::always_inline]] inline const MonoVoice::LadderCoefficients& modulationStep(MonoVoice& v, double lfo,
                                                                                  double note) noexcept
{
    double octaves, k;
    modulationInputs(v, lfo, note, octaves, k);
    const MonoVoice::Cache& c = v.cache;
    if (octaves == c.octaves && k == c.feedback) return c.ladder();
    return storeLadder(v, designLadder<double>(v.block, octaves, k), 0, octaves, k);
}

// modulationStep for a pair's two samples in turn (the amplifier level after the first sample's
// envelope step goes to ampA). When both samples move the ladder, both sets are designed side by
// side on the two lanes, with the same numbers as two modulationStep calls.
[[gnu::always_inline]] inline void modulationPair(MonoVoice& v, double lfoA, double noteA, double lfoB,
                                                  double noteB, double& ampA,
                                                  const MonoVoice::LadderCoefficients*& ladderA,
                                                  const MonoVoice::LadderCoefficients*& ladderB) noexcept
{
    double octavesA, kA, octavesB, kB;
    modulationInputs(v, lfoA, noteA, octavesA, kA);
    ampA = v.ampEnv.value;
    modulationInputs(v, lfoB, noteB, octavesB, kB);
    const MonoVoice::Cache& c = v.cache;
    const bool movedA = !(octavesA == c.octaves && kA == c.feedback);
    const bool movedB =
        movedA ? !(octavesB == octavesA && kB == kA) : !(octavesB == c.octaves && kB == c.feedback);
    if (movedA && movedB)
    {
        const LadderDesign<dsp::Pair> d =
            designLadder<dsp::Pair>(v.block, dsp::Pair{octavesA, octavesB}, dsp::Pair{kA, kB});
        ladderA = &storeLadder(v, d, 0, octavesA, kA);
        ladderB = &storeLadder(v, d, 1, octavesB, kB);
        return;
    }
    ladderA =
        movedA ? &storeLadder(v, designLadder<double>(v.block, octavesA, kA), 0, octavesA, kA) : &c.ladder();
    ladderB =
        movedB ? &storeLadder(v, designLadder<double>(v.block, octavesB, kB), 0, octavesB, kB) : &c.ladder();
}

// Ladder, output level, high-pass and amplifier for the driven sample x, on the given ladder
// states and high-pass (the voice's own, or copies a stretch keeps in registers). level is the
// velocity's share of the amplifier, 1 - (1 - velocity) velToAmp.
[[gnu::always_inline]] inline double filterCore(double (&ladder)[4], Biquad& postFilter, int32_t tap,
                                                double level, double x,
                                                const MonoVoice::LadderCoefficients& l,
                                                double ampLevel) noexcept
{
    // Four trapezoidal one-pole stages, v = (in - s) G, y = s + v, s' = y + v. The feedback is
    // solved for the linear ladder, u = (x - k S) / (1 + k G^4) with
    // S = (G^3 s1 + G^2 s2 + G s3 + s4) / (1 + g); then the input tanh and the cubic shaper
    // between the stage pairs act on the solved values. The stages are written in the
    // equivalent forms y = s H + in G and s' = s (2H - 1) + in 2G, and stage 2 (stage 4) is
    // fed straight from the stage-1 (stage-3) input, which keeps the chain from one sample's
    // shaper to the next sample's tanh short.
    // The states and coefficients are read into locals first and the states written back at
    // the end, so nothing is reloaded after a store.
    const double s1 = ladder[0], s2 = ladder[1], s3 = ladder[2], s4 = ladder[3];
    const double G = l.G, G2 = l.G2, H = l.H, GH = l.GH;
    const double H2m1 = l.H2m1, twoGH = l.twoGH, twoG = l.twoG, twoG2 = l.twoG2;
    const double u = ((x * l.inputGain - (s1 * l.fb1 + s2 * l.fb2)) - s3 * l.fb3) - s4 * l.fb4;
    const double x1 = voicemath::tanh(u);
    const double y2 = (s2 * H + s1 * GH) + x1 * G2;
    const double y2s = y2 - (0.04 * y2) * (y2 * y2);
    // The slope only picks the tap; all four stages always run.
    double out;
    switch (tap)
    {
    case 1:
        out = s1 * H + x1 * G;
        break;
    case 2:
        out = y2s;
        break;
    case 3:
        out = s3 * H + y2s * G;
        break;
    default:
        out = (s4 * H + s3 * GH) + y2s * G2;
        break;
    }
    ladder[1] = (s2 * H2m1 + s1 * twoGH) + x1 * twoG2;
    ladder[0] = s1 * H2m1 + x1 * twoG;
    ladder[3] = (s4 * H2m1 + s3 * twoGH) + y2s * twoG2;
    ladder[2] = s3 * H2m1 + y2s * twoG;
    const double outputGain = l.outputGain;

    // J * 3.4375, and in "Tavlo morbido" the drive's level taken back.
    const double filtered = postFilter.process(outputGain * out);

    return level * ampLevel * filtered * 1.25;
}

// The velocity's share of the amplifier: with velToAmp at 1 a note of velocity 0 is silent.
inline double velocityLevel(const MonoVoice& v) noexcept
{
    return 1.0 - (1.0 - v.velocity) * v.settings.velToAmp;
}

// filterCore on the voice's own states.
[[gnu::always_inline]] inline double
filterStep(MonoVoice& v, double x, const MonoVoice::LadderCoefficients& l, double ampLevel) noexcept
{
    return filterCore(v.ladder, v.postFilter, v.block.tap, velocityLevel(v), x, l, ampLevel);
}

} // namespace

double MonoVoice::tick() noexcept
{
    Controls c;
    controlStep(*this, c);
    const double source = sourceStep(*this, sourceInputs(c));
    const double x = driveStep(*this, source);
    const LadderCoefficients& l = modulationStep(*this, c.lfo, currentNote);
    return filterStep(*this, x, l, ampEnv.value);
}

void MonoVoice::tickPair(double& first, double& second) noexcept
{
    double shownCutoffHz, shownFeedback, glidedNote; // renderPairs' display outputs, unused here
    renderPairs(PairOutputs{&first, &second, &shownCutoffHz, &shownFeedback, &glidedNote}, 1);
}

namespace
{

// A stretch is rendered in pieces of up to this many voice samples (a multiple of four), each
// in passes: first every sample's controls, envelopes, cutoff glide and drive gain (small serial
// recurrences, in the order tick() takes them), then the sources four samples at a time with only
// the phase walks and the smoothing filter serial, the drives four at a time, the ladder designs
// four at a time, and last the ladder's feedback loop, the high-pass and the amplifier, sample by
// sample. The ladder loop is a long chain of dependent steps with room beside it, so the next
// piece's controls run in the same loop. Each state belongs to one pass and no pass reads what a
// later one writes, so the numbers are those of tick(). Everything lives on the stack (two
// pieces, about 20 kB): nothing is allocated.
constexpr int pieceTicks = 32;
// Stretches of fewer pairs take the pair-by-pair form, which has less set-up.
constexpr int shortStretch = 4;

struct Piece
{
    int ticks = 0;  // voice samples in the piece
    int column = 1; // 0 when the whole piece keeps the cached ladder set (column 0 holds it)
    alignas(32) double voice[pieceTicks]; // the ladder's output
    // From the control pass.
    alignas(32) double note[pieceTicks];
    alignas(32) double lfo[pieceTicks];
    alignas(32) double drift[3][pieceTicks];
    alignas(32) double pitchFactor[pieceTicks];
    alignas(32) double noise[pieceTicks];
    alignas(32) double driveGain[pieceTicks];
    alignas(32) double filterEnv[pieceTicks];
    alignas(32) double ampLevel[pieceTicks];
    alignas(32) double cutoffLog2[pieceTicks];
    // Sources and drive.
    alignas(32) double phase[4][pieceTicks]; // oscillators 1-3 and the sub
    alignas(32) double step[4][pieceTicks];
    alignas(32) double sum[pieceTicks];
    alignas(32) double driven[pieceTicks];
    // Ladder designs, one column per sample (or only column 0 when the whole piece keeps the
    // cached set), and what goes on display.
    enum Coefficient
    {
        G,
        G2,
        H,
        GH,
        H2m1,
        twoGH,
        twoG,
        twoG2,
        inputGain,
        fb1,
        fb2,
        fb3,
        fb4,
        outputGain,
        count
    };
    alignas(32) double ladder[count][pieceTicks];
    alignas(32) double octaves[pieceTicks];
    alignas(32) double feedback[pieceTicks];
    alignas(32) double cutoffHz[pieceTicks];
    alignas(32) double gainJ[pieceTicks];
};

// The lanes from m up to the next multiple of four repeat sample m - 1, so the four-lane passes
// never read an unset value.
inline void padLanes(double* a, int m, int mq) noexcept
{
    for (int j = m; j < mq; ++j) a[j] = a[m - 1];
}

// How much of the control pass a stretch needs per sample. Over a stretch without events some
// controls sit still: the noise when it is off, the drive gain and the cutoff glide once they have
// reached their resting values (a step that gives back the same bits gives them back for good),
// the LFO when neither the pitch nor the cutoff listens to it, and the pitch when the glide rests
// too. Their entries are then written once per stretch and the per-sample step leaves them out.
enum class ControlForm
{
    full,   // every control moves
    lively, // drive gain and cutoff at rest; the LFO, the pitch and the noise move
    quiet,  // lively, and the LFO unheard, no noise
    still   // quiet, and the pitch stays put
};

// Controls, envelopes, cutoff glide and drive gain of sample j.
template <ControlForm Form>
[[gnu::always_inline]] inline void controlSample(MonoVoice& v, Piece& p, int j, DriftLanes& drift) noexcept
{
    const MonoVoice::BlockConstants& b = v.block;
    if constexpr (Form == ControlForm::full || Form == ControlForm::lively)
    {
        Controls c;
        controlStep(v, c, drift);
        p.note[j] = v.currentNote;
        p.lfo[j] = c.lfo;
        p.drift[0][j] = drift.walk[0];
        p.drift[1][j] = drift.walk[1];
        p.drift[2][j] = drift.walk[2];
        p.pitchFactor[j] = c.pitchFactor;
        p.noise[j] = c.noise;
        if constexpr (Form == ControlForm::full)
        {
            v.driveGain += (b.driveTarget - v.driveGain) * driveGlide;
            p.driveGain[j] = v.driveGain;
        }
    }
    else
    {
        // controlStep without the LFO's value and the noise. The vibrato's term of the pitch is
        // a zero here, which changes no sum it is added to but a zero's sign, and 2^(+-0) is 1.
        if constexpr (Form == ControlForm::quiet) v.currentNote = glidedNote(v);
        lfoPhaseStep(v);
        driftStep(v, drift);
        p.drift[0][j] = drift.walk[0];
        p.drift[1][j] = drift.walk[1];
        p.drift[2][j] = drift.walk[2];
        if constexpr (Form == ControlForm::quiet)
        {
            const double pitch = (v.currentNote + v.bend * v.settings.bendRange) + v.noteDetune * 0.01;
            p.note[j] = v.currentNote;
            p.pitchFactor[j] = pitchFactorFor(v, pitch);
        }
    }
    v.filterEnv.runStep();
    v.ampEnv.runStep();
    p.filterEnv[j] = v.filterEnv.value;
    p.ampLevel[j] = v.ampEnv.value;
    if constexpr (Form == ControlForm::full)
    {
        v.cutoffLog2 += (v.cutoffLog2Target - v.cutoffLog2) * v.cutoffSmoothing;
        p.cutoffLog2[j] = v.cutoffLog2;
    }
}

// Whether a glide of the given step gives back the same bits: then it rests there.
inline bool atRest(double now, double next) noexcept
{
    return std::memcmp(&now, &next, sizeof now) == 0;
}

// The form the rest of a stretch can take, from the voice as its first sample left it.
inline ControlForm controlForm(const MonoVoice& v) noexcept
{
    const MonoVoice::BlockConstants& b = v.block;
    const bool vibratoOff = 0.5 * v.modWheel + v.settings.vibrato == 0.0;
    const bool lively =
        atRest(v.driveGain, v.driveGain + (b.driveTarget - v.driveGain) * driveGlide) &&
        atRest(v.cutoffLog2, v.cutoffLog2 + (v.cutoffLog2Target - v.cutoffLog2) * v.cutoffSmoothing);
    if (!lively) return ControlForm::full;
    if (!vibratoOff || v.settings.lfoToFilter != 0.0 || b.noiseOn) return ControlForm::lively;
    const bool noteStill = !v.gliding || atRest(v.currentNote, glidedNote(v));
    return noteStill ? ControlForm::still : ControlForm::quiet;
}

// The entries a form leaves out, written once for the first `ticks` samples of a piece: the
// resting values, and zeros where the value is not heard (the LFO's times a zero depth, the
// noise when it is off).
inline void fillResting(const MonoVoice& v, Piece& p, ControlForm form, int ticks) noexcept
{
    for (int j = 0; j < ticks; ++j)
    {
        p.driveGain[j] = v.driveGain;
        p.cutoffLog2[j] = v.cutoffLog2;
    }
    if (form != ControlForm::lively)
        for (int j = 0; j < ticks; ++j)
        {
            p.lfo[j] = 0.0;
            p.noise[j] = 0.0;
        }
    if (form == ControlForm::still)
        for (int j = 0; j < ticks; ++j)
        {
            p.note[j] = v.currentNote;
            p.pitchFactor[j] = v.cache.pitchFactor;
        }
}

// The four-lane passes of a piece whose controls are done: sources, drives, ladder designs.
[[gnu::always_inline]] inline void fourLanePasses(MonoVoice& v, Piece& p) noexcept
{
    using dsp::loadQuad;
    using dsp::Quad;
    using dsp::splat;
    using dsp::storeQuad;
    const MonoVoice::BlockConstants& b = v.block;
    const int m = p.ticks;
    const int mq = (m + 3) & ~3;
    if (mq != m)
    {
        for (double* a : {p.note, p.lfo, p.drift[0], p.drift[1], p.drift[2], p.pitchFactor, p.noise,
                          p.driveGain, p.filterEnv, p.ampLevel, p.cutoffLog2})
            padLanes(a, m, mq);
    }

    // Sources, four samples at a time: the phase increments, then all phase walks in one serial
    // loop, then the shapes.
    const Quad maxStep = splat<Quad>(maxPhaseIncrement);
    for (int i = 0; i < 3; ++i)
    {
        if (!b.oscOn[i]) continue;
        for (int j = 0; j < mq; j += 4)
            storeQuad(p.step[i] + j, dsp::capAt(b.oscIncrement[i] * loadQuad(p.pitchFactor + j) *
                                                    expSmall(loadQuad(p.drift[i] + j) * b.driftExponent),
                                                maxStep));
    }
    if (b.subOn)
        for (int j = 0; j < mq; j += 4)
            storeQuad(p.step[3] + j, dsp::capAt(b.subIncrement * loadQuad(p.pitchFactor + j), maxStep));
    double* const phases[4] = {&v.osc[0].phase, &v.osc[1].phase, &v.osc[2].phase, &v.subPhase};
    const bool on[4] = {b.oscOn[0], b.oscOn[1], b.oscOn[2], b.subOn};
    double now[4] = {*phases[0], *phases[1], *phases[2], *phases[3]};
    for (int j = 0; j < m; ++j)
    {
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
        {
            if (!on[i]) continue;
            p.phase[i][j] = now[i];
            double next = now[i] + p.step[i][j];
            if (next >= 1.0) next -= 1.0;
            now[i] = next;
        }
    }
    for (int i = 0; i < 4; ++i)
        if (on[i])
        {
            *phases[i] = now[i];
            padLanes(p.phase[i], m, mq);
        }
    for (int j = 0; j < mq; j += 4)
    {
        Quad sum = splat<Quad>(0.0);
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i)
            if (b.oscOn[i])
                sum += v.settings.level[i] *
                       Oscillator::shapeAt(loadQuad(p.phase[i] + j), loadQuad(p.step[i] + j), b.shape[i]);
        if (b.subOn)
            sum += v.settings.subLevel *
                   blepPulse(loadQuad(p.phase[3] + j), loadQuad(p.step[3] + j), b.subWidth, b.subOffset);
        if (b.noiseOn) sum += v.settings.noiseLevel * loadQuad(p.noise + j) * 1.6;
        storeQuad(p.sum + j, sum);
    }
    // Modulated cutoff and feedback amount of every sample (as modulationInputs gives them).
    const double lfoDepth = v.settings.lfoToFilter;
    const double velocityOctaves = 2.0 * (v.velocity - 0.6) * v.settings.velToFilter;
    const double keyTrack = v.settings.keyTrack;
    bool kept = true; // every sample keeps the cached ladder set
    for (int j = 0; j < mq; j += 4)
    {
        const Quad note = loadQuad(p.note + j);
        const Quad octaves =
            (((loadQuad(p.cutoffLog2 + j) + 2.0 * loadQuad(p.lfo + j) * lfoDepth) + velocityOctaves) +
             b.envelopeOctaves * loadQuad(p.filterEnv + j)) +
            keyTrack * (note - 48.0) * (1.0 / 12.0);
        Quad k = splat<Quad>(b.feedback);
        if (!b.sub37)
        {
            const Quad lowNote =
                splat<Quad>(b.feedback) * (1.0 - 0.35 * dsp::capAt((36.0 - note) / 24.0, splat<Quad>(1.0)));
            k = dsp::select(dsp::lessThan(note, splat<Quad>(36.0)), lowNote, k);
        }
        storeQuad(p.octaves + j, octaves);
        storeQuad(p.feedback + j, k);
    }
    const MonoVoice::Cache& cache = v.cache;
    for (int j = 0; j < m; ++j)
        if (!(p.octaves[j] == cache.octaves && p.feedback[j] == cache.feedback))
        {
            kept = false;
            break;
        }

    // Ladder designs, four at a time in three passes, unless the whole piece keeps the cached set.
    // The smoothing filter runs sample by sample beside the first two, two samples per four
    // designed (the first half of the piece beside the first pass, the rest beside the second):
    // its chain of dependent steps and their independent arithmetic fill each other's gaps. The
    // drive's first curve follows in a pass of its own. A piece that keeps its set has no designs:
    // there the first curve runs beside the filter, on the four samples it filtered before, and
    // the last four follow once their lanes are padded. (The lambda is forced inline: a body of
    // its own would be compiled outside the wide clone, without its wider instructions.)
    const auto gentleDrive = [&p](int j) noexcept __attribute__((always_inline))
    {
        storeQuad(p.driven + j, MultiDrive::firstStage(loadQuad(p.sum + j)));
    };
    int column = 1;
    if (kept)
    {
        column = 0;
        const MonoVoice::LadderCoefficients& l = cache.ladder();
        const double set[Piece::count] = {l.G,     l.G2,        l.H,   l.GH,  l.H2m1, l.twoGH, l.twoG,
                                          l.twoG2, l.inputGain, l.fb1, l.fb2, l.fb3,  l.fb4,   l.outputGain};
        for (int c = 0; c < Piece::count; ++c) p.ladder[c][0] = set[c];
        for (int j = 0; j < mq; j += 4)
        {
            for (int t = j; t < std::min(j + 4, m); ++t) p.sum[t] = v.preFilter.process(p.sum[t]);
            if (j > 0) gentleDrive(j - 4);
        }
    }
    else
    {
        const int half = mq / 2; // even, as m is
        for (int j = 0; j < mq; j += 4)
        {
            const int t = j / 2;
            p.sum[t] = v.preFilter.process(p.sum[t]);
            p.sum[t + 1] = v.preFilter.process(p.sum[t + 1]);
            storeQuad(p.cutoffHz + j, clampedCutoff(b, loadQuad(p.octaves + j)));
        }
        alignas(32) double num[pieceTicks], den[pieceTicks]; // tan(pi fc / fs) = num / den
        for (int j = 0; j < mq; j += 4)
        {
            const int t = half + j / 2;
            if (t < m) // a piece has an even length
            {
                p.sum[t] = v.preFilter.process(p.sum[t]);
                p.sum[t + 1] = v.preFilter.process(p.sum[t + 1]);
            }
            Quad n, d;
            tanParts(loadQuad(p.cutoffHz + j) * b.piOverRate, n, d);
            storeQuad(num + j, n);
            storeQuad(den + j, d);
        }
        for (int j = 0; j < mq; j += 4)
        {
            const LadderDesign<Quad> d = designFromTan(b, loadQuad(p.cutoffHz + j), loadQuad(num + j),
                                                       loadQuad(den + j), loadQuad(p.feedback + j));
            const Quad set[Piece::count] = {d.G,     d.G2,   d.H,     d.GH,        d.H2m1,
                                            d.twoGH, d.twoG, d.twoG2, d.inputGain, d.fb1,
                                            d.fb2,   d.fb3,  d.fb4,   d.outputGain};
            for (int c = 0; c < Piece::count; ++c) storeQuad(p.ladder[c] + j, set[c]);
            storeQuad(p.gainJ + j, d.J);
        }
        // The last sample's set becomes the cached one, as tick() leaves it.
        MonoVoice::Cache& c = v.cache;
        c.octaves = p.octaves[m - 1];
        c.feedback = p.feedback[m - 1];
        MonoVoice::LadderCoefficients& l = c.ladderSlots[c.current];
        double* const fields[Piece::count] = {&l.G,     &l.G2,   &l.H,     &l.GH,        &l.H2m1,
                                              &l.twoGH, &l.twoG, &l.twoG2, &l.inputGain, &l.fb1,
                                              &l.fb2,   &l.fb3,  &l.fb4,   &l.outputGain};
        for (int f = 0; f < Piece::count; ++f) *fields[f] = p.ladder[f][m - 1];
        v.displayCutoffHz = p.cutoffHz[m - 1];
        v.displayFeedback = p.feedback[m - 1];
        v.displayGain = p.gainJ[m - 1];
    }

    padLanes(p.sum, m, mq);
    if (kept)
        gentleDrive(mq - 4);
    else
        for (int j = 0; j < mq; j += 4) gentleDrive(j);
    // The drive's second curve, four at a time, in a pass of its own (half the drive's chain).
    for (int j = 0; j < mq; j += 4)
        storeQuad(p.driven + j, MultiDrive::secondStage(loadQuad(p.driven + j), loadQuad(p.driveGain + j)));

    p.column = column;
    if (kept)
        for (int j = 0; j < m; ++j) p.cutoffHz[j] = v.displayCutoffHz;
}

// The ladder of sample j on the given states and high-pass.
[[gnu::always_inline]] inline void ladderSample(Piece& p, int j, double (&ladder)[4], Biquad& postFilter,
                                                int32_t tap, double level) noexcept
{
    const int c = j * p.column;
    MonoVoice::LadderCoefficients l;
    l.G = p.ladder[Piece::G][c];
    l.G2 = p.ladder[Piece::G2][c];
    l.H = p.ladder[Piece::H][c];
    l.GH = p.ladder[Piece::GH][c];
    l.H2m1 = p.ladder[Piece::H2m1][c];
    l.twoGH = p.ladder[Piece::twoGH][c];
    l.twoG = p.ladder[Piece::twoG][c];
    l.twoG2 = p.ladder[Piece::twoG2][c];
    l.inputGain = p.ladder[Piece::inputGain][c];
    l.fb1 = p.ladder[Piece::fb1][c];
    l.fb2 = p.ladder[Piece::fb2][c];
    l.fb3 = p.ladder[Piece::fb3][c];
    l.fb4 = p.ladder[Piece::fb4][c];
    l.outputGain = p.ladder[Piece::outputGain][c];
    p.voice[j] = filterCore(ladder, postFilter, tap, level, p.driven[j], l, p.ampLevel[j]);
}

// The even and the odd entries of a[0..7].
inline dsp::Quad evens(const double* a) noexcept
{
    return __builtin_shufflevector(dsp::loadQuad(a), dsp::loadQuad(a + 4), 0, 2, 4, 6);
}

inline dsp::Quad odds(const double* a) noexcept
{
    return __builtin_shufflevector(dsp::loadQuad(a), dsp::loadQuad(a + 4), 1, 3, 5, 7);
}

// A finished piece into the outputs, from output sample `first` on, four pairs at a time.
inline void emit(const Piece& p, const MonoVoice::PairOutputs& out, int first) noexcept
{
    using dsp::storeQuad;
    const int pairs = p.ticks / 2;
    int i = 0;
    for (; i + 4 <= pairs; i += 4)
    {
        storeQuad(out.first + first + i, evens(p.voice + 2 * i));
        storeQuad(out.second + first + i, odds(p.voice + 2 * i));
        storeQuad(out.cutoffHz + first + i, odds(p.cutoffHz + 2 * i));
        storeQuad(out.feedback + first + i, odds(p.feedback + 2 * i));
        storeQuad(out.note + first + i, odds(p.note + 2 * i));
    }
    for (; i < pairs; ++i)
    {
        out.first[first + i] = p.voice[2 * i];
        out.second[first + i] = p.voice[2 * i + 1];
        out.cutoffHz[first + i] = p.cutoffHz[2 * i + 1];
        out.feedback[first + i] = p.feedback[2 * i + 1];
        out.note[first + i] = p.note[2 * i + 1];
    }
}

// body(f) with the form as a compile-time constant, decltype(f)::value, so that each form runs
// its own loop without a test per sample. body must be forced inline: a lambda compiled on its
// own would fall outside the wide clone of the function that calls it.
template <typename Body> [[gnu::always_inline]] inline void inForm(ControlForm form, Body&& body) noexcept
{
    switch (form)
    {
    case ControlForm::full:
        body(std::integral_constant<ControlForm, ControlForm::full>{});
        break;
    case ControlForm::lively:
        body(std::integral_constant<ControlForm, ControlForm::lively>{});
        break;
    case ControlForm::quiet:
        body(std::integral_constant<ControlForm, ControlForm::quiet>{});
        break;
    case ControlForm::still:
        body(std::integral_constant<ControlForm, ControlForm::still>{});
        break;
    }
}

// The ladders of a full piece with the next piece's controls beside them.
template <ControlForm Form>
[[gnu::always_inline]] inline void laddersAndControls(MonoVoice& v, Piece& now, Piece& next,
                                                      DriftLanes& walks, double (&states)[4], Biquad& post,
                                                      int32_t tap, double level) noexcept
{
    for (int j = 0; j < pieceTicks; ++j)
    {
        ladderSample(now, j, states, post, tap, level);
        controlSample<Form>(v, next, j, walks);
    }
}

// A short stretch (the player's one-pair steps): pair by pair, each pair's ladders interleaved
// with the next pair's sources.
[[gnu::always_inline]] inline void renderShort(MonoVoice& v, const MonoVoice::PairOutputs& out,
                                               int n) noexcept
{
    using dsp::Pair;
    if (n <= 0) return;

    // A pair's front half is both samples' controls, their sources side by side, then both
    // drives side by side.

    Controls a, b;
    controlStep(v, a);
    double noteA = v.currentNote;
    controlStep(v, b);
    double noteB = v.currentNote;
    Pair driven = driveBoth(v, sourceStep(v, sourceInputs(a, b)));

    // The back half of pair i (modulation and ladders) and the front half of pair i + 1 share
    // no state, so each pass interleaves them: the next pair's controls, this pair's modulation
    // and first ladder, the next pair's sources, this pair's second ladder, the next pair's
    // drive. The ladder's feedback loop is the longest chain of a pair; the independent work
    // around it keeps the processor busy while it settles.
    for (int i = 0; i < n; ++i)
    {
        const bool more = i + 1 < n;
        Controls nextA, nextB;
        double nextNoteA = 0.0, nextNoteB = 0.0;
        if (more)
        {
            controlStep(v, nextA);
            nextNoteA = v.currentNote;
            controlStep(v, nextB);
            nextNoteB = v.currentNote;
        }

        const MonoVoice::LadderCoefficients *ladderA, *ladderB;
        double ampA;
        modulationPair(v, a.lfo, noteA, b.lfo, noteB, ampA, ladderA, ladderB);
        out.first[i] = filterStep(v, driven[0], *ladderA, ampA);
        Pair sources{0.0, 0.0};
        if (more) sources = sourceStep(v, sourceInputs(nextA, nextB));
        out.second[i] = filterStep(v, driven[1], *ladderB, v.ampEnv.value);
        out.cutoffHz[i] = v.displayCutoffHz;
        out.feedback[i] = v.displayFeedback;
        out.note[i] = noteB;

        if (more) driven = driveBoth(v, sources);
        a = nextA;
        b = nextB;
        noteA = nextNoteA;
        noteB = nextNoteB;
    }
}

} // namespace

SORKEL_WIDE_CLONES void MonoVoice::renderPairs(const PairOutputs& out, int n) noexcept
{
    if (n < shortStretch)
        renderShort(*this, out, n);
    else
        renderPieces(out, n);
}

// Kept apart from renderPairs() so that the player's one-pair steps do not set up the pieces'
// stack frame.
SORKEL_WIDE_CLONES void MonoVoice::renderPieces(const PairOutputs& out, int n) noexcept
{
    Piece pieces[2];
    Piece* now = &pieces[0];
    Piece* next = &pieces[1];
    filterEnv.beginRun();
    ampEnv.beginRun();
    now->ticks = std::min(n, pieceTicks / 2) * 2;
    DriftLanes walks(*this);
    // The first sample in full; what it leaves at rest stays so for the whole stretch.
    controlSample<ControlForm::full>(*this, *now, 0, walks);
    const ControlForm form = controlForm(*this);
    if (form != ControlForm::full)
    {
        fillResting(*this, *now, form, now->ticks);
        fillResting(*this, *next, form, std::min(2 * n - now->ticks, pieceTicks));
    }
    inForm(
        form, [&](auto f) noexcept __attribute__((always_inline)) {
            for (int j = 1; j < now->ticks; ++j) controlSample<decltype(f)::value>(*this, *now, j, walks);
        });
    fourLanePasses(*this, *now);
    // The ladder states and the high-pass stay in registers for the whole stretch.
    double states[4] = {ladder[0], ladder[1], ladder[2], ladder[3]};
    Biquad post = postFilter;
    const int32_t tap = block.tap;
    const double level = velocityLevel(*this);
    for (int done = 0; done < n;)
    {
        const int after = done + now->ticks / 2;
        next->ticks = std::min(n - after, pieceTicks / 2) * 2;
        const int m = next->ticks;
        // The next piece's controls ride along with this piece's ladders (only the last piece
        // is short, so this one is full when there is a next).
        if (m == pieceTicks)
            inForm(
                form, [&](auto f) noexcept __attribute__((always_inline)) {
                    laddersAndControls<decltype(f)::value>(*this, *now, *next, walks, states, post, tap,
                                                           level);
                });
        else
        {
            for (int j = 0; j < now->ticks; ++j)
            {
                ladderSample(*now, j, states, post, tap, level);
                if (j < m) controlSample<ControlForm::full>(*this, *next, j, walks);
            }
        }
        emit(*now, out, done);
        if (m > 0) fourLanePasses(*this, *next);
        done = after;
        std::swap(now, next);
    }
    walks.writeBack(*this);
    for (int i = 0; i < 4; ++i) ladder[i] = states[i];
    postFilter.z1 = post.z1;
    postFilter.z2 = post.z2;
}

} // namespace sorkel
