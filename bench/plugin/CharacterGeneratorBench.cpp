#include "recording/CharacterGenerator.h"
#include "recording/CharacterIdentity.h"
#include "support/BenchSessions.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
using namespace talvery;

// The designer's largest generation job: 100 variants spread over every family's
// recipes (mode 1: 32 factory presets built once each, then 100 spreads and identifiers).
void characterVariantsAllFamilies (benchmark::State& state)
{
    const ui::State current;
    const Parameters gains {};
    for (auto _ : state)
        benchmark::DoNotOptimize (recording::characterVariants (current, gains, 1, 100, 35.0f, 1202, false).size());
}
BENCHMARK (characterVariantsAllFamilies)->Unit (benchmark::kMillisecond)->MinTime (0.5);

// 100 variants of the current voice: the spread and identifier alone.
void characterVariantsCurrentVoice (benchmark::State& state)
{
    const ui::State current;
    const Parameters gains {};
    for (auto _ : state)
        benchmark::DoNotOptimize (recording::characterVariants (current, gains, 0, 100, 35.0f, 1202, false).size());
}
BENCHMARK (characterVariantsCurrentVoice)->Unit (benchmark::kMicrosecond)->MinTime (0.5);

recording::CharacterIdentity benchIdentity()
{
    recording::CharacterIdentity identity;
    identity.id = "5c1d0e6f7a8b49c0a1b2c3d4e5f60718";
    identity.name = "Warden";
    identity.family = "Horror";
    identity.voice = PresetStore::factory (34);
    return identity;
}

// 100 per-line variants of one character (the identity check included).
void identityVariantsHundred (benchmark::State& state)
{
    const auto identity = benchIdentity();
    recording::IdentityVariation variation;
    variation.lockPitch = variation.lockFormant = variation.lockAnatomy = false;
    variation.varySpace = true;
    for (auto _ : state)
        benchmark::DoNotOptimize (recording::identityVariants (identity, variation, 100, 1202, "line-0001").size());
}
BENCHMARK (identityVariantsHundred)->Unit (benchmark::kMicrosecond)->MinTime (0.5);

// A profile padded with whitespace to the 256 KiB limit: the byte scan, the
// JSON parse, the embedded preset's decode and the identity's round-trip check.
void decodeCharacterProfile256KiB (benchmark::State& state)
{
    std::string text = recording::encodeCharacter (benchIdentity(), {}).toStdString();
    text.insert (text.size() - 1, static_cast<std::size_t> (recording::maxProfileBytes) - text.size(), ' ');
    const auto profile = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
    recording::CharacterIdentity identity;
    recording::IdentityVariation variation;
    for (auto _ : state)
        benchmark::DoNotOptimize (recording::decodeCharacter (profile, identity, variation).wasOk());
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations()) * recording::maxProfileBytes);
}
BENCHMARK (decodeCharacterProfile256KiB)->Unit (benchmark::kMicrosecond)->MinTime (0.5);

// A text of `lines` lines ending in a line feed (each with a two-byte character),
// 8 MiB at 100,000 lines.
juce::String linesOfText (int lines)
{
    constexpr std::int64_t fullSize = 8388608;
    constexpr std::int64_t fullLines = 100000;
    std::string text;
    text.reserve (static_cast<std::size_t> (fullSize * lines / fullLines + 1));
    for (std::int64_t i = 0; i < lines; ++i)
    {
        const auto end = static_cast<std::size_t> ((i + 1) * fullSize / fullLines);
        text += "Zo\xc3\xab, line " + std::to_string (i) + ": ";
        text.append (end - 1 - text.size(), 'x');
        text += '\n';
    }
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

// A new file written by saveNewText: every line feed becomes CR LF, or (range 1 = 1) the bytes go as they are.
void saveNewTextLines (benchmark::State& state)
{
    const auto text = linesOfText (static_cast<int> (state.range (0)));
    const auto lineEnds = state.range (1) == 0 ? recording::LineEnds::crLf : recording::LineEnds::asWritten;
    bench::BenchFolder temp;
    const auto file = temp.folder.getChildFile ("text.txt");
    for (auto _ : state)
    {
        state.PauseTiming();
        file.deleteFile();
        state.ResumeTiming();
        if (const auto result = recording::saveNewText (file, text, lineEnds); result.failed())
        {
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
            return;
        }
    }
    state.counters["file_bytes"] = static_cast<double> (file.getSize());
}
BENCHMARK (saveNewTextLines)
    ->ArgNames ({ "lines", "asWritten" })
    ->ArgsProduct ({ { 6250, 25000, 100000 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (0.5);
} // namespace
