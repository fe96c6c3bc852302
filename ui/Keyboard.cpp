/*
 * Turns mouse gestures into notes and wheel positions, and paints the widgets that take them. On
 * the keyboard the mouse handlers lead to play(), which asks noteAt() for the key and sends
 * note-ons to the shared MidiKeyboardState; that state is read back by refreshPressed(), which has
 * to be polled for notes from elsewhere to light up. Hit testing and painting each lay out the
 * keys from the white-key count, so their geometry must stay identical. A wheel turns drags into a
 * 0..1 value for onChange, and the functions at the end convert such a value to a MIDI position
 * and leave it in an atomic.
 */
#include "ui/Keyboard.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"

namespace tavloui
{

namespace
{

// Pitch classes 1, 3, 6, 8 and 10 are the black keys.
bool isBlack(int note)
{
    // The constant is 2 + 8 + 64 + 256 + 1024, one set bit per black pitch class. Note 61 gives 61
    // % 12 = 1, and bit 1 is set, so it is black.
    return ((1354 >> (note % 12)) & 1) != 0;
}

// Black keys cover the upper 62 % of the keyboard and 62 % of a white key's width.
constexpr float blackShare = 0.62f;

} // namespace

//==============================================================================================
// Keyboard

Keyboard::Keyboard(juce::MidiKeyboardState& keyboardState) : state(keyboardState) {}

// Both ends of the range count: notes 24 to 96 hold six octaves of seven white keys plus the final
// C, 43 in all.
int Keyboard::whiteKeyCount() const
{
    int count = 0;
    for (int n = lowestNote; n <= highestNote; ++n)
        if (!isBlack(n)) ++count;
    return count;
}

bool Keyboard::refreshPressed()
{
    bool changed = false;
    for (int n = 0; n < 128; ++n)
    {
        // Notes outside the playable range count as off even when the state reports them on. The
        // mask 0xffff covers all 16 channels.
        const bool on = n >= lowestNote && n <= highestNote && state.isNoteOnForChannels(0xffff, n);
        if (pressed[n] != on)
        {
            pressed[n] = on;
            changed = true;
        }
    }
    if (changed) repaint();
    return changed;
}

int Keyboard::noteAt(float x, float y) const
{
    const float width = (float) getWidth(), height = (float) getHeight();
    if (x < 0.0f || y < 0.0f || x >= width || y >= height) return -1;

    const int whites = whiteKeyCount();
    if (whites <= 0) return -1;
    const float kw = width / (float) whites;
    const float bw = blackShare * kw;

    // Black keys lie over the white ones, so they are looked at first.
    if (y < blackShare * height)
    {
        // j counts the white keys passed, so the black key after white key j is centred on the
        // boundary at kw * (j + 1). With 43 white keys in 430 px, kw is 10 and bw 6.2: note 25
        // spans x from 6.9 to 13.1, so x = 8 gives 25 near the top and 24 lower down.
        int j = 0;
        for (int n = lowestNote; n <= highestNote; ++n)
        {
            if (isBlack(n)) continue;
            // A black key is found through the white key just below it, so the range has to begin
            // on a white key. The test against highestNote keeps out a black key past the end.
            if (n != highestNote && isBlack(n + 1))
            {
                const float centre = kw * (float) (j + 1);
                if (x >= centre - bw / 2.0f && x < centre + bw / 2.0f) return n + 1;
            }
            ++j;
        }
    }

    const int white = juce::jlimit(0, whites - 1, (int) (x / kw));
    int j = 0;
    for (int n = lowestNote; n <= highestNote; ++n)
    {
        if (isBlack(n)) continue;
        if (j == white) return n;
        ++j;
    }
    return -1;
}

void Keyboard::releaseMouseNote()
{
    if (mouseNote < 0) return;
    state.noteOff(1, mouseNote, 0.0f);
    mouseNote = -1;
    repaint();
}

void Keyboard::play(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu()) return;

    const int key = noteAt(e.position.x, e.position.y);
    if (key == mouseNote) return; // moving within a key does not retrigger it

    // The old note ends before the new one starts. Dragging off the keys just ends it, and
    // dragging back on plays again because mouseNote is then -1.
    releaseMouseNote();
    if (key < 0) return;

    // Lower on the key is louder, as on a real key struck nearer its front edge.
    const float velocity = juce::jlimit(0.25f, 1.0f, 0.35f + 0.7f * e.position.y / (float) getHeight());
    state.noteOn(1, key, velocity);
    mouseNote = key;
    repaint();
}

void Keyboard::mouseDown(const juce::MouseEvent& e)
{
    play(e);
}

void Keyboard::mouseDrag(const juce::MouseEvent& e)
{
    play(e);
}

void Keyboard::mouseUp(const juce::MouseEvent&)
{
    releaseMouseNote();
}

void Keyboard::mouseExit(const juce::MouseEvent& e)
{
    // With a button held, leaving the component is dealt with by mouseDrag, where noteAt() gives
    // -1.
    if (!e.mods.isAnyMouseButtonDown()) releaseMouseNote();
}

void Keyboard::paint(juce::Graphics& g)
{
    const int wd = getWidth(), h = getHeight();
    const int whites = whiteKeyCount();
    if (whites <= 0) return;
    const float kw = (float) wd / (float) whites;
    const float fh = (float) h;
    // The mouse key is tested separately so that it lights on the repaint play() requests, before
    // the next refreshPressed().
    const auto lit = [this](int n) { return pressed[n] || n == mouseNote; };

    int j = 0;
    for (int n = lowestNote; n <= highestNote; ++n)
    {
        if (isBlack(n)) continue;
        const float x = (float) j * kw + 0.5f;
        const bool on = lit(n);

        // The body starts above the top edge so that only the bottom corners show rounded.
        g.setGradientFill(juce::ColourGradient::vertical(on ? col::amberLt : juce::Colour(0xFFE3E5E8), 0.0f,
                                                         on ? col::amber : juce::Colour(0xFFC4C7CB), fh));
        g.fillRoundedRectangle(x, -4.0f, juce::jmax(0.0f, kw - 1.0f), fh + 4.0f, 3.0f);

        if (h >= 1)
        {
            g.setColour(juce::Colour(0xFF6D7278));
            g.fillRect((int) (x + kw - 1.0f), 0, 1, h);
        }

        if (n % 12 == 0)
        {
            const int lh = juce::jmin(h, 16);
            g.setColour(on ? juce::Colour(0xFF1A1204) : juce::Colour(0xFF4A5057));
            g.setFont(font(9.0f, true));
            g.drawText("DO" + juce::String(n / 12 - 1),
                       juce::Rectangle<float>(x, fh - (float) lh, kw - 1.0f, (float) lh),
                       juce::Justification::centred, false);
        }
        ++j;
    }

    // The black keys need a second pass: drawn in the first, each would have its right half
    // covered by the next white key.
    const float bw = blackShare * kw, bh = blackShare * fh;
    j = 0;
    for (int n = lowestNote; n <= highestNote; ++n)
    {
        if (isBlack(n)) continue;
        if (n != highestNote && isBlack(n + 1))
        {
            const float bx = kw * (float) (j + 1) - bw / 2.0f;
            g.setColour(juce::Colours::black.withAlpha((juce::uint8) 0x66));
            g.fillRoundedRectangle(bx + 1.5f, 2.0f, bw, bh, 2.0f);

            const bool on = lit(n + 1);
            g.setGradientFill(
                juce::ColourGradient::vertical(on ? col::amber : juce::Colour(0xFF2A2D31), 0.0f,
                                               on ? juce::Colour(0xFFB07A28) : juce::Colour(0xFF0D0E10), bh));
            g.fillRoundedRectangle(bx, 0.0f, bw, bh, 2.0f);
        }
        ++j;
    }

    // A dark red felt strip across the top, over the keys.
    g.setColour(juce::Colour(0xFF3A1418));
    g.fillRect(0, 0, wd, 3);
}

//==============================================================================================
// Wheel

Wheel::Wheel(const juce::String& labelText, bool returnsToCentre)
    : label(labelText), springBack(returnsToCentre), value(returnsToCentre ? 0.5f : 0.0f)
{
}

// Stores the value before calling out, so a callback that reads the wheel sees the new position.
// Callers check for a real change first.
void Wheel::setValueAndNotify(float v)
{
    value = v;
    repaint();
    if (onChange) onChange(value);
}

void Wheel::mouseDown(const juce::MouseEvent& e)
{
    dragging = true;
    dragStartValue = value;
    dragStartY = e.position.y;
}

void Wheel::mouseDrag(const juce::MouseEvent& e)
{
    if (getHeight() <= 0) return;
    // The drag is relative to where it began, so a press alone does not move the wheel. At a
    // height of 100, dragging up 40 px from 0.25 gives 40 / 80 + 0.25 = 0.75.
    const float v =
        juce::jlimit(0.0f, 1.0f, (dragStartY - e.position.y) / (0.8f * (float) getHeight()) + dragStartValue);
    if (v != value) setValueAndNotify(v);
}

void Wheel::mouseUp(const juce::MouseEvent&)
{
    dragging = false;
    // The return to centre is also reported, otherwise the receiver would keep the last bend after
    // release.
    if (springBack && value != 0.5f) setValueAndNotify(0.5f);
}

void Wheel::mouseDoubleClick(const juce::MouseEvent&)
{
    const float rest = springBack ? 0.5f : 0.0f;
    if (rest != value) setValueAndNotify(rest);
}

void Wheel::paint(juce::Graphics& g)
{
    const int wd = getWidth(), h = getHeight();
    const int lh = juce::jmin(14, h);
    const int sw = juce::jmax(0, wd - 4), sh = juce::jmax(0, h - lh - 4);
    const int iw = juce::jmax(0, sw - 8), ih = juce::jmax(0, sh - 12);

    g.setColour(col::dim);
    g.setFont(font(9.0f, true));
    g.drawText(label, 0, h - lh, wd, lh, juce::Justification::centred, false);

    g.setColour(juce::Colour(0xFF050607));
    g.fillRoundedRectangle(2.0f, 2.0f, (float) sw, (float) sh, 5.0f);

    // Dark at both ends, lighter in the middle: the shade of a cylinder seen from the front.
    juce::ColourGradient face(juce::Colour(0xFF1C1E21), 0.0f, 8.0f, juce::Colour(0xFF1C1E21), 0.0f,
                              8.0f + (float) ih, false);
    face.addColour(0.5, juce::Colour(0xFF3E4248));
    g.setGradientFill(face);
    g.fillRoundedRectangle(6.0f, 8.0f, (float) iw, (float) ih, 4.0f);

    // The ridges scroll with the value, so the wheel appears to turn.
    if (iw + 4 > 8)
    {
        g.setColour(juce::Colours::black.withAlpha((juce::uint8) 0x73));
        for (float y = 8.0f + std::fmod(value * 40.0f, 6.0f); y < 8.0f + (float) ih; y += 6.0f)
            g.fillRect(8, (int) y, iw - 4, 1);
    }

    g.setColour(col::amber);
    // The 4 px marker is centred on the value's height: at the bottom of the face for 0, at the
    // top for 1.
    g.fillRoundedRectangle(7.0f, 8.0f + (float) ih - value * (float) ih - 2.0f, (float) (iw - 2), 4.0f, 2.0f);

    if (springBack)
    {
        g.setColour(col::dim.withAlpha((juce::uint8) 0x80));
        g.fillRect(2, (int) (8.0f + (float) ih / 2.0f), 4, 1);
    }
}

//==============================================================================================
// Wheel values for the audio thread

int pitchWheelPosition(float wheelValue)
{
    // The centre works out as 0.5 * 16383 = 8191.5, which rounds to the even neighbour 8192.
    return juce::jlimit(0, 16383, juce::roundToInt(wheelValue * 16383.0f));
}

int modWheelPosition(float wheelValue)
{
    // Expects a value already within 0..1, as the wheel's drag limits it; 0.5 gives 63.5, rounded
    // to 64.
    return juce::roundToInt(wheelValue * 127.0f);
}

void postPitchWheel(std::atomic<int>& pendingBend, float wheelValue)
{
    // A position not yet taken is overwritten, so after several quick moves the reader gets just
    // the latest.
    pendingBend.exchange(pitchWheelPosition(wheelValue));
}

void postModWheel(std::atomic<int>& pendingMod, float wheelValue)
{
    pendingMod.exchange(modWheelPosition(wheelValue));
}

} // namespace tavloui
