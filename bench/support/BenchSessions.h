#pragma once

// The dialogue sessions and folders the benchmarks of the session file, the
// exports and the dialogue page share.
#include "core/PresetStore.h"
#include "core/SaveLock.h"
#include "recording/DialogueSession.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace talvery::bench
{
inline juce::String hexName (int n) { return juce::String::toHexString (n).paddedLeft ('0', 32); }

// A session just under the 8 MiB file limit: 16 characters and 256 lines of
// 4000 characters, 2500 of them above U+FFFF (12 bytes each once escaped),
// every line with takes, a scene and a production ID. Fewer lines make a
// smaller file of the same make (32 lines: about 1 MB). Without long texts
// each line says "Line " and its number (64 characters, 256 lines: 430 KB).
inline recording::DialogueSession largeSession (int lines = 256, int characters = 16, bool longTexts = true)
{
    recording::DialogueSession session;
    session.id = "00112233445566778899aabbccddeeff";
    session.name = "Benchmark";
    for (int c = 0; c < characters; ++c)
    {
        recording::DialogueCharacter character;
        character.identity.id = hexName (0x1000 + c);
        character.identity.name = "Character " + juce::String (c);
        character.identity.family = "Crew";
        character.identity.voice = talvery::PresetStore::factory (c * 20 % 353);
        session.characters.push_back (character);
    }
    const auto text = juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x98\x80"), 2500) + juce::String::repeatedString ("Line ", 300);
    for (int i = 0; i < lines; ++i)
    {
        recording::DialogueLine line;
        line.id = hexName (i + 1);
        line.characterId = hexName (0x1000 + i % characters);
        line.text = longTexts ? text : "Line " + juce::String (i + 1);
        line.locale = i % 2 == 0 ? "en-GB" : "fr";
        line.productionId = "VO_" + juce::String (i);
        line.scene.type = talvery::game::Scenario::helmet;
        for (int t = 0; t < 8; ++t)
            line.takes.add (hexName (0x100000 + i * 32 + t) + ".wav");
        line.selectedTake = 7;
        line.revision = 3;
        session.lines.push_back (line);
    }
    return session;
}

// Removes the lock file that saves of the session left in the account's lock folder.
inline void removeSaveLock (const juce::File& session) { saveLockFile (saveLockName ("TalveryDialogue-", session)).deleteFile(); }

// A temporary folder for sessions and exports; the lock files of the
// sessions saved in it go with it.
struct BenchFolder
{
    ~BenchFolder()
    {
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.tvsession"))
        {
            removeSaveLock (file);
        }
        folder.deleteRecursively();
    }

    juce::File folder = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("talvery-bench-" + juce::Uuid().toString());
        f.createDirectory();
        return f;
    }();
};

inline void writeSpeech (const juce::File& file, double seconds)
{
    const int n = static_cast<int> (seconds * 48000.0);
    juce::AudioBuffer<float> audio (2, n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            audio.setSample (c, i, 0.3f * std::sin (0.0157f * static_cast<float> (i)) * std::sin (0.0002f * static_cast<float> (i + c)));
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, n);
}

// A session of `lines` lines of one character, each with one take of `seconds`.
inline bool makeSession (const juce::File& folder, int lines, double seconds, recording::DialogueSession& session, juce::File& file)
{
    session.id = "00112233445566778899aabbccddeeff";
    session.name = "Benchmark";
    recording::DialogueCharacter character;
    character.identity.id = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    character.identity.name = "Captain Vale";
    character.identity.family = "Crew";
    character.identity.voice = talvery::PresetStore::factory (46);
    session.characters.push_back (character);
    file = folder.getChildFile ("Bench.tvsession");
    const auto source = folder.getChildFile ("take.wav");
    writeSpeech (source, seconds);
    for (int i = 0; i < lines; ++i)
    {
        recording::DialogueLine line;
        line.id = juce::String::toHexString (i + 1).paddedLeft ('0', 32);
        line.characterId = character.identity.id;
        line.text = "Line " + juce::String (i + 1);
        line.scene = { game::Scenario::helmet, 80.0f, 25.0f, 10.0f, 40.0f, 60.0f };
        session.lines.push_back (line);
        if (recording::addDialogueTake (file, session, i, source, {}).failed())
            return false;
    }
    return true;
}
} // namespace talvery::bench
