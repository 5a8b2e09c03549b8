// The preset browser's save panel and import: the current sound as a new user
// preset file beside the browser preferences, and existing preset files
// remembered by path.

#include "pages/PresetBrowser.h"

#include "core/LocaleFreeString.h"
#include "core/Processor.h"
#include "editor/FileDialogs.h"

namespace talvery::ui
{
namespace
{
// Builds the save panel, lays it out by its height, and turns a confirmed save into a new user
// preset file in a "User Presets" folder next to the browser preferences file. Import instead adds
// the chosen file's own path to the same user-file list. Saving checks storage and the user-file
// limit before anything is written; importing checks the limit, then reads the file. Both then
// update the preferences in memory, save them, and report every outcome through the status label.
// buildSavePanel wires the callbacks once, and showSave resets the fields each time the panel
// opens.
const juce::String limitReached { "Local library limit: 128 user files." };

// The browser preferences can take a new user file only when they loaded and have a file.
bool usable (const BrowserStore& preferences)
{
    // A default-constructed juce::File is the empty path, so preferences with no file attached
    // count as unusable even when saving is allowed.
    return preferences.saveAllowed && preferences.file != juce::File();
}

// Shorter panels leave the description out.
constexpr int descriptionVisibleFrom = 360;
} // namespace

void PresetBrowser::SavePanel::paint (juce::Graphics& g)
{
    const auto pw = (float) getWidth(), ph = (float) getHeight();
    surface (g, getLocalBounds().toFloat(), skinColour (8), 7.0f);
    const auto left = juce::Justification::centredLeft;
    text (g, "Save current sound", { 18.0f, 12.0f, pw - 36.0f, 28.0f }, 20.0f, skinColour (5), left);
    text (g, "Name", { 18.0f, 46.0f, 180.0f, 20.0f }, 12.0f, skinColour (6), left);
    text (g, "Category", { 18.0f, 110.0f, 180.0f, 20.0f }, 12.0f, skinColour (6), left);
    // Same threshold that layoutSavePanel uses to hide the description editor, so the label and
    // the field appear and disappear together.
    if (getHeight() >= descriptionVisibleFrom)
        text (g, "Description", { 18.0f, 174.0f, 180.0f, 20.0f }, 12.0f, skinColour (6), left);
    // Drawn 86 px above the bottom edge, above the buttons that layoutSavePanel places 52 px from
    // the bottom.
    text (g, "Creates a new preset in My presets.", { 18.0f, ph - 86.0f, pw - 36.0f, 24.0f }, 12.0f, skinColour (6), left);
}

void PresetBrowser::buildSavePanel()
{
    savePanel.setComponentID ("ui.presets.save_panel");

    saveName.setComponentID ("ui.presets.save_name");
    saveName.setInputRestrictions (80);
    // The confirm button follows whether the trimmed name is empty; saveCurrent checks this again,
    // since Return also calls it.
    saveName.onTextChange = [this] { saveConfirm.setEnabled (talvery::text::trim (saveName.getText()).isNotEmpty()); };
    saveName.onReturnKey = [this] { saveCurrent(); };

    saveCategory.setComponentID ("ui.presets.save_category");
    saveCategory.setInputRestrictions (80);

    saveDescription.setComponentID ("ui.presets.save_description");
    saveDescription.setInputRestrictions (512);
    saveDescription.setMultiLine (true, true);

    // All three fields share the Escape handler, which only hides the panel and leaves the typed
    // text for showSave to overwrite next time.
    for (auto* field : { &saveName, &saveCategory, &saveDescription })
    {
        field->onEscapeKey = [this] { savePanel.setVisible (false); };
        savePanel.addAndMakeVisible (*field);
    }

    buttonStyle (saveConfirm, "Save new preset", "ui.presets.save_confirm");
    saveConfirm.onClick = [this] { saveCurrent(); };
    buttonStyle (saveCancel, "Cancel", "ui.presets.save_cancel");
    saveCancel.onClick = [this] { savePanel.setVisible (false); };
    savePanel.addAndMakeVisible (saveConfirm);
    savePanel.addAndMakeVisible (saveCancel);
}

void PresetBrowser::layoutSavePanel()
{
    const int pw = savePanel.getWidth(), ph = savePanel.getHeight();
    saveName.setBounds (18, 68, pw - 36, 32);
    saveCategory.setBounds (18, 132, pw - 36, 32);
    saveDescription.setVisible (ph >= descriptionVisibleFrom);
    // Below 342 px the editor keeps a fixed 40 px; above that it grows toward the buttons, e.g. a
    // 400 px panel gives 98 px.
    saveDescription.setBounds (18, 196, pw - 36, ph <= 342 ? 40 : ph - 302);
    // 44 px is the two 18 px margins plus an 8 px gap; at a width of 400, confirm is 237 px wide
    // from x 18 and cancel is 118 px wide from x 263, ending 19 px from the edge.
    const int third = (pw - 44) / 3;
    const int twoThirds = 2 * (pw - 44) / 3;
    saveConfirm.setBounds (18, ph - 52, twoThirds, 32);
    saveCancel.setBounds (twoThirds + 26, ph - 52, third, 32);
}

void PresetBrowser::showSave()
{
    // The default name is cut to 80 characters to match the field's input restriction.
    saveName.setText ((loadedName + " - User").substring (0, 80), false);
    saveCategory.setText ("User", false);
    saveDescription.setText ({}, false);
    // setText with false sends no change notification, so onTextChange does not run and the button
    // is enabled here to match the non-empty default name.
    saveConfirm.setEnabled (true);
    savePanel.setVisible (true);
    savePanel.toFront (false);
    // Focus and selection are applied only while the browser is on screen.
    if (isShowing())
    {
        saveName.grabKeyboardFocus();
        saveName.selectAll();
    }
}

void PresetBrowser::saveCurrent()
{
    const auto name = talvery::text::trim (saveName.getText());
    if (name.isEmpty())
        return;

    auto& preferences = processor.browserPreferences;
    // Checked before the limit and before capturing, so nothing is written when storage is
    // unavailable.
    if (! usable (preferences))
    {
        status.setText ("Local library storage unavailable; preset was not saved.", juce::dontSendNotification);
        return;
    }
    // Checked against the list held in memory; the preferences save further down can still drop
    // the new path.
    if (preferences.userFiles.size() >= BrowserStore::maxUserFiles)
    {
        status.setText (limitReached, juce::dontSendNotification);
        return;
    }

    auto preset = processor.capturePreset (name);
    const auto categoryText = talvery::text::trim (saveCategory.getText());
    // An empty category falls back to "User", the same default that showSave fills in.
    preset.category = categoryText.isEmpty() ? juce::String ("User") : categoryText;
    preset.description = talvery::text::trim (saveDescription.getText());

    const auto folder = preferences.file.getParentDirectory().getChildFile ("User Presets");
    // The file is named by the preset's uuid, not its display name, so two presets with the same
    // name get separate files as long as their uuids differ.
    const auto target = folder.getChildFile (preset.uuid + ".tvpreset");
    // createDirectory also succeeds when the folder already exists; a failure stops the save
    // before any file is written.
    if (const auto created = folder.createDirectory(); created.failed())
    {
        status.setText (created.getErrorMessage(), juce::dontSendNotification);
        return;
    }
    if (const auto written = PresetStore::save (target, preset); written.failed())
    {
        status.setText (written.getErrorMessage(), juce::dontSendNotification);
        return;
    }

    // The preferences change in memory only after the file is on disk, so a failed write leaves
    // the list untouched.
    preferences.addUserFile (target.getFullPathName());
    preferences.used (preset.uuid);
    // The browser and the processor both take the new uuid and name, so the saved preset becomes
    // the loaded one.
    processor.currentPresetUuid = loadedUuid = preset.uuid;
    processor.currentPresetName = loadedName = preset.name;
    savePanel.setVisible (false);
    sourceFilter (3);
    refresh (preset.uuid);

    // The save takes in what other instances saved meanwhile: when they filled
    // the library, the new file no longer fits and stays only on disk.
    const auto saved = preferences.save();
    // Three outcomes: a failed save shows its error; a save that kept the path shows success; a
    // save that dropped the path reports the limit.
    const auto problem = saved.failed() ? saved.getErrorMessage()
                         : preferences.userFiles.contains (target.getFullPathName()) ? juce::String()
                                                                                     : limitReached;
    status.setText (problem.isEmpty() ? "Saved in My presets: " + preset.name
                                      : "Preset file saved, but library preferences failed: " + problem,
                    juce::dontSendNotification);
}

void PresetBrowser::chooseImport()
{
    // The chooser is kept in a member so it stays alive while the dialog runs asynchronously.
    chooser = makeFileChooser (
        "Import preset into local library",
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Vocal preset.tvpreset"),
        "*.tvpreset", this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [browser = juce::Component::SafePointer<PresetBrowser> (this)] (const juce::FileChooser& dialog)
                          { completeImport (browser, dialog.getResult()); });
}

void PresetBrowser::completeImport (juce::Component::SafePointer<PresetBrowser> browser, const juce::File& file)
{
    if (browser != nullptr)
        browser->importPresetFile (file);
}

void PresetBrowser::importPresetFile (const juce::File& file)
{
    // A cancelled dialog yields the empty File, which ends the import without a message.
    if (file == juce::File())
        return;

    auto& preferences = processor.browserPreferences;
    const auto path = file.getFullPathName();
    // A path already in the list passes even at the limit, so a known file can be imported again.
    if (preferences.userFiles.size() >= BrowserStore::maxUserFiles && ! preferences.userFiles.contains (path))
    {
        status.setText (limitReached, juce::dontSendNotification);
        return;
    }

    Preset preset;
    // The file is read before the list changes, so a preset that fails to load never joins the
    // library.
    if (const auto read = PresetStore::load (file, preset); read.failed())
    {
        status.setText (read.getErrorMessage(), juce::dontSendNotification);
        return;
    }

    // The preferences keep only what they can read back: absolute ".tvpreset" paths of at most 1024 characters.
    const bool held = preferences.userFiles.contains (path);
    if (! preferences.addUserFile (path))
    {
        status.setText ("Only .tvpreset files with paths of at most 1024 characters can join the library.",
                        juce::dontSendNotification);
        return;
    }
    // A path the preferences cannot keep on disk would be gone at the next
    // start: the import is taken back, and the save's message (which persist
    // shows) stays.
    if (persist().failed())
    {
        if (! held)
            preferences.removeUserFile (path);
        return;
    }
    // Other instances may have filled the library meanwhile: the file did not fit.
    if (! preferences.userFiles.contains (path))
    {
        status.setText (limitReached, juce::dontSendNotification);
        return;
    }
    // Unlike a save, an import leaves the loaded preset unchanged; it only shows the file in the
    // list.
    sourceFilter (3);
    refresh (preset.uuid);
    status.setText ("Imported into My presets. Select and LOAD to apply.", juce::dontSendNotification);
}
} // namespace talvery::ui
