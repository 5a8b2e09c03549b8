#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace talvery
{
// What the preset browser and the editor remember between uses: favourite and
// recent presets, the user's preset files, the browser's last view and the
// editor's scale. The processor owns one for its whole life. Message thread only.
class BrowserStore
{
public:
    static constexpr int maxFavorites = 230;
    static constexpr int maxRecents = 20;
    static constexpr int maxUserFiles = 128;
    static constexpr int maxFileBytes = 65536;
    static constexpr int maxIdLength = 80;
    static constexpr int maxSearchLength = 160;
    static constexpr int maxPathLength = 1024;

    // Binds the file and reads it. No file is success with nothing read. A file
    // that fails any check changes nothing in memory and switches the store into
    // preserve mode: `save` refuses from then on, so the file stays for the user.
    // Changes to the lists not saved yet stand on the lists as read.
    juce::Result load (const juce::File& preferencesFile);

    // Writes the preferences as one line of JSON through a temporary file
    // beside the bound file, creating its folder. No bound file: success,
    // nothing written. Other instances (in this host or another program) save
    // the same file, so under the file's save lock the file is read as it is
    // now and the changes this store made to the lists since its last save
    // (the operations below, in the order they were made) are applied to what
    // it holds; the view fields and the scale are this store's. An addition
    // that no longer fits is left out. On success the lists hold what was
    // written and the changes are done with; on failure they are kept for a
    // later save. A file gone meanwhile gets this store's lists in full; one
    // that no longer loads is never written over. A file another program
    // replaces between the read and the write is read again and the changes
    // applied to it (three reads at most). Whatever `load` would refuse
    // is left out (a list entry, a list's excess, a value out of range), so
    // one bad field never costs the others at the next start.
    juce::Result save();

    // The changes to the three lists. Each is recorded for the next save, so
    // change the lists only through these: a list edited directly is written
    // only where the file is gone. The strings are taken by value, so an
    // entry of the store's own lists may be passed.

    // Adds a preset file the user chose, by the rules `load` applies: an
    // absolute path ending in ".tvpreset" (any letter case) of 1 to 1024
    // characters, while fewer than 128 files are held. A path already held is
    // success and adds nothing.
    bool addUserFile (juce::String path);

    // Forgets a preset file. One this store added since its last save is
    // taken back: the save then leaves the file's entry, if another instance
    // added the path too, as it is.
    void removeUserFile (juce::String path);

    // Moves the uuid to the front of the recents, keeping at most 20.
    void used (juce::String uuid);

    // Empties the recents. The save removes the entries this store held, not
    // those other instances used since.
    void clearRecents();

    // Adds the uuid to the favourites or removes it; a full list takes no more.
    void toggle (juce::String uuid);

    juce::StringArray favorites;
    juce::StringArray recents;
    juce::StringArray userFiles;
    juce::String selectedId;
    juce::String search;
    juce::String collection;
    juce::String lastError;
    float uiScale = 1.0f;
    int source = 1;
    int inputMode = 1;
    int scrollY = 0;
    bool favoritesOnly = false;
    bool recentOnly = false;
    bool fitToScreen = true;
    juce::File file;
    bool loadAttempted = false;
    bool saveAllowed = true;

private:
    struct Change
    {
        enum class Kind
        {
            favoriteAdded,
            favoriteRemoved,
            used,
            recentRemoved,
            userFileAdded,
            userFileRemoved
        };
        Kind kind;
        juce::String entry;
    };

    // Applies the change to `lists` by the lists' rules; the one way every
    // list changes, here and in the file a save reads.
    static void apply (const Change& change, BrowserStore& lists);

    // Applies the change here and keeps it for the next save.
    void record (Change change);

    // This store's changes to the lists since its last save, in order.
    std::vector<Change> changes;
};
} // namespace talvery
