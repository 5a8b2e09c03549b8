#pragma once

#include "core/SaveLock.h"
#include "support/TempFolder.h"

#include <juce_core/juce_core.h>

namespace talvery::test
{
// The lock file a save of browser preferences holds beside them while it
// runs (gone again when the save ends).
inline juce::File browserLockFile (const juce::File& preferences) { return lockFileBeside (preferences); }

// Where the last earlier build kept that lock file: the account's lock folder.
inline juce::File accountBrowserLockFile (const juce::File& preferences)
{
    return saveLockFile (saveLockName ("TalveryBrowser-", preferences));
}

// Where the builds before it kept it: the folder every account shares.
inline juce::File sharedBrowserLockFile (const juce::File& preferences)
{
    return sharedSaveLockFile (saveLockName ("TalveryBrowser-", preferences));
}

// A folder for one test's preferences files.
class PreferencesFolder
{
public:
    // In memory (/dev/shm) when asked and available, as TempFolder.
    explicit PreferencesFolder (bool inMemory = false) : folder (inMemory) {}

    // A preferences file at this path inside the folder.
    juce::File child (const juce::String& relativePath) const { return folder.child (relativePath); }

    TempFolder folder;
    const juce::File file = child ("preset-browser.json");
};
} // namespace talvery::test
