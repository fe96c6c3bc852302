// Sessions and factory programs: what the processor saves, how a saved state comes back, and
// how a program resets the instrument.

#include "plugin/PluginProcessor.h"

#include "engine/Presets.h"
#include "plugin/UserPresets.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{

constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!", JUCE's XML-in-binary wrapper
constexpr int maxStateDepth = 8;                // Sorkel writes 2 levels
// Far beyond any Sorkel state (a few kilobytes; two attributes on the root and on each
// parameter, one child per parameter), and small enough that building a tree stays quick:
// JUCE's value tree adds attributes one by one, each after a search of those before it.
constexpr int maxStateBytes = 4 << 20;
constexpr int maxStateAttributes = 256; // on one element
constexpr int maxStateChildren = 4096;  // directly inside one element
const char* const stateType = "Sorkel";
// The tuning's texts on the state's root, present only when the tuning is not equal temperament.
const char* const tuningScaleKey = "tuningScale";
const char* const tuningScaleFileKey = "tuningScaleFile";
const char* const tuningMapKey = "tuningMap";
const char* const tuningMapFileKey = "tuningMapFile";

// Reads the XML text the way JUCE's parser (XmlDocument, JUCE 7) will, step for step but
// without building anything, and says whether the parser can safely be given it. The parser
// recurses once per nesting level, keeps reading after most errors and has a few holes, so a
// simpler reading of XML would let a crafted state hide its nesting behind a quote, comment or
// processing instruction that the parser sees differently. The text is refused when
// - an element would sit deeper than maxDepth levels (the recursion could exhaust the stack),
// - it has a DTD (its entities can expand into themselves without end),
// - an unknown entity in element text starts with '<' (the parser reads its name as markup),
// - a hexadecimal character reference runs into the end (the parser steps past the end),
// - the parser would go round the same place for ever (a processing instruction before text),
// - or the parser would run out of text, which only a cut or damaged state does.
// It is also refused when one element has more than maxStateAttributes attributes or more
// than maxStateChildren child elements, before any tree is built.
class ParserWalk
{
public:
    ParserWalk(const juce::String& textToRead, int maxDepthToAllow)
        : input(textToRead.getCharPointer()), maxDepth(maxDepthToAllow)
    {
        jassert(maxDepth < maxTrackedDepth);
    }

    bool safe()
    {
        skipNextWhiteSpace(); // this also passes the <?xml ...?> header
        if (refused) return false;
        if (juce::CharacterFunctions::compareUpTo(input, juce::CharPointer_ASCII("<!DOCTYPE"), 9) == 0)
            return false;

        const auto root = readStartTag();
        if (refused) return false;
        if (root != Tag::open) return true; // nothing more is read

        int depth = 1; // elements whose content is being read
        children[1] = 0;
        while (depth > 0)
        {
            const auto blankStart = input;
            skipNextWhiteSpace();
            if (refused) return false;

            if (*input == '<')
            {
                const auto next = input[1];
                if (next == '/')
                {
                    const int close = input.indexOf((juce::juce_wchar) '>');
                    if (close >= 0) input += close + 1;
                    --depth;
                    continue;
                }
                if (next == '!' && juce::CharacterFunctions::compareUpTo(
                                       input + 2, juce::CharPointer_ASCII("[CDATA["), 7) == 0)
                {
                    input += 9;
                    const int end = input.indexOf(juce::CharPointer_ASCII("]]>"));
                    if (end < 0) return false;
                    input += end + 3;
                    continue;
                }
                const auto child = readStartTag();
                if (refused) return false;
                if (child == Tag::none)
                {
                    --depth; // the parser leaves this element's content
                    continue;
                }
                if (depth + 1 > maxDepth) return false;
                if (++children[depth] > maxStateChildren) return false;
                if (child == Tag::open) children[++depth] = 0;
                continue;
            }

            // Character data, read from before the blanks (and comments) just skipped.
            input = blankStart;
            if (!readText()) return false;
            if (input == blankStart) return false; // no progress: the parser would loop here
        }
        return true;
    }

private:
    enum class Tag
    {
        none,  // no element (the parser returns nothing)
        empty, // an element without content: "/>", or a tag the parser gave up on
        open   // an element whose content follows
    };

    juce::String::CharPointerType input;
    const int maxDepth;
    bool refused = false;
    static constexpr int maxTrackedDepth = 16;
    int children[maxTrackedDepth] = {}; // child elements met so far, per open element (index: depth)

    static bool isIdentifierChar(juce::juce_wchar c)
    {
        static const juce::uint32 legal[] = {0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0};
        if (c < 160) return (legal[c >> 5] & (juce::uint32)(1 << (c & 31))) != 0;
        return juce::CharacterFunctions::isLetterOrDigit(c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    juce::String::CharPointerType endOfToken(juce::String::CharPointerType p) const
    {
        while (isIdentifierChar(*p)) ++p;
        return p;
    }

    juce::juce_wchar readNextChar()
    {
        const auto c = input.getAndAdvance();
        if (c == 0)
        {
            refused = true;
            --input;
        }
        return c;
    }

    void skipNextWhiteSpace()
    {
        for (;;)
        {
            input.incrementToEndOfWhitespace();
            if (input.isEmpty())
            {
                refused = true;
                return;
            }
            if (*input != '<') return;
            if (input[1] == '!' && input[2] == '-' && input[3] == '-')
            {
                input += 4;
                const int close = input.indexOf(juce::CharPointer_ASCII("-->"));
                if (close < 0)
                {
                    refused = true;
                    return;
                }
                input += close + 3;
                continue;
            }
            if (input[1] == '?')
            {
                input += 2;
                const int close = input.indexOf(juce::CharPointer_ASCII("?>"));
                if (close < 0)
                {
                    refused = true;
                    return;
                }
                input += close + 2;
                continue;
            }
            return;
        }
    }

    // An element's start tag with its attributes.
    Tag readStartTag()
    {
        skipNextWhiteSpace();
        if (refused || *input != '<') return Tag::none;
        ++input;
        auto end = endOfToken(input);
        if (end == input)
        {
            skipNextWhiteSpace();
            if (refused) return Tag::none;
            end = endOfToken(input);
            if (end == input) return Tag::none;
        }
        input = end;

        for (int attributes = 0;; ++attributes)
        {
            if (attributes > maxStateAttributes)
            {
                refused = true;
                return Tag::none;
            }
            skipNextWhiteSpace();
            if (refused) return Tag::none;
            const auto c = *input;
            if (c == '/' && input[1] == '>')
            {
                input += 2;
                return Tag::empty;
            }
            if (c == '>')
            {
                ++input;
                return Tag::open;
            }
            if (!isIdentifierChar(c)) return Tag::empty;

            input = endOfToken(input);
            skipNextWhiteSpace();
            if (refused) return Tag::none;
            if (readNextChar() != '=') return refused ? Tag::none : Tag::empty;
            skipNextWhiteSpace();
            if (refused) return Tag::none;
            if (*input != '"' && *input != '\'') return Tag::empty;
            readQuotedString();
            if (refused) return Tag::none;
        }
    }

    void readQuotedString()
    {
        const auto quote = readNextChar();
        for (;;)
        {
            const auto c = readNextChar();
            if (refused || c == quote) return;
            --input;
            if (c == '&')
            {
                readEntity(false);
                if (refused) return;
                continue;
            }
            for (;;)
            {
                const auto character = *input;
                if (character == quote)
                {
                    ++input;
                    return;
                }
                if (character == '&') break;
                if (character == 0)
                {
                    refused = true;
                    return;
                }
                ++input;
            }
        }
    }

    // Element text up to the next markup; false when the text is refused.
    bool readText()
    {
        for (;;)
        {
            const auto c = *input;
            if (c == '<')
            {
                if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                {
                    input += 4;
                    const int close = input.indexOf(juce::CharPointer_ASCII("-->"));
                    if (close < 0) return false;
                    input += close + 3;
                    continue;
                }
                return true;
            }
            if (c == 0) return false;
            if (c == '&')
            {
                readEntity(true);
                if (refused) return false;
                continue;
            }
            while (*input != '<' && *input != '&')
            {
                if (input.isEmpty()) return false;
                ++input;
            }
        }
    }

    // An entity or character reference, starting at its '&'.
    void readEntity(bool inText)
    {
        ++input;
        for (const char* named : {"amp;", "quot;", "apos;", "lt;", "gt;"})
        {
            const int length = (int) std::strlen(named);
            if (input.compareIgnoreCaseUpTo(juce::CharPointer_ASCII(named), length) == 0)
            {
                input += length;
                return;
            }
        }

        if (*input == '#')
        {
            ++input;
            if (*input == 'x' || *input == 'X')
            {
                ++input;
                int digits = 0;
                while (*input != ';')
                {
                    if (juce::CharacterFunctions::getHexDigitValue(*input) < 0 || ++digits > 8) break;
                    ++input;
                }
                if (input.isEmpty())
                {
                    refused = true; // the parser would step over the end of the text here
                    return;
                }
                ++input;
            }
            else if (*input >= '0' && *input <= '9')
            {
                int digits = 0;
                for (;;)
                {
                    const auto c = *input;
                    if (c == 0) return;
                    if (c == ';' || ++digits > 12) break;
                    ++input;
                }
                ++input;
            }
            return;
        }

        const auto nameStart = input;
        const int semicolon = input.indexOf((juce::juce_wchar) ';');
        if (semicolon < 0)
        {
            refused = true;
            return;
        }
        input += semicolon + 1;
        // Without a DTD an unknown entity stands for its own name, and in element text the
        // parser reads a name that starts with '<' as markup, recursing into it.
        if (inText && *nameStart == '<' && semicolon > 1) refused = true;
    }
};

// The state's XML as JUCE's wrapper stores it, or nothing when the blob is not one.
std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int size)
{
    if (data == nullptr || size < 9 || size > maxStateBytes) return {};
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != stateMagic) return {};
    const int stored = (int) juce::ByteOrder::littleEndianInt(bytes + 4);
    if (stored <= 0) return {};
    const int length = juce::jmin(size - 8, stored);
    // The parser steps over malformed UTF-8 by its lead byte alone, which can carry it past
    // the end of the text; Sorkel writes valid UTF-8 only.
    if (!juce::CharPointer_UTF8::isValidString(bytes + 8, length)) return {};
    const auto text = juce::String::fromUTF8(bytes + 8, length);
    if (!ParserWalk(text, maxStateDepth).safe()) return {};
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

int SorkelProcessor::getNumPrograms()
{
    return (int) sorkel::factoryPresets().size();
}

const juce::String SorkelProcessor::getProgramName(int index)
{
    const auto& presets = sorkel::factoryPresets();
    if ((unsigned) index >= presets.size()) return {};
    return juce::String::fromUTF8(presets[(size_t) index].name);
}

void SorkelProcessor::setCurrentProgram(int index)
{
    // A host that asks for a program knows it changed it, and a VST3 host would take the values
    // coming back as the user's edits, to be applied again over a session restored next. An LV2
    // host is the exception: it loads a factory preset as a state, and the wrapper calls this
    // from inside that restore; the host then learns the values only from the plug-in, and keeps
    // (and sends back) its stale copies of any it does not hear of.
    loadProgram(index, wrapperType == wrapperType_LV2);
}

void SorkelProcessor::selectProgram(int index)
{
    loadProgram(index, true);
}

void SorkelProcessor::loadProgram(int index, bool tellHost)
{
    const auto& presets = sorkel::factoryPresets();
    if ((unsigned) index >= presets.size()) return;
    const juce::ScopedLock changing(stateLock);
    currentProgram.store(index);

    // Quietly, a parameter takes the value and so does the value the blocks read, converted as
    // the value-tree state would on hearing of it.
    const auto set = [&](juce::RangedAudioParameter& param, float normalised)
    {
        if (tellHost)
        {
            param.setValueNotifyingHost(normalised);
            return;
        }
        param.setValue(normalised);
        if (auto* value = rawValues[(size_t) param.getParameterIndex()])
            value->store(param.convertFrom0to1(param.getValue()));
        parameterMoved();
    };

    // A program is always the defaults plus its own list, so nothing of the last sound stays.
    for (auto* param : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(param))
            set(*ranged, ranged->getDefaultValue());
    for (const auto& [id, value] : presets[(size_t) index].values)
        if (auto* param = apvts.getParameter(id)) set(*param, param->convertTo0to1(value));

    // The program goes into the tree (and the quiet values with it) through the value-tree
    // state's own locked replacement. Every parameter already holds the tree's value, so the
    // replacement moves none of them and tells no one.
    auto tree = apvts.copyState();
    if (!tellHost)
        for (auto child : tree)
            if (auto* value = apvts.getRawParameterValue(child["id"].toString()))
                child.setProperty("value", value->load(), nullptr);
    tree.setProperty("program", index, nullptr);
    apvts.replaceState(tree);
    dropLearnedChanges();

    if (tellHost)
        updateHostDisplay(juce::AudioProcessorListener::ChangeDetails{}.withProgramChanged(true));
    else
        ++quietProgramChanges;
}

void SorkelProcessor::bringTreeUpToDate()
{
    // A learned controller sets the parameter and its value directly, so the value-tree state
    // sees no change to write into its tree; the values are written here. The tree listener of
    // the value-tree state then finds each parameter already at the value and does nothing.
    for (size_t p = 0; p < treeBehind.size(); ++p)
    {
        if (treeBehind[p] == 0) continue;
        treeBehind[p] = 0;
        if (rangedParams[p] == nullptr || rawValues[p] == nullptr) continue;
        auto child = apvts.state.getChildWithProperty("id", rangedParams[p]->getParameterID());
        const float value = rawValues[p]->load();
        if (child.isValid() && (float) child.getProperty("value") != value)
            child.setProperty("value", value, nullptr);
    }
}

void SorkelProcessor::getStateInformation(juce::MemoryBlock& dest)
{
    if (auto xml = stateXml()) copyXmlToBinary(*xml, dest);
}

juce::String SorkelProcessor::makeUserPresetText(bool includeMidiMap)
{
    const auto xml = stateXml();
    return xml != nullptr ? UserPresets::makePresetText(*xml, includeMidiMap) : juce::String();
}

std::unique_ptr<juce::XmlElement> SorkelProcessor::stateXml()
{
    const juce::ScopedLock saving(stateLock);
    auto state = apvts.copyState();
    // A learned controller's latest value may not have reached the tree yet; the session holds
    // what the instrument plays.
    for (auto child : state)
        if (auto* value = apvts.getRawParameterValue(child["id"].toString()))
            if (child.hasProperty("value") && (float) child["value"] != value->load())
                child.setProperty("value", value->load(), nullptr);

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

    // The tuning travels as its files' texts, so the song sounds the same on another machine.
    if (const auto& scale = tuning.scale())
    {
        state.setProperty(tuningScaleKey, juce::String::fromUTF8(scale->text.c_str()), nullptr);
        state.setProperty(tuningScaleFileKey, juce::String::fromUTF8(scale->fileName.c_str()), nullptr);
    }
    if (const auto& map = tuning.map())
    {
        state.setProperty(tuningMapKey, juce::String::fromUTF8(map->text.c_str()), nullptr);
        state.setProperty(tuningMapFileKey, juce::String::fromUTF8(map->fileName.c_str()), nullptr);
    }

    return state.createXml();
}

bool SorkelProcessor::isSorkelState(const void* data, int sizeInBytes)
{
    const auto xml = readStateXml(data, sizeInBytes);
    return xml != nullptr && xml->getTagName().equalsIgnoreCase(stateType);
}

void SorkelProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    restoreState(data, sizeInBytes, false);
}

bool SorkelProcessor::loadUserPreset(const juce::String& presetText)
{
    const auto block = UserPresets::wrapAsState(presetText);
    return restoreState(block.getData(), (int) block.getSize(), true);
}

bool SorkelProcessor::restoreState(const void* data, int sizeInBytes, bool asPreset)
{
    const auto xml = readStateXml(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(stateType)) return false;
    const juce::ScopedLock restoring(stateLock);

    // Build the whole new tree first, so a state either applies completely or not at all.
    const auto parsed = juce::ValueTree::fromXml(*xml);
    juce::ValueTree tree(stateType);
    tree.copyPropertiesFrom(parsed, nullptr);
    for (const auto& child : parsed)
    {
        // The value-tree state reads every child that names a parameter, whatever its type. A
        // value that is not a finite float would reach the DSP as NaN or infinity; such a child
        // is left out, and a parameter without a child takes its default (the value-tree state
        // adds the child back with the default value).
        if (child.hasProperty("value") && apvts.getParameter(child["id"].toString()) != nullptr)
        {
            const double value = child["value"];
            if (!std::isfinite(value) || std::abs(value) > (double) std::numeric_limits<float>::max())
                continue;
        }
        tree.appendChild(child.createCopy(), nullptr);
    }

    // The map lives in the processor; the live tree only gets it again on the next save.
    const bool hasMap = tree.hasProperty("midimap");
    const auto map = tree["midimap"].toString();
    tree.removeProperty("midimap", nullptr);

    // The tuning, like the map, lives in the processor. A damaged one refuses the whole state
    // before anything changes; none at all is equal temperament.
    const auto text = [&tree](const char* key) { return tree[key].toString().toStdString(); };
    sorkel::Tuning restored;
    sorkel::TuningError tuningError;
    if (!sorkel::Tuning::fromTexts(text(tuningScaleKey), text(tuningScaleFileKey), text(tuningMapKey),
                                   text(tuningMapFileKey), restored, tuningError))
        return false;
    for (const auto* key : {tuningScaleKey, tuningScaleFileKey, tuningMapKey, tuningMapFileKey})
        tree.removeProperty(key, nullptr);
    tree.removeProperty(UserPresets::versionAttribute, nullptr);

    // Only the factory programs' indices count; anything else is the first program. A preset
    // is a sound of its own and leaves the index where it was.
    int program = currentProgram.load();
    if (asPreset)
    {
        tree.removeProperty("program", nullptr);
        if (const auto live = apvts.copyState(); live.hasProperty("program"))
            tree.setProperty("program", live["program"], nullptr);
    }
    else
    {
        const int stored = tree.getProperty("program", 0);
        program = stored >= 0 && stored < getNumPrograms() ? stored : 0;
        if (tree.hasProperty("program")) tree.setProperty("program", program, nullptr);
    }

    apvts.replaceState(tree);
    currentProgram.store(program);
    dropLearnedChanges();

    if (hasMap)
        restoreMidiMap(map);
    else if (!asPreset)
        resetMidiMap();

    setTuning(std::move(restored));
    return true;
}

void SorkelProcessor::setTuning(sorkel::Tuning newTuning)
{
    const juce::ScopedLock changing(stateLock);
    tuning = std::move(newTuning);
    tuningMailbox.publish(tuning.keys());
    ++tuningChanges;
}

sorkel::Tuning SorkelProcessor::getTuning() const
{
    const juce::ScopedLock reading(stateLock);
    return tuning;
}

void SorkelProcessor::restoreMidiMap(const juce::String& text)
{
    // Built aside and published whole: the audio thread sees the old map or this one.
    std::array<int, 128> map;
    map.fill(-1);

    for (const auto& token : juce::StringArray::fromTokens(text, ";", ""))
    {
        const int colon = token.indexOfChar(':');
        if (colon < 0) continue;
        const int controller = parseControllerNumber(token.substring(0, colon));
        const auto id = token.substring(colon + 1);
        if (controller < 0 || controller > 127) continue;
        if (const int index = sorkel::parameterIndex(*this, id); index >= 0) map[(size_t) controller] = index;
    }
    publishMidiMap(map);
}
