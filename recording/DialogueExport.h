#pragma once

#include "core/PresetStore.h"
#include "recording/DialogueSession.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace talvery::recording
{
using ClipTriple = std::array<std::shared_ptr<AudioClip>, 3>;
using ExportProgress = std::function<void (int done, int total)>;

// "Dry", "Character" and "Character + scene" of a line's selected take, each
// stereo at the take's rate and as long as the take (at most 30 s) plus a
// 2-second tail, matched in loudness over the take's length and kept below
// 0.98. All null with `error` set on failure.
ClipTriple dialogueAuditions (const juce::File& sessionFile, const DialogueSession& session, int lineIndex, juce::String& error,
                              const CancelCallback& cancel);

// Exports every line (lineIndex -1, an initial export) or one line (an
// update) into a new folder: engine WAVs, the importer files, START-HERE.txt
// and "session_export.json" last. Progress is (lines done, lines to export).
juce::Result exportDialogueSession (const juce::File& sessionFile, const DialogueSession& session, const juce::File& folder,
                                    int lineIndex, bool mono, double tailSeconds, const CancelCallback& cancel,
                                    const ExportProgress& progress);

// Exports the lines whose revision grew since an initial export's manifest,
// each in its previous mono or stereo layout; `exported` receives their count.
juce::Result exportDialogueChanges (const juce::File& sessionFile, const DialogueSession& session, const juce::File& baseline,
                                    const juce::File& folder, double tailSeconds, int& exported, const CancelCallback& cancel,
                                    const ExportProgress& progress);

// "Previous in mix", "New in mix" and "Background": 48 kHz stereo clips of one
// length (at most 32 s) at one common level. All null with `error` set on failure.
ClipTriple dialogueMixComparison (const juce::File& sessionFile, const DialogueSession& session, int lineIndex,
                                  const juce::File& baseline, const juce::File& background, float bedDb, double tailSeconds,
                                  juce::String& error, const CancelCallback& cancel);

namespace detail
{
// The voice a line is performed with: the character's seeded variant for the
// line, foundation bypass off and the live scenario off (renders apply scenes).
// Throws std::invalid_argument for an invalid identity or variation.
Preset linePreset (const DialogueCharacter& character, const DialogueLine& line);

// RMS over the first n samples of every channel, accumulated in double.
float rms (const AudioClip& clip, int n);

// The gain (matching gain times the common safety factor) of "Dry",
// "Character" and "Character + scene", measured over their first n samples.
std::array<float, 3> auditionGains (const AudioClip& dry, const AudioClip& character, const AudioClip& scene, int n);

struct ExportLine
{
    std::int32_t line = 0;
    bool mono = false;
};

struct BaseLine
{
    std::int32_t revision = 0;
    std::int32_t channels = 0;
    juce::String sha256;
};

using Baseline = std::map<juce::String, BaseLine>;

juce::Result exportLines (const juce::File& sessionFile, const DialogueSession& session, const juce::File& folder,
                          const std::vector<ExportLine>& lines, bool update, double tailSeconds, const CancelCallback& cancel,
                          const ExportProgress& progress);

juce::Result readBaseline (const juce::File& manifest, const DialogueSession& session, Baseline& baseline, bool acceptUpdates);

std::shared_ptr<AudioClip> renderLineForEngine (const juce::File& sessionFile, const DialogueSession& session,
                                                const DialogueLine& line, bool mono, double tailSeconds, bool preview,
                                                juce::String& error, const CancelCallback& cancel);
} // namespace detail
} // namespace talvery::recording
