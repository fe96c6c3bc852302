#include "plugin/DisplayGuard.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#endif

namespace sorkel
{

#if JUCE_LINUX || JUCE_BSD

namespace
{

using SetIOErrorHandler = XIOErrorHandler (*)(XIOErrorHandler);
using SetIOErrorExitHandler = void (*)(::Display*, XIOErrorExitHandler, void*);
using ConnectionNumber = int (*)(::Display*);
using UnlockDisplay = void (*)(::Display*);

// Xlib's handlers are process-wide C state, so this is too; it only ever concerns the one
// connection JUCE keeps open in this library.
struct Guard
{
    std::atomic<::Display*> display{nullptr}; // JUCE's connection
    std::atomic<::Display*> lost{nullptr};    // set once that connection has failed
    XIOErrorHandler previous = nullptr;       // the handler before ours, for every other connection
    ConnectionNumber connectionNumber = nullptr;
    UnlockDisplay unlockDisplay = nullptr;

    // The library may be unloaded while the host lives on: hand Xlib its old handler back, if
    // that libX11 is still loaded (JUCE unloads its copy when the last instance goes).
    ~Guard()
    {
        void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (x11 == nullptr) return;
        if (const auto set = reinterpret_cast<SetIOErrorHandler>(dlsym(x11, "XSetIOErrorHandler")))
        {
            const auto current = set(nullptr); // Xlib's own default for a moment
            if (current != onIOError)
                set(current); // not ours: leave whatever is there
            else if (previous != nullptr)
                set(previous);
        }
        dlclose(x11);
    }

    // Xlib calls this first on any failed connection. Ours: nothing to report yet. Any other
    // connection (the host's own): whatever was there before, by default Xlib's report and exit.
    static int onIOError(::Display* d);
};

Guard guard;

int Guard::onIOError(::Display* d)
{
    if (d == guard.display.load()) return 0;
    return guard.previous != nullptr ? guard.previous(d) : 0;
}

// Called in place of Xlib's exit(1) for JUCE's connection only, every time a call on it fails.
void onConnectionLost(::Display* d, void*)
{
    // Before handing over, Xlib took the display's user lock for a process it expected to end;
    // give it back, or the next thread to lock the display (JUCE closing it at unload) waits for ever.
    guard.unlockDisplay(d);
    if (guard.lost.exchange(d) == d) return;
    std::fprintf(stderr, "Sorkel: the X display has gone away; carrying on without it.\n");
    // The dead connection's socket reads as ready for ever: stop JUCE's message loop watching it.
    if (guard.connectionNumber != nullptr)
        juce::LinuxEventLoop::unregisterFdCallback(guard.connectionNumber(d));
}

} // namespace

void keepRunningWithoutDisplay()
{
    if (juce::JUCEApplicationBase::isStandaloneApp()) return;
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr) return;
    ::Display* display = windowSystem->getDisplay();
    if (display == nullptr) return;

    // JUCE loaded libX11 itself; take the two setters from that copy. Both exist from libX11 1.7
    // on; with an older one the loss of the display stays fatal, as Xlib makes it.
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (x11 == nullptr) return;
    const auto setExitHandler = reinterpret_cast<SetIOErrorExitHandler>(dlsym(x11, "XSetIOErrorExitHandler"));
    const auto setHandler = reinterpret_cast<SetIOErrorHandler>(dlsym(x11, "XSetIOErrorHandler"));
    const auto connectionNumber = reinterpret_cast<ConnectionNumber>(dlsym(x11, "XConnectionNumber"));
    const auto unlockDisplay = reinterpret_cast<UnlockDisplay>(dlsym(x11, "XUnlockDisplay"));
    dlclose(x11); // JUCE's own reference keeps it loaded
    if (setExitHandler == nullptr || setHandler == nullptr || connectionNumber == nullptr ||
        unlockDisplay == nullptr)
        return;

    guard.connectionNumber = connectionNumber;
    guard.unlockDisplay = unlockDisplay;
    if (guard.display.exchange(display) != display) guard.lost = nullptr;
    setExitHandler(display, onConnectionLost, nullptr);
    // Once per loaded libX11 (JUCE may unload it and load a fresh copy for a later instance).
    const auto before = setHandler(Guard::onIOError);
    if (before != Guard::onIOError) guard.previous = before;
}

#else

void keepRunningWithoutDisplay() {}

#endif

} // namespace sorkel
