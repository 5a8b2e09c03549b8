#include "recording/decoding/AudioReading.h"

#include "core/FileReading.h"
#include "recording/decoding/DecodingFormat.h"

namespace talvery::recording
{
std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerFormat (new DecodingAudioFormat(), true);
    // As JUCE's own file lookup: the formats that claim the file's extension, in turn.
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;
        files::Opened why = files::Opened::missing;
        auto stream = files::openStream (file, why);
        if (stream == nullptr)
            return nullptr;
        if (auto* reader = format->createReaderFor (stream.release(), true))
            return std::unique_ptr<juce::AudioFormatReader> (reader);
    }
    return nullptr;
}
} // namespace talvery::recording
