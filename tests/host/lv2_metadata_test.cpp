// What an LV2 host reads from the built bundle, read with lilv, and what the plug-in does when a
// host acts on it: every labelled choice and switch value, sent as a host sends it, selects the
// labelled item; whole-number parameters say so; defaults are the numbers the layout gives; the
// maintainer's address is a mailto: URI; the factory programs are presets of the bundle itself,
// each with a label and a comment, and restoring one through lilv loads that program.

#include "host/Lv2MiniHost.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{

// The URI doubles as the prefix of the names the tests build: a parameter is the URI, a colon and
// the parameter id, the saved state is ":StateString", and a program is ":preset" with a number
// counted from 1.
const std::string pluginUri = "https://tavlo.studio/plugins/sorkel";
const std::string bundleDir = SORKEL_LV2_BUNDLE;

// The plug-in's state as the host saved it, read back as the processor's XML.
std::unique_ptr<juce::XmlElement> stateXml(Lv2MiniHost& host)
{
    // Two wrappings come off in order: JUCE's own base64 form, which starts with the byte count
    // and is not standard base64, then the binary header that getXmlFromBinary checks. A missing
    // property gives null, and so does a block without that header, so callers assert on the
    // pointer before reading it.
    const auto properties = host.saveState();
    const auto it = properties.find(pluginUri + ":StateString");
    if (it == properties.end()) return nullptr;
    juce::MemoryBlock block;
    block.fromBase64Encoding(juce::String::fromUTF8(it->second.c_str()));
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
}

float savedValue(const juce::XmlElement& state, const juce::String& id)
{
    for (auto* param : state.getChildWithTagNameIterator("PARAM"))
        if (param->getStringAttribute("id") == id) return (float) param->getDoubleAttribute("value");
    // NaN compares unequal to everything, itself included, so an id missing from the state fails
    // the caller's comparison. A 0 here could pass for a real value.
    return std::nanf("");
}

// The fixture ties the lifetimes together. Members are destroyed in reverse order, so nodes goes
// before host, and lilv nodes have to be freed before the world they came from.
class Lv2Metadata : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.found()) << "no " << pluginUri << " in " << bundleDir;
        w = host.lilvWorld();
        p = host.lilvPlugin();
    }

    // The result is borrowed: the vector owns the node until the test ends. Growing the vector
    // moves the smart pointers and not the nodes, so pointers returned earlier stay valid.
    LilvNode* uri(const std::string& s) { return nodes.emplace_back(lilv_new_uri(w, s.c_str())).get(); }
    const LilvNode* get(const LilvNode* subject, const std::string& predicate)
    {
        // The null object is a wildcard. lilv_world_get returns a node the caller owns, or null
        // when nothing matches, so only a real node is put in the list.
        LilvNode* value = lilv_world_get(w, subject, uri(predicate), nullptr);
        return value ? nodes.emplace_back(value).get() : nullptr;
    }
    bool has(const LilvNode* subject, const std::string& predicate, const std::string& object)
    {
        // The object is made a URI node, so this finds properties and classes but would not match
        // a literal such as a label or a number.
        return lilv_world_ask(w, subject, uri(predicate), uri(object));
    }
    LilvNode* parameterNode(const juce::RangedAudioParameter& param)
    {
        return uri(pluginUri + ":" + param.getParameterID().toStdString());
    }

    struct NodeFree
    {
        void operator()(LilvNode* n) const { lilv_node_free(n); }
    };

    Lv2MiniHost host{bundleDir, pluginUri};
    LilvWorld* w = nullptr;
    const LilvPlugin* p = nullptr;
    std::vector<std::unique_ptr<LilvNode, NodeFree>> nodes;
    // This processor never meets the host. It supplies the ids, ranges, texts and program names
    // against which the bundle and the loaded instance are compared.
    SorkelProcessor reference; // the layout the bundle must describe
};

const std::string lv2 = "http://lv2plug.in/ns/lv2core#";
const std::string rdfs = "http://www.w3.org/2000/01/rdf-schema#";
const std::string rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

TEST_F(Lv2Metadata, EveryLabelledChoiceAndSwitchValueSelectsThatItem)
{
    ASSERT_TRUE(host.load());
    host.run();
    // Counts the points checked, so that a loop that skips its work cannot pass unnoticed.
    int labelled = 0;
    for (auto* param : reference.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(param);
        ASSERT_NE(ranged, nullptr);
        const bool isChoice = dynamic_cast<juce::AudioParameterChoice*>(param) != nullptr;
        const bool isSwitch = dynamic_cast<juce::AudioParameterBool*>(param) != nullptr;
        if (!isChoice && !isSwitch) continue;
        const auto id = ranged->getParameterID();
        SCOPED_TRACE(id.toStdString());

        LilvNodes* points =
            lilv_world_find_nodes(w, parameterNode(*ranged), uri(lv2 + "scalePoint"), nullptr);
        ASSERT_NE(points, nullptr);
        // JUCE reports as many steps as a choice has items, and 2 for a switch, so a missing or a
        // surplus scale point shows here before the values are tried.
        EXPECT_EQ((int) lilv_nodes_size(points), ranged->getNumSteps());
        LILV_FOREACH(nodes, i, points)
        {
            const LilvNode* point = lilv_nodes_get(points, i);
            const auto* label = get(point, rdfs + "label");
            const auto* value = get(point, rdf + "value");
            ASSERT_TRUE(label && value);
            const float v = lilv_node_as_float(value);

            // The block has to run between sending and saving, because an LV2 plug-in reads its
            // input ports while it runs. Without it the state could still hold the previous
            // point's value.
            host.setParameter(pluginUri + ":" + id.toStdString(), v);
            host.run();
            const auto state = stateXml(host);
            ASSERT_NE(state, nullptr);
            const float chosen = savedValue(*state, id);
            // Exact equality is meant: these values are whole numbers, which a float holds without
            // rounding. The text is then looked up through the 0..1 range, so item 3 of five
            // (counted from 0) goes in as 0.75 and must come back under the same label.
            EXPECT_EQ(chosen, v) << "the point labelled " << lilv_node_as_string(label);
            EXPECT_EQ(ranged->getText(ranged->convertTo0to1(chosen), 1024).toStdString(),
                      lilv_node_as_string(label));
            ++labelled;
        }
        lilv_nodes_free(points);
    }
    EXPECT_GT(labelled, 100);
}

TEST_F(Lv2Metadata, WholeNumberParametersAreIntegersAndFloatsAreNot)
{
    for (auto* param : reference.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(param);
        // Anything that is not a float parameter counts as whole, so a choice must be both integer
        // and enumeration, and a switch both integer and toggled. Each check compares with a bool,
        // so a property on the wrong kind of parameter fails as well as a missing one.
        const bool whole = dynamic_cast<juce::AudioParameterFloat*>(param) == nullptr;
        SCOPED_TRACE(ranged->getParameterID().toStdString());
        EXPECT_EQ(has(parameterNode(*ranged), lv2 + "portProperty", lv2 + "integer"), whole);
        EXPECT_EQ(has(parameterNode(*ranged), lv2 + "portProperty", lv2 + "enumeration"),
                  dynamic_cast<juce::AudioParameterChoice*>(param) != nullptr);
        EXPECT_EQ(has(parameterNode(*ranged), lv2 + "portProperty", lv2 + "toggled"),
                  dynamic_cast<juce::AudioParameterBool*>(param) != nullptr);
    }
}

TEST_F(Lv2Metadata, DefaultsAreWrittenAsTheLayoutGivesThem)
{
    // Each default reads back as the parameter's own default...
    for (auto* param : reference.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(param);
        SCOPED_TRACE(ranged->getParameterID().toStdString());
        const auto* def = get(parameterNode(*ranged), lv2 + "default");
        ASSERT_NE(def, nullptr);
        // getDefaultValue is in 0..1 terms, so the written number is converted before the two are
        // compared, and with no tolerance.
        EXPECT_EQ(ranged->convertTo0to1(std::strtof(lilv_node_as_string(def), nullptr)),
                  ranged->getDefaultValue());
    }
    // ...and is written as a person would write it.
    const std::pair<const char*, const char*> written[] = {
        {"cutoff", "420"}, {"o2Tune", "0.08"}, {"lfoRate", "5"}, {"o3Tune", "-0.06"},
        {"fA", "0.004"},   {"tempo", "120"},   {"master", "-3"}, {"o1Range", "1"},
    };
    // These texts catch a float printed with its rounding error: 0.08 held as a float is about
    // 0.0799999982, which the numeric check above would accept.
    for (const auto& [id, text] : written)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*>(reference.getParameters()[0]);
        for (auto* candidate : reference.getParameters())
            if (auto* r = dynamic_cast<juce::RangedAudioParameter*>(candidate); r->getParameterID() == id)
                param = r;
        EXPECT_STREQ(lilv_node_as_string(get(parameterNode(*param), lv2 + "default")), text) << id;
    }
}

TEST_F(Lv2Metadata, MaintainerAddressIsAMailtoUri)
{
    // The node belongs to the caller, while the string read from it lasts only as long as the
    // node, hence the free at the end.
    LilvNode* email = lilv_plugin_get_author_email(p);
    ASSERT_NE(email, nullptr);
    EXPECT_STREQ(lilv_node_as_uri(email), "mailto:info@tavlo.studio");
    lilv_node_free(email);
}

TEST_F(Lv2Metadata, FactoryProgramsArePresetsOfTheBundleWithLabelAndComment)
{
    LilvNodes* presets = lilv_plugin_get_related(p, uri("http://lv2plug.in/ns/ext/presets#Preset"));
    ASSERT_NE(presets, nullptr);
    EXPECT_EQ((int) lilv_nodes_size(presets), reference.getNumPrograms());

    // The parsed path is allocated by lilv and copied before being freed. A bundle URI ends with a
    // slash, so the path works as a prefix that a sibling folder with a longer name does not
    // match.
    char* bundlePath = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(p)), nullptr);
    const std::string bundle = bundlePath;
    lilv_free(bundlePath);

    // With the count already equal to the number of programs, finding each index seen also rules
    // out two presets for one program.
    std::vector<bool> seen((size_t) reference.getNumPrograms(), false);
    LILV_FOREACH(nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        const std::string presetUri = lilv_node_as_uri(preset);
        SCOPED_TRACE(presetUri);
        // The presets are known from the manifest alone until this call reads the files their
        // descriptions point to; the label and comment looked up below may be missing before it.
        lilv_world_load_resource(w, preset);
        // The 6 is the length of "preset": a URI ending in "preset18" leaves "18", which gives
        // index 17. Text without digits reads as 0 and becomes -1, which the next assertion stops.
        const int index = std::atoi(presetUri.substr(presetUri.rfind("preset") + 6).c_str()) - 1;
        ASSERT_TRUE(index >= 0 && index < reference.getNumPrograms());
        seen[(size_t) index] = true;

        const auto* label = get(preset, rdfs + "label");
        const auto* comment = get(preset, rdfs + "comment");
        const auto* seeAlso = get(preset, rdfs + "seeAlso");
        ASSERT_TRUE(label && comment && seeAlso);
        EXPECT_EQ(juce::String::fromUTF8(lilv_node_as_string(label)), reference.getProgramName(index));
        EXPECT_GT(std::strlen(lilv_node_as_string(comment)), 20u);
        // A host takes a preset whose description lies inside the plug-in's bundle as a factory
        // preset; a user's presets live in preset bundles of their own.
        char* file = lilv_file_uri_parse(lilv_node_as_uri(seeAlso), nullptr);
        // rfind with position 0 tries the match at the start alone, so 0 means the file path
        // begins with the bundle path.
        EXPECT_EQ(std::string(file).rfind(bundle, 0), 0u) << file;
        lilv_free(file);
    }
    lilv_nodes_free(presets);
    for (bool s : seen) EXPECT_TRUE(s);
}

TEST_F(Lv2Metadata, RestoringAPresetThroughLilvLoadsThatProgram)
{
    ASSERT_TRUE(host.load());
    host.run();
    // The order matters. Index 17 first moves the master level off its default, so 3 has to bring
    // it back, and 0 comes last because a new processor already stands at program 0 and loading it
    // first would prove nothing.
    for (int index : {17, 3, 0})
    {
        SCOPED_TRACE(index + 1);
        ASSERT_TRUE(host.applyPreset(pluginUri + ":preset" + std::to_string(index + 1)));
        host.run();
        const auto state = stateXml(host);
        ASSERT_NE(state, nullptr);
        // The fallback of -1 keeps a missing attribute from passing as program 0.
        EXPECT_EQ(state->getIntAttribute("program", -1), index);
        // Program 18 sets the master level to -11 dB, every other one leaves the default -3 dB.
        EXPECT_NEAR(savedValue(*state, "master"), index == 17 ? -11.0f : -3.0f, 1e-4f);
    }
}

} // namespace
