// The painted surface of the window: everything that is not a control.

#include "plugin/PluginEditor.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <cmath>
#include <cstdio>

namespace
{

using namespace tavloui;

// The meter turns from amber to this red-orange in its last decibel.
const juce::Colour meterHot{0xFFFF5A3C};
// Outline of the effect module plates, a shade lighter than the plate.
const juce::Colour moduleLine{0xFF24272B};

// The meter's scale spans -48 dB (empty) to 0 dB (full).
constexpr float meterFloorDb = -48.0f;
// The tamer's bar spans 0 to 9 dB of cut.
constexpr float tameFullDb = 9.0f;

// Fixed width of the sustain plateau in an envelope drawing, in the same units as the square
// roots of the stage times, so a pad with no decay or release still shows its level.
constexpr float sustainLength = 0.55f;
// Number of straight segments that stand in for each exponential curve in an envelope drawing,
// once for the decay and once for the release.
constexpr int curveSteps = 32;

} // namespace

SorkelEditor::Panel::Panel() = default;

// Converts a linear peak to decibels, with 1.0 as 0 dB: 0.5 gives about -6 dB. Zero has no
// logarithm, so it takes the -60 dB floor directly, as do negative values and NaN, which fail the
// comparison too. The floor lies below the meter's own -48 dB, so a silent output still reads as
// an empty bar.
float SorkelEditor::Panel::meterLevelDb(float peak)
{
    return peak > 0.0f ? std::max(20.0f * std::log10(peak), -60.0f) : -60.0f;
}

// Position on the bar, linear in decibels: a peak of 0.5 is about -6 dB, and (-6 + 48) / 48 fills
// roughly 0.87 of the width. The clamp keeps peaks above 1.0 from drawing past the track and
// levels below -48 dB from giving a negative width.
float SorkelEditor::Panel::meterFraction(float peak)
{
    return juce::jlimit(0.0f, 1.0f, (meterLevelDb(peak) - meterFloorDb) / -meterFloorDb);
}

// The limit of -1 dB is a peak of about 0.891. The whole bar changes colour at once, not just its
// last part.
juce::Colour SorkelEditor::Panel::meterColour(float peak)
{
    return meterLevelDb(peak) > -1.0f ? meterHot : col::amber;
}

juce::String SorkelEditor::Panel::tempoText(float bpm)
{
    // %g prints up to six significant digits and drops trailing zeros, so 120 reads "120" and
    // 120.5 reads "120.5". The longest such text fits the buffer with room to spare.
    char text[32];
    std::snprintf(text, sizeof(text), "%g", (double) bpm);
    return juce::String(text) + " BPM";
}

// One decimal with a comma for the Italian interface: 4.5 gives "4,5 dB".
juce::String SorkelEditor::Panel::tameText(float db)
{
    return juce::String(db, 1).replace(".", ",") + " dB";
}

// Later painters cover earlier ones. The background fills the whole panel, so it has to come
// first, and the plates go down before the envelopes, lamps, tempo box and tamer, which a plate
// would hide if it were painted over them.
void SorkelEditor::Panel::paint(juce::Graphics& g)
{
    g.fillAll(col::bg);
    paintHeader(g);
    paintMeter(g);
    paintPlates(g);
    paintEnvelope(g, filterEnvArea, filterEnv);
    paintEnvelope(g, ampEnvArea, ampEnv);
    paintStepLamps(g);
    paintTempoBox(g);
    paintTamer(g);
}

void SorkelEditor::Panel::paintHeader(juce::Graphics& g)
{
    const int w = getWidth();
    g.setColour(col::text);
    g.setFont(font(25.0f, true));
    g.drawText("SORKEL", juce::Rectangle<int>(20, 12, 360, 28), juce::Justification::centredLeft, true);

    g.setColour(col::dim);
    g.setFont(font(10.5f, false));
    g.drawText(utf8("SYNTH MONOFONICO PER BASSI  ·  TARATO SU MOOG SUB 37 E GS E7"),
               juce::Rectangle<int>(21, 40, 520, 14), juce::Justification::left, true);
    g.setFont(font(9.5f, true));
    g.drawText(utf8("TASTO DESTRO SU UN CONTROLLO · MIDI LEARN"), juce::Rectangle<int>(470, 30, 280, 14),
               juce::Justification::right, true);

    g.setColour(col::dim);
    g.setFont(font(9.5f, true));
    g.drawText("INTONAZIONE", tuningCaptionArea, juce::Justification::centredLeft, true);

    g.setColour(col::border);
    // One-pixel rule below the header, inset 20 pixels at both ends so that it follows the
    // window's width.
    g.fillRect(20, 63, w - 40, 1);
}

void SorkelEditor::Panel::paintMeter(juce::Graphics& g)
{
    const auto m = meterArea.toFloat();
    g.setColour(col::dim);
    g.setFont(font(9.5f, true));
    g.drawText("USCITA", meterArea.withHeight(12), juce::Justification::left, true);

    g.setColour(col::track);
    // The track starts 16 pixels below the top of the area, clear of the 12-pixel caption. The
    // fill below repeats the same offsets, so the two must be changed together.
    g.fillRoundedRectangle(m.getX(), m.getY() + 16.0f, m.getWidth(), 8.0f, 4.0f);

    const float fill = m.getWidth() * meterFraction(outputPeak);
    // At or below -48 dB the fraction is zero and no fill is drawn at all.
    if (fill > 0.0f)
    {
        g.setColour(meterColour(outputPeak));
        g.fillRoundedRectangle(m.getX(), m.getY() + 16.0f, fill, 8.0f, 4.0f);
    }
}

void SorkelEditor::Panel::paintPlates(juce::Graphics& g)
{
    for (const auto& s : sections)
    {
        const auto b = s.bounds.toFloat();
        g.setColour(s.highlight ? col::panelHi : col::panel);
        g.fillRoundedRectangle(b, 8.0f);
        g.setColour(col::border);
        // Shrinking by half a pixel keeps the one-pixel outline inside the plate and on whole
        // pixels, where it stays sharp.
        g.drawRoundedRectangle(b.reduced(0.5f), 8.0f, 1.0f);

        if (s.title.isNotEmpty())
        {
            g.setColour(col::amber);
            g.setFont(font(12.0f, true));
            g.drawText(s.title, s.bounds.getX() + 14, s.bounds.getY() + 10, 300, 16,
                       juce::Justification::left, true);
        }
        if (s.subtitle.isNotEmpty())
        {
            // The text box is 320 wide and starts 334 left of the plate's right edge, which leaves
            // a margin of 14, the same as the title has on the left.
            g.setColour(col::dim);
            g.setFont(font(9.5f, true));
            g.drawText(s.subtitle, s.bounds.getRight() - 334, s.bounds.getY() + 10, 320, 16,
                       juce::Justification::right, true);
        }
    }

    // Modules come after the sections because their plates are painted on top of the section
    // plates.
    for (const auto& m : modules)
    {
        const auto b = m.bounds.toFloat();
        g.setColour(col::module);
        g.fillRoundedRectangle(b, 5.0f);
        g.setColour(moduleLine);
        g.drawRoundedRectangle(b.reduced(0.5f), 5.0f, 1.0f);
        g.setColour(col::text);
        g.setFont(font(10.0f, true));
        // The title starts 8 pixels in and is 34 narrower than the module, so 26 pixels at the
        // right end stay free of text.
        g.drawText(m.title, m.bounds.getX() + 8, m.bounds.getY() + 6, m.bounds.getWidth() - 34, 14,
                   juce::Justification::left, true);
    }

    g.setColour(col::text);
    g.setFont(font(11.0f, true));
    for (const auto& r : rowLabels) g.drawText(r.text, r.bounds, juce::Justification::centredLeft, true);

    g.setColour(col::dim);
    g.setFont(font(9.5f, true));
    for (const auto& c : captions) g.drawText(c.text, c.bounds, juce::Justification::centredLeft, true);
}

// Draws one envelope from four values: attack, decay and release times in env[0], env[1] and
// env[3], and the sustain level, 0 to 1, in env[2]. The times must not be negative, since their
// square roots are taken.
void SorkelEditor::Panel::paintEnvelope(juce::Graphics& g, juce::Rectangle<int> area, const float* env)
{
    g.setColour(col::screen);
    g.fillRoundedRectangle(area.toFloat(), 5.0f);

    // Stage lengths grow with the square root of their times, so short and long settings both
    // stay readable; the sustain plateau has a fixed length.
    const float x0 = (float) area.getX() + 8.0f;
    // The clamps stop an area smaller than its 8-pixel margins from turning the drawing inside
    // out.
    const float iw = (float) std::max(area.getWidth() - 16, 0);
    const float ih = (float) std::max(area.getHeight() - 16, 0);
    const float yb = (float) area.getY() + 8.0f + ih;
    const float a = std::sqrt(env[0]), d = std::sqrt(env[1]), s = env[2], r = std::sqrt(env[3]);
    const float total = a + d + sustainLength + r;
    // Pixels per unit of length, so the four stages always fill the width exactly. The fixed
    // plateau keeps the total at 0.55 or more, so this cannot divide by zero even with every time
    // at zero. Times of 0.04, 0.25 and 0.09 s give 0.2 + 0.5 + 0.55 + 0.3 = 1.55 units.
    const float k = iw / total;

    juce::Path p;
    p.startNewSubPath(x0, yb);
    p.lineTo(x0 + a * k, yb - ih);
    for (int j = 1; j <= curveSteps; ++j)
    {
        const float t = (float) j / (float) curveSteps;
        // The attack is a straight line, the decay an exponential fall from full height towards
        // the sustain level. At t = 1 about 1.8 % of the distance is still left (e to the -4), and
        // the plateau line absorbs it as a barely visible slope.
        p.lineTo(x0 + (a + d * t) * k, yb - ih * (s + (1.0f - s) * std::exp(-4.0f * t)));
    }
    p.lineTo(x0 + (a + d + sustainLength) * k, yb - s * ih);
    for (int j = 1; j <= curveSteps; ++j)
    {
        const float t = (float) j / (float) curveSteps;
        p.lineTo(x0 + (a + d + sustainLength + r * t) * k, yb - ih * s * std::exp(-4.0f * t));
    }

    // The fill works on a copy, closed along the baseline. The original path stays open, so the
    // stroke follows the curve without underlining it.
    juce::Path filled(p);
    filled.lineTo(x0 + total * k, yb);
    filled.closeSubPath();
    g.setColour(col::amber.withAlpha((juce::uint8) 0x1F));
    g.fillPath(filled);
    g.setColour(col::amber);
    g.strokePath(p, juce::PathStrokeType(2.0f));
}

void SorkelEditor::Panel::paintStepLamps(juce::Graphics& g)
{
    const int x0 = stepArea.getX(), y0 = stepArea.getY();
    g.setFont(font(9.5f, true));
    for (int i = 0; i < 16; ++i)
    {
        // Lamps stand 57 pixels apart, so the sixteenth starts 860 pixels from the left of the
        // area, whatever the area's width.
        const int x = x0 + 5 + 57 * i;
        const bool inUse = i < seqLength;
        // A currentStep outside 0 to 15 matches no lamp, and none is lit.
        const bool current = i == currentStep;

        // The playing step is lit even beyond the length; its number stays dimmed there.
        g.setColour(current ? col::amber : inUse ? col::ledOff : col::ledOff.withAlpha((juce::uint8) 0x59));
        g.fillEllipse((float) x + 2.0f, (float) y0 + 2.0f, 8.0f, 8.0f);

        g.setColour(current && inUse ? col::amberLt
                    : inUse          ? col::dim
                                     : col::dim.withAlpha((juce::uint8) 0x59));
        g.drawText(juce::String(i + 1), x + 14, y0, 30, 12, juce::Justification::left, true);
    }
}

void SorkelEditor::Panel::paintTempoBox(juce::Graphics& g)
{
    const int bx = bpmArea.getX(), by = bpmArea.getY(), bw = bpmArea.getWidth(), bh = bpmArea.getHeight();
    g.setColour(col::screen);
    g.fillRoundedRectangle(bpmArea.toFloat(), 5.0f);

    // Bright while the player uses the tempo, dim while it is off.
    g.setColour(playerMode != 0 ? col::amberLt : col::amberDim);
    g.setFont(mono(11.0f, true));
    // The two lines share the box: the tempo is centred in a height shortened by 9, which lifts
    // it, and the label below in what remains under the first 14 pixels.
    g.drawText(tempoText(bpm), bx, by, bw, std::max(bh - 9, 0), juce::Justification::centred, true);

    g.setColour(col::amberDim);
    g.setFont(font(8.0f, true));
    g.drawText(hostTempo ? "SYNC DAW" : "LIBERO", bx, by + 14, bw, std::max(bh - 14, 0),
               juce::Justification::centred, true);
}

void SorkelEditor::Panel::paintTamer(juce::Graphics& g)
{
    const int tx = tameArea.getX(), tw = tameArea.getWidth();
    int y = tameArea.getY();
    int rest = tameArea.getHeight();
    // Hands out the area's height from top to bottom. Each call takes what it asks for or whatever
    // is left, so with 60 pixels the rows get 16, 40, 4, 0 and 0 and nothing but the readout can
    // run past the area. The calls change rest, so their order is the layout.
    const auto band = [&rest](int wanted)
    {
        const int h = std::min(rest, wanted);
        rest -= h;
        return h;
    };

    const int ra = band(16);
    g.setColour(col::dim);
    g.setFont(font(10.5f, true));
    g.drawText(utf8("DOMA RISONANZA · ") + juce::String(juce::roundToInt(tameAmount * 100.0f)) + " %", tx, y,
               tw, ra, juce::Justification::left, true);
    y += ra;

    const int rb = band(40);
    g.setColour(col::text);
    g.setFont(font(12.5f, false));
    g.drawFittedText(
        "Scava in tempo reale la gobba di risonanza, livella le note lungo la tastiera, taglio a 25 Hz.",
        juce::Rectangle<float>((float) tx, (float) y, (float) tw, (float) rb).toNearestInt(),
        juce::Justification::left, 2);
    y += rb;

    y += band(10);

    const int rd = band(14);
    g.setColour(col::dim);
    g.setFont(font(9.5f, true));
    g.drawText("RIDUZIONE ADESSO", tx, y, tw, rd, juce::Justification::left, true);
    y += rd;

    const int h5 = band(10);
    g.setColour(col::track);
    g.fillRoundedRectangle((float) tx, (float) y, 240.0f, (float) h5, 4.0f);
    // Half the scale, 4.5 dB, fills 120 of the 240 pixels. Cuts above 9 dB leave the bar full,
    // while the readout beside it still shows the real figure.
    const float fill = 240.0f * juce::jlimit(0.0f, 1.0f, tameDb / tameFullDb);
    if (fill > 0.0f)
    {
        g.setColour(col::amber);
        g.fillRoundedRectangle((float) tx, (float) y, fill, (float) h5, 4.0f);
    }

    g.setColour(col::text);
    g.setFont(mono(11.0f, false));
    // Starting 3 pixels higher centres the 16-pixel text on the 10-pixel bar.
    g.drawText(tameText(tameDb), tx + 250, y - 3, 80, 16, juce::Justification::left, true);
}
