// The comms, radio finish and digital voice modules together: inside the
// voice engine, under hostile input, and on the allocation counter.
#include "effects/Comms.h"
#include "effects/DigitalVoice.h"
#include "effects/RadioFinish.h"
#include "engine/Noise.h"
#include "engine/VocalEngine.h"
#include "support/AllocationCounter.h"
#include "support/SignalChecks.h"
#include "support/VoiceSignals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using namespace talvery;
using dsp::VocalEngine;

// All engine tests here run at 48 kHz, and phrase and the projection in leftAmplitude rely on that
// rate.
constexpr double rate = 48000.0;

// The base state for every engine in this file; the module switches below add their keys on top of
// it.
ui::State liveState()
{
    ui::State s;
    s.set (ui::engineLatencyMode, 1.0f);
    s.set (ui::enginePitchMethod, 0.0f);
    return s;
}

void commsOn (ui::State& s)
{
    s.set (ui::commsEnabled, 1.0f);
    // A 600 Hz low cut, above the 220 Hz fundamental that the first engine test measures.
    s.set (ui::commsLowcut, 600.0f);
}

void radioFinishOn (ui::State& s)
{
    s.set (ui::radioTexture, 100.0f);
    s.set (ui::radioSquelch, 100.0f);
}

void digitalOn (ui::State& s)
{
    s.set (ui::digitalEnabled, 1.0f);
    s.set (ui::digitalBits, 4.0f);
    s.set (ui::digitalRate, 4000.0f);
}

// A voice phrase after a short silence, then silence again (so the radio gate
// opens and closes).
std::vector<float> phrase (double seconds)
{
    auto voice = test::sungVoice (rate, seconds, 0.5, true);
    const auto quiet = static_cast<std::size_t> (0.1 * rate);
    // Zeroes the first 0.1 s and the last 0.2 s. For 0.8 s that is samples 0 to 4799 and 28801 to
    // 38399 of 38400.
    for (std::size_t i = 0; i < voice.size(); ++i)
        if (i < quiet || i + 2 * quiet > voice.size())
            voice[i] = 0.0f;
    return voice;
}

std::vector<float> render (VocalEngine& engine, const std::vector<float>& input)
{
    std::vector<float> out;
    // Interleaved frames: left at even indices, right at odd indices.
    out.reserve (2 * input.size());
    for (float x : input)
    {
        // The right channel is 0.8 of the left, so the two inputs differ.
        float l = x, r = 0.8f * x;
        engine.tick (l, r, 0.0f, false, false);
        out.push_back (l);
        out.push_back (r);
    }
    return out;
}

std::unique_ptr<VocalEngine> engineOn (const ui::State& s)
{
    auto engine = std::make_unique<VocalEngine>();
    // A failed prepare is reported, but the engine is still returned to the caller.
    EXPECT_TRUE (engine->prepare (rate, s, {}));
    return engine;
}

using talvery::test::rms;

// Amplitude of the left output at f over the middle of the phrase.
double leftAmplitude (const std::vector<float>& out, double f)
{
    double s = 0.0, c = 0.0;
    // out is interleaved, so size/8 to 3 size/8 counted in frames is the middle half of the
    // phrase: frames 9600 to 28800 of 38400 for 0.8 s.
    const std::size_t from = out.size() / 8, to = 3 * out.size() / 8; // frames
    for (std::size_t i = from; i < to; ++i)
    {
        const double phase = 2.0 * M_PI * f * static_cast<double> (i) / rate;
        s += out[2 * i] * std::sin (phase);
        c += out[2 * i] * std::cos (phase);
    }
    // Twice the projection magnitude over the frame count gives the amplitude of a sinusoid at f.
    return 2.0 * std::hypot (s, c) / static_cast<double> (to - from);
}

TEST (RadioFinishesInTheEngine, EachModuleSwitchedOnChangesTheOutput)
{
    const auto input = phrase (0.8);
    auto plain = engineOn (liveState());
    const auto reference = render (*plain, input);
    ASSERT_GT (rms (reference), 0.01);

    using Switch = void (*) (ui::State&);
    for (Switch on : { &commsOn, &radioFinishOn, &digitalOn })
    {
        ui::State s = liveState();
        on (s);
        auto engine = engineOn (s);
        const auto out = render (*engine, input);
        std::vector<float> difference (out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out[i]));
            difference[i] = out[i] - reference[i];
        }
        // Each module on its own must change the output by more than 5 % of the reference RMS.
        EXPECT_GT (rms (difference), 0.05 * rms (reference));
        if (on == &commsOn) // the 220 Hz fundamental is under the 600 Hz low cut
            EXPECT_LT (leftAmplitude (out, 220.0), 0.3 * leftAmplitude (reference, 220.0));
    }
}

TEST (RadioFinishesInTheEngine, ResetSoundsLikeAFreshlyPreparedEngine)
{
    ui::State s = liveState();
    commsOn (s);
    radioFinishOn (s);
    digitalOn (s);
    s.set (ui::commsDrive, 18.0f);
    s.set (ui::digitalCompanding, 1.0f);

    auto used = engineOn (s);
    render (*used, phrase (0.5));
    // The used engine carries state from a 0.5 s phrase with all three modules, drive and
    // companding on, and reset must clear all of it.
    used->reset();

    auto fresh = engineOn (s);
    const auto input = phrase (0.4);
    const auto a = render (*used, input);
    const auto b = render (*fresh, input);
    // Compares every interleaved sample bit for bit, so signed zeros must match too.
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_TRUE (std::bit_cast<std::uint32_t> (a[i]) == std::bit_cast<std::uint32_t> (b[i]))
            << "frame " << i / 2 << ": " << a[i] << " vs " << b[i];
}

// Each module alone, driven as the engine drives it.
struct Module
{
    const char* name;
    std::function<void (float&, float&, float)> tick;
    std::function<void()> reset;
};

std::vector<Module> modules (dsp::Comms& comms, dsp::RadioFinish& finish, dsp::DigitalVoice& digital, const ui::State& s,
                             std::uint64_t& counter)
{
    return {
        { "comms",
          [&comms, &s, &counter] (float& l, float& r, float) {
              // configure runs on every 32nd tick, counted from the first. Tested and reference
              // modules each get their own counter, so both configure on the same ticks.
              if (counter++ % 32 == 0)
                  comms.configure (s);
              comms.tick (l, r);
          },
          [&comms] { comms.reset(); } },
        { "radio finish", [&finish, &s] (float& l, float& r, float trigger) { finish.tick (l, r, trigger, s); },
          [&finish] { finish.reset(); } },
        { "digital",
          [&digital] (float& l, float& r, float) {
              // The digital module is driven with a fixed settings value, not from s.
              digital.tick (l, r, { true, 6.0f, 8000.0f, 100.0f, true });
          },
          [&digital] { digital.reset(); } },
    };
}

TEST (RadioFinishesHostileInput, FiniteOutputAndRecovery)
{
    ui::State s = liveState();
    commsOn (s);
    radioFinishOn (s);
    s.set (ui::commsDrive, 24.0f);
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.0e6f, -1.0e6f };
    const auto voice = test::sungVoice (rate, 1.0, 0.3, true);

    dsp::Comms comms, freshComms;
    dsp::RadioFinish finish, freshFinish;
    dsp::DigitalVoice digital, freshDigital;
    for (auto* c : { &comms, &freshComms })
    {
        // Comms and DigitalVoice get a sample rate and a reset instead of prepare.
        c->sampleRate = rate;
        c->reset();
    }
    finish.prepare (rate);
    freshFinish.prepare (rate);
    for (auto* d : { &digital, &freshDigital })
    {
        d->sampleRate = rate;
        d->reset();
    }
    std::uint64_t counter = 0, freshCounter = 0;
    auto tested = modules (comms, finish, digital, s, counter);
    auto reference = modules (freshComms, freshFinish, freshDigital, s, freshCounter);

    for (std::size_t m = 0; m < tested.size(); ++m)
    {
        SCOPED_TRACE (tested[m].name);
        // Running on voice, then every hostile value in runs of one and of 64 samples.
        std::size_t i = 0;
        // 0.1 s of voice first, so the hostile values arrive with state already built up.
        for (; i < 4800; ++i)
        {
            float l = voice[i], r = voice[i];
            tested[m].tick (l, r, voice[i]);
        }
        // Five values in runs of 1 and 64 samples advance i by 5 x 65 = 325 samples. On odd k the
        // right channel keeps the voice, so the bad value is then on one side only.
        for (float bad : hostile)
            for (int run : { 1, 64 })
                for (int k = 0; k < run; ++k, ++i)
                {
                    float l = bad, r = k % 2 == 0 ? bad : voice[i];
                    tested[m].tick (l, r, bad);
                    ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << bad << " " << k;
                    // Huge inputs may leave the output large, but it must stay within 64.
                    ASSERT_LE (std::abs (l), 64.0f);
                }
        // Back on voice: after half a second it sounds like a module that never saw them.
        std::vector<float> out, expected;
        for (std::size_t j = 0; j < 24000; ++j)
        {
            // Wraps around the one-second voice.
            const float x = voice[(i + j) % voice.size()];
            float l = x, r = x, el = x, er = x;
            tested[m].tick (l, r, x);
            // The reference modules start here, fed the same samples. Only the level is compared,
            // not the bits.
            reference[m].tick (el, er, x);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
            // Keeps the last 0.1 s of the half second, from sample 19200 on.
            if (j >= 19200)
            {
                out.push_back (l);
                expected.push_back (el);
            }
        }
        // The level must come within 0.5 dB of a module that never saw hostile input.
        EXPECT_NEAR (20.0 * std::log10 (rms (out) / rms (expected)), 0.0, 0.5);
    }
}

TEST (RadioFinishesHostileInput, TickConfigureAndResetAllocateNothing)
{
    ui::State s = liveState();
    commsOn (s);
    radioFinishOn (s);
    dsp::Comms comms;
    dsp::RadioFinish finish;
    dsp::DigitalVoice digital;
    comms.sampleRate = rate;
    comms.reset();
    finish.prepare (rate);
    digital.sampleRate = rate;
    digital.reset();
    std::uint64_t counter = 0;
    // The modules and their std::function wrappers are built before the scope, so their
    // construction is not counted.
    const auto all = modules (comms, finish, digital, s, counter);
    dsp::Noise noise (0x5u);

    test::AllocationScope scope;
    for (const auto& m : all)
    {
        for (int i = 0; i < 9600; ++i)
        {
            float l = 0.3f * noise.draw(), r = l;
            // The trigger runs for the first half and is zero for the second, so the radio finish
            // opens and closes within the counted span.
            m.tick (l, r, i < 4800 ? l : 0.0f);
        }
        m.reset();
        float l = 0.1f, r = 0.1f;
        m.tick (l, r, 0.1f);
    }
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_EQ (scope.deallocations(), 0u);
}
} // namespace
