#include "OggAssembly.h"

#include "recording/decoding/AudioReading.h"
#include "tests/support/OggPages.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talvery::fuzz
{
namespace
{
// The most frames a packet decodes to: Opus's 120 ms at 48 kHz, more than
// any of the Vorbis seeds' packets.
constexpr std::int64_t packetFrames = 5760;
constexpr int maxLinks = 4;

using Page = talvery::test::ogg::Page;

// One link of a seed file: its bytes, its pages, and its decode alone.
struct Part
{
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::vector<Page> pages;
    bool opus = false;
    std::int64_t preSkip = 0;
    double rate = 0;
    unsigned int channels = 0;
    std::vector<float> decoded; // channel 0
};

std::vector<Page> pagesOf (const std::vector<std::uint8_t>& bytes) { return talvery::test::ogg::pages (bytes.data(), bytes.size()); }

[[noreturn]] void missing (const char* what)
{
    std::fprintf (stderr, "talvery_audio_fuzz: %s (the assembled Ogg mode reads the seeds in %s)\n", what, TALVERY_AUDIO_SEEDS);
    std::abort();
}

void decodeAlone (Part& part, const juce::File& file)
{
    if (! file.replaceWithData (part.bytes.data(), part.bytes.size()))
        missing ("cannot write a part");
    const auto reader = talvery::recording::openAudioReader (file);
    if (reader == nullptr || reader->lengthInSamples > (1 << 20))
        missing ("a seed part does not open on its own");
    part.rate = reader->sampleRate;
    part.channels = reader->numChannels;
    part.decoded.resize (static_cast<std::size_t> (reader->lengthInSamples));
    float* channels[] { part.decoded.data() };
    if (! reader->read (channels, 1, 0, static_cast<int> (part.decoded.size())))
        missing ("a seed part does not decode on its own");
}

// The links of the Vorbis and Opus seeds, each decoded alone.
const std::vector<Part>& parts()
{
    static const std::vector<Part> pool = [] {
        std::vector<Part> found;
        const juce::File folder (TALVERY_AUDIO_SEEDS);
        const auto scratch = juce::File::createTempFile (".ogg");
        // Parts are picked by number: a seed added goes last.
        for (const char* name : { "vorbis.ogg", "vorbis-two-pages.ogg", "vorbis-chained.ogg", "opus.opus", "opus-chained.opus", "vorbis-48k.ogg" })
        {
            juce::MemoryBlock data;
            if (! folder.getChildFile (name).loadFileAsData (data))
                missing ("a seed is missing");
            const std::vector<std::uint8_t> bytes (static_cast<const std::uint8_t*> (data.getData()),
                                                   static_cast<const std::uint8_t*> (data.getData()) + data.getSize());
            const auto pages = pagesOf (bytes);
            // A link starts at a beginning-of-stream page after others.
            std::size_t first = 0;
            for (std::size_t i = 1; i <= pages.size(); ++i)
            {
                if (i < pages.size() && (bytes[pages[i].offset + 5] & 2) == 0)
                    continue;
                Part part;
                part.name = std::string (name) + " link " + std::to_string (found.size());
                const auto end = i < pages.size() ? pages[i].offset : bytes.size();
                part.bytes.assign (bytes.begin() + static_cast<long> (pages[first].offset), bytes.begin() + static_cast<long> (end));
                part.pages = pagesOf (part.bytes);
                part.opus = part.bytes.size() > 36 && std::memcmp (part.bytes.data() + 28, "OpusHead", 8) == 0;
                if (part.opus)
                    part.preSkip = part.bytes[38] | (part.bytes[39] << 8);
                decodeAlone (part, scratch);
                found.push_back (std::move (part));
                first = i;
            }
        }
        scratch.deleteFile();
        return found;
    }();
    return pool;
}

// The pages that carry audio: those after the last one whose granule
// position is 0 (the headers').
std::size_t firstAudioPage (const Part& part)
{
    std::size_t first = 1;
    for (std::size_t i = 0; i < part.pages.size(); ++i)
        if (part.pages[i].granule == 0)
            first = i + 1;
    return first;
}

// The most a packet of the part decodes to: Opus's 120 ms, half of Vorbis's
// largest block.
std::int64_t packetOf (const Part& part) { return part.opus ? packetFrames : 4096; }

// The frames of `part`'s decode before the audio of page `page`, less what
// a page lost there can take with it.
std::int64_t framesBefore (const Part& part, std::size_t page)
{
    std::int64_t granule = 0;
    for (std::size_t i = 0; i < page; ++i)
        granule = std::max (granule, part.pages[i].granule);
    return std::clamp<std::int64_t> (granule - part.preSkip - 2 * packetFrames, 0, static_cast<std::int64_t> (part.decoded.size()));
}
} // namespace

std::optional<AssembledOgg> assembleOgg (const std::uint8_t* data, std::size_t size)
{
    const auto& pool = parts();
    if (size < 2 || pool.empty())
        return std::nullopt;
    AssembledOgg out;
    const int links = 1 + data[1] % maxLinks;
    std::size_t at = 2;
    const auto next = [&] { return at < size ? data[at++] : std::uint8_t { 0 }; };

    std::uint32_t firstSerial = 0;
    const Part* first = nullptr;
    bool given = true, damaged = false;
    std::vector<float> tail; // the undamaged links given since the last damaged one
    for (int i = 0; i < links; ++i)
    {
        const auto& part = pool[next() % pool.size()];
        const int serialChoice = next() % 3, damage = next() % 4, parameter = next();
        auto bytes = part.bytes;
        const auto& pages = part.pages;
        std::uint32_t serial = static_cast<std::uint32_t> (bytes[14] | bytes[15] << 8 | bytes[16] << 16) | static_cast<std::uint32_t> (bytes[17]) << 24;
        if (i == 0)
        {
            firstSerial = serial;
            first = &part;
        }
        // Links of either codec are given while the first one's rate and
        // channels hold: the stream ends at one of another layout.
        given = given && part.rate == first->rate && part.channels == first->channels;

        const char* serialNames[] = { "own serial", "the first link's serial", "a new serial" };
        if (serialChoice == 1)
            serial = firstSerial;
        else if (serialChoice == 2)
            serial = serial * 2654435761u + static_cast<std::uint32_t> (i) + 1;
        for (const auto& page : pages)
            for (int b = 0; b < 4; ++b)
                bytes[page.offset + 14 + static_cast<std::size_t> (b)] = static_cast<std::uint8_t> (serial >> (8 * b));

        // The damage, on a page after the headers; a link keeps an audio page
        // whole (one with none left does not open, which ends the stream).
        const auto audio = firstAudioPage (part);
        std::string what = "none";
        std::int64_t exact = static_cast<std::int64_t> (part.decoded.size()); // frames of the link known exactly
        std::int64_t least = exact;                                           // frames of the link at least
        std::size_t dropped = pages.size(), broken = pages.size();
        // Undamaged, every position moved so that the first audio page's is
        // other than what the page holds, as a stream copy's cut writes them
        // (where another audio page follows it: one that is both first and
        // last is trimmed at its end): above (a later start, the same
        // audio), or below (a start trim: the frames before it dropped, on
        // top of an Opus pre-skip), from 248 on below 0, into the next
        // page's audio (a cut near the end: all of the first page trimmed).
        std::int64_t trimmed = 0;
        if (damage == 0 && parameter >= 64 && audio + 1 < pages.size() && pages[audio].granule > part.preSkip + 1)
        {
            std::size_t second = audio + 1; // the next page to set a position
            while (second + 1 < pages.size() && pages[second].granule < 0)
                ++second;
            // Past the first page, its position from -2 on (-1 is none) up
            // to where the next page's still holds more than a pre-skip.
            const auto pastFirst = pages[second].granule - part.preSkip - 2 - (pages[audio].granule + 2);
            if (parameter < 160)
            {
                const std::int64_t later = (parameter - 63) * 1000;
                for (std::size_t p = audio; p < pages.size(); ++p)
                    if (pages[p].granule >= 0)
                        talvery::test::ogg::setGranule (bytes.data(), pages[p], pages[p].granule + later);
                what = "none (positions " + std::to_string (later) + " later)";
            }
            else
            {
                const auto given = pages[audio].granule - part.preSkip;
                trimmed = parameter >= 248 && pastFirst >= 0 ? pages[audio].granule + 2 + pastFirst * (parameter - 248) / 7
                                                             : std::max<std::int64_t> (1, given * (std::min (parameter, 247) - 159) / 97 - 1);
                for (std::size_t p = audio; p < pages.size(); ++p)
                    if (pages[p].granule >= 0)
                        talvery::test::ogg::setGranule (bytes.data(), pages[p], pages[p].granule - trimmed);
                what = "none (" + std::to_string (trimmed) + " frames trimmed from the start)";
                exact = least = static_cast<std::int64_t> (part.decoded.size()) - trimmed;
            }
        }
        const auto decoded = part.decoded.begin() + static_cast<long> (trimmed);
        if (damage != 0 && audio < pages.size() && (damage == 3 || pages.size() - audio >= 2))
        {
            auto page = damage == 3 ? pages.size() - 1 : audio + static_cast<std::size_t> (parameter) % (pages.size() - audio);
            // Or the page before the last, after another audio page: the last
            // page gives its audio still, less what a hole can take (a packet
            // that runs on, the first one after it) and its end trim.
            const bool beforeLast = damage != 3 && parameter >= 192 && pages.size() - audio >= 3;
            if (beforeLast)
                page = pages.size() - 2;
            exact = least = framesBefore (part, page);
            if (beforeLast)
                least += std::max<std::int64_t> (0, pages.back().granule - pages[page].granule - 3 * packetOf (part));
            if (damage == 1)
            {
                what = "page " + std::to_string (page) + " dropped";
                dropped = page;
            }
            else if (damage == 2)
            {
                what = "page " + std::to_string (page) + "'s checksum broken";
                broken = page;
            }
            else
            {
                // Raised past anything the packets decode, or lowered below
                // the page before (no end trim: the page given whole), or
                // towards it (an end trim).
                const auto real = pages[page].granule;
                const auto before = page > 0 ? std::max<std::int64_t> (0, pages[page - 1].granule) : 0;
                std::int64_t granule = real;
                if (parameter < 64)
                    granule = std::int64_t { 1 } << 40;
                else if (parameter < 128)
                    granule = real + parameter;
                else if (parameter < 160 && before > 0)
                {
                    granule = std::max<std::int64_t> (0, before - 1 - (parameter - 128) * std::max<std::int64_t> (1, before / 32));
                    exact = least = static_cast<std::int64_t> (part.decoded.size());
                }
                else
                    granule = std::max (before + (real - before) * (parameter - 128) / 128, part.preSkip + 1);
                what = "the last granule position " + std::to_string (real) + " made " + std::to_string (granule);
                talvery::test::ogg::setGranule (bytes.data(), pages[page], granule);
            }
        }
        for (const auto& p : pages)
            talvery::test::ogg::setChecksum (bytes.data(), p);
        if (broken < pages.size())
            bytes[pages[broken].offset + 22] ^= 0x5a;
        if (dropped < pages.size())
            bytes.erase (bytes.begin() + static_cast<long> (pages[dropped].offset),
                         bytes.begin() + static_cast<long> (pages[dropped].offset + pages[dropped].size));

        out.bytes.insert (out.bytes.end(), bytes.begin(), bytes.end());
        out.described += (i > 0 ? "; " : "") + part.name + ", " + serialNames[serialChoice] + ", damage: " + what;
        if (! given)
            continue;
        out.most += static_cast<std::int64_t> (part.decoded.size()) + packetFrames;
        out.least += least;
        if (what.rfind ("none", 0) != 0)
        {
            if (! damaged)
                out.prefix.insert (out.prefix.end(), part.decoded.begin(), part.decoded.begin() + static_cast<long> (exact));
            damaged = true;
            tail.clear();
            continue;
        }
        if (! damaged)
            out.prefix.insert (out.prefix.end(), decoded, part.decoded.end());
        else
            tail.insert (tail.end(), decoded, part.decoded.end());
    }
    if (! damaged)
        out.most = static_cast<std::int64_t> (out.prefix.size());
    out.suffix = std::move (tail);
    return out;
}

std::string checkAssembled (const AssembledOgg& ogg, const std::vector<float>& channel0, std::int64_t frames, std::int64_t lengthAtOpen)
{
    char why[320];
    if (lengthAtOpen != frames)
    {
        std::snprintf (why, sizeof why, "a reader's length at open is %" PRId64 ", the forward decode gave %" PRId64, lengthAtOpen, frames);
        return why;
    }
    if (frames > ogg.most)
    {
        std::snprintf (why, sizeof why, "the decode gave %" PRId64 " frames, more than the parts' %" PRId64 " and a packet each", frames, ogg.most);
        return why;
    }
    if (frames < ogg.least)
    {
        std::snprintf (why, sizeof why, "the decode gave %" PRId64 " frames, fewer than the %" PRId64 " the parts' whole pages give at least",
                       frames, ogg.least);
        return why;
    }
    const auto prefix = static_cast<std::int64_t> (ogg.prefix.size()), suffix = static_cast<std::int64_t> (ogg.suffix.size());
    if (frames < prefix + suffix)
    {
        std::snprintf (why, sizeof why, "the decode gave %" PRId64 " frames, fewer than the %" PRId64 " and %" PRId64 " the parts say it begins and ends with",
                       frames, prefix, suffix);
        return why;
    }
    const auto differs = [&] (const std::vector<float>& expected, std::int64_t from) -> std::int64_t {
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (std::memcmp (&expected[i], &channel0[static_cast<std::size_t> (from) + i], sizeof (float)) != 0)
                return from + static_cast<std::int64_t> (i);
        return -1;
    };
    if (const auto at = differs (ogg.prefix, 0); at >= 0)
    {
        std::snprintf (why, sizeof why, "frame %" PRId64 " differs from the parts' decode (the first %" PRId64 " frames are known)", at, prefix);
        return why;
    }
    if (const auto at = differs (ogg.suffix, frames - suffix); at >= 0)
    {
        std::snprintf (why, sizeof why, "frame %" PRId64 " differs from the parts' decode (the last %" PRId64 " frames are known)", at, suffix);
        return why;
    }
    return {};
}
} // namespace talvery::fuzz
