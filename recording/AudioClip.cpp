/*
 * Decodes audio files into in-memory clips, copies and normalises regions of them, finds the loud
 * part of a range, and writes clips out as new PCM WAV files. load opens the file through
 * openAudioReader, sizes the whole buffer up front and reads it block by block, checking
 * cancellation and finiteness as it goes. load without a duration cap, and extract, both finish by
 * calling peaks to rebuild the overview. exportWav quantises each block itself, hands the integers
 * to CheckedWavWriter, and then moves a partial sibling file into place. Every failure comes back
 * as a null clip with `error` set, or as a failed Result.
 */
#include "recording/AudioClip.h"

#include "core/NewFiles.h"
#include "recording/decoding/AudioReading.h"
#include "recording/CheckedWavWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace talvery::recording
{
namespace
{
// Frames handled per step when reading, checking and writing. Cancellation is asked once per
// block, and the export scratch buffer holds one block per channel.
constexpr int blockSamples = 16384;
// With 4-byte floats, a stereo clip may hold at most 268435456 / 8 = 33554432 frames, about 699 s
// at 48 kHz.
constexpr std::int64_t maxDecodedBytes = 268435456; // 256 MiB of float samples
// Clips shorter than this get one overview pair per sample.
constexpr int maxOverviewPairs = 2048;

const char* const cancelledMessage = "Cancelled.";
const char* const unreadableMessage = "Unsupported or unreadable audio file.";
const char* const limitsMessage = "Editor accepts mono/stereo, 8-192 kHz, up to 256 MiB decoded per clip.";
const char* const decodeFailedMessage = "Audio decode failed; source preserved.";
const char* const nonFiniteMessage = "Audio contains non-finite samples.";
const char* const emptyRegionMessage = "Select a non-empty region.";

bool cancelled (const CancelCallback& cancel)
{
    // An empty callback never cancels.
    return cancel && cancel();
}

// A sample as the file's integer, rounded half away from zero and clamped to
// the grid, left-justified in 32 bits as JUCE's writers take it. A NaN,
// which has no place on the grid, is written as silence.
void quantise (const float* samples, int* out, int count, int bits) noexcept
{
    const double scale = static_cast<double> (1 << (bits - 1));
    const int shift = 32 - bits;
    for (int i = 0; i < count; ++i)
    {
        const double x = samples[i];
        // The x == x test is false only for NaN. Infinities clamp to the ends of the grid: at 16
        // bits the scale is 32768, so 1.0 and +inf both give 32767, 0.75 gives 24576, and a shift
        // of 16 then left-justifies the value.
        const double v = x == x ? std::clamp (std::round (x * scale), -scale, scale - 1.0) : 0.0;
        out[i] = static_cast<int> (v) * (1 << shift);
    }
}

// No branch per sample, so the compiler can vectorise the whole block.
bool allFinite (const float* samples, int count) noexcept
{
    constexpr float largest = std::numeric_limits<float>::max();
    bool bad = false;
    for (int i = 0; i < count; ++i)
        bad |= ! (std::abs (samples[i]) <= largest);
    return ! bad;
}
} // namespace

std::shared_ptr<AudioClip> load (const juce::File& file, juce::String& error, const CancelCallback& cancel, int maxSeconds)
{
    error.clear();
    // A cancel before the file is even opened costs no I/O.
    if (cancelled (cancel))
    {
        error = cancelledMessage;
        return {};
    }

    bool readFailed = false;
    // `readFailed` separates a read error from a file no decoder accepts, so the two get different
    // messages.
    const auto reader = openAudioReader (file, &readFailed);
    if (reader == nullptr)
    {
        error = readFailed ? decodeFailedMessage : unreadableMessage;
        return {};
    }

    const double rate = reader->sampleRate;
    // A NaN rate fails isfinite, and so fails this check too.
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 192000.0)
    {
        error = limitsMessage;
        return {};
    }

    std::int64_t length = reader->lengthInSamples;
    // For example, maxSeconds 10 at 44100 Hz caps the length at 441000 frames. A shorter file
    // keeps its own length.
    if (maxSeconds > 0)
        length = std::min (length, static_cast<std::int64_t> (rate * static_cast<double> (maxSeconds)));

    const auto channels = static_cast<int> (reader->numChannels);
    // Rejects an empty or negative length. The byte cap also keeps `length` well inside int (a
    // mono clip may hold at most 67108864 frames), so the casts to int below cannot overflow.
    if ((channels != 1 && channels != 2) || length < 1 || length > maxDecodedBytes / (4 * channels))
    {
        error = limitsMessage;
        return {};
    }

    std::shared_ptr<AudioClip> clip;
    try
    {
        // An allocation failure for a large clip is reported as a decode failure rather than
        // thrown to the caller.
        clip = std::make_shared<AudioClip>();
        clip->audio.setSize (channels, static_cast<int> (length));
    }
    catch (const std::bad_alloc&)
    {
        error = decodeFailedMessage;
        return {};
    }
    clip->sampleRate = rate;
    clip->name = file.getFileNameWithoutExtension();

    const auto total = static_cast<int> (length);
    for (int position = 0; position < total; position += blockSamples)
    {
        if (cancelled (cancel))
        {
            error = cancelledMessage;
            return {};
        }
        int count = std::min (blockSamples, total - position);
        // The destination offset equals the file position, so each block lands in its own place in
        // the clip. Both reader channels are used.
        if (! reader->read (&clip->audio, position, count, position, true, true))
        {
            error = decodeFailedMessage;
            return {};
        }
        // A stream that ends before its header said lowers the reader's
        // length: the clip keeps the frames the file really holds.
        const bool ended = reader->lengthInSamples < position + count;
        if (ended)
            count = static_cast<int> (std::max<std::int64_t> (0, reader->lengthInSamples - position));
        for (int c = 0; c < channels; ++c)
        {
            // Only the frames the file really held are checked. Any frames past the new end are
            // dropped by the setSize below.
            if (! allFinite (clip->audio.getReadPointer (c, position), count))
            {
                error = nonFiniteMessage;
                return {};
            }
        }
        if (ended)
        {
            // A stream that yields no frames at all is a failure, since an empty clip is never
            // returned.
            if (position + count < 1)
            {
                error = decodeFailedMessage;
                return {};
            }
            // keepExistingContent is true here, so the decoded prefix survives the shrink. The
            // break ends the read loop.
            clip->audio.setSize (channels, position + count, true, false, false);
            break;
        }
    }

    if (maxSeconds <= 0)
        peaks (*clip);
    return clip;
}

void peaks (AudioClip& clip)
{
    const std::int64_t length = clip.audio.getNumSamples();
    // Bucket bounds are computed in 64 bits to avoid overflow. With 5000 samples and 2048 pairs,
    // bucket 1 covers [2, 4). An empty clip gets an empty overview.
    const auto n = static_cast<int> (std::min<std::int64_t> (length, maxOverviewPairs));
    // Pairs start at (0, 0), so min <= 0 <= max holds even for a bucket that is all positive.
    clip.overview.assign (static_cast<size_t> (n), { 0.0f, 0.0f });

    for (int i = 0; i < n; ++i)
    {
        const auto from = static_cast<int> (static_cast<std::int64_t> (i) * length / n);
        const auto to = static_cast<int> (static_cast<std::int64_t> (i + 1) * length / n);
        auto& pair = clip.overview[static_cast<size_t> (i)];
        // The to > from test skips any empty bucket. Channels are merged into one envelope.
        for (int c = 0; c < clip.audio.getNumChannels() && to > from; ++c)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (clip.audio.getReadPointer (c, from), to - from);
            pair.first = std::min (pair.first, range.getStart());
            pair.second = std::max (pair.second, range.getEnd());
        }
    }
}

std::shared_ptr<AudioClip> extract (const AudioClip& source, int start, int end, bool normalise,
                                    juce::String& error, const CancelCallback& cancel)
{
    error.clear();
    const int length = source.audio.getNumSamples();
    // For example, (-5, 99999) on a 1000-sample clip becomes [0, 1000). A reversed pair collapses
    // to empty.
    start = std::clamp (start, 0, length);
    end = std::clamp (end, start, length);
    if (start == end)
    {
        error = emptyRegionMessage;
        return {};
    }

    const int channels = source.audio.getNumChannels();
    auto clip = std::make_shared<AudioClip>();
    clip->sampleRate = source.sampleRate;
    clip->name = source.name + (normalise ? "-normalised" : "-trimmed");
    clip->audio.setSize (channels, end - start);

    // One peak is taken across all channels, so a single gain keeps the balance between them.
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        if (cancelled (cancel))
        {
            error = cancelledMessage;
            return {};
        }
        clip->audio.copyFrom (c, 0, source.audio, c, start, end - start);
        peak = std::max (peak, clip->audio.getMagnitude (c, 0, end - start));
    }

    // A near-silent region is returned unscaled instead of being divided by almost zero. With a
    // peak of 0.5 the gain is about 1.78, and the new peak is 10^(-1/20) ≈ 0.891.
    if (normalise && peak > 1.0e-9f)
    {
        const float gain = 0.8912509f / peak; // -1 dBFS
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::multiply (clip->audio.getWritePointer (c), gain, end - start);
    }

    peaks (*clip);
    return clip;
}

juce::Range<int> trimSilence (const AudioClip& clip, juce::Range<int> range, float thresholdDb)
{
    // For example, -60 dB gives an amplitude of 0.001.
    const double threshold = std::pow (10.0, static_cast<double> (thresholdDb) / 20.0);
    const int length = clip.audio.getNumSamples();
    const int channels = clip.audio.getNumChannels();
    const int start = std::max (range.getStart(), 0);
    // `end` is never below `start`, so an inverted range scans nothing.
    const int end = std::max (std::min (length, range.getEnd()), start);

    const auto loud = [&] (int i)
    {
        for (int c = 0; c < channels; ++c)
            if (std::abs (static_cast<double> (clip.audio.getSample (c, i))) >= threshold)
                return true;
        return false;
    };

    int first = start;
    while (first < end && ! loud (first))
        ++first;

    // `last` scans back from end - 1 and is then incremented, which makes it exclusive. When no
    // frame is loud, `first` and `last` both equal `end`.
    int last = end;
    if (first < end)
    {
        last = end - 1;
        while (last > first && ! loud (last))
            --last;
        ++last;
    }

    if (first == last)
        return {};

    const double rate = clip.sampleRate;
    // Padding is 10 ms (480 frames at 48 kHz). The 1e9 cap keeps the cast inside int, and a zero
    // or non-finite rate gives no padding.
    const int pad = std::isfinite (rate) && rate > 0.0 ? static_cast<int> (std::min (rate * 0.01, 1.0e9)) : 0;
    const int from = std::max (first - pad, start);
    // The sum is formed in 64 bits before clamping to `end`. For example, loud frames 1000..1999
    // in [0, 48000) at 48 kHz give (520, 2480).
    const int to = static_cast<int> (std::min<std::int64_t> (static_cast<std::int64_t> (last) + pad, end));
    return { from, std::max (to, from) };
}

juce::Result exportWav (const AudioClip& clip, const juce::File& destination, const CancelCallback& cancel, int bitsPerSample)
{
    if (bitsPerSample != 16 && bitsPerSample != 24)
        return juce::Result::fail ("Unsupported WAV bit depth.");
    // An existing destination is refused before anything is created on disk.
    if (destination.exists())
        return juce::Result::fail ("Destination exists. Choose a new filename; nothing overwritten.");

    const auto folder = destination.getParentDirectory().createDirectory();
    if (folder.failed())
        return folder;

    const auto partial = files::createPartialSibling (destination);
    // A default File means no partial sibling could be made.
    if (partial == juce::File())
        return juce::Result::fail ("Could not create export file.");

    // The writer lives in the inner scope, which ends before the partial file is placed or
    // deleted.
    bool written = false;
    {
        juce::StringPairArray metadata;
        metadata.set (juce::WavAudioFormat::bwavDescription, clip.name);
        metadata.set (juce::WavAudioFormat::bwavOriginator, "Talvery / Fenwood Mark House");
        metadata.set (juce::WavAudioFormat::riffInfoTitle, clip.name);

        CheckedWavWriter writer (partial, clip.sampleRate, clip.audio.getNumChannels(), bitsPerSample, metadata);
        if (! writer.streamOpened())
        {
            partial.deleteFile();
            return juce::Result::fail ("Could not create export file.");
        }

        // JUCE's float path scales by 2^31 - 1 and truncates, which writes
        // 0.75 as 24575 at 16 bits; rounding here keeps every value that lies
        // on the file's grid exactly.
        const int channels = clip.audio.getNumChannels();
        // Each channel's scratch block sits contiguously in one vector. `pointers` gives
        // writeIntegers one row per channel.
        std::vector<int> quantised (static_cast<std::size_t> (channels) * blockSamples);
        std::vector<const int*> pointers;
        for (int c = 0; c < channels; ++c)
            pointers.push_back (quantised.data() + static_cast<std::size_t> (c) * blockSamples);

        const int length = clip.audio.getNumSamples();
        int position = 0;
        // The loop stops on a cancel, on a write failure, or once every frame is written.
        while (writer.isOpen() && position < length)
        {
            if (cancelled (cancel))
                break;
            const int count = std::min (blockSamples, length - position);
            for (int c = 0; c < channels; ++c)
                quantise (clip.audio.getReadPointer (c, position), quantised.data() + static_cast<std::size_t> (c) * blockSamples, count,
                          bitsPerSample);
            if (! writer.writeIntegers (pointers.data(), count))
                break;
            position += count;
        }
        // A cancel or a failed write leaves position short of length, so `written` stays false. A
        // failed flush also counts as failure.
        written = writer.isOpen() && position == length && writer.flush();
        writer.close();
    }

    if (written)
    {
        // Only Placed::done counts as committed.
        if (files::placeNewFile (partial.getFullPathName().toStdString(), destination.getFullPathName().toStdString()) == files::Placed::done)
            return juce::Result::ok();
        return juce::Result::fail ("Could not commit export. Partial output retained at: " + partial.getFullPathName());
    }

    // On a failure or a cancel the partial file is removed. A cancel gets its own message rather
    // than the disk-space one.
    partial.deleteFile();
    if (cancelled (cancel))
        return juce::Result::fail (cancelledMessage);
    return juce::Result::fail ("WAV export failed; check disk space.");
}
} // namespace talvery::recording
