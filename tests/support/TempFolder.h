#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace talvery::test
{
// A fresh, empty folder for one test, removed with everything in it afterwards.
class TempFolder
{
public:
    // In memory (/dev/shm) when asked and available: for tests that write many files.
    // mkdtemp: test processes run side by side and must never share a folder.
    explicit TempFolder (bool inMemory = false)
    {
        const auto base = inMemory && juce::File ("/dev/shm").isDirectory() ? juce::File ("/dev/shm")
                                                                            : juce::File::getSpecialLocation (juce::File::tempDirectory);
        std::string path = base.getChildFile ("talvery-test-XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp (path.data()) != nullptr)
            folder = juce::File (path);
    }

    ~TempFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const juce::File& get() const noexcept { return folder; }
    juce::File child (const juce::String& name) const { return folder.getChildFile (name); }

    // Names of everything in the folder, hidden files included.
    juce::StringArray listing() const
    {
        juce::StringArray names;
        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (entry.getFileName());
        names.sort (false);
        return names;
    }

private:
    juce::File folder;
};

// Exact bytes, no text conversion either way.
inline void writeBytes (const juce::File& file, const std::string& bytes)
{
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
}

inline std::string readBytes (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}
} // namespace talvery::test
