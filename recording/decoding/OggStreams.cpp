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
    // Logical streams followed per link: a link of more (a video's, say)
    // is measured by a decode.
    constexpr std::size_t maxStreams = 8;

    // The frames per unit that `advance` frames need from `units` packets
    // (or lost bytes), rounded up.
    std::int64_t perUnit (std::int64_t advance, std::int64_t units) noexcept
    {
        if (advance <= 0)
            return 0;
        if (units <= 0)
            return INT64_MAX;
        return advance / units + (advance % units != 0 ? 1 : 0);
    }

    // A page of the stream set `granule`.
    void setGranule (StreamPages& stream, std::int64_t granule) noexcept
    {
        if (granule < 0)
        {
            stream.backwards = true;
            stream.units = 0;
            return;
        }
        if (! stream.started)
        {
            // Header pages set 0; the first audio page's position counts from there.
            if (granule > 0)
            {
                stream.started = true;
                stream.startStep = perUnit (granule, stream.units);
            }
        }
        else if (granule < stream.granule)
            stream.backwards = true;
        else
            stream.largestStep = std::max (stream.largestStep, perUnit (granule - stream.granule, stream.units));
        stream.granule = granule;
        stream.units = 0;
    }

    void addUnits (StreamPages& stream, std::int64_t units) noexcept
    {
        stream.units = std::min (stream.units, INT64_MAX - units) + units;
    }
} // namespace

const StreamPages* LinkPages::stream (std::uint32_t serial) const noexcept
{
    for (const auto& s : streams)
        if (s.serial == serial)
            return &s;
    return nullptr;
}

std::optional<std::vector<LinkPages>> findLinks (juce::InputStream& stream)
{
    std::vector<LinkPages> links;
    if (! stream.setPosition (0))
        return std::nullopt;
    ogg_sync_state sync;
    ogg_sync_init (&sync);
    std::int64_t offset = 0; // of the next byte the sync looks at
    bool afterBeginning = false;
    bool full = false;
    std::int64_t lostRun = 0; // bytes lost since the last page
    const auto lose = [&] (std::int64_t bytes) {
        if (links.empty())
            links.emplace_back();
        auto& link = links.back();
        link.lostBytes += bytes;
        lostRun += bytes;
        for (auto& s : link.streams)
            addUnits (s, bytes);
    };
    for (;;)
    {
        ogg_page page;
        const long result = ogg_sync_pageseek (&sync, &page);
        if (result < 0)
        {
            lose (-static_cast<std::int64_t> (result));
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
        // A link begins with a run of beginning-of-stream pages.
        const bool beginning = ogg_page_bos (&page) != 0;
        if (links.empty() || (beginning && ! afterBeginning && ! links.back().streams.empty()))
        {
            if (links.size() == maxLinks)
            {
                full = true;
                break;
            }
            if (! links.empty())
                links.back().size = offset - links.back().offset;
            links.emplace_back().offset = offset;
        }
        afterBeginning = beginning;

        auto& link = links.back();
        if (! link.audioSeen && ! beginning && ogg_page_granulepos (&page) != 0)
        {
            link.audioSeen = true;
            if (lostRun > 0)
            {
                link.lostBeforeAudio = offset - lostRun - link.offset;
                link.lostBeforeAudioBytes = lostRun;
            }
        }
        lostRun = 0;
        const auto serial = static_cast<std::uint32_t> (ogg_page_serialno (&page));
        auto* s = const_cast<StreamPages*> (link.stream (serial));
        if (s == nullptr && link.streams.size() < maxStreams)
            s = &link.streams.emplace_back (StreamPages { serial });
        if (s != nullptr)
        {
            const auto number = static_cast<std::uint32_t> (ogg_page_pageno (&page));
            if (s->sequence >= 0 && number != static_cast<std::uint32_t> (s->sequence + 1))
                s->gap = true;
            s->sequence = number;
            addUnits (*s, ogg_page_packets (&page));
            if (const auto granule = static_cast<std::int64_t> (ogg_page_granulepos (&page)); granule != -1)
                setGranule (*s, granule);
        }
        offset += result;
    }
    ogg_sync_clear (&sync);
    if (files::readFailed (stream))
        return std::nullopt;
    // What the sync holds at the end is no page: one cut short, or junk.
    const auto end = full ? offset : std::max<std::int64_t> (offset, stream.getTotalLength());
    if (! full && end > offset)
        lose (end - offset);
    if (! links.empty())
        links.back().size = end - links.back().offset;
    return links;
}

namespace
{
    // A link's bytes, less a stretch of them.
    class LinkStream final : public juce::InputStream
    {
    public:
        LinkStream (juce::InputStream& source, const LinkPages& link)
            : file (source), offset (link.offset), gapAt (link.lostBeforeAudio), gap (link.lostBeforeAudioBytes),
              total (link.size - link.lostBeforeAudioBytes)
        {
        }

        juce::int64 getTotalLength() override { return total; }
        bool isExhausted() override { return position >= total; }
        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            position = std::clamp<std::int64_t> (newPosition, 0, total);
            return true;
        }

        int read (void* destination, int bytes) override
        {
            auto* out = static_cast<char*> (destination);
            int done = 0;
            while (done < bytes && position < total)
            {
                // Up to the gap, or from past it.
                const auto end = position < gapAt ? gapAt : total;
                const auto at = offset + position + (position < gapAt ? 0 : gap);
                const auto part = static_cast<int> (std::min<std::int64_t> (bytes - done, end - position));
                if (! file.setPosition (at))
                    break;
                const int got = file.read (out + done, part);
                if (got <= 0)
                    break;
                done += got;
                position += got;
            }
            return done;
        }

    private:
        juce::InputStream& file;
        const std::int64_t offset, gapAt, gap, total;
        std::int64_t position = 0;
    };
} // namespace

void Input::limitTo (const LinkPages& link)
{
    if (link.lostBeforeAudioBytes > 0)
        part = std::make_unique<LinkStream> (file, link);
    else
        part = std::make_unique<juce::SubregionStream> (&file, link.offset, link.size, false);
    part->setPosition (0);
}

std::int64_t Input::read (void* user, void* destination, std::int64_t count)
{
    auto& in = *static_cast<Input*> (user);
    if (in.part == nullptr || count <= 0)
        return 0;
    const auto got = streams::readUpTo (*in.part, destination, count);
    return got == 0 && in.failed() ? -1 : got;
}

bool Input::seek (void* user, std::int64_t offset, int whence)
{
    auto& in = *static_cast<Input*> (user);
    if (in.part == nullptr)
        return false;
    const auto target = streams::seekTarget (offset, whence, in.part->getPosition(), in.part->getTotalLength());
    return target >= 0 && in.part->setPosition (target);
}

std::int64_t Input::tell (void* user)
{
    auto& in = *static_cast<Input*> (user);
    return in.part != nullptr ? in.part->getPosition() : 0;
}

bool Input::failed() const { return files::readFailed (file); }

void Timeline::restart (int channelCount)
{
    queued.restart (channelCount);
    channels = static_cast<std::size_t> (std::max (1, channelCount));
    position = 0;
}

void Timeline::place (const float* frames, int count, std::optional<std::int64_t> start, std::int64_t until)
{
    if (count <= 0 || position >= until)
        return;
    const auto begin = start.value_or (position);
    std::int64_t silence = 0, skipped = 0;
    if (begin > position)
        silence = std::min (begin - position, until - position);
    else if (begin < position)
        skipped = begin < position - count ? count : position - begin;
    position += silence;
    const auto kept = std::max<std::int64_t> (0, std::min<std::int64_t> (count - skipped, until - position));
    if (kept > 0)
        std::memcpy (queued.append (static_cast<std::size_t> (kept)), frames + static_cast<std::size_t> (skipped) * channels,
                     sizeof (float) * channels * static_cast<std::size_t> (kept));
    queued.queue (silence, kept);
    position += kept;
}

void Timeline::fillTo (std::int64_t target)
{
    if (target <= position)
        return;
    queued.queue (target - position, 0);
    position = target;
}

bool LinkedDecoder::open (DecodedFormat& format)
{
    links.clear();
    Described first;
    std::int64_t total = 0;
    bool measured = true;
    for (std::size_t i = 0; i < pages.size(); ++i)
    {
        // A link that does not open (cut inside its headers, damaged, too
        // short for its own pre-skip) or of another layout ends the stream.
        if (! openLink (i))
            break;
        const auto described = describe (pages[i]);
        if (i == 0)
        {
            if (described.channels < 1 || described.rate < 1 || described.rate > INT_MAX)
                return false;
            first = described;
        }
        else if (described.channels != first.channels || described.rate != first.rate)
            break;

        const auto& link = pages[i];
        const auto* s = link.stream (described.serial);
        Link given { std::max<std::int64_t> (0, described.frames) };
        given.stamped = s != nullptr && ! s->backwards && s->largestStep <= described.packetFrames;
        if (given.stamped && s->started && s->startStep <= described.packetFrames)
            given.shift = std::max<std::int64_t> (0, described.startOffset);
        given.measured = given.stamped && given.shift == 0 && link.lostBytes == 0 && ! s->gap;
        if (__builtin_add_overflow (total, given.frames, &total))
            break;
        measured = measured && given.measured;
        links.push_back (given);
    }
    if (links.empty() || input.failed() || (openedLink != 0 && ! openLink (0)))
        return false;

    channels = static_cast<std::size_t> (first.channels);
    opened.channels = first.channels;
    opened.sampleRate = static_cast<int> (first.rate);
    opened.bits = 32;
    opened.frames = measured ? total : -1;
    opened.seeksExactly = false;
    opened.codec = codec;
    format = opened;
    begin();
    return true;
}

bool LinkedDecoder::restart (DecodedFormat& format)
{
    if (links.empty() || ! openLink (0))
        return false;
    const auto described = describe (pages[0]);
    if (described.channels != opened.channels || described.rate != opened.sampleRate)
        return false;
    format = opened;
    begin();
    return true;
}

int LinkedDecoder::decode (float* interleaved, int frames)
{
    int done = 0;
    while (done < frames)
    {
        if (! timeline.empty())
            done += timeline.take (interleaved + static_cast<std::size_t> (done) * channels, frames - done);
        else if (ended)
            break;
        else if (! decodeNext (frames - done))
            nextLink();
    }
    return done;
}

void LinkedDecoder::place (const float* frames, int count, std::optional<std::int64_t> stamp)
{
    const auto& link = links[current];
    std::optional<std::int64_t> start;
    std::int64_t at = 0;
    if (link.stamped && stamp.has_value() && ! __builtin_add_overflow (linkStart + link.shift, *stamp, &at))
        start = at;
    timeline.place (frames, count, start, linkEnd());
}

void LinkedDecoder::placeAtLinkEnd (const float* frames, int count)
{
    const auto end = linkEnd();
    std::optional<std::int64_t> start;
    if (end != INT64_MAX)
        start = std::max (end - count, timeline.placed());
    timeline.place (frames, count, start, end);
}

bool LinkedDecoder::openLink (std::size_t link)
{
    openedLink = link;
    return openHandle (pages[link]) == Opened::yes;
}

void LinkedDecoder::begin()
{
    timeline.restart (static_cast<int> (channels));
    current = 0;
    linkStart = 0;
    ended = false;
    startLink();
}

void LinkedDecoder::nextLink()
{
    endLink();
    // A link placed by its stamps keeps its length, so the next keeps its time.
    if (links[current].stamped)
        timeline.fillTo (linkEnd());
    linkStart = timeline.placed();
    if (++current >= links.size() || ! openLink (current))
    {
        ended = true;
        return;
    }
    startLink();
}

std::int64_t LinkedDecoder::linkEnd() const noexcept
{
    const auto& link = links[current];
    std::int64_t end = 0;
    if (! link.stamped || __builtin_add_overflow (linkStart + link.shift, link.frames, &end))
        return INT64_MAX;
    return end;
}
} // namespace ogg

std::unique_ptr<AudioDecoder> openOggDecoder (juce::InputStream& stream, DecodedFormat& format)
{
    // The capture pattern that begins every Ogg page; the libraries tell the
    // codec from the first packet.
    char capture[4] {};
    const bool ogg = streams::readAt (stream, 0, capture, 4) == 4 && std::memcmp (capture, "OggS", 4) == 0;
    stream.setPosition (0);
    if (! ogg)
        return nullptr;
    auto links = ogg::findLinks (stream);
    stream.setPosition (0);
    if (! links.has_value() || links->empty())
        return nullptr;
    if (auto vorbis = openOggVorbisDecoder (stream, *links, format); vorbis != nullptr || files::readFailed (stream))
        return vorbis;
    return openOpusDecoder (stream, std::move (*links), format);
}
} // namespace talvery::recording
