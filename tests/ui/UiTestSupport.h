#pragma once
// Shared pieces of the widget tests: a processor double holding the instrument's parameters and
// a learn map, off-screen rendering, synthetic mouse events and pixel helpers.

#include <atomic>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/Parameters.h"
#include "ui/Controls.h"
#include "ui/LookAndFeel.h"

namespace uitest
{

// A bare processor with the real parameter layout and the learn-map atomics the editor links to.
class TestProcessor : public juce::AudioProcessor
{
public:
    TestProcessor() : apvts(*this, nullptr, "Sorkel", sorkel::createLayout())
    {
        for (auto& entry : ccMap) entry.store(-1);
    }

    using juce::AudioProcessor::processBlock;

    const juce::String getName() const override { return "Test"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    tavloui::LearnLink link(const juce::String& id)
    {
        return tavloui::makeLearnLink(*this, id, ccMap, learnTarget, mapVersion);
    }

    int indexOf(const juce::String& id)
    {
        const auto& params = getParameters();
        for (int i = 0; i < params.size(); ++i)
            if (auto* p = dynamic_cast<juce::RangedAudioParameter*>(params[i]))
                if (p->getParameterID() == id) return i;
        return -1;
    }

    // Binds controller `cc` to parameter `id`, as a learn on the audio thread would.
    void bind(int cc, const juce::String& id) { ccMap[cc].store(indexOf(id)); }

    float value(const juce::String& id) { return apvts.getRawParameterValue(id)->load(); }

    juce::AudioProcessorValueTreeState apvts;
    std::atomic<int> ccMap[128];
    std::atomic<int> learnTarget{-1};
    std::atomic<int> mapVersion{0};
};

// Renders a component and its children into a transparent software image, at 1:1.
inline juce::Image render(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, juce::jmax(1, c.getWidth()), juce::jmax(1, c.getHeight()), true,
                      juce::SoftwareImageType());
    juce::Graphics g(image);
    c.paintEntireComponent(g, false);
    return image;
}

// Writes an image for a look by eye when UI_SNAPSHOT_DIR is set; does nothing otherwise.
inline void snapshot(const juce::Image& image, const juce::String& name)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable("UI_SNAPSHOT_DIR", {});
    if (dir.isEmpty()) return;
    juce::File file = juce::File(dir).getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

enum class Button
{
    left,
    right,
    none
};

// A mouse event at `pos` (local to `c`) with the given button held, as JUCE would deliver it.
inline juce::MouseEvent mouse(juce::Component& c, juce::Point<float> pos, Button button = Button::left,
                              juce::Point<float> downPos = {-1.0f, -1.0f}, int clicks = 1)
{
    const auto mods = button == Button::left    ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)
                      : button == Button::right ? juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier)
                                                : juce::ModifierKeys();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                            downPos.x < 0.0f ? pos : downPos, now, clicks, downPos.x >= 0.0f);
}

// Distance between two colours, the largest of the four channel differences (0..255).
inline int colourDistance(juce::Colour a, juce::Colour b)
{
    return juce::jmax(std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()), std::abs(a.getAlpha() - b.getAlpha()));
}

inline bool near(juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    return colourDistance(actual, expected) <= tolerance;
}

// An amber-ish pixel: red well above blue, and opaque enough to see.
inline bool isAmber(juce::Colour c, int minRed = 200)
{
    return c.getAlpha() > 0x80 && c.getRed() >= minRed && c.getBlue() < c.getRed() / 2;
}

inline juce::String hex(juce::Colour c)
{
    return c.toDisplayString(true);
}

} // namespace uitest
