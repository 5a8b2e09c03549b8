#pragma once

#include "core/Parameters.h"
#include "core/State.h"

#include <juce_core/juce_core.h>

namespace talvery
{
// A named, described and tagged sound: a voice-control state plus the
// foundation parameters. Lengths are counted in characters, not bytes.
struct Preset
{
    juce::String uuid;        // unique per preset; at most 80 characters in files
    juce::String name;        // non-empty; at most 80 characters
    juce::String author;      // at most 160 characters
    juce::String category;    // at most 80 characters
    juce::String description; // at most 2048 characters
    juce::StringArray tags;   // at most 32 of at most 80 characters; order kept, duplicates allowed
    ui::State state;
    Parameters parameters;
};

// The codec and file layer of presets (".tvpreset"): a one-line JSON document
// with the state blob and the foundation record in base64, read and written
// with strict limits, and the factory preset records. No state of its own;
// message thread or a worker thread with its own records.
class PresetStore
{
public:
    static constexpr int maxFileBytes = 262144;
    static constexpr int schemaVersion = 1;
    static constexpr const char* product = "qeb.voice.foundation.m00";
    static constexpr const char* minimumVersion = "0.18.1";
    static constexpr const char* factoryAuthor = "Fenwood Mark House & Tone Mill";

    // The one-line JSON document; empty when the state is not valid or the
    // name or uuid is empty.
    static juce::String encode (const Preset& preset);

    // Parses and checks a preset text; `out` is replaced only on success.
    static juce::Result decode (const juce::String& text, Preset& out);

    // Reads and decodes a file of at most 256 KiB; a trailing LF or CR LF is accepted.
    static juce::Result load (const juce::File& file, Preset& out);

    // Encodes, checks that the text decodes, then replaces the target through a
    // temporary file beside it. Never creates the folder; a failure leaves the
    // target as it was.
    static juce::Result save (const juce::File& file, const Preset& preset);

    // The factory preset of an index, clamped to 0..352.
    static Preset factory (int index);
};
} // namespace talvery
