// The audio thread never allocates: every block of a busy session (notes, bends, the player,
// every effect, tempo changes, block sizes up to the prepared one) runs without touching the
// heap once the instrument is prepared. A controller learned onto a parameter goes through
// JUCE's parameter notification, which is counted on its own.
//
// This binary wraps the C library's allocator to count the calls made while a block runs.

#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace
{

using testsupport::setParam;
thread_local bool counting = false;
std::atomic<long> allocations{0};
} // namespace

// Every heap allocation, JUCE's HeapBlock (malloc, realloc) and operator new alike, passes
// through the C library's allocator; wrapping it here counts them all.
extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);

    void* malloc(std::size_t size)
    {
        if (counting) ++allocations;
        return __libc_malloc(size);
    }
    void* calloc(std::size_t n, std::size_t size)
    {
        if (counting) ++allocations;
        return __libc_calloc(n, size);
    }
    void* realloc(void* p, std::size_t size)
    {
        if (counting) ++allocations;
        return __libc_realloc(p, size);
    }
}

namespace
{

// Runs one block with the counter on and returns how many allocations it made. The MIDI
// buffer is filled before counting starts (that is the host's memory, not ours).
long countedBlock(SorkelProcessor& proc, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const long before = allocations.load();
    counting = true;
    proc.processBlock(buffer, midi);
    counting = false;
    return allocations.load() - before;
}

struct Session : ::testing::Test
{
    std::unique_ptr<SorkelProcessor> proc = std::make_unique<SorkelProcessor>();
    juce::AudioBuffer<float> buffer{2, 512};
    juce::MidiBuffer midi;

    void SetUp() override
    {
        // Room for the events of a block, as a host's buffer already has.
        midi.ensureSize(4096);
    }

    long run(int blocks, int blockSize, const std::function<void(int, juce::MidiBuffer&)>& events)
    {
        long total = 0;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.setSize(2, blockSize, false, false, true);
            buffer.clear();
            midi.clear();
            events(b, midi);
            total += countedBlock(*proc, buffer, midi);
        }
        return total;
    }
};

TEST_F(Session, BlocksWithNotesPlayerAndEveryEffectNeverAllocate)
{
    for (auto [id, value] : std::initializer_list<std::pair<const char*, float>>{
             {"chorOn", 1}, {"dlyOn", 1}, {"revOn", 1}, {"compType", 1}, {"noise", 0.3f}, {"vibrato", 0.5f}})
        setParam(*proc, id, value);
    proc->prepareToPlay(48000.0, 512);

    // Direct notes with bends, the mod wheel and both compressor characters.
    EXPECT_EQ(run(40, 512,
                  [&](int b, juce::MidiBuffer& m)
                  {
                      if (b % 4 == 0)
                          m.addEvent(juce::MidiMessage::noteOn(1, 36 + b % 12, (juce::uint8) 100), 17);
                      if (b % 4 == 2) m.addEvent(juce::MidiMessage::noteOff(1, 36 + (b - 2) % 12), 300);
                      m.addEvent(juce::MidiMessage::pitchWheel(1, 8192 + 100 * b), 5);
                      m.addEvent(juce::MidiMessage::controllerEvent(1, 2, b % 128), 9);
                      if (b == 20) setParam(*proc, "compType", 0);
                  }),
              0);

    // The arpeggiator and then the sequencer over a held chord, with the wheels on screen.
    setParam(*proc, "player", 1);
    setParam(*proc, "arpOct", 3);
    setParam(*proc, "arpMode", 4);
    EXPECT_EQ(run(60, 512,
                  [&](int b, juce::MidiBuffer& m)
                  {
                      if (b == 0)
                          for (int n : {40, 44, 47, 50})
                              m.addEvent(juce::MidiMessage::noteOn(1, n, (juce::uint8) 90), n);
                      if (b == 30) setParam(*proc, "player", 2);
                      if (b % 10 == 5) proc->pendingBend.store(4000 + b);
                      if (b % 10 == 7) proc->pendingMod.store(b);
                  }),
              0);

    // Smaller and odd block sizes, and an empty block.
    EXPECT_EQ(run(10, 37, [](int, juce::MidiBuffer&) {}), 0);
    EXPECT_EQ(run(3, 0, [](int, juce::MidiBuffer& m) { m.addEvent(juce::MidiMessage::allNotesOff(1), 0); }),
              0);
}

// The one allowed exception: a block longer than the prepared size grows the scratch buffers
// once; blocks of that size run without allocating afterwards. (This also shows the counter
// sees allocations made inside processBlock.)
TEST_F(Session, OnlyABlockLongerThanPreparedGrowsTheBuffersOnce)
{
    proc->prepareToPlay(48000.0, 256);
    EXPECT_EQ(run(4, 256, [](int, juce::MidiBuffer&) {}), 0);
    buffer.setSize(2, 1024);
    EXPECT_GT(run(1, 1024, [](int, juce::MidiBuffer&) {}), 0);
    EXPECT_EQ(run(4, 1024, [](int, juce::MidiBuffer&) {}), 0);
}

TEST_F(Session, OnScreenKeysReachTheBlockWithoutAllocating)
{
    proc->prepareToPlay(48000.0, 512);
    run(2, 512, [](int, juce::MidiBuffer&) {}); // the keyboard state's own buffers settle
    EXPECT_EQ(run(20, 512,
                  [&](int b, juce::MidiBuffer&)
                  {
                      if (b % 2 == 0)
                          proc->keyboardState.noteOn(1, 48 + b, 0.8f);
                      else
                          proc->keyboardState.noteOff(1, 48 + b - 1, 0.0f);
                  }),
              0);
}

// A controller bound by learning changes its parameter through JUCE's host notification; with
// no listeners attached (no host, no editor) that path does not allocate either.
TEST_F(Session, LearnedControllersApplyWithoutAllocatingWhenNothingListens)
{
    proc->prepareToPlay(48000.0, 512);
    proc->learnTarget.store(17); // emph
    EXPECT_EQ(run(20, 512,
                  [&](int b, juce::MidiBuffer& m)
                  {
                      m.addEvent(juce::MidiMessage::controllerEvent(1, 74, (b * 7) % 128), 3);
                      m.addEvent(juce::MidiMessage::controllerEvent(1, 1, (b * 5) % 128), 200); // cutoff
                  }),
              0);
    EXPECT_EQ(proc->ccMap[74].load(), 17);
}

} // namespace
