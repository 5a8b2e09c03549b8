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

    // Reads and validates the preferences file. Reading is not part of this build
    // yet: the call binds the file and reports that nothing was read.
    juce::Result load (const juce::File& preferencesFile);

    // Writing is not part of this build yet: refuses and writes nothing.
    juce::Result save() const;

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
};
} // namespace talvery
