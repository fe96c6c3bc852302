// Sessions and factory programs: what the processor saves, how a saved state comes back, and
// how a program resets the instrument.

#include "plugin/PluginProcessor.h"

#include "engine/Presets.h"

namespace
{

constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!", JUCE's XML-in-binary wrapper
constexpr int maxStateDepth = 8;                // Sorkel writes 2 levels
const char* const stateType = "Sorkel";

// True when the XML text nests elements no deeper than maxDepth. Checked before parsing,
// because the parser recurses once per level and a crafted state could exhaust the stack.
bool nestingWithin(const juce::String& text, int maxDepth)
{
    auto p = text.getCharPointer();
    int depth = 0;
    while (!p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        ++p;
        if (p.compareUpTo(juce::CharPointer_ASCII("!--"), 3) == 0)
        {
            const int end = juce::CharacterFunctions::indexOf(p, juce::CharPointer_ASCII("-->"));
            if (end < 0) return true; // unterminated: the parser rejects it
            p += end + 3;
            continue;
        }
        if (p.compareUpTo(juce::CharPointer_ASCII("![CDATA["), 8) == 0)
        {
            const int end = juce::CharacterFunctions::indexOf(p, juce::CharPointer_ASCII("]]>"));
            if (end < 0) return true;
            p += end + 3;
            continue;
        }
        const bool closing = *p == '/';
        const bool declaration = *p == '?' || *p == '!';
        // Walk to the end of the tag, skipping quoted attribute values.
        juce::juce_wchar quote = 0, previous = 0;
        while (!p.isEmpty())
        {
            const auto c = *p;
            if (quote != 0)
            {
                if (c == quote) quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
            previous = c;
            ++p;
        }
        const bool selfClosing = previous == '/';
        if (!p.isEmpty()) ++p;
        if (declaration || selfClosing) continue;
        if (closing)
            depth = juce::jmax(0, depth - 1);
        else if (++depth > maxDepth)
            return false;
    }
    return true;
}

// The state's XML as JUCE's wrapper stores it, or nothing when the blob is not one.
std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int size)
{
    if (data == nullptr || size < 9) return {};
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != stateMagic) return {};
    const int stored = (int) juce::ByteOrder::littleEndianInt(bytes + 4);
    if (stored <= 0) return {};
    const auto text = juce::String::fromUTF8(bytes + 8, juce::jmin(size - 8, stored));
    if (!nestingWithin(text, maxStateDepth)) return {};
    return juce::parseXML(text);
}

// A controller number read like atoi: leading blanks, an optional sign, then digits; text
// that is not a number reads as 0. Long digit runs saturate instead of overflowing.
int parseControllerNumber(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace()) ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = p.getAndAdvance() == '-';
    int value = 0;
    while (p.isDigit())
    {
        value = juce::jmin(value * 10 + (int) (p.getAndAdvance() - '0'), 1000000);
    }
    return negative ? -value : value;
}

} // namespace

int SorkelProcessor::getNumPrograms() { return (int) sorkel::factoryPresets().size(); }

const juce::String SorkelProcessor::getProgramName(int index)
{
    const auto& presets = sorkel::factoryPresets();
    if ((unsigned) index >= presets.size()) return {};
    return juce::String::fromUTF8(presets[(size_t) index].name);
}

void SorkelProcessor::setCurrentProgram(int index)
{
    const auto& presets = sorkel::factoryPresets();
    if ((unsigned) index >= presets.size()) return;
    currentProgram.store(index);

    // A program is always the defaults plus its own list, so nothing of the last sound stays.
    for (auto* param : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(param))
            ranged->setValueNotifyingHost(ranged->getDefaultValue());

    for (const auto& [id, value] : presets[(size_t) index].values)
        if (auto* param = apvts.getParameter(id)) param->setValueNotifyingHost(param->convertTo0to1(value));

    apvts.state.setProperty("program", index, nullptr);
}

void SorkelProcessor::getStateInformation(juce::MemoryBlock& dest)
{
    auto state = apvts.copyState();

    juce::StringArray entries;
    const auto& params = getParameters();
    for (int c = 0; c < 128; ++c)
    {
        const int p = ccMap[(size_t) c].load();
        if (p >= 0 && p < params.size())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(params[p]))
                entries.add(juce::String(c) + ":" + ranged->getParameterID());
    }
    state.setProperty("midimap", entries.joinIntoString(";"), nullptr);

    if (auto xml = state.createXml()) copyXmlToBinary(*xml, dest);
}

bool SorkelProcessor::isSorkelState(const void* data, int sizeInBytes)
{
    const auto xml = readStateXml(data, sizeInBytes);
    return xml != nullptr && xml->getTagName().equalsIgnoreCase(stateType);
}

void SorkelProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = readStateXml(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(stateType)) return;

    // Build the whole new tree first, so a state either applies completely or not at all.
    const auto parsed = juce::ValueTree::fromXml(*xml);
    juce::ValueTree tree(stateType);
    tree.copyPropertiesFrom(parsed, nullptr);
    for (const auto& child : parsed)
    {
        // A value that is not a finite number would reach the DSP as NaN or infinity; such a
        // parameter falls back to its default instead.
        if (child.hasType("PARAM") && child.hasProperty("value"))
        {
            if (!std::isfinite(child["value"].toString().getDoubleValue())) continue;
        }
        tree.appendChild(child.createCopy(), nullptr);
    }

    apvts.replaceState(tree);

    const int program = tree.getProperty("program", 0);
    currentProgram.store(program >= 0 && program < getNumPrograms() ? program : 0);

    if (tree.hasProperty("midimap"))
        restoreMidiMap(tree["midimap"].toString());
    else
        resetMidiMap();
}

void SorkelProcessor::restoreMidiMap(const juce::String& map)
{
    for (auto& c : ccMap) c.store(-1);

    const auto& params = getParameters();
    for (const auto& token : juce::StringArray::fromTokens(map, ";", ""))
    {
        const int colon = token.indexOfChar(':');
        if (colon < 0) continue;
        const int controller = parseControllerNumber(token.substring(0, colon));
        const auto id = token.substring(colon + 1);
        if (controller < 0 || controller > 127) continue;
        for (int i = 0; i < params.size(); ++i)
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
            if (ranged != nullptr && ranged->getParameterID() == id)
            {
                ccMap[(size_t) controller].store(i);
                break;
            }
        }
    }
    ++mapVersion;
}
