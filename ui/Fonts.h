#pragma once
// The two font constructors of the kit. Heights are in the component's own pixels; the panel's
// scaling transform scales them with everything else.

#include <juce_graphics/juce_graphics.h>

namespace tavloui
{

// The default sans-serif typeface at `height`, bold or plain. Heights below 0.1 become 0.1.
juce::Font font(float height, bool bold);

// The platform's default monospaced typeface ("Bold" or "Regular") at `height`, for readouts.
juce::Font mono(float height, bool bold);

// Every text the kit and the window show goes through here: labels carry accents and symbols
// ("QUANTITÀ", "GIÙ", "‹", "·", "−1 OTT"), and JUCE reads a bare const char* as ASCII.
inline juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

} // namespace tavloui
