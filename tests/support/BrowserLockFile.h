#pragma once

#include "core/SaveLock.h"
#include "support/TempFolder.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace talvery::test
{
// The empty file that the save lock of a browser preferences file leaves
// beside it.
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

// Removes the lock files of these preferences files when it goes.
struct BrowserLockFiles
{
    ~BrowserLockFiles()
    {
        for (const auto& f : files)
            browserLockFile (f).deleteFile();
    }

    std::vector<juce::File> files;
};

// A folder for one test's preferences files; the lock files their saves
// leave behind go with it.
class PreferencesFolder
{
    BrowserLockFiles locks; // first: `file` below registers itself here

public:
    // In memory (/dev/shm) when asked and available, as TempFolder.
    explicit PreferencesFolder (bool inMemory = false) : folder (inMemory) {}

    // A preferences file at this path inside the folder.
    juce::File child (const juce::String& relativePath)
    {
        locks.files.push_back (folder.child (relativePath));
        return locks.files.back();
    }

    TempFolder folder;
    const juce::File file = child ("preset-browser.json");
};
} // namespace talvery::test
