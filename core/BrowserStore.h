#pragma once

#include <juce_core/juce_core.h>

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
    juce::Result load (const juce::File& preferencesFile);

    // Writes the preferences as one line of JSON through a temporary file
    // beside the bound file, creating its folder. No bound file: success,
    // nothing written. Other instances (in this host or another program) save
    // the same file, so under the file's save lock the file is read as it is
    // now and only what this store changed since it last read or wrote it is
    // applied: favourites and user files added or removed, presets used,
    // recents cleared; the view fields and the scale are this store's. The
    // lists keep their order rules and limits, so an addition that no longer
    // fits is left out. On success the lists hold what was written. A file
    // gone meanwhile gets this store's lists in full; one that no longer loads
    // is never written over. Whatever `load` would refuse is left out (a list
    // entry, a list's excess, a value out of range), so one bad field never
    // costs the others at the next start.
    juce::Result save();

    // Adds a preset file the user chose, by the rules `load` applies: an
    // absolute path ending in ".tvpreset" (any letter case) of 1 to 1024
    // characters, while fewer than 128 files are held. A path already held is
    // success and adds nothing.
    bool addUserFile (const juce::String& path);

    // Moves the uuid to the front of the recents, keeping at most 20.
    void used (const juce::String& uuid);

    // Adds the uuid to the favourites or removes it; a full list takes no more.
    void toggle (const juce::String& uuid);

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
    // The lists as this store last read them from the file or wrote them:
    // what changed since is this store's own doing. Empty until a file was read.
    juce::StringArray syncedFavorites, syncedRecents, syncedUserFiles;
};
} // namespace talvery
