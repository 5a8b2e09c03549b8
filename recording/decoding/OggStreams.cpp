#include "recording/decoding/OggStreams.h"

#include "core/FileReading.h"
#include "recording/decoding/OggVorbisDecoder.h"
#include "recording/decoding/OpusDecoder.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace talvery::recording
{
namespace ogg
{
namespace
{
    // The byte offsets where the links after the first begin (the first page
    // of each run of beginning-of-stream pages), as libogg's page sync finds
    // them: pages whose checksum fails are skipped. Read once, start to end.
    std::vector<std::int64_t> laterLinkStarts (juce::InputStream& stream)
    {
        std::vector<std::int64_t> starts;
        if (! stream.setPosition (0))
            return starts;
        ogg_sync_state sync;
        ogg_sync_init (&sync);
        std::int64_t offset = 0; // of the next byte the sync looks at
        bool afterBeginning = true;
        for (;;)
        {
            ogg_page page;
            const long result = ogg_sync_pageseek (&sync, &page);
            if (result < 0)
            {
                offset -= result;
                continue;
            }
            if (result == 0)
            {
                constexpr long chunk = 65536;
                char* buffer = ogg_sync_buffer (&sync, chunk);
                const auto got = buffer != nullptr ? streams::readUpTo (stream, buffer, chunk) : 0;
                if (got <= 0)
                    break;
                ogg_sync_wrote (&sync, static_cast<long> (got));
                continue;
            }
            const bool beginning = ogg_page_bos (&page) != 0;
            if (beginning && ! afterBeginning)
                starts.push_back (offset);
            afterBeginning = beginning;
            offset += result;
        }
        ogg_sync_clear (&sync);
        return starts;
    }
} // namespace

void Input::limitTo (std::int64_t length)
{
    part = std::make_unique<juce::SubregionStream> (&file, 0, length, false);
    part->setPosition (0);
}

std::int64_t Input::read (void* destination, std::int64_t count)
{
    if (part == nullptr || count <= 0)
        return 0;
    const auto got = streams::readUpTo (*part, destination, count);
    return got == 0 && failed() ? -1 : got;
}

bool Input::seek (std::int64_t offset, int whence)
{
    if (part == nullptr)
        return false;
    const auto target = streams::seekTarget (offset, whence, part->getPosition(), part->getTotalLength());
    return target >= 0 && part->setPosition (target);
}

bool Input::failed() const { return files::readFailed (file); }

std::int64_t openLinks (Input& input, const std::function<Opened (std::int64_t length)>& open)
{
    switch (open (-1))
    {
        case Opened::yes: return -1;
        case Opened::notThisCodec: return notOpened;
        case Opened::no: break;
    }
    if (input.failed())
        return notOpened;
    const auto starts = laterLinkStarts (input.file);
    if (input.failed())
        return notOpened;
    // A run of links opens when each of its links does, so the longest one
    // is found by bisection over where it ends.
    std::int64_t found = notOpened, opened = notOpened;
    for (std::size_t low = 0, high = starts.size(); low < high;)
    {
        const auto middle = low + (high - low) / 2;
        const bool yes = open (starts[middle]) == Opened::yes;
        if (input.failed())
            return notOpened;
        opened = yes ? starts[middle] : notOpened;
        if (yes)
        {
            found = starts[middle];
            low = middle + 1;
        }
        else
            high = middle;
    }
    if (found != notOpened && opened != found && (open (found) != Opened::yes || input.failed()))
        return notOpened;
    return found;
}

Links sameLayout (int count, const std::function<Link (int index)>& link)
{
    Links links;
    const auto first = count > 0 ? link (0) : Link {};
    for (int i = 0; i < count; ++i)
    {
        const auto next = i == 0 ? first : link (i);
        std::int64_t frames = 0;
        if (next.channels != first.channels || next.rate != first.rate || next.frames < 0
            || __builtin_add_overflow (links.frames, next.frames, &frames))
            break;
        links.starts.push_back (links.frames);
        links.frames = frames;
    }
    return links;
}

void Timeline::restart (int channelCount, std::int64_t frames)
{
    queued.restart (channelCount);
    channels = static_cast<std::size_t> (std::max (1, channelCount));
    position = 0;
    end = std::max<std::int64_t> (0, frames);
}

void Timeline::place (const float* frames, int count, std::int64_t start, std::int64_t until)
{
    const auto limit = std::min (until, end);
    if (count <= 0 || position >= limit)
        return;
    if (start < 0)
        start = position;
    const auto silence = std::clamp<std::int64_t> (start - position, 0, limit - position);
    position += silence;
    const auto skipped = std::clamp<std::int64_t> (position - start, 0, count);
    const auto kept = std::min<std::int64_t> (count - skipped, limit - position);
    if (silence == 0 && kept <= 0)
        return;
    if (kept > 0)
        std::memcpy (queued.append (static_cast<std::size_t> (kept)), frames + static_cast<std::size_t> (skipped) * channels,
                     sizeof (float) * channels * static_cast<std::size_t> (kept));
    queued.queue (silence, kept);
    position += std::max<std::int64_t> (kept, 0);
}

int Timeline::take (float* out, int frames) { return queued.take (out, frames); }

bool LinkedDecoder::open (DecodedFormat& format)
{
    length = openLinks (input, [this] (std::int64_t bytes) { return openHandle (bytes); });
    return length != notOpened && describe (format);
}

bool LinkedDecoder::restart (DecodedFormat& format) { return length != notOpened && openHandle (length) == Opened::yes && describe (format); }

int LinkedDecoder::decode (float* interleaved, int frames)
{
    int done = 0;
    while (done < frames && (! timeline.empty() || decodeNext (frames - done)))
        done += timeline.take (interleaved + static_cast<std::size_t> (done) * channels, frames - done);
    return done;
}

bool LinkedDecoder::start (DecodedFormat& format, int codec, int count, const std::function<Link (int index)>& link)
{
    const auto first = count > 0 ? link (0) : Link {};
    if (first.channels < 1 || first.rate < 1 || first.rate > INT_MAX)
        return false;
    links = sameLayout (count, link);
    channels = static_cast<std::size_t> (first.channels);
    format.channels = first.channels;
    format.sampleRate = static_cast<int> (first.rate);
    format.bits = 32;
    format.frames = links.frames;
    format.seeksExactly = false;
    format.codec = codec;
    timeline.restart (first.channels, links.frames);
    return true;
}
} // namespace ogg

std::unique_ptr<AudioDecoder> openOggDecoder (juce::InputStream& stream, DecodedFormat& format)
{
    // The capture pattern that begins every Ogg page; the libraries tell the
    // codec from the first packet.
    char capture[4] {};
    const bool ogg = stream.setPosition (0) && streams::readUpTo (stream, capture, 4) == 4 && std::memcmp (capture, "OggS", 4) == 0;
    stream.setPosition (0);
    if (! ogg)
        return nullptr;
    if (auto vorbis = openOggVorbisDecoder (stream, format); vorbis != nullptr || files::readFailed (stream))
        return vorbis;
    return openOpusDecoder (stream, format);
}
} // namespace talvery::recording
