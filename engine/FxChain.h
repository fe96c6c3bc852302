#pragma once
// The state of everything after the mix stage: the routing filters and the effect objects.
// Plain data owned by the engine; all delay memory lives inside these objects, so nothing
// is allocated while audio runs.

#include <algorithm>

#include "dsp/Biquad.h"
#include "fx/AirChorus.h"
#include "fx/BassTrebleEq.h"
#include "fx/ButterComp2.h"
#include "fx/MuComp.h"
#include "fx/TapeEcho.h"
#include "fx/Verbity2.h"

struct FxChain
{
    aw::ButterComp2 morbido; // compressor type "Morbido"
    aw::MuComp deciso;       // compressor type "Deciso"
    aw::BassTrebleEq eq;
    aw::AirChorus chorus;
    aw::TapeEcho delay;
    aw::Verbity2 reverb;

    sorkel::Biquad chorusSplit; // 200 Hz low-pass: the chorus only works above it
    sorkel::Biquad delaySendHp; // 180 Hz high-passes keep the low end out of echo and reverb
    sorkel::Biquad reverbSendHp;

    // This chain's own copy of the seed sequence: every chain draws the same seeds, in the same
    // order, whatever other chains in the process do.
    aw::SeedSequence seeds;
    // Where the sequence stands once construction has drawn its seeds. Every prepare draws from
    // here, so the noise after a host prepares a second time (or a restored session prepares
    // once) is the noise of the first prepare.
    aw::SeedSequence seedsForPrepare;

    FxChain() noexcept
    {
        resetAndSeed();
        seedsForPrepare = seeds;
    }

    void prepare(double sampleRate) noexcept
    {
        morbido.sampleRate = deciso.sampleRate = eq.sampleRate = sampleRate;
        chorus.sampleRate = delay.sampleRate = reverb.sampleRate = sampleRate;
        seeds = seedsForPrepare;
        resetAndSeed();

        const double d = 1.414; // Q = 0.707
        chorusSplit.setLowPass(std::min(200.0, 0.48 * sampleRate), sampleRate, d);
        delaySendHp.setHighPass(std::min(180.0, 0.48 * sampleRate), sampleRate, d);
        reverbSendHp = delaySendHp;
        chorusSplit.clear();
        delaySendHp.clear();
        reverbSendHp.clear();
    }

private:
    // Clears every effect and seeds the noise sources from this chain's sequence, always in
    // the same order (the reverb seeds itself in its reset), so a render is the same on every
    // run.
    void resetAndSeed() noexcept
    {
        morbido.reset();
        deciso.reset();
        eq.reset();
        chorus.reset();
        delay.reset();
        deciso.seed(seeds);
        eq.seed(seeds);
        chorus.seed(seeds);
        delay.seed(seeds);
        reverb.reset(seeds);
    }
};
