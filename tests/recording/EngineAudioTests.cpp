/*
 * Tests the engine export path. engineAudio turns a mono or stereo clip at 8–192 kHz into a 48 kHz
 * clip, mixes it to mono if asked, applies a gain that keeps the peak at 0.999 or below, and
 * dithers it to 16-bit steps with a seeded xorshift stream. exportEngineWav writes such clips,
 * engineSlug and engineAssetName build bounded names, exportSha256 hashes only regular files, and
 * EngineExportOptions::valid checks export options. The convert helper gathers engineAudio's clip,
 * gain and error, so refusals can be checked down to the exact message and the gain left behind.
 */
#include "recording/EngineExport.h"

#include "ClipFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <tuple>

namespace talvery::recording
{
namespace
{
using namespace talvery::recording::testing;

// Messages compared exactly in the refusal cases below.
const juce::String invalidSource = "Invalid source for engine export.";
const juce::String nonFinite = "Non-finite source audio.";

// Every channel gets the same sine. Each sample's phase is computed in double from its index, so
// no error builds up over long buffers.
juce::AudioBuffer<float> sine (int channels, int samples, double rate, double hz, float level)
{
    juce::AudioBuffer<float> audio (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, level * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * hz * i / rate)));
    return audio;
}

juce::AudioBuffer<float> silence (int channels, int samples)
{
    juce::AudioBuffer<float> audio (channels, samples);
    audio.clear();
    return audio;
}

// RMS of samples [from, to) of one channel, summed in double; to must be greater than from.
double rms (const juce::AudioBuffer<float>& audio, int channel, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += static_cast<double> (audio.getSample (channel, i)) * audio.getSample (channel, i);
    return std::sqrt (sum / (to - from));
}

struct Converted
{
    std::shared_ptr<AudioClip> clip;
    // A gain of -1 and the error "stale" are placeholders, so a test can tell that engineAudio
    // wrote both, even when it refuses and returns null.
    float gain = -1.0f;
    juce::String error;
};

Converted convert (const AudioClip& source, bool mono, std::uint32_t seed, const CancelCallback& cancel = {})
{
    Converted result;
    result.error = "stale";
    result.clip = engineAudio (source, mono, seed, result.gain, result.error, cancel);
    return result;
}

// Compares the float bit patterns channel by channel; buffers of different shape count as
// different.
bool sameSamples (const AudioClip& a, const AudioClip& b)
{
    if (a.audio.getNumChannels() != b.audio.getNumChannels() || a.audio.getNumSamples() != b.audio.getNumSamples())
        return false;
    for (int c = 0; c < a.audio.getNumChannels(); ++c)
        if (std::memcmp (a.audio.getReadPointer (c), b.audio.getReadPointer (c), sizeof (float) * static_cast<size_t> (a.audio.getNumSamples()))
            != 0)
            return false;
    return true;
}

TEST (EngineAudio, ResamplesToFortyEightKilohertzKeepingTheLevel)
{
    // 1 s of a 1 kHz sine at 44.1 kHz: 48,000 samples, same RMS away from the edges.
    const auto source = makeClip (sine (1, 44100, 44100.0, 1000.0, 0.5f), "Guard line", 44100.0);
    const auto out = convert (*source, true, 7);
    ASSERT_NE (out.clip, nullptr) << out.error;
    EXPECT_TRUE (out.error.isEmpty());
    // A peak of 0.5 needs no safety gain, so the gain reported is exactly 1.
    EXPECT_EQ (out.gain, 1.0f);
    EXPECT_EQ (out.clip->sampleRate, 48000.0);
    EXPECT_EQ (out.clip->audio.getNumChannels(), 1);
    // 44100 samples at 44.1 kHz is 1 s, which is 48000 samples at 48 kHz.
    EXPECT_EQ (out.clip->audio.getNumSamples(), 48000);
    EXPECT_EQ (out.clip->name, "Guard line");
    EXPECT_TRUE (out.clip->overview.empty());
    // Samples 2400 to 45600 leave out 0.05 s at each end, where the filter window is only partly
    // filled.
    const double level = rms (out.clip->audio, 0, 2400, 45600);
    // A sine of peak 0.5 has an RMS of 0.5/√2, about 0.354; the output must be within 0.05 dB of
    // that.
    EXPECT_NEAR (20.0 * std::log10 (level / (0.5 / std::sqrt (2.0))), 0.0, 0.05);

    // Every phase of the table has unity gain: a constant stays on its value
    // within the dither's 1.5 steps once the window is full.
    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        // A 0.1 s constant of 0.5 at each rate; 0.5 is 16384 steps of 1/32768.
        auto dc = silence (1, static_cast<int> (rate / 10));
        for (int i = 0; i < dc.getNumSamples(); ++i)
            dc.setSample (0, i, 0.5f);
        const auto held = convert (*makeClip (dc, "dc", rate), true, 9);
        ASSERT_NE (held.clip, nullptr) << held.error;
        // Skipping 200 samples at each end keeps the test to outputs made with a full filter
        // window.
        for (int i = 200; i < held.clip->audio.getNumSamples() - 200; ++i)
            ASSERT_LT (std::abs (held.clip->audio.getSample (0, i) * 32768.0f - 16384.0f), 1.5f) << i;
    }

    // Stereo keeps both channels; 8 kHz up-sampling and 22,050 samples at 22.05 kHz round to whole lengths.
    struct Case
    {
        double rate;
        int samples;
        int channels;
        int expected;
    };
    // Expected lengths: 8001 × 6 = 48006; 1 × 48000/22050 ≈ 2.18 gives 2; 10 × 48000/192000 = 2.5
    // gives 3.
    for (const auto& c : { Case { 44100.0, 44100, 2, 48000 }, Case { 8000.0, 8001, 1, 48006 }, Case { 22050.0, 1, 2, 2 },
                           Case { 192000.0, 10, 1, 3 } }) // 2.5 rounds away from zero
    {
        SCOPED_TRACE (c.rate);
        const auto clip = makeClip (sine (c.channels, c.samples, c.rate, 440.0, 0.25f), "x", c.rate);
        const auto converted = convert (*clip, false, 1);
        ASSERT_NE (converted.clip, nullptr) << converted.error;
        EXPECT_EQ (converted.clip->audio.getNumChannels(), c.channels);
        EXPECT_EQ (converted.clip->audio.getNumSamples(), c.expected);
    }
}

TEST (EngineAudio, StopBandEndsBelowTheDitherFloor)
{
    // 30 kHz at 96 kHz lies above the 22.56 kHz cut-off: only dither remains.
    const auto source = makeClip (sine (1, 96000, 96000.0, 30000.0, 0.5f), "x", 96000.0);
    const auto out = convert (*source, true, 3);
    ASSERT_NE (out.clip, nullptr) << out.error;
    // Halving the rate turns 96000 samples into 48000.
    ASSERT_EQ (out.clip->audio.getNumSamples(), 48000);
    const double in = 0.5 / std::sqrt (2.0);
    const double left = rms (out.clip->audio, 0, 2400, 45600);
    // The tone must come out at least 60 dB below its input RMS of about 0.354.
    EXPECT_LT (20.0 * std::log10 (left / in), -60.0);
    EXPECT_GT (left, 0.0); // the dither is there
}

TEST (EngineAudio, FortyEightKilohertzSourceOnlyGainAndDitherChangeIt)
{
    auto audio = testAudio (2, 20000, 0.9f);
    audio.setSample (1, 777, -1.2f); // peak 1.2: the safety gain brings it to 0.999
    const auto source = makeClip (audio, "hot", 48000.0);
    const auto out = convert (*source, false, 99);
    ASSERT_NE (out.clip, nullptr) << out.error;
    // The 1.2 peak is scaled to 0.999, so the gain is 0.999/1.2, about 0.8325.
    EXPECT_FLOAT_EQ (out.gain, 0.999f / 1.2f);
    ASSERT_EQ (out.clip->audio.getNumSamples(), 20000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 20000; ++i)
        {
            // At 48 kHz nothing is resampled, so each output must be a whole number of steps
            // inside the int16 range and within 1.5 steps of the gained input.
            const float v = out.clip->audio.getSample (c, i) * 32768.0f;
            ASSERT_EQ (v, std::round (v)) << c << " " << i;
            ASSERT_GE (v, -32768.0f);
            ASSERT_LE (v, 32767.0f);
            ASSERT_LT (std::abs (v - audio.getSample (c, i) * out.gain * 32768.0f), 1.5f) << c << " " << i;
        }

    // Deterministic per seed; seed 0 stands for 0x9e3779b9.
    EXPECT_TRUE (sameSamples (*out.clip, *convert (*source, false, 99).clip));
    // Seed 0 gives exactly the same output as seed 0x9e3779b9u.
    EXPECT_TRUE (sameSamples (*convert (*source, false, 0).clip, *convert (*source, false, 0x9e3779b9u).clip));
    // A different seed changes the dither, so the samples differ.
    EXPECT_FALSE (sameSamples (*out.clip, *convert (*source, false, 100).clip));

    // A level that needs no gain reports 1.
    EXPECT_EQ (convert (*makeClip (testAudio (1, 100, 0.5f), "q", 48000.0), true, 1).gain, 1.0f);
}

TEST (EngineAudio, DitherIsOneXorshiftStreamAcrossChannels)
{
    // On silence each output is round(a - b) from two draws of one stream:
    // channel 1 starts where channel 0 left off.
    const int length = 300;
    // On silence the output holds nothing but dither, so it can be predicted exactly.
    const auto source = makeClip (silence (2, length), "silence", 48000.0);
    for (std::uint32_t seed : { 0u, 1u, 0xdeadbeefu })
    {
        SCOPED_TRACE (seed);
        const auto out = convert (*source, false, seed);
        ASSERT_NE (out.clip, nullptr) << out.error;
        // Reproduces the engine's generator: the same seed-0 substitution, then xorshift32 with
        // shifts 13, 17 and 5, scaled from the top 24 bits to [0, 1).
        std::uint32_t r = seed == 0 ? 0x9e3779b9u : seed;
        auto next = [&r] {
            r ^= r << 13;
            r ^= r >> 17;
            r ^= r << 5;
            return static_cast<float> (r >> 8) / 16777216.0f;
        };
        int nonZero = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
            {
                // Two draws per sample, a then b. Channel 0 takes all its draws before channel 1,
                // so both channels read from one stream. a − b lies in (−1, 1), so the rounded
                // result is −1, 0 or 1 step.
                const float a = next();
                const float b = next();
                const float expected = std::round (a - b) / 32768.0f;
                ASSERT_EQ (out.clip->audio.getSample (c, i), expected) << c << " " << i;
                nonZero += expected != 0.0f;
            }
        // round(a − b) is non-zero only when |a − b| is at least 0.5.
        EXPECT_GT (nonZero, 0); // a - b reaches half a step now and then
    }
}

TEST (EngineAudio, MonoExportMixesToTheMeanAndRefusesCancellation)
{
    auto audio = testAudio (2, 4800, 0.4f);
    const auto source = makeClip (audio, "pair", 48000.0);
    const auto out = convert (*source, true, 5);
    ASSERT_NE (out.clip, nullptr) << out.error;
    ASSERT_EQ (out.clip->audio.getNumChannels(), 1);
    // Each mono sample must be within 1.5 steps of the mean of left and right.
    for (int i = 0; i < 4800; ++i)
        ASSERT_LT (std::abs (out.clip->audio.getSample (0, i) * 32768.0f - (audio.getSample (0, i) + audio.getSample (1, i)) * 0.5f * 32768.0f),
                   1.5f);

    // Right = -left cancels in mono; silence does not count as cancelled.
    juce::AudioBuffer<float> opposed (2, 4800);
    // The right channel is the left one negated, so the mean of the two is zero all along.
    opposed.copyFrom (0, 0, audio, 0, 0, 4800);
    opposed.copyFrom (1, 0, audio, 0, 0, 4800);
    opposed.applyGain (1, 0, 4800, -1.0f);
    // Checked both with and without resampling.
    for (double rate : { 48000.0, 44100.0 })
    {
        const auto cancelled = convert (*makeClip (opposed, "opposed", rate), true, 5);
        EXPECT_EQ (cancelled.clip, nullptr);
        EXPECT_EQ (cancelled.error, "Mono downmix cancels this stereo voice. Choose Stereo export.");
        EXPECT_NE (convert (*makeClip (opposed, "opposed", rate), false, 5).clip, nullptr); // stereo is fine
    }
    // Silent input also averages to zero, yet it is converted and not refused.
    const auto quiet = convert (*makeClip (silence (2, 4800), "quiet", 44100.0), true, 5);
    EXPECT_NE (quiet.clip, nullptr) << quiet.error;

    // A cancel at the first poll of each stage: the table (44.1 kHz), the resampler or the dither.
    for (double rate : { 44100.0, 48000.0 })
        for (int after : { 0, 2048, 2049 })
        {
            SCOPED_TRACE (juce::String (rate) + " after " + juce::String (after));
            int polls = 0;
            // The callback returns false for the first `after` polls and true from then on.
            const auto stopped = convert (*makeClip (audio, "pair", rate), false, 5, [&] { return polls++ >= after; });
            if (rate == 48000.0 && after > 0)
            {
                // 4800 samples per channel is under 16384, so each of the 2 channels polls once;
                // with after ≥ 2048 the cancel never fires.
                EXPECT_NE (stopped.clip, nullptr); // a copy polls once per 16,384 samples of a channel: 2 polls in all
                continue;
            }
            EXPECT_EQ (stopped.clip, nullptr);
            EXPECT_EQ (stopped.error, "Cancelled.");
        }
}

TEST (EngineAudio, RefusesSourcesItCannotConvert)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto withNan = testAudio (2, 1000, 0.5f);
    withNan.setSample (1, 500, nan);
    auto withInf = testAudio (1, 1000, 0.5f);
    withInf.setSample (0, 999, std::numeric_limits<float>::infinity());

    struct Case
    {
        const char* label;
        std::shared_ptr<AudioClip> clip;
        bool mono;
        juce::String message;
    };
    // Valid sources run from 8000 to 192000 Hz with one or two channels and at least one sample.
    // One sample at 192 kHz becomes 0.25 samples at 48 kHz and rounds to none, which is reported
    // with the size-limit message.
    const Case cases[] = {
        { "7999 Hz", makeClip (testAudio (1, 1000), "x", 7999.0), true, invalidSource },
        { "192001 Hz", makeClip (testAudio (1, 1000), "x", 192001.0), true, invalidSource },
        { "NaN rate", makeClip (testAudio (1, 1000), "x", std::nan ("")), true, invalidSource },
        { "3 channels", makeClip (testAudio (3, 1000), "x", 48000.0), false, invalidSource },
        { "no channels", makeClip (juce::AudioBuffer<float>(), "x", 48000.0), false, invalidSource },
        { "no samples", makeClip (juce::AudioBuffer<float> (1, 0), "x", 48000.0), false, invalidSource },
        { "rounds to no samples", makeClip (testAudio (1, 1), "x", 192000.0), true, "48 kHz export exceeds the 256 MiB clip limit." },
        { "NaN at 44.1 kHz", makeClip (withNan, "x", 44100.0), false, nonFinite },
        { "NaN at 48 kHz", makeClip (withNan, "x", 48000.0), false, nonFinite },
        { "NaN in a mono mix", makeClip (withNan, "x", 48000.0), true, nonFinite },
        { "infinity at 96 kHz", makeClip (withInf, "x", 96000.0), true, nonFinite },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto out = convert (*c.clip, c.mono, 1);
        EXPECT_EQ (out.clip, nullptr);
        EXPECT_EQ (out.error, c.message);
        // Every refusal leaves the gain at 1, replacing convert's -1 placeholder.
        EXPECT_EQ (out.gain, 1.0f);
    }

    // Finite samples whose filtered sum overflows are refused, never quantised as infinity.
    auto huge = silence (1, 200);
    for (int i = 90; i < 110; ++i)
        huge.setSample (0, i, std::numeric_limits<float>::max());
    EXPECT_EQ (convert (*makeClip (huge, "x", 44100.0), true, 1).error, nonFinite);
}

juce::String runCapture (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return "<could not start " + command[0] + ">";
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return output.trim();
}

TEST (EngineWav, WritesSixteenBitValuesExactly)
{
    TempFolder temp;
    // −1, 0.75 and 32767/32768 must be written as −32768, 24576 (0.75 × 32768) and 32767, with no
    // dither.
    juce::AudioBuffer<float> audio (1, 3);
    audio.setSample (0, 0, -1.0f);
    audio.setSample (0, 1, 0.75f);
    audio.setSample (0, 2, 32767.0f / 32768.0f);
    // The "Audio" folder does not exist yet, so the export has to create it.
    const auto file = temp.file ("Audio/line.wav");
    const auto result = exportEngineWav (*makeClip (audio, "line", 48000.0), file, {});
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    ASSERT_STRNE (TALVERY_PYTHON, "") << "python3 is needed (tools/setup.sh installs it)";
    // Python's wave module prints the rate, the sample width in bytes, the channel count and the
    // samples as little-endian signed 16-bit values.
    EXPECT_EQ (runCapture ({ TALVERY_PYTHON, "-c",
                             "import sys, wave, struct\n"
                             "w = wave.open(sys.argv[1])\n"
                             "n = w.getnframes()\n"
                             "print(w.getframerate(), w.getsampwidth(), w.getnchannels(), list(struct.unpack('<%dh' % n, w.readframes(n))))",
                             file.getFullPathName() }),
               "48000 2 1 [-32768, 24576, 32767]");
    ASSERT_STRNE (TALVERY_SOXI, "") << "soxi is needed (sox; tools/setup.sh installs it)";
    EXPECT_EQ (runCapture ({ TALVERY_SOXI, "-r", file.getFullPathName() }), "48000");
    EXPECT_EQ (runCapture ({ TALVERY_SOXI, "-b", file.getFullPathName() }), "16");

    // Stereo passes; any other rate or channel count is refused before a file exists.
    EXPECT_TRUE (exportEngineWav (*makeClip (testAudio (2, 10), "s", 48000.0), temp.file ("Audio/stereo.wav"), {}).wasOk());
    const juce::String refused = "Engine WAV must be mono/stereo 48 kHz.";
    // A 44.1 kHz clip and a 3-channel clip are refused before any file is created.
    EXPECT_EQ (exportEngineWav (*makeClip (testAudio (1, 10), "x", 44100.0), temp.file ("a.wav"), {}).getErrorMessage(), refused);
    EXPECT_EQ (exportEngineWav (*makeClip (testAudio (3, 10), "x", 48000.0), temp.file ("b.wav"), {}).getErrorMessage(), refused);
    EXPECT_FALSE (temp.file ("a.wav").exists());
    EXPECT_FALSE (temp.file ("b.wav").exists());
}

TEST (EngineNames, SlugsKeepLowerCaseLettersAndDigits)
{
    struct Case
    {
        const char* text;
        int limit;
        const char* slug;
    };
    const Case cases[] = {
        { "\xc3\x96" "d\xc3\xb6" "n's Line!", 18, "d_n_s_line" },
        { "!!!", 18, "line" },
        { "", 18, "line" },
        { "  Lead  Voice 42 ", 20, "lead_voice_42" },
        { "abcdef", 3, "abc" },
        { "ab cd", 3, "ab" },  // "ab_" reaches the limit, then loses its "_"
        { "xyz", 0, "x" },     // a limit below 2 is 1
        { "xyz", -5, "x" },
        { "../x\"; Evil()", 20, "x_evil" },
        { "\xe6\x97\xa5\xe6\x9c\xac 7", 18, "7" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (engineSlug (juce::String::fromUTF8 (c.text), c.limit), c.slug) << c.text << " / " << c.limit;
}

TEST (EngineNames, AssetNamesAreBoundedAndEmptyOutsideTheirRanges)
{
    // sha256("c0ffee/gate_01") begins 067a5dec.
    EXPECT_EQ (engineAssetName ("Gate Guard", "c0ffee", game::Scenario::cave, "gate_01", 7, 12), "tv_gate_guard_cave_gate_01_067a5dec_l007_v012");

    const juce::String longText = juce::String::repeatedString ("Very Long Name ", 10);
    const auto longest = engineAssetName (longText, "id", game::Scenario::spaceRadio, longText, 64, 100);
    // Even with long inputs and 3-digit numbers, the name stays within 67 characters and the
    // numbered ending is kept.
    EXPECT_LE (longest.length(), 67);
    EXPECT_TRUE (longest.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789_")) << longest;
    EXPECT_TRUE (longest.endsWith ("_l064_v100")) << longest;

    // A line outside 1–64, a variant outside 1–100 or scenario value 10 each give an empty name.
    for (auto [line, variant, scenario] : { std::tuple { 65, 1, 0u }, std::tuple { 0, 1, 0u }, std::tuple { 1, 0, 0u },
                                            std::tuple { 1, 101, 0u }, std::tuple { 1, 1, 10u } })
        EXPECT_TRUE (engineAssetName ("a", "b", static_cast<game::Scenario> (scenario), "c", line, variant).isEmpty())
            << line << " " << variant << " " << scenario;
}

TEST (EngineNames, ChecksumsOnlyOfRegularFiles)
{
    TempFolder temp;
    // hashText gives the SHA-256 of the text as lower-case hex; a file holding the same text must
    // hash the same.
    EXPECT_EQ (hashText ("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const auto file = temp.file ("abc.txt");
    ASSERT_TRUE (file.replaceWithText ("abc"));
    EXPECT_EQ (exportSha256 (file), hashText ("abc"));
    ASSERT_TRUE (temp.file ("empty").create().wasOk());
    EXPECT_EQ (exportSha256 (temp.file ("empty")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // Missing, a folder, a FIFO (which would block a reader): no checksum at all.
    EXPECT_EQ (exportSha256 (temp.file ("missing.wav")), "");
    EXPECT_EQ (exportSha256 (temp.folder), "");
    const auto fifo = temp.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (exportSha256 (fifo), "");
}

TEST (EngineOptions, ValidTargetsNamesAndLocales)
{
    const EngineExportOptions good { 3, "GameDialogue", "en-GB", true };
    EXPECT_TRUE (good.valid());
    // Copies the valid options, applies one change to the copy and returns whether the result is
    // still valid.
    auto with = [&] (auto change) {
        auto options = good;
        change (options);
        return options.valid();
    };
    // Targets 0 to 3 are valid.
    EXPECT_TRUE (with ([] (auto& o) { o.target = 0; }));
    EXPECT_FALSE (with ([] (auto& o) { o.target = -1; }));
    EXPECT_FALSE (with ([] (auto& o) { o.target = 4; }));
    EXPECT_FALSE (with ([] (auto& o) { o.packName = " \t "; }));
    EXPECT_FALSE (with ([] (auto& o) { o.packName = juce::String::repeatedString ("a", 81); }));
    // One "é" padded with 79 "x" is 80 characters but 81 UTF-8 bytes, so the 80 limit counts
    // characters.
    EXPECT_TRUE (with ([] (auto& o) { o.packName = juce::String::fromUTF8 ("\xc3\xa9").paddedRight ('x', 80); }));
    EXPECT_FALSE (with ([] (auto& o) { o.locale = ""; }));
    // A locale may have 1 to 24 characters, and an underscore or a space makes it invalid.
    EXPECT_TRUE (with ([] (auto& o) { o.locale = juce::String::repeatedString ("a", 24); }));
    EXPECT_FALSE (with ([] (auto& o) { o.locale = juce::String::repeatedString ("a", 25); }));
    EXPECT_FALSE (with ([] (auto& o) { o.locale = "en_GB"; }));
    EXPECT_FALSE (with ([] (auto& o) { o.locale = "en GB"; }));
}
} // namespace
} // namespace talvery::recording
