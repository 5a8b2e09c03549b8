#include "core/PresetStore.h"
#include "recording/DialogueSession.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace
{
using namespace talvery::recording;

juce::String hexName (int n) { return juce::String::toHexString (n).paddedLeft ('0', 32); }

// A session just under the 8 MiB file limit: 16 characters and 256 lines of
// 4000 characters, 2500 of them above U+FFFF (12 bytes each once escaped),
// every line with takes, a scene and a production ID.
DialogueSession largeSession()
{
    DialogueSession session;
    session.id = "00112233445566778899aabbccddeeff";
    session.name = "Benchmark";
    for (int c = 0; c < 16; ++c)
    {
        DialogueCharacter character;
        character.identity.id = hexName (0x1000 + c);
        character.identity.name = "Character " + juce::String (c);
        character.identity.family = "Crew";
        character.identity.voice = talvery::PresetStore::factory (c * 20);
        session.characters.push_back (character);
    }
    const auto text = juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x98\x80"), 2500) + juce::String::repeatedString ("Line ", 300);
    for (int i = 0; i < 256; ++i)
    {
        DialogueLine line;
        line.id = hexName (i + 1);
        line.characterId = hexName (0x1000 + i % 16);
        line.text = text;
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

// Saves the session once into a fresh folder; the file the read and save benchmarks use.
struct SavedSession
{
    SavedSession()
    {
        std::string path = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("talvery-bench-XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp (path.data()) != nullptr)
            folder = juce::File (path);
        file = folder.getChildFile ("Bench.tvsession");
        session = largeSession();
        saved = saveDialogueSession (file, session);
    }

    // The folder, and the lock file the saves left in the system's temp folder.
    ~SavedSession()
    {
        const auto lockName = "TalveryDialogue-" + juce::String::toHexString (file.getFullPathName().toLowerCase().hashCode64());
        juce::File ("/var/tmp").getChildFile (lockName).deleteFile();
        juce::File ("/tmp").getChildFile (lockName).deleteFile();
        folder.deleteRecursively();
    }

    juce::File folder, file;
    DialogueSession session;
    juce::Result saved = juce::Result::ok();
};

void dialogueSessionRead (benchmark::State& state)
{
    SavedSession saved;
    if (saved.saved.failed())
    {
        state.SkipWithError (saved.saved.getErrorMessage().toRawUTF8());
        return;
    }
    for (auto _ : state)
    {
        DialogueSession read;
        const auto result = readDialogueSession (saved.file, read);
        if (result.failed())
        {
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
            return;
        }
        benchmark::DoNotOptimize (read.lines.size());
    }
    state.counters["file_bytes"] = static_cast<double> (saved.file.getSize());
}
BENCHMARK (dialogueSessionRead)->Unit (benchmark::kMillisecond)->MinTime (2.0);

void dialogueSessionValidate (benchmark::State& state)
{
    const auto session = largeSession();
    for (auto _ : state)
        benchmark::DoNotOptimize (validate (session).wasOk());
}
BENCHMARK (dialogueSessionValidate)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// Each save checks the file on disk (a full read), then writes the next generation.
void dialogueSessionSave (benchmark::State& state)
{
    SavedSession saved;
    if (saved.saved.failed())
    {
        state.SkipWithError (saved.saved.getErrorMessage().toRawUTF8());
        return;
    }
    for (auto _ : state)
    {
        const auto result = saveDialogueSession (saved.file, saved.session);
        if (result.failed())
        {
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
            return;
        }
    }
    state.counters["file_bytes"] = static_cast<double> (saved.file.getSize());
}
BENCHMARK (dialogueSessionSave)->Unit (benchmark::kMillisecond)->MinTime (2.0);
} // namespace
