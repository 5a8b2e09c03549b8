#include "core/BrowserStore.h"

namespace talvery
{
juce::Result BrowserStore::load (const juce::File& preferencesFile)
{
    loadAttempted = true;
    file = preferencesFile;
    return juce::Result::fail ("Browser preferences are not read by this build.");
}

juce::Result BrowserStore::save() const
{
    return juce::Result::fail ("Browser preferences are not saved by this build.");
}

void BrowserStore::used (const juce::String& uuid)
{
    recents.removeString (uuid, false);
    recents.insert (0, uuid);
    while (recents.size() > maxRecents)
        recents.remove (recents.size() - 1);
}

void BrowserStore::toggle (const juce::String& uuid)
{
    const int at = favorites.indexOf (uuid, false);
    if (at >= 0)
        favorites.remove (at);
    else if (favorites.size() < maxFavorites)
        favorites.add (uuid);
}
} // namespace talvery
