#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace talvery::recording
{
// The reader for an audio file the user chose, through the plug-in's one set
// of reading formats. The file is opened as a regular file only (a FIFO or a
// device is refused at once). Null when it cannot be opened or decoded; then
// `readFailed`, when given, says whether a read of the file failed on the way
// (a failing disk, stick or share: the file may well be audio), as opposed to
// a file that is not audio the plug-in reads.
std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file, bool* readFailed = nullptr);
} // namespace talvery::recording
