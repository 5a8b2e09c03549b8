#pragma once

// Helpers shared by the file studio's own sources; not for other pages.

#include "core/State.h"
#include "editor/Style.h"
#include "effects/ScenarioSettings.h"
#include "engine/BackingKey.h"
#include "recording/AudioClip.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace talvery::ui
{
// The stamp every new studio output ends in: local time "%Y%m%d-%H%M%S-" and
// the first 8 hex digits of a new UUID (two outputs of one second differ).
juce::String uniqueName();

// The scenario document as profiles, renders and packs write it, and its display name.
juce::String scenarioText (const game::ScenarioSettings& scene);
juce::String scenarioName (const game::ScenarioSettings& scene);

// `text` as a legal file name, cut to `length` characters.
inline juce::String legalName (const juce::String& text, int length)
{
    return juce::File::createLegalFileName (text).substring (0, length);
}

// The studio document keeps paths as text; an empty or relative one names no file.
inline juce::File fileOf (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

// "C major", "A minor": the tonic's note name and the mode.
juce::String keyName (const dsp::BackingKey& key);

// The key result line an analysis ends with, by precedence: a cancel, a failed
// read, a key, no clear key.
juce::String keyAnalysisText (const dsp::BackingKey& key, bool cancelled, bool readFailed, const juce::String& fileName);

// The reference chord of a key at `a4` Hz: root, third and fifth between C3 and
// B3, mono at 24000 Hz, 1.2 s with a 45 ms rise and a 220 ms fall.
std::shared_ptr<recording::AudioClip> referenceChord (const dsp::BackingKey& key, double a4);

// A batch output's name: the 1-based position, at least three digits, and the
// source's legal name cut to 100 characters ("007-take-FX.wav").
juce::String batchOutputName (int position, const juce::File& source);

// Copies from `source` the keys a character's voice leaves to the live sound:
// the spatial rack, the radio scene and the voice layer.
void copyRackKeys (State& target, const State& source) noexcept;
} // namespace talvery::ui
