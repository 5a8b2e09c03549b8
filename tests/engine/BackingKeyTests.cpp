/*
 * Tests estimateBackingKey, which reads a backing track through a reader callable in fixed blocks
 * and estimates a key. The key is a tonic pitch class, major or minor, and a confidence. A cancel
 * callable is polled before the first block, once per block and after the last. The tests show
 * that the block length depends on the rate (32768 at 44.1 kHz, 35666 at 48 kHz, 8192 at 8 kHz).
 * Blocks start at most half a block apart, up to 160 reads, and spread evenly from the start to
 * the last whole block. Bad arguments, silence, a lone sine, too few tonal blocks, a cancel or a
 * failed read each give an invalid key with every field zeroed.
 */
#include "engine/BackingKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

using talvery::dsp::BackingKey;
using talvery::dsp::estimateBackingKey;

namespace
{
constexpr double rate44 = 44100.0;
constexpr std::int64_t S44 = 32768; // source frames per block at 44.1 kHz

// A source in memory that records every read.
struct Source
{
    std::vector<float> left, right;
    std::vector<std::int64_t> starts;
    std::vector<std::int32_t> counts;
    // Zero-based index of the read that fails; -1 never matches.
    int failAtRead = -1;

    talvery::dsp::BackingKeyReader reader()
    {
        return [this](std::int64_t start, std::int32_t count, float* const* channels) {
            starts.push_back(start);
            counts.push_back(count);
            // The failing read is recorded before it returns false, so it counts among the starts.
            if (static_cast<int>(starts.size()) - 1 == failAtRead)
                return false;
            for (std::int32_t i = 0; i < count; ++i)
            {
                const auto f = static_cast<std::size_t>(start + i);
                channels[0][i] = f < left.size() ? left[f] : 0.0f;
                // The second channel is written only when its pointer is non-null.
                if (channels[1] != nullptr)
                    channels[1][i] = f < right.size() ? right[f] : 0.0f;
            }
            return true;
        };
    }
};

BackingKey estimate(Source& source, std::int64_t frames, std::int32_t channels = 1, double rate = rate44,
                    double reference = 440.0)
{
    // The cancel callable never cancels.
    return estimateBackingKey(frames, channels, rate, reference, source.reader(), [] { return false; });
}

void expectInvalid(const BackingKey& key)
{
    // An invalid key must also have every other field at zero, not just valid cleared.
    EXPECT_FALSE(key.valid);
    EXPECT_EQ(key.tonic, 0);
    EXPECT_FALSE(key.minor);
    EXPECT_EQ(key.confidence, 0.0f);
}

// Equal-tempered MIDI note frequency: note 69 is 440 Hz and note 60 is about 261.6 Hz.
double midiHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// Chords of four-harmonic tones (partial k at 1/k), each held for `seconds`.
std::vector<float> chords(const std::vector<std::vector<int>>& progression, double seconds, double rate = rate44)
{
    // Samples per chord; the track is that times the number of chords.
    const auto per = static_cast<std::size_t>(seconds * rate);
    std::vector<float> x(per * progression.size());
    for (std::size_t c = 0; c < progression.size(); ++c)
        for (std::size_t i = 0; i < per; ++i)
        {
            const double t = static_cast<double>(i) / rate;
            double v = 0.0;
            for (const int note : progression[c])
                for (int k = 1; k <= 4; ++k)
                    v += std::sin(2.0 * std::numbers::pi * midiHz(note) * k * t) / k;
            // Three notes of four partials add up to at most 3 × 2.083 ≈ 6.25, so 0.1 keeps
            // samples under 1.
            x[c * per + i] = static_cast<float>(0.1 * v);
        }
    return x;
}

// C–E–G, F–A–C, G–B–D, C–E–G in C major, and A–C–E, D–F–A, E–G♯–B, A–C–E in A minor.
const std::vector<std::vector<int>> cMajorCadence = {{60, 64, 67}, {65, 69, 72}, {67, 71, 74}, {60, 64, 67}};
const std::vector<std::vector<int>> aMinorCadence = {{57, 60, 64}, {62, 65, 69}, {64, 68, 71}, {57, 60, 64}};

TEST(BackingKey, RefusalsNeverRead)
{
    struct Case
    {
        std::int64_t frames;
        std::int32_t channels;
        double rate;
        double reference;
    };
    const double nan = std::nan("");
    // Rates outside 8000–192000 Hz, 0 or 3 channels, references of 414.9 or 466.1 Hz, NaN rate or
    // reference, and no frames are all refused.
    const Case cases[] = {
        {100000, 1, 7999.0, 440.0},   {100000, 1, 192001.0, 440.0}, {100000, 1, nan, 440.0},
        {100000, 0, rate44, 440.0},   {100000, 3, rate44, 440.0},   {100000, 1, rate44, 414.9},
        {100000, 1, rate44, 466.1},   {100000, 1, rate44, nan},     {0, 1, rate44, 440.0},
        {-5, 2, rate44, 440.0},
    };
    for (const auto& c : cases)
    {
        Source source;
        int polls = 0;
        const auto key = estimateBackingKey(c.frames, c.channels, c.rate, c.reference, source.reader(), [&] {
            ++polls;
            return false;
        });
        expectInvalid(key);
        EXPECT_TRUE(source.starts.empty()) << c.frames << " " << c.channels << " " << c.rate << " " << c.reference;
        // A refusal neither reads nor polls.
        EXPECT_EQ(polls, 0);
    }
}

TEST(BackingKey, UnsetCallablesThrow)
{
    Source source;
    // An empty reader or an empty cancel callable throws std::invalid_argument.
    EXPECT_THROW(estimateBackingKey(S44, 1, rate44, 440.0, {}, [] { return false; }), std::invalid_argument);
    EXPECT_THROW(estimateBackingKey(S44, 1, rate44, 440.0, source.reader(), {}), std::invalid_argument);
}

TEST(BackingKey, ReadsWholeBlocksSpreadEvenlyUpToTheCap)
{
    struct Case
    {
        double rate;
        std::int64_t frames;
        std::int64_t blockFrames;
        std::vector<std::int64_t> starts; // empty: check only the count and the last
        std::size_t reads;
    };
    // S44 + 81 × S44 / 2 frames give 82 reads at half-block steps, while 80 and 1000 extra blocks
    // both hit the 160-read cap. Frames one short of a block give no read at all.
    const Case cases[] = {
        {rate44, S44 - 1, S44, {}, 0},
        {rate44, S44, S44, {0}, 1},
        {rate44, S44 + 81 * S44 / 2, S44, {}, 82},
        {rate44, S44 + 80 * S44, S44, {}, 160},
        {rate44, S44 + 1000 * S44, S44, {}, 160},
        {48000.0, 35665, 35666, {}, 0},
        {48000.0, 35666 + 10, 35666, {0, 10}, 2},
        {8000.0, 8192 + 4096 * 3, 8192, {0, 4096, 8192, 12288}, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.frames << " frames");
        Source source;
        // The empty Source is silent, so every case yields no key but still records its reads.
        expectInvalid(estimate(source, c.frames, 2, c.rate));
        ASSERT_EQ(source.starts.size(), c.reads);
        if (! c.starts.empty())
            EXPECT_EQ(source.starts, c.starts);
        for (const auto count : source.counts)
            EXPECT_EQ(count, c.blockFrames);
        if (c.reads > 1)
        {
            EXPECT_EQ(source.starts.front(), 0);
            EXPECT_EQ(source.starts.back(), c.frames - c.blockFrames);
            EXPECT_TRUE(std::is_sorted(source.starts.begin(), source.starts.end()));
            const auto span = c.frames - c.blockFrames;
            for (std::size_t k = 0; k < c.reads; ++k)
                EXPECT_EQ(source.starts[k], static_cast<std::int64_t>(k) * span / static_cast<std::int64_t>(c.reads - 1)) << k;
        }
    }
}

TEST(BackingKey, CadencesGiveTheirKeys)
{
    Source major;
    major.left = chords(cMajorCadence, 1.5);
    const auto c = estimate(major, static_cast<std::int64_t>(major.left.size()));
    EXPECT_TRUE(c.valid);
    // Tonic 0 is C and tonic 9 is A below.
    EXPECT_EQ(c.tonic, 0);
    EXPECT_FALSE(c.minor);
    EXPECT_GT(c.confidence, 0.0f);
    EXPECT_LE(c.confidence, 1.0f);

    Source minor;
    minor.left = chords(aMinorCadence, 1.5);
    const auto a = estimate(minor, static_cast<std::int64_t>(minor.left.size()));
    EXPECT_TRUE(a.valid);
    EXPECT_EQ(a.tonic, 9);
    EXPECT_TRUE(a.minor);
    EXPECT_GT(a.confidence, 0.0f);
    EXPECT_LE(a.confidence, 1.0f);

    // The same music on two channels (one of them quieter) and at 48 kHz with A4 tuned a quarter-tone higher.
    Source stereo;
    stereo.left = minor.left;
    stereo.right = minor.left;
    for (auto& v : stereo.right)
        v *= 0.5f;
    // With two channels, the quieter right one must not move the result.
    const auto s = estimate(stereo, static_cast<std::int64_t>(stereo.left.size()), 2);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.tonic, 9);
    EXPECT_TRUE(s.minor);

    // Generated at a lower rate and read as 48 kHz: every partial a quarter-tone sharp.
    Source sharp;
    const double quarterTone = std::pow(2.0, 0.5 / 12.0);
    // Samples made at 48000 / 2^(1/24) ≈ 46634 Hz and read as 48000 Hz scale every frequency up by
    // 2^(1/24).
    sharp.left = chords(cMajorCadence, 1.5, 48000.0 / quarterTone);
    // The reference is raised by the same factor to about 452.9 Hz, inside the accepted range, so
    // the key still reads as C major.
    const auto q = estimateBackingKey(static_cast<std::int64_t>(sharp.left.size()), 1, 48000.0, 440.0 * quarterTone,
                                      sharp.reader(), [] { return false; });
    EXPECT_TRUE(q.valid);
    EXPECT_EQ(q.tonic, 0);
    EXPECT_FALSE(q.minor);
}

TEST(BackingKey, SilenceAndASingleSineGiveNoKey)
{
    Source silence;
    expectInvalid(estimate(silence, 10 * S44));
    // (10 × S44 − S44) / (S44 / 2) + 1 = 19 reads at half-block steps.
    EXPECT_EQ(silence.starts.size(), 19u);

    Source sine;
    sine.left.resize(10 * S44);
    for (std::size_t i = 0; i < sine.left.size(); ++i)
        sine.left[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate44));
    // One pitch class alone does not yield a key.
    expectInvalid(estimate(sine, static_cast<std::int64_t>(sine.left.size())));
}

TEST(BackingKey, CancelAtAnyPollOrAFailedReadGivesNoKey)
{
    Source source;
    source.left = chords(cMajorCadence, 1.5);
    const auto frames = static_cast<std::int64_t>(source.left.size());
    int polls = 0;
    ASSERT_TRUE(estimateBackingKey(frames, 1, rate44, 440.0, source.reader(), [&] {
                    ++polls;
                    return false;
                }).valid);
    const auto blocks = static_cast<int>(source.starts.size());
    // Block count plus two polls: one before the first block, one before each block's read and one
    // after the last.
    EXPECT_EQ(polls, blocks + 2); // before the first block, once per block, after the last

    for (int cancelAt = 0; cancelAt < blocks + 2; ++cancelAt)
    {
        source.starts.clear();
        int poll = 0;
        const auto key = estimateBackingKey(frames, 1, rate44, 440.0, source.reader(), [&] { return poll++ == cancelAt; });
        expectInvalid(key);
        // No poll follows the one that cancelled.
        EXPECT_EQ(poll, cancelAt + 1) << "polled after cancelling";
        // The first poll comes before any block and the next before block 0's read, so cancelling
        // at poll n leaves n − 1 reads. For example, cancelAt 3 reads blocks 0 and 1, and cancelAt
        // 0 or 1 reads none.
        EXPECT_EQ(static_cast<int>(source.starts.size()), std::clamp(cancelAt - 1, 0, blocks)) << cancelAt;
    }
    for (const int failAt : {0, blocks / 2, blocks - 1})
    {
        source.starts.clear();
        source.failAtRead = failAt;
        expectInvalid(estimate(source, frames));
        // Reading stops at the failed read, which is itself recorded.
        EXPECT_EQ(static_cast<int>(source.starts.size()), failAt + 1);
    }
}

// Tonal blocks are the diatonic chord tones of C major; the other blocks are silent.
TEST(BackingKey, NeedsATenthOfTheBlocksTonalOrTwoBelowThirty)
{
    // One block's worth of the seven C-major scale notes sounded together.
    const auto tones = chords({{60, 64, 67, 65, 69, 71, 74}}, static_cast<double>(S44) / rate44);
    struct Case
    {
        std::int64_t blocks;
        std::int64_t tonal;
        bool valid;
    };
    // 9 tonal of 100 blocks fail and 10 pass; with 10 blocks, 1 fails and 2 pass.
    for (const Case c : {Case {100, 9, false}, Case {100, 10, true}, Case {10, 1, false}, Case {10, 2, true}})
    {
        SCOPED_TRACE(::testing::Message() << c.blocks << " blocks, " << c.tonal << " tonal");
        // Frames sized so half-block steps give exactly c.blocks reads.
        const std::int64_t frames = S44 + (c.blocks - 1) * (S44 / 2);
        std::int64_t index = 0;
        // Ignores the start: the first c.tonal reads get the tones, later ones silence.
        const auto read = [&](std::int64_t, std::int32_t count, float* const* channels) {
            for (std::int32_t i = 0; i < count; ++i)
                channels[0][i] = index < c.tonal ? tones[static_cast<std::size_t>(i)] : 0.0f;
            ++index;
            return true;
        };
        const auto key = estimateBackingKey(frames, 1, rate44, 440.0, read, [] { return false; });
        EXPECT_EQ(index, c.blocks);
        EXPECT_EQ(key.valid, c.valid);
        if (c.valid)
        {
            EXPECT_EQ(key.tonic, 0);
            EXPECT_FALSE(key.minor);
            EXPECT_GT(key.confidence, 0.0f);
        }
    }
}
} // namespace

namespace
{
// A block with an infinite or NaN sample has no finite power: it adds nothing, the others still count.
TEST(BackingKey, NonFiniteBlocksAddNothing)
{
    const auto music = chords(cMajorCadence, 1.5);
    for (const float poison : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    {
        int reads = 0;
        const auto oneBad = [&](std::int64_t start, std::int32_t count, float* const* channels) {
            // Starts never pass frames minus one block, so the copy stays inside the music.
            std::copy_n(music.begin() + start, count, channels[0]);
            // Only the fourth read gets a non-finite sample, so the other blocks still carry the
            // key.
            if (reads++ == 3)
                channels[0][100] = poison;
            return true;
        };
        const auto key = estimateBackingKey(static_cast<std::int64_t>(music.size()), 1, rate44, 440.0, oneBad,
                                            [] { return false; });
        EXPECT_TRUE(key.valid);
        EXPECT_EQ(key.tonic, 0);
        EXPECT_FALSE(key.minor);

        const auto allBad = [&](std::int64_t start, std::int32_t count, float* const* channels) {
            std::copy_n(music.begin() + start, count, channels[0]);
            // Every block is poisoned, so nothing adds up and no key is found.
            channels[0][count / 2] = poison;
            return true;
        };
        expectInvalid(estimateBackingKey(static_cast<std::int64_t>(music.size()), 1, rate44, 440.0, allBad,
                                         [] { return false; }));
    }
}
} // namespace
