#include "recording/CharacterGenerator.h"
#include "recording/CharacterIdentity.h"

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
} // namespace
