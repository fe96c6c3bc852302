#include "engine/Player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <tuple>
#include <utility>
#include <vector>

using sorkel::Player;
using sorkel::PlayerParams;

namespace
{

// What the voice was asked to do, and at which output sample.
struct VoiceEvent
{
    enum Kind
    {
        on,
        off,
        releaseAll
    };
    int64_t sample;
    Kind kind;
    int note;
    float velocity;
    bool slide;
};

struct RecordingVoice
{
    int64_t now = 0;
    std::vector<VoiceEvent> events;

    void noteOn(int note, float velocity, bool slide)
    {
        events.push_back({now, VoiceEvent::on, note, velocity, slide});
    }
    void noteOff(int note) { events.push_back({now, VoiceEvent::off, note, 0.0f, false}); }
    void releaseAll() { events.push_back({now, VoiceEvent::releaseAll, -1, 0.0f, false}); }
};

constexpr int C = 60, D = 62, E = 64, G = 67;

// Drives a player the way the processor does: parameters and clock once per block, keys at their
// sample before that sample's advance, one advance per output sample.
struct Rig
{
    Player player;
    RecordingVoice voice;
    PlayerParams params;
    int64_t sample = 0;
    double hostBpm = 0.0; // > 0: the host transport runs from hostStartBeat at this tempo
    double hostStartBeat = 0.0;
    int blockSize = 512;
    int64_t lastBlock = -1;

    explicit Rig(int mode, double sampleRate = 48000.0)
    {
        params.mode = static_cast<sorkel::PlayerMode>(mode);
        player.reset(sampleRate);
        // The player was switched to its mode before the test begins.
        player.applyParams(params, voice);
        voice.events.clear();
    }

    void blockStart()
    {
        if (sample % blockSize != 0 || sample == lastBlock) return;
        lastBlock = sample;
        player.applyParams(params, voice);
        if (hostBpm > 0.0)
            player.setClock(hostBpm, true,
                            hostStartBeat + (double) sample / player.sampleRate * hostBpm / 60.0);
        else
            player.setClock(params.tempo, false, 0.0);
    }

    // Runs n samples; a new block begins at every multiple of blockSize.
    void run(int64_t n)
    {
        for (int64_t i = 0; i < n; ++i) tick();
    }
    void tick()
    {
        voice.now = sample;
        blockStart();
        player.advance(voice);
        ++sample;
    }

    // Keys arrive at the current sample, before its advance.
    void down(int note, float velocity = 0.8f)
    {
        voice.now = sample;
        blockStart();
        player.keyDown(note, velocity);
    }
    void up(int note)
    {
        voice.now = sample;
        blockStart();
        player.keyUp(note);
    }

    std::vector<VoiceEvent> ons() const { return only(VoiceEvent::on); }
    std::vector<VoiceEvent> offs() const { return only(VoiceEvent::off); }
    std::vector<int> onNotes() const
    {
        std::vector<int> notes;
        for (const auto& e : ons()) notes.push_back(e.note);
        return notes;
    }
    std::vector<VoiceEvent> only(VoiceEvent::Kind kind) const
    {
        std::vector<VoiceEvent> out;
        for (const auto& e : voice.events)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
};

// 120 BPM at 48 kHz: a "1/16" step is 0.25 beat = 0.125 s = 6000 samples.
constexpr int64_t step16 = 6000;

// 175.78125 BPM at 48 kHz advances exactly 2^-14 beat per sample, so the beat position is exact
// and every boundary falls on a known sample: a "1/16" step is 4096 samples.
constexpr double exactBpm = 175.78125;
constexpr int64_t exactStep16 = 4096;

// First sample n (counting from a key at sample 0) whose beat position (n + 1) / 16384 reaches
// the given beat on the exact grid.
int64_t exactSampleAt(double beat)
{
    return (int64_t) std::ceil(beat * 16384.0) - 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Tables

TEST(PlayerTables, RateIndexGivesStepLengthInBeatsClampedToTheTable)
{
    const double expected[10] = {1.0, 1.5, 2.0 / 3.0, 0.5, 0.75, 1.0 / 3.0, 0.25, 0.375, 1.0 / 6.0, 0.125};
    for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(sorkel::rateToBeats(i), expected[i]) << i;
    EXPECT_EQ(sorkel::rateToBeats(-3), 1.0);
    EXPECT_EQ(sorkel::rateToBeats(42), 0.125);
}

TEST(PlayerTables, StepOffsetsSnapToTheNearestScaleDegreeWithTiesGoingDown)
{
    struct Case
    {
        int note, scale, expected;
    };
    const Case cases[] = {
        {3, 0, 3},                // Cromatica keeps everything
        {-13, 0, -13}, {3, 1, 2}, // Maggiore: 2 and 4 tie, down wins
        {6, 1, 5},                // Maggiore: 5 and 7 tie
        {4, 1, 4},                // already in the scale
        {-1, 1, -1},              // pitch class 11 of the octave below
        {-6, 1, -7},              // pitch class 6: 5 and 7 tie -> -7
        {15, 1, 14},              // an octave up: 15 is pitch class 3
        {4, 2, 3},                // Minore
        {1, 6, 0},                // Pentatonica minore: 0 is one down
        {8, 6, 7},                // 7 is one down, 9 is not in it
        {2, 6, 3},                // 1 is not in it, 3 is one up
        {6, 7, 6},                // Blues has the flat fifth
        {4, 99, 3},               // scale index clamped to Blues: 3 is one down
        {1, -5, 1},               // clamped to Cromatica
    };
    for (const auto& c : cases)
        EXPECT_EQ(sorkel::snapToScale(c.note, c.scale), c.expected) << c.note << " in scale " << c.scale;
}

// ---------------------------------------------------------------------------------------------
// Arpeggiator

TEST(PlayerArp, EachModePlaysTheHeldNotesInItsOrder)
{
    struct Case
    {
        const char* what;
        int arpMode, octaves;
        std::vector<int> keys; // in pressing order
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"Su", 0, 1, {G, C, E}, {C, E, G, C, E, G}},
        {"Giu", 1, 1, {C, E, G}, {G, E, C, G, E, C}},
        {"Su-Giu", 2, 1, {C, E, G}, {C, E, G, E, C, E, G, E, C}},
        {"Giu-Su", 3, 1, {C, E, G}, {G, E, C, E, G, E, C, E}},
        {"Su-Giu of two keys turns without extra notes", 2, 1, {C, E}, {C, E, C, E}},
        {"Ordine", 5, 1, {E, C, G}, {E, C, G, E, C, G}},
        {"Su over two octaves", 0, 2, {C, E}, {C, E, C + 12, E + 12, C, E}},
        {"Su-Giu over two octaves", 2, 2, {C, E}, {C, E, C + 12, E + 12, C + 12, E, C}},
        {"Giu over four octaves", 1, 4, {C}, {C + 36, C + 24, C + 12, C, C + 36}},
        {"octaves above 127 are left out", 0, 2, {120}, {120, 120, 120}},
        {"only the octaves that fit", 0, 4, {100}, {100, 112, 124, 100}},
    };
    for (const auto& c : cases)
    {
        Rig rig(1);
        rig.params.arpMode = static_cast<sorkel::ArpMode>(c.arpMode);
        rig.params.octaves = c.octaves;
        for (int k : c.keys) rig.down(k);
        rig.run(step16 * (int64_t) c.expected.size() - step16 / 2);
        EXPECT_EQ(rig.onNotes(), c.expected) << c.what;
    }
}

TEST(PlayerArp, EachStepPlaysItsKeysVelocityWithoutSlide)
{
    Rig rig(1);
    rig.down(E, 0.5f);
    rig.down(C, 0.25f);
    rig.run(step16 * 2);
    const auto ons = rig.ons();
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0].note, C);
    EXPECT_EQ(ons[0].velocity, 0.25f);
    EXPECT_EQ(ons[1].note, E);
    EXPECT_EQ(ons[1].velocity, 0.5f);
    EXPECT_FALSE(ons[0].slide || ons[1].slide);
    EXPECT_EQ(rig.player.seqStep, -1);
}

TEST(PlayerArp, OrdineMovesARepressedKeyToTheEnd)
{
    Rig rig(1);
    rig.params.arpMode = sorkel::ArpMode::ordine;
    rig.down(E);
    rig.down(C);
    rig.down(G);
    rig.run(step16 * 3 - 10);
    rig.up(C);
    rig.run(5);
    rig.down(C);
    rig.run(step16 * 3);
    EXPECT_EQ(rig.onNotes(), (std::vector<int>{E, C, G, E, G, C}));
}

TEST(PlayerArp, CasualePicksWithTheLinearCongruentialGenerator)
{
    Rig rig(1);
    rig.params.arpMode = sorkel::ArpMode::casuale;
    const std::vector<int> keys = {C, D, E, G, 71};
    for (int k : keys) rig.down(k);
    const int steps = 40;
    rig.run(step16 * steps - step16 / 2);

    uint32_t rng = 12345;
    std::vector<int> expected;
    for (int i = 0; i < steps; ++i)
    {
        rng = rng * 1664525u + 1013904223u;
        expected.push_back(keys[(rng >> 8) % keys.size()]);
    }
    EXPECT_EQ(rig.onNotes(), expected);
}

TEST(PlayerArp, ReleasingEveryKeyStopsTheArpeggioAtOnce)
{
    Rig rig(1);
    rig.params.gate = 1.0;
    rig.down(C);
    rig.down(E);
    rig.run(step16 + 1000);
    rig.up(C);
    rig.up(E);
    rig.run(step16 * 3);
    ASSERT_EQ(rig.ons().size(), 2u);
    const auto offs = rig.offs();
    ASSERT_EQ(offs.size(), 2u);
    EXPECT_EQ(offs[1].note, E);
    EXPECT_EQ(offs[1].sample, step16 + 1000);
}

TEST(PlayerArp, HoldLatchesTheChordUntilANewOneReplacesIt)
{
    Rig rig(1);
    rig.params.hold = true;
    rig.down(C);
    rig.down(E);
    rig.down(G);
    rig.run(step16 - 100);
    rig.up(C);
    rig.up(E);
    rig.up(G);
    rig.run(step16 * 4); // keys are up, the arpeggio runs on
    EXPECT_EQ(rig.onNotes(), (std::vector<int>{C, E, G, C, E}));

    // The first key after letting go starts a new chord on its own, at its own sample.
    const int64_t keyAt = rig.sample;
    rig.down(D);
    rig.run(step16 * 3 - 100);
    const auto ons = rig.ons();
    ASSERT_EQ(ons.size(), 8u);
    EXPECT_EQ(ons[5].sample, keyAt);
    for (size_t i = 5; i < ons.size(); ++i) EXPECT_EQ(ons[i].note, D);
}

TEST(PlayerArp, HoldSwitchedOffWithNoKeyDownStopsAtOnce)
{
    Rig rig(1);
    rig.params.hold = true;
    rig.params.gate = 1.0; // the note would sound to the end of the step
    rig.down(C);
    rig.down(E);
    rig.run(100);
    rig.up(C);
    rig.up(E);
    rig.run(rig.blockSize * 20 - rig.sample); // to a block start inside the second step's gate
    ASSERT_EQ(rig.offs().size(), 1u);         // the first note ended when the second began

    rig.params.hold = false;
    const int64_t blockAt = rig.sample;
    rig.run(step16 * 4);
    ASSERT_EQ(rig.ons().size(), 2u);
    const auto offs = rig.offs();
    ASSERT_EQ(offs.size(), 2u);
    EXPECT_EQ(offs[1].note, E);
    EXPECT_EQ(offs[1].sample, blockAt);
}

TEST(PlayerArp, HoldSwitchedOffWhileKeysAreDownKeepsPlayingThem)
{
    Rig rig(1);
    rig.params.hold = true;
    rig.down(C);
    rig.down(E);
    rig.run(rig.blockSize * 4);
    rig.params.hold = false;
    rig.run(step16 * 4 - rig.sample - 100);
    EXPECT_EQ(rig.onNotes(), (std::vector<int>{C, E, C, E}));
}

// ---------------------------------------------------------------------------------------------
// Clock, gate and swing

TEST(PlayerClock, SixteenthsAt120BpmLast6000SamplesAndSoundForTheGate)
{
    struct Case
    {
        double gate;
        int64_t sounding; // samples
    };
    const Case cases[] = {{0.6, 3600}, {0.05, 300}, {0.0, 120} /* shortest gate, 0.02 of a step */};
    for (const auto& c : cases)
    {
        Rig rig(1);
        rig.params.gate = c.gate;
        rig.run(777);
        const int64_t keyAt = rig.sample;
        rig.down(C);
        rig.run(step16 * 32 - 1000);
        const auto ons = rig.ons(), offs = rig.offs();
        ASSERT_EQ(ons.size(), 32u);
        ASSERT_EQ(offs.size(), 32u);
        EXPECT_EQ(ons[0].sample, keyAt) << "the first step starts with the key";
        for (size_t k = 0; k < ons.size(); ++k)
        {
            // Boundaries fall exactly on a sample at this rate; the accumulated beat position may
            // land either side of it, but never drifts further.
            EXPECT_NEAR((double) ons[k].sample, (double) (keyAt + step16 * (int64_t) k), 1.0) << k;
            EXPECT_NEAR((double) (offs[k].sample - ons[k].sample), (double) c.sounding, 1.0)
                << "gate " << c.gate << " step " << k;
        }
    }
}

TEST(PlayerClock, OnAnExactBeatGridStepsAndGatesFallOnTheirSamples)
{
    Rig rig(1);
    rig.params.tempo = exactBpm;
    rig.params.gate = 0.6;
    rig.down(C);
    rig.run(exactStep16 * 8 - 100);
    const auto ons = rig.ons(), offs = rig.offs();
    ASSERT_EQ(ons.size(), 8u);
    ASSERT_EQ(offs.size(), 8u);
    for (size_t k = 0; k < ons.size(); ++k)
    {
        // The first step sounds at the key; step k then starts where the clock reaches beat k / 4
        // and its gate ends 0.6 of a step after its start.
        const int64_t start = k == 0 ? 0 : exactSampleAt(0.25 * (double) k);
        const double onBeat = (double) (start + 1) / 16384.0;
        EXPECT_EQ(ons[k].sample, start) << k;
        EXPECT_EQ(offs[k].sample, exactSampleAt(onBeat + 0.15)) << k;
    }
    // The key's own sample already moves the clock, so beat 0.25 is reached 4095 samples later.
    EXPECT_EQ(ons[1].sample, exactStep16 - 1);
    EXPECT_EQ(ons[2].sample - ons[1].sample, exactStep16);
    EXPECT_EQ(offs[0].sample, 2458); // 0.15 beat = 2457.6 samples after the key
}

TEST(PlayerClock, SwingDelaysOddStepsAndMeasuresTheirGateOnTheShortLength)
{
    Rig rig(1);
    rig.params.tempo = exactBpm;
    rig.params.swing = 0.6;
    rig.params.gate = 0.6;
    rig.down(C);
    rig.run(exactStep16 * 6 - 100);
    const auto ons = rig.ons(), offs = rig.offs();
    ASSERT_EQ(ons.size(), 6u);
    ASSERT_EQ(offs.size(), 6u);
    for (size_t k = 0; k < ons.size(); ++k)
    {
        const bool odd = k % 2 == 1;
        // Odd steps start 0.3 of a step late; even steps measure their gate on 1.3 steps, odd
        // ones on 0.7.
        const int64_t start = k == 0 ? 0 : exactSampleAt(0.25 * ((double) k + (odd ? 0.3 : 0.0)));
        const double onBeat = (double) (start + 1) / 16384.0;
        const double gateBeats = 0.6 * 0.25 * (odd ? 0.7 : 1.3);
        EXPECT_EQ(ons[k].sample, start) << k;
        EXPECT_EQ(offs[k].sample, exactSampleAt(onBeat + gateBeats)) << k;
    }
    // In samples: step 1 starts 1228.8 samples late and sounds 0.6 x 0.7 x 4096 = 1720.3 samples.
    EXPECT_EQ(ons[1].sample, 4095 + 1229);
    EXPECT_EQ(offs[1].sample - ons[1].sample, 1721);
    EXPECT_EQ(offs[0].sample - ons[0].sample, 3195); // 0.6 x 1.3 x 4096 = 3194.9
}

TEST(PlayerClock, NothingHappensWhileThePlayerIsOffOrWithoutASampleRate)
{
    Rig off(0);
    off.down(C);
    off.run(step16 * 4);
    EXPECT_TRUE(off.voice.events.empty());
    EXPECT_TRUE(off.player.isOff());

    Rig noRate(1, 0.0);
    noRate.down(C);
    noRate.run(step16 * 4);
    EXPECT_TRUE(noRate.ons().empty());
}

TEST(PlayerClock, HostTransportLocksTheSequenceToItsBeatGrid)
{
    struct Case
    {
        double hostBeat;
        int firstStep; // 0-based
    };
    // 16 sixteenths per 4 beats: beat 4.0 is step 1 again; beat 5.3 is inside the sixth step,
    // which the phrase joins at once.
    const Case cases[] = {{4.0, 0}, {5.3, 5}, {0.0, 0}};
    for (const auto& c : cases)
    {
        Rig rig(2);
        for (int i = 0; i < 16; ++i) rig.params.stepNote[i] = i;
        rig.hostBpm = 120.0;
        rig.hostStartBeat = c.hostBeat;
        rig.run(1000);
        rig.down(36);
        rig.run(step16 * 20);
        const auto ons = rig.ons();
        ASSERT_GE(ons.size(), 19u);
        EXPECT_EQ(ons[0].sample, 1000) << c.hostBeat;
        EXPECT_EQ(ons[0].note, 36 + c.firstStep) << c.hostBeat;
        for (size_t k = 1; k < 18; ++k)
        {
            EXPECT_EQ(ons[k].note, 36 + (c.firstStep + (int) k) % 16) << c.hostBeat;
            // Later steps start on the host's sixteenth boundaries.
            const double beat = 0.25 * std::floor(c.hostBeat / 0.25 + 1000.0 / step16 + (double) k);
            const double sampleOfBeat = (beat - c.hostBeat) / 2.0 * 48000.0;
            EXPECT_NEAR((double) ons[k].sample, sampleOfBeat, 1.0) << c.hostBeat << " step " << k;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Sequencer

TEST(PlayerSeq, StepsPlayTransposedByTheLatestKeyWithAccentVelocity)
{
    Rig rig(2);
    rig.params.seqLen = 3;
    rig.params.stepNote[0] = 0;
    rig.params.stepNote[1] = 7;
    rig.params.stepNote[2] = -5;
    rig.params.stepAccent[1] = true;
    rig.down(48);
    rig.run(step16 * 4 - 500);
    rig.down(50); // the newest held key transposes from the next step on
    rig.run(step16 * 3);
    const auto ons = rig.ons();
    ASSERT_EQ(ons.size(), 7u);
    const int expectedNotes[7] = {48, 55, 43, 48, 57, 45, 50};
    const float expectedVelocity[7] = {0.72f, 1.0f, 0.72f, 0.72f, 1.0f, 0.72f, 0.72f};
    for (int k = 0; k < 7; ++k)
    {
        EXPECT_EQ(ons[(size_t) k].note, expectedNotes[k]) << k;
        EXPECT_EQ(ons[(size_t) k].velocity, expectedVelocity[k]) << k;
    }
}

TEST(PlayerSeq, OffStepsAreRestsAndTheStepNumberCountsFromTheFirstKey)
{
    Rig rig(2);
    rig.params.seqLen = 4;
    rig.params.stepOn[2] = false;
    rig.params.gate = 1.0;
    rig.run(3333);
    rig.down(40);
    std::vector<int> lit; // the step lit in the middle of each step
    rig.run(step16 / 2);
    for (int k = 0; k < 8; ++k)
    {
        lit.push_back(rig.player.seqStep);
        if (k < 7) rig.run(step16);
    }
    EXPECT_EQ(lit, (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3}));
    ASSERT_EQ(rig.ons().size(), 6u);
    // The note before the rest ends when the rest begins, even with a full gate.
    const auto offs = rig.offs();
    EXPECT_NEAR((double) offs[1].sample, 3333.0 + 2 * step16, 1.0);
}

TEST(PlayerSeq, TranspositionIsClampedToTheMidiRange)
{
    struct Case
    {
        int key, offset, expected;
    };
    const Case cases[] = {{45, -24, 21}, {12, -24, 0}, {120, 24, 127}, {0, -1, 0}};
    for (const auto& c : cases)
    {
        Rig rig(2);
        rig.params.stepNote[0] = c.offset;
        rig.down(c.key);
        rig.run(10);
        ASSERT_EQ(rig.ons().size(), 1u);
        EXPECT_EQ(rig.ons()[0].note, c.expected) << c.key << " " << c.offset;
    }
}

TEST(PlayerSeq, SlidesGlideIntoTheNextNoteAndAreNotEndedByTheGate)
{
    struct Case
    {
        const char* what;
        int secondOffset;
        bool secondOn;
    };
    const Case cases[] = {
        {"into another note", 7, true}, {"into the same note", 0, true}, {"into an off step", 7, false}};
    for (const auto& c : cases)
    {
        Rig rig(2);
        rig.params.tempo = exactBpm;
        rig.params.seqLen = 3;
        rig.params.stepSlide[0] = true;
        rig.params.stepNote[1] = c.secondOffset;
        rig.params.stepOn[1] = c.secondOn;
        rig.params.stepNote[2] = 3;
        rig.down(C);
        rig.run(exactStep16 * 3 - 100);

        // Steps start at samples 0, 4095 and 8191; a gate of 0.6 lasts 2458 samples.
        const int64_t step1 = exactStep16 - 1, step2 = 2 * exactStep16 - 1, gate = 2458;
        std::vector<VoiceEvent> expected = {{0, VoiceEvent::on, C, 0.72f, false}};
        const int second = C + c.secondOffset;
        if (c.secondOn)
        {
            // No new attack: the voice glides, then the old key is let go (unless it is the same).
            expected.push_back({step1, VoiceEvent::on, second, 0.72f, true});
            if (second != C) expected.push_back({step1, VoiceEvent::off, C, 0.0f, false});
            // The second step does not slide, so its gate ends it.
            expected.push_back({step1 + gate, VoiceEvent::off, second, 0.0f, false});
        }
        else
            expected.push_back({step1, VoiceEvent::off, C, 0.0f, false}); // ends as the rest begins
        expected.push_back({step2, VoiceEvent::on, C + 3, 0.72f, false});
        expected.push_back({step2 + gate, VoiceEvent::off, C + 3, 0.0f, false});

        const auto& got = rig.voice.events;
        ASSERT_EQ(got.size(), expected.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ(got[i].sample, expected[i].sample) << c.what << " event " << i;
            EXPECT_EQ(got[i].kind, expected[i].kind) << c.what << " event " << i;
            EXPECT_EQ(got[i].note, expected[i].note) << c.what << " event " << i;
            EXPECT_EQ(got[i].velocity, expected[i].velocity) << c.what << " event " << i;
            EXPECT_EQ(got[i].slide, expected[i].slide) << c.what << " event " << i;
        }
    }
}

TEST(PlayerSeq, ScaleSnappedOffsetsPlayTheScaleDegree)
{
    // The processor hands the player offsets already snapped; held key + snapped offset sounds.
    Rig rig(2);
    rig.params.seqLen = 2;
    rig.params.stepNote[0] = sorkel::snapToScale(3, 1);
    rig.params.stepNote[1] = sorkel::snapToScale(6, 1);
    rig.down(45);
    rig.run(step16 * 2 - 100);
    EXPECT_EQ(rig.onNotes(), (std::vector<int>{47, 50}));
}

// ---------------------------------------------------------------------------------------------
// Mode changes and all-notes-off

TEST(PlayerModes, ChangingModeReleasesTheVoiceAndForgetsTheKeys)
{
    struct Case
    {
        int from, to;
    };
    const Case cases[] = {{1, 2}, {2, 1}, {1, 0}, {2, 0}};
    for (const auto& c : cases)
    {
        Rig rig(c.from);
        rig.params.gate = 1.0;
        rig.down(C);
        rig.run(rig.blockSize * 3 + 7);
        ASSERT_EQ(rig.ons().size(), 1u);
        rig.params.mode = static_cast<sorkel::PlayerMode>(c.to);
        const int64_t changeAt = rig.blockSize * 4;
        rig.run(changeAt - rig.sample + step16 * 3);

        const auto& ev = rig.voice.events;
        ASSERT_EQ(ev.size(), 3u) << c.from << "->" << c.to;
        EXPECT_EQ(ev[1].kind, VoiceEvent::off);
        EXPECT_EQ(ev[1].note, C);
        EXPECT_EQ(ev[1].sample, changeAt);
        EXPECT_EQ(ev[2].kind, VoiceEvent::releaseAll);
        EXPECT_EQ(ev[2].sample, changeAt);
        EXPECT_TRUE(rig.player.held.empty());
        EXPECT_EQ(rig.player.soundingNote, -1);
        EXPECT_EQ(rig.player.isOff(), c.to == 0);
    }
}

TEST(PlayerModes, TurningThePlayerOnReleasesTheVoiceOnce)
{
    Rig rig(0);
    rig.run(10);
    rig.params.mode = sorkel::PlayerMode::sequencer;
    rig.run(rig.blockSize * 2);
    ASSERT_EQ(rig.voice.events.size(), 1u);
    EXPECT_EQ(rig.voice.events[0].kind, VoiceEvent::releaseAll);
    EXPECT_EQ(rig.voice.events[0].sample, rig.blockSize);
}

TEST(PlayerModes, AllNotesOffEndsTheNoteAndForgetsLatchedKeys)
{
    Rig rig(1);
    rig.params.hold = true;
    rig.params.gate = 1.0;
    rig.down(C);
    rig.up(C);
    rig.run(1000);
    rig.voice.now = rig.sample;
    rig.player.allNotesOff(rig.voice);
    rig.run(step16 * 3);

    const auto& ev = rig.voice.events;
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1].kind, VoiceEvent::off);
    EXPECT_EQ(ev[1].sample, 1000);
    EXPECT_EQ(ev[2].kind, VoiceEvent::releaseAll);
    EXPECT_TRUE(rig.player.held.empty());
    EXPECT_EQ(rig.player.keysDown, 0);
}

TEST(PlayerModes, AfterAResetTheNextKeyStartsAFreshPhraseAtItsSample)
{
    Rig rig(2);
    for (int i = 0; i < 16; ++i) rig.params.stepNote[i] = i;
    rig.down(C);
    rig.run(step16 * 3 + 5);
    const size_t before = rig.voice.events.size();

    rig.player.reset(48000.0); // the device restarts; the voice is prepared afresh by its owner
    rig.run(5000);
    EXPECT_EQ(rig.voice.events.size(), before) << "no key is held after a reset";

    const int64_t keyAt = rig.sample;
    rig.down(D);
    rig.run(step16 + 100);
    const auto ons = rig.ons();
    ASSERT_EQ(ons.size(), 6u);
    EXPECT_EQ(ons[4].sample, keyAt);
    EXPECT_EQ(ons[4].note, D); // step 1 again
    EXPECT_EQ(ons[5].note, D + 1);
}

// ---------------------------------------------------------------------------------------------
// Lookahead: the samples on which the player acts, worked out ahead from its clock

namespace
{

struct ScriptedKey
{
    int64_t sample;
    bool down;
    int note;
};

struct LookaheadCase
{
    const char* name;
    int mode;
    double rate;
    int blockSize;
    double bpm;      // tempo of block b: bpm + bpmStep * (b % 5)
    double bpmStep;  // 0: a steady tempo
    bool hostSynced; // the clock follows a host transport running at that tempo from beat 0.3
    std::vector<ScriptedKey> keys;
    void (*configure)(PlayerParams&);
};

struct Played
{
    std::vector<VoiceEvent> events;
    std::vector<double> beatAtBlockEnd;
    int64_t stretches = 0;
};

bool sameEvent(const VoiceEvent& a, const VoiceEvent& b)
{
    return a.sample == b.sample && a.kind == b.kind && a.note == b.note && a.velocity == b.velocity &&
           a.slide == b.slide;
}

// Plays the case as the engine does: keys at their sample, one advance, and then, with
// lookahead, the quiet samples up to the next key or the block's end passed in one go.
// Without it, one advance per sample. With lookahead every stretch that ends before its limit
// must end on a sample where the player acts.
Played playLookaheadCase(const LookaheadCase& c, bool lookahead, int64_t length)
{
    Player player;
    RecordingVoice voice;
    PlayerParams params;
    params.mode = static_cast<sorkel::PlayerMode>(c.mode);
    c.configure(params);
    player.reset(c.rate);
    player.applyParams(params, voice);

    Played out;
    size_t k = 0;
    double hostBeat = 0.3;
    for (int64_t start = 0, block = 0; start < length; start += c.blockSize, ++block)
    {
        const int64_t end = std::min(length, start + c.blockSize);
        const double bpm = c.bpm + c.bpmStep * (double) (block % 5);
        params.tempo = bpm;
        player.applyParams(params, voice);
        player.setClock(bpm, c.hostSynced, hostBeat);
        hostBeat += (double) (end - start) * bpm / 60.0 / c.rate;

        bool mustAct = false;
        for (int64_t i = start; i < end;)
        {
            voice.now = i;
            for (; k < c.keys.size() && c.keys[k].sample <= i; ++k)
            {
                mustAct = false; // a key may change what the clock does
                if (c.keys[k].down)
                    player.keyDown(c.keys[k].note, 0.5f + 0.01f * (float) c.keys[k].note);
                else
                    player.keyUp(c.keys[k].note);
            }
            const size_t eventsBefore = voice.events.size();
            const int64_t stepBefore = player.lastStep;
            player.advance(voice);
            if (mustAct)
            {
                EXPECT_TRUE(voice.events.size() != eventsBefore || player.lastStep != stepBefore)
                    << c.name << ": the stretch before sample " << i << " ended early";
            }
            ++out.stretches;
            if (!lookahead)
            {
                ++i;
                continue;
            }
            const int64_t nextKey =
                k < c.keys.size() ? std::min(std::max(c.keys[k].sample, i + 1), end) : end;
            const int limit = (int) (nextKey - i - 1);
            const int quiet = player.quietSamples(limit);
            EXPECT_GE(quiet, 0);
            EXPECT_LE(quiet, limit);
            player.passQuiet(quiet);
            mustAct = quiet < limit;
            i += 1 + quiet;
        }
        out.beatAtBlockEnd.push_back(player.beatPos);
    }
    out.events = voice.events;
    return out;
}

// Keys down and up on the samples where the clock reaches the given beats (at a steady tempo),
// and one sample either side.
std::vector<ScriptedKey> keysAtBeats(double bpm, double rate,
                                     std::initializer_list<std::pair<double, int>> downs, double heldBeats,
                                     int shift)
{
    std::vector<ScriptedKey> keys;
    for (const auto& [beat, note] : downs)
    {
        const double samplesPerBeat = rate * 60.0 / bpm;
        const int64_t on = std::max<int64_t>(0, (int64_t) std::ceil(beat * samplesPerBeat) - 1 + shift);
        const int64_t off = (int64_t) std::ceil((beat + heldBeats) * samplesPerBeat) - 1 + shift;
        keys.push_back({on, true, note});
        keys.push_back({off, false, note});
    }
    std::sort(keys.begin(), keys.end(),
              [](const ScriptedKey& a, const ScriptedKey& b) { return a.sample < b.sample; });
    return keys;
}

} // namespace

TEST(PlayerLookahead, QuietStretchesPlayExactlyWhatSampleBySampleAdvancesPlay)
{
    const auto sequence = [](PlayerParams& p)
    {
        for (int i = 0; i < 16; ++i)
        {
            p.stepNote[i] = (i * 5) % 13 - 4;
            p.stepOn[i] = i % 5 != 3;
            p.stepSlide[i] = i % 4 == 1;
            p.stepAccent[i] = i % 3 == 0;
        }
        p.gate = 0.5;
    };
    const LookaheadCase cases[] = {
        // Keys exactly on step boundaries of an exact beat grid, and one sample before and after.
        {"sequencer on the grid", 2, 48000.0, 512, exactBpm, 0.0, false,
         [&]
         {
             // One phrase: every key goes down before the previous one is up.
             std::vector<ScriptedKey> keys;
             for (const auto& [beat, note, shift] : std::initializer_list<std::tuple<double, int, int>>{
                      {0.0, 36, 0}, {2.0, 41, 0}, {4.25, 43, 0}, {6.5, 38, -1}, {8.75, 40, 1}})
                 for (const auto& key : keysAtBeats(exactBpm, 48000.0, {{beat, note}}, 2.5, shift))
                     keys.push_back(key);
             std::sort(keys.begin(), keys.end(),
                       [](const ScriptedKey& a, const ScriptedKey& b) { return a.sample < b.sample; });
             return keys;
         }(),
         sequence},
        {"sequencer, tempo changing every block",
         2,
         48000.0,
         256,
         118.0,
         7.5,
         false,
         {{0, true, 36}, {30001, true, 39}, {30001, false, 36}, {70000, false, 39}, {90000, true, 31}},
         sequence},
        {"sequencer following a host, tempo changing every block",
         2,
         44100.0,
         300,
         100.0,
         13.0,
         true,
         {{0, true, 36}, {12345, true, 40}, {50000, false, 36}, {50000, false, 40}, {60000, true, 33}},
         sequence},
        {"arpeggio up and down with swing on the grid", 1, 48000.0, 512, exactBpm, 0.0, false,
         keysAtBeats(exactBpm, 48000.0, {{0.0, 60}, {0.25, 64}, {0.5, 67}, {5.0, 62}}, 3.0, 0),
         [](PlayerParams& p)
         {
             p.arpMode = sorkel::ArpMode::suGiu;
             p.swing = 0.3;
             p.gate = 0.8;
         }},
        {"random arpeggio, held, thirty-seconds at 96 kHz",
         1,
         96000.0,
         128,
         131.0,
         -9.0,
         false,
         {{100, true, 48}, {101, true, 55}, {5000, false, 48}, {5000, false, 55}, {150000, true, 50}},
         [](PlayerParams& p)
         {
             p.arpMode = sorkel::ArpMode::casuale;
             p.octaves = 2;
             p.hold = true;
             p.stepBeats = sorkel::rateToBeats(9);
             p.gate = 0.0;
         }},
        {"triplet arpeggio with full swing and full gate",
         1,
         48000.0,
         1024,
         90.0,
         11.0,
         false,
         {{0, true, 40}, {3, true, 47}, {80000, false, 40}, {80000, false, 47}},
         [](PlayerParams& p)
         {
             p.stepBeats = sorkel::rateToBeats(8);
             p.swing = 0.6;
             p.gate = 1.0;
         }},
    };
    for (const auto& c : cases)
    {
        const int64_t length = 200000;
        const Played reference = playLookaheadCase(c, false, length);
        const Played ahead = playLookaheadCase(c, true, length);
        ASSERT_GT(reference.events.size(), 20u) << c.name;
        ASSERT_EQ(ahead.events.size(), reference.events.size()) << c.name;
        for (size_t k = 0; k < reference.events.size(); ++k)
            ASSERT_TRUE(sameEvent(ahead.events[k], reference.events[k]))
                << c.name << ": event " << k << " at sample " << reference.events[k].sample << " came at "
                << ahead.events[k].sample;
        // The clock is the same number, block by block.
        ASSERT_EQ(ahead.beatAtBlockEnd, reference.beatAtBlockEnd) << c.name;
        // And the lookahead really does take long strides.
        EXPECT_LT(ahead.stretches * 20, reference.stretches) << c.name;
    }
}
