// Sessions: what a host stores for the instrument and what comes back when it hands the blob
// over again, including blobs that are damaged, foreign or written by hand.

#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace
{

using namespace testsupport;

// Every processor lives on the heap: it holds megabytes of effect memory inline.

using Blob = juce::MemoryBlock;

// Everything a session carries, as the host and the player can observe it.
struct Snapshot
{
    std::vector<float> values; // normalised, in parameter order
    int program = 0;
    std::array<int, 128> map{};

    // Floats are compared exactly, with no tolerance, because the snapshot serves tests where
    // nothing may have been written. For a restored value use withinFloatSteps() instead, since
    // the trip through a session moves it slightly.
    bool operator==(const Snapshot& o) const
    {
        return values == o.values && program == o.program && map == o.map;
    }
};

// Copies the values out, so the result stays as it was while the processor goes on changing. The
// map entries are read one atomic at a time, which gives a consistent picture only while no other
// thread is learning or restoring.
Snapshot snapshot(SorkelProcessor& proc)
{
    Snapshot s;
    for (auto* p : proc.getParameters()) s.values.push_back(p->getValue());
    s.program = proc.getCurrentProgram();
    for (size_t c = 0; c < 128; ++c) s.map[c] = proc.ccMap[c].load();
    return s;
}

// Returns the position in getParameters(), the number that ccMap stores. The comparison is
// case-sensitive. An unknown ID gives -1, which is also the map's mark for an unbound controller,
// so bind() with a misspelt ID leaves that controller without a binding.
int indexOf(SorkelProcessor& proc, const juce::String& id)
{
    const auto& params = proc.getParameters();
    for (int i = 0; i < params.size(); ++i)
        if (ranged(params[i]).getParameterID() == id) return i;
    return -1;
}

// The parameter keeps its default normalised, so it is converted to real units here, the units
// that setParam() and reads() work in. The ID must exist, because the looked-up pointer is used
// without a check.
float defaultOf(SorkelProcessor& proc, const juce::String& id)
{
    auto* p = proc.apvts.getParameter(id);
    return p->convertFrom0to1(p->getDefaultValue());
}

// Replaces the whole map rather than adding to it: every controller is set to -1 before the given
// ones are stored. Keys must lie in 0 to 127. The version goes up by one per call, so a test that
// watches mapVersion has to read it after calling bind().
void bind(SorkelProcessor& proc, std::map<int, juce::String> bindings)
{
    for (auto& c : proc.ccMap) c.store(-1);
    for (auto& [controller, id] : bindings) proc.ccMap[(size_t) controller].store(indexOf(proc, id));
    ++proc.mapVersion;
}

// The inverse of bind(): unbound controllers are left out and indices are turned back into IDs, so
// a mismatch prints readable names. Entries must be negative or a valid parameter index, as there
// is no upper check here.
std::map<int, juce::String> bindingsOf(SorkelProcessor& proc)
{
    std::map<int, juce::String> out;
    const auto& params = proc.getParameters();
    for (int c = 0; c < 128; ++c)
        if (const int p = proc.ccMap[(size_t) c].load(); p >= 0) out[c] = ranged(params[p]).getParameterID();
    return out;
}

Blob save(SorkelProcessor& proc)
{
    Blob b;
    proc.getStateInformation(b);
    return b;
}

void restore(SorkelProcessor& proc, const Blob& b)
{
    proc.setStateInformation(b.getData(), (int) b.getSize());
}

// Gives null when the wrapper or the XML inside it cannot be read, so a test that is not sure of
// its blob has to check the pointer before using it.
std::unique_ptr<juce::XmlElement> xmlOf(const Blob& b)
{
    return juce::AudioProcessor::getXmlFromBinary(b.getData(), (int) b.getSize());
}

// Writes a new header with the right length for the XML it gets. A test can therefore edit the
// tree from xmlOf() and know that the edit is the one thing that differs from a real session.
Blob wrap(const juce::XmlElement& xml)
{
    Blob b;
    juce::AudioProcessor::copyXmlToBinary(xml, b);
    return b;
}

// The wrapper written by hand: magic, stored length, the text and its terminating zero.
Blob wrapText(const juce::String& text, std::optional<juce::uint32> storedLength = {},
              juce::uint32 magic = 0x21324356)
{
    // The pointer refers to the string's own storage, so it is valid as long as text lives, which
    // covers the whole function.
    const auto utf8 = text.toUTF8();
    // The header counts bytes, not characters, so the length is taken from the UTF-8 form.
    const auto bytes = (int) std::strlen(utf8);
    Blob b;
    // The number is copied in the machine's byte order. On a little-endian machine 0x21324356
    // becomes the bytes 56 43 32 21, which read "VC2!", the same four characters the save test
    // looks for.
    b.append(&magic, 4);
    // The optional keeps "not given" apart from a given 0, so a test can store a length of 0 on
    // purpose while the text that follows stays complete.
    const juce::uint32 length = storedLength.value_or((juce::uint32) bytes);
    b.append(&length, 4);
    b.append(utf8, (size_t) bytes + 1);
    return b;
}

// Within a few float steps of the parameter's scale: JUCE takes a value through its range twice
// on the way in, which moves it by one to a few steps.
::testing::AssertionResult withinFloatSteps(const juce::RangedAudioParameter& p, float expected, float actual)
{
    // The tolerance follows the largest magnitude among the expected value and both ends of the
    // range, not the value alone. A value near zero in a wide range has passed through arithmetic
    // at the size of the range and carries an error of that size.
    const auto& range = p.getNormalisableRange();
    const float scale = std::max({std::abs(expected), std::abs(range.start), std::abs(range.end)});
    // The distance from scale to the next larger float. For a scale of 1 that is about 1.19e-7, so
    // the eight steps allowed below come to about 9.5e-7.
    const float step = std::nextafter(scale, INFINITY) - scale;
    // A NaN on either side makes this comparison false, so it is reported as a failure and cannot
    // slip through.
    if (std::abs(expected - actual) <= 8.0f * step) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << p.getParameterID() << " is " << actual << ", expected " << expected;
}

// The parameter's value in real units as the audio thread reads it, compared like that.
::testing::AssertionResult reads(SorkelProcessor& proc, const juce::String& id, float expected)
{
    return withinFloatSteps(*proc.apvts.getParameter(id), expected, real(proc, id));
}

// Compares parameter by parameter, in order. The ASSERT leaves only this helper when the counts
// differ; the calling test is marked as failed but carries on with its next line.
void expectSameSound(SorkelProcessor& expected, SorkelProcessor& actual)
{
    const auto& a = expected.getParameters();
    const auto& b = actual.getParameters();
    ASSERT_EQ(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
    {
        auto& pa = ranged(a[i]);
        auto& pb = ranged(b[i]);
        SCOPED_TRACE(pa.getParameterID());
        // Both normalised values are turned into real units first, because the tolerance is
        // defined on the scale of the range.
        const float va = pa.convertFrom0to1(pa.getValue()), vb = pb.convertFrom0to1(pb.getValue());
        EXPECT_TRUE(withinFloatSteps(pa, va, vb));
        // The value held by the parameter object and the one that real() reads are checked
        // separately, so a restore that updated just one of the two would be caught.
        EXPECT_TRUE(withinFloatSteps(pa, va, real(actual, pa.getParameterID())));
        EXPECT_EQ(pa.getCurrentValueAsText(), pb.getCurrentValueAsText());
    }
}

} // namespace

TEST(StateRestore, EveryParameterTheProgramAndTheMapComeBack)
{
    for (const bool intoFreshInstance : {false, true})
    {
        SCOPED_TRACE(intoFreshInstance ? "into a fresh instance" : "into the same instance");
        auto originalHeap = std::make_unique<SorkelProcessor>();
        auto& original = *originalHeap;
        // The program is chosen before the scramble so that the scramble has the last word on the
        // parameter values. The reference below gets nothing but the same scramble, and the two
        // must agree.
        original.setCurrentProgram(11);
        scramble(original, 1);
        // Controllers 0 and 127 are included to cover both ends of the map.
        bind(original, {{2, "emph"}, {74, "cutoff"}, {127, "master"}, {0, "s16Ac"}});
        const auto blob = save(original);

        auto otherHeap = std::make_unique<SorkelProcessor>();
        auto& other = *otherHeap;
        SorkelProcessor& target = intoFreshInstance ? other : original;
        if (!intoFreshInstance)
        {
            // Moves sound, program and map away from what was saved. Without this the restore into
            // the same instance could do nothing at all and still pass.
            scramble(target, 2);
            target.setCurrentProgram(3);
            bind(target, {{5, "drive"}});
        }
        auto referenceHeap = std::make_unique<SorkelProcessor>();
        auto& reference = *referenceHeap; // what the session held when it was saved
        // Relies on scramble() giving the same values for the same seed. An independent instance
        // is needed because original may itself be the target and has changed since it was saved.
        scramble(reference, 1);

        restore(target, blob);
        expectSameSound(reference, target);
        EXPECT_EQ(target.getCurrentProgram(), 11);
        EXPECT_EQ(bindingsOf(target),
                  (std::map<int, juce::String>{{0, "s16Ac"}, {2, "emph"}, {74, "cutoff"}, {127, "master"}}));

        // Saving again gives the same session.
        const auto again = xmlOf(save(target));
        const auto first = xmlOf(blob);
        // Both pointers are checked before the attributes are read, as xmlOf() may return null.
        ASSERT_TRUE(again != nullptr && first != nullptr);
        EXPECT_EQ(again->getStringAttribute("midimap"), first->getStringAttribute("midimap"));
        EXPECT_EQ(again->getIntAttribute("program"), 11);
    }
}

TEST(StateSave, TheBlobIsJucesXmlWrapperAroundASorkelTree)
{
    auto procHeap = std::make_unique<SorkelProcessor>();
    auto& proc = *procHeap;
    const auto blob = save(proc);
    const auto* bytes = static_cast<const unsigned char*>(blob.getData());
    // The wrapper alone takes 9 bytes: 4 of magic, 4 of length and the closing zero. This has to
    // hold before the header and the last byte are read below.
    ASSERT_GT(blob.getSize(), 9u);
    EXPECT_EQ(std::memcmp(bytes, "VC2!", 4), 0);
    // The length is read as little-endian explicitly, so the check does not depend on the byte
    // order of the machine running it.
    const auto length = juce::ByteOrder::littleEndianInt(bytes + 4);
    // The stored length covers the text without its terminating zero, hence 8 header bytes plus 1.
    EXPECT_EQ(length + 9, blob.getSize());
    EXPECT_EQ(bytes[blob.getSize() - 1], 0);

    const auto xml = xmlOf(blob);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Sorkel");
    EXPECT_FALSE(xml->hasAttribute("program")); // no program has been chosen yet
    int params = 0;
    for (auto* child : xml->getChildWithTagNameIterator("PARAM"))
    {
        ++params;
        const auto id = child->getStringAttribute("id");
        // Must come before the lookup below, which dereferences the parameter found for this ID.
        ASSERT_GE(indexOf(proc, id), 0) << id;
        // The saved number is in real units, not normalised, so it is compared with real()
        // directly.
        EXPECT_TRUE(withinFloatSteps(*proc.apvts.getParameter(id), real(proc, id),
                                     (float) child->getDoubleAttribute("value")));
    }
    EXPECT_EQ(params, sorkel::numParameters);
}

TEST(StateSave, TheMidiMapIsWrittenInAscendingControllerOrder)
{
    struct Case
    {
        const char* what;
        std::map<int, juce::String> bindings;
        const char* expected;
    };
    // Each binding is written as controller, colon, ID, with semicolons between entries and none
    // at the end.
    const Case cases[] = {
        {"default map", {{1, "cutoff"}}, "1:cutoff"},
        {"two bindings", {{74, "cutoff"}, {71, "emph"}}, "71:emph;74:cutoff"},
        {"both ends", {{127, "master"}, {0, "s1Note"}, {64, "hold"}}, "0:s1Note;64:hold;127:master"},
        {"no bindings", {}, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto procHeap = std::make_unique<SorkelProcessor>();
        auto& proc = *procHeap;
        bind(proc, c.bindings);
        const auto xml = xmlOf(save(proc));
        ASSERT_NE(xml, nullptr);
        // The attribute has to be present even when the map is empty, because on restore a missing
        // attribute brings the default binding back while an empty one clears everything.
        ASSERT_TRUE(xml->hasAttribute("midimap"));
        EXPECT_EQ(xml->getStringAttribute("midimap"), c.expected);
        EXPECT_FALSE(proc.apvts.state.hasProperty("midimap")); // only the saved copy carries it
    }

    // An entry naming no parameter is left out.
    auto procHeap = std::make_unique<SorkelProcessor>();
    auto& proc = *procHeap;
    bind(proc, {{3, "emph"}});
    // Stored directly, since bind() can write only what indexOf() returns and so cannot produce an
    // index past the last parameter.
    proc.ccMap[9].store(5000);
    EXPECT_EQ(xmlOf(save(proc))->getStringAttribute("midimap"), "3:emph");
}

TEST(StateRestore, AnEmptyMapClearsEveryBindingAndAMissingMapRestoresTheDefaults)
{
    auto sourceHeap = std::make_unique<SorkelProcessor>();
    auto& source = *sourceHeap;
    bind(source, {});
    const auto emptyMap = save(source);

    auto procHeap = std::make_unique<SorkelProcessor>();
    auto& proc = *procHeap;
    bind(proc, {{7, "emph"}, {20, "drive"}});
    // Read after bind(), which raises the version itself; the increase tested below must come from
    // the restore.
    int version = proc.mapVersion.load();
    restore(proc, emptyMap);
    EXPECT_TRUE(bindingsOf(proc).empty());
    EXPECT_GT(proc.mapVersion.load(), version);

    // A session from a build that did not store the map gets the default binding back.
    auto xml = xmlOf(emptyMap);
    xml->removeAttribute("midimap");
    // The first restore has emptied the map, so it is filled again. Otherwise leftovers of the old
    // bindings could not show up in the second check.
    bind(proc, {{7, "emph"}, {20, "drive"}});
    version = proc.mapVersion.load();
    restore(proc, wrap(*xml));
    EXPECT_EQ(bindingsOf(proc), (std::map<int, juce::String>{{1, "cutoff"}}));
    EXPECT_GT(proc.mapVersion.load(), version);
}

TEST(StateRestore, ARootTagInAnyLetterCaseIsAcceptedAndSavedAsSorkel)
{
    for (const char* tag : {"sorkel", "SORKEL", "sOrKeL"})
    {
        SCOPED_TRACE(tag);
        auto sourceHeap = std::make_unique<SorkelProcessor>();
        auto& source = *sourceHeap;
        source.setCurrentProgram(4);
        setParam(source, "cutoff", 1234.0f);
        auto xml = xmlOf(save(source));
        xml->setTagName(tag);

        auto procHeap = std::make_unique<SorkelProcessor>();
        auto& proc = *procHeap;
        restore(proc, wrap(*xml));
        EXPECT_TRUE(reads(proc, "cutoff", 1234.0f));
        EXPECT_EQ(proc.getCurrentProgram(), 4);
        EXPECT_EQ(xmlOf(save(proc))->getTagName(), "Sorkel");
        // The live tree is checked as well as the saved XML: the restored tag must not stay behind
        // as the type of the processor's state.
        EXPECT_EQ(proc.apvts.state.getType().toString(), "Sorkel");
    }
}

TEST(StateRestore, ForeignOrDamagedBlobsChangeNothing)
{
    auto sourceHeap = std::make_unique<SorkelProcessor>();
    auto& source = *sourceHeap;
    setParam(source, "cutoff", 3000.0f);
    auto goodXml = xmlOf(save(source));
    const auto goodText = goodXml->toString();
    const auto good = wrap(*goodXml);

    auto withTag = [&](const char* tag)
    {
        auto copy = std::make_unique<juce::XmlElement>(*goodXml);
        copy->setTagName(tag);
        return wrap(*copy);
    };
    // Builds a state whose elements are nested to the given depth, counting the root as level one.
    // The loop therefore adds levels - 1 elements: nested(8) has the root and n1 to n7, and
    // nested(9) goes one further, to n8.
    auto nested = [&](int levels)
    {
        juce::String open, close;
        for (int i = 1; i < levels; ++i)
        {
            open << "<n" << i << ">";
            // Closing tags are put in front of the earlier ones, so the innermost element is
            // closed first and the text stays well formed. Depth is then the one reason for a
            // refusal.
            close = "</n" + juce::String(i) + ">" + close;
        }
        return wrapText("<Sorkel program=\"2\" midimap=\"\"><PARAM id=\"cutoff\" value=\"3000\"/>" + open +
                        close + "</Sorkel>");
    };
    // Keeps the first size bytes of the good blob; size must not exceed the blob's own length.
    auto truncated = [&](size_t size)
    {
        Blob b(good.getData(), size);
        return b;
    };

    struct Case
    {
        const char* what;
        Blob blob;
    };
    // The damaged blobs mostly carry otherwise good contents with one thing wrong, so that each
    // refusal has a single cause. The stored length 0x80000000 is negative once read as a signed
    // 32-bit number, and the cut XML has its full text present but a stored length of half of it.
    const Case cases[] = {
        {"another root tag", withTag("Other")},
        {"a longer root tag", withTag("SorkelState")},
        {"exactly 8 bytes", truncated(8)},
        {"the magic alone", truncated(4)},
        {"nothing", Blob()},
        {"stored length 0", wrapText(goodText, 0)},
        {"negative stored length", wrapText(goodText, 0x80000000u)},
        {"wrong magic", wrapText(goodText, {}, 0x21324357)},
        {"plain XML without the wrapper", Blob(goodText.toRawUTF8(), goodText.getNumBytesAsUTF8())},
        {"XML that does not parse", wrapText("<Sorkel program=\"3\"><PARAM id=\"cutoff\" value=\"3000\"/>")},
        {"XML cut in the middle", wrapText(goodText, (juce::uint32) goodText.getNumBytesAsUTF8() / 2)},
        {"text that is not XML", wrapText("Sorkel")},
        {"nested 9 deep", nested(9)},
        {"nested 5000 deep", nested(5000)},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto procHeap = std::make_unique<SorkelProcessor>();
        auto& proc = *procHeap;
        scramble(proc, 7);
        // Stored directly instead of through setCurrentProgram(), so that choosing the program
        // cannot touch the scrambled values.
        proc.currentProgram.store(6);
        bind(proc, {{11, "emph"}, {12, "tempo"}});
        const auto before = snapshot(proc);
        const int version = proc.mapVersion.load();

        // The static check has to give the same verdict as the restore that follows; it needs no
        // processor.
        EXPECT_FALSE(SorkelProcessor::isSorkelState(c.blob.getData(), (int) c.blob.getSize()));
        proc.setStateInformation(c.blob.getData(), (int) c.blob.getSize());
        EXPECT_TRUE(snapshot(proc) == before);
        // An unchanged version shows that the map was not rewritten, even with the same contents.
        EXPECT_EQ(proc.mapVersion.load(), version);
    }

    // The same processor accepts the good blob, and eight levels of nesting are still a state.
    for (const auto& accepted : {good, nested(8)})
    {
        auto procHeap = std::make_unique<SorkelProcessor>();
        auto& proc = *procHeap;
        EXPECT_TRUE(SorkelProcessor::isSorkelState(accepted.getData(), (int) accepted.getSize()));
        restore(proc, accepted);
        EXPECT_TRUE(reads(proc, "cutoff", 3000.0f));
    }
}

TEST(StateRestore, TheMidiMapTextIsReadTokenByToken)
{
    struct Case
    {
        const char* text;
        std::map<int, juce::String> expected;
    };
    // Tokens are separated by semicolons and stand or fall one by one: in "200:cutoff;5:emph" the
    // first is dropped and the second still binds controller 5. The expected maps are complete, so
    // anything extra is an error too.
    const Case cases[] = {
        {"74:cutoff;71:emph", {{71, "emph"}, {74, "cutoff"}}},
        {"7:cutoff;7:emph", {{7, "emph"}}},   // a later token wins
        {"200:cutoff;5:emph", {{5, "emph"}}}, // out of range
        {"128:cutoff;127:emph;0:drive", {{0, "drive"}, {127, "emph"}}},
        {"-1:cutoff;-100:emph;6:drive", {{6, "drive"}}},    // negative numbers
        {"5:nosuch;6:cutoff;7:Cutoff;8:", {{6, "cutoff"}}}, // unknown (and wrongly cased) IDs
        {"abc:emph", {{0, "emph"}}},                        // read like atoi: no digits is 0
        {" 9:emph;12abc:drive;+3:tame", {{3, "tame"}, {9, "emph"}, {12, "drive"}}},
        {"junk;;:;9;emph;;4:emph;", {{4, "emph"}}}, // tokens without a number and an ID
        {"3:emph:x;99999999999999999999:drive", {}},
        {"", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        auto sourceHeap = std::make_unique<SorkelProcessor>();
        auto& source = *sourceHeap;
        auto xml = xmlOf(save(source));
        xml->setAttribute("midimap", c.text);

        auto procHeap = std::make_unique<SorkelProcessor>();
        auto& proc = *procHeap;
        // These bindings must vanish in every case. Controller 50 appears in no expected map, so a
        // restore that merged the text into the old map would fail.
        bind(proc, {{50, "noise"}, {7, "master"}});
        const int version = proc.mapVersion.load();
        restore(proc, wrap(*xml));
        EXPECT_EQ(bindingsOf(proc), c.expected);
        // The version rises exactly once per restore, however many tokens there are, and also when
        // the text is empty.
        EXPECT_EQ(proc.mapVersion.load(), version + 1);
    }
}

TEST(StateRestore, AValueThatIsNotAFiniteNumberGivesTheDefault)
{
    // The last entries overflow at different points: 1e999 is too large even for a double, while
    // 1e39 is a finite double above the largest float, about 3.4e38, and turns infinite only when
    // narrowed.
    for (const char* text : {"nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e999", "1e39", "-1e39"})
    {
        SCOPED_TRACE(text);
        auto sourceHeap = std::make_unique<SorkelProcessor>();
        auto& source = *sourceHeap;
        setParam(source, "emph", 0.9f);
        auto xml = xmlOf(save(source));
        for (auto* child : xml->getChildWithTagNameIterator("PARAM"))
        {
            const auto id = child->getStringAttribute("id");
            if (id == "cutoff" || id == "master" || id == "dlyTime" || id == "slope")
                child->setAttribute("value", text);
        }
        // Any child naming a parameter is read by the value-tree state, whatever its tag.
        auto* stray = xml->createNewChildElement("EXTRA");
        stray->setAttribute("id", "tempo");
        stray->setAttribute("value", text);

        auto procHeap = std::make_unique<SorkelProcessor>();
        auto& proc = *procHeap;
        // Starts from a value computed from the default: a default of 10 gives 6, so a restore
        // that merely skipped the bad number would leave 6 behind and fail.
        for (const char* id : {"cutoff", "master", "dlyTime", "slope", "tempo"})
            setParam(proc, id, defaultOf(proc, id) * 0.5f + 1.0f);
        restore(proc, wrap(*xml));
        for (const char* id : {"cutoff", "master", "dlyTime", "slope", "tempo"})
            EXPECT_TRUE(reads(proc, id, defaultOf(proc, id))) << id;
        EXPECT_TRUE(reads(proc, "emph", 0.9f)); // the rest of the state applies

        // And the instrument plays with it.
        proc.prepareToPlay(48000.0, 256);
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 40, (juce::uint8) 100), 0);
        // Twenty blocks of 256 samples are about 0.11 seconds at 48 kHz. The note is sent in the
        // first block only and stays held, and the checks below look at the last block, after the
        // attack has begun.
        for (int b = 0; b < 20; ++b)
        {
            buffer.clear();
            proc.processBlock(buffer, midi);
            midi.clear();
        }
        for (int i = 0; i < 256; ++i) ASSERT_TRUE(std::isfinite(buffer.getSample(0, i)));
        EXPECT_GT(buffer.getMagnitude(0, 0, 256), 1e-3f);
    }
}

TEST(StateRestore, AParameterMissingFromTheStateTakesItsDefault)
{
    auto sourceHeap = std::make_unique<SorkelProcessor>();
    auto& source = *sourceHeap;
    setParam(source, "emph", 0.8f);
    auto xml = xmlOf(save(source));
    // The second argument makes the XML element delete the child it removes.
    xml->removeChildElement(xml->getChildByAttribute("id", "cutoff"), true);
    xml->removeChildElement(xml->getChildByAttribute("id", "s7Sl"), true);
    auto* unknown = xml->createNewChildElement("PARAM"); // from some other version: ignored
    unknown->setAttribute("id", "future");
    unknown->setAttribute("value", 3.0);

    auto procHeap = std::make_unique<SorkelProcessor>();
    auto& proc = *procHeap;
    // Both parameters are given explicit values, so that the defaults checked below must come from
    // the restore.
    setParam(proc, "cutoff", 5000.0f);
    setParam(proc, "s7Sl", 0.0f);
    restore(proc, wrap(*xml));
    EXPECT_TRUE(reads(proc, "cutoff", defaultOf(proc, "cutoff")));
    EXPECT_EQ(real(proc, "s7Sl"), 1.0f);
    EXPECT_TRUE(reads(proc, "emph", 0.8f));
    EXPECT_EQ(proc.getParameters().size(), sorkel::numParameters);
}

TEST(StateRestore, AProgramNumberOutOfRangeCountsAsTheFirstProgram)
{
    struct Case
    {
        const char* text; // nullptr: no "program" property
        int expected;
    };
    // Programs run from 0 to 18, so 18 is the last one accepted and 19 the first to fall back.
    // 4000000000 does not fit a signed 32-bit integer.
    const Case cases[] = {{"7", 7},  {"18", 18},        {"0", 0},   {"19", 0},
                          {"-1", 0}, {"4000000000", 0}, {"abc", 0}, {nullptr, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text != nullptr ? c.text : "absent");
        auto sourceHeap = std::make_unique<SorkelProcessor>();
        auto& source = *sourceHeap;
        auto xml = xmlOf(save(source));
        // With nullptr nothing needs removing: a processor whose program was never chosen saves no
        // such attribute.
        if (c.text != nullptr) xml->setAttribute("program", c.text);

        auto procHeap = std::make_unique<SorkelProcessor>();
        auto& proc = *procHeap;
        // Starting from program 5 makes an expected 0 meaningful, since a restore that left the
        // number alone would give 5.
        proc.setCurrentProgram(5);
        restore(proc, wrap(*xml));
        EXPECT_EQ(proc.getCurrentProgram(), c.expected);
        // The next save says the same.
        EXPECT_EQ(xmlOf(save(proc))->getIntAttribute("program", 0), c.expected);
    }
}
