#include "recording/decoding/AudioReading.h"

#include "core/FileReading.h"
#include "recording/decoding/DecodingFormat.h"

namespace talvery::recording
{
std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file, bool* readFailed)
{
    if (readFailed != nullptr)
        *readFailed = false;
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
        // Kept on failure, to tell a failing read (which sticks to the
        // stream) from a file that is not audio.
        if (auto* reader = format->createReaderFor (stream.get(), false))
        {
            stream.release(); // the reader's now
            return std::unique_ptr<juce::AudioFormatReader> (reader);
        }
        if (files::readFailed (*stream))
        {
            if (readFailed != nullptr)
                *readFailed = true;
            return nullptr;
        }
    }
    return nullptr;
}
} // namespace talvery::recording
