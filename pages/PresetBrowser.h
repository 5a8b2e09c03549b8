#pragma once

// The preset browser: one library of the 353 factory presets and the user's
// preset files, filtered by source, category, input mode, favourites, recents
// and free text, with a detail pane, LOAD, favourites, a save panel and import.
// Two modes, fixed at construction: the main browser (lane -1), which keeps its
// view in the processor's browser preferences, and the per-voice picker of one
// multi-person scene lane (lane 0-7), which lists factory presets only and
// never touches the preferences. Message thread only.

#include "core/PresetStore.h"
#include "editor/Controls.h"

#include <functional>
#include <memory>
#include <vector>

namespace talvery
{
class Processor;
}

namespace talvery::ui
{
// The collection of a factory category: the first matching row of a fixed
// table of thirteen, compared case-sensitively; "Studio & Music" otherwise.
juce::String factoryCollectionFor (const juce::String& category);

class PresetBrowser : public juce::Component, public juce::ListBoxModel
{
public:
    // One listed preset: a factory preset (index 0-352) or one read from a user file (-1).
    struct Entry
    {
        Preset preset;
        int factoryIndex = -1;
    };

    // The "Save current sound" form over the detail column; its fields and
    // buttons are members of the browser.
    class SavePanel : public juce::Component
    {
    public:
        void paint (juce::Graphics& g) override;
    };

    using FactoryCallback = std::function<void (int)>;
    using UserCallback = std::function<void (const Preset&)>;

    // The main browser.
    PresetBrowser (Processor& processor, FactoryCallback onLoadFactory, UserCallback onLoadUser);

    // The picker of scene lane `lane` whose current factory preset is `preset`;
    // `onPick` receives the chosen factory index.
    PresetBrowser (Processor& processor, int lane, int preset, FactoryCallback onPick);

    PresetBrowser (Processor& processor, FactoryCallback onLoadFactory, UserCallback onLoadUser, int lane, int preset);

    // Saves the preferences (main browser) and abandons a running import dialog.
    ~PresetBrowser() override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent& event) override;
    void returnKeyPressed (int lastRowSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent& event) override;

    //==============================================================================
    // Library and filters

    // Rebuilds the library; a non-empty uuid becomes the preset to select.
    void refresh (const juce::String& uuid);

    // The category choices of the current source, keeping the chosen one where it still exists.
    void updateCategories();

    // Recomputes the visible rows, reselects and refreshes the count, buttons and details.
    void filter();

    // Back to one source (1 all, 2 factory, 3 mine) with every other filter cleared.
    void sourceFilter (int source);

    juce::String entryCollection (const Entry& entry) const;
    bool sourceContains (const Entry& entry) const;

    // The entry of the selected row, or null.
    const Entry* selected() const;

    // Whether the entry needs MIDI notes to sound.
    static bool requiresMidi (const Entry& entry);

    //==============================================================================
    // Page

    // The search field takes the keyboard focus when it shows.
    void focusSearch();

    void loadSelected();
    void details();
    void rememberView();

    // Saves the preferences with the current view; a failure's message goes to the status label.
    juce::Result persist();

    //==============================================================================
    // Saving and importing (main browser)

    void showSave();
    void saveCurrent();

    // Opens the import dialog; the chosen file arrives later through `completeImport`.
    void chooseImport();

    // Adds a chosen preset file to the library: checks, reads, remembers its path, shows it.
    void importPresetFile (const juce::File& file);

    // The import dialog's completion: nothing once the browser is gone or when no file was chosen.
    static void completeImport (juce::Component::SafePointer<PresetBrowser> browser, const juce::File& file);

    //==============================================================================
    Processor& processor;
    const int lane;
    std::vector<Entry> entries;
    std::vector<int> visible;
    // The collection of each category choice from `firstCollectionId` on, in id order.
    static constexpr int firstCollectionId = 6;
    juce::StringArray categoryCollections;
    juce::String loadedName, loadedUuid;
    bool rebuilding = false;

    FactoryCallback onLoadFactory;
    UserCallback onLoadUser;

    TextField search;
    MenuBox source, category, inputMode;
    juce::TextButton allSource, factorySource, userSource;
    juce::ToggleButton favoritesOnly { "Favorites" }, recentOnly { "Recent" };
    juce::TextButton legacy, clearFilters;
    juce::ListBox list;
    juce::Label count, title, meta, description, tags, loaded, status, scope;
    juce::TextButton load, favorite, save, importButton, clearRecent;

    SavePanel savePanel;
    TextField saveName, saveCategory, saveDescription;
    juce::TextButton saveConfirm, saveCancel;

    juce::Path starPath;
    std::unique_ptr<juce::FileChooser> chooser;
    int pendingScrollY = -1;
    double animationTime = 0.0;
    int animationMode = 2;

private:
    // Derived once per library entry so a keystroke only compares.
    struct Derived
    {
        bool midi = false;
        juce::String factoryCollection;  // factory entries only
        juce::String lowerHead;          // name and category
        juce::String lowerCollection;    // the factory collection, or a user entry's own category
        juce::String lowerTail;          // author, description, tags and the input word
    };

    bool perVoice() const noexcept { return lane >= 0; }
    int sourceId() const { return source.getSelectedId(); }
    void setupLibrary();
    void appendEntry (Preset preset, int factoryIndex);
    bool matches (std::size_t index, const juce::StringArray& tokens) const;
    void toggleSelectedFavorite();
    void clearRecents();
    void legacyClicked();
    void buildSavePanel();
    void layoutSavePanel();

    std::vector<Derived> derived;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};
} // namespace talvery::ui
