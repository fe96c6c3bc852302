#include "ui/Fonts.h"

namespace tavloui
{

// JUCE 7 builds fonts from a height and style flags; JUCE 8 would take a juce::FontOptions
// here. Both clamp the height to 0.1. This file is the only place that knows the difference.

juce::Font font(float height, bool bold)
{
    return juce::Font(height, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Font mono(float height, bool bold)
{
    return juce::Font(juce::Font::getDefaultMonospacedFontName(), bold ? "Bold" : "Regular", height);
}

} // namespace tavloui
