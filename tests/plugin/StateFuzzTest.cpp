// Robustness of session restore against blobs no Sorkel wrote: cut, mutated and random ones
// derived from a real session, and texts crafted against the XML parser. Whatever arrives,
// the instrument neither crashes nor hangs, and a blob either applies as a whole session or
// leaves everything as it was.

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

// Every processor lives on the heap: it holds megabytes of effect memory inline.
using Processor = std::unique_ptr<SorkelProcessor>;

using Bytes = std::vector<unsigned char>;

struct Snapshot
{
    std::vector<float> values; // real units, as the audio thread reads them
    int program = 0;
    std::array<int, 128> map{};

    bool operator==(const Snapshot& o) const
    {
        return values == o.values && program == o.program && map == o.map;
    }
    bool operator!=(const Snapshot& o) const { return !(*this == o); }
};

Snapshot snapshot(SorkelProcessor& proc)
{
    Snapshot s;
    for (auto* p : proc.getParameters())
        s.values.push_back(
            proc.apvts.getRawParameterValue(dynamic_cast<juce::RangedAudioParameter*>(p)->getParameterID())
                ->load());
    s.program = proc.getCurrentProgram();
    for (size_t c = 0; c < 128; ++c) s.map[c] = proc.ccMap[c].load();
    return s;
}

void scramble(SorkelProcessor& proc, int seed)
{
    juce::Random random(seed);
    for (auto* p : proc.getParameters()) p->setValueNotifyingHost(random.nextFloat());
}

Bytes save(SorkelProcessor& proc)
{
    juce::MemoryBlock b;
    proc.getStateInformation(b);
    const auto* d = static_cast<const unsigned char*>(b.getData());
    return Bytes(d, d + b.getSize());
}

void apply(SorkelProcessor& proc, const Bytes& b)
{
    proc.setStateInformation(b.data(), (int) b.size());
}

bool isState(const Bytes& b)
{
    return SorkelProcessor::isSorkelState(b.data(), (int) b.size());
}

Bytes wrapText(const std::string& text)
{
    Bytes b = {0x56, 0x43, 0x32, 0x21};
    const auto n = (juce::uint32) text.size();
    for (int k = 0; k < 4; ++k) b.push_back((unsigned char) (n >> (8 * k)));
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
}

std::string repeated(const std::string& s, int times)
{
    std::string out;
    out.reserve(s.size() * (size_t) times);
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

// Pieces of markup that lead the parser down its less travelled paths.
const char* const xmlPieces[] = {
    "<",
    ">",
    "</",
    "/>",
    "<!--",
    "-->",
    "<?",
    "?>",
    "<![CDATA[",
    "]]>",
    "\"",
    "'",
    "=",
    "&",
    ";",
    "&#x",
    "&#",
    "&amp;",
    "&lt;",
    "&<a>;",
    "<Sorkel>",
    "</Sorkel>",
    "<sorkel ",
    "<PARAM ",
    "id=",
    "value=",
    "\"cutoff\"",
    "\"nan\"",
    "\"1e39\"",
    "\"-3\"",
    "program=\"5\"",
    "midimap=\"7:emph\"",
    "<a>",
    "</a>",
    "<!DOCTYPE",
    " ",
    "\r\n",
    "\xc3\xa0",
    "\xf0",
    "\x80",
};

// One damaged blob made from a real session.
Bytes mutate(const Bytes& base, std::mt19937& rng)
{
    auto pick = [&](size_t n) { return n == 0 ? (size_t) 0 : (size_t) (rng() % n); };
    Bytes b = base;
    switch (rng() % 7)
    {
    case 0: // cut short
        b.resize(pick(base.size()));
        break;
    case 1: // a few bytes flipped
        for (int k = 1 + (int) pick(8); k > 0; --k) b[pick(b.size())] ^= (unsigned char) (1 + pick(255));
        break;
    case 2: // random bytes inserted
    {
        const auto at = b.begin() + (long) pick(b.size() + 1);
        Bytes extra(1 + pick(16));
        for (auto& x : extra) x = (unsigned char) rng();
        b.insert(at, extra.begin(), extra.end());
        break;
    }
    case 3: // markup inserted
        for (int k = 1 + (int) pick(6); k > 0; --k)
        {
            const std::string piece = xmlPieces[pick(std::size(xmlPieces))];
            b.insert(b.begin() + 8 + (long) pick(b.size() - 8), piece.begin(), piece.end());
        }
        break;
    case 4: // a stretch removed or repeated
    {
        const size_t from = 8 + pick(b.size() - 8), length = pick(std::min<size_t>(200, b.size() - from));
        if (rng() % 2 == 0)
            b.erase(b.begin() + (long) from, b.begin() + (long) (from + length));
        else
        {
            const Bytes stretch(b.begin() + (long) from, b.begin() + (long) (from + length));
            b.insert(b.begin() + (long) pick(b.size()), stretch.begin(), stretch.end());
        }
        break;
    }
    case 5: // random bytes, sometimes behind a valid header
    {
        b.resize(pick(400));
        for (auto& x : b) x = (unsigned char) rng();
        if (rng() % 2 == 0 && b.size() >= 8)
        {
            std::memcpy(b.data(), "VC2!", 4);
            const auto n = (juce::uint32)(b.size() - 8);
            std::memcpy(b.data() + 4, &n, 4);
        }
        break;
    }
    default: // markup soup behind a valid header
    {
        std::string text;
        for (int k = (int) pick(40); k > 0; --k) text += xmlPieces[pick(std::size(xmlPieces))];
        b = wrapText(text);
        break;
    }
    }
    // Mostly keep the stored length in step with the text, so the damage reaches the parser.
    if (b.size() >= 9 && rng() % 4 != 0)
    {
        const auto n = (juce::uint32)(b.size() - 8 - (rng() % 2));
        std::memcpy(b.data() + 4, &n, 4);
    }
    return b;
}

} // namespace

TEST(StateFuzz, DamagedAndRandomBlobsApplyWhollyOrChangeNothing)
{
    // Two instruments with different sessions: a blob that applies must leave them equal (nothing
    // of the earlier session is left); one that does not must leave each as it was.
    Processor source = std::make_unique<SorkelProcessor>();
    scramble(*source, 11);
    source->setCurrentProgram(6);
    scramble(*source, 12);
    source->ccMap[74].store(20);
    source->ccMap[3].store(5);
    const Bytes base = save(*source);

    Processor a = std::make_unique<SorkelProcessor>(), b = std::make_unique<SorkelProcessor>();
    scramble(*a, 1);
    a->setCurrentProgram(3);
    scramble(*b, 2);
    b->ccMap[9].store(17);
    const Bytes sessionA = save(*a), sessionB = save(*b);
    apply(*a, sessionA);
    apply(*b, sessionB);
    const auto beforeA = snapshot(*a), beforeB = snapshot(*b);
    ASSERT_NE(beforeA, beforeB);

    a->prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);

    std::mt19937 rng(0x5eed);
    int accepted = 0, refused = 0;
    constexpr int iterations = 3000;
    for (int i = 0; i < iterations; ++i)
    {
        const Bytes blob = mutate(base, rng);
        const bool valid = isState(blob);
        apply(*a, blob);
        apply(*b, blob);
        const auto afterA = snapshot(*a), afterB = snapshot(*b);

        if (valid)
        {
            ++accepted;
            ASSERT_EQ(afterA, afterB) << "iteration " << i << ": the session applied only in part";

            // The instrument plays on whatever the blob said.
            juce::MidiBuffer midi;
            midi.addEvent(juce::MidiMessage::noteOn(1, 30 + i % 40, (juce::uint8) 100), 0);
            buffer.clear();
            a->processBlock(buffer, midi);
            for (int s = 0; s < 64; ++s)
                ASSERT_TRUE(std::isfinite(buffer.getSample(0, s))) << "iteration " << i;

            apply(*a, sessionA);
            apply(*b, sessionB);
            ASSERT_EQ(snapshot(*a), beforeA);
            ASSERT_EQ(snapshot(*b), beforeB);
        }
        else
        {
            ++refused;
            ASSERT_EQ(afterA, beforeA) << "iteration " << i << ": a refused blob changed something";
            ASSERT_EQ(afterB, beforeB) << "iteration " << i;
        }
    }
    // Both outcomes were exercised in earnest.
    EXPECT_GT(accepted, iterations / 20);
    EXPECT_GT(refused, iterations / 20);
}

TEST(StateFuzz, TextsCraftedAgainstTheParserAreRefused)
{
    // Each hides deep nesting, endless recursion, an endless loop or a read past the end of the
    // text from a reader that does not follow the parser's own rules.
    constexpr int deep = 300000; // far more levels than the stack holds
    const std::string nest = repeated("<a>", deep);
    struct Case
    {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"plain deep nesting", "<Sorkel>" + nest + repeated("</a>", deep) + "</Sorkel>"},
        {"deep nesting, never closed", "<Sorkel>" + nest},
        {"nine levels", "<Sorkel>" + repeated("<a>", 8) + repeated("</a>", 8) + "</Sorkel>"},
        {"a quote inside a processing instruction", "<Sorkel><?x \"?>" + nest},
        {"a quote inside a closing tag", "<Sorkel><b></b \">" + nest},
        {"a stray quote inside a tag", "<Sorkel><b \">" + nest},
        {"a stray apostrophe inside a tag", "<Sorkel><b '>" + nest},
        {"a comment with a quote inside a tag", "<Sorkel><b <!-- \" -->>" + nest},
        {"a processing instruction inside a tag", "<Sorkel><b <?x '?>>" + nest},
        {"markup in an entity name", "<Sorkel>&<b <!-- \" -->>" + nest + ";</Sorkel>"},
        {"markup in a short entity name", "<Sorkel>&<a/>;</Sorkel>"},
        {"a self-referencing entity", "<!DOCTYPE Sorkel [<!ENTITY e \"&xe;\">]><Sorkel a=\"&e;\"/>"},
        {"a DTD", "<!DOCTYPE Sorkel><Sorkel program=\"1\"/>"},
        {"a character reference at the end of a value", "<Sorkel a=\"&#x"},
        {"a character reference at the end of the text", "<Sorkel>&#x41"},
        {"a processing instruction before text", "<Sorkel><?x?>y</Sorkel>"},
        {"a processing instruction before text, after blanks",
         "<Sorkel>\n  <?x?>\ny<PARAM id=\"cutoff\"/></Sorkel>"},
        {"a broken lead byte at the end", "<Sorkel>\xf0"},
        {"a broken lead byte in a value", "<Sorkel a=\"\xf4\x80\"/>"},
        {"a lone continuation byte", "<Sorkel a=\"\x80\"/>"},
        {"an entity without its semicolon", "<Sorkel a=\"&\"/>"},
        {"an unterminated comment", "<Sorkel><!-- <PARAM id=\"cutoff\" value=\"30\"/></Sorkel>"},
        {"an unterminated CDATA section", "<Sorkel><![CDATA[ </Sorkel>"},
    };

    Processor proc = std::make_unique<SorkelProcessor>();
    scramble(*proc, 3);
    proc->setCurrentProgram(2);
    scramble(*proc, 4);
    proc->ccMap[100].store(3);
    const auto before = snapshot(*proc);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto blob = wrapText(c.text);
        EXPECT_FALSE(isState(blob));
        apply(*proc, blob);
        EXPECT_EQ(snapshot(*proc), before);
    }
}

TEST(StateFuzz, UnusualButSoundXmlStillRestores)
{
    // Comments, processing instructions, CDATA and escaped markup carry no elements; a state
    // that uses them (a hand-edited file, say) is still a state.
    const std::string param = "<PARAM id=\"cutoff\" value=\"2500\"/><PARAM id=\"emph\" value=\"0.75\"/>";
    const std::string deepText = repeated("<a>", 50);
    const std::string cases[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Sorkel program=\"4\">" + param + "</Sorkel>",
        "<!-- saved by hand --><Sorkel program=\"4\"><!--" + deepText + "-->" + param + "</Sorkel>",
        "<?note " + deepText + " ?><Sorkel program=\"4\">" + param + "<![CDATA[" + deepText + "]]></Sorkel>",
        "<Sorkel note='a \"quoted\" > value' program=\"4\" other=\"&lt;a&gt;&#x41;&#65;\">" + param +
            "text &amp; &lt;a&gt; more</Sorkel>",
        "<Sorkel <?pi?> program=\"4\">\r\n" + param + "\r\n</Sorkel>",
        "<Sorkel program=\"4\"><x><y><z><w><v><u><t/></u></v></w></z></y></x>" + param + "</Sorkel>",
    };
    for (const auto& text : cases)
    {
        SCOPED_TRACE(text.substr(0, 80));
        Processor proc = std::make_unique<SorkelProcessor>();
        const auto blob = wrapText(text);
        EXPECT_TRUE(isState(blob));
        apply(*proc, blob);
        EXPECT_NEAR(proc->apvts.getRawParameterValue("cutoff")->load(), 2500.0f, 0.01f);
        EXPECT_NEAR(proc->apvts.getRawParameterValue("emph")->load(), 0.75f, 1e-6f);
        EXPECT_EQ(proc->getCurrentProgram(), 4);
    }
}
