// The program chooser with the user's presets and the tuning button, driven without a screen:
// saving, listing, loading, renaming and deleting, two windows sharing one folder, and the
// tuning's name in the header.

#include "ScratchDir.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace
{

using Status = UserPresets::Status;

// Going up three times drops the file name, "plugin" and "tests", which leaves the project root.
// The result is as absolute as the path the compiler was given for this source.
std::string tuningFile(const char* name)
{
    return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "resources" /
            "tunings" / name)
        .string();
}

// A window on its own processor, with a fresh preset folder for the test.
class EditorPresetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The data folder is redirected before the processor and editor exist, so presets are
        // looked for under the scratch folder from the start and the user's own are left alone.
        folder = sorkeltest::makeScratchDirectory("sorkel-editor-presets");
        ASSERT_TRUE(folder.isDirectory());
        ::setenv("XDG_DATA_HOME", folder.getFullPathName().toRawUTF8(), 1);
        proc = std::make_unique<SorkelProcessor>();
        editor = std::make_unique<SorkelEditor>(*proc);
    }
    void TearDown() override
    {
        // The editor holds a reference to the processor and must go first; the folder is deleted
        // once neither is left to use it.
        editor.reset();
        proc.reset();
        folder.deleteRecursively();
    }

    // The chooser's item texts, in order.
    static juce::StringArray items(const juce::ComboBox& box)
    {
        juce::StringArray out;
        for (int i = 0; i < box.getNumItems(); ++i) out.add(box.getItemText(i));
        return out;
    }

    juce::File folder;
    std::unique_ptr<SorkelProcessor> proc;
    std::unique_ptr<SorkelEditor> editor;
};

} // namespace

TEST_F(EditorPresetsTest, SaveListLoadRenameAndDeleteThroughTheChooser)
{
    proc->selectProgram(5);
    // An edited value on top of program 5 gives the preset something no factory load would be
    // taken for.
    testsupport::setParam(*proc, "cutoff", 1234.0f);
    ASSERT_EQ(editor->saveUserPreset(juce::String::fromUTF8("Basso profondo"), false, false).status,
              Status::done);
    ASSERT_EQ(editor->saveUserPreset("Acido", false, false).status, Status::done);
    // The second argument asks for the MIDI map; with the third false, a name already taken is
    // reported and not written over.
    EXPECT_EQ(editor->saveUserPreset("Acido", false, false).status, Status::exists);

    // Factory programs, then the user presets by name, then the actions.
    const auto list = items(editor->presetBox);
    // The 19 programs fill indices 0 to 18, the two presets 19 and 20, and the actions 21 to 24.
    ASSERT_GE(list.size(), 19 + 2 + 4);
    EXPECT_EQ(list[19], "Acido");
    EXPECT_EQ(list[20], "Basso profondo");
    EXPECT_EQ(list[21], juce::String::fromUTF8("Salva preset…"));
    EXPECT_EQ(list[24], "Mostra cartella");

    // Choosing one in the box loads it as a program loads.
    proc->selectProgram(0);
    EXPECT_NE(testsupport::real(*proc, "cutoff"), 1234.0f);
    // Preset ids count from the base in list order, so base + 1 is "Basso profondo", after
    // "Acido". The synchronous notification runs the box's handler before the call returns, so no
    // message loop is needed.
    editor->presetBox.setSelectedId(SorkelEditor::userPresetIdBase + 1, juce::sendNotificationSync);
    EXPECT_NEAR(testsupport::real(*proc, "cutoff"), 1234.0f, 0.5f);
    EXPECT_EQ(editor->currentUserPreset, "Basso profondo");
    // Nothing runs the timer here, so a tick is made by hand before reading what the window shows.
    editor->timerCallback();
    EXPECT_EQ(editor->presetBox.getText(), "Basso profondo");

    // Next from the last factory program is the first user preset; from the last user preset,
    // the first factory program.
    proc->selectProgram(18);
    editor->timerCallback();
    editor->presetNext.onClick();
    EXPECT_EQ(editor->currentUserPreset, "Acido");
    // Two clicks: the first goes on to "Basso profondo", the second leaves the user presets and
    // wraps to program 0.
    editor->presetNext.onClick();
    editor->presetNext.onClick();
    EXPECT_EQ(editor->currentUserPreset, "");
    EXPECT_EQ(proc->getCurrentProgram(), 0);
    editor->presetPrev.onClick();
    EXPECT_EQ(editor->currentUserPreset, "Basso profondo");

    // Renaming the chosen preset must carry the choice along. "Basso" still sorts after "Acido",
    // so it keeps index 20.
    ASSERT_EQ(editor->renameUserPreset("Basso profondo", "Basso", false).status, Status::done);
    EXPECT_EQ(editor->currentUserPreset, "Basso");
    EXPECT_EQ(items(editor->presetBox)[20], "Basso");
    ASSERT_EQ(editor->deleteUserPreset("Basso").status, Status::done);
    EXPECT_EQ(editor->currentUserPreset, "");
    EXPECT_EQ(items(editor->presetBox)[20], juce::String::fromUTF8("Salva preset…"));
    // With the preset gone the box falls back to the factory program, whose item id is its index
    // plus 1.
    EXPECT_EQ(editor->presetBox.getSelectedId(), proc->getCurrentProgram() + 1);
}

TEST_F(EditorPresetsTest, TheMidiMapGoesIntoAPresetOnlyWhenAskedFor)
{
    ASSERT_EQ(editor->saveUserPreset("Senza", false, false).status, Status::done);
    ASSERT_EQ(editor->saveUserPreset("Con", true, false).status, Status::done);
    EXPECT_FALSE(juce::parseXML(editor->userPresets.read("Senza").text)->hasAttribute("midimap"));
    EXPECT_TRUE(juce::parseXML(editor->userPresets.read("Con").text)->hasAttribute("midimap"));
}

TEST_F(EditorPresetsTest, TwoWindowsSeeEachOthersNewPresets)
{
    // This processor and window are built under the same data folder setting, which is how the two
    // come to share presets.
    SorkelProcessor otherProc;
    SorkelEditor other(otherProc);
    ASSERT_EQ(other.saveUserPreset("Dall'altra", false, false).status, Status::done);
    // Fifteen ticks are the time this window gets to notice a change it did not make itself.
    for (int tick = 0; tick < 15; ++tick) editor->timerCallback();
    EXPECT_TRUE(items(editor->presetBox).contains("Dall'altra"));
    ASSERT_EQ(editor->deleteUserPreset("Dall'altra").status, Status::done);
    for (int tick = 0; tick < 15; ++tick) other.timerCallback();
    EXPECT_FALSE(items(other.presetBox).contains("Dall'altra"));
}

TEST_F(EditorPresetsTest, ADamagedPresetIsRefusedWithAMessageAndChangesNothing)
{
    // The file is written past the editor and is well-formed XML, so the refusal has to come from
    // its content: a scale text with the description "x" and a note count of 0. The line breaks
    // are written as &#10; because XML turns plain ones inside an attribute into spaces.
    folder.getChildFile("Sorkel/Presets").createDirectory();
    folder.getChildFile("Sorkel/Presets/Rotto.sorkelpreset")
        .replaceWithText("<Sorkel presetVersion=\"1\" tuningScale=\"x&#10;0&#10;\"/>");
    testsupport::setParam(*proc, "cutoff", 777.0f);
    const auto problem = editor->chooseUserPreset("Rotto");
    EXPECT_TRUE(problem.contains("Rotto")) << problem;
    // The old cutoff must survive, so a preset may not be applied in part before its fault is
    // found.
    EXPECT_NEAR(testsupport::real(*proc, "cutoff"), 777.0f, 0.5f);
    EXPECT_EQ(editor->currentUserPreset, "");
}

TEST_F(EditorPresetsTest, TheTuningButtonNamesTheLoadedScale)
{
    editor->timerCallback();
    EXPECT_EQ(editor->tuningButton.getButtonText(), "Equabile");
    // An empty string means success; otherwise the returned text is the message to show.
    EXPECT_EQ(editor->loadScale(juce::File(tuningFile("just-major.scl"))), "");
    editor->timerCallback();
    EXPECT_EQ(editor->tuningButton.getButtonText(), "Just major scale (Ptolemy's intense diatonic)");
    EXPECT_EQ(editor->loadKeyboardMap(juce::File(tuningFile("white-keys.kbm"))), "");
    // Key 61 is a black key, which the map leaves out. It is asked again after the failed load to
    // show that the map survived.
    EXPECT_FALSE(proc->getTuning().isMapped(61));

    // A bad file names itself and the line, and the tuning stays.
    const auto bad = folder.getChildFile("rotta.scl");
    bad.replaceWithText("! rotta\nrotta\n3\n100.0\nabc\n2/1\n");
    const auto problem = editor->loadScale(bad);
    EXPECT_TRUE(problem.contains("rotta.scl") && problem.contains("5")) << problem;
    EXPECT_FALSE(proc->getTuning().isMapped(61));

    editor->resetTuning();
    editor->timerCallback();
    // Reset has to drop both the scale and the keyboard map.
    EXPECT_TRUE(proc->getTuning().isEqualTemperament());
    EXPECT_EQ(editor->tuningButton.getButtonText(), "Equabile");
}
