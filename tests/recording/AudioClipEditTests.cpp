/*
 * Tests for extract and trimSilence. extract copies a region of a clip into a new clip, clamped to
 * the clip's length and optionally normalised, and reports a refusal as a null result plus a
 * message in the error string. Its cancel callback is polled once per channel. trimSilence narrows
 * a range to the span from the first to the last sample above a dB threshold, padded by ten
 * milliseconds and kept inside both the range and the clip.
 */
#include "recording/AudioClip.h"

#include "ClipFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace talvery::recording
{
namespace
{
using namespace talvery::recording::testing;

TEST (AudioClipExtract, EmptyRegionIsRefused)
{
    const auto source = makeClip (testAudio (2, 1000), "take");
    // Each region is empty once clamped to the 1000-sample clip: reversed (500..400, 2000..100),
    // zero width (300..300), starting at the clip's end (1000..1200) or ending at its start
    // (-50..0).
    const std::pair<int, int> regions[] = { { 500, 400 }, { 300, 300 }, { 1000, 1200 }, { -50, 0 }, { 2000, 100 } };
    for (const auto& [start, end] : regions)
    {
        // Preset so the check shows that extract writes the message rather than leaving old text.
        juce::String error = "stale";
        EXPECT_EQ (extract (*source, start, end, false, error, {}), nullptr) << start << ".." << end;
        EXPECT_EQ (error, "Select a non-empty region.") << start << ".." << end;
    }
}

TEST (AudioClipExtract, CopyIsExactAndClampedToTheClip)
{
    auto source = makeClip (testAudio (2, 1000), "take", 44100.0);
    juce::String error = "stale";
    // The end 5000 is clamped to 1000, so 100 samples are copied from 900, and a copy this short
    // gets one overview pair per sample.
    const auto copy = extract (*source, 900, 5000, false, error, {});
    ASSERT_NE (copy, nullptr);
    EXPECT_TRUE (error.isEmpty());
    EXPECT_EQ (copy->name, "take-trimmed");
    EXPECT_EQ (copy->sampleRate, 44100.0);
    ASSERT_EQ (copy->audio.getNumChannels(), 2);
    ASSERT_EQ (copy->audio.getNumSamples(), 100);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (0, std::memcmp (copy->audio.getReadPointer (c), source->audio.getReadPointer (c, 900), 100 * sizeof (float)));
    EXPECT_EQ (copy->overview.size(), 100u);

    // A negative start clamps to 0.
    const auto fromStart = extract (*source, -20, 10, false, error, {});
    ASSERT_NE (fromStart, nullptr);
    EXPECT_EQ (fromStart->audio.getNumSamples(), 10);
    EXPECT_EQ (fromStart->audio.getSample (1, 0), source->audio.getSample (1, 0));
}

TEST (AudioClipExtract, NormaliseBringsThePeakToMinusOneDecibel)
{
    juce::AudioBuffer<float> audio (2, 3000);
    audio.clear();
    audio.setSample (0, 1200, 0.25f);
    audio.setSample (1, 1500, -0.5f); // the loudest channel sets the gain for both
    const auto source = makeClip (audio, "line");
    juce::String error;
    // The peak over both channels is 0.5, and -1 dB is a gain of about 0.8912509. Both channels
    // therefore get 0.8912509 / 0.5 = 1.7825018; samples 1500 and 1200 land at indices 500 and 200
    // of a region starting at 1000.
    const auto loud = extract (*source, 1000, 2000, true, error, {});
    ASSERT_NE (loud, nullptr) << error;
    EXPECT_EQ (loud->name, "line-normalised");
    EXPECT_EQ (loud->audio.getSample (1, 500), -0.5f * 1.7825018f);
    EXPECT_EQ (loud->audio.getSample (0, 200), 0.25f * 1.7825018f);
    EXPECT_FLOAT_EQ (loud->audio.getMagnitude (0, 1000), 0.8912509f); // over both channels
    EXPECT_EQ (loud->overview.size(), 1000u);

    // This region holds only zeros; normalising it gives silence, not a refusal.
    const auto silent = extract (*source, 0, 1000, true, error, {});
    ASSERT_NE (silent, nullptr) << error;
    EXPECT_EQ (silent->name, "line-normalised");
    EXPECT_EQ (silent->audio.getMagnitude (0, 1000), 0.0f);
}

TEST (AudioClipExtract, CancelIsPolledOncePerChannel)
{
    const auto source = makeClip (testAudio (2, 100000), "take");
    for (int cancelOn : { 1, 2, 3 })
    {
        int polls = 0;
        juce::String error;
        // Two channels mean two polls. Cancelling on poll 1 or 2 gives a null clip and
        // "Cancelled."; poll 3 never comes, so the copy completes with an empty error.
        const auto result = extract (*source, 0, 100000, true, error, [&] { return ++polls == cancelOn; });
        EXPECT_EQ (polls, std::min (cancelOn, 2));
        EXPECT_EQ (result == nullptr, cancelOn <= 2) << cancelOn;
        EXPECT_EQ (error, cancelOn <= 2 ? "Cancelled." : "") << cancelOn;
    }
}

TEST (AudioClipTrim, SilenceGivesAnEmptyRange)
{
    juce::AudioBuffer<float> audio (2, 48000);
    audio.clear();
    // -50 dB is a gain of about 0.00316, so 0.003 counts as silence.
    audio.setSample (1, 30000, 0.003f); // just below -50 dB
    const auto clip = makeClip (audio, "quiet");
    EXPECT_EQ (trimSilence (*clip, { 0, 48000 }, -50.0f), juce::Range<int>());
    // A loud sample outside the range is not seen.
    clip->audio.setSample (0, 40000, 1.0f);
    EXPECT_EQ (trimSilence (*clip, { 1000, 39000 }, -50.0f), juce::Range<int>());
    // Clamped to 47000..48000, which excludes the loud sample at 40000.
    EXPECT_EQ (trimSilence (*clip, { 47000, 100000 }, -50.0f), juce::Range<int>());
}

TEST (AudioClipTrim, OneLoudSampleIsPaddedByTenMillisecondsWithinTheRange)
{
    struct Case
    {
        int k;
        int channel;
        juce::Range<int> range;
    };
    const Case cases[] = {
        { 10000, 0, { 0, 48000 } },
        { 10000, 1, { 0, 48000 } },
        { 100, 0, { 0, 48000 } },      // pad clipped at the start
        { 47900, 1, { 0, 48000 } },    // pad clipped at the end
        { 5000, 0, { 4800, 5200 } },   // clipped at both sides of a sub-range
        { 47999, 0, { -100, 90000 } }, // range clamped to the clip
        { 0, 1, { 0, 1 } },
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> audio (2, 48000);
        audio.clear();
        audio.setSample (c.channel, c.k, c.channel == 0 ? 0.0032f : -0.0032f); // just above -50 dB
        const auto clip = makeClip (audio, "line");
        const int start = std::max (c.range.getStart(), 0);
        const int end = std::min (c.range.getEnd(), 48000);
        // At 48 kHz the pad is 480 samples per side, and the end is exclusive, hence k + 481. For
        // k = 100 the start clips to 0; in 4800..5200 both sides clip.
        const juce::Range<int> expected (std::max (c.k - 480, start), std::min (c.k + 481, end));
        EXPECT_EQ (trimSilence (*clip, c.range, -50.0f), expected) << c.k << " in " << c.range.getStart() << ".." << c.range.getEnd();
    }
}

TEST (AudioClipTrim, SpanRunsFromTheFirstToTheLastLoudSample)
{
    juce::AudioBuffer<float> audio (1, 22050);
    audio.clear();
    audio.setSample (0, 3000, 0.5f);
    audio.setSample (0, 3500, 0.001f); // below the threshold
    audio.setSample (0, 9000, -0.5f);
    audio.setSample (0, 15000, 0.001f);
    const auto clip = makeClip (audio, "line", 22050.0); // pad 220
    // The -20 dB threshold is a gain of 0.1, so the 0.001 samples are ignored: 3000 - 220 = 2780
    // to 9000 + 221 = 9221.
    EXPECT_EQ (trimSilence (*clip, { 0, 22050 }, -20.0f), juce::Range<int> (2780, 9221));
}
} // namespace
} // namespace talvery::recording
