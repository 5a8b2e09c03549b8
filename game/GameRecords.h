#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace talvery::ui
{
// The Voice Chase top-ten boards, kept in one small JSON file shared by every
// instance and host on the computer. A file that fails any check is never
// overwritten: the records switch off for the life of the game page instead.
// Message thread only; adding a score holds a cross-process lock.
struct GameRecords
{
    struct Entry
    {
        int score = 0;
        int level = 1;
        juce::String date;
        juce::String nick;
    };

    juce::File file;            // empty: the records live in memory only
    std::vector<Entry> current; // rules 2, best first, at most 10
    std::vector<Entry> classic; // rules 1 (kept from older files), best first, at most 10
    juce::String message;       // the last records problem, empty when none
    juce::String lastNickname = "Player";
    bool available = true;      // cleared for good by a load that finds the file invalid

    // 1 to 16 letters, digits, inner spaces, ".", "_" and "-", whatever locale
    // the host process runs in.
    static bool validNick (const juce::String& nick);

    // True when the file is unset, missing or read; false when it is invalid.
    bool load();

    // Stores a new current-rules entry and rewrites the file under the lock.
    bool add (int score, int level, const juce::String& nick);
};

// "voice-chase-scores.json" in the plug-in's configuration folder.
juce::File recordsLocation();

inline constexpr const char* recordsInvalidMessage = "Local records invalid; original file preserved.";
inline constexpr const char* recordsBusyMessage = "Local records busy; session score retained.";
inline constexpr const char* recordsSaveFailedMessage = "Could not save local records; previous file preserved.";
} // namespace talvery::ui
