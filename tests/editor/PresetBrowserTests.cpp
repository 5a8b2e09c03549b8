// The preset browser: library and filters over the real 353 factory presets,
// the page's detail pane, rows, mouse and keys, loading, the remembered view,
// the per-voice picker, the save panel and the import.
#include "core/FactoryPresets.h"
#include "core/Processor.h"
#include "effects/SceneSettings.h"
#include "pages/PresetBrowser.h"
#include "support/BrowserLockFile.h"
#include "support/EditorCensus.h"
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace talvery
{
namespace
{
using ui::PresetBrowser;

// A processor whose browser preferences live in a temporary folder, and a
// browser over it with recording load callbacks.
struct Library
{
    // Loads the preferences from this library's own file in the temporary folder, which must
    // succeed even before anything has been written there.
    Library() { EXPECT_TRUE (processor.browserPreferences.load (preferencesFile()).wasOk()); }

    // Another instance of the plug-in: a processor of its own that loads the
    // preferences file another library uses.
    explicit Library (const juce::File& sharedPreferences) : shared (sharedPreferences)
    {
        // Same load, but from the shared path, so this processor starts from what the other
        // library last saved.
        EXPECT_TRUE (processor.browserPreferences.load (preferencesFile()).wasOk());
    }

    juce::File preferencesFile() const
    {
        // An empty shared path (a default File) selects this library's own file; otherwise both
        // libraries read and write one file.
        return shared != juce::File() ? shared : folder.child ("prefs").getChildFile ("preset-browser.json");
    }

    PresetBrowser& open (int width = 1092, int height = 658)
    {
        // Only one browser exists at a time: a previous one is detached from the look and deleted
        // before the new one is made.
        close();
        browser = std::make_unique<PresetBrowser> (
            processor,
            [this] (int index)
            {
                // Records the index and the browser's loadedName at the moment of the call, so a
                // test can tell the host ran before the browser updated itself. The user callback
                // below records only the preset's uuid.
                factoryLoads.push_back (index);
                nameAtLoad = browser->loadedName;
            },
            [this] (const Preset& preset) { userLoads.push_back (preset.uuid); });
        browser->setLookAndFeel (&look);
        browser->setBounds (0, 0, width, height);
        return *browser;
    }

    PresetBrowser& openVoice (int lane, int preset)
    {
        close();
        // The per-voice constructor takes the lane, the lane's current preset and one pick
        // callback; each pick records the chosen factory index.
        browser = std::make_unique<PresetBrowser> (processor, lane, preset, [this] (int index) { picks.push_back (index); });
        browser->setLookAndFeel (&look);
        browser->setBounds (0, 0, 1092, 658);
        return *browser;
    }

    void close()
    {
        // The look is detached before the browser is deleted; reset also accepts an empty pointer.
        if (browser != nullptr)
            browser->setLookAndFeel (nullptr);
        browser.reset();
    }

    // A valid user preset file in the temporary folder.
    juce::File userFile (const juce::String& fileName, const juce::String& name, const juce::String& category = "Mine",
                         std::function<void (Preset&)> change = {})
    {
        // Captures the processor's current sound under the given name, sets the category, lets
        // change edit it and saves it. The file is not added to the preferences, so callers add it
        // themselves.
        auto preset = processor.capturePreset (name);
        preset.category = category;
        if (change)
            change (preset);
        const auto file = folder.child (fileName);
        EXPECT_TRUE (PresetStore::save (file, preset).wasOk());
        return file;
    }

    // Deletes the browser first, then the lock file that test::browserLockFile derives from the
    // preferences path.
    ~Library()
    {
        close();
        test::browserLockFile (preferencesFile()).deleteFile();
    }

    // Member order matters: shared and folder exist before the constructor bodies call
    // preferencesFile. browser is declared after processor and look, so it is destroyed before
    // both.
    juce::File shared;
    test::TempFolder folder;
    ui::Look look;
    Processor processor;
    std::unique_ptr<PresetBrowser> browser;
    std::vector<int> factoryLoads, picks;
    std::vector<juce::String> userLoads;
    juce::String nameAtLoad;
};

// The factory indices of the visible rows, -1 for user rows.
std::vector<int> shownIndices (const PresetBrowser& b)
{
    // Follows the order of visible, so the result reads top to bottom as the list shows it.
    std::vector<int> result;
    for (const int i : b.visible)
        result.push_back (b.entries[(std::size_t) i].factoryIndex);
    return result;
}

juce::StringArray shownNames (const PresetBrowser& b)
{
    juce::StringArray result;
    for (const int i : b.visible)
        result.add (b.entries[(std::size_t) i].preset.name);
    return result;
}

// Item texts in combo order, fixed items included.
juce::StringArray categoryItems (const juce::ComboBox& box)
{
    juce::StringArray result;
    for (int i = 0; i < box.getNumItems(); ++i)
        result.add (box.getItemText (i));
    return result;
}

// Chooses a category by its text, as the user does.
void chooseCategory (PresetBrowser& b, const juce::String& text)
{
    // The first item with exactly this text is chosen with a synchronous notification, so the
    // browser has filtered before this returns. An unknown text records a failure but lets the
    // test go on.
    for (int i = 0; i < b.category.getNumItems(); ++i)
        if (b.category.getItemText (i) == text)
        {
            b.category.setSelectedItemIndex (i, juce::sendNotificationSync);
            return;
        }
    ADD_FAILURE() << "no category " << text;
}

void typeSearch (PresetBrowser& b, const juce::String& text)
{
    // The change notification is requested and pending messages delivered, so the browser has
    // refiltered on the new text before the caller looks.
    b.search.setText (text, true);
    test::deliverMessages();
}

// The thirteen factory collections, in the order the category box lists them after its four fixed
// items.
const juce::StringArray factoryCollections { "Characters",     "Classic Essentials", "Creative",        "Environments",
                                             "Natural Voices", "Pitch & Harmony",    "Radio & Phone",   "Robots & Vocoders",
                                             "Spatial & Motion", "Studio & Music",   "Tactical Comms",  "Vector ON",
                                             "Vintage & Lo-Fi" };

// The search text of a factory entry, joined as one string (the browser looks in parts).
juce::String searchTextOf (int index)
{
    // Joins the name, category, collection, author, description and tags, adds "MIDI" or "audio"
    // from the entry's flag, and lowercases the whole. The search test then checks each lowercase
    // word with contains.
    const auto preset = PresetStore::factory (index);
    const bool midi = ui::factoryEntries()[(std::size_t) index].midiRequired;
    return (preset.name + " " + preset.category + " " + ui::factoryCollectionFor (preset.category) + " " + preset.author
            + " " + preset.description + " " + preset.tags.joinIntoString (" ") + (midi ? " MIDI" : " audio"))
        .toLowerCase();
}

// Only exact, case-sensitive category names pick a collection. Lowercase "robot" and "natural",
// "Vector & Creative" and the empty category all fall back to "Studio & Music".
TEST (PresetLibrary, CollectionsTakeTheFirstMatchingRowCaseSensitively)
{
    struct Case
    {
        const char* category;
        const char* collection;
    };
    for (const auto& c : { Case { "Legacy", "Classic Essentials" }, Case { "Environments", "Environments" },
                           Case { "Dub & Space", "Spatial & Motion" }, Case { "Motion", "Vector ON" },
                           Case { "Natural Choir", "Natural Voices" }, Case { "Tactical Comms", "Tactical Comms" },
                           Case { "Digital & Phone", "Radio & Phone" }, Case { "Radio Robots", "Radio & Phone" },
                           Case { "Droid Works", "Robots & Vocoders" }, Case { "Terminals", "Robots & Vocoders" },
                           Case { "Cinema Creatures", "Characters" }, Case { "Mid & High Timbres", "Creative" },
                           Case { "Hard Tune", "Pitch & Harmony" }, Case { "robot", "Studio & Music" },
                           Case { "natural", "Studio & Music" }, Case { "Vector & Creative", "Studio & Music" },
                           Case { "", "Studio & Music" } })
        EXPECT_EQ (ui::factoryCollectionFor (c.category), c.collection) << c.category;
}

// The category box shows four fixed choices, then the factory collections, with "My presets" added
// only once user files exist. The user source lists user categories instead.
TEST (PresetLibrary, CategoriesFollowTheSourceAndUserCollections)
{
    Library library;
    auto& b = library.open();
    auto items = categoryItems (b.category);
    // Four fixed items plus the 13 collections: 17 in all.
    EXPECT_EQ (items.size(), 4 + factoryCollections.size());
    EXPECT_EQ (juce::StringArray (items.begin(), 4),
               juce::StringArray ({ "All categories", "Signature & Showcase", "Original Factory", "New & Reworked" }));
    items.removeRange (0, 4);
    EXPECT_EQ (items, factoryCollections) << "with no user files";
    EXPECT_EQ (b.count.getText(), "353 / 353 presets");

    auto& preferences = library.processor.browserPreferences;
    // Two user presets in "Zebra Sounds" and "Airy", added in that order, so the listing order and
    // the sorted category order differ.
    preferences.addUserFile (library.userFile ("a.tvpreset", "Alpha", "Zebra Sounds").getFullPathName());
    preferences.addUserFile (library.userFile ("b.tvpreset", "Beta", "Airy").getFullPathName());
    b.refresh ({});
    items = categoryItems (b.category);
    items.removeRange (0, 4);
    auto expected = factoryCollections;
    // "My presets" takes place 4 among the collections, after "Environments", keeping the
    // alphabetical order.
    expected.insert (4, "My presets");
    EXPECT_EQ (items, expected) << "user presets join as one collection under All sounds";
    // The 353 factory presets plus the two user presets.
    EXPECT_EQ (b.count.getText(), "355 / 355 presets");
    EXPECT_EQ (b.userSource.getButtonText(), "My presets (2)");

    // Source 3 lists only user presets. The box shows the two fixed choices and the user
    // categories sorted, while rows keep the order of userFiles.
    b.sourceFilter (3);
    EXPECT_EQ (categoryItems (b.category), juce::StringArray ({ "All categories", "Legacy", "Airy", "Zebra Sounds" }));
    EXPECT_EQ (shownNames (b), juce::StringArray ({ "Alpha", "Beta" })) << "userFiles order";
    EXPECT_TRUE (b.legacy.isVisible());
    // The Legacy button counts the 291 original factory presets and is shown under the user
    // source.
    EXPECT_EQ (b.legacy.getButtonText(), "Legacy (291)");

    chooseCategory (b, "Airy");
    EXPECT_EQ (shownNames (b), juce::StringArray ({ "Beta" }));
    // The count reads as the rows shown over all presets of the source: one of the two user
    // presets.
    EXPECT_EQ (b.count.getText(), "1 / 2 presets");

    test::click (b.legacy);
    // Legacy is a category choice of its own. It lists factory indices 0 to 290 even under the
    // user source, and its count names legacy presets.
    EXPECT_EQ (b.category.getText(), "Legacy");
    EXPECT_EQ (b.count.getText(), "291 / 291 legacy presets") << "the source is not consulted";
    EXPECT_TRUE (b.legacy.getToggleState());
    auto legacyRange = shownIndices (b);
    EXPECT_TRUE (std::all_of (legacyRange.begin(), legacyRange.end(), [] (int f) { return f >= 0 && f <= 290; }));

    test::click (b.legacy);
    EXPECT_EQ (b.category.getSelectedId(), 1) << "a second click goes back to all categories";

    test::click (b.allSource);
    // The All source hides the Legacy button and leaves only All toggled among the source buttons.
    EXPECT_FALSE (b.legacy.isVisible());
    EXPECT_TRUE (b.allSource.getToggleState());
    EXPECT_FALSE (b.userSource.getToggleState());
}

// Filters over all 353 factory presets: fixed categories, a collection, input modes, search,
// recents and favourites. Each is checked against a list built from the catalogue and the entries.
TEST (PresetLibrary, FiltersOverTheFactoryLibrary)
{
    Library library;
    auto& b = library.open();
    const auto catalog = ui::factoryCatalog();
    const auto entries = ui::factoryEntries();

    // Signature & Showcase: the first 20 catalogue positions, in order.
    chooseCategory (b, "Signature & Showcase");
    // Signature counts against all 353, while New & Reworked and Original Factory count against
    // themselves: 62 + 291 = 353.
    EXPECT_EQ (shownIndices (b), std::vector<int> (catalog.begin(), catalog.begin() + 20));
    EXPECT_EQ (b.count.getText(), "20 / 353 presets");

    chooseCategory (b, "New & Reworked");
    EXPECT_EQ (b.count.getText(), "62 / 62 presets");
    chooseCategory (b, "Original Factory");
    EXPECT_EQ (b.count.getText(), "291 / 291 presets");

    // A collection lists exactly the factory presets of its categories, in catalogue order.
    chooseCategory (b, "Robots & Vocoders");
    // The expected list is built from the catalogue with the same mapping function, so it follows
    // catalogue order.
    std::vector<int> robots;
    for (const int f : catalog)
        if (ui::factoryCollectionFor (entries[(std::size_t) f].category) == "Robots & Vocoders")
            robots.push_back (f);
    EXPECT_FALSE (robots.empty());
    EXPECT_EQ (shownIndices (b), robots);

    // Input modes split the library by the MIDI flag.
    b.sourceFilter (1);
    // Input mode ID 3 must show exactly the entries flagged midiRequired, and ID 2 the others,
    // each in catalogue order.
    b.inputMode.setSelectedId (3, juce::sendNotificationSync);
    std::vector<int> midi, audio;
    for (const int f : catalog)
        (entries[(std::size_t) f].midiRequired ? midi : audio).push_back (f);
    EXPECT_EQ (shownIndices (b), midi);
    b.inputMode.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (shownIndices (b), audio);

    // Search: tokens at any whitespace, all must match, any case.
    struct Search
    {
        const char* text;
        std::vector<const char*> words;
    };
    // Empty and all-whitespace text give no words and list everything. Other text splits at spaces
    // and tabs into lowercase words that must all occur, and a leading quote stays part of its
    // word.
    for (const auto& s : { Search { "", {} }, Search { " \t  ", {} }, Search { "ROBOT  lab", { "robot", "lab" } },
                           Search { "midi", { "midi" } }, Search { "MiDi\tVOCODER", { "midi", "vocoder" } },
                           Search { "\"warm", { "\"warm" } } })
    {
        SCOPED_TRACE (s.text);
        // Source 1 is chosen again before each search.
        b.sourceFilter (1);
        typeSearch (b, s.text);
        std::vector<int> expected;
        for (const int f : catalog)
        {
            const auto text = searchTextOf (f);
            // A preset is expected when every word occurs in its joined search text.
            if (std::all_of (s.words.begin(), s.words.end(), [&] (const char* w) { return text.contains (w); }))
                expected.push_back (f);
        }
        EXPECT_EQ (shownIndices (b), expected);
        // Every case with words, except the quoted one, must list something, so an empty result
        // cannot pass by matching an empty expected list.
        if (! s.words.empty() && s.words[0] != juce::String ("\"warm"))
        {
            EXPECT_FALSE (expected.empty()) << "a case that lists something";
        }
        // "midi" matches through the " MIDI" added for flagged entries, so every MIDI preset must
        // be among the results.
        if (juce::String (s.text) == "midi")
        {
            for (const int f : midi)
                EXPECT_NE (std::find (expected.begin(), expected.end(), f), expected.end()) << "every MIDI preset";
        }
    }
    // The count reflects the last search's rows over all 353.
    EXPECT_EQ (b.count.getText(), juce::String ((int) b.visible.size()) + " / 353 presets");

    // Favourites and recents.
    auto& preferences = library.processor.browserPreferences;
    b.sourceFilter (1);
    // No preset has been used yet, so the recent filter lists nothing. The detail pane is then
    // emptied: its title changes, load and favourite are disabled, and meta and tags are cleared.
    b.recentOnly.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (b.visible.empty());
    EXPECT_EQ (b.count.getText(), "0 / 353 presets");
    EXPECT_EQ (b.title.getText(), "No matching sounds");
    EXPECT_FALSE (b.load.isEnabled());
    EXPECT_FALSE (b.favorite.isEnabled());
    EXPECT_TRUE (b.meta.getText().isEmpty());
    EXPECT_TRUE (b.tags.getText().isEmpty());

    // Uses are recorded as 40, 300, then 7, and the list shows them newest first.
    for (const int f : { 40, 300, 7 })
        preferences.used (PresetStore::factory (f).uuid);
    b.filter();
    EXPECT_EQ (shownIndices (b), (std::vector<int> { 7, 300, 40 })) << "most recent first";

    b.sourceFilter (1);
    // Favourites are toggled in an order unlike the catalogue's, but the list still follows
    // catalogue order.
    preferences.toggle (PresetStore::factory (12).uuid);
    preferences.toggle (PresetStore::factory (350).uuid);
    b.favoritesOnly.setToggleState (true, juce::sendNotificationSync);
    std::vector<int> favourites;
    for (const int f : catalog)
        if (f == 12 || f == 350)
            favourites.push_back (f);
    EXPECT_EQ (shownIndices (b), favourites) << "library order";
}

// A user file joins only when it reads and carries a uuid not already listed. A factory uuid or a
// repeated uuid is dropped, as are missing and broken files, whose paths are still remembered.
TEST (PresetLibrary, UserPresetsJoinWithTheirOwnRules)
{
    Library library;
    auto& preferences = library.processor.browserPreferences;
    const auto add = [&] (const juce::File& f) { preferences.addUserFile (f.getFullPathName()); };

    add (library.userFile ("plain.tvpreset", "Plain"));
    // Keys sets the pitch mode to 4, which the MIDI input mode below lists; Plain keeps the
    // captured sound and is not listed there.
    add (library.userFile ("pitch.tvpreset", "Keys", "Mine", [] (Preset& p) { p.state.set (ui::pitchMode, 4.0f); }));
    // Carrier and External both turn the ensemble on at tab 1. Carrier, with carrier style and
    // carrier 0, counts as MIDI; External, with carrier 1, does not.
    add (library.userFile ("carrier.tvpreset", "Carrier", "Mine",
                          [] (Preset& p)
                          {
                              p.state.set (ui::ensembleEnabled, 1.0f);
                              p.state.set (ui::ensembleTab, 1.0f);
                              p.state.set (ui::vocoderCarrierStyle, 0.0f);
                              p.state.set (ui::vocoderCarrier, 0.0f);
                          }));
    add (library.userFile ("external.tvpreset", "External", "Mine",
                          [] (Preset& p)
                          {
                              p.state.set (ui::ensembleEnabled, 1.0f);
                              p.state.set (ui::ensembleTab, 1.0f);
                              p.state.set (ui::vocoderCarrier, 1.0f);
                          }));
    // Clone takes factory preset 5's uuid and is dropped. Twin and Twin again share one new uuid,
    // so only the first, Twin, is listed.
    add (library.userFile ("clone.tvpreset", "Clone", "Mine", [] (Preset& p) { p.uuid = PresetStore::factory (5).uuid; }));
    add (library.userFile ("twin.tvpreset", "Twin", "Mine", [&] (Preset& p) { p.uuid = PresetStore::factory (5).uuid + "x"; }));
    add (library.userFile ("twin2.tvpreset", "Twin again", "Mine", [&] (Preset& p) { p.uuid = PresetStore::factory (5).uuid + "x"; }));
    // A path with no file behind it and a file of invalid text are both remembered.
    preferences.addUserFile (library.folder.child ("missing.tvpreset").getFullPathName());
    library.folder.child ("broken.tvpreset").replaceWithText ("{ not a preset");
    preferences.addUserFile (library.folder.child ("broken.tvpreset").getFullPathName());
    // Copied to show that the browser leaves the remembered paths as they were.
    const auto remembered = preferences.userFiles;

    auto& b = library.open();
    b.sourceFilter (3);
    EXPECT_EQ (shownNames (b), juce::StringArray ({ "Plain", "Keys", "Carrier", "External", "Twin" }))
        << "a factory uuid, a repeated uuid, a missing and a broken file are left out";
    EXPECT_EQ (preferences.userFiles, remembered) << "their paths stay";
    EXPECT_EQ (b.userSource.getButtonText(), "My presets (5)");

    // Input mode 3 keeps the two user presets the MIDI rule accepts. The search then needs both
    // "midi" and "keys".
    b.inputMode.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (shownNames (b), juce::StringArray ({ "Keys", "Carrier" }));
    typeSearch (b, "MIDI keys");
    EXPECT_EQ (shownNames (b), juce::StringArray ({ "Keys" }));

    // Under All sounds a user preset's collection is "My presets", and it is searchable as such.
    b.sourceFilter (1);
    // "my presets" matches all five through their collection name.
    typeSearch (b, "my presets");
    EXPECT_EQ (shownNames (b), juce::StringArray ({ "Plain", "Keys", "Carrier", "External", "Twin" }));
    chooseCategory (b, "My presets");
    // The same five under the "My presets" collection.
    EXPECT_EQ (b.visible.size(), 5u);

    // The per-voice picker never lists them.
    auto& voice = library.openVoice (0, 0);
    // Opened for lane 0 with preset 0, the picker holds exactly the 353 factory entries.
    EXPECT_EQ (voice.entries.size(), 353u);
    EXPECT_FALSE (categoryItems (voice.category).contains ("My presets"));
}

// A stored collection comes back when it exists, and "Vector & Creative" comes back as "Creative".
// An unknown or empty one falls back to "All categories", and the shown text is written back to
// the preferences.
TEST (PresetLibrary, StoredCollectionsComeBackOrFallBack)
{
    struct Case
    {
        const char* stored;
        const char* shown;
    };
    for (const auto& c : { Case { "Vector & Creative", "Creative" }, Case { "Radio & Phone", "Radio & Phone" },
                           Case { "Gone Collection", "All categories" }, Case { "", "All categories" } })
    {
        SCOPED_TRACE (c.stored);
        Library library;
        // Set before the browser opens, so it is what the constructor reads.
        library.processor.browserPreferences.collection = c.stored;
        auto& b = library.open();
        EXPECT_EQ (b.category.getText(), c.shown);
        EXPECT_EQ (library.processor.browserPreferences.collection, c.shown) << "the view is remembered at once";
    }
}

// User categories written like the filter choices, or empty, beside an
// ordinary one: every choice filters as it reads, none is an empty item (a
// JUCE assertion fails the test), and the chosen view comes back.
TEST (PresetLibrary, UserCategoriesNamedLikeFiltersOrEmptyKeepEachChoiceApart)
{
    Library library;
    auto& preferences = library.processor.browserPreferences;
    // Each pair is a preset name and its category; "Blank" has an empty category.
    const std::pair<const char*, const char*> users[] { { "Everything", "All categories" },
                                                        { "Old", "Legacy" },
                                                        { "Blank", "" },
                                                        { "Lead", "Studio Lead" },
                                                        // Reads like the entry the first one gets.
                                                        { "Tricky", "All categories (my category)" } };
    // Each user preset gets its own file and is remembered in this order.
    for (const auto& [name, category] : users)
        preferences.addUserFile (library.userFile (juce::String (name) + ".tvpreset", name, category).getFullPathName());
    const juce::StringArray allUsers { "Everything", "Old", "Blank", "Lead", "Tricky" };

    auto& b = library.open();
    b.sourceFilter (3);
    // Under source 3 the user categories follow the fixed two in the order of their written text,
    // and the empty one gives no item. Taken texts gain " (my category)": Old's Legacy gains it
    // once, and Everything's "All categories" gains it twice, since the once-suffixed text is
    // Tricky's own category.
    EXPECT_EQ (categoryItems (b.category),
               juce::StringArray ({ "All categories", "Legacy", "All categories (my category) (my category)",
                                    "All categories (my category)", "Legacy (my category)", "Studio Lead" }));
    b.sourceFilter (1);
    EXPECT_FALSE (categoryItems (b.category).contains ({})) << "no empty item under All sounds either";

    // Accepts exactly 291 rows, all factory indices 0 to 290.
    const auto legacyRange = [] (const PresetBrowser& shown)
    {
        const auto indices = shownIndices (shown);
        return indices.size() == 291 && std::all_of (indices.begin(), indices.end(), [] (int f) { return f >= 0 && f <= 290; });
    };
    // names builds a check that the shown names equal the given list in order.
    const auto names = [] (const juce::StringArray& expected) { return [=] (const PresetBrowser& shown) { return shownNames (shown) == expected; }; };
    struct Case
    {
        int source;
        const char* choice;
        std::function<bool (const PresetBrowser&)> lists;
    };
    // Each case is a source, a choice by its text and what it must list. Under All sounds the 353
    // factory and 5 user presets make 358.
    const Case cases[] {
        { 3, "All categories", names (allUsers) },
        { 3, "Legacy", legacyRange },
        { 3, "All categories (my category) (my category)", names ({ "Everything" }) },
        { 3, "All categories (my category)", names ({ "Tricky" }) },
        { 3, "Legacy (my category)", names ({ "Old" }) },
        { 3, "Studio Lead", names ({ "Lead" }) },
        { 1, "All categories", [] (const PresetBrowser& shown) { return shown.visible.size() == 358; } },
        { 1, "My presets", names (allUsers) },
        { 2, "Original Factory", legacyRange },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + " " + c.choice);
        // Each new browser starts from the view the previous case saved; the case then sets its
        // own source and choice.
        auto& chosen = library.open();
        chosen.sourceFilter (c.source);
        chooseCategory (chosen, c.choice);
        EXPECT_EQ (chosen.category.getText(), c.choice);
        EXPECT_TRUE (c.lists (chosen)) << shownNames (chosen).joinIntoString (", ");

        // An import (a refresh) keeps the choice as it was made.
        chosen.refresh ({});
        EXPECT_EQ (chosen.category.getText(), c.choice);
        EXPECT_TRUE (c.lists (chosen));
        // Closing lets the next open restore the view from the preferences.
        library.close();

        // Checks the source, the choice and the listing in a browser opened afresh.
        const auto comesBack = [&] (PresetBrowser& again)
        {
            EXPECT_EQ (again.source.getSelectedId(), c.source);
            EXPECT_EQ (again.category.getText(), c.choice);
            EXPECT_TRUE (c.lists (again)) << shownNames (again).joinIntoString (", ");
        };
        comesBack (library.open());
        library.close();

        // A new processor loading the same file shows the view was saved to disk, not only kept in
        // memory.
        Processor fresh;
        ASSERT_TRUE (fresh.browserPreferences.load (library.preferencesFile()).wasOk());
        PresetBrowser again (fresh, [] (int) {}, [] (const Preset&) {});
        comesBack (again);
    }

    // A user category is a plain "All categories" no more: an import into My presets shows.
    auto& b2 = library.open();
    // The restored view is switched to the user source before the import.
    b2.sourceFilter (3);
    // After the import the category reads "All categories", so Later, in category "Elsewhere", is
    // listed.
    b2.importPresetFile (library.userFile ("later.tvpreset", "Later", "Elsewhere"));
    EXPECT_EQ (b2.category.getText(), "All categories");
    EXPECT_TRUE (shownNames (b2).contains ("Later"));
}

//==============================================================================
// The page

// Selects the row that shows factory preset `index` (or the user preset named `name`).
int selectFactory (PresetBrowser& b, int index)
{
    // Searches only the visible rows and selects the first one showing the factory index. It
    // returns -1 with a recorded failure when there is none.
    for (int r = 0; r < (int) b.visible.size(); ++r)
        if (b.entries[(std::size_t) b.visible[(std::size_t) r]].factoryIndex == index)
        {
            b.list.selectRow (r);
            return r;
        }
    ADD_FAILURE() << "factory preset " << index << " is not listed";
    return -1;
}

// A mouse click (or double click) on a list row at x, as the list's row component receives it.
void clickRow (PresetBrowser& b, int row, int x, int clicks = 1)
{
    // The list's own row components sit in its viewport, one row height apart.
    b.list.scrollToEnsureRowIsOnscreen (row);
    // Takes the visible child of the viewed component whose top is at row × row height; if more
    // than one matches, the last one wins.
    juce::Component* rowComponent = nullptr;
    for (auto* c : b.list.getViewport()->getViewedComponent()->getChildren())
        if (c->getY() == row * b.list.getRowHeight() && c->isVisible())
            rowComponent = c;
    ASSERT_NE (rowComponent, nullptr);
    const juce::Point<float> at ((float) x, 20.0f);
    const auto now = juce::Time::getCurrentTime();
    // Every event shares one time and position and carries the click number n, so the second press
    // is a double click.
    const auto event = [&] (int n)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys(),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, rowComponent,
                                 rowComponent, now, at, now, n, false);
    };
    // Each click is a press and a release; the second press is followed by the double-click
    // callback before its release.
    for (int n = 1; n <= clicks; ++n)
    {
        rowComponent->mouseDown (event (n));
        if (n == 2)
            rowComponent->mouseDoubleClick (event (n));
        rowComponent->mouseUp (event (n));
    }
}

// A load calls the host first, then records the preset as loaded, recent and selected, and saves
// the preferences file.
TEST (PresetBrowserPage, LoadCallsTheHostFirstThenRemembers)
{
    Library library;
    auto& preferences = library.processor.browserPreferences;
    preferences.addUserFile (library.userFile ("u.tvpreset", "Mine One").getFullPathName());
    auto& b = library.open();
    const auto before = b.loadedName;
    const auto factory10 = PresetStore::factory (10);

    selectFactory (b, 10);
    // The detail line for a factory preset shows its category, then "Factory | Original sound",
    // then its author.
    EXPECT_EQ (b.meta.getText(), factory10.category + "\nFactory | Original sound\n" + factory10.author);
    test::click (b.load);
    EXPECT_EQ (library.factoryLoads, std::vector<int> { 10 });
    EXPECT_EQ (library.nameAtLoad, before) << "the host loads before the browser updates";
    EXPECT_EQ (b.loadedName, factory10.name);
    EXPECT_EQ (b.loadedUuid, factory10.uuid);
    EXPECT_EQ (preferences.recents[0], factory10.uuid);
    EXPECT_EQ (preferences.selectedId, factory10.uuid);
    EXPECT_EQ (b.status.getText(), "Loaded " + factory10.name + ". Undo is available in the main window.");
    EXPECT_EQ (b.loaded.getText(), "LOADED: " + factory10.name);
    // Parsing the saved file shows it exists and holds the new recent first.
    EXPECT_TRUE (juce::JSON::parse (preferences.file).toString().isNotEmpty()) << "persisted";
    EXPECT_EQ (juce::JSON::parse (preferences.file)["recents"][0].toString(), factory10.uuid);

    // A user row goes to the user callback; Return in the list loads too.
    b.sourceFilter (3);
    // With the user source only the user preset is listed. Return on row 0 sends it to the user
    // callback and leaves the factory callback alone.
    ASSERT_EQ (b.visible.size(), 1u);
    EXPECT_EQ (b.meta.getText(), "Mine\nUser | Local library\nUser");
    b.returnKeyPressed (0);
    EXPECT_EQ (library.userLoads.size(), 1u);
    EXPECT_EQ (library.factoryLoads.size(), 1u);
    EXPECT_EQ (b.loadedName, "Mine One");

    // Recent only: a load moves the preset to the top.
    b.sourceFilter (1);
    // Both loads so far are recent, the user preset newest. Loading the factory row moves it to
    // the top, and the selection moves with it to row 0.
    b.recentOnly.setToggleState (true, juce::sendNotificationSync);
    ASSERT_EQ (shownNames (b), juce::StringArray (juce::String ("Mine One"), factory10.name));
    b.list.selectRow (1);
    b.loadSelected();
    EXPECT_EQ (shownNames (b)[0], factory10.name);
    EXPECT_EQ (b.list.getSelectedRow(), 0) << "still selected";

    // Nothing to load without a selected row.
    typeSearch (b, "no preset has this name");
    // A search that matches nothing leaves no selection, so load is disabled and neither
    // loadSelected nor Return loads. The total stays 3: two factory loads and one user load.
    EXPECT_FALSE (b.load.isEnabled());
    b.loadSelected();
    b.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (library.factoryLoads.size() + library.userLoads.size(), 3u);
}

// In a row, the star column toggles a favourite and a click right of it does not; a double click
// loads only outside the star column.
TEST (PresetBrowserPage, StarColumnClicksToggleAndDoubleClicksLoadElsewhere)
{
    Library library;
    auto& preferences = library.processor.browserPreferences;
    auto& b = library.open();
    // The row is found by its factory index and then row 0 is selected, so the click below must
    // select the row itself.
    const int row = selectFactory (b, ui::factoryCatalog()[3]);
    b.list.selectRow (0);
    const auto uuid = b.entries[(std::size_t) b.visible[(std::size_t) row]].preset.uuid;

    // x 20 lies in the star column, so the click selects the row and adds the favourite, and the
    // favourite button follows.
    clickRow (b, row, 20);
    EXPECT_EQ (b.list.getSelectedRow(), row) << "the click selects the row";
    EXPECT_TRUE (preferences.favorites.contains (uuid));
    EXPECT_EQ (b.favorite.getButtonText(), "Remove favorite");
    EXPECT_TRUE (b.favorite.getToggleState());

    // The column ends between x 33 and 34: a click at 33 toggles the favourite back off, and one
    // at 34 leaves it off.
    clickRow (b, row, 33);
    EXPECT_FALSE (preferences.favorites.contains (uuid)) << "x 33 is still the star";
    clickRow (b, row, 34);
    EXPECT_FALSE (preferences.favorites.contains (uuid)) << "x 34 is the name";
    EXPECT_EQ (b.favorite.getButtonText(), "Add favorite");

    // A double click at x 20 loads nothing; at x 120, in the name, it loads the row's preset.
    clickRow (b, row, 20, 2);
    EXPECT_TRUE (library.factoryLoads.empty()) << "a double click on the star does not load";
    clickRow (b, row, 120, 2);
    EXPECT_EQ (library.factoryLoads, std::vector<int> { ui::factoryCatalog()[3] });

    // The favourite button, with favourites only on: the row leaves the list.
    b.favoritesOnly.setToggleState (true, juce::sendNotificationSync);
    // With no favourite left, favourites-only lists nothing.
    EXPECT_TRUE (b.visible.empty());
    b.favoritesOnly.setToggleState (false, juce::sendNotificationSync);
    // The favourite button toggles the selected row, preset 200. With favourites-only on, removing
    // it takes the row off the list, and the saved favourites array is left empty.
    selectFactory (b, 200);
    test::click (b.favorite);
    b.favoritesOnly.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (shownIndices (b), std::vector<int> { 200 });
    test::click (b.favorite);
    EXPECT_TRUE (b.visible.empty());
    EXPECT_TRUE (juce::JSON::parse (preferences.file)["favorites"].getArray()->isEmpty()) << "persisted";

    // Clear recent empties the list and saves.
    preferences.used ("x");
    // One recent was recorded first, so Clear recent has something to empty.
    test::click (b.clearRecent);
    EXPECT_TRUE (preferences.recents.isEmpty());
    EXPECT_TRUE (juce::JSON::parse (preferences.file)["recents"].getArray()->isEmpty());
}

// The detail pane shows tags and the output trim. An empty list empties the pane and shows a
// message that depends on the source.
TEST (PresetBrowserPage, DetailPaneForEmptyListsAndTrims)
{
    Library library;
    library.processor.browserPreferences.addUserFile (
        library.userFile ("trim.tvpreset", "Trim", "Mine", [] (Preset& p) {
                   // An output gain of -2 dB reads "Output trim: -2.0 dB" with one decimal, after
                   // a blank line; tags are joined with "  /  ".
                   p.parameters.outputGainDb = -2.0f;
                   p.tags = { "Warm", "Close" };
               }).getFullPathName());
    auto& b = library.open();

    b.sourceFilter (3);
    EXPECT_TRUE (b.tags.getText().contains ("\n\nOutput trim: -2.0 dB\n")) << b.tags.getText();
    EXPECT_TRUE (b.tags.getText().startsWith ("TAGS\nWarm  /  Close\n"));

    struct Case
    {
        int source;
        const char* title;
        const char* description;
    };
    // With nothing listed, source 1 asks for cleared filters and source 3 explains how to add user
    // presets. Both disable load and favourite and clear meta and tags.
    for (const auto& c : { Case { 1, "No matching sounds", "Clear filters to show more sounds." },
                           Case { 3, "Your sounds live here",
                                  "Use Save preset to store the current sound, or import a .tvpreset file." } })
    {
        b.sourceFilter (c.source);
        typeSearch (b, "zzzz nothing");
        EXPECT_TRUE (b.visible.empty());
        EXPECT_EQ (b.title.getText(), c.title);
        EXPECT_EQ (b.description.getText(), c.description);
        EXPECT_FALSE (b.load.isEnabled());
        EXPECT_FALSE (b.favorite.isEnabled());
        EXPECT_TRUE (b.meta.getText().isEmpty());
        EXPECT_TRUE (b.tags.getText().isEmpty());
    }
}

// Every part of the view comes back: search, source, category, input mode, filters, selection and
// scroll position. It does so in a reopened browser and in a new processor reading the saved file.
TEST (PresetBrowserPage, AReopenedBrowserRestoresItsView)
{
    Library library;
    auto& preferences = library.processor.browserPreferences;
    // The first 60 factory presets become favourites, so the filtered list is long enough to
    // select row 17 and scroll.
    for (int f = 0; f < 60; ++f)
        preferences.toggle (PresetStore::factory (f).uuid);

    auto& b = library.open();
    test::click (b.factorySource);
    chooseCategory (b, "Original Factory");
    b.inputMode.setSelectedId (2, juce::sendNotificationSync);
    b.favoritesOnly.setToggleState (true, juce::sendNotificationSync);
    typeSearch (b, "e");
    // Guards row 17 before it is selected.
    ASSERT_GT (b.visible.size(), 20u);
    const int row = 17;
    b.list.selectRow (row);
    const auto uuid = b.entries[(std::size_t) b.visible[(std::size_t) row]].preset.uuid;
    // The load records the selection that the reopened browser must restore.
    b.loadSelected();
    b.list.getViewport()->setViewPosition (0, 300);
    const auto shown = shownIndices (b);
    library.close();

    const auto check = [&] (PresetBrowser& again)
    {
        EXPECT_EQ (again.search.getText(), "e");
        EXPECT_EQ (again.source.getSelectedId(), 2);
        EXPECT_EQ (again.category.getText(), "Original Factory");
        EXPECT_EQ (again.inputMode.getSelectedId(), 2);
        EXPECT_TRUE (again.favoritesOnly.getToggleState());
        EXPECT_FALSE (again.recentOnly.getToggleState());
        EXPECT_EQ (shownIndices (again), shown);
        ASSERT_NE (again.selected(), nullptr);
        EXPECT_EQ (again.selected()->preset.uuid, uuid);
        // The scroll position of 300, set after the load, comes back too.
        EXPECT_EQ (again.list.getViewport()->getViewPositionY(), 300);
        EXPECT_TRUE (again.factorySource.getToggleState());
    };
    check (library.open());

    // A new processor reads the same view from the file.
    library.close();
    Processor fresh;
    ASSERT_TRUE (fresh.browserPreferences.load (library.preferencesFile()).wasOk());
    PresetBrowser again (fresh, [] (int) {}, [] (const Preset&) {});
    again.setLookAndFeel (&library.look);
    again.setBounds (0, 0, 1092, 658);
    check (again);
    again.setLookAndFeel (nullptr);
}

// The per-voice picker lists only factory presets and ignores the stored view. It reports a pick
// through its callback and never writes the preferences.
TEST (PresetBrowserPage, PerVoicePickerListsFactoryPresetsAndOnlyPicks)
{
    Library library;
    auto& preferences = library.processor.browserPreferences;
    preferences.addUserFile (library.userFile ("u.tvpreset", "Mine").getFullPathName());
    // A stored search and user source are saved, and the file's bytes, time and selectedId are
    // kept, so any read or write by the picker would show.
    preferences.search = "robot";
    preferences.source = 3;
    ASSERT_TRUE (preferences.save().wasOk());
    const auto before = test::readBytes (preferences.file);
    const auto time = preferences.file.getLastModificationTime();
    const auto stored = preferences.selectedId;

    // A sidechain preset as the lane's current one.
    int sidechain = -1;
    // Finds the first factory preset tagged "Sidechain vocoder" to serve as the lane's current
    // preset.
    for (int f = 0; f < ui::factoryPresetCount && sidechain < 0; ++f)
        if (PresetStore::factory (f).tags.contains ("Sidechain vocoder"))
            sidechain = f;
    ASSERT_GE (sidechain, 0);

    // Lane 2 is labelled Voice 3. The picker hides tags and save, shows its scope and an Originals
    // button counting 291, and starts on source 0 with an empty search.
    auto& b = library.openVoice (2, sidechain);
    EXPECT_EQ (b.entries.size(), 353u);
    EXPECT_EQ (b.load.getButtonText(), "Assign to Voice 3");
    EXPECT_EQ (b.legacy.getButtonText(), "Originals (291)");
    EXPECT_TRUE (b.legacy.isVisible());
    EXPECT_TRUE (b.scope.isVisible());
    EXPECT_FALSE (b.tags.isVisible());
    EXPECT_FALSE (b.save.isVisible());
    EXPECT_TRUE (b.search.getText().isEmpty()) << "the preferences are not read";
    EXPECT_EQ (b.source.getSelectedId(), 0);

    const auto preset = PresetStore::factory (sidechain);
    ASSERT_NE (b.selected(), nullptr);
    EXPECT_EQ (b.selected()->factoryIndex, sidechain) << "the lane's preset is selected";
    EXPECT_EQ (b.loaded.getText(), "Current in draft: " + preset.name);
    // The picker's detail line shows the category, an input note and the live DSP cost; for this
    // preset the note concerns the external carrier.
    EXPECT_TRUE (b.meta.getText().startsWith (preset.category + "  /  External carrier uses Stereo mode\nLive DSP cost: "));
    EXPECT_TRUE (b.description.getText().startsWith ("This scene voice uses the aligned lead."));
    const auto drawn = test::drawnTexts (b.list).joinIntoString ("|");
    // The drawn list marks the lane's preset as current.
    EXPECT_TRUE (drawn.contains (preset.name.removeCharacters (" ") + "/CURRENT")) << drawn;

    test::click (b.legacy);
    EXPECT_EQ (b.category.getText(), "Original Factory");
    selectFactory (b, 7);
    // For factory preset 7 the note reads "Audio ready", and the cost is scene::presetCost of its
    // state.
    EXPECT_EQ (b.meta.getText(), PresetStore::factory (7).category + "  /  Audio ready\nLive DSP cost: "
                                     + juce::String (scene::presetCost (PresetStore::factory (7).state)));
    test::click (b.load);
    EXPECT_EQ (library.picks, std::vector<int> { 7 });
    // The pick goes only to the callback: loadedName still names the lane's preset.
    EXPECT_EQ (b.loadedName, preset.name) << "a pick changes nothing else";
    // A click at x 20, where the main browser has its star, picks nothing.
    clickRow (b, b.list.getSelectedRow(), 20);
    EXPECT_EQ (library.picks.size(), 1u) << "no star column";
    library.close();

    // With the picker gone, the file's bytes and modification time, selectedId and search are all
    // as before.
    EXPECT_EQ (test::readBytes (preferences.file), before);
    EXPECT_EQ (preferences.file.getLastModificationTime(), time);
    EXPECT_EQ (preferences.selectedId, stored);
    EXPECT_EQ (preferences.search, "robot");
}

//==============================================================================
// Saving and importing

juce::File userPresetsFolder (const Library& library) { return library.preferencesFile().getSiblingFile ("User Presets"); }

int presetFilesIn (const juce::File& folder)
{
    // Counts .tvpreset files directly inside the folder; a missing folder counts 0.
    return folder.isDirectory() ? (int) folder.findChildFiles (juce::File::findFiles, false, "*.tvpreset").size() : 0;
}

// Saving writes the current sound to a new file named by its uuid and registers it. It marks the
// preset loaded, recent and selected under the user source, and loads nothing.
TEST (PresetSavePanel, SavesTheCurrentSoundAsANewFileBesideThePreferences)
{
    Library library;
    auto& preferences = library.processor.browserPreferences;
    auto& b = library.open();

    // The panel opens with the loaded name cut to 80 characters.
    b.loadedName = juce::String::repeatedString ("n", 78);
    b.showSave();
    EXPECT_TRUE (b.savePanel.isVisible());
    EXPECT_EQ (b.saveName.getText(), juce::String::repeatedString ("n", 78) + " -");
    // The category field starts as "User".
    EXPECT_EQ (b.saveCategory.getText(), "User");
    EXPECT_TRUE (b.saveConfirm.isEnabled());

    // A blank name disables saving; Return then does nothing.
    b.saveName.setText ("   ", true);
    test::deliverMessages();
    // A name of spaces counts as blank, so confirm is disabled, and Return writes no file and
    // keeps the panel open.
    EXPECT_FALSE (b.saveConfirm.isEnabled());
    b.saveName.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    test::deliverMessages();
    EXPECT_EQ (presetFilesIn (userPresetsFolder (library)), 0);
    EXPECT_TRUE (b.savePanel.isVisible());

    // Name and description are trimmed, an empty category is saved as "User", and the author is
    // "User".
    b.saveName.setText ("  Night Voice  ", true);
    b.saveCategory.setText ({}, false);
    b.saveDescription.setText ("  Low and close ", false);
    test::deliverMessages();
    EXPECT_TRUE (b.saveConfirm.isEnabled());
    b.saveName.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    test::deliverMessages();

    ASSERT_EQ (preferences.userFiles.size(), 1);
    const juce::File target (preferences.userFiles[0]);
    Preset saved;
    ASSERT_TRUE (PresetStore::load (target, saved).wasOk());
    // The file name is the preset's uuid, inside the User Presets folder.
    EXPECT_EQ (target, userPresetsFolder (library).getChildFile (saved.uuid + ".tvpreset"));
    EXPECT_EQ (saved.name, "Night Voice");
    EXPECT_EQ (saved.category, "User");
    EXPECT_EQ (saved.description, "Low and close");
    EXPECT_EQ (saved.author, "User");
    EXPECT_EQ (b.status.getText(), "Saved in My presets: Night Voice");
    EXPECT_EQ (library.processor.currentPresetName, "Night Voice");
    EXPECT_EQ (library.processor.currentPresetUuid, saved.uuid);
    EXPECT_EQ (b.loadedUuid, saved.uuid);
    EXPECT_EQ (preferences.recents[0], saved.uuid);
    EXPECT_FALSE (b.savePanel.isVisible());
    // After saving, the user source is selected and the new preset is the selected row.
    EXPECT_EQ (b.source.getSelectedId(), 3);
    ASSERT_NE (b.selected(), nullptr);
    EXPECT_EQ (b.selected()->preset.uuid, saved.uuid);
    EXPECT_EQ (juce::JSON::parse (preferences.file)["userFiles"][0].toString(), target.getFullPathName()) << "saved";
    EXPECT_TRUE (library.factoryLoads.empty() && library.userLoads.empty()) << "saving loads nothing";

    // The same name again is a second preset; an ideographic space is trimmed, whatever the host's locale.
    b.showSave();
    b.saveName.setText (juce::String::fromUTF8 ("\xe3\x80\x80Night Voice\xe3\x80\x80"), false);
    // Confirm writes a second file under a new uuid. Both presets share the name, and the new one
    // is selected in row 1.
    test::click (b.saveConfirm);
    EXPECT_EQ (presetFilesIn (userPresetsFolder (library)), 2);
    EXPECT_EQ (shownNames (b).joinIntoString ("|"), "Night Voice|Night Voice");
    EXPECT_EQ (b.list.getSelectedRow(), 1) << "the new one, listed last";

    // Escape in a field and Cancel close the panel.
    b.showSave();
    // Escape in the description field and the Cancel button both hide the panel.
    b.saveDescription.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    test::deliverMessages();
    EXPECT_FALSE (b.savePanel.isVisible());
    b.showSave();
    test::click (b.saveCancel);
    EXPECT_FALSE (b.savePanel.isVisible());
}

// Each refusal or failure leaves a status message and never changes the preferences file. Only
// when the preset file was written does the panel close and the in-memory list grow.
TEST (PresetSavePanel, RefusalsAndFailuresKeepFilesAndInput)
{
    struct Case
    {
        const char* name;
        std::function<void (Library&)> prepare;
        std::function<juce::String (Library&)> message;
        bool fileWritten;
    };
    const Case cases[] {
        { "128 remembered files, some missing",
          [] (Library& l)
          {
              // Only the first two of 128 remembered files exist, but the limit counts every
              // remembered path, so a new save is refused.
              for (int i = 0; i < 128; ++i)
                  l.processor.browserPreferences.addUserFile (
                      i < 2 ? l.userFile (juce::String (i) + ".tvpreset", "P" + juce::String (i)).getFullPathName()
                                 : l.folder.child ("gone" + juce::String (i) + ".tvpreset").getFullPathName());
          },
          [] (Library&) { return juce::String ("Local library limit: 128 user files."); }, false },
        { "preferences that failed to load",
          [] (Library& l)
          {
              l.preferencesFile().getParentDirectory().createDirectory();
              // Damaged JSON makes the load fail; a later save must then refuse rather than write.
              test::writeBytes (l.preferencesFile(), "{ \"schema\": 1, damaged");
              EXPECT_TRUE (l.processor.browserPreferences.load (l.preferencesFile()).failed());
          },
          [] (Library&) { return juce::String ("Local library storage unavailable; preset was not saved."); }, false },
        { "no preferences file", [] (Library& l) { l.processor.browserPreferences.file = juce::File(); },
          [] (Library&) { return juce::String ("Local library storage unavailable; preset was not saved."); }, false },
        { "a file where the folder should be",
          [] (Library& l)
          {
              l.preferencesFile().getParentDirectory().createDirectory();
              // A plain file named "User Presets" stands where the folder goes. The message must
              // be the one createDirectory itself returns for that path.
              userPresetsFolder (l).replaceWithText ("in the way");
          },
          [] (Library& l) { return userPresetsFolder (l).createDirectory().getErrorMessage(); }, false },
        { "a folder with content at the preferences path",
          [] (Library& l)
          {
              // A folder with content stands where the preferences file goes. The preset file is
              // still written, but the preferences save fails.
              l.preferencesFile().createDirectory();
              l.preferencesFile().getChildFile ("keep.txt").replaceWithText ("keep");
          },
          [] (Library&)
          {
              return juce::String ("Preset file saved, but library preferences failed: Could not save browser "
                                   "preferences; previous file preserved.");
          },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Library library;
        c.prepare (library);
        const auto remembered = library.processor.browserPreferences.userFiles;
        // A missing preferences file reads as an empty string, so "untouched" also covers a file
        // that must not appear.
        const auto bytes = [&] { return library.preferencesFile().existsAsFile() ? test::readBytes (library.preferencesFile()) : std::string(); };
        const auto preferencesBytes = bytes();
        auto& b = library.open();
        b.showSave();
        b.saveName.setText ("Kept", false);
        // saveCurrent is called directly, so the confirm button's enabled state plays no part.
        b.saveCurrent();

        EXPECT_EQ (b.status.getText(), c.message (library));
        EXPECT_EQ (bytes(), preferencesBytes) << "the preferences file is untouched";
        if (c.fileWritten)
        {
            EXPECT_EQ (presetFilesIn (userPresetsFolder (library)), 1);
            EXPECT_EQ (library.processor.browserPreferences.userFiles.size(), remembered.size() + 1) << "kept in memory";
            EXPECT_FALSE (b.savePanel.isVisible());
        }
        else
        {
            // Without a write, the User Presets folder holds only files already remembered from
            // it, which here is none.
            EXPECT_EQ (presetFilesIn (userPresetsFolder (library)), (int) std::count_if (remembered.begin(), remembered.end(),
                       [&] (const juce::String& p) { return juce::File (p).getParentDirectory() == userPresetsFolder (library); }));
            EXPECT_EQ (library.processor.browserPreferences.userFiles, remembered);
            EXPECT_TRUE (b.savePanel.isVisible()) << "the panel keeps the input";
            EXPECT_EQ (b.saveName.getText(), "Kept");
        }
    }
}

// The save panel sits in the detail column, and its description field appears only when the panel
// is at least 360 high.
TEST (PresetSavePanel, ShortPanelsLeaveTheDescriptionOut)
{
    Library library;
    for (const int height : { 540, 658 })
    {
        SCOPED_TRACE (height);
        auto& b = library.open (1092, height);
        b.showSave();
        const int pw = b.savePanel.getWidth(), ph = b.savePanel.getHeight();
        // The panel is 445 wide and height - 202 high: 338 at 540, which hides the description,
        // and 456 at 658, which shows it.
        EXPECT_EQ (b.savePanel.getBounds(), juce::Rectangle<int> (639, 108, 445, height - 202));
        const bool shown = ph >= 360;
        EXPECT_EQ (b.saveDescription.isVisible(), shown);
        EXPECT_EQ (test::drawnTexts (b.savePanel).contains ("Description"), shown);
        EXPECT_EQ (b.saveName.getBounds(), juce::Rectangle<int> (18, 68, pw - 36, 32));
        // The buttons split pw - 44 = 401 px two thirds to one third: confirm is 267 wide at x 18,
        // and cancel 133 wide at x 293.
        EXPECT_EQ (b.saveConfirm.getBounds(), juce::Rectangle<int> (18, ph - 52, 2 * (pw - 44) / 3, 32));
        EXPECT_EQ (b.saveCancel.getBounds(), juce::Rectangle<int> (2 * (pw - 44) / 3 + 26, ph - 52, (pw - 44) / 3, 32));
        if (shown)
        {
            // The description runs from y 196 to 106 px above the panel's bottom, so it is 154
            // high at 658.
            EXPECT_EQ (b.saveDescription.getBounds(), juce::Rectangle<int> (18, 196, pw - 36, ph - 302));
        }
    }
}

// An import remembers the path and selects the preset under the user source, within the 128-file
// limit, and loads nothing.
TEST (PresetImport, RemembersThePathAndShowsThePreset)
{
    const juce::String imported ("Imported into My presets. Select and LOAD to apply.");
    Library library;
    auto& preferences = library.processor.browserPreferences;
    const auto first = library.userFile ("first.tvpreset", "First");
    Preset firstPreset;
    ASSERT_TRUE (PresetStore::load (first, firstPreset).wasOk());
    const auto twin = library.userFile ("twin.tvpreset", "Twin", "Mine", [&] (Preset& p) { p.uuid = firstPreset.uuid; });
    // 127 missing paths plus first make 128 remembered files; twin is a second file with first's
    // uuid.
    for (int i = 0; i < 127; ++i)
        preferences.addUserFile (library.folder.child ("old" + juce::String (i) + ".tvpreset").getFullPathName());
    preferences.addUserFile (first.getFullPathName());
    auto& b = library.open();

    // A remembered file imports even at 128.
    b.importPresetFile (first);
    // A path already remembered adds nothing, so its import succeeds at the limit and the count
    // stays 128.
    EXPECT_EQ (b.status.getText(), imported);
    EXPECT_EQ (preferences.userFiles.size(), 128);
    EXPECT_EQ (b.source.getSelectedId(), 3);
    ASSERT_NE (b.selected(), nullptr);
    EXPECT_EQ (b.selected()->preset.uuid, firstPreset.uuid);
    EXPECT_TRUE (library.factoryLoads.empty() && library.userLoads.empty()) << "an import loads nothing";

    // A new one does not.
    b.status.setText ({}, juce::dontSendNotification);
    // A new path at 128 is refused and not remembered.
    b.importPresetFile (twin);
    EXPECT_EQ (b.status.getText(), "Local library limit: 128 user files.");
    EXPECT_FALSE (preferences.userFiles.contains (twin.getFullPathName()));

    // Below the limit a file whose uuid is already listed is remembered, and lists nothing new.
    preferences.removeUserFile (preferences.userFiles[0]);
    // At 127 the twin's path is taken as the 128th and saved, but its uuid is already listed, so
    // only First shows.
    b.importPresetFile (twin);
    EXPECT_EQ (b.status.getText(), imported);
    EXPECT_EQ (preferences.userFiles[127], twin.getFullPathName());
    EXPECT_EQ (shownNames (b), juce::StringArray ("First"));
    EXPECT_EQ (juce::JSON::parse (preferences.file)["userFiles"].getArray()->size(), 128) << "persisted";

    // A file that does not read is not remembered.
    preferences.removeUserFile (preferences.userFiles[0]);
    // A missing file is refused with the store's message, and the count stays 127.
    b.importPresetFile (library.folder.child ("missing.tvpreset"));
    EXPECT_EQ (b.status.getText(), "Missing or oversized preset file");
    EXPECT_EQ (preferences.userFiles.size(), 127);

    // A preset that reads but whose path the preferences could not keep is not remembered.
    const auto renamed = library.folder.child ("third.json");
    // A preset that reads under a .json name is refused: only .tvpreset paths can join.
    ASSERT_TRUE (library.userFile ("third.tvpreset", "Third").moveFileTo (renamed));
    b.importPresetFile (renamed);
    EXPECT_EQ (b.status.getText(), "Only .tvpreset files with paths of at most 1024 characters can join the library.");
    EXPECT_FALSE (preferences.userFiles.contains (renamed.getFullPathName()));

    // The dialog's answer: no file, or a browser already gone, does nothing.
    const auto third = library.userFile ("third.tvpreset", "Third");
    // completeImport is static and takes a SafePointer, so it can run after the browser is gone;
    // an empty file or a null pointer does nothing.
    juce::Component::SafePointer<PresetBrowser> weak (&b);
    PresetBrowser::completeImport (weak, juce::File());
    EXPECT_EQ (preferences.userFiles.size(), 127);
    library.close();
    PresetBrowser::completeImport (weak, third);
    EXPECT_EQ (preferences.userFiles.size(), 127);
    auto& reopened = library.open();
    // A live browser completes the import as the 128th path and lists Third after First.
    PresetBrowser::completeImport (&reopened, third);
    EXPECT_EQ (preferences.userFiles[127], third.getFullPathName());
    EXPECT_EQ (shownNames (reopened), juce::StringArray ("First", "Third"));
}

// Fills the remembered files with paths of missing files until the saved
// preferences stand just below their 64 KiB limit: no further path fits.
void fillToTheSizeLimit (BrowserStore& preferences)
{
    // Builds distinct missing paths from a four-digit number and a run of x characters of the
    // given length.
    const auto missing = [] (int number, int length)
    { return "/missing/" + juce::String (number).paddedLeft ('0', 4) + juce::String::repeatedString ("x", length) + ".tvpreset"; };
    // Adds 1000-character paths until a save fails, then removes the one that did not fit.
    for (int i = 0;; ++i)
    {
        preferences.addUserFile (missing (i, 1000));
        if (preferences.save().failed())
        {
            preferences.removeUserFile (preferences.userFiles[preferences.userFiles.size() - 1]);
            break;
        }
    }
    // The longest last path that still fits.
    int fits = -1;
    // Binary search over the last path's length, 0 to 1000, starting at 500. A length that saves
    // raises low and is kept in fits, and one that fails lowers high, so fits ends as the longest
    // that saved.
    for (int low = 0, high = 1000; low <= high;)
    {
        const int middle = (low + high) / 2;
        preferences.addUserFile (missing (9999, middle));
        const bool saved = preferences.save().wasOk();
        preferences.removeUserFile (preferences.userFiles[preferences.userFiles.size() - 1]);
        if (saved)
        {
            fits = middle;
            low = middle + 1;
        }
        else
        {
            high = middle - 1;
        }
    }
    // When a length fits, the longest is added and saved, leaving the file within 64 bytes of
    // maxFileBytes.
    if (fits >= 0)
        preferences.addUserFile (missing (9999, fits));
    ASSERT_TRUE (preferences.save().wasOk());
    ASSERT_GT (preferences.file.getSize(), BrowserStore::maxFileBytes - 64);
}

// An import is all or nothing: a path the preferences cannot save is not
// remembered, so the list never shows a preset that a restart would lose.
TEST (PresetImport, KeptOnlyWhenThePreferencesSave)
{
    const juce::String imported ("Imported into My presets. Select and LOAD to apply.");
    struct Case
    {
        const char* name;
        std::function<void (Library&)> prepare;
        juce::String message;
    };
    const Case cases[] {
        { "damaged preferences",
          [] (Library& l)
          {
              test::writeBytes (l.preferencesFile(), "{ \"schema\": 1, damaged");
              EXPECT_TRUE (l.processor.browserPreferences.load (l.preferencesFile()).failed());
          },
          "Browser preferences file preserved after a load error." },
        { "preferences at their size limit", [] (Library& l) { fillToTheSizeLimit (l.processor.browserPreferences); },
          "Could not save browser preferences (64 KiB limit)." },
        { "preferences that save", [] (Library&) {}, imported },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Library library;
        auto& preferences = library.processor.browserPreferences;
        ASSERT_TRUE (library.preferencesFile().getParentDirectory().createDirectory());
        // One user preset is remembered and saved before each case, so every case lists Kept.
        preferences.addUserFile (library.userFile ("kept.tvpreset", "Kept").getFullPathName());
        ASSERT_TRUE (preferences.save().wasOk());
        auto& b = library.open();
        // The failure is prepared after the browser opened, so it meets the import, not the
        // browser's constructor.
        c.prepare (library);
        // The newcomer is expected to be kept only when the message is the success one.
        const bool keeps = c.message == imported;
        const auto remembered = preferences.userFiles;
        const auto bytes = test::readBytes (library.preferencesFile());
        const auto newcomer = library.userFile ("newcomer.tvpreset", "Newcomer");

        // Under the user source the list shows Kept alone, or Kept and Newcomer, with the button's
        // count to match.
        b.sourceFilter (3);
        b.importPresetFile (newcomer);
        EXPECT_EQ (b.status.getText(), c.message);
        const juce::StringArray listed (keeps ? juce::StringArray ({ "Kept", "Newcomer" }) : juce::StringArray ("Kept"));
        EXPECT_EQ (shownNames (b), listed);
        EXPECT_EQ (b.userSource.getButtonText(), "My presets (" + juce::String (listed.size()) + ")");
        // When the import is refused, neither the remembered paths nor the file's bytes change.
        if (! keeps)
        {
            EXPECT_EQ (preferences.userFiles, remembered);
            EXPECT_EQ (test::readBytes (library.preferencesFile()), bytes);
        }

        // A reopened browser, and after a restart one over the file, agree.
        library.close();
        auto& reopened = library.open();
        reopened.sourceFilter (3);
        EXPECT_EQ (shownNames (reopened), listed);
        library.close();
        Processor restarted;
        // Only the damaged file fails to load in a new processor; every other case must list the
        // same presets after the restart.
        if (restarted.browserPreferences.load (library.preferencesFile()).wasOk())
        {
            PresetBrowser again (restarted, [] (int) {}, [] (const Preset&) {});
            again.sourceFilter (3);
            EXPECT_EQ (shownNames (again), listed);
        }
        else
        {
            EXPECT_STREQ (c.name, "damaged preferences");
        }
    }
}

//==============================================================================
// Instances sharing the preferences (two tracks, or the plug-in and the
// Standalone): each loads the file once, and a save of one never undoes what
// another saved. An instance started afterwards sees the work of both.

TEST (PresetBrowserInstances, NoInstanceUndoesAnothersWork)
{
    // uuidOf maps a catalogue position to its factory uuid, and toggleFavourite selects that row
    // and clicks the favourite button.
    const auto uuidOf = [] (int catalogRow) { return PresetStore::factory (ui::factoryCatalog()[(std::size_t) catalogRow]).uuid; };
    const auto toggleFavourite = [] (PresetBrowser& b, int catalogRow)
    {
        selectFactory (b, ui::factoryCatalog()[(std::size_t) catalogRow]);
        test::click (b.favorite);
    };
    // Fills 127 places with missing paths and saves, one short of maxUserFiles.
    const auto rememberAllButOne = [] (Library& a)
    {
        for (int i = 0; i < BrowserStore::maxUserFiles - 1; ++i)
            a.processor.browserPreferences.addUserFile (a.folder.child ("gone" + juce::String (i) + ".tvpreset").getFullPathName());
        ASSERT_TRUE (a.processor.browserPreferences.save().wasOk());
    };
    // before runs in the first instance, the second then opens over the same file, and steps runs
    // in both. The last two fields are what a third instance must list and hold as favourites.
    struct Case
    {
        const char* name;
        std::function<void (Library&)> before; // in the first instance, before the second loads
        std::function<void (Library&, Library&)> steps;
        juce::StringArray userPresets; // listed under My presets by a third instance
        juce::StringArray favorites;
    };
    const Case cases[] {
        { "a preset saved in one, a favourite toggled in the other", [] (Library&) {},
          [&] (Library& a, Library& b)
          {
              auto& first = a.open();
              first.showSave();
              first.saveName.setText ("My Robot", false);
              first.saveCurrent();
              EXPECT_EQ (first.status.getText(), "Saved in My presets: My Robot");
              toggleFavourite (b.open(), 3);
              // Saving its favourite also brought the first instance's saved preset into the
              // second, and the second's next browser lists it.
              EXPECT_EQ (b.processor.browserPreferences.userFiles.size(), 1) << "the second took the preset in";
              auto& reopened = b.open();
              reopened.sourceFilter (3);
              EXPECT_EQ (shownNames (reopened), juce::StringArray ("My Robot")) << "and lists it from its next refresh";
              b.close();
              a.close();
          },
          { "My Robot" }, { uuidOf (3) } },
        { "the other's browser closes after an import", [] (Library&) {},
          [] (Library& a, Library& b)
          {
              // The second's browser stays open across the first's import and closes after it; the
              // third must still list the import.
              b.open();
              a.open().importPresetFile (a.userFile ("imported.tvpreset", "Imported"));
              a.close();
              b.close();
          },
          { "Imported" }, {} },
        { "a favourite removed in one, another added in the other",
          [&] (Library& a)
          {
              // Favourites 1 and 2 are saved before the second instance loads, so both instances
              // start with them.
              a.processor.browserPreferences.toggle (uuidOf (1));
              a.processor.browserPreferences.toggle (uuidOf (2));
              ASSERT_TRUE (a.processor.browserPreferences.save().wasOk());
          },
          [&] (Library& a, Library& b)
          {
              auto& first = a.open();
              auto& second = b.open();
              // The first removes 1 and the second adds 4; a third instance must see 2 and 4.
              toggleFavourite (first, 1);
              toggleFavourite (second, 4);
              a.close();
              b.close();
          },
          {}, { uuidOf (2), uuidOf (4) } },
        // One place short of the limit in the first, until the second takes it.
        { "a preset saved after the other filled the library", rememberAllButOne,
          [] (Library& a, Library& b)
          {
              // The second takes the last place with an import. The first's later save writes its
              // file but cannot remember it, so only Last is listed.
              b.open().importPresetFile (b.userFile ("last.tvpreset", "Last"));
              b.close();
              auto& first = a.open();
              first.showSave();
              first.saveName.setText ("Late", false);
              first.saveCurrent();
              EXPECT_EQ (first.status.getText(),
                         "Preset file saved, but library preferences failed: Local library limit: 128 user files.");
              a.close();
          },
          { "Last" }, {} },
        { "an import after the other filled the library", rememberAllButOne,
          [] (Library& a, Library& b)
          {
              // After the same filling, an import in the first is refused with the limit message
              // and lists nothing new.
              b.open().importPresetFile (b.userFile ("last.tvpreset", "Last"));
              b.close();
              auto& first = a.open();
              first.sourceFilter (3);
              first.importPresetFile (a.userFile ("later.tvpreset", "Later"));
              EXPECT_EQ (first.status.getText(), "Local library limit: 128 user files.");
              EXPECT_TRUE (shownNames (first).isEmpty()) << "nothing new listed";
              a.close();
          },
          { "Last" }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Library a;
        ASSERT_TRUE (a.preferencesFile().getParentDirectory().createDirectory());
        c.before (a);
        // The second is made after before has run, so it loads what the first saved.
        Library b (a.preferencesFile());
        c.steps (a, b);

        // A third instance reads the final file.
        Library third (a.preferencesFile());
        auto& browser = third.open();
        browser.sourceFilter (3);
        EXPECT_EQ (shownNames (browser), c.userPresets);
        EXPECT_EQ (third.processor.browserPreferences.favorites, c.favorites);
    }
}

//==============================================================================
// Hosted by the window

struct Hosted
{
    // environment is declared before window, so it is set up before the window opens and outlives
    // it.
    Hosted()
    {
        window.open();
        window.editor->stopTimer();
    }

    Editor::Impl& impl() { return window.impl(); }

    // Clicks the window's library button and looks for the browser by its ID inside the overlay;
    // with no overlay, found stays null and the expectation fails.
    PresetBrowser& openLibrary()
    {
        test::click (impl().library);
        auto* found = impl().overlay != nullptr ? test::findById (*impl().overlay, "ui.presets.browser") : nullptr;
        auto* browser = dynamic_cast<PresetBrowser*> (found);
        EXPECT_NE (browser, nullptr);
        return *browser;
    }

    test::ScopedEnvironment environment;
    test::Window window;
};

// A load from the library is one undo step through the window's factory path, and a user preset
// from the same browser goes through the user path as a second step.
TEST (PresetBrowserHosted, LoadFromTheLibraryIsOneUndoableFactoryLoad)
{
    Hosted hosted;
    auto& impl = hosted.impl();
    auto& b = hosted.openLibrary();
    EXPECT_EQ (impl.overlay->title(), "Preset Browser");

    const auto depth = impl.undoStack.size();
    const auto before = impl.state;
    selectFactory (b, 40);
    test::click (b.load);

    EXPECT_EQ (impl.undoStack.size(), depth + 1);
    EXPECT_TRUE (impl.undoStack.back().state == before);
    // The expected state is factory preset 40 with the window's preferences kept.
    auto expected = ui::factoryState (40);
    expected.preservePreferencesFrom (before);
    EXPECT_TRUE (impl.state == expected);
    EXPECT_EQ (hosted.window.processor->currentPresetUuid, PresetStore::factory (40).uuid);
    EXPECT_EQ (b.loadedUuid, PresetStore::factory (40).uuid);

    // A user preset goes through the window's user-preset load.
    auto& processor = *hosted.window.processor;
    // The user preset holds factory 90's state under its own name, so its load can be told from a
    // factory load by name and status.
    auto mine = processor.capturePreset ("Hosted Mine");
    mine.state = ui::factoryState (90);
    const auto file = hosted.window.folder.child ("mine.tvpreset");
    ASSERT_TRUE (PresetStore::save (file, mine).wasOk());
    b.importPresetFile (file);
    ASSERT_NE (b.selected(), nullptr);
    const auto beforeUser = impl.state;
    test::click (b.load);
    EXPECT_EQ (impl.undoStack.size(), depth + 2);
    expected = mine.state;
    expected.preservePreferencesFrom (beforeUser);
    EXPECT_TRUE (impl.state == expected);
    EXPECT_EQ (processor.currentPresetName, "Hosted Mine");
    EXPECT_EQ (impl.statusMessage, "User preset: Hosted Mine");
}

// Layout of the browser placed in the modal panel, at full height and at two compact heights.
TEST (PresetBrowserHosted, LayoutInTheModalPanel)
{
    Hosted hosted;
    auto& b = hosted.openLibrary();
    EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (94, 100, 1092, 658));
    EXPECT_EQ (b.list.getBounds(), juce::Rectangle<int> (0, 108, 617, 456));
    EXPECT_EQ (b.load.getBounds(), juce::Rectangle<int> (639, 528, 244, 34));
    EXPECT_EQ (b.favorite.getBounds(), juce::Rectangle<int> (891, 528, 192, 34));
    EXPECT_EQ (b.search.getBounds(), juce::Rectangle<int> (0, 0, 617, 30));
    // The user source button sits at 639 + 2 × 144 + 12 = 939.
    EXPECT_EQ (b.userSource.getBounds(), juce::Rectangle<int> (639 + 2 * 144 + 12, 0, 144, 30));
    EXPECT_EQ (b.title.getBounds(), juce::Rectangle<int> (639, 108, 445, 62)) << "full rows at 658";
    EXPECT_EQ (b.tags.getBounds(), juce::Rectangle<int> (639, 365, 445, 155));
    EXPECT_EQ (b.status.getBounds(), juce::Rectangle<int> (0, 641, 1084, 17));

    // Compact below 628; the tags label keeps at least 20 px.
    for (const auto& [height, tagsHeight] : { std::pair { 600, 167 }, std::pair { 440, 20 } })
    {
        // Both compact heights give a 44 px title and meta at y 159. The tags end 138 px above the
        // bottom, as at 658 (365 + 155 = 520): 600 - 138 - 295 = 167, while at 440 that would be
        // 7, so the 20 px minimum applies.
        b.setSize (1092, height);
        EXPECT_EQ (b.title.getHeight(), 44);
        EXPECT_EQ (b.meta.getBounds(), juce::Rectangle<int> (639, 159, 445, 58));
        EXPECT_EQ (b.tags.getBounds(), juce::Rectangle<int> (639, 295, 445, tagsHeight));
    }
}

// The main browser takes the clock in seconds (123456 ms as 123.456) and an animation mode from
// the motion preference; the per-voice picker keeps time 0 and mode 2.
TEST (PresetBrowserHosted, TheMainBrowserGetsTheClockAndAPerVoiceOneDoesNot)
{
    Hosted hosted;
    auto& impl = hosted.impl();
    hosted.environment.ms = 123456.0;
    auto& b = hosted.openLibrary();
    impl.edit (ui::appearanceMotion, 0.0f);
    // sync passes the changed preference on to the browser.
    impl.overlay->sync();
    EXPECT_DOUBLE_EQ (b.animationTime, 123.456);
    EXPECT_EQ (b.animationMode, 0);
    impl.edit (ui::appearanceMotion, 1.0f);
    impl.overlay->sync();
    EXPECT_EQ (b.animationMode, 1);

    juce::Component anchor;
    // For lane 2 with preset 17, the title names Voice 3 and the picker shows preset 17 as loaded.
    impl.openVoicePresets (2, 17, anchor);
    auto* voice = dynamic_cast<PresetBrowser*> (test::findById (*impl.overlay, "ui.presets.browser"));
    ASSERT_NE (voice, nullptr);
    EXPECT_EQ (impl.overlay->title(), "Preset Browser / Voice 3");
    impl.overlay->sync();
    EXPECT_EQ (voice->animationTime, 0.0);
    EXPECT_EQ (voice->animationMode, 2);
    EXPECT_EQ (voice->loadedName, PresetStore::factory (17).name);
    impl.closeOverlay();
}

// The census reaches the browser only through the header button; every control has an ID and no ID
// repeats.
TEST (PresetBrowserHosted, TheCensusReachesEveryBrowserControlThroughTheLibraryButton)
{
    Hosted hosted;
    const auto census = test::takeCensus (*hosted.window.editor);
    ASSERT_EQ (census.overlays.count ("ui.header.browser"), 1u);
    const auto& overlay = census.overlays.at ("ui.header.browser");
    // The census records kind 1 for the overlay behind this button.
    EXPECT_EQ (overlay.kind, 1);
    auto ids = overlay.ids;
    // Sorted so the list compares in a fixed order.
    ids.sort (false);
    EXPECT_EQ (ids.joinIntoString (" "),
               "ui.dialog.close ui.presets.all ui.presets.category ui.presets.clear_filters ui.presets.clear_recent "
               "ui.presets.factory ui.presets.favorite_selected ui.presets.favorites ui.presets.import "
               "ui.presets.load_selected ui.presets.recents ui.presets.save ui.presets.search ui.presets.use "
               "ui.presets.user");
    EXPECT_EQ (census.duplicateIds().joinIntoString (", "), "");
    EXPECT_EQ (census.controlsWithoutId().joinIntoString (", "), "");

    // The save panel's controls once it opens.
    auto& b = hosted.openLibrary();
    // The save panel's controls are checked after showSave, once the panel is shown.
    b.showSave();
    for (const auto* id : { "ui.presets.save_panel", "ui.presets.save_name", "ui.presets.save_category",
                            "ui.presets.save_description", "ui.presets.save_confirm", "ui.presets.save_cancel" })
    {
        auto* c = test::findById (b, id);
        ASSERT_NE (c, nullptr) << id;
        EXPECT_TRUE (test::shownIn (*c, *hosted.window.editor)) << id;
    }
}

//==============================================================================
// Reference images: the main browser, compact, and the per-voice picker.

TEST (PresetBrowserReference, MainCompactAndPerVoice)
{
    test::ScopedSkin skin (0);
    Library library;
    test::FixedLook look;
    // One favourite and one selected row give the reference images a star and a selection.
    library.processor.browserPreferences.toggle (PresetStore::factory (ui::factoryCatalog()[1]).uuid);

    // Drawn over the modal panel's colour, as the host shows it: text on a
    // transparent image would not survive the PNG round trip exactly.
    struct Backdrop : juce::Component
    {
        // Fills the whole backdrop before the browser paints over it.
        void paint (juce::Graphics& g) override { g.fillAll (ui::skinColour (1)); }
    };
    // The browser goes into the backdrop, which carries the fixed look, and clearing the browser's
    // own look lets it use its parent's. After painting, it is taken out again and its own look
    // restored.
    const auto check = [&] (PresetBrowser& b, const char* name)
    {
        Backdrop backdrop;
        backdrop.setBounds (b.getLocalBounds());
        backdrop.addAndMakeVisible (b);
        backdrop.setLookAndFeel (&look);
        b.setLookAndFeel (nullptr);
        EXPECT_TRUE (test::matchesReference (test::paint (backdrop), name));
        backdrop.removeChildComponent (&b);
        b.setLookAndFeel (&library.look);
    };
    auto& main = library.open();
    selectFactory (main, ui::factoryCatalog()[2]);
    check (main, "preset-browser-main");
    // The compact image is the main browser resized to height 600.
    main.setSize (1092, 600);
    check (main, "preset-browser-compact");
    check (library.openVoice (2, ui::factoryCatalog()[4]), "preset-browser-voice");
}
} // namespace
} // namespace talvery
