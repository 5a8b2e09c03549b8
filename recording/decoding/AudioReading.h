#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace talvery::recording
{
// The reader for an audio file the user chose, through the plug-in's one set
// of reading formats. The file is opened as a regular file only (a FIFO or a
// device is refused at once). Null when it cannot be opened or decoded.
std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file);
} // namespace talvery::recording
