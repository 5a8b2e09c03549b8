#pragma once

#include "core/Parameters.h"
#include "core/State.h"
#include "effects/ScenarioSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace talvery::recording
{
// The studio side's in-memory audio document: a decoded mono or stereo clip.
// Made through std::make_shared and shared read-only once handed out (the
// file player reads it on the audio thread).
struct AudioClip
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 48000.0;
    juce::String name;
    // Waveform overview, at most 2048 (min, max) pairs with min <= 0 <= max.
    std::vector<std::pair<float, float>> overview;
};

// Asked between blocks of a long operation; true ends it with "Cancelled.".
// An empty function never cancels.
using CancelCallback = std::function<bool()>;

// Decodes a WAV, AIFF, FLAC, Ogg Vorbis, Opus or MP3 file. `maxSeconds` > 0 keeps only
// the first `maxSeconds` seconds and builds no overview. On failure returns
// null with `error` set; nothing partial is ever returned. A file that ends
// before its header says gives the frames it holds.
std::shared_ptr<AudioClip> load (const juce::File& file, juce::String& error, const CancelCallback& cancel, int maxSeconds);

// Rebuilds `clip.overview` from its samples.
void peaks (AudioClip& clip);

// Copies samples [start, end) of `source` (clamped to the clip) into a new
// clip, optionally normalised to -1 dBFS.
std::shared_ptr<AudioClip> extract (const AudioClip& source, int start, int end, bool normalise,
                                    juce::String& error, const CancelCallback& cancel);

// The part of `range` that reaches `thresholdDb` on any channel, widened by
// 10 ms on both sides within the range; (0, 0) when nothing reaches it.
juce::Range<int> trimSilence (const AudioClip& clip, juce::Range<int> range, float thresholdDb);

// Runs samples [region start, region end) of `source`, then `tailSeconds`
// (0..180) of silence, through a voice engine of its own and returns the
// stereo result at the source's rate. The engine's latency is fed through and
// dropped, so sample 0 of the result is the processed first sample of the
// region. A scenario that is not bypassed is set into a copy of `state`;
// `tempo` is the host tempo in BPM (outside 20..300 or not finite: none).
// An empty `name` gives the source's name followed by "-FX". On failure
// returns null with `error` set. Runs on a worker thread; the source and the
// state are only read, and nothing is shared between calls.
std::shared_ptr<AudioClip> render (const AudioClip& source, juce::Range<int> region, const ui::State& state,
                                   Parameters parameters, double tailSeconds, juce::String& error,
                                   const CancelCallback& cancel, const juce::String& name,
                                   const game::ScenarioSettings& scenario, double tempo);

// Writes `clip` as a new 16- or 24-bit PCM WAV file at `destination`, never
// replacing an existing file: the audio goes to a ".partial" sibling that
// files::placeNewFile puts in place; where that fails, the sibling stays and
// the message names it.
juce::Result exportWav (const AudioClip& clip, const juce::File& destination, const CancelCallback& cancel, int bitsPerSample);
} // namespace talvery::recording
