/*
 * The constructor loads one bundle and builds the feature list; load() then creates the instance
 * and connects its ports to buffers this object owns. setParameter() and midi() queue events, and
 * run() writes them as one atom sequence into the input buffer, runs the plug-in and returns the
 * audio buffers. Presets and saved state go through the same URID table as the events, so an id
 * means the same URI everywhere. Call found() first, then load(), before run(), applyPreset() or
 * saveState().
 */
#pragma once
// A minimal LV2 host on lilv, enough to drive an instrument the way a DAW does: it maps URIDs,
// offers the options and bounded-block features, feeds MIDI and patch:Set messages through the
// control port, runs blocks, restores presets with lilv and saves the plug-in's state.
// No JUCE in here, so it tests the bundle as any host sees it.

#include <lilv/lilv.h>
// The LV2 headers on the include path are JUCE's copy, whose macros GCC finds over-parenthesised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop

#include <cmath>
#include <cstdint>
#include <deque>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class Lv2MiniHost
{
public:
    // Both the length of the audio buffers and the maximum announced to the plug-in, so run() must
    // not be asked for more than 256 frames.
    static constexpr int32_t blockSize = 256;

    // Loads the one bundle (a directory path) into a fresh lilv world.
    explicit Lv2MiniHost(const std::string& bundleDir, const std::string& pluginUri)
    {
        world = lilv_world_new();
        std::string dir = bundleDir;
        // A bundle URI has to end in a slash, or relative file names inside the bundle resolve
        // against its parent directory.
        if (dir.empty() || dir.back() != '/') dir += '/';
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, dir.c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, pluginUri.c_str());
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        if (plugin != nullptr) lilv_plugin_get_num_ports(plugin); // reads the plug-in's data files

        mapFeatureData = {this, &Lv2MiniHost::mapUri};
        unmapFeatureData = {this, &Lv2MiniHost::unmapUri};
        maxBlock = blockSize;
        // The options carry pointers to maxBlock and minBlock, not values, so both are members
        // that live as long as the instance. The all-zero third entry ends the list.
        options[0] = {LV2_OPTIONS_INSTANCE, 0,        map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                      map(LV2_ATOM__Int),   &maxBlock};
        options[1] = {LV2_OPTIONS_INSTANCE, 0,        map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
                      map(LV2_ATOM__Int),   &minBlock};
        options[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        featureList[0] = {LV2_URID__map, &mapFeatureData};
        featureList[1] = {LV2_URID__unmap, &unmapFeatureData};
        featureList[2] = {LV2_OPTIONS__options, options};
        // A feature without data: its presence alone promises that blocks stay within the
        // announced bounds.
        featureList[3] = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        for (int i = 0; i < 4; ++i) features[i] = &featureList[i];
        features[4] = nullptr;
        // Initialising the forge maps the atom types through mapUri, so mapFeatureData must be
        // filled in before this.
        lv2_atom_forge_init(&forge, &mapFeatureData);
    }

    ~Lv2MiniHost()
    {
        // The instance has to go before the world that holds its plug-in's description.
        unload();
        lilv_world_free(world);
    }

    // The plug-in and the feature structs hold addresses inside this object, which a copy would
    // still point at.
    Lv2MiniHost(const Lv2MiniHost&) = delete;
    Lv2MiniHost& operator=(const Lv2MiniHost&) = delete;

    // False when the bundle has no plug-in with the requested URI. load() passes the pointer on
    // unchecked, so test this first.
    bool found() const { return plugin != nullptr; }
    LilvWorld* lilvWorld() const { return world; }
    const LilvPlugin* lilvPlugin() const { return plugin; }

    // Instantiates and activates the plug-in, with every port connected.
    bool load(double sampleRate = 48000.0)
    {
        instance = lilv_plugin_instantiate(plugin, sampleRate, features);
        if (instance == nullptr) return false;
        const uint32_t numPorts = lilv_plugin_get_num_ports(plugin);
        LilvNode* audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri(world, LV2_CORE__InputPort);
        controls.assign(numPorts, 0.0f);
        std::vector<float> minimum(numPorts), maximum(numPorts), defaults(numPorts);
        lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const bool isInput = lilv_port_is_a(plugin, port, inputClass);
            if (lilv_port_is_a(plugin, port, audioClass))
            {
                // Growing the outer vector moves the inner ones, which keep their heap storage, so
                // addresses already connected stay valid.
                audio.emplace_back(blockSize, 0.0f);
                lilv_instance_connect_port(instance, i, audio.back().data());
            }
            else if (lilv_port_is_a(plugin, port, atomClass))
            {
                auto& buffer = isInput ? atomIn : atomOut;
                buffer.assign(atomCapacity / sizeof(uint64_t), 0);
                lilv_instance_connect_port(instance, i, buffer.data());
            }
            else
            {
                // lilv reports NaN for a port that declares no default; such ports start at 0.
                controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
                lilv_instance_connect_port(instance, i, &controls[i]);
            }
        }
        lilv_node_free(audioClass);
        lilv_node_free(atomClass);
        lilv_node_free(inputClass);
        lilv_instance_activate(instance);
        return true;
    }

    void unload()
    {
        if (instance == nullptr) return;
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
        // Makes a second call harmless, including the destructor's after an explicit unload().
        instance = nullptr;
    }

    // Events for the next block: a parameter value in the parameter's own units, MIDI bytes.
    void setParameter(const std::string& parameterUri, float value)
    {
        // Parameter changes sit at frame 0. run() writes events in the order they were queued and
        // a sequence needs ascending times, so queue parameters before any MIDI at a later frame.
        pending.push_back({0, parameterUri, value, {}});
    }
    void midi(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2)
    {
        // The frame counts from the start of the next block and must be below the length given to
        // run(). The empty parameter name marks the event as MIDI.
        pending.push_back({frame, {}, 0.0f, {status, data1, data2}});
    }

    // One block; the returned audio is channel by channel.
    const std::vector<std::vector<float>>& run(uint32_t frames = blockSize)
    {
        // Rewinds the forge to the start of the buffer, so each block overwrites the events of the
        // last.
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(atomIn.data()), atomCapacity);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        for (const auto& e : pending)
        {
            lv2_atom_forge_frame_time(&forge, e.frame);
            if (e.parameter.empty())
            {
                lv2_atom_forge_atom(&forge, (uint32_t) e.bytes.size(), map(LV2_MIDI__MidiEvent));
                // Writes the bytes and pads to 8. A three-byte message thus takes 24 bytes: 8 for
                // the time, 8 for the atom header, 3 of data and 5 of padding.
                lv2_atom_forge_write(&forge, e.bytes.data(), (uint32_t) e.bytes.size());
            }
            else
            {
                LV2_Atom_Forge_Frame object;
                lv2_atom_forge_object(&forge, &object, 0, map(LV2_PATCH__Set));
                lv2_atom_forge_key(&forge, map(LV2_PATCH__property));
                lv2_atom_forge_urid(&forge, map(e.parameter.c_str()));
                lv2_atom_forge_key(&forge, map(LV2_PATCH__value));
                lv2_atom_forge_float(&forge, e.value);
                // Closes the object; left open, its size would go on growing with the events that
                // follow.
                lv2_atom_forge_pop(&forge, &object);
            }
        }
        lv2_atom_forge_pop(&forge, &sequence);
        pending.clear();
        auto* out = reinterpret_cast<LV2_Atom*>(atomOut.data());
        out->type = 0;
        // An output port's atom tells the plug-in how much room it has, here 65536 - 8 = 65528
        // bytes. The plug-in overwrites this header with what it wrote, so it is reset before
        // every run.
        out->size = atomCapacity - sizeof(LV2_Atom);
        lilv_instance_run(instance, frames);
        // These are the live buffers: the next run() overwrites them, and after a short block the
        // samples past frames are old. Copy what must be kept.
        return audio;
    }

    // Restores a preset as hosts do: lilv reads its description and hands the state to the plug-in.
    bool applyPreset(const std::string& presetUri)
    {
        LilvNode* node = lilv_new_uri(world, presetUri.c_str());
        lilv_world_load_resource(world, node); // the preset's own file, as hosts read it
        LilvState* state = lilv_state_new_from_world(world, &mapFeatureData, node);
        lilv_node_free(node);
        if (state == nullptr) return false;
        // With no set_value callback lilv restores the state properties but leaves control ports
        // alone. The call reports no result, so true means the preset was found, not that the
        // plug-in accepted it.
        lilv_state_restore(state, instance, nullptr, nullptr, 0, features);
        lilv_state_free(state);
        return true;
    }

    // The plug-in's saved state: property URI to its bytes.
    std::map<std::string, std::string> saveState()
    {
        std::map<std::string, std::string> properties;
        const auto* iface = static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(instance, LV2_STATE__interface));
        // A plug-in without the state interface gives an empty map, just like one that stores
        // nothing.
        if (iface == nullptr) return properties;
        // The store callback is a plain C function and cannot capture, so the host and the result
        // map reach it through the handle.
        struct Sink
        {
            Lv2MiniHost* host;
            std::map<std::string, std::string>* properties;
        } sink{this, &properties};
        iface->save(
            lilv_instance_get_handle(instance),
            [](LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t, uint32_t)
            {
                auto* s = static_cast<Sink*>(handle);
                (*s->properties)[s->host->unmap(key)] = std::string(static_cast<const char*>(value), size);
                return LV2_STATE_SUCCESS;
            },
            &sink, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        return properties;
    }

    LV2_URID map(const char* uri)
    {
        const auto it = ids.find(uri);
        if (it != ids.end()) return it->second;
        // Appending first makes the new size the id: the first URI lands in uris[0] and gets 1.
        // Zero stays free, as LV2 reserves it for no URID.
        uris.emplace_back(uri);
        return ids[uri] = (LV2_URID) uris.size();
    }
    const char* unmap(LV2_URID id) const
    {
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }

private:
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<Lv2MiniHost*>(handle)->map(uri);
    }
    static const char* unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID id)
    {
        return static_cast<Lv2MiniHost*>(handle)->unmap(id);
    }

    struct Event
    {
        uint32_t frame;
        std::string parameter; // empty for MIDI
        float value;
        std::vector<uint8_t> bytes;
    };

    // Bytes per atom buffer. After the 16-byte sequence head there is room for 2730 three-byte
    // MIDI events of 24 bytes.
    static constexpr uint32_t atomCapacity = 1 << 16;

    LilvWorld* world = nullptr;
    // Owned by the world, so it is not freed here.
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::unordered_map<std::string, LV2_URID> ids;
    std::deque<std::string> uris; // stable, for unmap's pointers
    LV2_URID_Map mapFeatureData{};
    LV2_URID_Unmap unmapFeatureData{};
    int32_t maxBlock = blockSize, minBlock = 1;
    LV2_Options_Option options[3]{};
    LV2_Feature featureList[4]{};
    const LV2_Feature* features[5]{};
    LV2_Atom_Forge forge{};
    // The plug-in keeps the addresses of these buffers from load() on, so they must not be resized
    // while it is instantiated.
    std::vector<std::vector<float>> audio;
    std::vector<float> controls;
    // 64-bit elements give the 8-byte alignment that atoms require.
    std::vector<uint64_t> atomIn, atomOut;
    std::vector<Event> pending;
};
