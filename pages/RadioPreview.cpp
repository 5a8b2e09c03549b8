/*
 * Renders and plays radio-scene auditions. play picks a pool and a variant from the state, render
 * produces a 48 kHz mono buffer that finish limits and fades, and startOutput opens the shared
 * output device and registers the player. The device thread then pulls the buffer through
 * getNextAudioBlock, resampling it to the device rate with the increment set in prepareToPlay, and
 * sets finished at the end. closeOutput runs before every new preview or reference tone and in the
 * destructor, so the buffer is only replaced while no callback reads it. The free functions choose
 * and open the shared-mode output type that SharedOutput offers.
 */
#include "pages/RadioPreview.h"

#include "effects/RadioCue.h"
#include "effects/RadioCueFilter.h"
#include "effects/RadioScene.h"

#include <algorithm>
#include <cmath>

namespace talvery::ui
{
namespace detail
{
    std::function<std::unique_ptr<juce::AudioIODeviceType>()> sharedOutputTypeForTests;
} // namespace detail

void addSharedOutputTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    // While the test hook is set, only its type is offered, none at all when it returns null, and
    // the platform type is never created.
    if (detail::sharedOutputTypeForTests)
    {
        if (auto type = detail::sharedOutputTypeForTests())
            types.add (type.release());
        return;
    }
    // Null where the platform has no shared-mode WASAPI.
    if (auto* type = juce::AudioIODeviceType::createAudioIODeviceType_WASAPI (juce::WASAPIDeviceMode::shared))
        types.add (type);
}

juce::String openSharedOutput (juce::AudioDeviceManager& manager, const juce::String& preferredDevice)
{
    // Not remembered as a user choice.
    manager.getAvailableDeviceTypes();
    manager.setCurrentAudioDeviceType ("Windows Audio", false);

    // Zero inputs, two outputs, no saved state, no fallback to another device when preferredDevice
    // fails to open, and no preferred setup.
    const auto error = manager.initialise (0, 2, nullptr, false, preferredDevice, nullptr);
    if (error.isNotEmpty())
    {
        // Closing on error leaves the manager with no device open when the caller gets the
        // message.
        manager.closeAudioDevice();
        return error;
    }

    // Initialising without a device type opens nothing and reports no error:
    // that, or a device listening to inputs, is no shared output at all.
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr || ! device->getActiveInputChannels().isZero())
    {
        manager.closeAudioDevice();
        return noSharedOutputText;
    }
    return {};
}

void RadioPreview::SharedOutput::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    addSharedOutputTypes (types);
}

int effectiveSignal (const State& state, bool closing) noexcept
{
    const int base = (int) state[closing ? radioSceneEnd : radioSceneStart];
    const int protocol = (int) state[closing ? radioSceneEndProtocol : radioSceneStartProtocol];
    // Example: a protocol of 3 gives 13 whatever the base; a protocol of 0 gives the base signal,
    // where 0 means no cue.
    return protocol >= 1 ? protocol + 10 : base;
}

namespace
{
    // Peak-limits to 0.35 and fades in over 10 ms and out over 20 ms; silence
    // becomes an empty buffer.
    void finish (std::vector<float>& samples)
    {
        float peak = 0.0f;
        for (auto& s : samples)
        {
            if (! std::isfinite (s))
                s = 0.0f;
            peak = std::max (peak, std::abs (s));
        }
        // All-zero input, including input whose samples were all non-finite, comes back empty,
        // which play reports as no tonal content.
        if (peak == 0.0f)
        {
            samples.clear();
            return;
        }
        // Only loud signals are scaled: a peak of 0.7 gives e = 0.5, while a peak of 0.2 keeps e
        // at 1.0.
        const double e = peak > 0.35f ? 0.35 / (double) peak : 1.0;
        const auto n = (double) samples.size();
        for (std::size_t i = 0; i < samples.size(); ++i)
        {
            // At 48 kHz, 480 samples are 10 ms and 960 are 20 ms; the first and last samples get a
            // fade of 0, sample 240 keeps half its value, and in short buffers the lower ramp
            // wins.
            const double fade = std::min ({ (double) i / 480.0, (n - 1.0 - (double) i) / 960.0, 1.0 });
            samples[i] = (float) ((double) samples[i] * e * fade);
        }
    }
} // namespace

//==============================================================================
RadioPreview::RadioPreview() = default;

RadioPreview::~RadioPreview() { closeOutput(); }

std::vector<float> RadioPreview::render (State state, int which, int variant)
{
    std::vector<float> out;
    // Both branches stop at maxSamples, so reserving the full 4 s means push_back never
    // reallocates during the render.
    out.reserve ((std::size_t) maxSamples);

    if (which == 2)
    {
        // The same checks play makes, so a direct render of a missing or disabled background
        // returns empty.
        if ((int) state[radioSceneBackground] == 0 || state[radioSceneBackgroundEnabled] < 0.5f)
            return out;
        // No cues, the chosen variant fixed, no ducking.
        state.set (radioSceneEnabled, 1.0f);
        state.set (radioSceneStart, 0.0f);
        state.set (radioSceneEnd, 0.0f);
        state.set (radioSceneStartProtocol, 0.0f);
        state.set (radioSceneEndProtocol, 0.0f);
        // The 0-based variant is stored as variant + 1, so variant 0 becomes 1.
        state.set (radioSceneVariation, (float) (variant + 1));
        state.set (radioSceneDuck, 0.0f);

        auto scene = std::make_unique<dsp::RadioScene>();
        scene->prepare (renderRate);
        for (int i = 0; i < maxSamples; ++i)
        {
            float left = 0.0f, right = 0.0f;
            // A voice level above the speech trigger keeps the scene's gate open.
            scene->tick (left, right, 0.35f, state, false, 0);
            // Stereo output is averaged to mono: left 0.4 and right 0.2 give 0.3.
            out.push_back ((left + right) * 0.5f);
        }
    }
    else
    {
        const bool closing = which == 1;
        const int signal = effectiveSignal (state, closing);
        if (signal == 0)
            return out;
        // Bit n of the mask enables variant n: variant 3 plays only when the bit worth 8 is set,
        // and variants outside 0-9 test bit 0 or bit 9.
        const auto mask = (std::uint32_t) (int) state[closing ? radioSceneCloseVariants : radioSceneOpenVariants];
        if ((mask & (1u << std::clamp (variant, 0, 9))) == 0)
            return out;

        const bool clean = state[radioSceneCleanBeeps] > 0.5f;
        const bool filterOn = state[radioSceneBeepFilter] > 0.5f;
        dsp::RadioCue cue;
        cue.start (renderRate, signal, variant, closing, clean);
        dsp::RadioCueFilter filter;
        filter.configure (state);
        // Cue level and boost add in decibels before the 0.35 scale: a sum of -6 dB gives about
        // 0.501 × 0.35 ≈ 0.175.
        const float gain =
            std::pow (10.0f, (state[radioSceneCueLevel] + state[radioSceneBeepBoost]) / 20.0f) * 0.35f;

        // The cue's voice, then 20 ms more once it falls silent.
        int silentTail = 0;
        // The silent samples after the cue still run through the filter, so its decay ends up in
        // the tail; the 4 s cap ends the loop either way.
        while ((int) out.size() < maxSamples)
        {
            if (! cue.active)
            {
                if (silentTail >= 960)
                    break;
                ++silentTail;
            }
            const float x = cue.tick (renderRate, clean);
            out.push_back (gain * filter.tick (filterOn, x));
        }
    }

    finish (out);
    return out;
}

juce::String RadioPreview::play (const State& state, int which)
{
    // A new preview replaces the one playing.
    closeOutput();

    // Pools are signal + 20 × which for cues and background + 40 for beds, clamped to 0-59:
    // closing signal 13 uses pool 33, background 5 uses pool 45.
    int pool = 0;
    std::uint32_t mask = 0;
    if (which == 2)
    {
        // The background: its pool, every variant.
        const int background = (int) state[radioSceneBackground];
        if (background == 0)
            return "Choose a signal or background first.";
        if (state[radioSceneBackgroundEnabled] < 0.5f)
            return "Background is disabled. Enable it to audition.";
        pool = std::clamp (background + 40, 0, poolCount - 1);
        // 1023 sets the ten low bits, so every variant 0-9 is a candidate.
        mask = 1023;
    }
    else
    {
        // An opening or closing signal: its pool and its checked variants.
        const bool closing = which == 1;
        const int signal = effectiveSignal (state, closing);
        if (signal == 0)
            return "Choose a signal or background first.";
        pool = std::clamp (signal + 20 * which, 0, poolCount - 1);
        mask = (std::uint32_t) (int) state[closing ? radioSceneCloseVariants : radioSceneOpenVariants];
    }

    // One variant by the variation rule.
    const int variant = pools[(std::size_t) pool].choose (mask, (int) state[radioSceneVariation], noise);
    if (variant < 0)
        return "No selected variant: check a box or choose a checked fixed variant.";

    // Rendered, with the state it was rendered from.
    buffer = render (state, which, variant);
    renderedState = state;
    // The state is kept even when the render turns out empty.
    renderedStateValid = true;

    // Nothing tonal to hear, or play it.
    if (buffer.empty())
        return "No tonal content: choose a beep or turn Clean beeps off for noise effects.";
    return startOutput();
}

juce::String RadioPreview::playReference (double hz)
{
    closeOutput();
    // 48000 samples at the 48 kHz render rate make one second.
    buffer.resize ((std::size_t) referenceSamples);
    for (int i = 0; i < referenceSamples; ++i)
    {
        const double t = (double) i;
        // 720 samples fade in over 15 ms and 1440 fade out over 30 ms, reaching 0 on the last
        // sample, 47999.
        const double fade = std::min ({ t / 720.0, (47999.0 - t) / 1440.0, 1.0 });
        buffer[(std::size_t) i] =
            (float) (std::sin (2.0 * juce::MathConstants<double>::pi * hz * t / renderRate) * 0.09 * fade);
    }
    return startOutput();
}

juce::String RadioPreview::startOutput()
{
    // The shared output device.
    if (const auto error = openSharedOutput (output, {}); error.isNotEmpty())
        return error;

    // Play from the start.
    finished.store (false);
    position = 0.0;
    player.setSource (this);
    output.addAudioCallback (&player);
    outputOpen = true;
    return {};
}

void RadioPreview::closeOutput()
{
    if (outputOpen)
    {
        // The callback is removed before the source is cleared and the device closed, so the
        // device thread stops reading the buffer before play or playReference replace it.
        output.removeAudioCallback (&player);
        player.setSource (nullptr);
        output.closeAudioDevice();
        outputOpen = false;
    }
    // Set even when nothing was open, so the preview always reads as finished after closing.
    finished.store (true);
}

//==============================================================================
void RadioPreview::prepareToPlay (int, double sampleRate)
{
    position = 0.0;
    // At 44.1 kHz the player advances about 1.088 buffer samples per output sample, at 96 kHz 0.5;
    // the max guards a zero rate.
    increment = renderRate / std::max (sampleRate, 1.0);
}

void RadioPreview::releaseResources() {}

void RadioPreview::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    // Cleared first, so any part of the block after the end of the buffer is silence.
    info.clearActiveBufferRegion();
    auto& out = *info.buffer;
    const auto* b = buffer.data();
    const auto n = buffer.size();
    const auto length = (double) n;
    const int channels = out.getNumChannels();

    for (int i = 0; i < info.numSamples && position < length; ++i)
    {
        const auto k = (std::size_t) position;
        // Linear interpolation: at position 10.25 the value is b[10] + 0.25 × (b[11] − b[10]);
        // next is clamped to the last sample, and an empty buffer never enters the loop.
        const auto next = std::min (k + 1, n - 1);
        const float v = b[k] + (b[next] - b[k]) * (float) (position - (double) k);
        // The same mono value goes to every output channel.
        for (int c = 0; c < channels; ++c)
            out.setSample (c, info.startSample + i, v);
        position += increment;
    }
    // An empty buffer reaches this on the first block.
    if (position >= length)
        finished.store (true);
}
} // namespace talvery::ui
