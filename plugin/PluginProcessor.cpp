#include "plugin/PluginProcessor.h"

#include "plugin/PluginEditor.h"

#include <cmath>
#include <type_traits>

namespace
{
// The value-tree state copies parameter values into its tree lazily, from a timer on the message
// thread. A plug-in format wrapper may create and destroy the processor on a host thread while the
// message thread runs timers, and JUCE 7.0.5 calls each timer callback outside the timer list's
// lock: the value-tree state's destructor stops its timer and frees the tree while that flush may
// still be writing into it. Sorkel never needs the lazy flush, since every save, program and
// restore goes through copyState and replaceState, which bring the tree up to date under the
// value-tree state's own lock. So the timer stops for good the moment the value-tree state exists
// (its Timer base is private; the cast reaches it), and no flush can outlive the processor.
// Code reading the live tree for parameter values takes copyState instead.
void stopLazyTreeFlush(juce::AudioProcessorValueTreeState& state)
{
    ((juce::Timer*) &state)->stopTimer();
}
} // namespace

SorkelProcessor::SorkelProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, juce::Identifier("Sorkel"), sorkel::createLayout())
{
    stopLazyTreeFlush(apvts);
    for (auto& c : ccMap) c.store(-1);

    vp.range[0] = raw("o1Range");
    vp.range[1] = raw("o2Range");
    vp.range[2] = raw("o3Range");
    vp.wave[0] = raw("o1Wave");
    vp.wave[1] = raw("o2Wave");
    vp.wave[2] = raw("o3Wave");
    vp.level[0] = raw("o1Level");
    vp.level[1] = raw("o2Level");
    vp.level[2] = raw("o3Level");
    vp.tune2 = raw("o2Tune");
    vp.tune3 = raw("o3Tune");
    vp.subLevel = raw("subLevel");
    vp.subOct = raw("subOct");
    vp.subWidth = raw("subWidth");
    vp.noise = raw("noise");
    vp.drive = raw("drive");
    vp.cutoff = raw("cutoff");
    vp.emph = raw("emph");
    vp.contour = raw("contour");
    vp.slope = raw("slope");
    vp.resMode = raw("resMode");
    vp.keyTrk = raw("keyTrk");
    vp.velFlt = raw("velFlt");
    vp.fA = raw("fA");
    vp.fD = raw("fD");
    vp.fS = raw("fS");
    vp.fR = raw("fR");
    vp.aA = raw("aA");
    vp.aD = raw("aD");
    vp.aS = raw("aS");
    vp.aR = raw("aR");
    vp.velAmp = raw("velAmp");
    vp.glide = raw("glide");
    vp.glideMode = raw("glideMode");
    vp.lfoRate = raw("lfoRate");
    vp.lfoWave = raw("lfoWave");
    vp.vibrato = raw("vibrato");
    vp.lfoFlt = raw("lfoFlt");
    vp.drift = raw("drift");
    vp.bendRng = raw("bendRng");

    pp.mode = raw("player");
    pp.hold = raw("hold");
    pp.arpRate = raw("arpRate");
    pp.arpMode = raw("arpMode");
    pp.arpOct = raw("arpOct");
    pp.arpGate = raw("arpGate");
    pp.arpSwing = raw("arpSwing");
    pp.tempo = raw("tempo");
    pp.seqLen = raw("seqLen");
    pp.seqScale = raw("seqScale");
    for (int i = 0; i < 16; ++i)
    {
        const auto s = "s" + juce::String(i + 1);
        pp.note[i] = raw((s + "Note").toRawUTF8());
        pp.on[i] = raw((s + "On").toRawUTF8());
        pp.slide[i] = raw((s + "Sl").toRawUTF8());
        pp.accent[i] = raw((s + "Ac").toRawUTF8());
    }

    mixOn = raw("mixOn");
    tame = raw("tame");
    master = raw("master");
    dlyOn = raw("dlyOn");
    dlySend = raw("dlySend");
    revOn = raw("revOn");
    revSend = raw("revSend");
    dlyDiv = raw("dlyDiv");

    fxp.compOn = raw("compOn");
    fxp.compType = raw("compType");
    fxp.compAmt = raw("compAmt");
    fxp.compOut = raw("compOut");
    fxp.eqOn = raw("eqOn");
    fxp.eqBass = raw("eqBass");
    fxp.eqTreble = raw("eqTreble");
    fxp.chorOn = raw("chorOn");
    fxp.chorSpeed = raw("chorSpeed");
    fxp.chorDepth = raw("chorDepth");
    fxp.chorMix = raw("chorMix");
    fxp.dlySync = raw("dlySync");
    fxp.dlyTime = raw("dlyTime");
    fxp.dlyRegen = raw("dlyRegen");
    fxp.dlyTone = raw("dlyTone");
    fxp.revSize = raw("revSize");
    fxp.revSus = raw("revSus");

    resetMidiMap();
    refreshAudioMap();

    const auto& params = getParameters();
    const size_t count = (size_t) params.size();
    overflowValue = std::make_unique<std::atomic<float>[]>(count);
    overflowEpoch = std::make_unique<std::atomic<unsigned>[]>(count);
    overflowPending = std::make_unique<std::atomic<bool>[]>(count);
    for (auto* param : params)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(param);
        rangedParams.push_back(ranged);
        rawValues.push_back(ranged != nullptr ? apvts.getRawParameterValue(ranged->getParameterID()) : nullptr);
    }
    gestureRest.assign(count, -1);
    treeBehind.assign(count, 0);
    notifier.startTimer(notifyIntervalMs);
}

SorkelProcessor::~SorkelProcessor()
{
    {
        const juce::ScopedLock stopping(notifierLock);
        notifierStopped = true;
        notifier.stopTimer();
    }
    // Every gesture a learned controller opened is closed, as a host expects.
    for (size_t p = 0; p < gestureRest.size(); ++p)
        if (gestureRest[p] >= 0) getParameters()[(int) p]->endChangeGesture();
}

SorkelProcessor::RawParam SorkelProcessor::raw(const char* id) const
{
    RawParam p;
    p.value = apvts.getRawParameterValue(id);
    jassert(p.value != nullptr);
    if (auto* param = dynamic_cast<juce::RangedAudioParameter*>(apvts.getParameter(id)))
        p.fallback = param->convertFrom0to1(param->getDefaultValue());
    return p;
}

juce::AudioProcessorEditor* SorkelProcessor::createEditor()
{
    return new SorkelEditor(*this);
}

bool SorkelProcessor::isBusesLayoutSupported(const BusesLayout& layout) const
{
    const auto out = layout.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

// ---------------------------------------------------------------------------------------------
// Preparation

void SorkelProcessor::designDecimator()
{
    firCoefs = sorkel::designDecimator();
    firHistory.assign(2 * firTaps, 0.0);
    firPos = 0;
}

void SorkelProcessor::prepareToPlay(double sr, int maxBlock)
{
    sampleRate = sr;
    voice.prepare(sr);
    player.reset(sr);

    mixStage.prepare(sr);
    fx.prepare(sr);

    designDecimator();

    for (auto* b : {&mainBuffer, &chorusBuffer, &sendBuffer, &delayReturn, &reverbReturn})
        if (b->getNumChannels() != 2 || b->getNumSamples() != maxBlock)
            b->setSize(2, juce::jmax(0, maxBlock));

    masterGain.reset(sr, 0.05);
    masterGain.setCurrentAndTargetValue(masterTarget());
    uiSampleRate.store(sr);
}

double SorkelProcessor::masterTarget() const
{
    const double db = master.get();
    return db <= -100.0 ? 0.0 : std::pow(10.0, db * 0.05);
}

// ---------------------------------------------------------------------------------------------
// Per-block parameter intake

sorkel::VoiceSettings SorkelProcessor::readVoiceParams() const
{
    static const double kt[4] = {0.0, 0.33, 0.67, 1.0}; // key-track amounts
    static const double br[4] = {1.0, 2.0, 7.0, 12.0};  // bend ranges, semitones

    sorkel::VoiceSettings s;
    for (int i = 0; i < 3; ++i)
    {
        s.range[i] = vp.range[i].index();
        s.wave[i] = vp.wave[i].get();
        s.level[i] = vp.level[i].get();
    }
    s.tune[0] = 0.0;
    s.tune[1] = vp.tune2.get();
    s.tune[2] = vp.tune3.get();
    s.subLevel = vp.subLevel.get();
    s.subWidth = vp.subWidth.get();
    s.subOctaves = vp.subOct.index() + 1;
    s.noiseLevel = vp.noise.get();
    s.drive = vp.drive.get();
    s.cutoffHz = vp.cutoff.get();
    s.emphasis = vp.emph.get();
    s.contour = vp.contour.get();
    s.keyTrack = kt[juce::jlimit(0, 3, vp.keyTrk.index())];
    s.velToFilter = vp.velFlt.get();
    s.poles = vp.slope.index() + 1;
    s.resMode = static_cast<sorkel::ResonanceMode>(vp.resMode.index());
    s.fAttack = vp.fA.get();
    s.fDecay = vp.fD.get();
    s.fSustain = vp.fS.get();
    s.fRelease = vp.fR.get();
    s.aAttack = vp.aA.get();
    s.aDecay = vp.aD.get();
    s.aSustain = vp.aS.get();
    s.aRelease = vp.aR.get();
    s.velToAmp = vp.velAmp.get();
    // Compared as the stored float, so the control's minimum (0.001 s) means no glide.
    const float glide = vp.glide.get();
    s.glideTime = glide > 0.0015f ? (double) glide : 0.0;
    s.glideMode = static_cast<sorkel::GlideMode>(vp.glideMode.index());
    s.lfoRate = vp.lfoRate.get();
    s.lfoSquare = vp.lfoWave.index();
    s.vibrato = vp.vibrato.get();
    s.lfoToFilter = vp.lfoFlt.get();
    s.driftAmount = vp.drift.get();
    s.bendRange = br[juce::jlimit(0, 3, vp.bendRng.index())];
    return s;
}

void SorkelProcessor::readPlayerParams()
{
    sorkel::PlayerParams p;
    p.mode = static_cast<sorkel::PlayerMode>(pp.mode.index());
    p.arpMode = static_cast<sorkel::ArpMode>(pp.arpMode.index());
    p.octaves = pp.arpOct.index() + 1;
    p.stepBeats = sorkel::rateToBeats(pp.arpRate.index());
    p.gate = pp.arpGate.get();
    p.swing = pp.arpSwing.get();
    p.hold = pp.hold.on();
    p.tempo = pp.tempo.get();
    p.seqLen = pp.seqLen.index();
    const int scale = pp.seqScale.index();
    for (int i = 0; i < 16; ++i)
    {
        // Step offsets are snapped relative to the held key, which acts as the tonic.
        p.stepNote[i] = sorkel::snapToScale(pp.note[i].index(), scale);
        p.stepOn[i] = pp.on[i].on();
        p.stepSlide[i] = pp.slide[i].on();
        p.stepAccent[i] = pp.accent[i].on();
    }
    player.applyParams(p, voice);
}

void SorkelProcessor::readTempo()
{
    double bpm = pp.tempo.get();
    bool synced = false;
    double beat = 0.0;
    if (auto* head = getPlayHead())
    {
        if (const auto pos = head->getPosition())
        {
            if (const auto hostBpm = pos->getBpm(); hostBpm.hasValue() && *hostBpm > 1.0) bpm = *hostBpm;
            const auto ppq = pos->getPpqPosition();
            synced = pos->getIsPlaying() && ppq.hasValue();
            if (synced) beat = *ppq;
        }
    }
    player.setClock(bpm, synced, beat);
    uiBpm.store((float) player.bpm);
    uiSynced.store(player.synced);
}

// ---------------------------------------------------------------------------------------------
// The block loop

void SorkelProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    if (mainBuffer.getNumSamples() < n)
        for (auto* b : {&mainBuffer, &chorusBuffer, &sendBuffer, &delayReturn, &reverbReturn})
            b->setSize(2, n);

    refreshAudioMap();

    // The on-screen wheels post their latest position; only that one counts. It is handled
    // right after the host's events at sample 0 and before the on-screen keys (which the
    // keyboard state adds behind the host's events), without going into the host's buffer.
    const int bendValue = pendingBend.exchange(-1);
    const int modValue = pendingMod.exchange(-1);
    int wheelSlot = -1; // the wheels act before the event with this index, -1: no wheel moved
    int hostEvents = 0;
    if (bendValue >= 0 || modValue >= 0)
    {
        wheelSlot = 0;
        for (const auto meta : midi)
        {
            ++hostEvents;
            if (meta.samplePosition <= 0) ++wheelSlot;
        }
    }

    keyboardState.processNextMidiBuffer(midi, 0, n, true);

    // In an empty block the keyboard state queues its events before sample 0, ahead of the
    // host's events at 0.
    if (wheelSlot >= 0 && n == 0) wheelSlot += midi.getNumEvents() - hostEvents;

    voice.applySettings(readVoiceParams());
    readPlayerParams();
    readTempo();
    mixStage.setTame(mixOn.on() ? (double) tame.get() : 0.0);

    auto event = midi.cbegin();
    const auto end = midi.cend();
    double* out = n > 0 ? mainBuffer.getWritePointer(0) : nullptr;
    const double* h = firCoefs.data();
    double* history = firHistory.data();

    // The block runs in three passes. The first handles the events, the player and the voice and
    // keeps, per sample, the voice's two samples and what the mix stage reads of the voice; the
    // second decimates; the third runs the mix stage. None reads anything a later one writes
    // during the block, so this is the same order of work per sample, only with each stage's
    // steps back to back. The scratch buffers are free until runFx.
    double* first = n > 0 ? mainBuffer.getWritePointer(1) : nullptr;
    double* second = n > 0 ? chorusBuffer.getWritePointer(0) : nullptr;
    double* cutoffs = n > 0 ? chorusBuffer.getWritePointer(1) : nullptr;
    double* feedbacks = n > 0 ? sendBuffer.getWritePointer(0) : nullptr;
    double* notes = n > 0 ? sendBuffer.getWritePointer(1) : nullptr;
    // The voice renders in stretches: from one sample's events to the next event, or a sample
    // at a time while the player runs (it may play or stop a note on any sample). Within a
    // stretch nothing but the voice acts, so a stretch gives what sample-by-sample ticking
    // gives.
    int handled = 0;
    const auto dispatch = [&](const juce::MidiMessageMetadata& meta)
    {
        if (handled++ == wheelSlot) applyWheels(bendValue, modValue);
        handleMidi(meta.data, meta.numBytes);
    };
    for (int i = 0; i < n;)
    {
        for (; event != end && (*event).samplePosition <= i; ++event) dispatch(*event);
        if (handled <= wheelSlot)
        {
            applyWheels(bendValue, modValue);
            wheelSlot = -1;
        }

        player.advance(voice);

        int stop = i + 1;
        if (player.isOff()) stop = event != end ? juce::jlimit(i + 1, n, (*event).samplePosition) : n;
        voice.renderPairs(
            sorkel::MonoVoice::PairOutputs{first + i, second + i, cutoffs + i, feedbacks + i, notes + i},
            stop - i);
        i = stop;
    }

    const int poles = voice.settings.poles; // a per-block setting
    for (int i = 0; i < n; ++i)
    {
        // Two voice samples per output sample; the history is kept twice so the 63 taps read
        // contiguous cells without wrapping.
        for (const double v : {first[i], second[i]})
        {
            history[firPos] = v;
            history[firPos + firTaps] = v;
            firPos = firPos + 1 == firTaps ? 0 : firPos + 1;
        }
        out[i] = sorkel::decimatorDot(h, history + firPos);
    }
    mixStage.process(out, cutoffs, feedbacks, notes, poles, n);

    // Whatever the loop did not reach (events past the end, or all of them in an empty block,
    // where the keyboard state queues its events before sample 0) is handled now.
    for (; event != end; ++event) dispatch(*event);
    if (handled <= wheelSlot) applyWheels(bendValue, modValue);

    tameDepth.store((float) mixStage.tameDepth);
    uiCutoffHz.store((float) voice.displayCutoffHz);
    uiFeedback.store((float) voice.displayFeedback);
    uiGain.store((float) voice.displayGain);
    uiPoles.store(voice.settings.poles);
    uiNoteHz.store((float) (440.0 * std::pow(2.0, (voice.currentNote - 69.0) / 12.0)));
    uiVelocity.store((float) voice.velocity);
    uiGate.store(voice.gate);
    currentStep.store(
        player.params.mode == sorkel::PlayerMode::sequencer && !player.held.empty() ? player.seqStep : -1);
    if (!player.held.empty()) lastHeldNote.store(player.held.back().note);

    runFx(n);

    // Final mix: the returns are fully wet, so the send levels act as their return levels.
    const bool delayHeard = dlyOn.on(), reverbHeard = revOn.on();
    const double ds = delayHeard ? (double) dlySend.get() : 0.0;
    const double rs = reverbHeard ? (double) revSend.get() * 1.2 : 0.0;
    masterGain.setTargetValue(masterTarget());

    const int outChannels = buffer.getNumChannels();
    float peak = 0.0f;
    if (n > 0 && outChannels > 0)
    {
        const double* mainL = mainBuffer.getReadPointer(0);
        const double* mainR = mainBuffer.getReadPointer(1);
        const double* dL = delayReturn.getReadPointer(0);
        const double* dR = delayReturn.getReadPointer(1);
        const double* rL = reverbReturn.getReadPointer(0);
        const double* rR = reverbReturn.getReadPointer(1);
        float* hostL = buffer.getWritePointer(0);
        float* hostR = outChannels > 1 ? buffer.getWritePointer(1) : nullptr;
        // With both effects off their returns hold zeros and both send levels are 0, so each
        // return term is +0 and the sum is the main signal plus 0: the loop skips reading them.
        auto mix = [&](auto withReturns)
        {
            for (int i = 0; i < n; ++i)
            {
                const double m = masterGain.getNextValue();
                double L, R;
                if constexpr (decltype(withReturns)::value)
                {
                    L = (mainL[i] + dL[i] * ds + rL[i] * rs) * m;
                    R = (mainR[i] + dR[i] * ds + rR[i] * rs) * m;
                }
                else
                {
                    L = (mainL[i] + 0.0) * m;
                    R = (mainR[i] + 0.0) * m;
                }
                if (hostR != nullptr)
                {
                    hostL[i] = (float) L;
                    hostR[i] = (float) R;
                }
                else
                    hostL[i] = (float) ((L + R) * 0.5);
                peak = juce::jmax(peak, (float) std::abs(L));
            }
        };
        if (delayHeard || reverbHeard)
            mix(std::true_type{});
        else
            mix(std::false_type{});
    }
    outputPeak.store(peak);

    // Scope feed: a mono copy of what was written, as far as the reader has made room.
    if (n > 0 && outChannels > 0)
    {
        int start1, size1, start2, size2;
        scopeFifo.prepareToWrite(n, start1, size1, start2, size2);
        const float* c0 = buffer.getReadPointer(0);
        const float* c1 = outChannels > 1 ? buffer.getReadPointer(1) : nullptr;
        auto copy = [&](int dest, int count, int from)
        {
            for (int k = 0; k < count; ++k)
                scopeBuffer[(size_t) (dest + k)] =
                    c1 != nullptr ? (c0[from + k] + c1[from + k]) * 0.5f : c0[from + k];
        };
        copy(start1, size1, 0);
        copy(start2, size2, size1);
        scopeFifo.finishedWrite(size1 + size2);
    }
}

// ---------------------------------------------------------------------------------------------
// MIDI

void SorkelProcessor::handleMidi(const juce::MidiMessage& m)
{
    refreshAudioMap();
    handleMidi(m.getRawData(), m.getRawDataSize());
}

void SorkelProcessor::handleMidi(const juce::uint8* data, int size)
{
    if (data == nullptr || size < 1) return;
    const int status = data[0];
    const int kind = status & 0xF0;
    // Notes, controllers and the pitch wheel all carry two data bytes; everything else
    // (aftertouch, program change, channel pressure, system and stray data bytes) is ignored.
    if (kind != 0x80 && kind != 0x90 && kind != 0xB0 && kind != 0xE0) return;
    if (size < 3 || ((data[1] | data[2]) & 0x80) != 0) return;
    const int d1 = data[1], d2 = data[2];

    if (kind == 0x90 && d2 > 0)
    {
        const float v = (float) d2 / 127.0f;
        if (player.isOff())
            voice.noteOn(d1, v, false);
        else
            player.keyDown(d1, v);
    }
    else if (kind == 0x80 || kind == 0x90)
    {
        if (player.isOff())
            voice.noteOff(d1);
        else
            player.keyUp(d1);
    }
    else if (kind == 0xB0)
    {
        if (d1 == 123 || d1 == 120) // all notes off, all sound off
            player.allNotesOff(voice);
        else
            handleController(d1, d2);
    }
    else
    {
        voice.bend = ((d2 << 7 | d1) - 8192) / 8192.0;
    }
}

void SorkelProcessor::handleController(int c, int x)
{
    // Bank select (0 and 32) and the channel-mode messages never become bound.
    if (c <= 119 && c != 0 && c != 32 && learnTarget.load() >= 0)
    {
        const int target = learnTarget.exchange(-1);
        if (target >= 0)
        {
            for (size_t k = 0; k < ccMap.size(); ++k)
            {
                if (ccMap[k].load() == target) ccMap[k].store(-1);
                if (audioMap[k] == target) audioMap[k] = -1;
            }
            ccMap[(size_t) c].store(target);
            audioMap[(size_t) c] = target;
            ++mapVersion;
        }
    }

    const int p = audioMap[(size_t) c];
    const auto& params = getParameters();
    if (p < 0)
    {
        if (c == 1) voice.modWheel = x / 127.0;
    }
    else if (p < params.size() && rangedParams[(size_t) p] != nullptr)
    {
        // The value acts at once, as the host's own value would: the parameter takes it (the
        // parameter classes store it without locking) and so does the value the blocks read,
        // converted as the value-tree state converts it. Host and editor hear of it on the
        // message thread.
        auto* param = rangedParams[(size_t) p];
        const float value = (float) x / 127.0f;
        param->setValue(value);
        if (auto* rawValue = rawValues[(size_t) p]) rawValue->store(param->convertFrom0to1(param->getValue()));
        queueLearnedChange(p, value);
    }
}

void SorkelProcessor::queueLearnedChange(int p, float value) noexcept
{
    // Read after the value is written: a restore that opens a new epoch after this point also
    // rewrote the value, so the change is rightly dropped.
    const unsigned epoch = changeEpoch.load();
    if (!overflowPending[(size_t) p].load())
    {
        const unsigned write = changeWrite.load(std::memory_order_relaxed);
        if (write - changeRead.load(std::memory_order_acquire) < changeQueueSize)
        {
            changeQueue[write % changeQueueSize] = {p, value, epoch};
            changeWrite.store(write + 1, std::memory_order_release);
            return;
        }
    }
    // Full (or this parameter already waits in its slot): keep its latest value only.
    overflowValue[(size_t) p].store(value);
    overflowEpoch[(size_t) p].store(epoch);
    overflowPending[(size_t) p].store(true);
}

void SorkelProcessor::dropLearnedChanges() noexcept
{
    ++changeEpoch;
}

void SorkelProcessor::deliverLearnedChanges()
{
    const auto& params = getParameters();
    const unsigned epoch = changeEpoch.load();
    std::vector<char> moved(gestureRest.size(), 0);
    const auto tell = [&](int p, float value)
    {
        auto* param = params[p];
        if (gestureRest[(size_t) p] < 0) param->beginChangeGesture();
        gestureRest[(size_t) p] = 0;
        moved[(size_t) p] = 1;
        treeBehind[(size_t) p] = 1;
        param->sendValueChangedMessageToListeners(value);
    };

    const unsigned write = changeWrite.load(std::memory_order_acquire);
    unsigned read = changeRead.load(std::memory_order_relaxed);
    for (; read != write; ++read)
    {
        const LearnedChange change = changeQueue[read % changeQueueSize];
        changeRead.store(read + 1, std::memory_order_release);
        if (change.epoch == epoch) tell(change.param, change.value);
    }
    for (size_t p = 0; p < gestureRest.size(); ++p)
        if (overflowPending[p].exchange(false))
        {
            const float value = overflowValue[p].load();
            if (overflowEpoch[p].load() == epoch) tell((int) p, value);
        }

    // The tree is written under the state lock; while a host thread holds it the values wait
    // for the next tick rather than the message thread waiting.
    if (const juce::ScopedTryLock writing(stateLock); writing.isLocked()) bringTreeUpToDate();

    for (size_t p = 0; p < gestureRest.size(); ++p)
        if (gestureRest[p] >= 0 && moved[p] == 0 && ++gestureRest[p] >= gestureRestTicks)
        {
            gestureRest[p] = -1;
            params[(int) p]->endChangeGesture();
        }
}

void SorkelProcessor::applyWheels(int bendValue, int modValue)
{
    if (bendValue >= 0) voice.bend = ((bendValue & 0x3FFF) - 8192) / 8192.0;
    if (modValue >= 0) handleController(1, modValue & 0x7F);
}

void SorkelProcessor::refreshAudioMap() noexcept
{
    const unsigned before = mapWrites.load();
    if ((before & 1u) != 0) return; // a whole map is being written: keep the last one
    std::array<int, 128> copy;
    for (size_t k = 0; k < copy.size(); ++k) copy[k] = ccMap[k].load();
    if (mapWrites.load() == before) audioMap = copy;
}

void SorkelProcessor::publishMidiMap(const std::array<int, 128>& map)
{
    const juce::ScopedLock writing(mapWriteLock);
    mapWrites.fetch_add(1);
    for (size_t k = 0; k < map.size(); ++k) ccMap[k].store(map[k]);
    mapWrites.fetch_add(1);
    ++mapVersion;
}

void SorkelProcessor::resetMidiMap()
{
    std::array<int, 128> map;
    map.fill(-1);
    map[1] = sorkel::parameterIndex(*this, "cutoff");
    publishMidiMap(map);
}

// ---------------------------------------------------------------------------------------------
// Effects

float SorkelProcessor::syncedDelayA() const
{
    return aw::syncedDelayTime(player.bpm, dlyDiv.index(), sampleRate);
}

void SorkelProcessor::runFx(int n)
{
    if (n <= 0) return;
    double* mainL = mainBuffer.getWritePointer(0);
    double* mainR = mainBuffer.getWritePointer(1);

    // 1. The voice is mono: both channels start from it.
    juce::FloatVectorOperations::copy(mainR, mainL, n);

    // 2. Compressor and its output gain.
    if (fxp.compOn.on())
    {
        const float amount = fxp.compAmt.get();
        if (fxp.compType.index() == 0)
        {
            fx.morbido.amount = amount;
            double* io[2] = {mainL, mainR};
            fx.morbido.processDoubleReplacing(io, io, n);
        }
        else
        {
            fx.deciso.amount = amount;
            fx.deciso.process(mainL, mainR, n);
        }
        const double outDb = fxp.compOut.get();
        const double g = outDb <= -100.0 ? 0.0 : std::pow(10.0, outDb * 0.05);
        juce::FloatVectorOperations::multiply(mainL, g, n);
        juce::FloatVectorOperations::multiply(mainR, g, n);
    }

    // 3. EQ.
    if (fxp.eqOn.on())
    {
        fx.eq.setControls(fxp.eqTreble.get(), fxp.eqBass.get());
        fx.eq.process(mainL, mainR, n);
    }

    // 4. Chorus, on the band above 200 Hz only.
    if (fxp.chorOn.on())
    {
        double* bandL = chorusBuffer.getWritePointer(0);
        double* bandR = chorusBuffer.getWritePointer(1);
        double* dryHigh = sendBuffer.getWritePointer(0);
        for (int i = 0; i < n; ++i)
        {
            const double x = mainL[i];
            const double low = fx.chorusSplit.process(x);
            const double high = x - low;
            mainL[i] = mainR[i] = low;
            bandL[i] = bandR[i] = high;
        }
        juce::FloatVectorOperations::copy(dryHigh, bandL, n);
        fx.chorus.speed = fxp.chorSpeed.get();
        fx.chorus.depth = fxp.chorDepth.get();
        fx.chorus.process(bandL, bandR, n);
        const double m = fxp.chorMix.get();
        for (int i = 0; i < n; ++i)
        {
            mainL[i] += dryHigh[i] * (1.0 - m) + bandL[i] * m;
            mainR[i] += dryHigh[i] * (1.0 - m) + bandR[i] * m;
        }
    }

    double* sendL = sendBuffer.getWritePointer(0);
    double* sendR = sendBuffer.getWritePointer(1);

    // 5-6. Delay send and echo. (The filter is copied into a local so its state stays in
    // registers rather than being reloaded after every store to the buffer.)
    {
        sorkel::Biquad hp = fx.delaySendHp;
        for (int i = 0; i < n; ++i) sendL[i] = sendR[i] = hp.process(mainL[i]);
        fx.delaySendHp = hp;
    }
    if (dlyOn.on())
    {
        fx.delay.time = fxp.dlySync.on() ? syncedDelayA() : fxp.dlyTime.get();
        fx.delay.regen = fxp.dlyRegen.get();
        fx.delay.tone = fxp.dlyTone.get();
        fx.delay.process(sendL, sendR, delayReturn.getWritePointer(0), delayReturn.getWritePointer(1), n);
    }
    else
    {
        // A return whose effect is off is zeroed once; a whole-buffer clear sets its cleared flag
        // and later blocks skip it (JUCE's clear(start, num) does exactly that).
        delayReturn.clear(0, n);
    }

    // 7-8. Reverb send and reverb. The two send high-passes share their design, their input and
    // so their state: the reverb's send is the delay's, still in the send buffer (the delay only
    // reads it), and its filter takes the delay's state.
    fx.reverbSendHp = fx.delaySendHp;
    if (revOn.on())
    {
        fx.reverb.size = fxp.revSize.get();
        fx.reverb.sustain = fxp.revSus.get();
        fx.reverb.process(sendL, sendR, reverbReturn.getWritePointer(0), reverbReturn.getWritePointer(1), n);
    }
    else
        reverbReturn.clear(0, n);
}
