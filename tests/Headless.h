// Tests run without a display. With DISPLAY unset, JUCE still tries the default display :0,
// and while the suite runs that may be a private Xvfb that another test (the standalone's, the
// display-loss host's) started for itself and is about to stop, taking down whichever process
// connected to it. Naming a display that no server has keeps every test that means to be
// headless headless, whatever else is running.
#pragma once

#include <cstdlib>

namespace sorkeltest
{
inline void stayHeadlessUnlessGivenADisplay()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') ::setenv("DISPLAY", ":65535", 1);
}
} // namespace sorkeltest
