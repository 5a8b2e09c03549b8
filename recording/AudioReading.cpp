#include "recording/AudioReading.h"

#include "core/FileReading.h"

namespace talvery::recording
{
std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file)
{
    files::Opened why = files::Opened::missing;
    auto stream = files::openStream (file, why);
    if (stream == nullptr)
        return nullptr;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::move (stream)));
}
} // namespace talvery::recording
