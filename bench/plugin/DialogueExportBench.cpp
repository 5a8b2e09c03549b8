#include "core/PresetStore.h"
#include "recording/DialogueExport.h"
#include "support/BenchSessions.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <memory>

namespace
{
using namespace talvery;
using namespace talvery::recording;
using bench::BenchFolder;
using bench::makeSession;
using bench::writeSpeech;

double peakRssMiB()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return static_cast<double> (usage.ru_maxrss) / 1024.0;
}

// An initial export of ten lines with 5-second stereo takes.
void dialogueSessionExport (benchmark::State& state)
{
    BenchFolder temp;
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
    BenchFolder temp;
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
