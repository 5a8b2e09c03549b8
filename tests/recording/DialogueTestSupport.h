#pragma once

#include "core/PresetStore.h"
#include "recording/DialogueSession.h"

#include "CharacterTestSupport.h"
#include "ClipFixtures.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <thread>
#include <vector>

namespace talvery::recording::testing
{
inline const juce::String sessionId = "00112233445566778899aabbccddeeff";
inline const juce::String heroId = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
inline const juce::String guardId = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

// The control characters and the character above U+FFFF of the python check.
inline juce::String freeText() { return juce::String::fromUTF8 ("Stop\x01 right\x07 there \xf0\x9f\x98\x80!"); }
inline juce::String freeName() { return juce::String::fromUTF8 ("Vale\x07 \xf0\x9f\x98\x80\x01"); }

inline juce::String hexName (int n) { return juce::String::toHexString (n).paddedLeft ('0', 32); }

inline DialogueCharacter sampleCharacter (const juce::String& id, const juce::String& name, int factory)
{
    DialogueCharacter character;
    character.identity.id = id;
    character.identity.name = name;
    character.identity.family = "Crew";
    character.identity.voice = PresetStore::factory (factory);
    character.variation.strength = 72.5f;
    character.variation.varySpace = true;
    return character;
}

inline DialogueLine sampleLine (const juce::String& id, const juce::String& characterId, const juce::String& text)
{
    DialogueLine line;
    line.id = id;
    line.characterId = characterId;
    line.text = text;
    return line;
}

// Two characters and two lines that use most fields: a production ID, a
// scene, takes with a selection, a raised revision and an approval.
inline DialogueSession sampleSession()
{
    DialogueSession session;
    session.id = sessionId;
    session.name = "Dock Ambush";
    session.characters.push_back (sampleCharacter (heroId, "Captain Vale", 46));
    session.characters.push_back (sampleCharacter (guardId, "Gate Guard", 12));

    auto first = sampleLine (hexName (1), heroId, "Hold the line!");
    first.locale = "en-GB";
    first.productionId = "Hero_01";
    first.scene = { game::Scenario::helmet, 80.0f, 25.5f, 10.0f, 40.0f, 60.0f };
    first.takes = { hexName (0xa1) + ".wav", hexName (0xa2) + ".WAV" };
    first.selectedTake = 1;
    first.revision = 3;
    first.approved = true;
    session.lines.push_back (first);
    session.lines.push_back (sampleLine (hexName (2), guardId, "  Who goes there?  "));
    return session;
}

// Field by field: the struct's padding byte holds whatever its copy left there.
inline bool sameVariation (const IdentityVariation& a, const IdentityVariation& b)
{
    return std::memcmp (&a.strength, &b.strength, sizeof (float)) == 0
           && std::memcmp (&a.diversity, &b.diversity, sizeof (float)) == 0 && a.lockPitch == b.lockPitch
           && a.lockFormant == b.lockFormant && a.lockAnatomy == b.lockAnatomy && a.varyTone == b.varyTone
           && a.varyTexture == b.varyTexture && a.varySpace == b.varySpace && a.varyLevel == b.varyLevel;
}

inline void expectSameSession (const DialogueSession& a, const DialogueSession& b)
{
    EXPECT_EQ (a.id, b.id);
    EXPECT_EQ (a.name, b.name);
    EXPECT_EQ (a.generation, b.generation);
    ASSERT_EQ (a.characters.size(), b.characters.size());
    for (std::size_t i = 0; i < a.characters.size(); ++i)
    {
        const auto& x = a.characters[i];
        const auto& y = b.characters[i];
        EXPECT_EQ (x.identity.id, y.identity.id);
        EXPECT_EQ (x.identity.name, y.identity.name);
        EXPECT_EQ (x.identity.family, y.identity.family);
        expectSamePreset (x.identity.voice, y.identity.voice);
        EXPECT_TRUE (sameVariation (x.variation, y.variation));
    }
    ASSERT_EQ (a.lines.size(), b.lines.size());
    for (std::size_t i = 0; i < a.lines.size(); ++i)
    {
        const auto& x = a.lines[i];
        const auto& y = b.lines[i];
        EXPECT_EQ (x.id, y.id);
        EXPECT_EQ (x.characterId, y.characterId);
        EXPECT_EQ (x.text, y.text);
        EXPECT_EQ (x.locale, y.locale);
        EXPECT_EQ (x.productionId, y.productionId);
        EXPECT_TRUE (x.scene == y.scene);
        EXPECT_EQ (x.takes, y.takes);
        EXPECT_EQ (x.selectedTake, y.selectedTake);
        EXPECT_EQ (x.revision, y.revision);
        EXPECT_EQ (x.approved, y.approved);
    }
}

// The lock name a save of `file` uses, worked out here without JUCE: the
// 64-bit hash h * 101 + code point of the lower-case path.
inline juce::String lockNameOf (const juce::File& file)
{
    std::uint64_t hash = 0;
    const auto path = file.getFullPathName().toLowerCase();
    for (auto p = path.getCharPointer(); ! p.isEmpty();)
        hash = hash * 101u + static_cast<std::uint64_t> (p.getAndAdvance());
    char hex[24];
    std::snprintf (hex, sizeof (hex), "%llx", static_cast<unsigned long long> (hash));
    return "TalveryDialogue-" + juce::String (hex);
}

// The lock file the last earlier build's saves took, which a save still locks
// where it exists: in the account's lock folder, "~/.cache/com.juce.locks".
inline juce::File lockFileOf (const juce::File& file)
{
    return juce::File (std::getenv ("HOME")).getChildFile (".cache/com.juce.locks").getChildFile (lockNameOf (file));
}

// Where earlier builds kept it, in the folder every account shares.
inline juce::File sharedLockFileOf (const juce::File& file)
{
    const auto folder = juce::File ("/var/tmp").isDirectory() ? juce::File ("/var/tmp") : juce::File ("/tmp");
    return folder.getChildFile (lockNameOf (file));
}

// A temp folder for session files; the lock files that a holder posing as
// an earlier build leaves in the account's lock folder go with it.
struct SessionFolder
{
    juce::File file (const juce::String& name)
    {
        const auto f = temp.file (name);
        locks.push_back (lockFileOf (f));
        return f;
    }

    ~SessionFolder()
    {
        for (const auto& lock : locks)
            lock.deleteFile();
    }

    TempFolder temp;
    std::vector<juce::File> locks;
};

inline juce::File sessionCheckScript()
{
    return juce::File (TALVERY_SPEC_FIXTURES).getSiblingFile ("recording/dialogue_session_check.py");
}

inline juce::String runPython (const juce::StringArray& arguments)
{
    juce::StringArray command { TALVERY_PYTHON, sessionCheckScript().getFullPathName() };
    command.addArray (arguments);
    juce::ChildProcess process;
    if (! process.start (command))
        return "<could not start python>";
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (20000);
    return output.trim();
}
// Another program holding the save lock of a session file: the python
// check's lock mode, on the lock file beside the session; or, as a running
// earlier build holds it, on the account's lock folder's file, given the path
// in other letter case (that lock is named without regard to case). With
// `saveAfter` it saves the session at the next generation before it lets go.
class LockHolder
{
public:
    LockHolder (const juce::File& sessionFile, bool saveAfter, bool earlierBuild = false)
    {
        signals.createDirectory();
        juce::StringArray command { TALVERY_PYTHON, sessionCheckScript().getFullPathName(), earlierBuild ? "lock-earlier" : "lock",
                                    earlierBuild ? sessionFile.getFullPathName().toUpperCase() : sessionFile.getFullPathName(),
                                    signals.getFullPathName() };
        if (saveAfter)
            command.add (sessionFile.getFullPathName());
        started = child.start (command, 0);
    }

    ~LockHolder()
    {
        release();
        child.waitForProcessToFinish (10000);
    }

    // True once the lock is held (python starts slowly on a loaded machine).
    bool locked()
    {
        return started && talvery::test::waitFor ([this] { return signals.getChildFile ("locked").exists(); });
    }

    void release() { signals.getChildFile ("release").create(); }

    // Releases the lock and waits for the program to end; true when it ended.
    bool finish()
    {
        release();
        return child.waitForProcessToFinish (10000);
    }

private:
    TempFolder folder;
    juce::File signals = folder.file ("signals");
    juce::ChildProcess child;
    bool started = false;
};
} // namespace talvery::recording::testing
