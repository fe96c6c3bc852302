#pragma once
// The user's own presets: one file per sound in the user's preset folder, shared by every
// instance of the plug-in and the standalone. A preset file is the plug-in's state XML (root
// "Sorkel") with a format version; it is written atomically (a temporary file, then a rename)
// and read with a size limit. Applying one goes through the processor's state reader, which
// checks the XML itself; this store only names, lists, moves and bounds the files.

#include <juce_core/juce_core.h>

class UserPresets
{
public:
    static constexpr const char* fileSuffix = ".sorkelpreset";
    static constexpr const char* rootTag = "Sorkel";
    static constexpr const char* versionAttribute = "presetVersion";
    static constexpr int formatVersion = 1;
    // Larger files are refused before they are read (a state is a few kilobytes; a tuning
    // inside one adds its scale and map texts, each at most 1 MB).
    static constexpr juce::int64 maxFileBytes = 4 * 1024 * 1024;
    // Longer names are refused (file systems take 255 bytes with the suffix).
    static constexpr int maxNameBytes = 200;

    // The user's folder: $XDG_DATA_HOME/Sorkel/Presets, or ~/.local/share/Sorkel/Presets when
    // the variable is unset, empty or not an absolute path. Read when the store is made.
    UserPresets();
    // Presets in any folder (tools, tests).
    explicit UserPresets(const juce::File& folder);

    static juce::File defaultFolder();
    const juce::File& folder() const noexcept { return dir; }

    // The presets' names, in case-insensitive natural order ("Basso 2" before "Basso 10").
    // Reads the folder; a missing folder has none.
    juce::StringArray names() const;

    // A typed name made safe to store: blanks trimmed; path separators, control characters
    // and characters other systems forbid in file names (: * ? " < > |) replaced by '-';
    // leading dots and trailing dots removed. Empty when nothing is left.
    static juce::String cleanName(const juce::String& typed);
    // The file of a stored name (as names() gives it); an invalid File for a name that is not
    // safe as it stands (empty, a separator, a control character, a leading dot, too long).
    juce::File fileFor(const juce::String& name) const;

    enum class Status
    {
        done,     // saved, renamed or deleted
        exists,   // a preset of that name exists: ask, then repeat with overwrite
        badName,  // nothing is left of the name, or it is too long
        notFound, // no preset of that name
        failed    // the file system refused (message says why)
    };
    struct Result
    {
        Status status = Status::failed;
        juce::String name;    // the name as stored (cleaned)
        juce::String message; // English, for logs and the renderer; empty when done
    };

    // Writes the text as the preset called name (cleaned). An existing preset of that name is
    // replaced only with overwrite; otherwise the result is exists and nothing changes.
    Result save(const juce::String& name, const juce::String& presetText, bool overwrite);
    // Renames a stored preset; the new name is cleaned and, without overwrite, must be free.
    Result rename(const juce::String& from, const juce::String& to, bool overwrite);
    // Deletes a stored preset.
    Result remove(const juce::String& name);

    enum class ReadProblem
    {
        none,
        missing,    // no such file
        tooLarge,   // over maxFileBytes
        unreadable, // the file system refused
        notText,    // empty, zero bytes or not UTF-8
        notPreset   // its root element is not "Sorkel"
    };
    struct ReadResult
    {
        ReadProblem problem = ReadProblem::none;
        juce::String text;      // the XML text when problem is none
        juce::String message;   // English ("Basso.sorkelpreset: ...")
        juce::String messageIt; // Italian, for the editor
        bool ok() const noexcept { return problem == ReadProblem::none; }
    };
    // Reads a stored preset, or any preset file (the renderer's --preset), bounded by
    // maxFileBytes before anything is read. Only the root tag is looked at here.
    ReadResult read(const juce::String& name) const;
    static ReadResult readFile(const juce::File& file);

    // Change detection for the editors' lists: re-reads the folder and says whether the names
    // differ from the last look. Every change seen (by this store or through another instance
    // writing to the same folder) moves changeCount() on by one. Cheap enough for a timer
    // running once or twice a second.
    bool refresh();
    int changeCount() const noexcept { return changes; }

    // The preset text for a state's XML: root "Sorkel" with the format version; the factory
    // program index ("program") left out, since a preset is its own sound; the MIDI-learn map
    // ("midimap") kept only when asked for.
    static juce::String makePresetText(const juce::XmlElement& state, bool includeMidiMap);
    // The text in JUCE's XML-in-binary wrapper, as setStateInformation() takes a state, so a
    // preset goes through the processor's own safe reader without being parsed here.
    static juce::MemoryBlock wrapAsState(const juce::String& presetText);

private:
    juce::File dir;
    juce::StringArray lastSeen;
    int changes = 0;
};
