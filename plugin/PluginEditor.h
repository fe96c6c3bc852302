#pragma once
// The instrument's window.

#include <juce_audio_processors/juce_audio_processors.h>

class SorkelProcessor;

class SorkelEditor : public juce::AudioProcessorEditor
{
public:
    explicit SorkelEditor(SorkelProcessor& processor);
    ~SorkelEditor() override;

    void resized() override;

private:
    SorkelProcessor& proc;
    juce::GenericAudioProcessorEditor generic;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SorkelEditor)
};
