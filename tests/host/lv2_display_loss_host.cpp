// A headless LV2 host that keeps playing: it loads the instrument (with whatever DISPLAY the
// environment gives), holds a note and runs blocks at about real-time pace for a few seconds,
// then unloads. It prints "loaded" once the first block has run, the peak of the last second,
// and "unloaded" after freeing everything, and exits 0 only if the last second had sound.
// usage: lv2_display_loss_host BUNDLE_DIR PLUGIN_URI SECONDS
#include "host/Lv2MiniHost.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: %s BUNDLE_DIR PLUGIN_URI SECONDS\n", argv[0]);
        return 2;
    }
    const double rate = 48000.0;
    const int blocks = (int) (std::atof(argv[3]) * rate / Lv2MiniHost::blockSize);
    const int lastSecond = (int) (rate / Lv2MiniHost::blockSize);

    float peak = 0.0f;
    {
        Lv2MiniHost host(argv[1], argv[2]);
        if (!host.found() || !host.load(rate))
        {
            std::fprintf(stderr, "cannot load %s\n", argv[2]);
            return 1;
        }
        host.midi(0, 0x90, 45, 100);
        host.run();
        std::printf("loaded\n");
        std::fflush(stdout);
        for (int b = 0; b < blocks; ++b)
        {
            const auto& audio = host.run();
            if (b >= blocks - lastSecond)
                for (const auto& channel : audio)
                    for (float s : channel) peak = std::max(peak, std::abs(s));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        host.midi(0, 0x80, 45, 0);
        host.run();
        host.unload();
    }
    std::printf("peak of the last second: %.4f\nunloaded\n", peak);
    return peak > 0.01f && std::isfinite(peak) ? 0 : 1;
}
