#include "recording/decoding/OggStreams.h"

#include "core/FileReading.h"
#include "recording/decoding/OggVorbisDecoder.h"
#include "recording/decoding/OpusDecoder.h"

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
    // Header pages kept of a link's decoded stream: one with more (a Vorbis
    // setup header of huge codebooks) is not renumbered.
    constexpr std::size_t maxHeaderPages = 16;
    // Pages kept after a first audio page that ends before 0: a stream copy
    // cut near the end leaves one or two; a link of more is not trimmed.
    constexpr std::size_t maxPagesAfterFirst = 256;
    constexpr int pageHeaderBytes = 27;
    constexpr std::int64_t id3v1Bytes = 128;

    // A granule position may claim anything: sums stop at the ends of the range.
    std::int64_t sum (std::int64_t a, std::int64_t b) noexcept
    {
        std::int64_t result = 0;
        return __builtin_add_overflow (a, b, &result) ? (b > 0 ? INT64_MAX : INT64_MIN) : result;
    }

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
            // Header pages set 0; the first audio page's position counts
            // from there, or from the first page's own where that ended
            // before 0 (a start trim of all of it).
            if (granule > 0)
            {
                stream.started = true;
                if (stream.granule < 0)
                    stream.largestStep = std::max (stream.largestStep, perUnit (granule - stream.granule, stream.units));
                else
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

    // The codec a beginning-of-stream page's packet names.
    Codec codecOf (const ogg_page& page) noexcept
    {
        if (page.body_len >= 7 && std::memcmp (page.body, "\x01vorbis", 7) == 0)
            return Codec::vorbis;
        if (page.body_len >= 8 && std::memcmp (page.body, "OpusHead", 8) == 0)
            return Codec::opus;
        return Codec::other;
    }

    int headerPacketsOf (Codec codec) noexcept
    {
        switch (codec)
        {
            case Codec::vorbis: return 3; // identification, comment, setup
            case Codec::opus: return 2;   // head, tags
            case Codec::other: break;
        }
        return 0;
    }

    // What a page of the stream shows, at `at`; its header pages are kept
    // where `decoded` (the stream its link is decoded from). `lostBefore`:
    // bytes of the link were lost before it.
    void seePage (StreamPages& s, const ogg_page& page, const PageAt& at, bool beginning, bool decoded, bool lostBefore)
    {
        if (beginning && s.sequence < 0)
            s.codec = codecOf (page);
        const bool skipped = s.sequence >= 0 && at.sequence != static_cast<std::uint32_t> (s.sequence + 1);
        s.gap = s.gap || skipped;
        auto& last = s.last;
        last.audioBefore = s.latestAudio;
        last.sequenceBefore = static_cast<std::uint32_t> (s.sequence);
        last.packetEndedBefore = s.latestEndsPacket;
        last.granuleBefore = s.latestGranule;
        s.sequence = at.sequence;
        const int packets = ogg_page_packets (&page);
        const auto granule = static_cast<std::int64_t> (ogg_page_granulepos (&page));
        s.latestAudio = s.headerPackets >= headerPacketsOf (s.codec);
        if (! s.latestAudio)
        {
            s.headersInOrder = s.headersInOrder && ! skipped;
            if (decoded && s.headers.size() < maxHeaderPages)
                s.headers.push_back (at);
            else
                s.headersKept = false;
            s.headerPackets += packets;
        }
        else
        {
            if (s.firstAudio.offset < 0)
            {
                s.firstAudio = at;
                s.firstInTurn = ! s.gap && ! lostBefore && s.headersInOrder && s.headerPackets == headerPacketsOf (s.codec);
                s.firstGranule = granule;
            }
            else if (s.secondGranule.offset < 0 && s.firstGranule != -1 && granule != -1)
                s.secondGranule = at;
            if (s.firstPackets.offset < 0 && packets > 0)
                s.firstPackets = at;
        }
        const int segments = page.header[26];
        s.latestEndsPacket = segments > 0 && page.header[pageHeaderBytes + segments - 1] < 255;
        last.page = at;
        last.granule = s.latestAudio ? granule : -1;
        last.continued = ogg_page_continued (&page) != 0;
        if (! s.latestAudio)
        {
            // A header page's granule position (0 in every encoder's file)
            // is no position: the audio's time counts from its first page.
            s.units = 0;
            return;
        }
        addUnits (s, packets);
        if (granule == -1)
            return;
        s.latestGranule = granule;
        if (s.firstBeforeZero() && at.offset != s.firstAudio.offset)
        {
            if (decoded && s.afterFirst.size() < maxPagesAfterFirst)
                s.afterFirst.push_back (at);
            else
                s.afterFirstKept = false;
        }
        // A first audio page that follows the headers and ends before time
        // 0 (a stream copy cut near the end: `ffmpeg -ss T -i in.ogg -c
        // copy`) goes nowhere back: all of it is trimmed from the start.
        if (granule < 0 && s.firstInTurn && s.firstAudio.offset == at.offset)
        {
            s.granule = granule;
            s.units = 0;
        }
        else
            setGranule (s, granule);
    }
} // namespace

bool StreamPages::headersComplete() const noexcept
{
    return headersKept && headerPackets >= headerPacketsOf (codec) && ! headers.empty();
}

bool StreamPages::lastGoesBack() const noexcept
{
    return last.granule != -1 && (last.granule < 0 || (last.granuleBefore >= 0 && last.granule < last.granuleBefore));
}

bool StreamPages::lastSetsSecond() const noexcept
{
    return secondGranule.offset >= 0 && secondGranule.offset == last.page.offset && last.granule >= 0 && ! lastGoesBack();
}

bool StreamPages::lastRaised() const noexcept
{
    if (! firstBeforeZero())
        return lastSetsSecond();
    return afterFirstKept && ! afterFirst.empty() && afterFirst.back().offset == last.page.offset && ! lastGoesBack();
}

bool StreamPages::holeBeforeLastHidden() const noexcept
{
    return codec == Codec::opus && last.audioBefore && last.page.sequence != last.sequenceBefore + 1 && last.packetEndedBefore
           && ! last.continued;
}

const StreamPages* LinkPages::stream (std::uint32_t serial) const noexcept
{
    for (const auto& s : streams)
        if (s.serial == serial)
            return &s;
    return nullptr;
}

StreamPages* LinkPages::stream (std::uint32_t serial) noexcept
{
    for (auto& s : streams)
        if (s.serial == serial)
            return &s;
    return nullptr;
}

const StreamPages* LinkPages::decoded() const noexcept
{
    for (const auto& s : streams)
        if (s.codec != Codec::other)
            return &s;
    return nullptr;
}

std::optional<std::vector<LinkPages>> findLinks (juce::InputStream& stream, std::int64_t from)
{
    std::vector<LinkPages> links;
    if (! stream.setPosition (from))
        return std::nullopt;
    ogg_sync_state sync;
    ogg_sync_init (&sync);
    std::int64_t offset = from; // of the next byte the sync looks at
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
        auto* s = link.stream (serial);
        if (s == nullptr && link.streams.size() < maxStreams)
        {
            s = &link.streams.emplace_back();
            s->serial = serial;
        }
        if (s != nullptr)
        {
            const auto* decoded = link.decoded();
            seePage (*s, page, { offset, result, static_cast<std::uint32_t> (ogg_page_pageno (&page)) }, beginning,
                     decoded == nullptr || decoded == s, link.lostBytes > 0);
        }
        offset += result;
    }
    ogg_sync_clear (&sync);
    if (files::readFailed (stream))
        return std::nullopt;
    // What the sync holds at the end is no page: one cut short, or junk. An
    // ID3v1 tag (a tagger run over a music folder puts one at the end of
    // every file) is neither: it is left out of the link.
    auto end = full ? offset : std::max<std::int64_t> (offset, stream.getTotalLength());
    if (! full && end - offset == id3v1Bytes)
    {
        char tag[3] {};
        if (streams::readAt (stream, offset, tag, 3) == 3 && std::memcmp (tag, "TAG", 3) == 0)
            end = offset;
        if (files::readFailed (stream))
            return std::nullopt;
    }
    if (! full && end > offset)
        lose (end - offset);
    if (! links.empty())
        links.back().size = end - links.back().offset;
    return links;
}

std::vector<unsigned char> readPage (juce::InputStream& file, const PageAt& page)
{
    std::vector<unsigned char> bytes (static_cast<std::size_t> (std::max<std::int64_t> (page.size, 0)));
    if (page.offset < 0 || page.size < pageHeaderBytes || streams::readAt (file, page.offset, bytes.data(), page.size) != page.size)
        return {};
    return bytes;
}

ogg_page pageOf (std::vector<unsigned char>& bytes) noexcept
{
    const long headerBytes = pageHeaderBytes + bytes[26];
    return { bytes.data(), headerBytes, bytes.data() + headerBytes, static_cast<long> (bytes.size()) - headerBytes };
}

namespace
{
    // A page's header as the library is shown it.
    struct Rewrite
    {
        PageAt page;
        std::optional<std::uint32_t> sequence;
        std::optional<std::int64_t> granule;
        std::int64_t raise = 0; // added to its own granule position, where none is set
    };

    // The header of `rewrite`'s page so changed, its checksum made good;
    // empty where the page cannot be read.
    std::vector<unsigned char> rewrittenHeader (juce::InputStream& file, const Rewrite& rewrite)
    {
        auto bytes = readPage (file, rewrite.page);
        if (bytes.empty())
            return {};
        auto page = pageOf (bytes);
        if (rewrite.sequence.has_value())
            for (int i = 0; i < 4; ++i)
                page.header[18 + i] = static_cast<unsigned char> (*rewrite.sequence >> (8 * i));
        auto granule = rewrite.granule;
        if (! granule.has_value() && rewrite.raise != 0)
            granule = sum (static_cast<std::int64_t> (ogg_page_granulepos (&page)), rewrite.raise);
        if (granule.has_value())
            for (int i = 0; i < 8; ++i)
                page.header[6 + i] = static_cast<unsigned char> (static_cast<std::uint64_t> (*granule) >> (8 * i));
        ogg_page_checksum_set (&page);
        bytes.resize (static_cast<std::size_t> (page.header_len));
        return bytes;
    }

    // The rewrites of the stream's page headers that its library needs.
    std::vector<Rewrite> rewritesOf (const StreamPages& stream, std::optional<std::int64_t> startGranule, std::int64_t raised)
    {
        std::vector<Rewrite> rewrites;
        const auto rewrite = [&] (const PageAt& page) -> Rewrite& {
            for (auto& r : rewrites)
                if (r.page.offset == page.offset)
                    return r;
            return rewrites.emplace_back (Rewrite { page, {}, {}, 0 });
        };
        if (! stream.headersInOrder && stream.headersComplete())
        {
            // Numbered up to the first audio page's number, which many pages
            // after it confirm.
            const auto count = static_cast<std::uint32_t> (stream.headers.size());
            const auto first = stream.firstAudio.offset >= 0 && stream.firstAudio.sequence >= count ? stream.firstAudio.sequence - count : 0;
            for (std::uint32_t k = 0; k < count; ++k)
                rewrite (stream.headers[k]).sequence = first + k;
        }
        if (stream.lastGoesBack())
            rewrite (stream.last.page).granule = -1;
        if (stream.holeBeforeLastHidden())
            rewrite (stream.last.page).sequence = stream.last.sequenceBefore + 1;
        if (startGranule.has_value() && stream.firstPackets.offset >= 0)
            rewrite (stream.firstPackets).granule = startGranule;
        // A position set above (a last page's that goes back) stands.
        if (raised != 0 && stream.firstBeforeZero())
            for (const auto& page : stream.afterFirst)
                rewrite (page).raise = raised;
        else if (raised != 0 && stream.lastSetsSecond())
            rewrite (stream.last.page).raise = raised;
        std::sort (rewrites.begin(), rewrites.end(), [] (const Rewrite& a, const Rewrite& b) { return a.page.offset < b.page.offset; });
        return rewrites;
    }
} // namespace

void Input::limitTo (const LinkPages& link, const StreamPages* stream, std::optional<std::int64_t> startGranule, std::int64_t raised)
{
    part = std::make_unique<SplicedStream> (file);
    // The bytes in file order: runs of the file, headers rewritten, and the
    // bytes lost before the first audio page left out.
    auto at = link.offset;
    const auto upTo = [&] (std::int64_t position) {
        part->addRange (at, position - at);
        at = std::max (at, position);
    };
    const auto lostFrom = link.offset + link.lostBeforeAudio;
    bool lostLeftOut = link.lostBeforeAudioBytes <= 0;
    const auto leaveOutLost = [&] (std::int64_t before) {
        if (lostLeftOut || lostFrom >= before)
            return;
        upTo (lostFrom);
        at = lostFrom + link.lostBeforeAudioBytes;
        lostLeftOut = true;
    };
    if (stream != nullptr)
        for (const auto& rewrite : rewritesOf (*stream, startGranule, raised))
        {
            leaveOutLost (rewrite.page.offset);
            auto header = rewrittenHeader (file, rewrite);
            if (header.empty())
                continue;
            upTo (rewrite.page.offset);
            at += static_cast<std::int64_t> (header.size());
            part->addBytes (std::move (header));
        }
    leaveOutLost (INT64_MAX);
    upTo (link.offset + link.size);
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

void LinkPlacement::begin (int channelCount, bool byStamps, std::int64_t shift, std::int64_t linkFrames, const LinkClock& linkClock)
{
    channels = static_cast<std::size_t> (std::max (1, channelCount));
    stamped = byStamps;
    start = sum (timeline.placed(), shift);
    frames = linkFrames;
    clock = linkClock;
    bias = sum (clock.first, -clock.ahead);
    count = clock.count.has_value() ? sum (*clock.count, bias) : -1;
    holding = silenceNext = false;
    held.clear();
}

void LinkPlacement::hole()
{
    holding = stamped && clock.heldAfterHole;
    silenceNext = clock.silentAfterHole;
}

float* LinkPlacement::room (int blockFrames)
{
    const auto samples = channels * static_cast<std::size_t> (std::max (blockFrames, 0));
    if (! holding)
    {
        if (scratch.size() < samples)
            scratch.resize (samples);
        return scratch.data();
    }
    roomAt = held.size();
    held.resize (roomAt + samples);
    return held.data() + roomAt;
}

void LinkPlacement::decoded (int blockFrames, std::optional<std::int64_t> now)
{
    std::optional<std::int64_t> stamp;
    bool recounted = false;
    if (now.has_value())
    {
        auto begins = sum (*now, bias) - blockFrames;
        if (bias != 0 && begins != count)
        {
            // A granule position set the count: on its own clock from now on.
            bias = 0;
            begins = *now - blockFrames;
        }
        recounted = begins != count;
        count = sum (*now, bias);
        stamp = sum (begins, -clock.first);
    }
    else
        count = -1;

    float* block = scratch.data();
    if (holding)
    {
        held.resize (roomAt + channels * static_cast<std::size_t> (blockFrames));
        block = held.data() + roomAt;
    }
    // A packet far outside full scale is damage too (one that decodes to
    // garbage), judged whole, so alike at any read size.
    const auto samples = channels * static_cast<std::size_t> (blockFrames);
    if (silenceNext || farOutsideFullScale (block, samples))
        std::fill (block, block + samples, 0.0f);
    silenceNext = false;

    if (! holding)
        place (block, blockFrames, stamp);
    else if (recounted && stamp.has_value())
        release (sum (*stamp, blockFrames - heldFrames()));
    else if (held.size() * sizeof (float) >= heldBytes)
        release (std::nullopt);
}

void LinkPlacement::end()
{
    if (! held.empty())
    {
        // Placed so that they end where the link ends, or after the frames
        // placed before them, whichever is later.
        const auto until = linkEnd();
        const int kept = heldFrames();
        std::optional<std::int64_t> at;
        if (until != INT64_MAX)
            at = std::max (until - kept, timeline.placed());
        timeline.place (held.data(), kept, at, until);
    }
    held.clear();
    holding = false;
    if (stamped)
        timeline.fillTo (linkEnd());
}

void LinkPlacement::place (const float* block, int blockFrames, std::optional<std::int64_t> stamp)
{
    std::optional<std::int64_t> at;
    std::int64_t position = 0;
    if (stamped && stamp.has_value() && ! __builtin_add_overflow (start, *stamp, &position))
        at = position;
    timeline.place (block, blockFrames, at, linkEnd());
}

void LinkPlacement::release (std::optional<std::int64_t> stamp)
{
    if (! held.empty())
        place (held.data(), heldFrames(), stamp);
    held.clear();
    holding = false;
}

std::int64_t LinkPlacement::linkEnd() const noexcept
{
    std::int64_t end = 0;
    if (! stamped || __builtin_add_overflow (start, frames, &end))
        return INT64_MAX;
    return end;
}

LinkedDecoder::LinkedDecoder (juce::InputStream& stream, std::vector<LinkPages> linkPages)
    : input (stream), pages (std::move (linkPages)), vorbis (vorbisLinks()), opus (opusLinks())
{
}

LinkCodec& LinkedDecoder::codecOf (Codec codec) { return codec == Codec::opus ? *opus : *vorbis; }

bool LinkedDecoder::openLink (std::size_t index, Link& link)
{
    auto& codec = codecOf (link.codec);
    if (active != nullptr && active != &codec)
        active->close();
    active = &codec;
    openedLink = index;
    const auto& linkPages = pages[index];
    const auto* stream = linkPages.decoded();
    if (link.rewritten && ! link.startGranule.has_value())
    {
        auto bytes = readPage (input.file, stream->firstPackets);
        if (bytes.empty())
            return false;
        link.startGranule = codec.startGranule (pageOf (bytes));
    }
    input.limitTo (linkPages, stream, link.startGranule, link.trim);
    auto opening = codec.open (input);
    if (opening == Opened::positionsRefused && ! link.rewritten)
    {
        link.rewritten = true;
        link.trim = 0;
        link.startGranule.reset();
        return openLink (index, link);
    }
    return opening == Opened::yes;
}

bool LinkedDecoder::trimStart (std::size_t index, Link& link)
{
    // The first audio page follows the headers, whole, with packets of its
    // own only, and is not the last to set a position (a page that is both
    // is trimmed at its end).
    const auto* s = pages[index].decoded();
    if (s == nullptr || ! s->firstInTurn || s->firstGranule == -1 || s->firstIsLast() || s->firstPackets.offset != s->firstAudio.offset
        || ! s->afterFirstKept)
        return true;
    auto bytes = readPage (input.file, s->firstAudio);
    if (bytes.empty())
        return true;
    const auto page = pageOf (bytes);
    if (ogg_page_continued (&page) != 0)
        return true;
    const auto frames = active->startGranule (page);
    if (! frames.has_value() || *frames <= s->firstGranule)
        return true;
    link.rewritten = false;
    link.trim = *frames - s->firstGranule;
    link.startGranule = frames;
    return openLink (index, link);
}

bool LinkedDecoder::open (DecodedFormat& format)
{
    links.clear();
    Described first;
    std::int64_t total = 0;
    bool measured = true;
    bool mixed = false;
    for (std::size_t i = 0; i < pages.size(); ++i)
    {
        // A link that carries neither codec, does not open (cut inside its
        // headers, damaged, too short for its own pre-skip) or is of another
        // layout ends the stream.
        const auto* decoded = pages[i].decoded();
        if (decoded == nullptr)
            break;
        Link given;
        given.codec = decoded->codec;
        if (! openLink (i, given))
            break;
        if (! trimStart (i, given))
        {
            // Its library opens it only as it was.
            given = Link {};
            given.codec = decoded->codec;
            if (! openLink (i, given))
                break;
        }
        const auto described = active->describe (pages[i]);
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
        // Its library was shown its last page's position raised by the trim
        // where that follows the first (see Input).
        const bool raised = given.trim > 0 && s != nullptr && s->lastRaised();
        given.frames = std::max<std::int64_t> (0, described.frames - (raised ? given.trim : 0));
        // Positions believed: none goes back or claims more than the pages
        // before it hold, and one was set by an audio page (a header page's
        // is no position).
        given.stamped = s != nullptr && ! given.rewritten && s->started && ! s->backwards && s->largestStep <= described.packetFrames;
        // Pages lost before the first one found: its audio at its time, where
        // the bytes lost could hold so much. A first page that follows the
        // headers starts the link at once (a capture joined mid-stream, a
        // cut by stream copy).
        if (given.stamped && ! s->firstInTurn && s->startStep <= described.packetFrames)
            given.shift = std::max<std::int64_t> (0, described.startOffset);
        given.measured = given.stamped && given.shift == 0 && link.lostBytes == 0 && ! s->gap;
        if (__builtin_add_overflow (total, given.frames, &total))
            break;
        measured = measured && given.measured;
        mixed = mixed || (! links.empty() && given.codec != links.front().codec);
        links.push_back (given);
    }
    if (links.empty() || input.failed() || (openedLink != 0 && ! openLink (0, links[0])))
        return false;

    const auto& firstCodec = codecOf (links[0].codec);
    name = mixed ? "libvorbisfile and libopusfile" : firstCodec.library();
    channels = static_cast<std::size_t> (first.channels);
    opened.channels = first.channels;
    opened.sampleRate = static_cast<int> (first.rate);
    opened.bits = 32;
    opened.frames = measured ? total : -1;
    opened.seeksExactly = false;
    opened.codec = firstCodec.format();
    format = opened;
    begin();
    return true;
}

bool LinkedDecoder::restart (DecodedFormat& format)
{
    if (links.empty() || ! openLink (0, links[0]))
        return false;
    const auto described = active->describe (pages[0]);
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
        else if (! active->decodeNext (placement))
            nextLink();
    }
    return done;
}

void LinkedDecoder::begin()
{
    timeline.restart (static_cast<int> (channels));
    current = 0;
    ended = false;
    startLink();
}

void LinkedDecoder::startLink()
{
    const auto& link = links[current];
    auto clock = active->start();
    clock.ahead = link.trim;
    placement.begin (static_cast<int> (channels), link.stamped, link.shift, link.frames, clock);
}

void LinkedDecoder::nextLink()
{
    placement.end();
    if (++current >= links.size() || ! openLink (current, links[current]))
    {
        ended = true;
        return;
    }
    startLink();
}
} // namespace ogg

std::optional<std::int64_t> firstOggPage (juce::InputStream& stream)
{
    // Past ID3v2 tags, then within a few stray bytes: a capture pattern
    // that begins a whole page (the sync checks its checksum) that begins a
    // logical stream.
    constexpr int reach = 1024;
    std::int64_t at = 0;
    unsigned char head[reach + 4];
    for (int tags = 0; tags < 64; ++tags)
    {
        const auto tag = id3v2Length (head, streams::readAt (stream, at, head, 10));
        if (tag == 0)
            break;
        at += tag;
    }
    const auto got = streams::readAt (stream, at, head, sizeof head);
    std::optional<std::int64_t> found;
    // A file that begins with the pattern is Ogg's, whatever follows it.
    if (got >= 4 && std::memcmp (head, "OggS", 4) == 0)
        found = at;
    for (std::int64_t i = 1; ! found.has_value() && i + 4 <= got; ++i)
    {
        if (std::memcmp (head + i, "OggS", 4) != 0)
            continue;
        constexpr long largestPage = 27 + 255 + 255 * 255;
        ogg_sync_state sync;
        ogg_sync_init (&sync);
        if (char* buffer = ogg_sync_buffer (&sync, largestPage); buffer != nullptr)
        {
            ogg_sync_wrote (&sync, static_cast<long> (streams::readAt (stream, at + i, buffer, largestPage)));
            ogg_page page;
            if (ogg_sync_pageseek (&sync, &page) > 0 && ogg_page_bos (&page) != 0)
                found = at + i;
        }
        ogg_sync_clear (&sync);
    }
    stream.setPosition (0);
    return found;
}

std::unique_ptr<AudioDecoder> openOggDecoder (juce::InputStream& stream, DecodedFormat& format, std::int64_t from)
{
    auto links = ogg::findLinks (stream, from);
    stream.setPosition (0);
    if (! links.has_value() || links->empty())
        return nullptr;
    auto decoder = std::make_unique<ogg::LinkedDecoder> (stream, std::move (*links));
    if (! decoder->open (format))
        return nullptr;
    return decoder;
}
} // namespace talvery::recording
