#pragma once

#include "effects/ScenarioSettings.h"
#include "recording/AudioClip.h"
#include "recording/CharacterIdentity.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace talvery::recording
{
// How a game-engine bundle is written.
struct EngineExportOptions
{
    std::int32_t target = 0; // 0 "Generic WAV24", 1 "Unity", 2 "Unreal", 3 "Unity + Unreal"
    juce::String packName;   // free text: only ever JSON-escaped or slugged, never a path
    juce::String locale;     // a language tag such as "und"
    bool mono = true;        // "Mono / 3D"; false: "Stereo"

    // Target 0..3; pack name not blank and at most 80 characters; locale of
    // 1..24 ASCII letters, digits and "-".
    bool valid() const;
};

// An engine-safe name: lower-case ASCII letters and digits, every other run
// of characters one "_", at most `maximumLength` (at least 1) characters, no
// trailing "_"; "line" when nothing is left.
juce::String engineSlug (const juce::String& text, int maximumLength);

// SHA-256 of the text's UTF-8 bytes, 64 lower-case hex digits.
juce::String hashText (const juce::String& text);

// SHA-256 of a regular file's bytes, 64 lower-case hex digits; empty when the
// file is missing, not a regular file or cannot be read to its end.
juce::String exportSha256 (const juce::File& file);

// "tv_<character>_<scene>_<line key>_<hash>_l<line>_v<variant>", at most 67
// characters of a-z, 0-9 and "_"; empty for a scenario above 9, a line
// outside 1..64 or a variant outside 1..100.
juce::String engineAssetName (const juce::String& characterName, const juce::String& characterId, game::Scenario scenario,
                              const juce::String& lineKey, int lineNumber, int variant);

// Converts a clip to 48 kHz with exact 16-bit values: a windowed-sinc
// resampler (a copy at 48 kHz), a safety gain that keeps the peak at 0.999
// and deterministic triangular dither seeded by `ditherSeed`. Mono mixes a
// stereo source to its mean. Returns null with `error` set on failure;
// `safetyGain` is 1 unless the level had to be lowered. Runs on a worker.
std::shared_ptr<AudioClip> engineAudio (const AudioClip& clip, bool mono, std::uint32_t ditherSeed, float& safetyGain,
                                        juce::String& error, const CancelCallback& cancel);

// A 48 kHz mono or stereo clip as a new 16-bit WAV file (exportWav).
juce::Result exportEngineWav (const AudioClip& clip, const juce::File& file, const CancelCallback& cancel);

// Writes a bundle into `folder` around WAV files already written there:
// "engine_catalog.json", the importer files of the chosen engines, the Unreal
// table and "IMPORT-ENGINES.txt", each a new file. Every entry's name and
// checksum is checked before the first file is written; a failure later keeps
// the files written so far.
juce::Result writeEngineBundle (const juce::File& folder, const EngineExportOptions& options, const CharacterIdentity& identity,
                                const game::ScenarioSettings& scenario, const juce::Array<juce::var>& entries, std::uint32_t seed,
                                bool cancelled, int requested);
} // namespace talvery::recording
