// The preset browser's library and filters: gathering the factory and user
// presets, the collections, the category choices and the visible list.

#include "pages/PresetBrowser.h"

#include "core/FactoryPresets.h"
#include "core/LocaleFreeString.h"
#include "core/Processor.h"

#include <algorithm>

namespace talvery::ui
{
namespace
{
// The collection that user presets are grouped under outside the "My presets" source. The
// lower-case copy is what the search compares against.
const juce::String myPresets { "My presets" };
const juce::String myPresetsLower { "my presets" };

// Exact, case-sensitive comparison against each option.
bool isOneOf (const juce::String& text, std::initializer_list<const char*> options)
{
    return std::any_of (options.begin(), options.end(), [&] (const char* o) { return text == o; });
}

// The item texts in menu order, used to tell the fixed filter labels from the collections.
juce::StringArray categoryItemTexts (const juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add (box.getItemText (i));
    return texts;
}

// Everything the search compares against is lower-cased once, when the library is gathered.
juce::String lower (const juce::String& s) { return talvery::text::toLowerCase (s); }
} // namespace

// The checks run top to bottom and the first match wins, so order matters. For example, "Radio
// Droid" gives "Radio & Phone", not "Robots & Vocoders", and "Dub & Space" gives "Spatial &
// Motion".
juce::String factoryCollectionFor (const juce::String& c)
{
    if (c == "Legacy")
        return "Classic Essentials";
    if (c == "Environments")
        return "Environments";
    if (c == "Vintage & Lo-Fi")
        return "Vintage & Lo-Fi";
    if (isOneOf (c, { "Spatial & Motion", "Dub & Space" }))
        return "Spatial & Motion";
    if (isOneOf (c, { "Vector", "Motion" }))
        return "Vector ON";
    if (c.startsWith ("Natural"))
        return "Natural Voices";
    if (c == "Tactical Comms")
        return "Tactical Comms";
    if (c.contains ("Radio") || c == "Digital & Phone")
        return "Radio & Phone";
    if (c.contains ("Vocoder") || c.contains ("Machine") || c.contains ("Robot") || c.contains ("Droid")
        || c.contains ("Terminals"))
        return "Robots & Vocoders";
    if (isOneOf (c, { "Giants", "Masks", "High Characters", "Cinema Creatures" }))
        return "Characters";
    if (isOneOf (c, { "Liquid", "Creative Lab", "Mid & High Timbres" }))
        return "Creative";
    if (isOneOf (c, { "Harmony", "Hard Tune", "Doubles" }))
        return "Pitch & Harmony";
    return "Studio & Music";
}

bool PresetBrowser::requiresMidi (const Entry& entry)
{
    // Factory entries read a stored flag from the factory table, and an index past its end counts
    // as not needing MIDI. User presets are judged from their saved state values instead.
    if (entry.factoryIndex >= 0)
    {
        const auto all = factoryEntries();
        return entry.factoryIndex < (int) all.size() && all[(std::size_t) entry.factoryIndex].midiRequired;
    }
    const auto& s = entry.preset.state;
    if ((int) s[pitchMode] == 4)
        return true;
    return s[ensembleEnabled] > 0.5f && (int) s[ensembleTab] == 1 && (int) s[vocoderCarrierStyle] == 0
           && (int) s[vocoderCarrier] == 0;
}

juce::String PresetBrowser::entryCollection (const Entry& entry) const
{
    if (entry.factoryIndex >= 0)
        return factoryCollectionFor (entry.preset.category);
    // A user preset keeps its own category only under the "My presets" source; elsewhere all user
    // presets form a single collection.
    return sourceId() == 3 ? entry.preset.category : myPresets;
}

bool PresetBrowser::sourceContains (const Entry& entry) const
{
    const int f = entry.factoryIndex;
    const int c = category.getSelectedId();
    // Category ids 2 and 4 keep only the originals (0-290) and id 5 only indices from 291 up.
    // Otherwise the source decides. For example, factory index 300 is excluded under id 4 but
    // listed under id 5.
    if (c == 2 || c == 4)
        return f >= 0 && f <= 290;
    if (c == 5)
        return f >= 291;
    if (perVoice() || sourceId() == 2)
        return f >= 0;
    if (sourceId() == 3)
        return f < 0;
    return true;
}

const PresetBrowser::Entry* PresetBrowser::selected() const
{
    const int row = list.getSelectedRow();
    // Both the row and the stored index are range-checked, so a stale selection yields null rather
    // than a bad entry.
    if (row < 0 || row >= (int) visible.size())
        return nullptr;
    const int index = visible[(std::size_t) row];
    return index >= 0 && index < (int) entries.size() ? &entries[(std::size_t) index] : nullptr;
}

void PresetBrowser::appendEntry (Preset preset, int factoryIndex)
{
    // `entries` and `derived` are pushed together, so index i refers to the same preset in both.
    entries.push_back ({ std::move (preset), factoryIndex });
    const auto& e = entries.back();

    Derived d;
    d.midi = requiresMidi (e);
    if (factoryIndex >= 0)
        d.factoryCollection = factoryCollectionFor (e.preset.category);
    d.lowerHead = lower (e.preset.name + " " + e.preset.category);
    d.lowerCollection = lower (factoryIndex >= 0 ? d.factoryCollection : e.preset.category);
    // The input word is lower-cased with the rest, so searching "midi" or "audio" matches by input
    // mode.
    d.lowerTail = lower (e.preset.author + " " + e.preset.description + " " + e.preset.tags.joinIntoString (" ")
                         + (d.midi ? " MIDI" : " audio"));
    derived.push_back (std::move (d));
}

void PresetBrowser::refresh (const juce::String& uuid)
{
    auto& preferences = processor.browserPreferences;
    // An empty library has no view to remember; this skips the first build.
    if (! entries.empty())
        rememberView();
    if (uuid.isNotEmpty())
        preferences.selectedId = uuid;

    // The deselect runs with `rebuilding` set, so selectedRowsChanged does not overwrite the
    // remembered view before the library is gone.
    rebuilding = true;
    list.deselectAllRows();
    visible.clear();
    rebuilding = false;
    entries.clear();
    derived.clear();

    const auto catalog = factoryCatalog();
    entries.reserve (catalog.size() + (perVoice() ? 0u : (std::size_t) preferences.userFiles.size()));
    for (const int index : catalog)
        appendEntry (PresetStore::factory (index), index);

    if (! perVoice())
    {
        for (const auto& path : preferences.userFiles)
        {
            Preset preset;
            // An unreadable file is skipped here but stays in the preferences' file list.
            if (! PresetStore::load (juce::File (path), preset).wasOk())
                continue;
            // A file whose uuid is already listed is skipped, so factory presets and earlier files
            // take precedence over later duplicates.
            const bool known = std::any_of (entries.begin(), entries.end(),
                                            [&] (const Entry& e) { return e.preset.uuid == preset.uuid; });
            if (! known)
                appendEntry (std::move (preset), -1);
        }
    }

    updateCategories();
    filter();
}

void PresetBrowser::updateCategories()
{
    // The choice to keep: a fixed one by its id, a collection by its name and,
    // before anything is chosen, the main browser's remembered text. Texts
    // alone cannot tell a filter from a user category written the same way.
    const int keptId = category.getSelectedId();
    // The held collection is looked up by name before the menu is cleared, because the ids are
    // renumbered below.
    const auto keptCollection = keptId >= firstCollectionId ? categoryCollections[keptId - firstCollectionId] : juce::String();
    auto keptText = keptId == 0 && ! perVoice() ? processor.browserPreferences.collection : juce::String();
    // A remembered "Vector & Creative" is matched as "Creative".
    if (keptText == "Vector & Creative")
        keptText = "Creative";

    // Cleared without notification, so onChange does not filter while the menu is half built.
    category.clear (juce::dontSendNotification);
    category.addItem ("All categories", 1);
    // Under "My presets" the fixed ids are 1 and 2, otherwise 1, 3, 4 and 5. Collections always
    // start at id 6.
    if (sourceId() == 3)
    {
        category.addItem ("Legacy", 2);
    }
    else
    {
        category.addItem ("Signature & Showcase", 3);
        category.addItem ("Original Factory", 4);
        category.addItem ("New & Reworked", 5);
    }
    const auto filterLabels = categoryItemTexts (category);

    // The source alone decides here (the category rule of sourceContains is left out).
    const int s = sourceId();
    juce::StringArray collections;
    for (const auto& e : entries)
    {
        const bool admitted = perVoice() || s == 2 ? e.factoryIndex >= 0 : s == 3 ? e.factoryIndex < 0 : true;
        if (! admitted)
            continue;
        // A preset without a category lists under "All categories" only: a
        // combo box item needs text.
        const auto collection = entryCollection (e);
        if (collection.isNotEmpty())
            collections.addIfNotAlreadyThere (collection, false);
    }
    // Sorted case-insensitively; a stable sort keeps the first-seen order for names that differ
    // only in case.
    std::stable_sort (collections.begin(), collections.end(),
                      [] (const juce::String& a, const juce::String& b) { return lower (a).compare (lower (b)) < 0; });

    // Only a user category can be named like a filter; its entry says which it is,
    // and never reads like another category either.
    auto taken = filterLabels;
    taken.addArray (collections);
    // For example, a user category "Legacy" under "My presets" collides with the Legacy filter and
    // becomes "Legacy (my category)". The suffix is appended again if that text is taken too.
    // categoryCollections keeps the raw name, which filter() compares with.
    for (int i = 0; i < collections.size(); ++i)
    {
        auto label = collections[i];
        if (filterLabels.contains (label))
        {
            do
                label << " (my category)";
            while (taken.contains (label));
            taken.add (label);
        }
        category.addItem (label, firstCollectionId + i);
    }
    categoryCollections = collections;

    // Priority: a fixed id still present, then the held collection at its new id, then the
    // remembered text. In the text loop the last matching item wins.
    int chosen = 1;
    if (keptId > 1 && keptId < firstCollectionId && category.indexOfItemId (keptId) >= 0)
        chosen = keptId;
    else if (keptId >= firstCollectionId && collections.contains (keptCollection))
        chosen = firstCollectionId + collections.indexOf (keptCollection);
    else if (keptText.isNotEmpty())
        for (int i = 0; i < category.getNumItems(); ++i)
            if (category.getItemText (i) == keptText)
                chosen = category.getItemId (i);
    category.setSelectedId (chosen, juce::dontSendNotification);
}

bool PresetBrowser::matches (std::size_t index, const juce::StringArray& tokens) const
{
    // A token holds no space, so it can never run across the spaces that join
    // the fields: looking in each part is the same as looking in the whole text.
    const auto& d = derived[index];
    const auto& e = entries[index];
    // User presets outside "My presets" are searched under "my presets" instead of their own
    // category, matching what their rows show.
    const bool userOutsideMine = e.factoryIndex < 0 && sourceId() != 3;
    const auto& collection = userOutsideMine ? myPresetsLower : d.lowerCollection;
    // Every token must appear in one of the fields.
    for (const auto& t : tokens)
        if (! d.lowerHead.contains (t) && ! collection.contains (t) && ! d.lowerTail.contains (t))
            return false;
    return true;
}

void PresetBrowser::filter()
{
    auto& preferences = processor.browserPreferences;

    // The selection to restore is the current row, otherwise the remembered id in the main browser
    // or the current preset in the picker.
    juce::String keep;
    if (const auto* e = selected())
        keep = e->preset.uuid;
    else if (! perVoice())
        keep = preferences.selectedId;
    else
        keep = loadedUuid;

    rebuilding = true;
    visible.clear();

    // Words split at spaces, tabs and line breaks only; quotes mean nothing.
    juce::StringArray tokens;
    // No quote characters are given, so quotes are plain text. The empty tokens that repeated
    // separators leave are removed below.
    tokens.addTokens (lower (search.getText()), " \t\r\n", {});
    for (int i = tokens.size(); --i >= 0;)
        if (talvery::text::trim (tokens[i]).isEmpty())
            tokens.remove (i);

    const int c = category.getSelectedId();
    const auto chosenCollection = c >= firstCollectionId ? categoryCollections[c - firstCollectionId] : juce::String();
    const auto catalog = factoryCatalog();
    // The first 20 catalog entries, or all of them if there are fewer, make up the "Signature &
    // Showcase" category (id 3).
    const auto signature = catalog.first (std::min<std::size_t> (20, catalog.size()));
    const auto inSignature = [&] (int f) { return std::find (signature.begin(), signature.end(), f) != signature.end(); };
    const int mode = inputMode.getSelectedId();
    const bool favouritesOnlyOn = ! perVoice() && favoritesOnly.getToggleState();
    const bool recentOnlyOn = ! perVoice() && recentOnly.getToggleState();

    int scopeSize = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        if (! sourceContains (e))
            continue;
        // The count's denominator is the number of entries the source and category rules admit,
        // before the other filters. For example, "12 / 291 legacy presets".
        ++scopeSize;
        if (c == 3 && ! inSignature (e.factoryIndex))
            continue;
        if (c >= firstCollectionId)
        {
            // Factory entries use the cached collection; a user entry's collection depends on the
            // current source, so it is worked out each time.
            const auto& collection = e.factoryIndex >= 0 ? derived[i].factoryCollection : entryCollection (e);
            if (collection != chosenCollection)
                continue;
        }
        // "Audio ready" (2) drops MIDI presets and "MIDI required" (3) keeps only them.
        if ((mode == 2 && derived[i].midi) || (mode == 3 && ! derived[i].midi))
            continue;
        if (favouritesOnlyOn && ! preferences.favorites.contains (e.preset.uuid))
            continue;
        if (recentOnlyOn && ! preferences.recents.contains (e.preset.uuid))
            continue;
        if (! tokens.isEmpty() && ! matches (i, tokens))
            continue;
        visible.push_back ((int) i);
    }

    // With "Recent" on, rows follow their position in the recents list; the stable sort keeps
    // catalog order among ties.
    if (recentOnlyOn)
        std::stable_sort (visible.begin(), visible.end(), [&] (int a, int b) {
            return preferences.recents.indexOf (entries[(std::size_t) a].preset.uuid)
                   < preferences.recents.indexOf (entries[(std::size_t) b].preset.uuid);
        });

    // The content is updated before selecting. The row whose uuid matches `keep` is selected, or
    // row 0 if none does. Selecting fires selectedRowsChanged while `rebuilding` is still set.
    list.updateContent();
    list.deselectAllRows();
    if (! visible.empty())
    {
        int row = 0;
        for (int r = 0; r < (int) visible.size(); ++r)
            if (entries[(std::size_t) visible[(std::size_t) r]].preset.uuid == keep)
                row = r;
        list.selectRow (row, false, true);
    }

    // The button is shown only in the picker or under "My presets", and it is lit while an
    // originals filter (2 or 4) is active.
    legacy.setVisible (perVoice() || sourceId() == 3);
    legacy.setToggleState (c == 2 || c == 4, juce::dontSendNotification);

    count.setText (juce::String ((int) visible.size()) + " / " + juce::String (scopeSize)
                       + (c == 2 ? " legacy presets" : " presets"),
                   juce::dontSendNotification);

    if (! perVoice())
    {
        const int s = sourceId();
        allSource.setToggleState (s == 1, juce::dontSendNotification);
        factorySource.setToggleState (s == 2, juce::dontSendNotification);
        userSource.setToggleState (s == 3, juce::dontSendNotification);
        // The count covers every user preset in the library, whatever the filters.
        const auto users = std::count_if (entries.begin(), entries.end(), [] (const Entry& e) { return e.factoryIndex < 0; });
        userSource.setButtonText ("My presets (" + juce::String ((int) users) + ")");
    }

    // `rebuilding` is cleared before the view is remembered, so the final selection and scroll are
    // the ones saved.
    rebuilding = false;
    rememberView();
    details();
    list.repaint();
}

void PresetBrowser::sourceFilter (int newSource)
{
    // The picker has no source, favourites or recents to reset.
    if (! perVoice())
    {
        source.setSelectedId (newSource, juce::dontSendNotification);
        favoritesOnly.setToggleState (false, juce::dontSendNotification);
        recentOnly.setToggleState (false, juce::dontSendNotification);
    }
    search.setText ({}, false);
    category.setSelectedId (1, juce::dontSendNotification);
    inputMode.setSelectedId (1, juce::dontSendNotification);
    // The category menu is rebuilt for the new source after the reset to id 1, and the list is
    // then filtered once.
    updateCategories();
    filter();
}
} // namespace talvery::ui
