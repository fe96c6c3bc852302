#include "plugin/PluginProcessor.h"

// The plug-in wrappers (standalone, LV2) create the processor through this.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SorkelProcessor();
}
