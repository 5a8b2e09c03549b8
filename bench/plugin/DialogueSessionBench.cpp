#include "support/BenchSessions.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace
{
using namespace talvery::recording;
using talvery::bench::largeSession;

// Saves the session once into a fresh folder; the file the read and save benchmarks use.
struct SavedSession
{
    explicit SavedSession (int lines = 256, int characters = 16, bool longTexts = true)
    {
        std::string path = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("talvery-bench-XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp (path.data()) != nullptr)
            folder = juce::File (path);
        file = folder.getChildFile ("Bench.tvsession");
        session = largeSession (lines, characters, longTexts);
        saved = saveDialogueSession (file, session);
    }

    // The folder, and the lock file the saves left in the account's lock folder.
    ~SavedSession()
    {
        talvery::bench::removeSaveLock (file);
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
    SavedSession saved (static_cast<int> (state.range (0)), static_cast<int> (state.range (1)), state.range (2) != 0);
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
// Sessions of 32 and 256 long lines (1 MB and 8 MiB), and the 430 KB session of
// 64 characters and 256 short lines.
void sessionSizes (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "lines", "characters", "longTexts" })->Args ({ 32, 16, 1 })->Args ({ 256, 16, 1 })->Args ({ 256, 64, 0 });
}
BENCHMARK (dialogueSessionSave)->Apply (sessionSizes)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// The first save of a session never saved (generation 0): nothing to read
// back, and the new file is created through saveNewText.
void dialogueSessionFirstSave (benchmark::State& state)
{
    talvery::bench::BenchFolder temp;
    const auto unsaved = largeSession (static_cast<int> (state.range (0)), static_cast<int> (state.range (1)), state.range (2) != 0);
    const auto file = temp.folder.getChildFile ("First.tvsession");
    for (auto _ : state)
    {
        state.PauseTiming();
        file.deleteFile();
        auto session = unsaved;
        state.ResumeTiming();
        if (const auto result = saveDialogueSession (file, session); result.failed())
        {
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
            return;
        }
    }
    state.counters["file_bytes"] = static_cast<double> (file.getSize());
}
BENCHMARK (dialogueSessionFirstSave)->Apply (sessionSizes)->Unit (benchmark::kMillisecond)->MinTime (2.0);
} // namespace
