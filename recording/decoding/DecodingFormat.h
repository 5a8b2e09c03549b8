#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace talvery::recording
{
// Reads audio files through the codec libraries of AudioDecoders.h:
// libsndfile (WAV, RF64, W64, AIFF and the block-coded WAV subtypes), libFLAC
// (FLAC), libmpg123 (MP3, and MPEG audio in a WAV, RF64 or W64),
// libvorbisfile (Ogg Vorbis) and libopusfile (Opus), which are fuzzed
// upstream and read no metadata into memory beyond a few fixed-size records.
// Reading only: the plug-in writes with JUCE's WAV writer.
//
// The reader's frames are those the file holds: a header that claims more
// audio than the file carries is believed only as far as the bytes go (the
// whole blocks, for block-coded audio), an MP3's frames are counted, a FLAC's
// frames are walked and a damaged Ogg file is decoded at open, so their
// length is the decode's; a FLAC frame or an Ogg page that does not decode
// is silence at its own position, every link of a chained Ogg file of one
// layout is given, and a stream that ends before its header said lowers the
// reader's lengthInSamples to what was decoded, the rest of the read left silent;
// reads where frames do decode still give them. Every read gives what one
// forward decode of the file gives, whatever the order of the reads (the
// codecs whose seeks land beside their target decode forward instead of
// seeking). A read error of the stream fails the read.
class DecodingAudioFormat final : public juce::AudioFormat
{
public:
    DecodingAudioFormat();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    // Takes the stream on success; on failure leaves it with the caller unless
    // `deleteStreamIfOpeningFails`.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;
};
} // namespace talvery::recording
