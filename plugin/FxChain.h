#pragma once
// The state of everything after the mix stage: the routing filters and the effect objects.
// Plain data owned by the processor; all delay memory lives inside these objects.

#include <algorithm>

#include "engine/Biquad.h"

struct FxChain
{
    sorkel::Biquad chorusSplit; // 200 Hz low-pass: the chorus only works above it
    sorkel::Biquad delaySendHp; // 180 Hz high-passes keep the low end out of echo and reverb
    sorkel::Biquad reverbSendHp;

    void prepare(double sampleRate) noexcept
    {
        const double d = 1.414; // Q = 0.707
        chorusSplit.setLowPass(std::min(200.0, 0.48 * sampleRate), sampleRate, d);
        delaySendHp.setHighPass(std::min(180.0, 0.48 * sampleRate), sampleRate, d);
        reverbSendHp = delaySendHp;
        chorusSplit.clear();
        delaySendHp.clear();
        reverbSendHp.clear();
    }

    // Seeds the effects' noise sources, always in the same order so renders repeat exactly.
    void seed() noexcept {}

    static float syncedDelayA(double bpm, int division, double sampleRate) noexcept
    {
        (void) bpm;
        (void) division;
        (void) sampleRate;
        return 0.0f;
    }
};
