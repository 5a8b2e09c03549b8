// The game's synthesiser rendered offline: effect lengths and hand-overs,
// the gains, the tune's clock and songs, and an allocation-free device block.
#include "game/GameAudio.h"

#include "engine/RealFFT.h"
#include "support/AllocationCounter.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace talvery
{
namespace
{
using ui::GameSynth;

std::vector<float> render (GameSynth& synth, int samples)
{
    std::vector<float> out ((size_t) samples);
    for (auto& x : out)
        x = synth.tick();
    return out;
}

float peak (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

// The strongest frequency between lo and hi Hz (Hann window, zero-padded FFT).
double dominantHz (const std::vector<float>& x, double rate, double lo, double hi)
{
    constexpr size_t n = 65536;
    std::vector<float> padded (n, 0.0f);
    for (size_t i = 0; i < std::min (x.size(), n); ++i)
        padded[i] = x[i] * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) x.size()));
    spectral::RealFFT<float, false, false> fft (n);
    std::vector<std::complex<float>> bins (n / 2);
    fft.fft (padded.data(), bins.data());
    size_t best = 1;
    for (size_t k = 1; k < n / 2; ++k)
    {
        const auto hz = (double) k * rate / (double) n;
        if (hz >= lo && hz <= hi && std::abs (bins[k]) > std::abs (bins[best]))
            best = k;
    }
    return (double) best * rate / (double) n;
}

// A synth at `rate` with the given words, its gains settled for 50 ms.
void settle (GameSynth& synth, double rate, bool active, bool music, float volume, int level = 1)
{
    synth.prepare (rate);
    synth.active = active;
    synth.music = music;
    synth.volume = volume;
    synth.level = level;
    render (synth, (int) (0.05 * rate));
}

TEST (GameSound, EachEffectLastsItsLengthAtEveryRate)
{
    for (const auto rate : test::rates)
        for (int id = 1; id <= 6; ++id)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, effect " + juce::String (id));
            GameSynth synth;
            settle (synth, rate, false, true, 1.0f);
            synth.effect.store (id);
            const auto out = render (synth, (int) rate);
            const auto length = (size_t) ((id == 1 ? 0.08 : 0.42) * rate);
            EXPECT_EQ (GameSynth::effectLength (id, rate), (int) length);
            EXPECT_GT (peak (out, 0, length), 0.05f) << "it sounds";
            EXPECT_NE (out[length - 1], 0.0f) << "up to its last sample";
            EXPECT_EQ (peak (out, length), 0.0f) << "and not a sample longer";
            EXPECT_EQ (synth.effect.load(), 0) << "the request was taken";
        }
}

TEST (GameSound, TheLaterOfTwoRequestsSoundsAndANewEffectFadesTheOldOneOut)
{
    constexpr double rate = 48000.0;

    // Two requests before the device takes one: only the later sounds.
    GameSynth both, later;
    settle (both, rate, false, true, 1.0f);
    settle (later, rate, false, true, 1.0f);
    both.effect.store (2);
    both.effect.store (5);
    later.effect.store (5);
    EXPECT_EQ (render (both, 21000), render (later, 21000));

    // Effect 1 over a sounding effect 3, against effect 1 over silence: the
    // difference is the old effect's last level, fading to 0 over 4 ms.
    GameSynth over, alone;
    settle (over, rate, false, true, 1.0f);
    settle (alone, rate, false, true, 1.0f);
    over.effect.store (3);
    float last = 0.0f;
    int rendered = 0;
    while (std::abs (last) < 0.05f && rendered < 10000)
    {
        last = over.tick();
        alone.tick();
        ++rendered;
    }
    ASSERT_GT (std::abs (last), 0.05f);
    over.effect.store (1);
    alone.effect.store (1);
    const auto a = render (over, 1000);
    const auto b = render (alone, 1000);
    constexpr int fade = 192; // 4 ms
    EXPECT_NEAR (a[0] - b[0], last, 0.002f) << "no jump where the old effect stops";
    for (int i = 0; i < fade; ++i)
        EXPECT_NEAR (a[(size_t) i] - b[(size_t) i], (a[0] - b[0]) * (float) (fade - i) / fade, 1e-4f) << i;
    for (int i = fade; i < 1000; ++i)
        ASSERT_EQ (a[(size_t) i], b[(size_t) i]) << "the fade is over after 4 ms, at " << i;
}

TEST (GameSound, TheGainsFollowActiveMusicAndVolume)
{
    constexpr double rate = 48000.0;
    const struct
    {
        const char* what;
        bool active, music;
        float volume;
        bool tune, effect;
    } cases[] {
        { "running with music", true, true, 1.0f, true, true },
        { "music off leaves the effects", true, false, 1.0f, false, true },
        { "an inactive run keeps the effects and silences the tune", false, true, 1.0f, false, true },
        { "volume 0 silences both", true, true, 0.0f, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GameSynth synth;
        // Loud first, then the case's words: what is switched off is gone
        // below -120 dBFS within 200 ms.
        settle (synth, rate, true, true, 1.0f);
        render (synth, 24000);
        synth.active = c.active;
        synth.music = c.music;
        synth.volume = c.volume;
        synth.effect.store (4);
        const auto out = render (synth, 48000);
        const auto quiet = 1.0e-6f; // -120 dBFS
        const auto window = [&] (size_t from, size_t to) { return peak (out, from, to); };
        // 200 to 420 ms: the effect still sounds (it lasts 420 ms).
        if (c.effect)
        {
            EXPECT_GT (window (9600, 19000), 0.02f);
        }
        else
        {
            EXPECT_LT (window (9600, 48000), quiet);
        }
        // After the effect: the tune alone.
        if (c.tune)
        {
            EXPECT_GT (window (21000, 48000), 0.02f);
        }
        else
        {
            EXPECT_LT (window (21000, 48000), quiet);
        }
    }
}

TEST (GameSound, PausingFreezesTheTuneAndLevelElevenPlaysSongZero)
{
    constexpr double rate = 48000.0;
    constexpr int step = 7680; // 0.16 s: song 0

    // Run 2.25 steps, pause for a second, resume: the tune goes on in step 2
    // (MIDI 60). Had its clock run on, it would be in step 8 (MIDI 53).
    GameSynth synth;
    settle (synth, rate, true, true, 1.0f);
    synth.prepare (rate);
    render (synth, 2 * step + step / 4);
    synth.active = false;
    render (synth, 48000);
    synth.active = true;
    const auto resumed = render (synth, step / 2);
    EXPECT_NEAR (dominantHz (resumed, rate, 150.0, 1000.0), GameSynth::melodyFrequency (0, 2), 3.0);
    EXPECT_NEAR (GameSynth::melodyFrequency (0, 2), 261.63, 0.01);

    // Level 11 is song 0 again, sample for sample; its first melody step is C3.
    const auto firstStep = [&] (int level) {
        GameSynth s;
        s.prepare (rate);
        s.active = true;
        s.volume = 1.0f;
        s.level = level;
        return render (s, step);
    };
    const auto eleven = firstStep (11);
    EXPECT_EQ (eleven, firstStep (1));
    EXPECT_NE (eleven, firstStep (2));
    EXPECT_NEAR (dominantHz (eleven, rate, 100.0, 1000.0), 130.81, 2.0);
}

TEST (GameSound, TenSecondsOfDeviceBlocksAllocateNothing)
{
    ui::GameAudio audio;
    audio.prepareToPlay (512, 48000.0);
    audio.synth.active = true;
    audio.synth.volume = 1.0f;
    juce::AudioBuffer<float> buffer (2, 512);
    const juce::AudioSourceChannelInfo block (&buffer, 0, 512);

    test::AllocationScope scope;
    double sum = 0.0;
    for (int b = 0; b < 48000 * 10 / 512; ++b)
    {
        if (b % 40 == 0)
            audio.synth.effect.store (1 + (b / 40) % 6);
        if (b % 300 == 0)
            audio.synth.level.store (1 + b / 300);
        audio.getNextAudioBlock (block);
        sum += std::abs (buffer.getSample (1, 100)) + std::abs (buffer.getSample (0, 100) - buffer.getSample (1, 100));
    }
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_GT (sum, 0.0) << "it played";
    EXPECT_EQ (buffer.getSample (0, 511), buffer.getSample (1, 511)) << "every channel gets the sample";
}
} // namespace
} // namespace talvery
