#pragma once

#include "recording/DialogueSession.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace talvery::recording
{
// The counters of a CSV import or a WAV matching run. Both reset every field
// once the session passes validate, and the record describes the run only
// when it succeeds.
struct DialogueImportSummary
{
    std::int32_t added = 0;           // CSV: lines added
    std::int32_t revised = 0;         // CSV: lines whose wording, speaker or production ID changed
    std::int32_t matched = 0;         // WAV: lines that received a take
    std::int32_t missing = 0;         // WAV: lines without takes and without a file
    std::int32_t ambiguous = 0;       // WAV: lines without takes that no single file fits
    std::int32_t alreadyAssigned = 0; // WAV: lines skipped because they have takes
    juce::String firstUnmatched;      // WAV: "<production ID or id> / <locale>" of the first missing or ambiguous line
};

// The rows of a UTF-8 CSV (comma, semicolon or tab separated), header first.
juce::Result parseDialogueCsv (const juce::File& csv, std::vector<juce::StringArray>& rows);

// Adds the sheet's new lines, revises changed ones, creates unknown speakers
// and saves once when something changed. On any failure `session` and its
// file stay as they were.
juce::Result importDialogueCsv (const juce::File& csv, const juce::File& sessionFile, DialogueSession& session,
                                DialogueImportSummary& summary, const CancelCallback& cancel);

// Gives every line without takes the one WAV of `folder` its names point to,
// as a staged take, and saves once. Source files are only read; on any
// failure `session` and its file stay as they were and no staged take remains.
juce::Result matchDialogueWavs (const juce::File& folder, const juce::File& sessionFile, DialogueSession& session,
                                DialogueImportSummary& summary, const CancelCallback& cancel);
} // namespace talvery::recording
