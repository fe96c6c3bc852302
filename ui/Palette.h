#pragma once
// The instrument's dark palette with its amber accent. Every painted surface draws with these.

#include <juce_graphics/juce_graphics.h>

namespace tavloui
{
namespace col
{

inline const juce::Colour bg{0xFF0C0D0F};       // window background
inline const juce::Colour panel{0xFF16181B};    // section plates, popup-menu and bubble background
inline const juce::Colour panelHi{0xFF1A1C20};  // the highlighted section plate
inline const juce::Colour border{0xFF272A2F};   // section outlines, header rule
inline const juce::Colour module{0xFF111315};   // effect module plates
inline const juce::Colour text{0xFFE9EBEE};     // primary text, values
inline const juce::Colour dim{0xFF9EA4AA};      // labels, captions, secondary text
inline const juce::Colour amber{0xFFFFB547};    // accent: value arcs, selections, LEDs, curves
inline const juce::Colour amberLt{0xFFFFCF85};  // bright accent text (combo text, big readouts)
inline const juce::Colour amberDim{0xFFA8915F}; // dim accent text
inline const juce::Colour track{0xFF2A2D32};    // knob tracks, meter troughs, pressed buttons
inline const juce::Colour screen{0xFF07080A};   // display backgrounds (combo boxes, panes, spectrum)
inline const juce::Colour grid{0xFF1C1F22};     // grid lines of the spectrum view
inline const juce::Colour pill{0xFF1F2226};     // unselected pill buttons and segments
inline const juce::Colour pillLine{0xFF2C3035}; // outline of unselected pills
inline const juce::Colour pillText{0xFFC4C8CC}; // text on unselected pills
inline const juce::Colour ledOff{0xFF34383D};   // unlit LEDs and step lamps

} // namespace col

// Near-black ink for text drawn on an amber fill (selected segments and pills, the CC badge,
// highlighted menu text). Kept apart from the palette proper.
inline const juce::Colour inkOnAmber{0xFF1A1204};

} // namespace tavloui
