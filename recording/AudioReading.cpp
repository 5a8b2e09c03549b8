#include "recording/AudioReading.h"

#include "core/FileReading.h"
#include "recording/SndfileFormat.h"

namespace talvery::recording
{
std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file)
{
    files::Opened why = files::Opened::missing;
    auto stream = files::openStream (file, why);
    if (stream == nullptr)
        return nullptr;
    juce::AudioFormatManager formats;
    formats.registerFormat (new SndfileAudioFormat(), true);
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::move (stream)));
}
} // namespace talvery::recording
