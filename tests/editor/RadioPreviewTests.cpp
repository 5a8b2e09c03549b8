// The radio-scene preview: its offline renders, the reference tone, the device
// callback's resampling read, and playback on a private output (the virtual
// output of the test support, or no device type at all).
#include "effects/RadioCue.h"
#include "pages/RadioPreview.h"
#include "support/AllocationCounter.h"
#include "support/VirtualOutput.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvery
{
namespace
{
using ui::RadioPreview;

// Pairs are applied in order, so a key listed twice keeps its last value, and any key not listed
// keeps the State's default.
ui::State radioState (std::initializer_list<std::pair<ui::Key, float>> values)
{
    ui::State state;
    for (const auto& [key, value] : values)
        state.set (key, value);
    return state;
}

// Every sample within the peak limit, faded in over 480 and out over 960 samples.
::testing::AssertionResult withinLimitAndFades (const std::vector<float>& b)
{
    const double n = (double) b.size();
    for (std::size_t i = 0; i < b.size(); ++i)
    {
        // The allowed peak is 0.35 times a ramp up over 480 samples and down over 960. For a
        // 2000-sample buffer, sample 240 may reach 0.175 and sample 1519 may reach 0.35 × (1998 −
        // 1519) / 960 ≈ 0.175.
        const double envelope = 0.35 * std::min ({ (double) i / 480.0, (n - 1.0 - (double) i) / 960.0, 1.0 });
        // The 1e-6 slack absorbs float rounding, and the first sample over the limit ends the scan
        // with its index and value.
        if (std::abs ((double) b[i]) > envelope + 1.0e-6)
            return ::testing::AssertionFailure() << "sample " << i << " of " << b.size() << " is " << b[i]
                                                 << ", above " << envelope;
    }
    return ::testing::AssertionSuccess();
}

// Returns the largest absolute sample, or 0 for an empty buffer.
float peakOf (const std::vector<float>& b)
{
    float peak = 0.0f;
    for (const float s : b)
        peak = std::max (peak, std::abs (s));
    return peak;
}

// How many ticks a fresh cue voice sounds.
int cueLength (int signal, int variant, bool closing, bool clean)
{
    // Steps a fresh cue at 48 kHz until it goes inactive, counting ticks. This is the reference
    // length that render's cue output is checked against, and it is 0 if start leaves the cue
    // inactive.
    dsp::RadioCue cue;
    cue.start (48000.0, signal, variant, closing, clean);
    int n = 0;
    while (cue.active)
    {
        cue.tick (48000.0, clean);
        ++n;
    }
    return n;
}

TEST (RadioPreviewRender, CuesEndTwentyMillisecondsAfterTheirVoiceAndBedsLastFourSeconds)
{
    struct Case
    {
        const char* name;
        int which, variant;
        ui::State state;
    };
    // which 0 is the opening cue, 1 the closing cue and 2 the background, as the length branch
    // below shows. Case 3 sets cue level 0 and an 18 dB boost so its peak must be limited.
    const Case cases[] {
        { "opening beep, filter off", 0, 0, radioState ({}) },
        { "opening, protocol tone, radio filter on", 0, 3,
          radioState ({ { ui::radioSceneStartProtocol, 4 }, { ui::radioSceneBeepFilter, 1 } }) },
        { "closing, hiss kept", 1, 7, radioState ({ { ui::radioSceneEnd, 4 }, { ui::radioSceneCleanBeeps, 0 } }) },
        { "closing, loud enough to be limited", 1, 2,
          radioState ({ { ui::radioSceneEnd, 3 }, { ui::radioSceneCueLevel, 0 }, { ui::radioSceneBeepBoost, 18 } }) },
        { "background", 2, 0, radioState ({ { ui::radioSceneBackgroundEnabled, 1 } }) },
        { "background, factory, bed at full", 2, 5,
          radioState ({ { ui::radioSceneBackground, 8 }, { ui::radioSceneBackgroundEnabled, 1 },
                        { ui::radioSceneBedLevel, 0 } }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto b = RadioPreview::render (c.state, c.which, c.variant);
        ASSERT_FALSE (b.empty());
        // A background bed is always 192000 samples, four seconds at 48 kHz.
        if (c.which == 2)
        {
            EXPECT_EQ (b.size(), 192000u);
        }
        else
        {
            const bool closing = c.which == 1;
            const int signal = ui::effectiveSignal (c.state, closing);
            // Clean beeps count as on above 0.5. The expected length is the voice's ticks plus a
            // 960-sample (20 ms) tail, capped at 192000, so a 3000-tick voice gives 3960 samples.
            const int voice = cueLength (signal, c.variant, closing, c.state[ui::radioSceneCleanBeeps] > 0.5f);
            EXPECT_EQ (b.size(), (std::size_t) std::min (voice + 960, 192000));
        }
        EXPECT_TRUE (withinLimitAndFades (b));
        // Both ends are exactly zero because the fade-in and fade-out envelopes reach zero there.
        EXPECT_EQ (b.front(), 0.0f);
        EXPECT_EQ (b.back(), 0.0f);
        // Rendering the same state and variant twice must give identical samples, so render
        // carries nothing over between calls that changes its output.
        EXPECT_EQ (b, RadioPreview::render (c.state, c.which, c.variant)) << "the same variant renders alike";
    }

    // A cue far above the limit is scaled down to exactly 0.35.
    const auto loud = RadioPreview::render (cases[3].state, 1, 2);
    // The limiter scales the whole render so its peak lands on 0.35, not just below it.
    EXPECT_NEAR (peakOf (loud), 0.35f, 1.0e-6f);
}

TEST (RadioPreviewRender, LevelsAndTheCheckedVariantDecide)
{
    // Below the limit, 6 dB more cue level or beep boost is twice the signal, sample for sample.
    const auto quiet = radioState ({ { ui::radioSceneCueLevel, -48 }, { ui::radioSceneBeepBoost, 0 } });
    // The cue level of −48 keeps the render below the limiter, so gain changes pass through
    // linearly.
    const auto base = RadioPreview::render (quiet, 0, 1);
    for (const auto key : { ui::radioSceneCueLevel, ui::radioSceneBeepBoost })
    {
        auto louder = quiet;
        louder.set (key, louder[key] + 6.0f);
        const auto raised = RadioPreview::render (louder, 0, 1);
        ASSERT_EQ (raised.size(), base.size());
        // A 6 dB increase multiplies the signal by 10^(6/20) ≈ 1.995. Every 97th sample is
        // compared, which keeps the loop short while still spanning the whole render.
        const double ratio = std::pow (10.0, 6.0 / 20.0);
        for (std::size_t i = 0; i < base.size(); i += 97)
            ASSERT_NEAR (raised[i], base[i] * ratio, 1.0e-6) << ui::spec (key).id << " sample " << i;
    }

    // Nothing to render: no signal, an unchecked variant, no or a disabled background,
    // or a cue that is only hiss with Clean beeps on.
    const std::pair<const char*, std::vector<float>> empty[] {
        { "no opening signal", RadioPreview::render (radioState ({ { ui::radioSceneStart, 0 } }), 0, 0) },
        { "variant 4 unchecked", RadioPreview::render (radioState ({ { ui::radioSceneCloseVariants, 1023 - 16 } }), 1, 4) },
        { "background disabled", RadioPreview::render (radioState ({}), 2, 0) },
        { "background none", RadioPreview::render (radioState ({ { ui::radioSceneBackground, 0 },
                                                                 { ui::radioSceneBackgroundEnabled, 1 } }), 2, 0) },
        { "squelch tail, clean", RadioPreview::render (radioState ({ { ui::radioSceneStartProtocol, 5 } }), 0, 2) },
    };
    // 1023 sets all ten variant bits, and subtracting 16 clears bit 4, so variant 4 is the one
    // left unchecked. The last empty case depends on the default state having Clean beeps on.
    for (const auto& [name, b] : empty)
        EXPECT_TRUE (b.empty()) << name;
    // The same squelch-tail variant with Clean beeps off keeps its hiss and so renders something.
    EXPECT_FALSE (RadioPreview::render (radioState ({ { ui::radioSceneStartProtocol, 5 },
                                                      { ui::radioSceneCleanBeeps, 0 } }), 0, 2).empty());
}

// The variant a preview rendered, found by comparing its buffer with each variant's render.
int variantPlayed (const RadioPreview& preview, const ui::State& state)
{
    // Returns the first opening variant whose render matches the buffer, or −1 if none does. This
    // only identifies a variant uniquely because the next test first shows that all ten render
    // differently.
    for (int v = 0; v < 10; ++v)
        if (preview.buffer == RadioPreview::render (state, 0, v))
            return v;
    return -1;
}

TEST (RadioPreviewPlay, TheShuffleBagContinuesAcrossPreviewsAndRestartsOnAMaskChange)
{
    // Roger beep: every variant sounds different.
    auto state = radioState ({ { ui::radioSceneStartProtocol, 4 } });
    // All 45 pairs of Roger-beep variants are compared.
    for (int a = 0; a < 10; ++a)
        for (int b = a + 1; b < 10; ++b)
            ASSERT_NE (RadioPreview::render (state, 0, a), RadioPreview::render (state, 0, b)) << a << " " << b;

    RadioPreview preview;
    std::set<int> firstPass;
    int previous = -1;
    // With no shared output, play still renders into buffer but returns noSharedOutputText.
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (preview.play (state, 0), ui::noSharedOutputText);
        const int v = variantPlayed (preview, state);
        // A variant is never drawn twice in a row.
        EXPECT_NE (v, previous);
        firstPass.insert (v);
        previous = v;
    }
    EXPECT_EQ (firstPass.size(), 10u) << "each variant once before any repeats";
    // play records the state it rendered from and marks that record valid.
    EXPECT_EQ (preview.renderedState, state);
    EXPECT_TRUE (preview.renderedStateValid);

    // Two more from a fresh bag of three, then the mask changes: a new bag of its four.
    state.set (ui::radioSceneOpenVariants, 0b0000000111);
    // Mask 0b0000000111 checks variants 0 to 2, so a new bag of three starts and two draws are
    // taken from it.
    preview.play (state, 0);
    preview.play (state, 0);
    // Bits 0, 1, 8 and 9 are set. Four plays cover exactly those four, so the last draw left from
    // the old bag is discarded rather than played.
    state.set (ui::radioSceneOpenVariants, 0b1100000011);
    std::set<int> newPass;
    for (int i = 0; i < 4; ++i)
    {
        preview.play (state, 0);
        newPass.insert (variantPlayed (preview, state));
    }
    EXPECT_EQ (newPass, (std::set<int> { 0, 1, 8, 9 }));
}

TEST (RadioPreviewPlay, ReferenceToneIsOneSecondWithItsFades)
{
    RadioPreview preview;
    // The duck value is preset so the test can show that playReference does not overwrite
    // renderedState.
    preview.renderedState.set (ui::radioSceneDuck, 10.0f);
    EXPECT_EQ (preview.playReference (440.0), ui::noSharedOutputText);
    ASSERT_EQ (preview.buffer.size(), 48000u);
    // The indices sit on the fade boundaries. The fade-in is complete at 720 (720/720 = 1), and
    // the fade-out starts after 46559, since (47999 − 46559) / 1440 = 1. At 46560 the fade is
    // 1439/1440, and at 47999 it is 0.
    for (const int i : { 0, 1, 360, 719, 720, 24000, 46559, 46560, 47000, 47999 })
    {
        const double fade = std::min ({ i / 720.0, (47999.0 - i) / 1440.0, 1.0 });
        // The tone's peak amplitude is 0.09.
        const double expected = 0.09 * fade * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0);
        EXPECT_FLOAT_EQ (preview.buffer[(std::size_t) i], (float) expected) << i;
    }
    EXPECT_EQ (preview.renderedState[ui::radioSceneDuck], 10.0f) << "the reference leaves the rendered state";
}

TEST (RadioPreviewCallback, ReadsTheBufferAtTheDeviceRateWithoutAllocating)
{
    // The rates cover a device running below, above and equal to the 48 kHz render rate.
    for (const double rate : { 44100.0, 96000.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        RadioPreview preview;
        // A ramp reads back exactly under linear interpolation.
        preview.buffer.resize (1000);
        for (std::size_t k = 0; k < preview.buffer.size(); ++k)
            preview.buffer[k] = (float) k / 1000.0f;
        preview.prepareToPlay (256, rate);
        // increment is the number of source samples advanced per device frame, for example about
        // 1.088 at 44100.
        EXPECT_DOUBLE_EQ (preview.increment, 48000.0 / rate);
        // Nothing has been played, so finished is cleared by hand to let the callback read the
        // buffer.
        preview.finished.store (false);

        // The callback writes 256 frames starting at frame 10. Sample 0 of channel 1 lies outside
        // that region and holds the stale 5.0 written below.
        juce::AudioBuffer<float> out (2, 300);
        std::vector<float> played;
        int blocks = 0;
        std::uint64_t allocations = 0;
        while (! preview.finished.load() && blocks < 20)
        {
            out.clear();
            out.setSample (1, 0, 5.0f);  // stale data the callback must clear
            {
                // The scope counts heap allocations made inside the callback, and the total must
                // stay zero.
                test::AllocationScope scope;
                preview.getNextAudioBlock ({ &out, 10, 256 });
                allocations += scope.allocations();
            }
            for (int i = 0; i < 256; ++i)
            {
                // Both channels carry the same mono signal.
                ASSERT_EQ (out.getSample (0, 10 + i), out.getSample (1, 10 + i));
                played.push_back (out.getSample (0, 10 + i));
            }
            EXPECT_EQ (out.getSample (1, 0), 5.0f) << "outside the region nothing is touched";
            ++blocks;
        }
        EXPECT_EQ (allocations, 0u);

        // At 44100 the 1000 source samples span ceil(918.75) = 919 frames, which is 4 blocks. At
        // 96000 they span 2000 frames, which is 8 blocks.
        const int sounding = (int) std::ceil (1000.0 * rate / 48000.0);
        EXPECT_EQ (blocks, (sounding + 255) / 256) << "finished in the block that reaches the end";
        for (int j = 0; j < (int) played.size(); ++j)
        {
            const double p = j * 48000.0 / rate;
            // Before source position 999 the ramp interpolates exactly to p/1000. Between 999 and
            // 1000 the last sample, 0.999, is held, and past the end the output is silence. At
            // 44100, frame 918 reads position 999.18 and gives 0.999, while frame 919 reads
            // 1000.09 and gives 0.
            const double expected = p < 999.0 ? p / 1000.0 : p < 1000.0 ? 0.999 : 0.0;
            ASSERT_NEAR (played[(std::size_t) j], expected, 1.0e-6) << j;
        }
    }
}

//==============================================================================
TEST (RadioPreviewOutput, PlaysTheRenderOnTheSharedOutputUntilItEnds)
{
    // The virtual output is installed as the shared device type only for this scope.
    test::ScopedVirtualOutput output;
    RadioPreview preview;
    const auto state = radioState ({ { ui::radioSceneStartProtocol, 4 }, { ui::radioSceneVariation, 1 } });
    // An empty string means playback started.
    ASSERT_EQ (preview.play (state, 0), "");
    EXPECT_TRUE (preview.outputOpen);
    EXPECT_FALSE (preview.finished.load());
    EXPECT_TRUE (output.isRunning());
    const auto expected = RadioPreview::render (state, 0, 0);
    ASSERT_EQ (preview.buffer, expected);

    // The device pulls 512-frame blocks. One block short of the render leaves finished false, and
    // two more pass its end.
    const int blocks = ((int) expected.size() + 511) / 512;
    ASSERT_TRUE (output.pull (blocks - 1));
    EXPECT_FALSE (preview.finished.load());
    ASSERT_TRUE (output.pull (2));
    EXPECT_TRUE (preview.finished.load());

    const auto played = output.played();
    // blocks − 1 + 2 blocks were pulled in total.
    ASSERT_EQ (played.size(), (std::size_t) (blocks + 1) * 512);
    EXPECT_EQ (std::vector<float> (played.begin(), played.begin() + (std::ptrdiff_t) expected.size()), expected);
    // Once the render ends, the rest of the final block is silence.
    EXPECT_EQ (peakOf ({ played.begin() + (std::ptrdiff_t) expected.size(), played.end() }), 0.0f);
    EXPECT_EQ (output.callbackAllocations.load(), 0u);

    // The reference tone reopens the output; closing stops the device.
    EXPECT_EQ (preview.playReference (440.0), "");
    // starts counts device starts: one for play and one when the reference tone reopens the
    // output.
    EXPECT_EQ (output.starts.load(), 2);
    preview.closeOutput();
    EXPECT_FALSE (preview.outputOpen);
    EXPECT_TRUE (preview.finished.load());
    EXPECT_FALSE (output.isRunning());
}

TEST (RadioPreviewOutput, WithoutAUsableOutputOnlyDeviceNothingPlays)
{
    struct Case
    {
        const char* name;
        std::optional<test::VirtualOutput::Options> device;
        juce::String expected;
    };
    // A device that fails to open makes play return its error text unchanged.
    test::VirtualOutput::Options failing;
    failing.openError = "Device busy";
    test::VirtualOutput::Options listening;
    // A device with an active input is refused with the same text as having no device at all.
    listening.activeInputs = true;
    const Case cases[] {
        { "no device type", std::nullopt, ui::noSharedOutputText },
        { "an initialisation error", failing, "Device busy" },
        { "a device with an active input", listening, ui::noSharedOutputText },
    };
    const auto state = radioState ({ { ui::radioSceneBackgroundEnabled, 1 } });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The no-device-type case installs no virtual output.
        std::optional<test::ScopedVirtualOutput> output;
        if (c.device)
            output.emplace (*c.device);
        {
            // The preview lives in an inner scope, so it is destroyed before the device is checked
            // as stopped.
            RadioPreview preview;
            // The background is enabled, so all three kinds, including which 2, have something to
            // render yet none reaches a device.
            for (int which = 0; which < 3; ++which)
            {
                EXPECT_EQ (preview.play (state, which), c.expected) << which;
                EXPECT_FALSE (preview.outputOpen);
                EXPECT_TRUE (preview.finished.load());
            }
            EXPECT_EQ (preview.playReference (440.0), c.expected);
            EXPECT_FALSE (preview.outputOpen);
            // A refused or failed open leaves no current device.
            EXPECT_EQ (preview.output.getCurrentAudioDevice(), nullptr);
            if (! c.device)
            {
                // The preview's manager only offers the shared device type, so with none installed
                // its list is empty.
                EXPECT_TRUE (preview.output.getAvailableDeviceTypes().isEmpty()) << "only the shared type is offered";
            }
        }
        if (output)
        {
            // The device is not left running after the preview is gone.
            EXPECT_FALSE (output->isRunning());
        }
    }
}
} // namespace
} // namespace talvery
