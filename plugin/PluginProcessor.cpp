#include "plugin/PluginProcessor.h"

#include "plugin/PluginEditor.h"

#include <algorithm>
#include <cmath>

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
        rawValues.push_back(ranged != nullptr ? apvts.getRawParameterValue(ranged->getParameterID())
                                              : nullptr);
    }
    gestureRest.assign(count, -1);
    treeBehind.assign(count, 0);
    for (auto* ranged : rangedParams)
        if (ranged != nullptr) apvts.addParameterListener(ranged->getParameterID(), &parameterWatch);
    notifier.startTimer(notifyIntervalMs);
}

SorkelProcessor::~SorkelProcessor()
{
    for (auto* ranged : rangedParams)
        if (ranged != nullptr) apvts.removeParameterListener(ranged->getParameterID(), &parameterWatch);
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

void SorkelProcessor::prepareToPlay(double sr, int maxBlock)
{
    sampleRate = sr;
    parameterMoved(); // the settings are made afresh for the first block
    engine.prepare(sr, maxBlock);
    engine.setMasterGainNow(masterTarget());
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
    sorkel::PlayerParams& p = settings.player;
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
    settings.clock = {bpm, synced, beat};
}

void SorkelProcessor::readFxParams()
{
    sorkel::FxSettings& f = settings.fx;
    f.compressorOn = fxp.compOn.on();
    f.compressorType = fxp.compType.index();
    f.compressorAmount = fxp.compAmt.get();
    f.compressorOutputDb = fxp.compOut.get();
    f.eqOn = fxp.eqOn.on();
    f.eqBassDb = fxp.eqBass.get();
    f.eqTrebleDb = fxp.eqTreble.get();
    f.chorusOn = fxp.chorOn.on();
    f.chorusSpeed = fxp.chorSpeed.get();
    f.chorusDepth = fxp.chorDepth.get();
    f.chorusMix = fxp.chorMix.get();
    f.delayOn = dlyOn.on();
    f.delaySync = fxp.dlySync.on();
    f.delayDivision = dlyDiv.index();
    f.delayTime = fxp.dlyTime.get();
    f.delayRegen = fxp.dlyRegen.get();
    f.delayTone = fxp.dlyTone.get();
    f.delaySend = dlySend.get();
    f.reverbOn = revOn.on();
    f.reverbSize = fxp.revSize.get();
    f.reverbSustain = fxp.revSus.get();
    f.reverbSend = revSend.get();
    settings.masterGain = masterTarget();
}

// ---------------------------------------------------------------------------------------------
// The block loop

void SorkelProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    // A host that breaks its promise of a largest block still gets one whole.
    if (engine.maxBlock() < n) engine.reserveBlock(n);

    refreshAudioMap();
    applyPendingTuning();

    // The on-screen wheels post their latest position; only that one counts. It is handled
    // right after the host's events at sample 0 and before the on-screen keys (which the
    // keyboard state adds behind the host's events), without going into the host's buffer.
    // (Looked at before taking, so a block with the wheels at rest writes nothing shared.)
    const int bendValue = pendingBend.load(std::memory_order_relaxed) >= 0 ? pendingBend.exchange(-1) : -1;
    const int modValue = pendingMod.load(std::memory_order_relaxed) >= 0 ? pendingMod.exchange(-1) : -1;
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

    // The voice, the player and the tamer take the parameters as the block starts; the MIDI
    // below (learned controllers) may still move the effects' and the master's for this block.
    // The settings are made again only when a parameter moved since the last block.
    // (The count is read before the values: a move stored after this point counts again.)
    const unsigned moves = parameterWatch.moves.load(std::memory_order_acquire);
    const bool moved = moves != settingsMoves;
    settingsMoves = moves;
    if (moved)
    {
        settings.voice = readVoiceParams();
        readPlayerParams();
        settings.mix.tame = mixOn.on() ? (double) tame.get() : 0.0;
    }
    readTempo();
    learnedMoved = false;

    // The host's events in order, the wheels at their slot, then the block (the rest of it,
    // when a full list of events already rendered a part).
    const int outChannels = buffer.getNumChannels();
    parts = {};
    parts.length = n;
    parts.parametersMoved = moved;
    if (n > 0 && outChannels > 0) parts.outL = buffer.getWritePointer(0);
    if (n > 0 && outChannels > 1) parts.outR = buffer.getWritePointer(1);
    eventCount = 0;
    int handled = 0;
    for (const auto meta : midi)
    {
        if (handled++ == wheelSlot) addWheels(bendValue, modValue);
        addEvent(toEvent(meta.data, meta.numBytes, meta.samplePosition));
    }
    if (handled <= wheelSlot) addWheels(bendValue, modValue);
    renderUpTo(n);

    // Each display value stands alone (the editor reads them one by one), so none needs to be
    // ordered against the others.
    const auto& d = engine.display;
    constexpr auto relaxed = std::memory_order_relaxed;
    tameDepth.store((float) d.tameDepth, relaxed);
    uiCutoffHz.store((float) d.cutoffHz, relaxed);
    uiFeedback.store((float) d.feedback, relaxed);
    uiGain.store((float) d.gain, relaxed);
    uiPoles.store(d.poles, relaxed);
    uiNoteHz.store((float) d.noteHz, relaxed);
    uiVelocity.store((float) d.velocity, relaxed);
    uiGate.store(d.gate, relaxed);
    currentStep.store(d.step, relaxed);
    if (d.heldNote >= 0) lastHeldNote.store(d.heldNote, relaxed);
    outputPeak.store(parts.peak, relaxed);

    // Scope feed: a mono copy of what was written, as far as the reader has made room.
    if (n > 0 && outChannels > 0)
    {
        int start1, size1, start2, size2;
        scopeFifo.prepareToWrite(n, start1, size1, start2, size2);
        const float* c0 = buffer.getReadPointer(0);
        const float* c1 = outChannels > 1 ? buffer.getReadPointer(1) : nullptr;
        float* scope = scopeBuffer.data();
        auto copy = [&](int dest, int count, int from)
        {
            float* to = scope + dest;
            const float* left = c0 + from;
            if (c1 == nullptr)
                std::copy(left, left + count, to);
            else
            {
                const float* right = c1 + from;
                for (int k = 0; k < count; ++k) to[k] = (left[k] + right[k]) * 0.5f;
            }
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
    engine.handleEvent(toEvent(data, size, 0));
}

sorkel::Event SorkelProcessor::toEvent(const juce::uint8* data, int size, int offset)
{
    sorkel::Event e;
    e.offset = offset;
    if (data == nullptr || size < 1) return e;
    const int status = data[0];
    const int kind = status & 0xF0;
    // Notes, controllers and the pitch wheel all carry two data bytes; everything else
    // (aftertouch, program change, channel pressure, system and stray data bytes) is ignored.
    if (kind != 0x80 && kind != 0x90 && kind != 0xB0 && kind != 0xE0) return e;
    if (size < 3 || ((data[1] | data[2]) & 0x80) != 0) return e;
    const int d1 = data[1], d2 = data[2];

    if (kind == 0x90 && d2 > 0)
        e = {offset, sorkel::EventKind::noteOn, d1, d2};
    else if (kind == 0x80 || kind == 0x90)
        e = {offset, sorkel::EventKind::noteOff, d1, 0};
    else if (kind == 0xB0)
    {
        if (d1 == 123 || d1 == 120) // all notes off, all sound off
            e.kind = sorkel::EventKind::allNotesOff;
        else
            e = controllerEvent(d1, d2, offset);
    }
    else
        e = {offset, sorkel::EventKind::pitchBend, d2 << 7 | d1, 0};
    return e;
}

sorkel::Event SorkelProcessor::controllerEvent(int c, int x, int offset)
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
        if (c == 1) return {offset, sorkel::EventKind::modWheel, x, 0};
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
        if (auto* rawValue = rawValues[(size_t) p])
            rawValue->store(param->convertFrom0to1(param->getValue()));
        learnedMoved = true; // the effects take it in this block,
        parameterMoved();    // the voice and the player in the next
        queueLearnedChange(p, value);
    }
    return {offset, sorkel::EventKind::none, 0, 0};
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

void SorkelProcessor::addWheels(int bendValue, int modValue)
{
    if (bendValue >= 0) addEvent({0, sorkel::EventKind::pitchBend, bendValue & 0x3FFF, 0});
    if (modValue >= 0) addEvent(controllerEvent(1, modValue & 0x7F, 0));
}

void SorkelProcessor::addEvent(sorkel::Event e)
{
    // The host's events come in time order, so everything gathered acts at or before this one.
    if (eventCount == eventCapacity) renderUpTo(e.offset);
    e.offset -= parts.rendered;
    events[(size_t) eventCount++] = e;
}

void SorkelProcessor::renderUpTo(int end)
{
    if (!parts.settingsSent)
    {
        // The effects and the master as the MIDI so far (learned controllers) left them.
        if (parts.parametersMoved || learnedMoved) readFxParams();
        engine.setSettings(settings);
        uiBpm.store((float) player.bpm, std::memory_order_relaxed);
        uiSynced.store(player.synced, std::memory_order_relaxed);
        parts.settingsSent = true;
    }
    const int from = parts.rendered;
    end = juce::jlimit(from, parts.length, end);
    engine.process(events.data(), eventCount, end - from, parts.outL != nullptr ? parts.outL + from : nullptr,
                   parts.outR != nullptr ? parts.outR + from : nullptr);
    parts.peak = from == 0 ? engine.display.peak : std::max(parts.peak, engine.display.peak);
    parts.rendered = end;
    eventCount = 0;
}

void SorkelProcessor::refreshAudioMap() noexcept
{
    const unsigned before = mapWrites.load();
    if ((before & 1u) != 0) return; // a whole map is being written: keep the last one
    // Nearly every block finds the map as it was: that is looked at first, without copying.
    int differs = 0;
    for (size_t k = 0; k < audioMap.size(); ++k)
        differs |= ccMap[k].load(std::memory_order_relaxed) ^ audioMap[k];
    if (differs == 0) return;
    std::array<int, 128> copy;
    for (size_t k = 0; k < copy.size(); ++k) copy[k] = ccMap[k].load();
    if (copy != audioMap && mapWrites.load() == before) audioMap = copy;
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
