/*
 * Offers JACK playback as a JUCE audio device. The device type opens a brief client to list
 * playback clients, then a lasting one that it hands to a new device. The device registers its
 * ports at construction, goes live in open() and attaches the JUCE callback in start(), which does
 * nothing before open(). From then on process() runs on JACK's thread and shares the callback
 * pointer with start() and stop() through a spin lock. It publishes the period's MIDI through a
 * thread-local pointer, so code inside the callback can collect it block by block.
 */
#include "plugin/standalone/JackDevice.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>

namespace sorkelapp
{
namespace
{

const char* const clientName = "Sorkel";
const char* const outputNames[] = {"out_1", "out_2"};

// The few JACK calls the device makes, looked up in libjack when it is first needed.
struct Jack
{
    // clang-format off
#define SORKEL_JACK_FUNCTIONS(X) \
    X(jack_client_open) X(jack_client_close) X(jack_activate) X(jack_deactivate) \
    X(jack_get_sample_rate) X(jack_get_buffer_size) X(jack_port_register) X(jack_port_get_buffer) \
    X(jack_port_name) X(jack_set_process_callback) X(jack_on_shutdown) X(jack_get_ports) X(jack_free) \
    X(jack_connect) X(jack_midi_get_event_count) X(jack_midi_event_get)
    // clang-format on
#define SORKEL_JACK_POINTER(name) decltype(&::name) name = nullptr;
    // Each member takes its type from the JACK header through decltype, which needs no link to the
    // library, and starts out null.
    SORKEL_JACK_FUNCTIONS(SORKEL_JACK_POINTER)

    bool loaded = false;

    static Jack& get()
    {
        // Built once, on first use, so a failed load is not tried again while the process runs.
        static Jack jack;
        return jack;
    }

private:
    Jack()
    {
        // The handle is not closed after a successful load, so the looked-up pointers stay valid
        // until the process ends.
        void* lib = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return;
        bool all = true;
#define SORKEL_JACK_LOOKUP(name)                                                                             \
    name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));                                           \
    all = all && name != nullptr;
        // One missing function is enough to leave loaded false, even though the others have been
        // found.
        SORKEL_JACK_FUNCTIONS(SORKEL_JACK_LOOKUP)
        loaded = all;
    }
};

thread_local JackMidiPeriod* currentPeriod = nullptr;

// Clients with physical playback ports: the places the outputs can be connected to.
juce::StringArray playbackClients(Jack& jack, jack_client_t* client)
{
    juce::StringArray clients;
    if (const char** ports = jack.jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                                 JackPortIsPhysical | JackPortIsInput))
    {
        // Port names read "client:port", so system:playback_1 and system:playback_2 add "system"
        // once.
        for (int i = 0; ports[i] != nullptr; ++i)
            clients.addIfNotAlreadyThere(
                juce::String::fromUTF8(ports[i]).upToFirstOccurrenceOf(":", false, false));
        jack.jack_free(ports);
    }
    return clients;
}

class JackDevice final : public juce::AudioIODevice
{
public:
    // Takes over openedClient, which the destructor closes. The callbacks are set here because
    // JACK accepts them only while the client is inactive.
    JackDevice(const juce::String& playbackClient, jack_client_t* openedClient)
        : juce::AudioIODevice(playbackClient, "JACK"), jack(Jack::get()), client(openedClient)
    {
        for (auto* portName : outputNames)
            outputs.push_back(
                jack.jack_port_register(client, portName, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        midiIn = jack.jack_port_register(client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack.jack_set_process_callback(client, process, this);
        jack.jack_on_shutdown(client, serverGone, this);
    }

    ~JackDevice() override
    {
        // Deactivating first ends the process() calls before the members they use are destroyed.
        close();
        if (client != nullptr) jack.jack_client_close(client);
    }

    juce::StringArray getOutputChannelNames() override { return {outputNames[0], outputNames[1]}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    // The server decides the rate and the buffer size, so the current value is the only choice,
    // and open() ignores the ones it is given.
    juce::Array<double> getAvailableSampleRates() override { return {getCurrentSampleRate()}; }
    juce::Array<int> getAvailableBufferSizes() override { return {getCurrentBufferSizeSamples()}; }
    int getDefaultBufferSize() override { return getCurrentBufferSizeSamples(); }

    juce::String open(const juce::BigInteger&, const juce::BigInteger& outputChannels, double, int) override
    {
        close();
        if (client == nullptr) return lastError = "The JACK server has shut down";
        activeOutputs = outputChannels;
        // Drops channels that have no port: with bits 0, 2 and 3 set, only bit 0 stays. An empty
        // set has highest bit -1, so zero bits are cleared.
        activeOutputs.setRange(2, activeOutputs.getHighestBit() + 1, false);
        // JACK connects ports only on an active client, so this comes before the connections.
        // Until start() supplies a callback, process() plays silence.
        if (jack.jack_activate(client) != 0) return lastError = "Cannot activate the JACK client";
        opened = true;

        // Outputs to the chosen playback client's ports, in order, as a JACK program does.
        if (const char** ports =
                jack.jack_get_ports(client, (getName() + ":").toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE,
                                    JackPortIsPhysical | JackPortIsInput))
        {
            // A disabled output skips its port instead of shifting the next one: with only the
            // second channel active, out_2 still goes to the second playback port.
            for (size_t i = 0; i < outputs.size() && ports[i] != nullptr; ++i)
                if (activeOutputs[(int) i])
                    jack.jack_connect(client, jack.jack_port_name(outputs[i]), ports[i]);
            jack.jack_free(ports);
        }
        lastError.clear();
        return {};
    }

    void close() override
    {
        stop();
        if (opened && client != nullptr) jack.jack_deactivate(client);
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        if (!opened || newCallback == callback.load()) return;
        stop();
        // The callback prepares itself before process() can see it, so no period reaches it
        // unprepared.
        newCallback->audioDeviceAboutToStart(this);
        const juce::SpinLock::ScopedLockType lock(callbackLock);
        callback = newCallback;
    }

    void stop() override
    {
        juce::AudioIODeviceCallback* old = nullptr;
        {
            // process() holds this lock while the callback plays, so taking it waits for that
            // period to end. audioDeviceStopped() then runs after the lock is released.
            const juce::SpinLock::ScopedLockType lock(callbackLock);
            old = callback.exchange(nullptr);
        }
        if (old != nullptr) old->audioDeviceStopped();
    }

    bool isPlaying() override { return callback.load() != nullptr; }
    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override
    {
        return client != nullptr ? (int) jack.jack_get_buffer_size(client) : 0;
    }
    double getCurrentSampleRate() override
    {
        return client != nullptr ? (double) jack.jack_get_sample_rate(client) : 0.0;
    }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    // The JACK thread: the period's MIDI is published for the processor, then the callback
    // plays the period into the output ports.
    static int process(jack_nframes_t frames, void* self)
    {
        auto& d = *static_cast<JackDevice*>(self);
        float* out[2];
        int channels = 0;
        for (size_t i = 0; i < d.outputs.size(); ++i)
        {
            auto* buffer = static_cast<float*>(d.jack.jack_port_get_buffer(d.outputs[i], frames));
            // Active buffers are packed together: with only out_2 active, out[0] is its buffer and
            // channels is 1. An inactive port must still be silenced, as nothing else fills it.
            if (d.activeOutputs[(int) i])
                out[channels++] = buffer;
            else
                std::memset(buffer, 0, sizeof(float) * frames);
        }
        void* midiBuffer = d.jack.jack_port_get_buffer(d.midiIn, frames);
        JackMidiPeriod period(midiBuffer, d.jack.jack_midi_get_event_count(midiBuffer));

        // Only tries the lock, so the JACK thread does not wait for start() or stop(); if one of
        // them holds it, this period is silent.
        const juce::SpinLock::ScopedTryLockType lock(d.callbackLock);
        auto* cb = lock.isLocked() ? d.callback.load() : nullptr;
        if (cb != nullptr)
        {
            // Points at a local object, so it must be cleared before process() returns.
            currentPeriod = &period;
            cb->audioDeviceIOCallbackWithContext(nullptr, 0, out, channels, (int) frames, {});
            currentPeriod = nullptr;
        }
        else
        {
            for (int c = 0; c < channels; ++c) std::memset(out[c], 0, sizeof(float) * frames);
        }
        return 0;
    }

    // The server went away: nothing more is played, and the device reports the loss.
    static void serverGone(void* self)
    {
        auto& d = *static_cast<JackDevice*>(self);
        d.client = nullptr;
        d.opened = false;
        if (auto* cb = d.callback.exchange(nullptr)) cb->audioDeviceError("The JACK server has shut down");
    }

    Jack& jack;
    std::atomic<jack_client_t*> client;
    std::vector<jack_port_t*> outputs;
    jack_port_t* midiIn = nullptr;
    // Changed in open() only while the client is inactive, so process() does not read it halfway
    // through a change.
    juce::BigInteger activeOutputs;
    std::atomic<bool> opened{false};
    std::atomic<juce::AudioIODeviceCallback*> callback{nullptr};
    juce::SpinLock callbackLock;
    juce::String lastError;
};

class JackDeviceType final : public juce::AudioIODeviceType
{
public:
    JackDeviceType() : juce::AudioIODeviceType("JACK") {}

    void scanForDevices() override
    {
        names.clear();
        auto& jack = Jack::get();
        if (!jack.loaded) return;
        jack_status_t status{};
        // JackNoStartServer keeps a scan from launching a server; if none is running, the list
        // stays empty.
        if (auto* probe = jack.jack_client_open("sorkel-scan", JackNoStartServer, &status))
        {
            names = playbackClients(jack, probe);
            // A server without playback ports still plays: the outputs wait to be connected.
            if (names.isEmpty()) names.add(clientName);
            jack.jack_client_close(probe);
        }
    }

    juce::StringArray getDeviceNames(bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : names;
    }

    int getDefaultDeviceIndex(bool) const override { return 0; }

    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override
    {
        return device == nullptr || asInput ? -1 : names.indexOf(device->getName());
    }

    bool hasSeparateInputsAndOutputs() const override { return true; }

    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName, const juce::String&) override
    {
        auto& jack = Jack::get();
        // An empty name picks the first scanned device. If the scan found none, the contains()
        // check below fails and no device is made.
        const auto name = outputDeviceName.isEmpty() ? names[0] : outputDeviceName;
        if (!jack.loaded || !names.contains(name)) return nullptr;
        jack_status_t status{};
        auto* client = jack.jack_client_open(clientName, JackNoStartServer, &status);
        return client != nullptr ? new JackDevice(name, client) : nullptr;
    }

private:
    juce::StringArray names;
};

} // namespace

// The buffer belongs to JACK and holds good only for the current process() call.
JackMidiPeriod::JackMidiPeriod(void* portBuffer, uint32_t eventCount) noexcept
    : buffer(portBuffer), count(eventCount)
{
}

// In a 256-frame period played as two blocks of 128, an event at frame 200 waits through the first
// call and lands at frame 72 in the second.
void JackMidiPeriod::take(juce::MidiBuffer& midi, int n) noexcept
{
    auto& jack = Jack::get();
    const uint32_t end = framesDone + (uint32_t) n;
    for (; next < count; ++next)
    {
        jack_midi_event_t event;
        if (jack.jack_midi_event_get(&event, buffer, next) != 0) continue;
        // Events come in time order, so the first one past the block ends the loop; next stays on
        // it for the following call.
        if (event.time >= end) break;
        // The times are unsigned, so an event from before this block is put at frame 0 instead of
        // wrapping round to a huge offset.
        const int frame = event.time > framesDone ? (int) (event.time - framesDone) : 0;
        if (event.size > 0) midi.addEvent(event.buffer, (int) event.size, frame);
    }
    framesDone = end;
}

JackMidiPeriod* JackMidiPeriod::current() noexcept
{
    return currentPeriod;
}

std::unique_ptr<juce::AudioIODeviceType> createJackDeviceType()
{
    return std::make_unique<JackDeviceType>();
}

} // namespace sorkelapp
