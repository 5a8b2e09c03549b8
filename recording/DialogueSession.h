#pragma once

#include "effects/ScenarioSettings.h"
#include "recording/AudioClip.h"
#include "recording/CharacterIdentity.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace talvery::recording
{
// A game character of a dialogue session: who speaks, and how far the voice
// may move from line to line.
struct DialogueCharacter
{
    CharacterIdentity identity;
    IdentityVariation variation;
};

// One scripted line with its takes.
struct DialogueLine
{
    juce::String id;           // 32 lower-case hex digits, unique in the session
    juce::String characterId;  // identity id of the speaking character
    juce::String text;         // at most 4000 characters, kept exactly as entered
    juce::String locale = "und";
    juce::String productionId; // optional; unique per language
    game::ScenarioSettings scene;
    juce::StringArray takes;   // take file names in the takes folder, oldest first, at most 32
    std::int32_t selectedTake = -1; // -1 exactly when there are no takes
    std::int32_t revision = 1;      // raised with every change of take or wording
    bool approved = false;
};

// The production document of a game's spoken lines. Plain values: a copy
// shares nothing with its source.
struct DialogueSession
{
    juce::String id;   // 32 lower-case hex digits
    juce::String name; // not blank, at most 80 characters
    std::int32_t generation = 0; // saves so far; 0 = never saved
    std::vector<DialogueCharacter> characters; // at most 64
    std::vector<DialogueLine> lines;           // at most 256, in script order

    // The first character whose identity id equals `characterId`, or null.
    const DialogueCharacter* character (const juce::String& characterId) const;
};

inline constexpr int maxSessionBytes = 8388608;
inline constexpr int maxDialogueTakes = 32;

// A new random UUID as 32 lower-case hex digits.
juce::String newDialogueId();

// The name and the locale in lower case, joined by "/".
juce::String productionKey (const juce::String& name, const juce::String& locale);

// 32 lower-case hex digits, "." and "wav" in any case, and a legal file name.
bool validTake (const juce::String& name);

// The session's rules in a fixed order; the first one broken is the result.
juce::Result validate (const DialogueSession& session);

// Reads a ".tvsession" file of at most 8 MiB; `session` changes only on success.
juce::Result readDialogueSession (const juce::File& file, DialogueSession& session);

// Saves under a lock shared with other processes and with the other saves of
// this process, after checking that the file still holds this session at its
// generation. Another program holding the lock for more than 500 ms makes the
// save fail as busy. A never-saved session only creates a new file. On success the
// session's generation is the one written; on failure neither the session
// nor the file changes.
juce::Result saveDialogueSession (const juce::File& file, DialogueSession& session);

// The file of a take in the session's takes folder ("<session name>.takes"
// beside the session file), or the empty file for a name that fails validTake.
juce::File dialogueTakePath (const juce::File& sessionFile, const juce::String& take);

// Decodes `source` into a new 24-bit WAV take of `line` and selects it,
// withdrawing approval and raising the revision. `staged` receives the take's
// file once its name is known.
juce::Result stageTake (const juce::File& sessionFile, DialogueLine& line, const juce::File& source, juce::File& staged,
                        const CancelCallback& cancel);

// Stages a take for line `lineIndex` and saves the session with it. On
// success `session` is the saved session; on failure it is unchanged and the
// staged take file is gone.
juce::Result addDialogueTake (const juce::File& sessionFile, DialogueSession& session, int lineIndex, const juce::File& source,
                              const CancelCallback& cancel);
} // namespace talvery::recording
