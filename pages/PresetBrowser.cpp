// The preset browser page: controls, detail pane, rows, mouse and keys,
// loading, favourites, the remembered view and the layout.

#include "pages/PresetBrowser.h"

#include "core/FactoryPresets.h"
#include "core/Processor.h"
#include "effects/SceneSettings.h"

#include <cmath>

namespace talvery::ui
{
namespace
{
// The star column of the main browser's rows: clicks there toggle the favourite.
constexpr int starColumn = 33;

// Sets only the label's text colour, taken from the skin palette by index; the font and
// justification stay as the caller sets them.
void styleLabel (juce::Label& label, int colour)
{
    label.setColour (juce::Label::textColourId, skinColour (colour));
}
} // namespace

// Lane -1 makes perVoice() false, so the body runs setupLibrary and this browser keeps its view in
// the processor's preferences. The preset argument 0 is not used on this path.
PresetBrowser::PresetBrowser (Processor& p, FactoryCallback loadFactory, UserCallback loadUser)
    : PresetBrowser (p, std::move (loadFactory), std::move (loadUser), -1, 0)
{
}

// The pick callback becomes the factory callback and the user callback stays empty. A lane of 0 or
// more makes perVoice() true, so only factory presets are listed and the preferences are never
// written.
PresetBrowser::PresetBrowser (Processor& p, int voiceLane, int preset, FactoryCallback onPick)
    : PresetBrowser (p, std::move (onPick), {}, voiceLane, preset)
{
}

// The list is built with this browser as its model, so every ListBoxModel override below is driven
// by it. Lane is initialised before the body, and the body calls perVoice() throughout, so that
// order matters.
PresetBrowser::PresetBrowser (Processor& p, FactoryCallback loadFactory, UserCallback loadUser, int voiceLane,
                              int currentPreset)
    : processor (p), lane (voiceLane), onLoadFactory (std::move (loadFactory)), onLoadUser (std::move (loadUser)),
      list ({}, this)
{
    setComponentID ("ui.presets.browser");
    setWantsKeyboardFocus (true);

    search.setComponentID ("ui.presets.search");
    // Caps the search text at 160 characters.
    search.setInputRestrictions (160);
    search.setTextToShowWhenEmpty (perVoice() ? "Search presets for this voice..." : "Search names, descriptions, tags, author...",
                                   skinColour (6));
    // Return and Escape go on to the browser and the page host.
    search.setEscapeAndReturnKeysConsumed (false);
    // Every keystroke re-filters at once. This stays cheap because appendEntry lower-cases the
    // searched text once per entry.
    search.onTextChange = [this] { filter(); };

    source.setComponentID ("ui.presets.source");
    source.addItemList ({ "All sounds", "Factory", "My presets" }, 1);
    // The category is reset to "All categories" before the list is rebuilt. updateCategories
    // therefore keeps id 1 and no collection id from the old source's numbering carries over.
    source.onChange = [this]
    {
        category.setSelectedId (1, juce::dontSendNotification);
        updateCategories();
        filter();
    };

    buttonStyle (allSource, "All sounds", "ui.presets.all");
    buttonStyle (factorySource, "Factory", "ui.presets.factory");
    buttonStyle (userSource, "My presets", "ui.presets.user");
    // Each source button goes through sourceFilter, so picking a source also clears the search,
    // category, input mode, favourites and recents.
    allSource.onClick = [this] { sourceFilter (1); };
    factorySource.onClick = [this] { sourceFilter (2); };
    userSource.onClick = [this] { sourceFilter (3); };

    category.setComponentID ("ui.presets.category");
    category.onChange = [this] { filter(); };

    inputMode.setComponentID ("ui.presets.use");
    inputMode.addItemList ({ "All input modes", "Audio ready", "MIDI required" }, 1);
    inputMode.setSelectedId (1, juce::dontSendNotification);
    inputMode.onChange = [this] { filter(); };

    favoritesOnly.setComponentID ("ui.presets.favorites");
    recentOnly.setComponentID ("ui.presets.recents");
    favoritesOnly.onClick = [this] { filter(); };
    recentOnly.onClick = [this] { filter(); };

    // Added hidden at 174. filter() shows it only in the per-voice picker or when the source is
    // "My presets".
    buttonStyle (legacy, juce::String (perVoice() ? "Originals" : "Legacy") + " (291)", "ui.presets.legacy");
    legacy.setTooltip ("Browse the complete original preset collection.");
    legacy.onClick = [this] { legacyClicked(); };

    buttonStyle (clearFilters, "Clear filters", "ui.presets.clear_filters");
    // Clearing the filters means going back to "All sounds" with every other filter reset.
    clearFilters.onClick = [this] { sourceFilter (1); };

    list.setComponentID ("ui.presets.list");
    // 48 px fits the two text lines that paintListBoxItem draws, at y 3-26 and 26-43.
    list.setRowHeight (48);
    list.setMultipleSelectionEnabled (false);
    list.setOutlineThickness (0);
    list.setColour (juce::ListBox::backgroundColourId, skinColour (3));

    count.setComponentID ("ui.presets.count");
    styleLabel (count, 6);
    title.setComponentID ("ui.presets.detail_name");
    title.setFont (font (23.0f, true));
    styleLabel (title, 5);
    for (auto* l : { &meta, &description, &tags })
    {
        l->setFont (font (15.0f, false));
        // Long texts wrap onto more lines instead of being squeezed onto one.
        l->setMinimumHorizontalScale (1.0f);
        styleLabel (*l, 6);
    }
    loaded.setComponentID ("ui.presets.loaded");
    styleLabel (loaded, 6);
    status.setFont (font (11.0f, false));
    styleLabel (status, 9);
    scope.setComponentID ("ui.presets.scope");
    styleLabel (scope, 6);

    buttonStyle (load, perVoice() ? "Assign to Voice " + juce::String (lane + 1) : juce::String ("LOAD"),
                 "ui.presets.load_selected");
    load.getProperties().set ("primaryAction", true);
    load.onClick = [this] { loadSelected(); };

    buttonStyle (favorite, "Favorite", "ui.presets.favorite_selected");
    favorite.onClick = [this] { toggleSelectedFavorite(); };
    buttonStyle (save, "Save preset...", "ui.presets.save");
    save.onClick = [this] { showSave(); };
    buttonStyle (importButton, "Import to library...", "ui.presets.import");
    importButton.onClick = [this] { chooseImport(); };
    buttonStyle (clearRecent, "Clear recent", "ui.presets.clear_recent");
    clearRecent.onClick = [this] { clearRecents(); };

    // These are shown in both modes. The main-only controls are added in setupLibrary, and legacy
    // and tags start hidden.
    for (auto* c : std::initializer_list<juce::Component*> { &search, &category, &inputMode, &list, &count, &title, &meta,
                                                             &description, &loaded, &load, &clearFilters })
        addAndMakeVisible (c);
    addChildComponent (legacy);
    addChildComponent (tags);

    if (perVoice())
    {
        addAndMakeVisible (scope);
        scope.setText ("Choose a preset, then use Apply scene.", juce::dontSendNotification);
        description.setJustificationType (juce::Justification::topLeft);
        // Records the lane's current factory preset as the loaded one, so its row shows "CURRENT"
        // and filter() selects it when nothing else is selected.
        const auto preset = PresetStore::factory (currentPreset);
        loadedName = preset.name;
        loadedUuid = preset.uuid;
        // Builds the library once. In this mode refresh and filter never read or write the
        // remembered view.
        refresh ({});
    }
    else
    {
        setupLibrary();
    }
}

PresetBrowser::~PresetBrowser()
{
    // The view is saved while the list is still attached. The model is then cleared from the list,
    // and any open import dialog is dropped before the members are destroyed.
    persist();
    list.setModel (nullptr);
    chooser.reset();
}

void PresetBrowser::setupLibrary()
{
    auto& preferences = processor.browserPreferences;
    // A failure to prepare the preferences is only shown in the status line; setup goes on with
    // whatever the preferences hold.
    if (const auto result = processor.ensureBrowserPreferences(); result.failed())
        status.setText (result.getErrorMessage(), juce::dontSendNotification);

    // A five-point star centred at the origin with radii 4.6 and 9.5. paintListBoxItem moves a
    // copy to x 17, so it sits inside the 33 px star column.
    starPath.addStar ({}, 5, 4.6f, 9.5f, 0.0f);
    for (auto* c : std::initializer_list<juce::Component*> { &favoritesOnly, &recentOnly, &tags, &status, &favorite, &save,
                                                             &importButton, &clearRecent, &allSource, &factorySource,
                                                             &userSource })
        addAndMakeVisible (c);
    // The source combo stays hidden behind the three source buttons, but its selected id is still
    // the source that sourceId() reads.
    addChildComponent (source);
    addChildComponent (savePanel);
    buildSavePanel();

    const auto state = processor.getInterfaceState();
    const auto current = PresetStore::factory ((int) state[factoryIndex]);
    // When the processor has no current name or uuid, these fall back to the factory preset stored
    // in the interface state.
    loadedName = processor.currentPresetName.isNotEmpty() ? processor.currentPresetName : current.name;
    loadedUuid = processor.currentPresetUuid.isNotEmpty() ? processor.currentPresetUuid : current.uuid;

    // Each field is restored without notification, so no per-field filter runs; refresh below
    // filters once with all of them set.
    search.setText (preferences.search, false);
    source.setSelectedId (preferences.source, juce::dontSendNotification);
    inputMode.setSelectedId (preferences.inputMode, juce::dontSendNotification);
    favoritesOnly.setToggleState (preferences.favoritesOnly, juce::dontSendNotification);
    recentOnly.setToggleState (preferences.recentOnly, juce::dontSendNotification);
    // With no remembered selection, filter() selects the current factory preset.
    if (preferences.selectedId.isEmpty())
        preferences.selectedId = current.uuid;

    // The remembered scroll is read before refresh, because filter() ends in rememberView, which
    // overwrites scrollY with the new list's position. resized applies it once the list has
    // bounds.
    const int scrollY = preferences.scrollY;
    refresh ({});
    pendingScrollY = scrollY;
}

void PresetBrowser::focusSearch()
{
    if (search.isShowing())
        search.grabKeyboardFocus();
}

// Fills the detail pane from the selected entry or from an empty-state message. It runs after each
// selection change and each filter, and LOAD is enabled only when a row is selected.
void PresetBrowser::details()
{
    const auto* e = selected();
    load.setEnabled (e != nullptr);

    if (perVoice())
    {
        if (e == nullptr)
        {
            title.setText ("No matching presets", juce::dontSendNotification);
            meta.setText ({}, juce::dontSendNotification);
            description.setText ("Clear filters to show more presets.", juce::dontSendNotification);
        }
        else
        {
            // Needs an exact "Sidechain vocoder" tag. Such presets get their own input text and
            // description in place of the preset's own.
            const bool sidechain = e->preset.tags.contains ("Sidechain vocoder");
            const auto input = sidechain ? juce::String ("External carrier uses Stereo mode")
                                         : juce::String (requiresMidi (*e) ? "MIDI required" : "Audio ready");
            title.setText (e->preset.name, juce::dontSendNotification);
            meta.setText (e->preset.category + "  /  " + input + "\nLive DSP cost: " + juce::String (scene::presetCost (e->preset.state)),
                          juce::dontSendNotification);
            description.setText (sidechain ? juce::String ("This scene voice uses the aligned lead. Open the main preset browser and "
                                                           "route a synth to the Vocoder Carrier input for the vocoder effect.")
                                           : e->preset.description,
                                 juce::dontSendNotification);
        }
        loaded.setText ("Current in draft: " + loadedName, juce::dontSendNotification);
        return;
    }

    favorite.setEnabled (e != nullptr);
    // An empty "My presets" source gets a hint on how to add sounds, rather than the generic
    // no-match text.
    const bool mine = sourceId() == 3;
    if (e == nullptr)
    {
        title.setText (mine ? "Your sounds live here" : "No matching sounds", juce::dontSendNotification);
        meta.setText ({}, juce::dontSendNotification);
        description.setText (mine ? "Use Save preset to store the current sound, or import a .tvpreset file."
                                  : "Clear filters to show more sounds.",
                             juce::dontSendNotification);
        tags.setText ({}, juce::dontSendNotification);
    }
    else
    {
        const int f = e->factoryIndex;
        // The first matching case wins. Category id 2 exists only as the Legacy filter of "My
        // presets". Indices 0-290 are the 291 originals, a negative index is a user file, and
        // higher indices are read-only factory presets. For example, index 300 gives "Factory |
        // Read only".
        const auto origin = category.getSelectedId() == 2 ? "Legacy | Original sound"
                            : f >= 0 && f <= 290           ? "Factory | Original sound"
                            : f < 0                        ? "User | Local library"
                                                           : "Factory | Read only";
        title.setText (e->preset.name, juce::dontSendNotification);
        meta.setText (e->preset.category + "\n" + origin + "\n" + e->preset.author, juce::dontSendNotification);
        description.setText (e->preset.description, juce::dontSendNotification);
        tags.setText ("TAGS\n" + e->preset.tags.joinIntoString ("  /  ") + "\n\nOutput trim: "
                          + juce::String (e->preset.parameters.outputGainDb, 1)
                          + " dB\nSelect to inspect. LOAD, double-click or Return to apply.",
                      juce::dontSendNotification);
    }

    // One check drives both the button text and its toggle state, so the two always agree.
    const bool isFavorite = e != nullptr && processor.browserPreferences.favorites.contains (e->preset.uuid);
    favorite.setButtonText (isFavorite ? "Remove favorite" : "Add favorite");
    favorite.setToggleState (isFavorite, juce::dontSendNotification);
    loaded.setText ("LOADED: " + loadedName, juce::dontSendNotification);
}

int PresetBrowser::getNumRows() { return (int) visible.size(); }

void PresetBrowser::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool rowIsSelected)
{
    if (row < 0 || row >= (int) visible.size())
        return;
    // A row maps through `visible` to its entry; `visible` holds indices into `entries`.
    const auto& e = entries[(std::size_t) visible[(std::size_t) row]];
    const auto fw = (float) w, fh = (float) h;

    // A selected row gets an inset highlight; unselected even rows get a faint stripe.
    if (rowIsSelected)
        surface (g, { 2.0f, 2.0f, fw - 4.0f, fh - 4.0f }, skinColour (7), 5.0f);
    else if (row % 2 == 0)
    {
        g.setColour (skinColour (1).withAlpha (0.55f));
        g.fillRect (0, 0, w, h);
    }

    if (! perVoice())
    {
        // The star is drawn from a copy, so the member path stays centred at the origin for the
        // next row.
        auto placed = starPath;
        placed.applyTransform (juce::AffineTransform::translation (17.0f, fh / 2.0f));
        const juce::PathStrokeType stroke (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        if (processor.browserPreferences.favorites.contains (e.preset.uuid))
        {
            const auto amber = skinColour (9);
            g.setColour (amber);
            g.fillPath (placed);
            // On light palettes the outline is darker than the fill, on dark ones brighter.
            g.setColour (selectedPalette().light != 0 ? amber.darker (0.3f) : amber.brighter (0.3f));
            g.strokePath (placed, stroke);
        }
        else
        {
            // Skin 9 uses a fixed colour here in place of skin colour 6.
            const auto muted = detail::selectedSkin == 9 ? juce::Colour (139, 165, 183) : skinColour (6);
            g.setColour (muted.withAlpha (0.72f));
            g.strokePath (placed, stroke);
        }
    }

    const bool isLoaded = e.preset.uuid == loadedUuid;
    // A thin bar on the left edge marks the loaded preset, alongside the "LOADED"/"CURRENT" suffix
    // on its name.
    if (isLoaded)
    {
        g.setColour (skinColour (8).withAlpha (0.9f));
        g.fillRoundedRectangle (3.0f, 7.0f, 3.0f, fh - 14.0f, 1.5f);
    }

    // The main browser indents the text to 36 px, past the 33 px star column; the picker has no
    // star.
    const float x = perVoice() ? 13.0f : 36.0f;
    const auto name = e.preset.name + (isLoaded ? (perVoice() ? "   /   CURRENT" : "   /   LOADED") : "");
    text (g, name, { x, 3.0f, fw - x - 12.0f, 23.0f }, 16.0f, skinColour (rowIsSelected ? 5 : 6),
          juce::Justification::centredLeft);

    juce::String second = e.preset.category;
    if (! perVoice())
    {
        const int f = e.factoryIndex;
        // Uses the same origin rule as details(), in short form.
        second << "  |  "
               << (category.getSelectedId() == 2 ? "Legacy" : f >= 0 && f <= 290 ? "Factory Original" : f < 0 ? "User" : "Factory");
    }
    text (g, second, { x, 26.0f, fw - x - 12.0f, 17.0f }, 15.0f, skinColour (6), juce::Justification::centredLeft);
}

// Selection changes made while filter() or refresh() rebuild the list are not remembered, so a
// half-built list never overwrites the saved view; filter() remembers the final view itself.
void PresetBrowser::selectedRowsChanged (int)
{
    if (! rebuilding)
        rememberView();
    details();
}

// Only a click in the star column is handled here: it selects the row and toggles its favourite.
// Clicks anywhere else are plain selection.
void PresetBrowser::listBoxItemClicked (int row, const juce::MouseEvent& event)
{
    if (perVoice() || event.x > starColumn || row < 0 || row >= (int) visible.size())
        return;
    list.selectRow (row);
    toggleSelectedFavorite();
}

// A double-click in the star column does not load; only the rest of the row loads.
void PresetBrowser::listBoxItemDoubleClicked (int, const juce::MouseEvent& event)
{
    if (! perVoice() && event.x <= starColumn)
        return;
    loadSelected();
}

void PresetBrowser::returnKeyPressed (int) { loadSelected(); }

// The search field passes Return on, so the first Return moves focus from the search to the list
// and the next one loads. Other keys return false and go on to the parent.
bool PresetBrowser::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::returnKey)
        return false;
    if (search.hasKeyboardFocus (false) && list.isShowing())
        list.grabKeyboardFocus();
    else
        loadSelected();
    return true;
}

void PresetBrowser::loadSelected()
{
    const auto* e = selected();
    if (e == nullptr)
        return;
    // The picker only reports the factory index; it shows no status and touches no preferences.
    if (perVoice())
    {
        if (onLoadFactory)
            onLoadFactory (e->factoryIndex);
        return;
    }

    const auto preset = e->preset;
    // A negative index means a user file, which is handed over as the whole preset; factory
    // presets go by index.
    if (e->factoryIndex < 0)
    {
        if (onLoadUser)
            onLoadUser (preset);
    }
    else if (onLoadFactory)
    {
        onLoadFactory (e->factoryIndex);
    }

    // The loaded marker moves even when no callback is set.
    loadedName = preset.name;
    loadedUuid = preset.uuid;
    auto& preferences = processor.browserPreferences;
    preferences.selectedId = preset.uuid;
    // Marks the preset as used for the recents list and saves at once, so the recents survive even
    // if the page closes.
    preferences.used (preset.uuid);
    persist();
    status.setText ("Loaded " + preset.name + ". Undo is available in the main window.", juce::dontSendNotification);

    // With "Recent" on, the list is re-filtered because the order of the recents has changed;
    // otherwise only the details are refreshed.
    if (recentOnly.getToggleState())
        filter();
    else
        details();
    list.repaint();
}

// With "Favorites" on, the list is re-filtered, since removing a favourite takes its row out of
// the list.
void PresetBrowser::toggleSelectedFavorite()
{
    const auto* e = selected();
    if (e == nullptr || perVoice())
        return;
    processor.browserPreferences.toggle (e->preset.uuid);
    persist();
    details();
    if (favoritesOnly.getToggleState())
        filter();
    else
        list.repaint();
}

void PresetBrowser::clearRecents()
{
    processor.browserPreferences.clearRecents();
    persist();
    filter();
}

// Toggles between all categories and the originals. The target is category 4 (Original Factory) in
// the picker and 2 (Legacy) in the main browser, where the button shows only under "My presets".
// For example, pressing it in the picker while on category 4 goes back to 1.
void PresetBrowser::legacyClicked()
{
    search.setText ({}, false);
    inputMode.setSelectedId (1, juce::dontSendNotification);
    const int target = perVoice() ? 4 : 2;
    category.setSelectedId (category.getSelectedId() == target ? 1 : target, juce::dontSendNotification);
    filter();
}

// Copies the current view into the preferences without writing them; persist() does the writing.
void PresetBrowser::rememberView()
{
    if (perVoice())
        return;
    auto& preferences = processor.browserPreferences;
    // With no selection the remembered id is kept, so a filter that matches nothing does not
    // forget it.
    if (const auto* e = selected())
        preferences.selectedId = e->preset.uuid;
    preferences.search = search.getText();
    // The collection is stored by its text; updateCategories matches it back by text when no
    // choice is held.
    preferences.collection = category.getText();
    preferences.source = source.getSelectedId();
    preferences.inputMode = inputMode.getSelectedId();
    preferences.favoritesOnly = favoritesOnly.getToggleState();
    preferences.recentOnly = recentOnly.getToggleState();
    preferences.scrollY = list.getViewport()->getViewPositionY();
}

// The picker never saves; it returns ok.
juce::Result PresetBrowser::persist()
{
    if (perVoice())
        return juce::Result::ok();
    rememberView();
    const auto result = processor.browserPreferences.save();
    if (result.failed())
        status.setText (result.getErrorMessage(), juce::dontSendNotification);
    return result;
}

// Draws the divider between the list and detail columns at 58% of the width. It starts lower in
// the main browser, whose header is taller.
void PresetBrowser::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    if (! perVoice())
        voiceInfinity (g, { w - 135.0f, 76.0f, 122.0f, 24.0f }, animationTime, animationMode, 0.55f);
    g.setColour (skinColour (4));
    g.drawLine (0.58f * w, perVoice() ? 80.0f : 102.0f, 0.58f * w, h - 52.0f);
}

// M is the width less an 8 px margin, L the list column (57% of M), X the start of the detail
// column and R its width. For example, W 1008 gives M 1000, L 570, X 592 and R 408.
void PresetBrowser::resized()
{
    const int W = getWidth(), H = getHeight();
    const int M = std::max (0, W - 8);
    const int L = (int) std::floor (0.57 * M);
    const int X = L + 22;
    const int R = M - L - 22;

    if (perVoice())
    {
        // Selecting in the constructor happens before the list has a size and cannot scroll. So
        // the first layout that gives the list a height brings the selected row into view.
        const bool hadNoHeight = list.getHeight() == 0;
        // Two menus share the detail width with an 8 px gap. With R 408, e is 200: the category
        // menu spans 592-792 and input mode 800-1000.
        const int e = (int) std::floor ((R - 8) / 2.0);
        search.setBounds (0, 0, L, 32);
        category.setBounds (X, 0, e, 32);
        inputMode.setBounds (L + e + 30, 0, R - e - 8, 32);
        count.setBounds (0, 44, L - 120, 28);
        clearFilters.setBounds (L - 112, 44, 112, 28);
        scope.setBounds (X, 44, R - 128, 28);
        legacy.setBounds (M - 120, 44, 120, 28);
        list.setBounds (0, 84, L, std::max (0, H - 142));
        if (hadNoHeight && list.getHeight() > 0 && list.getSelectedRow() >= 0)
            list.scrollToEnsureRowIsOnscreen (list.getSelectedRow());
        title.setBounds (X, 84, R, 56);
        meta.setBounds (X, 144, R, 46);
        description.setBounds (X, 198, R, 115);
        loaded.setBounds (0, H - 46, L, 32);
        load.setBounds (X, H - 46, R, 32);
        return;
    }

    // Windows shorter than 628 px use the tighter detail layout.
    const bool compact = H < 628;
    // Three buttons with two 6 px gaps fill R exactly. With R 408, e is 132 and the buttons start
    // at 592, 730 and 868, the last ending at 1000.
    const int e = (int) std::floor ((R - 12) / 3.0);
    search.setBounds (0, 0, L, 30);
    allSource.setBounds (X, 0, e, 30);
    factorySource.setBounds (L + e + 28, 0, e, 30);
    userSource.setBounds (L + 2 * e + 34, 0, e, 30);
    category.setBounds (0, 42, L / 2 - 6, 28);
    inputMode.setBounds (L / 2 + 4, 42, L / 2 - 4, 28);
    favoritesOnly.setBounds (X, 42, 115, 28);
    recentOnly.setBounds (L + 137, 42, 110, 28);
    legacy.setBounds (M - 120, 42, 120, 28);
    count.setBounds (0, 78, 200, 22);
    clearFilters.setBounds (L - 112, 76, 112, 24);
    list.setBounds (0, 108, L, H - 202);
    // The remembered scroll is applied once, after the list has its bounds; -1 means nothing is
    // pending.
    if (pendingScrollY >= 0)
    {
        list.getViewport()->setViewPosition (0, pendingScrollY);
        pendingScrollY = -1;
    }
    title.setBounds (X, 108, R, compact ? 44 : 62);
    meta.setBounds (X, compact ? 159 : 177, R, compact ? 58 : 79);
    description.setBounds (X, compact ? 224 : 263, R, compact ? 64 : 95);
    // The tags label always keeps at least 20 px.
    tags.setBounds (X, compact ? 295 : 365, R, std::max (20, compact ? H - 433 : H - 503));
    const int loadWidth = (int) std::floor (0.55 * R);
    load.setBounds (X, H - 130, loadWidth, 34);
    favorite.setBounds (X + loadWidth + 8, H - 130, (int) std::floor (0.45 * R) - 8, 34);
    loaded.setBounds (0, H - 87, M, 25);
    save.setBounds (0, H - 49, 170, 30);
    importButton.setBounds (180, H - 49, 170, 30);
    clearRecent.setBounds (360, H - 49, 110, 30);
    status.setBounds (0, H - 17, M, 17);
    // The save panel covers the detail column over the same rows as the list.
    savePanel.setBounds (X, 108, R, H - 202);
    layoutSavePanel();
}
} // namespace talvery::ui
