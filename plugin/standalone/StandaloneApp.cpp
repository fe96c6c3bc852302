// The standalone application: JUCE's standalone window and plug-in holder (device settings,
// the saved state, the options menu), with a JACK device whose MIDI input plays sample-accurately.
//
// On JACK the holder's player runs inside the JACK process callback. A thin processor in front
// of the instrument adds the period's `midi_in` events to the block's MIDI at their frames before
// the instrument plays the block, beside whatever ALSA MIDI inputs and the on-screen keyboard
// bring. The window's size and the audio device are kept in the settings file with the last
// state, and a terminating signal (a session manager, Ctrl-C) quits as the close button does.

#include "plugin/standalone/JackDevice.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <atomic>
#include <csignal>

namespace sorkelapp
{
namespace
{

std::atomic<bool> quitRequested{false};

extern "C" void requestQuit(int)
{
    quitRequested = true;
}

// Plays the instrument with the JACK period's MIDI added to each block. Everything else a host
// asks is the instrument's; the holder keeps talking to the instrument itself.
class JackMidiFeed final : public juce::AudioProcessor
{
public:
    explicit JackMidiFeed(juce::AudioProcessor& instrument)
        : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
          inner(instrument)
    {
    }

    juce::AudioProcessor& instrument() const noexcept { return inner; }

    const juce::String getName() const override { return inner.getName(); }
    bool isBusesLayoutSupported(const BusesLayout& layout) const override
    {
        return inner.checkBusesLayoutSupported(layout);
    }

    void prepareToPlay(double rate, int block) override
    {
        inner.setBusesLayout(getBusesLayout());
        inner.setRateAndBufferSizeDetails(rate, block);
        inner.prepareToPlay(rate, block);
    }
    void releaseResources() override { inner.releaseResources(); }

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        if (auto* period = JackMidiPeriod::current()) period->take(midi, buffer.getNumSamples());
        inner.setPlayHead(getPlayHead());
        inner.processBlock(buffer, midi);
    }
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return inner.getTailLengthSeconds(); }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

private:
    juce::AudioProcessor& inner;
};

class SorkelApp final : public juce::JUCEApplication, private juce::Timer
{
public:
    SorkelApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        properties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        auto* settings = properties.getUserSettings();
        window = std::make_unique<juce::StandaloneFilterWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            settings, false);
        auto& holder = *window->pluginHolder;

        // The holder opened a device before the JACK type existed: with JACK chosen last time it
        // opens the saved setup again now that it does, and with nothing else to play on it
        // turns to JACK.
        auto& devices = holder.deviceManager;
        auto jack = createJackDeviceType();
        jack->scanForDevices();
        devices.addAudioDeviceType(std::move(jack));
        const auto saved = settings->getXmlValue("audioSetup");
        if (saved != nullptr && saved->getStringAttribute("deviceType") == "JACK")
            holder.reloadAudioDeviceState(false, {}, nullptr);
        if (devices.getCurrentAudioDevice() == nullptr) devices.setCurrentAudioDeviceType("JACK", true);
        feedInstrument();

        // The window as it was left: the editor keeps its proportions, so its width is enough.
        const int width = settings->getIntValue("editorWidth", 0);
        if (auto* editor = holder.processor->getActiveEditor(); editor != nullptr && width > 0)
            editor->setSize(width,
                            juce::roundToInt(width * (double) editor->getHeight() / editor->getWidth()));

        window->setVisible(true);
        std::signal(SIGTERM, requestQuit);
        std::signal(SIGINT, requestQuit);
        startTimer(100);
    }

    void shutdown() override
    {
        stopTimer();
        if (window != nullptr)
            if (auto* editor = window->pluginHolder->processor->getActiveEditor())
                properties.getUserSettings()->setValue("editorWidth", editor->getWidth());
        window = nullptr;
        feed = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr) window->pluginHolder->savePluginState();
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay(100,
                                        []
                                        {
                                            if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                app->systemRequestedQuit();
                                        });
        else
            quit();
    }

private:
    // The holder plays the instrument it holds; the player is pointed at the feed in front of it
    // (again after "Reset to default state" makes a new instrument).
    void feedInstrument()
    {
        auto& holder = *window->pluginHolder;
        auto* instrument = holder.processor.get();
        if (instrument == nullptr || holder.player.getCurrentProcessor() != instrument) return;
        auto next = std::make_unique<JackMidiFeed>(*instrument);
        holder.player.setProcessor(next.get());
        feed = std::move(next);
    }

    void timerCallback() override
    {
        if (quitRequested.exchange(false))
        {
            systemRequestedQuit();
            return;
        }
        if (window != nullptr) feedInstrument();
    }

    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<JackMidiFeed> feed;
};

} // namespace
} // namespace sorkelapp

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new sorkelapp::SorkelApp();
}
