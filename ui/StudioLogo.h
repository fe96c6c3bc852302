#pragma once
// The maker's logo in the editor's header: the embedded image scaled to fit and centred,
// optionally on a dark rounded plate, with the placement the editor's layout uses.

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavloui
{

// The embedded studio logo, decoded once and shared through juce::ImageCache (keyed by the
// resource's address), so reopening the editor does not decode it again.
juce::Image studioLogoImage();

class TavloStudioLogo : public juce::Component
{
public:
    TavloStudioLogo() = default;
    ~TavloStudioLogo() override = default;

    void paint(juce::Graphics& g) override;

    // The bounds for an editor of editorWidth x editorHeight: the image is
    // editorWidth * heightFraction high at (editorWidth * anchorX, editorHeight * anchorY), grown by
    // 12 % of its height on every side when framed. Empty while the image is null.
    juce::Rectangle<int> boundsFor(int editorWidth, int editorHeight) const;

    // Sets boundsFor(...) and brings the logo to the front. Call from the editor's resized().
    // Does nothing while the image is null.
    void place(int editorWidth, int editorHeight);

    juce::Image image;             // what is drawn; may be null
    bool framed = false;           // draw a rounded dark plate behind the image
    float anchorX = 0.245f;        // left edge, fraction of the editor width
    float anchorY = 0.012f;        // top edge, fraction of the editor height
    float heightFraction = 0.028f; // image height, fraction of the editor width
};

} // namespace tavloui
