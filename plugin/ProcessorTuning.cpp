// Microtuning on the audio thread: the voice plays from the key table the message thread last
// published, taken over at the start of a block (no allocation, no lock).

#include "plugin/PluginProcessor.h"

void SorkelProcessor::applyPendingTuning() noexcept
{
    // The mailbox keeps the returned table unchanged until the next acquire, which is the
    // next block's: a note started in this block reads a stable table.
    voice.keys = &tuningMailbox.acquire();
}
