#include "plugin/DisplayGuard.h"
#include "plugin/PluginProcessor.h"

// The plug-in wrappers (standalone, LV2) create the processor through this. By then a plug-in
// wrapper's message thread has opened the X display, so this is where its loss is made harmless.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    sorkel::keepRunningWithoutDisplay();
    return new SorkelProcessor();
}
