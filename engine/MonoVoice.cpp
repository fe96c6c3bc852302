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

static inline int32_t rangeIndex(int32_t r) noexcept
{
    return r < 0 ? 0 : (r > 4 ? 4 : r);
}

double MonoVoice::tick() noexcept
{
    const double fs = sampleRate;

    // Glide: exponential approach, time constant 0.35 x the glide time.
    if (gliding)
        currentNote = targetNote + (currentNote - targetNote) * (sliding ? slideCoef : glideCoef);
    else
        currentNote = targetNote;

    // LFO; the triangle starts at +1.
    lfoPhase += lfoRate / fs;
    if (lfoPhase >= 1.0) lfoPhase -= 1.0;
    const double lfo = lfoSquare ? (lfoPhase < 0.5 ? 1.0 : -1.0) : 4.0 * std::fabs(lfoPhase - 0.5) - 1.0;

    // Drift: three slow random walks, normalised to a 48 kHz step and pulled back towards 0.
    for (double& d : drift)
    {
        const double r = randomBipolar(rng);
        d += (0.02 * r - 0.0002 * d) * (1.0 / fs) * 48000.0 * 0.0005;
        d = std::min(1.0, std::max(-1.0, d));
    }

    const double pitch =
        currentNote + bend * bendRange + (0.5 * modWheel + vibrato) * lfo * 0.5 + noteDetune / 100.0;

    // Sources.
    double sum = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        if (level[i] > 0.0005)
        {
            const double note = rangeSemis[rangeIndex(range[i])] + pitch + tune[i] + drift[i] * 0.06 * driftAmount;
            const double f = 440.0 * std::exp2((note - 69.0) / 12.0);
            sum += level[i] * osc[i].tick(f, fs, wave[i]);
        }
    }
    if (subLevel > 0.0005)
    {
        const double note = pitch + rangeSemis[rangeIndex(range[0])] - 12.0 * subOctaves;
        double dt = 440.0 * std::exp2((note - 69.0) / 12.0) / fs;
        if (dt > maxPhaseIncrement) dt = maxPhaseIncrement;
        const double w = std::min(0.95, std::max(0.05, subWidth));
        const double fall = subPhase - w < 0.0 ? subPhase - w + 1.0 : subPhase - w;
        const double value =
            (subPhase < w ? 1.0 : -1.0) + polyBlep(subPhase, dt) - polyBlep(fall, dt) - (2.0 * w - 1.0);
        subPhase += dt;
        if (subPhase >= 1.0) subPhase -= 1.0;
        sum += subLevel * value;
    }
    if (noiseLevel > 0.0005)
    {
        const double filtered = noiseFilter.process(randomBipolar(rng));
        sum += noiseLevel * filtered * 1.6;
    }
    const double source = preFilter.process(sum);

    filterEnv.step();
    ampEnv.step();

    // Cutoff: smoothed in octaves, then modulated.
    cutoffLog2 += (cutoffLog2Target - cutoffLog2) * cutoffSmoothing;
    const double octaves = cutoffLog2 + 2.0 * lfo * lfoToFilter + 2.0 * (velocity - 0.6) * velToFilter +
                           5.0 * contour * filterEnv.value + keyTrack * (currentNote - 48.0) / 12.0;
    double fc = std::exp2(octaves);
    if (fc < 15.0) fc = 15.0;
    if (fc > 0.45 * fs) fc = 0.45 * fs;

    double k, J;
    if (resMode == 1)
    {
        k = std::min(4.0 * std::pow(emphasis, 0.75), 3.97);
        J = 1.0;
    }
    else
    {
        const double s = currentNote >= 36.0 ? 1.0 : 1.0 - 0.35 * std::min((36.0 - currentNote) / 24.0, 1.0);
        k = 3.9 * std::pow(emphasis, 1.7) * s;
        J = 1.0 + 0.55 * k;
    }
    displayCutoffHz = fc;
    displayFeedback = k;
    displayGain = J;

    // Drive.
    const double driveTarget = drive > 0.0 ? std::pow(10.0, std::pow(std::min(drive, 1.0), 1.2) * 13.3 / 20.0) : 1.0;
    driveGain += (driveTarget - driveGain) * 0.002;
    const double x = MultiDrive::process(source, driveGain);

    // Ladder.
    const double g = std::tan(M_PI * fc / fs);
    const double G = g / (1.0 + g);
    double& s1 = ladder[0];
    double& s2 = ladder[1];
    double& s3 = ladder[2];
    double& s4 = ladder[3];
    const double S = (G * G * G * s1 + G * G * s2 + G * s3 + s4) / (1.0 + g);
    const double u = (x - k * S) / (1.0 + k * (G * G * G * G));
    const double x1 = std::tanh(u);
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
    const double tap = poles <= 1 ? y1 : poles == 2 ? y2s : poles == 3 ? y3 : y4;

    double Y = J * 3.4375 * tap;
    if (resMode != 1 && drive >= 0.0)
        Y *= std::pow(10.0, -0.85 * std::pow(std::min(drive, 1.0), 1.2) * 13.3 / 20.0);
    const double filtered = postFilter.process(Y);

    return (1.0 - (1.0 - velocity) * velToAmp) * ampEnv.value * filtered * 1.25;
}

} // namespace sorkel
