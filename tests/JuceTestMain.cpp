// Test entry point for everything that touches JUCE: the processor, the parameters and the
// widgets need JUCE's message manager and singletons to exist, but no display.
#include "Headless.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    sorkeltest::stayHeadlessUnlessGivenADisplay();
    juce::ScopedJuceInitialiser_GUI juce;
    // Editors list the user's presets: the tests get a folder of their own, never the user's.
    const auto data = sorkeltest::makeScratchDirectory("sorkel-test-data");
    ::setenv("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);
    const int result = RUN_ALL_TESTS();
    data.deleteRecursively();
    return result;
}
