#pragma once
// Small helpers the processor tests share: reading and setting parameters in real units and
// moving every parameter away from its default.

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace testsupport
{

inline juce::RangedAudioParameter& ranged(juce::AudioProcessorParameter* p)
{
    return *dynamic_cast<juce::RangedAudioParameter*>(p);
}

// The value the audio thread reads, in real units.
inline float real(SorkelProcessor& proc, const juce::String& id)
{
    return proc.apvts.getRawParameterValue(id)->load();
}

// Sets a parameter in real units (a choice by its index, a switch as 0 or 1), as a host does.
inline void setParam(SorkelProcessor& proc, const juce::String& id, float value)
{
    auto* p = proc.apvts.getParameter(id);
    ASSERT_NE(p, nullptr) << id;
    p->setValueNotifyingHost(p->convertTo0to1(value));
}

// A patch that sounds oscillator 1 alone through a wide open filter, with no drift, no
// resonance, no envelope on the cutoff and no effects that colour it.
inline void cleanPatch(SorkelProcessor& proc)
{
    setParam(proc, "o1Wave", 0.0f);
    setParam(proc, "o2Level", 0.0f);
    setParam(proc, "o3Level", 0.0f);
    setParam(proc, "subLevel", 0.0f);
    setParam(proc, "emph", 0.0f);
    setParam(proc, "contour", 0.0f);
    setParam(proc, "cutoff", 16000.0f);
    setParam(proc, "drift", 0.0f);
    setParam(proc, "compOn", 0.0f);
    setParam(proc, "eqOn", 0.0f);
}

// Moves every parameter away from its default; a different seed gives different values.
inline void scramble(SorkelProcessor& proc, int seed)
{
    juce::Random random(seed);
    for (auto* param : proc.getParameters())
    {
        auto& p = ranged(param);
        const int steps = p.getNumSteps();
        const float def = p.getDefaultValue();
        float v;
        if (p.isDiscrete() && steps > 1 && steps < 1000)
        {
            const int defIndex = juce::roundToInt(def * (float) (steps - 1));
            const int index = (defIndex + 1 + random.nextInt(steps - 1)) % steps;
            v = (float) index / (float) (steps - 1);
        }
        else
            v = std::fmod(def + 0.2f + 0.6f * random.nextFloat(), 1.0f);
        p.setValueNotifyingHost(v);
    }
}

} // namespace testsupport
