// The user's preset folder: where it is, what it lists, how names are made safe, and what a
// damaged or foreign file gives.

#include "ScratchDir.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"
#include "plugin/UserPresets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace
{

using Status = UserPresets::Status;
using Problem = UserPresets::ReadProblem;

// Each test gets its own XDG_DATA_HOME (and HOME's value back afterwards).
class UserPresetsTest : public ::testing::Test
{
protected:
    // The variable is read before it is overwritten, so that TearDown can put it back. UserPresets
    // looks its folder up in the environment, so a store built in a test body works under the
    // scratch directory.
    void SetUp() override
    {
        // The value is copied into a string because a later setenv() may invalidate the pointer
        // getenv() returned. An unset variable leaves the optional empty, which keeps it apart
        // from one set to "".
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved = old;
        root = sorkeltest::makeScratchDirectory("sorkel-presets");
        // A failure returns before setenv() and makes gtest skip the test body, so no test saves
        // presets into the user's own folder.
        ASSERT_TRUE(root.isDirectory());
        ::setenv("XDG_DATA_HOME", root.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        // An unset variable must be removed again, not set to an empty string, or later code in
        // this process would see a different environment.
        if (saved)
            ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        root.deleteRecursively();
    }

    // Built by hand rather than asked of UserPresets, so the tests have an independent path to
    // compare with. SetUp doesn't create this folder: the first save does, or the test itself.
    juce::File folder() const { return root.getChildFile("Sorkel/Presets"); }

    // Every entry of the folder, hidden ones included.
    juce::StringArray filesInFolder() const
    {
        juce::StringArray out;
        for (const auto& f : folder().findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
            out.add(f.getFileName());
        // Directory order is unspecified, so the names are sorted before a test compares them with
        // a fixed list.
        out.sort(false);
        return out;
    }

    juce::File root;
    std::optional<std::string> saved;
};

// Names as UTF-8 literals.
juce::StringArray list(std::initializer_list<const char*> names)
{
    // The plain juce::String constructor expects ASCII, so names with accents or dashes have to go
    // through fromUTF8().
    juce::StringArray out;
    for (const char* n : names) out.add(juce::String::fromUTF8(n));
    return out;
}

const juce::String sound = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Sorkel presetVersion=\"1\"/>\n";

} // namespace

TEST_F(UserPresetsTest, TheFolderFollowsXdgDataHomeOrDefaultsToTheHomeFolder)
{
    EXPECT_EQ(UserPresets::defaultFolder(), folder());
    EXPECT_EQ(UserPresets().folder(), folder());

    // The home folder is not redirected, so from here on the test only compares paths. A save at
    // this point would write into the user's real preset folder.
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const auto fallback = home.getChildFile(".local/share/Sorkel/Presets");
    for (const char* value : {"", "relative/data"}) // unset in effect: empty or not absolute
    {
        ::setenv("XDG_DATA_HOME", value, 1);
        EXPECT_EQ(UserPresets::defaultFolder(), fallback) << "'" << value << "'";
    }
    ::unsetenv("XDG_DATA_HOME");
    // Removing the variable makes getenv() return null, a different case from the empty string
    // tried in the loop.
    EXPECT_EQ(UserPresets::defaultFolder(), fallback);
}

TEST_F(UserPresetsTest, SavedPresetsAreListedByNameInCaseInsensitiveOrder)
{
    UserPresets store;
    // A folder that doesn't exist gives an empty list, not an error.
    EXPECT_TRUE(store.names().isEmpty()); // no folder yet
    // The names are saved out of order, so the order expected below can only come from the
    // listing. "acid" and "Acid" must both be saved as new presets, so this needs a case-sensitive
    // file system.
    for (const char* name : {"basso 10", "Zeta", "Basso 2", "acid", "Acid"})
        EXPECT_EQ(store.save(juce::String::fromUTF8(name), sound, false).status, Status::done) << name;
    for (const char* name : {"\xC3\xA8 dolce", "e dolce"})
        EXPECT_EQ(store.save(juce::String::fromUTF8(name), sound, false).status, Status::done);

    // Other files in the folder are not presets.
    folder().getChildFile("notes.txt").replaceWithText("x");
    // Extension and content are those of a real preset; only the leading dot keeps it off the
    // list.
    folder().getChildFile(".hidden.sorkelpreset").replaceWithText(sound);
    // The extension matches here too, but a directory is not a preset.
    folder().getChildFile("folder.sorkelpreset").createDirectory();

    // Numbers inside names compare by value: "Basso 2" comes before "basso 10", though character
    // by character '1' would sort before '2'. The accented e follows the plain one instead of
    // landing after Zeta, and names differing only in case put the capital first. The separator
    // can't occur in a stored name, since saving turns it into '-'.
    EXPECT_EQ(store.names().joinIntoString("|"),
              list({"Acid", "acid", "Basso 2", "basso 10", "e dolce", "\xC3\xA8 dolce", "Zeta"})
                  .joinIntoString("|"));
    EXPECT_EQ(store.read("Basso 2").text, sound);
    EXPECT_EQ(store.fileFor("Zeta"), folder().getChildFile("Zeta.sorkelpreset"));
}

TEST_F(UserPresetsTest, AnExistingPresetIsReplacedOnlyWhenTheCallerSaysSo)
{
    UserPresets store;
    const juce::String second = "<Sorkel presetVersion=\"1\" cutoff=\"2\"/>";
    ASSERT_EQ(store.save("Basso", sound, false).status, Status::done);

    // The last argument is the permission to replace. Without it the result is "exists", still
    // carrying the stored name, and the old text stays on disk.
    const auto refused = store.save("Basso", second, false);
    EXPECT_EQ(refused.status, Status::exists);
    EXPECT_EQ(refused.name, "Basso");
    EXPECT_EQ(store.read("Basso").text, sound);

    EXPECT_EQ(store.save("Basso", second, true).status, Status::done);
    EXPECT_EQ(store.read("Basso").text, second);
    // No temporary file is left behind.
    EXPECT_EQ(filesInFolder(), list({"Basso.sorkelpreset"}));
}

TEST_F(UserPresetsTest, NamesAreMadeSafeOrRefused)
{
    UserPresets store;
    // The rows show the rules together: separators, wildcards, quotes and an inner newline become
    // '-', while dots, tildes and blanks at the start and dots and blanks at the end are dropped.
    // So "../../fuga" turns into "..-..-fuga" and then "-..-fuga". A name with nothing left is
    // refused. All rows share one folder and save without replacing, so no two may give the same
    // stored name.
    const struct
    {
        const char* typed;
        const char* stored; // nullptr: refused
    } cases[] = {
        {"", nullptr},
        {"   ", nullptr},
        {"...", nullptr},
        {"~", nullptr},
        {"/", "-"},
        {"\t", nullptr},
        {"AC/DC", "AC-DC"},
        {"..\\..\\escape", "-..-escape"},
        {"../../fuga", "-..-fuga"},
        {".hidden", "hidden"},
        {"~root", "root"},
        {"a:b*c?d\"e<f>g|h", "a-b-c-d-e-f-g-h"},
        {"line\nbreak", "line-break"},
        {"  spaced out .  ", "spaced out"},
        {"Basso v1.2", "Basso v1.2"},
        {"Rotondo \xE2\x80\x93 morbido", "Rotondo \xE2\x80\x93 morbido"},
    };
    for (const auto& c : cases)
    {
        const auto typed = juce::String::fromUTF8(c.typed);
        SCOPED_TRACE(c.typed);
        const auto r = store.save(typed, sound, false);
        if (c.stored == nullptr)
        {
            EXPECT_EQ(r.status, Status::badName);
            continue;
        }
        // This assertion ends the whole test, not just the current row.
        ASSERT_EQ(r.status, Status::done) << r.message;
        EXPECT_EQ(r.name, juce::String::fromUTF8(c.stored));
        // The name save() returns must be the one names() lists, since callers use it for later
        // lookups.
        EXPECT_TRUE(store.names().contains(r.name));
        EXPECT_EQ(store.fileFor(r.name).getParentDirectory(), folder());
    }
    // The limit is in bytes, and 'x' takes one byte in UTF-8, so these two saves sit one above the
    // limit and exactly on it. A name that is too long is refused, not shortened.
    EXPECT_EQ(
        store.save(juce::String::repeatedString("x", UserPresets::maxNameBytes + 1), sound, false).status,
        Status::badName);
    EXPECT_EQ(store.save(juce::String::repeatedString("x", UserPresets::maxNameBytes), sound, false).status,
              Status::done);
    // Nothing was written outside the folder.
    EXPECT_FALSE(root.getChildFile("Sorkel/escape.sorkelpreset").exists());
    // Two steps up from Sorkel/Presets is the scratch root, so "../../fuga" taken literally would
    // have landed here.
    EXPECT_FALSE(root.getChildFile("escape.sorkelpreset").exists());
    EXPECT_FALSE(root.getChildFile("fuga.sorkelpreset").exists());

    // Stored names are looked up as they are: anything unsafe names no file.
    for (const char* unsafe : {"", "../x", ".x", "a/b", "~root", "a\\b", "tab\there"})
        EXPECT_EQ(store.fileFor(unsafe), juce::File()) << unsafe;
}

TEST_F(UserPresetsTest, RenameAndDeleteMoveOnlyWhatTheyShould)
{
    UserPresets store;
    const juce::String other = "<Sorkel presetVersion=\"1\" x=\"1\"/>";
    ASSERT_EQ(store.save("Uno", sound, false).status, Status::done);
    ASSERT_EQ(store.save("Due", other, false).status, Status::done);

    // The new name is cleaned as in save(), and the result reports what was actually stored.
    const auto renamed = store.rename("Uno", "Tre/bis", false);
    EXPECT_EQ(renamed.status, Status::done);
    EXPECT_EQ(renamed.name, "Tre-bis");
    EXPECT_EQ(store.names(), list({"Due", "Tre-bis"}));
    EXPECT_EQ(store.read("Tre-bis").text, sound);

    // A refused rename must leave both presets intact, hence the two reads after it.
    EXPECT_EQ(store.rename("Tre-bis", "Due", false).status, Status::exists);
    EXPECT_EQ(store.read("Due").text, other);
    EXPECT_EQ(store.read("Tre-bis").text, sound);
    // With permission the target takes over the source's text and the source name disappears.
    EXPECT_EQ(store.rename("Tre-bis", "Due", true).status, Status::done);
    EXPECT_EQ(store.names(), list({"Due"}));
    EXPECT_EQ(store.read("Due").text, sound);

    // Without this exception the target would count as taken and the call would return "exists".
    EXPECT_EQ(store.rename("Due", "Due", false).status, Status::done); // its own name: nothing to do
    EXPECT_EQ(store.rename("Nessuno", "X", false).status, Status::notFound);
    EXPECT_EQ(store.rename("Due", " . ", false).status, Status::badName);
    // The source name is not cleaned, only looked up, so an unsafe one is "notFound" while an
    // unusable new name is "badName".
    EXPECT_EQ(store.rename("../Due", "X", false).status, Status::notFound);

    EXPECT_EQ(store.remove("Due").status, Status::done);
    EXPECT_TRUE(store.names().isEmpty());
    EXPECT_EQ(store.remove("Due").status, Status::notFound);
    EXPECT_EQ(store.remove("../Presets").status, Status::notFound);
    EXPECT_TRUE(folder().isDirectory());
}

TEST_F(UserPresetsTest, TwoInstancesSeeEachOthersPresets)
{
    UserPresets first, second;
    EXPECT_FALSE(second.refresh());

    ASSERT_EQ(first.save("Nuovo", sound, false).status, Status::done);
    // An instance counts its own save at once, without a refresh; the other one counts it only
    // when its refresh() finds the list changed.
    EXPECT_EQ(first.changeCount(), 1);
    EXPECT_TRUE(second.refresh());
    EXPECT_EQ(second.changeCount(), 1);
    EXPECT_EQ(second.names(), list({"Nuovo"}));
    EXPECT_FALSE(second.refresh()); // seen once

    // Both try to claim the same new name: the second one is told it exists.
    EXPECT_EQ(second.save("Nuovo", sound, false).status, Status::exists);

    ASSERT_EQ(second.rename("Nuovo", "Vecchio", false).status, Status::done);
    EXPECT_TRUE(first.refresh());
    EXPECT_EQ(first.names(), list({"Vecchio"}));

    ASSERT_EQ(first.remove("Vecchio").status, Status::done);
    EXPECT_TRUE(second.refresh());
    EXPECT_TRUE(second.names().isEmpty());

    // A preset replaced in place keeps the list as it was.
    ASSERT_EQ(first.save("A", sound, false).status, Status::done);
    EXPECT_TRUE(second.refresh());
    ASSERT_EQ(first.save("A", sound + " ", true).status, Status::done);
    // refresh() reports changes to the list of names, not to the contents, so it can't tell a
    // caller that a preset's sound was replaced.
    EXPECT_FALSE(second.refresh());
}

TEST_F(UserPresetsTest, DamagedOrForeignFilesAreRefusedWithAReason)
{
    UserPresets store;
    ASSERT_TRUE(folder().createDirectory());
    // Well formed and with the right root, so only its size can be the reason for refusal: the
    // spaces alone fill the limit and the two tags add 17 bytes.
    const juce::String big =
        "<Sorkel>" + juce::String::repeatedString(" ", (int) UserPresets::maxFileBytes) + "</Sorkel>";
    const struct
    {
        const char* name;
        // Blocks are built with explicit lengths so that zero bytes survive: "<Sorkel/>" is 9
        // bytes, and 11 takes in the two zeros after it.
        juce::MemoryBlock bytes;
        Problem problem;
        const char* message;
    } cases[] = {
        {"empty", {}, Problem::notText, "empty.sorkelpreset: the file is empty"},
        {"binary", juce::MemoryBlock("\xff\xfe<Sorkel/>", 11), Problem::notText, "not a UTF-8 text file"},
        {"zeros", juce::MemoryBlock("<Sorkel/>\0\0", 11), Problem::notText, "not a UTF-8 text file"},
        {"other", juce::MemoryBlock("<Other/>", 8), Problem::notPreset,
         "other.sorkelpreset: not a Sorkel preset"},
        {"text", juce::MemoryBlock("just words", 10), Problem::notPreset, "not a Sorkel preset"},
        {"prefix", juce::MemoryBlock("<SorkelX/>", 10), Problem::notPreset, "not a Sorkel preset"},
        {"unclosed", juce::MemoryBlock("<?xml version", 13), Problem::notPreset, "not a Sorkel preset"},
        {"big", juce::MemoryBlock(big.toRawUTF8(), big.getNumBytesAsUTF8()), Problem::tooLarge,
         "big.sorkelpreset: the file is larger than 4 MB"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // fileFor() gives a path whether or not the file exists, so the bytes can be planted
        // directly, without going through save().
        const auto file = store.fileFor(c.name);
        // replaceWithData() deletes the file for no data.
        ASSERT_TRUE(c.bytes.isEmpty() ? file.create().wasOk()
                                      : file.replaceWithData(c.bytes.getData(), c.bytes.getSize()));
        const auto r = store.read(c.name);
        EXPECT_EQ(r.problem, c.problem);
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.text.isEmpty());
        EXPECT_TRUE(r.message.contains(c.message)) << r.message;
        EXPECT_TRUE(r.messageIt.startsWith(juce::String(c.name) + ".sorkelpreset: ")) << r.messageIt;
    }

    const auto missing = store.read("nowhere");
    EXPECT_EQ(missing.problem, Problem::missing);
    EXPECT_EQ(UserPresets::readFile(folder().getChildFile("nowhere.sorkelpreset")).message,
              "nowhere.sorkelpreset: no such file");
    // A directory exists but can't be read as a file, so the problem is "unreadable" and not
    // "missing".
    EXPECT_EQ(UserPresets::readFile(folder()).problem, Problem::unreadable);
    EXPECT_EQ(store.read("../Presets").problem, Problem::missing);

    // A header, comments and any letter case before the root are fine.
    const juce::String decorated =
        "\n<?xml version=\"1.0\"?>\n<!-- mine -->\n<sorkel presetVersion=\"1\"></sorkel>";
    // The line ending is given explicitly because JUCE's default writes "\r\n", and the text read
    // back would then differ from the original.
    ASSERT_TRUE(store.fileFor("ok").replaceWithText(decorated, false, false, "\n"));
    const auto ok = store.read("ok");
    EXPECT_TRUE(ok.ok()) << ok.message;
    EXPECT_EQ(ok.text, decorated);
}

TEST_F(UserPresetsTest, APresetCarriesTheSoundAndComesBackThroughTheStateReader)
{
    using namespace testsupport;
    auto originalHeap = std::make_unique<SorkelProcessor>();
    auto& original = *originalHeap;
    // A program other than 0, so the last check can tell whether the number travelled with the
    // preset.
    original.setCurrentProgram(7);
    scramble(original, 3);
    juce::MemoryBlock state;
    original.getStateInformation(state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize());
    ASSERT_NE(xml, nullptr);
    // Both attributes must be in the state to begin with, or their absence from the preset below
    // would prove nothing.
    ASSERT_TRUE(xml->hasAttribute("program"));
    ASSERT_TRUE(xml->hasAttribute("midimap"));

    // The flag decides whether the "midimap" attribute is kept; the program number is left out
    // here in any case.
    const auto text = UserPresets::makePresetText(*xml, false);
    const auto withMap = UserPresets::makePresetText(*xml, true);
    const auto parsed = juce::parseXML(text);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->getTagName(), "Sorkel");
    EXPECT_EQ(parsed->getIntAttribute("presetVersion"), 1);
    EXPECT_FALSE(parsed->hasAttribute("program")); // a preset is its own sound, not a program
    EXPECT_FALSE(parsed->hasAttribute("midimap"));
    EXPECT_EQ(parsed->getNumChildElements(), xml->getNumChildElements());
    EXPECT_EQ(juce::parseXML(withMap)->getStringAttribute("midimap"), xml->getStringAttribute("midimap"));

    UserPresets store;
    ASSERT_EQ(store.save("Scrambled", text, false).status, Status::done);
    const auto read = store.read("Scrambled");
    ASSERT_TRUE(read.ok()) << read.message;
    EXPECT_EQ(read.text, text);

    // setStateInformation() takes the binary form a host stores, so the preset's XML text is
    // wrapped into it first.
    const auto blob = UserPresets::wrapAsState(read.text);
    ASSERT_TRUE(SorkelProcessor::isSorkelState(blob.getData(), (int) blob.getSize()));
    auto loadedHeap = std::make_unique<SorkelProcessor>();
    auto& loaded = *loadedHeap;
    loaded.setStateInformation(blob.getData(), (int) blob.getSize());
    const auto& a = original.getParameters();
    const auto& b = loaded.getParameters();
    ASSERT_EQ(a.size(), b.size());
    // Values are compared as displayed text, so rounding too small to show doesn't fail the test.
    for (int i = 0; i < a.size(); ++i)
        EXPECT_EQ(ranged(a[i]).getCurrentValueAsText(), ranged(b[i]).getCurrentValueAsText())
            << ranged(a[i]).getParameterID();
    EXPECT_EQ(loaded.getCurrentProgram(), 0);
}
