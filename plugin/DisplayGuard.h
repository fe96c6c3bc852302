#pragma once
// Lets a host that loaded the plug-in outlive the X server that JUCE connected to.

namespace sorkel
{

// In a plug-in, JUCE's message thread opens the X display as soon as the first instance loads,
// editor or not. Xlib's default reaction to losing that connection is to end the whole process,
// which takes a headless host (an export, a render farm job) with it. This makes the loss of
// JUCE's connection a non-event for the host: the instrument keeps playing and unloads cleanly.
// Safe to call for every new instance; does nothing in the standalone application, which ends
// with its display as a desktop program should, or when no display is open.
void keepRunningWithoutDisplay();

} // namespace sorkel
