#include "core/PresetStore.h"
#include "recording/EngineExport.h"

#include "support/BenchSessions.h"
#include "support/BenchSignals.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// `seconds` of stereo voice-like audio at `rate` (the right channel a little quieter).
std::shared_ptr<talvery::recording::AudioClip> stereoClip (double rate, double seconds)
{
    const auto second = talvery::bench::voiceLikeInput (rate);
    const int length = static_cast<int> (seconds * rate);
    auto clip = std::make_shared<talvery::recording::AudioClip>();
    clip->sampleRate = rate;
    clip->name = "bench";
    clip->audio.setSize (2, length);
    for (int i = 0; i < length; ++i)
    {
        const float x = second[static_cast<std::size_t> (i) % second.size()];
        clip->audio.setSample (0, i, x);
        clip->audio.setSample (1, i, 0.8f * x);
    }
    return clip;
}

// A minute of stereo at the source rate to 48 kHz stereo: the table, the
// resampler (71 taps at 44.1 kHz, 139 at 96 kHz per output sample and
// channel) and the dither. "realtime_x": seconds of audio per second of work.
void engineAudioMinute (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    const auto clip = stereoClip (rate, 60.0);
    for (auto _ : state)
    {
        float gain = 0.0f;
        juce::String error;
        const auto out = talvery::recording::engineAudio (*clip, false, 1202, gain, error, {});
        if (out == nullptr)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        benchmark::DoNotOptimize (out->audio.getReadPointer (0));
    }
    state.counters["realtime_x"] = benchmark::Counter (static_cast<double> (state.iterations()) * 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK (engineAudioMinute)->Arg (44100)->Arg (96000)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// The 192 kHz filter table alone (275 taps x 2048 phases): four source samples
// give one output sample, so the conversion is all table.
void engineTable192k (benchmark::State& state)
{
    const auto clip = stereoClip (192000.0, 4.0 / 192000.0);
    for (auto _ : state)
    {
        float gain = 0.0f;
        juce::String error;
        const auto out = talvery::recording::engineAudio (*clip, true, 1202, gain, error, {});
        benchmark::DoNotOptimize (out.get());
    }
}
BENCHMARK (engineTable192k)->Unit (benchmark::kMillisecond)->MinTime (1.0);

// The largest dialogue pack's bundle (256 outputs: 64 lines of 4 variants, each
// source named with 200 characters) for Unity and Unreal: the checksums of its
// WAV files, the catalog, the eight importer files, the Unreal table and the readme.
void engineBundle256 (benchmark::State& state)
{
    using namespace talvery::recording;
    talvery::bench::BenchFolder temp;
    const auto folder = temp.folder;
    const EngineExportOptions options { 3, "Bench Pack", "en-GB", true };
    CharacterIdentity identity;
    identity.id = "5a0c1e7d9b3f42d6a8e1c4b7f0d2e9a3";
    identity.name = "Gate Guard";
    identity.family = "Guards";
    identity.voice = talvery::PresetStore::factory (12);
    const auto scene = talvery::game::scenarioPreset (talvery::game::Scenario::cave);

    const auto clip = stereoClip (48000.0, 0.1);
    const auto first = folder.getChildFile ("first.wav");
    juce::MemoryBlock wavBytes;
    if (exportEngineWav (*clip, first, {}).failed() || ! first.loadFileAsData (wavBytes))
    {
        state.SkipWithError ("could not write the WAV");
        return;
    }
    const auto sha = exportSha256 (first);
    first.deleteFile();

    juce::Array<juce::var> entries;
    for (int line = 1; line <= 64; ++line)
    {
        const auto source = "Scene " + juce::String (line) + " " + juce::String::repeatedString ("long source name ", 12).substring (0, 190);
        const auto lineId = engineSlug (source, 24) + "_l" + juce::String (line).paddedLeft ('0', 3);
        for (int variant = 1; variant <= 4; ++variant)
        {
            const auto asset = engineAssetName (identity.name, identity.id, scene.type, source, line, variant);
            const auto wav = "Audio/" + asset + ".wav";
            folder.getChildFile (wav).getParentDirectory().createDirectory();
            folder.getChildFile (wav).replaceWithData (wavBytes.getData(), wavBytes.getSize());
            auto* e = new juce::DynamicObject();
            e->setProperty ("source", source);
            e->setProperty ("line", line);
            e->setProperty ("variant", variant);
            e->setProperty ("wav", wav);
            e->setProperty ("assetName", asset);
            e->setProperty ("lineId", lineId);
            e->setProperty ("channels", 2);
            e->setProperty ("duration", 0.1);
            e->setProperty ("sha256", sha);
            entries.add (juce::var (e));
        }
    }

    for (auto _ : state)
    {
        state.PauseTiming();
        for (const char* written : { "engine_catalog.json", "IMPORT-ENGINES.txt" })
            folder.getChildFile (written).deleteFile();
        for (const char* tree : { "Unity", "Unreal" })
            folder.getChildFile (tree).deleteRecursively();
        state.ResumeTiming();
        if (const auto result = writeEngineBundle (folder, options, identity, scene, entries, 1202, false, entries.size()); result.failed())
        {
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
            return;
        }
    }
    state.counters["table_bytes"] = static_cast<double> (folder.getChildFile ("Unreal/dialogue_table.csv").getSize());
    state.counters["catalog_bytes"] = static_cast<double> (folder.getChildFile ("engine_catalog.json").getSize());
}
BENCHMARK (engineBundle256)->Unit (benchmark::kMillisecond)->MinTime (1.0);
} // namespace
