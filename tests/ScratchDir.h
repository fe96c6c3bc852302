// A scratch directory for one test: created atomically with a unique name, so tests running in
// parallel processes (as CTest runs them) never share one, and removed with its contents.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace sorkeltest
{
// Creates a fresh directory in the temporary folder whose name starts with prefix. mkdtemp makes
// it in one step, unlike checking for a free name and creating it afterwards, which two
// processes can do at the same moment and end up in the same folder.
inline juce::File makeScratchDirectory(const char* prefix)
{
    const auto base = juce::File::getSpecialLocation(juce::File::tempDirectory);
    std::string pattern = base.getChildFile(prefix).getFullPathName().toStdString() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return juce::File(pattern);
}

struct ScratchDir
{
    juce::File dir;
    explicit ScratchDir(const char* prefix = "sorkel-test") : dir(makeScratchDirectory(prefix)) {}
    ~ScratchDir()
    {
        if (dir != juce::File()) dir.deleteRecursively();
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    juce::String path(const char* name) const { return dir.getChildFile(name).getFullPathName(); }
};
} // namespace sorkeltest
