#pragma once
// Performance widgets: the on-screen piano keyboard and the pitch and mod wheels.

#include <atomic>
#include <functional>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace tavloui
{

// A mouse-playable keyboard from C1 (note 24) to C7 (note 96). Clicks and drags play notes into
// `state` on channel 1 (lower on a key is louder; a drag plays legato, one note at a time), and
// every note that is on in `state`, from the mouse or from MIDI input, is lit once the editor's
// timer has called refreshPressed().
class Keyboard : public juce::Component
{
public:
    explicit Keyboard(juce::MidiKeyboardState& keyboardState);

    // Copies the notes that are on in `state` (any channel) into `pressed`; repaints and returns
    // true only when something changed. Call it from the editor's timer.
    bool refreshPressed();

    // The key under (x, y) in local coordinates, -1 outside the component. Black keys take the
    // upper 62 % of the height where they overlap white keys.
    int noteAt(float x, float y) const;

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;

    juce::MidiKeyboardState& state; // where notes are sent and read
    int lowestNote = 24;            // a C
    int highestNote = 96;           // a C
    int mouseNote = -1;             // key held by the mouse, -1 for none
    bool pressed[128] = {};         // keys shown as lit

private:
    void play(const juce::MouseEvent& e);
    void releaseMouseNote();
    int whiteKeyCount() const;
};

// A vertical performance wheel reporting its 0..1 position through onChange. Dragging up raises
// the value (80 % of the height spans the full range); a double-click resets it. A spring-back
// wheel ("PITCH") rests at 0.5 and returns there on release; the other ("MOD CC1") rests at 0 and
// stays where it is left.
class Wheel : public juce::Component
{
public:
    Wheel(const juce::String& label, bool springBack);

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    juce::String label;                  // caption under the wheel
    std::function<void(float)> onChange; // called with the new value after every change
    bool springBack;
    float value;
    float dragStartValue = 0.0f;
    float dragStartY = 0.0f;
    bool dragging = false;

private:
    void setValueAndNotify(float v);
};

// Pitch-wheel position for a 0..1 wheel value: 0..16383, 0.5 giving the centre 8192.
int pitchWheelPosition(float wheelValue);

// Mod-wheel controller value for a 0..1 wheel value: 0..127.
int modWheelPosition(float wheelValue);

// Post a wheel value to the audio thread (an atomic exchange; the processor takes it with the
// next block). Connect them as: pitch.onChange = [&](float v) { postPitchWheel(p.pendingBend, v); }.
void postPitchWheel(std::atomic<int>& pendingBend, float wheelValue);
void postModWheel(std::atomic<int>& pendingMod, float wheelValue);

} // namespace tavloui
