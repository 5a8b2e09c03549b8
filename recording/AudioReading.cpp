#include "recording/AudioReading.h"

#include "core/FileReading.h"

namespace talvery::recording
{
std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The format is chosen by the file's extension, as JUCE's own File overload
    // does: a stream alone would let any format claim any file by its content.
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;
        files::Opened why = files::Opened::missing;
        auto stream = files::openStream (file, why);
        if (stream == nullptr)
            return nullptr;
        if (auto* reader = format->createReaderFor (stream.get(), false))
        {
            stream.release(); // the reader owns it now
            return std::unique_ptr<juce::AudioFormatReader> (reader);
        }
    }
    return nullptr;
}
} // namespace talvery::recording
