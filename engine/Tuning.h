#pragma once
// Microtuning: Scala scale files (.scl) and keyboard maps (.kbm), and the table that turns a
// key number into the pitch the voice plays.
//
// The voice counts pitch in MIDI note units (69 = 440 Hz, 12 per octave). A tuning gives every
// key 0..127 such a pitch, now fractional, or marks the key silent. Without a tuning the table
// holds the key numbers themselves, so equal temperament is exactly the instrument's old
// pitch; a twelve-note equal scale file gives the same numbers bit for bit (cents are summed
// as whole hundreds and divided by 100 once).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorkel
{

// Files larger than this are refused before they are read whole; the biggest scales in common
// use are a few kilobytes.
constexpr std::size_t maxTuningFileBytes = 1u << 20;
// Scales with more notes, and maps longer than this, are refused as soon as their count is read.
constexpr int maxScaleNotes = 1024;
constexpr int maxMapSize = 1024;
// Keys that a tuning would put outside these pitches (MIDI note units: 2.04 Hz to 49.8 kHz,
// two octaves beyond the standard keyboard either way) are silent.
constexpr double lowestTunedPitch = -24.0;
constexpr double highestTunedPitch = 151.0;

// What is wrong with a tuning file: where, and in words. line is 1-based, 0 when the problem
// is the file as a whole (too large, unreadable).
struct TuningError
{
    std::string file;   // the file's name as shown to the user
    int line = 0;       // 1-based line, 0 for the whole file
    std::string what;   // the problem, English
    std::string whatIt; // the problem, Italian (the editor's language)

    // "19-edo.scl, line 4: 'abc' is not a pitch ..."
    std::string message() const;
    // "19-edo.scl, riga 4: 'abc' non è un'altezza ..."
    std::string messageIt() const;
};

// A Scala scale: degree 0 is the unlisted 1/1, degrees 1..n are the listed pitches, and the
// last of them is the period the scale repeats at (usually the octave, 2/1).
struct Scale
{
    std::string fileName;      // for messages and display
    std::string text;          // the file's text as read (what a saved state keeps)
    std::string description;   // the description line, without surrounding blanks
    std::vector<double> cents; // degrees 1..n in cents above 1/1; never empty

    int size() const noexcept { return (int) cents.size(); }
    double periodCents() const noexcept { return cents.back(); }
    // Cents above 1/1 of any degree, negative ones included, repeating at the period.
    double degreeCents(long long degree) const noexcept;

    // Twelve-tone equal temperament: 100, 200, ..., 1200 cents.
    static Scale equalTemperament();
};

// A Scala keyboard map: which scale degree each key plays and where the frequency is anchored.
struct KeyboardMap
{
    std::string fileName; // for messages and display
    std::string text;     // the file's text as read (empty for the standard map)
    int mapSize = 0;      // keys per repetition of the pattern; 0 = linear (key n+1 plays degree d+1)
    int firstNote = 0;    // keys outside firstNote..lastNote are silent
    int lastNote = 127;
    int middleNote = 60;    // the key that plays degree 0
    int referenceNote = 69; // the key tuned to referenceHz
    double referenceHz = 440.0;
    int octaveDegree = 0;     // degree one pattern repetition spans; 0 = the scale's period
    std::vector<int> mapping; // degree per pattern position, -1 = unmapped; may be shorter than mapSize
    int referenceLine = 0;    // line of the reference note in the file (for messages)

    // Middle note 60, reference note 69 at 440 Hz, linear, every key mapped.
    static KeyboardMap standard();
};

// Parses a .scl text; fileName is only used in messages. On failure error says where and what
// and scale is left as it was.
bool parseScale(const std::string& text, const std::string& fileName, Scale& scale, TuningError& error);
// Parses a .kbm text, as parseScale does.
bool parseKeyboardMap(const std::string& text, const std::string& fileName, KeyboardMap& map,
                      TuningError& error);
// Reads a tuning file for the parsers: refuses anything that is not a regular file or is larger
// than maxTuningFileBytes before reading it, refuses zero bytes (not a text file), and turns
// text that is not UTF-8 (older Scala files are Latin-1) into UTF-8, so a state can keep it.
bool readTuningFile(const std::string& path, std::string& text, TuningError& error);

// readTuningFile() then the parser, with the file's name (without its folder) in messages: what
// the editor's "load" items and the renderer's options call.
bool loadScaleFile(const std::string& path, Scale& scale, TuningError& error);
bool loadKeyboardMapFile(const std::string& path, KeyboardMap& map, TuningError& error);

// The per-key pitches the voice reads on the audio thread: plain data, copied whole.
struct KeyTable
{
    double pitch[128]; // MIDI note units, 69 = 440 Hz; equal temperament holds the key numbers
    bool mapped[128];  // false: the key is silent

    KeyTable() noexcept
    {
        for (int k = 0; k < 128; ++k)
        {
            pitch[k] = (double) k;
            mapped[k] = true;
        }
    }

    // The key's pitch; false when the key is silent in this tuning or outside 0..127.
    bool lookup(int key, double& notePitch) const noexcept
    {
        if (key < 0 || key > 127 || !mapped[key]) return false;
        notePitch = pitch[key];
        return true;
    }
};

// Equal temperament: what a voice plays until it is given another table.
inline const KeyTable equalTemperamentKeys{};

// A tuning: an optional scale and an optional keyboard map, and the key table they give.
// Default-constructed it is equal temperament (no scale, no map). A map without a scale maps
// the twelve-tone equal scale (a moved reference, a partial keyboard); a scale without a map
// uses KeyboardMap::standard().
class Tuning
{
public:
    Tuning() = default;
    Tuning(std::optional<Scale> scale, std::optional<KeyboardMap> map);

    // Rebuilds a tuning from the texts a state keeps; an empty text means none. On failure the
    // tuning is left as it was.
    static bool fromTexts(const std::string& scaleText, const std::string& scaleFileName,
                          const std::string& mapText, const std::string& mapFileName, Tuning& tuning,
                          TuningError& error);

    // This tuning with a new scale or a new map, the other part kept (loading one file at a time).
    Tuning withScale(Scale scale) const { return Tuning(std::move(scale), map_); }
    Tuning withMap(KeyboardMap map) const { return Tuning(scale_, std::move(map)); }

    bool isEqualTemperament() const noexcept { return !scale_ && !map_; }
    const std::optional<Scale>& scale() const noexcept { return scale_; }
    const std::optional<KeyboardMap>& map() const noexcept { return map_; }

    bool isMapped(int key) const noexcept { return key >= 0 && key < 128 && keys_.mapped[key]; }
    // MIDI note units; only meaningful for a mapped key.
    double pitch(int key) const noexcept { return key >= 0 && key < 128 ? keys_.pitch[key] : 0.0; }
    // Hz; 0 for a silent key.
    double frequency(int key) const noexcept;
    int mappedKeyCount() const noexcept;
    const KeyTable& keys() const noexcept { return keys_; }

    // What the editor shows: the scale's description, else its file name; with only a map, the
    // map's file name; empty for equal temperament.
    std::string displayName() const;

private:
    std::optional<Scale> scale_;
    std::optional<KeyboardMap> map_;
    KeyTable keys_;
};

// Hands key tables from the message thread to the audio thread without locks or allocation:
// three slots, one being read, one being written and one in between. publish() is called from
// one thread at a time; acquire() from the audio thread only, which keeps using the returned
// table until its next acquire(). Until the first publish() the table is equal temperament.
class KeyTableMailbox
{
public:
    void publish(const KeyTable& table) noexcept;
    // The latest published table (the previous one when nothing new was published).
    const KeyTable& acquire() noexcept;

private:
    static constexpr int freshBit = 4; // set on the middle slot's index when it holds news
    KeyTable slots[3];
    int writing = 0;            // writer's own slot
    int reading = 1;            // reader's own slot
    std::atomic<int> middle{2}; // the slot in between, plus freshBit
};

} // namespace sorkel
