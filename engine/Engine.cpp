#include "engine/Engine.h"
#include "dsp/WideClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sorkel
{

namespace
{

// The final mix of a block at a settled master level m into a stereo output, returning the
// block's peak: the same sums and products per sample as the general loop in Engine::process,
// in loops without a running value between samples, so the compiler widens them. The peak is
// the largest left-channel magnitude, as a running std::max over the float magnitudes has it
// (a NaN is passed over): the float of |L| is the magnitude of the float of L, and for floats
// that are not NaN the order of the magnitudes is the order of their bit patterns as integers.
SORKEL_WIDE_CLONES float mixSettled(const double* mL, const double* mR, const double* dL, const double* dR,
                                    const double* rL, const double* rR, double ds, double rs,
                                    bool withReturns, double m, float* outL, float* outR, int n) noexcept
{
    if (withReturns)
    {
        for (int i = 0; i < n; ++i) outL[i] = static_cast<float>((mL[i] + dL[i] * ds + rL[i] * rs) * m);
        for (int i = 0; i < n; ++i) outR[i] = static_cast<float>((mR[i] + dR[i] * ds + rR[i] * rs) * m);
    }
    else
    {
        for (int i = 0; i < n; ++i) outL[i] = static_cast<float>((mL[i] + 0.0) * m);
        for (int i = 0; i < n; ++i) outR[i] = static_cast<float>((mR[i] + 0.0) * m);
    }
    constexpr int32_t infinity = 0x7f800000;
    int32_t peak = 0;
    for (int i = 0; i < n; ++i)
    {
        int32_t bits;
        std::memcpy(&bits, outL + i, sizeof bits);
        bits &= 0x7fffffff;
        bits = bits > infinity ? 0 : bits;
        peak = bits > peak ? bits : peak;
    }
    float result;
    std::memcpy(&result, &peak, sizeof result);
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Preparation

void Engine::prepare(double rate, int maxBlockSize)
{
    sampleRate = rate;
    voice.prepare(rate);
    player.reset(rate);
    mixStage.prepare(rate);
    fx.prepare(rate);
    sendLeap.design(fx.delaySendHp);
    decimator.prepare();
    reserveBlock(std::max(0, maxBlockSize));
    masterRamp.reset(rate, 0.05);
}

void Engine::reset()
{
    voice.prepare(sampleRate);
    player.reset(sampleRate);
    mixStage.prepare(sampleRate);
    fx.prepare(sampleRate);
    decimator.reset();
    for (auto* b : {&mainL, &mainR, &chorusL, &chorusR, &sendL, &sendR, &delayL, &delayR, &reverbL, &reverbR})
        std::fill(b->begin(), b->end(), 0.0);
    delayReturnSilent = reverbReturnSilent = true;
    masterRamp.setCurrentAndTarget(settings.masterGain);
}

void Engine::reserveBlock(int n)
{
    capacity = n;
    for (auto* b : {&mainL, &mainR, &chorusL, &chorusR, &sendL, &sendR, &delayL, &delayR, &reverbL, &reverbR})
        b->assign(static_cast<size_t>(n), 0.0);
    delayReturnSilent = reverbReturnSilent = true;
}

void Engine::setSettings(const EngineSettings& s) noexcept
{
    settings = s;
    voice.applySettings(s.voice);
    player.applyParams(s.player, voice);
    player.setClock(s.clock.bpm, s.clock.synced, s.clock.beat);
    mixStage.setTame(s.mix.tame);
}

// ---------------------------------------------------------------------------------------------
// Events

void Engine::handleEvent(const Event& e) noexcept
{
    switch (e.kind)
    {
    case EventKind::noteOn:
    {
        const float v = static_cast<float>(e.data2) / 127.0f;
        if (player.isOff())
            voice.noteOn(e.data1, v, false);
        else
            player.keyDown(e.data1, v);
        break;
    }
    case EventKind::noteOff:
        if (player.isOff())
            voice.noteOff(e.data1);
        else
            player.keyUp(e.data1);
        break;
    case EventKind::allNotesOff:
        player.allNotesOff(voice);
        break;
    case EventKind::pitchBend:
        voice.bend = ((e.data1 & 0x3FFF) - 8192) / 8192.0;
        break;
    case EventKind::modWheel:
        voice.modWheel = e.data1 / 127.0;
        break;
    case EventKind::none:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// The block loop

void Engine::process(const Event* events, int count, int n, float* outL, float* outR) noexcept
{
    int e = 0;
    double* out = n > 0 ? mainL.data() : nullptr;

    // The block runs in three passes. The first handles the events, the player and the voice and
    // keeps, per sample, the voice's two samples and what the mix stage reads of the voice; the
    // second decimates; the third runs the mix stage. None reads anything a later one writes
    // during the block, so this is the same order of work per sample, only with each stage's
    // steps back to back. The scratch buffers are free until runFx.
    double* first = n > 0 ? mainR.data() : nullptr;
    double* second = n > 0 ? chorusL.data() : nullptr;
    double* cutoffs = n > 0 ? chorusR.data() : nullptr;
    double* feedbacks = n > 0 ? sendL.data() : nullptr;
    double* notes = n > 0 ? sendR.data() : nullptr;
    // The voice renders in stretches: from one sample's events and player action to the next
    // event or the next sample on which the player plays or ends a note (the player works that
    // out ahead from its clock). Within a stretch nothing but the voice acts, so a stretch gives
    // what sample-by-sample ticking gives.
    for (int i = 0; i < n;)
    {
        for (; e < count && events[e].offset <= i; ++e) handleEvent(events[e]);

        player.advance(voice);

        const int nextEvent = e < count ? std::clamp(events[e].offset, i + 1, n) : n;
        const int quiet = player.quietSamples(nextEvent - i - 1);
        player.passQuiet(quiet);
        const int stop = i + 1 + quiet;
        voice.renderPairs(
            MonoVoice::PairOutputs{first + i, second + i, cutoffs + i, feedbacks + i, notes + i}, stop - i);
        i = stop;
    }

    decimator.process(first, second, out, n);

    // Whatever the loop did not reach (events past the end, or all of them in an empty block)
    // is handled now. They act on the voice and the player, which nothing below reads but the
    // display.
    for (; e < count; ++e) handleEvent(events[e]);

    // With the "Morbido" compressor on, the mix stage hands it each sample in the same loop;
    // both channels start from the mono voice.
    const FxSettings& fs = settings.fx;
    const bool morbidoBehind = n > 0 && fs.compressorOn && fs.compressorType == 0;
    fx.morbido.amount = fs.compressorAmount;
    if (morbidoBehind)
    {
        mixStage.processThenMorbido(out, mainR.data(), cutoffs, feedbacks, notes, voice.settings.poles, n,
                                    fx.morbido);
    }
    else
        mixStage.process(out, cutoffs, feedbacks, notes, voice.settings.poles, n);

    publishDisplay();
    runFx(n, morbidoBehind);

    // Final mix: the returns are fully wet, so the send levels act as their return levels.
    const FxSettings& f = settings.fx;
    const bool delayHeard = f.delayOn, reverbHeard = f.reverbOn;
    const double ds = delayHeard ? f.delaySend : 0.0;
    const double rs = reverbHeard ? f.reverbSend * 1.2 : 0.0;
    masterRamp.setTarget(settings.masterGain);

    float peak = 0.0f;
    if (n > 0 && outL != nullptr)
    {
        const double* mL = mainL.data();
        const double* mR = mainR.data();
        const double* dL = delayL.data();
        const double* dR = delayR.data();
        const double* rL = reverbL.data();
        const double* rR = reverbR.data();
        // With both effects off their returns hold zeros and both send levels are 0, so each
        // return term is +0 and the sum is the main signal plus 0: the loop skips reading them.
        auto mix = [&](auto withReturns)
        {
            for (int i = 0; i < n; ++i)
            {
                const double m = masterRamp.next();
                double L, R;
                if constexpr (decltype(withReturns)::value)
                {
                    L = (mL[i] + dL[i] * ds + rL[i] * rs) * m;
                    R = (mR[i] + dR[i] * ds + rR[i] * rs) * m;
                }
                else
                {
                    L = (mL[i] + 0.0) * m;
                    R = (mR[i] + 0.0) * m;
                }
                if (outR != nullptr)
                {
                    outL[i] = static_cast<float>(L);
                    outR[i] = static_cast<float>(R);
                }
                else
                    outL[i] = static_cast<float>((L + R) * 0.5);
                peak = std::max(peak, static_cast<float>(std::abs(L)));
            }
        };
        if (masterRamp.settled() && outR != nullptr)
            peak = mixSettled(mL, mR, dL, dR, rL, rR, ds, rs, delayHeard || reverbHeard,
                              masterRamp.targetValue(), outL, outR, n);
        else if (delayHeard || reverbHeard)
            mix(std::true_type{});
        else
            mix(std::false_type{});
    }
    display.peak = peak;
}

void Engine::publishDisplay() noexcept
{
    display.tameDepth = mixStage.tameDepth;
    display.cutoffHz = voice.displayCutoffHz;
    display.feedback = voice.displayFeedback;
    display.gain = voice.displayGain;
    display.poles = voice.settings.poles;
    if (noteHzFor.moved(voice.currentNote)) noteHz = 440.0 * std::pow(2.0, (voice.currentNote - 69.0) / 12.0);
    display.noteHz = noteHz;
    display.velocity = voice.velocity;
    display.gate = voice.gate;
    display.step = player.params.mode == PlayerMode::sequencer && !player.held.empty() ? player.seqStep : -1;
    display.heldNote = player.held.empty() ? -1 : player.held.back().note;
}

// ---------------------------------------------------------------------------------------------
// Effects

float Engine::syncedDelayTime() const noexcept
{
    return aw::syncedDelayTime(player.bpm, settings.fx.delayDivision, sampleRate);
}

void Engine::runFx(int n, bool compressed) noexcept
{
    if (n <= 0) return;
    const FxSettings& f = settings.fx;
    double* ml = mainL.data();
    double* mr = mainR.data();

    // 1. The voice is mono: both channels start from it.
    if (!compressed) std::copy(ml, ml + n, mr);

    // 2. Compressor and its output gain.
    if (f.compressorOn)
    {
        if (f.compressorType == 0)
        {
            // Unless it already ran inside the mix stage's loop.
            if (!compressed)
            {
                double* io[2] = {ml, mr};
                fx.morbido.processDoubleReplacing(io, io, n);
            }
        }
        else
        {
            fx.deciso.amount = f.compressorAmount;
            fx.deciso.process(ml, mr, n);
        }
        const double outDb = f.compressorOutputDb;
        if (compressorGainFor.moved(outDb))
            compressorGain = outDb <= -100.0 ? 0.0 : std::pow(10.0, outDb * 0.05);
        const double g = compressorGain;
        // At 0 dB the product is the sample itself, bit for bit: the loops are skipped.
        if (g != 1.0)
        {
            for (int i = 0; i < n; ++i) ml[i] *= g;
            for (int i = 0; i < n; ++i) mr[i] *= g;
        }
    }

    // 3. EQ.
    if (f.eqOn)
    {
        fx.eq.setControls(f.eqTrebleDb, f.eqBassDb);
        fx.eq.process(ml, mr, n);
    }

    // 4. Chorus, on the band above 200 Hz only.
    if (f.chorusOn)
    {
        double* bandL = chorusL.data();
        double* bandR = chorusR.data();
        double* dryHigh = sendL.data();
        for (int i = 0; i < n; ++i)
        {
            const double x = ml[i];
            const double low = fx.chorusSplit.process(x);
            const double high = x - low;
            ml[i] = mr[i] = low;
            bandL[i] = bandR[i] = high;
        }
        std::copy(bandL, bandL + n, dryHigh);
        fx.chorus.speed = f.chorusSpeed;
        fx.chorus.depth = f.chorusDepth;
        fx.chorus.process(bandL, bandR, n);
        const double m = f.chorusMix;
        for (int i = 0; i < n; ++i)
        {
            ml[i] += dryHigh[i] * (1.0 - m) + bandL[i] * m;
            mr[i] += dryHigh[i] * (1.0 - m) + bandR[i] * m;
        }
    }

    double* sl = sendL.data();
    double* sr = sendR.data();

    // 5-6. Delay send and echo. (The filter is copied into a local so its state stays in
    // registers rather than being reloaded after every store to the buffer.) With the echo and
    // the reverb both off nothing hears the send, but the filter still runs on, so that either
    // one switched on later starts from the state it would have reached: only that state is
    // carried across the block.
    if (f.delayOn || f.reverbOn)
    {
        Biquad hp = fx.delaySendHp;
        for (int i = 0; i < n; ++i) sl[i] = sr[i] = hp.process(ml[i]);
        fx.delaySendHp = hp;
    }
    else
        sendLeap.advance(fx.delaySendHp, ml, n);
    if (f.delayOn)
    {
        fx.delay.time = f.delaySync ? syncedDelayTime() : f.delayTime;
        fx.delay.regen = f.delayRegen;
        fx.delay.tone = f.delayTone;
        fx.delay.process(sl, sr, delayL.data(), delayR.data(), n);
        delayReturnSilent = false;
    }
    else if (!delayReturnSilent)
    {
        // A return that is off holds zeros; once cleared it stays so until the effect runs.
        std::fill(delayL.begin(), delayL.end(), 0.0);
        std::fill(delayR.begin(), delayR.end(), 0.0);
        delayReturnSilent = true;
    }

    // 7-8. Reverb send and reverb. The two send high-passes share their design, their input and
    // so their state: the reverb's send is the delay's, still in the send buffer (the delay only
    // reads it), and its filter takes the delay's state.
    fx.reverbSendHp = fx.delaySendHp;
    if (f.reverbOn)
    {
        fx.reverb.size = f.reverbSize;
        fx.reverb.sustain = f.reverbSustain;
        fx.reverb.process(sl, sr, reverbL.data(), reverbR.data(), n);
        reverbReturnSilent = false;
    }
    else if (!reverbReturnSilent)
    {
        std::fill(reverbL.begin(), reverbL.end(), 0.0);
        std::fill(reverbR.begin(), reverbR.end(), 0.0);
        reverbReturnSilent = true;
    }
}

} // namespace sorkel
