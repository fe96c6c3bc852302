// Session restore stays quick whatever a blob holds: a state with far more attributes or
// children on one element than Sorkel ever writes, or a blob far larger than any session, is
// refused before any tree is built and changes nothing; a real session, and one with some
// foreign attributes and elements added, still restores.

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

juce::MemoryBlock wrap(const std::string& xml)
{
    juce::MemoryBlock blob;
    const juce::uint32 magic = 0x21324356, length = (juce::uint32) xml.size() + 1;
    blob.append(&magic, 4);
    blob.append(&length, 4);
    blob.append(xml.c_str(), xml.size() + 1);
    return blob;
}

// A session that sets cutoff to 1234 Hz, program 5, one learned controller, plus `extra`
// inside the root's start tag and `inside` among its children.
std::string session(const std::string& extra, const std::string& inside)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Sorkel program=\"5\" midimap=\"20:emph\"" + extra +
           "><PARAM id=\"cutoff\" value=\"1234\"/>" + inside + "</Sorkel>";
}

std::string manyAttributes(int count)
{
    std::string s;
    for (int i = 0; i < count; ++i) s += " a" + std::to_string(i) + "=\"1\"";
    return s;
}

std::string manyChildren(int count, const std::string& attributes = "")
{
    std::string s;
    for (int i = 0; i < count; ++i) s += "<X" + attributes + "/>";
    return s;
}

float cutoff(SorkelProcessor& proc)
{
    return proc.apvts.getRawParameterValue("cutoff")->load();
}

} // namespace

TEST(StateLimits, StatesBeyondAnySessionAreRefusedAndChangeNothing)
{
    struct Case
    {
        const char* what;
        std::string xml;
    };
    const Case cases[] = {
        {"300,000 attributes on the root", session(manyAttributes(300000), "")},
        {"1,000 attributes on the root", session(manyAttributes(1000), "")},
        {"1,000 attributes on a parameter",
         session("", "<PARAM id=\"emph\" value=\"0.5\"" + manyAttributes(1000) + "/>")},
        {"100,000 children of the root", session("", manyChildren(100000))},
        {"10,000 children of a child", session("", "<G>" + manyChildren(10000) + "</G>")},
        {"a blob of 5 MB", session(" pad=\"" + std::string(5 << 20, 'x') + "\"", "")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto proc = std::make_unique<SorkelProcessor>();
        const float before = cutoff(*proc);
        const int learnedBefore = proc->ccMap[20].load();
        const auto blob = wrap(c.xml);
        EXPECT_FALSE(SorkelProcessor::isSorkelState(blob.getData(), (int) blob.getSize()));
        proc->setStateInformation(blob.getData(), (int) blob.getSize());
        EXPECT_EQ(cutoff(*proc), before);
        EXPECT_EQ(proc->getCurrentProgram(), 0);
        EXPECT_EQ(proc->ccMap[20].load(), learnedBefore);
        EXPECT_NE(proc->apvts.state.getProperty("a0").toString(), "1");
    }
}

TEST(StateLimits, RealSessionsWithSomeForeignContentStillRestore)
{
    struct Case
    {
        const char* what;
        std::string xml;
    };
    const Case cases[] = {
        {"the session alone", session("", "")},
        {"100 foreign attributes on the root", session(manyAttributes(100), "")},
        {"1,000 foreign elements", session("", manyChildren(1000, " k=\"v\""))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto proc = std::make_unique<SorkelProcessor>();
        const auto blob = wrap(c.xml);
        EXPECT_TRUE(SorkelProcessor::isSorkelState(blob.getData(), (int) blob.getSize()));
        proc->setStateInformation(blob.getData(), (int) blob.getSize());
        EXPECT_NEAR(cutoff(*proc), 1234.0f, 0.01f);
        EXPECT_EQ(proc->getCurrentProgram(), 5);
        EXPECT_GE(proc->ccMap[20].load(), 0);
    }

    // And what Sorkel saves itself comes back.
    auto source = std::make_unique<SorkelProcessor>();
    source->setCurrentProgram(11);
    juce::MemoryBlock saved;
    source->getStateInformation(saved);
    EXPECT_TRUE(SorkelProcessor::isSorkelState(saved.getData(), (int) saved.getSize()));
    auto target = std::make_unique<SorkelProcessor>();
    target->setStateInformation(saved.getData(), (int) saved.getSize());
    EXPECT_EQ(target->getCurrentProgram(), 11);
}
