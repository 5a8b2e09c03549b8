#pragma once

#include "core/SaveLock.h"
#include "support/TempFolder.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace talvery::test
{
// The empty file that JUCE's inter-process lock of a browser preferences
// file leaves in the system's temp folder (/var/tmp on Linux).
inline juce::File browserLockFile (const juce::File& preferences)
{
    const juce::File varTmp ("/var/tmp");
    return (varTmp.isDirectory() ? varTmp : juce::File ("/tmp")).getChildFile (saveLockName ("TalveryBrowser-", preferences));
}

// A folder for one test's preferences files; the lock files their saves
// leave behind go with it.
class PreferencesFolder
{
    std::vector<juce::File> files; // first: `file` below registers itself here

public:
    ~PreferencesFolder()
    {
        for (const auto& f : files)
            browserLockFile (f).deleteFile();
    }

    // A preferences file at this path inside the folder.
    juce::File child (const juce::String& relativePath)
    {
        files.push_back (folder.child (relativePath));
        return files.back();
    }

    TempFolder folder;
    const juce::File file = child ("preset-browser.json");
};
} // namespace talvery::test
