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

// An initial export of `lines` lines (range 0) with stereo takes of range 1
// milliseconds; with range 2 = 1 every line holds the 4000-character text of
// the largest session (2500 characters above U+FFFF), so the manifest nears
// 8 MiB. "afterLastLineMs": from the last line's progress to the end (the
// importer files, START-HERE.txt and the manifest).
void dialogueSessionExport (benchmark::State& state)
{
    const int lines = static_cast<int> (state.range (0));
    BenchFolder temp;
    DialogueSession session;
    juce::File file;
    if (! makeSession (temp.folder, lines, static_cast<double> (state.range (1)) / 1000.0, session, file))
    {
        state.SkipWithError ("could not build the session");
        return;
    }
    if (state.range (2) != 0)
    {
        const auto text = bench::largeSession (1).lines.front().text;
        for (auto& line : session.lines)
            line.text = text;
    }
    const double before = peakRssMiB();
    int run = 0;
    double lastLine = 0.0;
    double afterLastLine = 0.0;
    const ExportProgress progress = [&] (int done, int total) {
        if (done == total)
            lastLine = juce::Time::getMillisecondCounterHiRes();
    };
    for (auto _ : state)
    {
        const auto folder = temp.folder.getChildFile ("export" + juce::String (run++));
        const auto result = exportDialogueSession (file, session, folder, -1, false, 2.0, {}, progress);
        afterLastLine = juce::Time::getMillisecondCounterHiRes() - lastLine;
        if (result.failed())
        {
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
            return;
        }
    }
    state.counters["peakRssBeforeMiB"] = before;
    state.counters["peakRssAfterMiB"] = peakRssMiB();
    state.counters["afterLastLineMs"] = afterLastLine;
    state.counters["manifestBytes"] = static_cast<double> (temp.folder.getChildFile ("export0/session_export.json").getSize());
}
BENCHMARK (dialogueSessionExport)
    ->ArgNames ({ "lines", "takeMs", "longText" })
    ->Args ({ 10, 5000, 0 })
    ->Args ({ 256, 100, 1 })
    ->Unit (benchmark::kSecond)
    ->Iterations (1);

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
