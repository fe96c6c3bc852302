#pragma once
// The keys of the benches' bass line on one voice: a new note every eighth of a second (120 BPM),
// velocities alternating 0.9 and 0.6. Played detached, each key comes up before the next goes
// down; played legato, the next key goes down first, so the voice glides.

#include <cstdint>

#include "engine/MonoVoice.h"

namespace benchsupport
{

class LineKeys
{
public:
    // The first key goes down at once.
    LineKeys(sorkel::MonoVoice& played, double deviceRate, int blockSize, bool playLegato) noexcept
        : voice(played), blocksPerNote((int) (deviceRate * 0.125 / blockSize)), legato(playLegato)
    {
        voice.noteOn(line[0], 0.8f, false);
    }

    // Before block `block` of the line (counted from the first): the next key where its eighth
    // begins.
    void atBlock(int64_t block) noexcept
    {
        if (block == 0 || block % blocksPerNote != 0) return;
        const int last = line[step];
        step = (step + 1) % 8;
        if (!legato) voice.noteOff(last);
        voice.noteOn(line[step], step % 2 ? 0.6f : 0.9f, false);
        if (legato && line[step] != last) voice.noteOff(last);
    }

private:
    static constexpr int line[8] = {36, 36, 48, 36, 39, 36, 43, 41};
    sorkel::MonoVoice& voice;
    const int blocksPerNote;
    const bool legato;
    int step = 0;
};

} // namespace benchsupport
