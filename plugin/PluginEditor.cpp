#include "plugin/PluginEditor.h"

#include "plugin/PluginProcessor.h"

SorkelEditor::SorkelEditor(SorkelProcessor& p) : juce::AudioProcessorEditor(p), proc(p), generic(p)
{
    addAndMakeVisible(generic);
    setResizable(true, true);
    setSize(1224, 958);
}

SorkelEditor::~SorkelEditor() = default;

void SorkelEditor::resized() { generic.setBounds(getLocalBounds()); }
