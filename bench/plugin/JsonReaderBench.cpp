#include "core/JsonFiles.h"
#include "core/PresetStore.h"
#include "support/BenchSessions.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// The shared JSON reader alone (pre-scan and parse to a var), on the texts the
// plug-in reads most: every factory preset as its file text, and a session file.
void jsonFactoryPresets (benchmark::State& state)
{
    std::vector<juce::String> texts;
    std::int64_t bytes = 0;
    for (int i = 0; i < 353; ++i)
    {
        texts.push_back (talvery::PresetStore::encode (talvery::PresetStore::factory (i)));
        bytes += static_cast<std::int64_t> (texts.back().getNumBytesAsUTF8());
    }
    for (auto _ : state)
        for (const auto& text : texts)
            benchmark::DoNotOptimize (talvery::json::parseObject (text).getDynamicObject());
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations()) * bytes);
}
BENCHMARK (jsonFactoryPresets)->Unit (benchmark::kMillisecond)->MinTime (0.5);

// A session file of about 1 MB as the session writer leaves it.
void jsonSessionMegabyte (benchmark::State& state)
{
    talvery::bench::BenchFolder folder;
    auto session = talvery::bench::largeSession (32);
    const auto file = folder.folder.getChildFile ("Bench.tvsession");
    juce::String text;
    if (talvery::recording::saveDialogueSession (file, session).failed()
        || talvery::json::readText (file, std::int64_t { 8 } << 20, text) != talvery::json::Read::ok)
    {
        state.SkipWithError ("the session was not saved");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize (talvery::json::parseObject (text).getDynamicObject());
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations()) * static_cast<std::int64_t> (text.getNumBytesAsUTF8()));
}
BENCHMARK (jsonSessionMegabyte)->Unit (benchmark::kMillisecond)->MinTime (0.5);
} // namespace
