#include "core/PresetStore.h"
#include "recording/DialogueExport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <memory>

namespace
{
using namespace talvery;
using namespace talvery::recording;

struct ExportBenchFolder
{
    ~ExportBenchFolder()
    {
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.tvsession"))
        {
            const auto lockName = "TalveryDialogue-" + juce::String::toHexString (file.getFullPathName().toLowerCase().hashCode64());
            juce::File ("/var/tmp").getChildFile (lockName).deleteFile();
            juce::File ("/tmp").getChildFile (lockName).deleteFile();
        }
        folder.deleteRecursively();
    }

    juce::File folder = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("talvery-bench-" + juce::Uuid().toString());
        f.createDirectory();
        return f;
    }();
};

void writeSpeech (const juce::File& file, double seconds)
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
bool makeSession (const juce::File& folder, int lines, double seconds, DialogueSession& session, juce::File& file)
{
    session.id = "00112233445566778899aabbccddeeff";
    session.name = "Benchmark";
    DialogueCharacter character;
    character.identity.id = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    character.identity.name = "Captain Vale";
    character.identity.family = "Crew";
    character.identity.voice = PresetStore::factory (46);
    session.characters.push_back (character);
    file = folder.getChildFile ("Bench.tvsession");
    const auto source = folder.getChildFile ("take.wav");
    writeSpeech (source, seconds);
    for (int i = 0; i < lines; ++i)
    {
        DialogueLine line;
        line.id = juce::String::toHexString (i + 1).paddedLeft ('0', 32);
        line.characterId = character.identity.id;
        line.text = "Line " + juce::String (i + 1);
        line.scene = { game::Scenario::helmet, 80.0f, 25.0f, 10.0f, 40.0f, 60.0f };
        session.lines.push_back (line);
        if (addDialogueTake (file, session, i, source, {}).failed())
            return false;
    }
    return true;
}

double peakRssMiB()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return static_cast<double> (usage.ru_maxrss) / 1024.0;
}

// An initial export of ten lines with 5-second stereo takes.
void dialogueSessionExport (benchmark::State& state)
{
    ExportBenchFolder temp;
    DialogueSession session;
    juce::File file;
    if (! makeSession (temp.folder, 10, 5.0, session, file))
    {
        state.SkipWithError ("could not build the session");
        return;
    }
    const double before = peakRssMiB();
    int run = 0;
    for (auto _ : state)
    {
        const auto folder = temp.folder.getChildFile ("export" + juce::String (run++));
        const auto result = exportDialogueSession (file, session, folder, -1, false, 2.0, {}, {});
        if (result.failed())
        {
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
            return;
        }
    }
    state.counters["peakRssBeforeMiB"] = before;
    state.counters["peakRssAfterMiB"] = peakRssMiB();
}
BENCHMARK (dialogueSessionExport)->Unit (benchmark::kSecond)->Iterations (1);

// One audition of a 30-second take: two renders and the level matching.
void dialogueAudition30s (benchmark::State& state)
{
    ExportBenchFolder temp;
    DialogueSession session;
    juce::File file;
    if (! makeSession (temp.folder, 1, 30.0, session, file))
    {
        state.SkipWithError ("could not build the session");
        return;
    }
    for (auto _ : state)
    {
        juce::String error;
        const auto clips = dialogueAuditions (file, session, 0, error, {});
        if (clips[0] == nullptr)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        benchmark::DoNotOptimize (clips);
    }
}
BENCHMARK (dialogueAudition30s)->Unit (benchmark::kSecond)->Iterations (1);
} // namespace
