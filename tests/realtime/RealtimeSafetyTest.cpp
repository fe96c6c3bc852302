// The audio thread never allocates and never waits on a lock: every block of a busy session
// (notes, bends, the player, every effect, tempo changes, block sizes up to the prepared one)
// runs without touching the heap once the instrument is prepared, and with the editor open,
// learned controllers moving, host automation and program changes and restores on the message
// thread, the only lock a block takes is the on-screen keyboard's own.
//
// This binary wraps the C library's allocator and its locking calls to count the calls made
// while a block runs on the counting thread. Under a sanitizer, which owns those functions,
// allocations are counted through its hooks and locks are not counted.

#include "engine/Engine.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace
{

using testsupport::setParam;
thread_local bool counting = false;
thread_local bool recordingLocks = false; // collects the addresses of the locks taken
std::atomic<long> allocations{0};
std::atomic<long> locks{0};
std::atomic<const void*> allowedLock{nullptr}; // the keyboard state's own
thread_local std::set<const void*>* recorded = nullptr;

[[maybe_unused]] void countLock(const void* lock)
{
    if (recordingLocks && recorded != nullptr)
    {
        recordingLocks = false; // the set may allocate and lock
        recorded->insert(lock);
        recordingLocks = true;
    }
    if (counting && lock != allowedLock.load()) ++locks;
}

void countAllocation()
{
    if (counting) ++allocations;
}
} // namespace

#if SORKEL_SANITIZED
constexpr bool locksCounted = false;
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
namespace
{
void mallocHook(const volatile void*, size_t)
{
    countAllocation();
}
void freeHook(const volatile void*) {}
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
} // namespace
#else
constexpr bool locksCounted = true;

// Every heap allocation, JUCE's HeapBlock (malloc, realloc) and operator new alike, passes
// through the C library's allocator; wrapping it here counts them all.
extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void* __libc_memalign(std::size_t, std::size_t);

    void* malloc(std::size_t size)
    {
        countAllocation();
        return __libc_malloc(size);
    }
    void* calloc(std::size_t n, std::size_t size)
    {
        countAllocation();
        return __libc_calloc(n, size);
    }
    void* realloc(void* p, std::size_t size)
    {
        countAllocation();
        return __libc_realloc(p, size);
    }
    void* memalign(std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign(alignment, size);
    }
    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        countAllocation();
        *out = __libc_memalign(alignment, size);
        return *out != nullptr ? 0 : 12; // ENOMEM
    }

    // The locking calls (JUCE's CriticalSection, std::mutex, condition waits, semaphores and
    // spin locks all end in one of these), passed on to the C library's own entry points.
    int sorkelMutexLock(pthread_mutex_t*);
    int sorkelMutexTrylock(pthread_mutex_t*);
    int sorkelMutexTimedlock(pthread_mutex_t*, const struct timespec*);
    int sorkelRdlock(pthread_rwlock_t*);
    int sorkelWrlock(pthread_rwlock_t*);
    int sorkelTryRdlock(pthread_rwlock_t*);
    int sorkelTryWrlock(pthread_rwlock_t*);
    int sorkelSpinLock(pthread_spinlock_t*);
    int sorkelSemWait(sem_t*);
    int sorkelCondWait(pthread_cond_t*, pthread_mutex_t*);
    int sorkelCondTimedwait(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
    __asm__(".symver sorkelMutexLock,__pthread_mutex_lock@GLIBC_2.2.5");
    __asm__(".symver sorkelMutexTrylock,__pthread_mutex_trylock@GLIBC_2.2.5");
    __asm__(".symver sorkelMutexTimedlock,pthread_mutex_timedlock@GLIBC_2.2.5");
    __asm__(".symver sorkelRdlock,__pthread_rwlock_rdlock@GLIBC_2.2.5");
    __asm__(".symver sorkelWrlock,__pthread_rwlock_wrlock@GLIBC_2.2.5");
    __asm__(".symver sorkelTryRdlock,__pthread_rwlock_tryrdlock@GLIBC_2.2.5");
    __asm__(".symver sorkelTryWrlock,__pthread_rwlock_trywrlock@GLIBC_2.2.5");
    __asm__(".symver sorkelSpinLock,pthread_spin_lock@GLIBC_2.2.5");
    __asm__(".symver sorkelSemWait,sem_wait@GLIBC_2.2.5");
    __asm__(".symver sorkelCondWait,pthread_cond_wait@GLIBC_2.3.2");
    __asm__(".symver sorkelCondTimedwait,pthread_cond_timedwait@GLIBC_2.3.2");

    int pthread_mutex_lock(pthread_mutex_t* m)
    {
        countLock(m);
        return sorkelMutexLock(m);
    }
    int pthread_mutex_trylock(pthread_mutex_t* m)
    {
        countLock(m);
        return sorkelMutexTrylock(m);
    }
    int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t)
    {
        countLock(m);
        return sorkelMutexTimedlock(m, t);
    }
    int pthread_rwlock_rdlock(pthread_rwlock_t* l)
    {
        countLock(l);
        return sorkelRdlock(l);
    }
    int pthread_rwlock_wrlock(pthread_rwlock_t* l)
    {
        countLock(l);
        return sorkelWrlock(l);
    }
    int pthread_rwlock_tryrdlock(pthread_rwlock_t* l)
    {
        countLock(l);
        return sorkelTryRdlock(l);
    }
    int pthread_rwlock_trywrlock(pthread_rwlock_t* l)
    {
        countLock(l);
        return sorkelTryWrlock(l);
    }
    int pthread_spin_lock(pthread_spinlock_t* l)
    {
        countLock((const void*) l);
        return sorkelSpinLock(l);
    }
    int sem_wait(sem_t* s)
    {
        countLock(s);
        return sorkelSemWait(s);
    }
    int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
    {
        countLock(c);
        return sorkelCondWait(c, m);
    }
    int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
    {
        countLock(c);
        return sorkelCondTimedwait(c, m, t);
    }
}
#endif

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

// A block holding many more events than the processor gathers at once (mostly controller moves,
// bound and unbound, and bends) renders in parts without allocating, and the note-off that ends
// it is not lost: the note stops.
TEST_F(Session, ABlockOfTenThousandEventsNeitherAllocatesNorLosesItsNoteOff)
{
    setParam(*proc, "aR", 0.01f);
    proc->prepareToPlay(48000.0, 512);
    midi.ensureSize(16 * 10000);
    EXPECT_EQ(run(1, 512,
                  [](int, juce::MidiBuffer& m)
                  {
                      m.addEvent(juce::MidiMessage::noteOn(1, 45, (juce::uint8) 100), 0);
                      for (int i = 0; i < 9998; ++i)
                      {
                          const int at = 1 + i * 500 / 9998;
                          if (i % 3 == 0)
                              m.addEvent(juce::MidiMessage::pitchWheel(1, 8192 + i % 1000), at);
                          else // the mod wheel moves the cutoff it is bound to; 7 is unbound
                              m.addEvent(juce::MidiMessage::controllerEvent(1, i % 3 == 1 ? 1 : 7, i % 128),
                                         at);
                      }
                      m.addEvent(juce::MidiMessage::noteOff(1, 45), 501);
                  }),
              0);
    EXPECT_FALSE(proc->voice.gate);
    run(100, 512, [](int, juce::MidiBuffer&) {});
    EXPECT_LT(buffer.getMagnitude(0, 512), 1e-6f); // a second later: silence
}

// The engine's reset silences a sounding note and every effect tail without touching the heap
// or a lock, so a front end may call it on the audio thread between blocks.
TEST(RealtimeSafety, EngineResetSilencesEverythingWithoutAllocatingOrLocking)
{
    auto engine = std::make_unique<sorkel::Engine>();
    engine->prepare(48000.0, 512);
    sorkel::EngineSettings settings;
    settings.fx.chorusOn = settings.fx.delayOn = settings.fx.reverbOn = true;
    engine->setSettings(settings);
    std::vector<float> left(512), right(512);
    const sorkel::Event note{0, sorkel::EventKind::noteOn, 45, 100};
    for (int b = 0; b < 20; ++b) engine->process(&note, b == 0 ? 1 : 0, 512, left.data(), right.data());
    ASSERT_GT(engine->display.peak, 0.01f);

    const long a0 = allocations.load(), l0 = locks.load();
    counting = true;
    engine->reset();
    counting = false;
    EXPECT_EQ(allocations.load() - a0, 0);
    EXPECT_EQ(locks.load() - l0, 0);

    engine->process(nullptr, 0, 512, left.data(), right.data());
    EXPECT_LT(engine->display.peak, 1e-6f);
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

namespace
{

// A host's play head: playing, at a steady tempo, so the player follows the host's grid.
struct PlayingHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(128.0);
        info.setIsPlaying(true);
        info.setPpqPosition(beat.load());
        return info;
    }
    std::atomic<double> beat{0.0};
};

} // namespace

// The whole instrument in use, at every common rate and block size: the editor is open (off
// screen) with every attachment live, learned controllers move, the host automates a parameter
// before every block, and the message thread changes programs, restores sessions, arms and
// cancels learning, presses on-screen keys and moves the wheels while the audio thread plays.
TEST(RealtimeSafety, BusyBlocksWithTheEditorOpenNeitherAllocateNorLock)
{
    auto proc = std::make_unique<SorkelProcessor>();
    for (auto [id, value] : std::initializer_list<std::pair<const char*, float>>{
             {"chorOn", 1}, {"dlyOn", 1}, {"revOn", 1}, {"noise", 0.2f}, {"vibrato", 0.3f}})
        setParam(*proc, id, value);
    juce::MemoryBlock session;
    proc->getStateInformation(session);
    PlayingHead head;
    proc->setPlayHead(&head);
    auto editor = std::make_unique<SorkelEditor>(*proc);

    // The keyboard state's lock is the one a block may take: it is the lock its own block
    // entry point takes when there is nothing to merge.
    {
        std::set<const void*> seen;
        recorded = &seen;
        recordingLocks = true;
        juce::MidiBuffer none;
        proc->keyboardState.processNextMidiBuffer(none, 0, 0, false);
        recordingLocks = false;
        recorded = nullptr;
        if (locksCounted)
        {
            ASSERT_EQ(seen.size(), 1u);
        }
        if (!seen.empty()) allowedLock.store(*seen.begin());
    }

    // The counters see a lock and an allocation made while counting.
    {
        juce::CriticalSection someLock;
        const long a0 = allocations.load(), l0 = locks.load();
        counting = true;
        someLock.enter();
        static int* volatile kept = nullptr;
        kept = new int(1);
        someLock.exit();
        counting = false;
        delete kept;
        EXPECT_EQ(allocations.load() - a0, 1);
        EXPECT_EQ(locks.load() - l0, locksCounted ? 1 : 0);
    }

    const int learnedEmph = 17;
    constexpr int prepared = 1024;
    long totalBlocks = 0, totalAllocations = 0, totalLocks = 0;
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (const int blockSize : {1, 7, 64, 512, prepared})
        {
            SCOPED_TRACE(juce::String(rate) + " Hz, blocks of " + juce::String(blockSize));
            proc->prepareToPlay(rate, prepared);
            proc->learnTarget.store(learnedEmph);
            proc->handleMidi(juce::MidiMessage::controllerEvent(1, 74, 0));

            const int blocks = juce::jmax(40, (int) (0.05 * rate) / blockSize); // at least 50 ms
            std::atomic<bool> done{false};
            std::atomic<long> blockAllocations{0}, blockLocks{0};
            std::thread audio(
                [&]
                {
                    juce::AudioBuffer<float> buffer(2, blockSize);
                    juce::MidiBuffer midi;
                    midi.ensureSize(8192);
                    auto* automated = proc->apvts.getParameter("drive");
                    // Settle the keyboard state's and the wheels' first use.
                    for (int b = 0; b < blocks; ++b)
                    {
                        midi.clear();
                        const int at = b % blockSize;
                        if (b % 16 == 0)
                            midi.addEvent(juce::MidiMessage::noteOn(1, 36 + b % 24, (juce::uint8) 100), at);
                        if (b % 16 == 9) midi.addEvent(juce::MidiMessage::noteOff(1, 36 + (b - 9) % 24), at);
                        midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, b % 128), at);
                        midi.addEvent(juce::MidiMessage::controllerEvent(1, 74, (b * 3) % 128), at);
                        midi.addEvent(juce::MidiMessage::pitchWheel(1, (b * 97) % 16384), at);
                        // Host automation, as a plug-in wrapper applies it before the block.
                        automated->setValueNotifyingHost((float) (b % 100) / 100.0f);
                        head.beat.store(b * blockSize / rate * 128.0 / 60.0);
                        buffer.clear();

                        const long a0 = allocations.load(), l0 = locks.load();
                        counting = true;
                        proc->processBlock(buffer, midi);
                        counting = false;
                        blockAllocations += allocations.load() - a0;
                        blockLocks += locks.load() - l0;
                    }
                    done.store(true);
                });

            // The message thread meanwhile.
            for (int slice = 0; !done.load(); ++slice)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
                switch (slice % 8)
                {
                case 0:
                    proc->selectProgram(slice / 8 % proc->getNumPrograms());
                    break;
                case 1:
                    proc->setStateInformation(session.getData(), (int) session.getSize());
                    break;
                case 2:
                    proc->keyboardState.noteOn(1, 60 + slice % 12, 0.7f);
                    break;
                case 3:
                    proc->keyboardState.allNotesOff(1);
                    break;
                case 4:
                    proc->pendingBend.store(slice * 31 % 16384);
                    break;
                case 5:
                    proc->pendingMod.store(slice % 128);
                    break;
                case 6:
                    proc->learnTarget.store(30);
                    break;
                case 7:
                    proc->learnTarget.store(-1);
                    break;
                }
                if (slice % 8 == 1) setParam(*proc, "player", (float) (slice / 8 % 3));
            }
            audio.join();

            EXPECT_EQ(blockAllocations.load(), 0);
            EXPECT_EQ(blockLocks.load(), 0);
            totalBlocks += blocks;
            totalAllocations += blockAllocations.load();
            totalLocks += blockLocks.load();
        }
    proc->setPlayHead(nullptr);
    std::printf("[ realtime ] %ld blocks at 4 rates x 5 block sizes: %ld allocations, %ld locks%s\n",
                totalBlocks, totalAllocations, totalLocks,
                locksCounted ? "" : " (locks not counted under a sanitizer)");
}
