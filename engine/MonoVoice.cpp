#include "engine/MonoVoice.h"

#include <algorithm>
#include <cmath>

namespace sorkel
{

void Envelope::release() noexcept
{
    if (stage == 0) return;
    stage = 4;
    // Aims just below zero, relative to the level the release starts from.
    releaseTarget = -0.015 * std::max(0.001, value);
}

// ---------------------------------------------------------------------------------------------

void MonoVoice::prepare(double hostRate) noexcept
{
    sampleRate = 2.0 * hostRate;
    const double fs = sampleRate;
    preFilter.setLowPass(std::min(13000.0, 0.48 * fs), fs, 1.24);
    noiseFilter.setLowPass(std::min(6000.0, 0.48 * fs), fs, 1.0);
    postFilter.setHighPass(std::min(12.0, 0.48 * fs), fs, 1.2);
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
    env.attackStep = 1.0 / (std::max(attack, 0.0008) * fs);
    // With the 0.43 factor the distance to the target shrinks to about a tenth in the set time.
    env.decayCoef = std::exp(-1.0 / (std::max(0.43 * decay, 0.0005) * fs));
    env.releaseCoef = std::exp(-1.0 / (std::max(0.43 * release, 0.0005) * fs));
    env.sustain = sustain;
}

void MonoVoice::applySettings(const VoiceSettings& s) noexcept
{
    static_cast<VoiceSettings&>(*this) = s;
    const double fs = sampleRate;

    setTimes(filterEnv, fAttack, fDecay, fSustain, fRelease, fs);
    setTimes(ampEnv, aAttack, aDecay, aSustain, aRelease, fs);
    // Time constant 0.35 x the glide time; a slide has a fixed 19.25 ms.
    glideCoef = glideTime > 0.0005 ? std::exp(-1.0 / (0.35 * glideTime * fs)) : 0.0;
    slideCoef = std::exp(-1.0 / (0.01925 * fs));
    cutoffLog2Target = std::log2(std::max(cutoffHz, 10.0));
    if (cutoffLog2 < 0.0) cutoffLog2 = cutoffLog2Target; // the first block does not sweep
    cutoffSmoothing = 1.0 - std::exp(-1.0 / (0.012 * fs));
    deriveBlockConstants();
}

static inline int32_t rangeIndex(int32_t r) noexcept
{
    return r < 0 ? 0 : (r > 4 ? 4 : r);
}

void MonoVoice::deriveBlockConstants() noexcept
{
    const double fs = sampleRate;
    BlockConstants& b = block;
    b.invRate = 1.0 / fs;
    b.lfoIncrement = lfoRate / fs;
    b.piOverRate = M_PI / fs;
    b.maxCutoffHz = 0.45 * fs;

    for (int i = 0; i < 3; ++i)
    {
        b.oscOn[i] = level[i] > 0.0005;
        b.shape[i].set(wave[i]);
        b.oscIncrement[i] = 440.0 * std::exp2((rangeSemis[rangeIndex(range[i])] + tune[i] - 69.0) / 12.0) / fs;
    }
    b.subOn = subLevel > 0.0005;
    b.subIncrement = 440.0 * std::exp2((rangeSemis[rangeIndex(range[0])] - 12.0 * subOctaves - 69.0) / 12.0) / fs;
    b.subWidth = std::min(0.95, std::max(0.05, subWidth));
    b.subOffset = 2.0 * b.subWidth - 1.0;
    b.noiseOn = noiseLevel > 0.0005;
    b.driftExponent = 0.06 * driftAmount * 0.05776226504666211; // ln 2 / 12
    b.envelopeOctaves = 5.0 * contour;
    b.tap = poles < 1 ? 1 : (poles > 4 ? 4 : poles);

    b.sub37 = resMode == 1;
    // "Sub 37" rises steeply to the edge of self-oscillation (k = 4 is the four-pole limit);
    // "Tavlo morbido" rises gently and is scaled down on low notes per sample.
    b.feedback = b.sub37 ? std::min(4.0 * std::pow(emphasis, 0.75), 3.97) : 3.9 * std::pow(emphasis, 1.7);

    // Up to +13.3 dB of drive; the soft character hands 85 % of it back after the filter.
    const double amount = std::pow(std::min(drive, 1.0), 1.2);
    b.driveTarget = drive > 0.0 ? std::pow(10.0, amount * 13.3 / 20.0) : 1.0;
    b.levelTrim = (!b.sub37 && drive >= 0.0) ? std::pow(10.0, -0.85 * amount * 13.3 / 20.0) : 1.0;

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
    removeHeld(note);
    if (heldCount < 16) held[heldCount++] = note; // a 17th key sounds but is not recorded
    lastNote = note;
    targetNote = note;

    const bool wasHeld = gate;
    gliding = glideTime > 0.0005 && hasPlayed && (glideMode == 1 || (glideMode == 2 && wasHeld));
    if (slide && wasHeld)
    {
        // A sequencer slide always glides, whatever the glide settings.
        sliding = hasPlayed;
        if (sliding) gliding = true;
    }
    else
        sliding = false;

    if (!gliding) currentNote = note;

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
        noteDetune = randomBipolar(rng) * 2.5 * driftAmount;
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
        targetNote = lastNote;
        gliding = glideTime > 0.0005 && glideMode != 0;
        if (!gliding) currentNote = lastNote;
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
    static constexpr double step = M_PI / 256.0;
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
    int j = (int) (angle * (1.0 / TanTable::step) + 0.5);
    if (j >= TanTable::size) j = TanTable::size - 1;
    const double d = angle - j * TanTable::step; // exact: both are within a factor 2
    const double d2 = d * d;
    const double t = d * (1.0 + d2 * (1.0 / 3.0 + d2 * (2.0 / 15.0 + d2 * (17.0 / 315.0))));
    const double T = tanTable.tan[j];
    num = T + t;
    den = 1.0 - T * t;
}

// e^x for |x| <= 0.0035 (a drift offset of at most 6 cents).
inline double expSmall(double x) noexcept
{
    const double x2 = x * x;
    return (1.0 + x) + x2 * ((0.5 + x * (1.0 / 6.0)) + x2 * (1.0 / 24.0 + x * (1.0 / 120.0)));
}

} // namespace

double MonoVoice::tick() noexcept
{
    const BlockConstants& b = block;

    // Glide: exponential approach, time constant 0.35 x the glide time.
    if (gliding)
        currentNote = targetNote + (currentNote - targetNote) * (sliding ? slideCoef : glideCoef);
    else
        currentNote = targetNote;

    // LFO; the triangle starts at +1.
    lfoPhase += b.lfoIncrement;
    if (lfoPhase >= 1.0) lfoPhase -= 1.0;
    const double lfo = lfoSquare ? (lfoPhase < 0.5 ? 1.0 : -1.0) : 4.0 * std::fabs(lfoPhase - 0.5) - 1.0;

    // Drift: three slow random walks, normalised to a 48 kHz step and pulled back towards 0.
    for (double& d : drift)
    {
        const double r = randomBipolar(rng);
        d += (0.02 * r - 0.0002 * d) * b.invRate * 48000.0 * 0.0005;
        d = d < -1.0 ? -1.0 : (d > 1.0 ? 1.0 : d);
    }

    // Pitch in semitones: glided note, bend, vibrato (full = +-0.5 semitone, the wheel adds up
    // to +-0.25) and the note's own detune.
    const double pitch =
        currentNote + bend * bendRange + (0.5 * modWheel + vibrato) * lfo * 0.5 + noteDetune / 100.0;
    if (pitch != cache.pitch)
    {
        cache.pitch = pitch;
        cache.pitchFactor = voicemath::exp2(pitch * (1.0 / 12.0));
    }
    const double pitchFactor = cache.pitchFactor;

    // Sources. Each oscillator's step is its fixed step at pitch 0 scaled by the pitch and by
    // its drift offset (drift[i] * 0.06 * amount semitones).
    double sum = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        if (b.oscOn[i])
        {
            double dt = b.oscIncrement[i] * pitchFactor * expSmall(drift[i] * b.driftExponent);
            if (dt > maxPhaseIncrement) dt = maxPhaseIncrement;
            sum += level[i] * osc[i].tickShaped(dt, b.shape[i]);
        }
    }
    if (b.subOn)
    {
        double dt = b.subIncrement * pitchFactor;
        if (dt > maxPhaseIncrement) dt = maxPhaseIncrement;
        const double w = b.subWidth;
        const double t = subPhase;
        const double fall = t - w < 0.0 ? t - w + 1.0 : t - w;
        const double value = (t < w ? 1.0 : -1.0) + polyBlep(t, dt) - polyBlep(fall, dt) - b.subOffset;
        double next = t + dt;
        if (next >= 1.0) next -= 1.0;
        subPhase = next;
        sum += subLevel * value;
    }
    if (b.noiseOn)
    {
        const double filtered = noiseFilter.process(randomBipolar(rng));
        sum += noiseLevel * filtered * 1.6;
    }
    const double source = preFilter.process(sum);

    filterEnv.step();
    ampEnv.step();

    // Cutoff in octaves: the smoothed setting, LFO (+-2 octaves), velocity (0.6 neutral), the
    // envelope (up to 5 octaves) and key tracking from note 48 on the glided pitch.
    cutoffLog2 += (cutoffLog2Target - cutoffLog2) * cutoffSmoothing;
    const double octaves = cutoffLog2 + 2.0 * lfo * lfoToFilter + 2.0 * (velocity - 0.6) * velToFilter +
                           b.envelopeOctaves * filterEnv.value + keyTrack * (currentNote - 48.0) / 12.0;

    double k = b.feedback;
    if (!b.sub37 && currentNote < 36.0) k = k * (1.0 - 0.35 * std::min((36.0 - currentNote) / 24.0, 1.0));

    if (octaves != cache.octaves || k != cache.feedback)
    {
        double fc = voicemath::exp2(octaves);
        if (fc < 15.0) fc = 15.0;
        if (fc > b.maxCutoffHz) fc = b.maxCutoffHz;
        double num, den;
        tanParts(fc * b.piOverRate, num, den); // g = tan(pi fc / fs) = num / den
        const double inv = 1.0 / (den + num);
        Cache& c = cache;
        c.octaves = octaves;
        c.feedback = k;
        c.G = num * inv; // g / (1 + g)
        c.G2 = c.G * c.G;
        c.G3 = c.G2 * c.G;
        c.invOnePlusG = den * inv;
        c.invLoop = 1.0 / (1.0 + k * (c.G3 * c.G));
        const double J = b.sub37 ? 1.0 : 1.0 + 0.55 * k;
        c.outputGain = J * 3.4375;
        displayCutoffHz = fc;
        displayFeedback = k;
        displayGain = J;
    }
    const Cache& c = cache;

    // Drive.
    driveGain += (b.driveTarget - driveGain) * 0.002;
    const double x = MultiDrive::process(source, driveGain);

    // Ladder: the feedback is solved for the linear ladder, then the input tanh and the cubic
    // shaper between the stage pairs act on the solved values.
    double& s1 = ladder[0];
    double& s2 = ladder[1];
    double& s3 = ladder[2];
    double& s4 = ladder[3];
    const double G = c.G;
    const double S = (c.G3 * s1 + c.G2 * s2 + G * s3 + s4) * c.invOnePlusG;
    const double x1 = voicemath::tanh((x - k * S) * c.invLoop);
    double v = (x1 - s1) * G;
    const double y1 = s1 + v;
    s1 = y1 + v;
    v = (y1 - s2) * G;
    const double y2 = s2 + v;
    s2 = y2 + v;
    const double y2s = y2 - 0.04 * (y2 * y2 * y2);
    v = (y2s - s3) * G;
    const double y3 = s3 + v;
    s3 = y3 + v;
    v = (y3 - s4) * G;
    const double y4 = s4 + v;
    s4 = y4 + v;
    const double tap = b.tap == 4 ? y4 : b.tap == 3 ? y3 : b.tap == 2 ? y2s : y1;

    const double filtered = postFilter.process(c.outputGain * tap * b.levelTrim);

    return (1.0 - (1.0 - velocity) * velToAmp) * ampEnv.value * filtered * 1.25;
}

} // namespace sorkel
