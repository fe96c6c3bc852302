/*
 * Sizes, places and paints the logo. place() takes its rectangle from boundsFor(), and paint()
 * fits the image into the resulting size, so the padding added by the one and the inset taken by
 * the other must stay matched. The image must be set before place(), which otherwise leaves the
 * bounds unchanged.
 */
#include "ui/StudioLogo.h"

#include "TavloLogoData.h"

namespace tavloui
{

juce::Image studioLogoImage()
{
    return juce::ImageCache::getFromMemory(TavloLogoData::studio_logo_png,
                                           TavloLogoData::studio_logo_pngSize);
}

juce::Rectangle<int> TavloStudioLogo::boundsFor(int editorWidth, int editorHeight) const
{
    if (image.isNull()) return {};
    const float h = (float) editorWidth * heightFraction;
    const float w = h * (float) image.getWidth() / (float) image.getHeight();
    // At the default fraction, a 1000 px wide editor gives h = 28 and pad = 3.36, so a framed logo
    // is 34.72 high, rounded to 35.
    const float pad = framed ? 0.12f * h : 0.0f;
    return {juce::roundToInt((float) editorWidth * anchorX - pad),
            juce::roundToInt((float) editorHeight * anchorY - pad), juce::roundToInt(w + 2.0f * pad),
            juce::roundToInt(h + 2.0f * pad)};
}

void TavloStudioLogo::place(int editorWidth, int editorHeight)
{
    if (image.isNull()) return;
    setBounds(boundsFor(editorWidth, editorHeight));
    toFront(false);
}

void TavloStudioLogo::paint(juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    if (framed)
    {
        g.setColour(juce::Colour(0xE0141110));
        g.fillRoundedRectangle(getLocalBounds().toFloat(), 0.18f * h);
    }

    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    // Framed bounds are 1.24 image heights tall, so this inset is 0.124 of the image height, close
    // to boundsFor()'s 0.12.
    const auto area = framed ? juce::Rectangle<float>(0.1f * h, 0.1f * h, juce::jmax(0.0f, w - 0.2f * h),
                                                      juce::jmax(0.0f, h - 0.2f * h))
                             : getLocalBounds().toFloat();

    if (image.isNull()) return;
    // Images take the context's opacity: the plate's translucent colour must not fade the logo.
    g.setOpacity(1.0f);
    const float iw = (float) image.getWidth(), ih = (float) image.getHeight();
    if (iw <= 0.0f || ih <= 0.0f)
    {
        g.drawImageTransformed(image, juce::AffineTransform());
        return;
    }
    // The smaller ratio fits both sides without distortion.
    const float s = juce::jmin(area.getWidth() / iw, area.getHeight() / ih);
    const float x = area.getX() + (area.getWidth() - iw * s) / 2.0f;
    const float y = area.getY() + (area.getHeight() - ih * s) / 2.0f;
    // Scaling comes first, so x and y stay in component pixels.
    g.drawImageTransformed(image, juce::AffineTransform::scale(s).translated(x, y));
}

} // namespace tavloui
