/*
 * A mono synthesiser and the device wrapper that plays it. The message thread writes `level`,
 * `effect`, `active`, `music` and `volume`. On the device thread, `getNextAudioBlock` calls `tick`
 * once per sample and copies the value to every channel. Each `tick` does three things: it takes
 * any pending effect, works out the song step from a sample counter, and mixes three sine voices
 * with an effect voice. Gains follow their switches smoothly, so toggling never jumps.
 */
#include "game/GameAudio.h"

#include "pages/RadioPreview.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace talvery::ui
{
namespace
{
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
constexpr double pi = juce::MathConstants<double>::pi;

// Each song index picks one root note here and the melody row at the same index, whose values are
// semitone offsets from that root.
constexpr std::array<int, 10> roots { 48, 50, 45, 53, 55, 46, 52, 43, 51, 41 };
constexpr std::array<std::array<int, 16>, 10> melodies { {
    { 0, 7, 12, 7, 3, 10, 15, 10, 5, 12, 17, 12, 7, 14, 19, 14 },
    { 0, 12, 7, 15, 0, 10, 5, 14, 3, 12, 7, 17, 5, 15, 10, 19 },
    { 0, 3, 7, 10, 12, 10, 7, 3, 5, 8, 12, 15, 17, 15, 12, 8 },
    { 0, 7, 4, 12, 7, 14, 11, 19, 5, 12, 9, 17, 2, 9, 6, 14 },
    { 0, 12, 10, 7, 3, 15, 12, 10, 5, 17, 15, 12, 7, 19, 17, 14 },
    { 0, 5, 10, 15, 7, 12, 17, 22, 3, 8, 13, 18, 10, 15, 20, 15 },
    { 0, 4, 7, 11, 14, 11, 7, 4, 2, 5, 9, 12, 16, 12, 9, 5 },
    { 0, 7, 3, 10, 12, 7, 15, 10, 5, 12, 8, 15, 17, 12, 20, 15 },
    { 0, 10, 7, 12, 3, 14, 10, 15, 5, 17, 12, 19, 7, 20, 15, 22 },
    { 0, 12, 7, 3, 10, 7, 15, 12, 5, 17, 12, 8, 15, 12, 20, 17 },
} };

// Standard MIDI note to Hz: note 69 gives 440 Hz, and note 81 gives 880 Hz.
double midiHz (double note) noexcept { return 440.0 * std::exp2 ((note - 69.0) / 12.0); }

// Advances a phase in [0, 1) by `increment` (at most one cycle a sample).
void advancePhase (double& phase, double increment) noexcept
{
    phase += increment;
    // Subtracting the floor wraps the phase back into [0, 1), so 0.95 + 0.1 becomes 0.05.
    phase -= std::floor (phase);
}

// The effect's pitch at progress `w`, which runs from 0 at the effect's start towards 1 at its
// end.
double effectHz (int kind, double w) noexcept
{
    switch (kind)
    {
        case 1: return 780.0 + 1600.0 * w;
        case 2: return 45.0 + 220.0 * (1.0 - w);
        // Four equal pitch steps, three semitones apart. At w = 0.3 the floor gives 1, so the
        // pitch is 440 * 2^(3/12), about 523 Hz; from w = 0.75 on the step stays at 3.
        case 4: return 440.0 * std::exp2 (3.0 * std::min (std::floor (4.0 * w), 3.0) / 12.0);
        case 5: return 90.0 + 1600.0 * std::exp (-6.0 * w);
        case 6: return 880.0 + 2400.0 * std::sin (pi * w);
        default: return 440.0 + 1000.0 * w; // 3 and any unknown kind
    }
}
} // namespace

//==============================================================================
int GameSynth::songOf (int level) noexcept { return (std::max (level, 1) - 1) % 10; }

int GameSynth::effectLength (int id, double rate) noexcept
{
    // At 48000 Hz this gives 3840 samples for effect 1 and 20160 samples for any other id.
    return static_cast<int> ((id == 1 ? 0.08 : 0.42) * rate);
}

double GameSynth::melodyFrequency (int song, std::uint64_t step) noexcept
{
    const auto s = static_cast<size_t> (song);
    return midiHz (roots[s] + melodies[s][static_cast<size_t> (step % 16)]);
}

void GameSynth::prepare (double rate) noexcept
{
    // A rate of zero or below falls back to 48000 Hz, so the step length and the effect lengths
    // never become zero.
    sampleRate = rate > 0.0 ? rate : 48000.0;
    activeGain = musicGain = volumeGain = 0.0;
    effectPhase = 0.0;
    melodyHz = bassHz = padHz = 0.0;
    cachedSong = -1;
    // No real step equals this value, so the first `tick` always refills the three cached
    // frequencies.
    cachedStep = ~std::uint64_t {};
    sampleCount = 0;
    melodyPhase = bassPhase = padPhase = 0.0;
    effectKind = samplesLeft = effectSamples = 0;
    lastEffectSample = 0.0;
    clickLevel = 0.0;
    clickLeft = clickLength = 0;
    effect.store (0, std::memory_order_relaxed);
}

float GameSynth::tick() noexcept
{
    const auto sr = sampleRate;
    // The one-pole smoothing factor, giving a time constant of about 8 ms. At 48000 Hz it is 1/384
    // per sample; it is capped at 1 for very low rates.
    const auto a = std::min (1.0 / (sr * 0.008), 1.0);

    // A new effect; the one it interrupts fades out as a short click.
    if (const int id = effect.exchange (0, std::memory_order_acquire); id != 0)
    {
        clickLevel = lastEffectSample;
        // The click ramps linearly from the interrupted effect's last sample down to 0 over 4 ms
        // (192 samples at 48000 Hz), and always lasts at least one sample.
        clickLength = clickLeft = std::max (static_cast<int> (0.004 * sr), 1);
        effectKind = id;
        effectSamples = samplesLeft = effectLength (id, sr);
        effectPhase = 0.0;
    }

    // The run's gain, and the song step.
    const bool isActive = active.load (std::memory_order_relaxed);
    activeGain += ((isActive ? 1.0 : 0.0) - activeGain) * a;
    const int song = songOf (level.load (std::memory_order_relaxed));
    // A step lasts 0.16 s for song 0, up to 0.232 s for song 9. At 48000 Hz, song 0 steps every
    // 7680 samples.
    const auto stepLength = sr * (0.16 + 0.008 * song);
    const auto position = static_cast<double> (sampleCount) / stepLength;
    const auto step = static_cast<std::uint64_t> (position);

    // The song step's three frequencies, cached.
    if (song != cachedSong || step != cachedStep)
    {
        cachedSong = song;
        cachedStep = step;
        const auto root = static_cast<double> (roots[static_cast<size_t> (song)]);
        melodyHz = melodyFrequency (song, step);
        // The bass sits two octaves under the root, and rises five semitones during steps 4 to 7
        // of every eight.
        bassHz = midiHz (root + ((step & 4u) != 0 ? 5.0 : 0.0) - 24.0);
        padHz = midiHz (root + 7.0);
    }

    // The three tune voices advance; the music's gain follows its switch.
    advancePhase (melodyPhase, melodyHz / sr);
    advancePhase (bassPhase, bassHz / sr);
    advancePhase (padPhase, padHz / sr);
    musicGain += ((music.load (std::memory_order_relaxed) ? 1.0 : 0.0) - musicGain) * a;

    // Effect voice.
    double e = 0.0;
    if (samplesLeft >= 1)
    {
        // Progress runs from 0 towards 1 over the effect. The max guards against a zero-length
        // effect.
        const auto w = 1.0 - static_cast<double> (samplesLeft) / static_cast<double> (std::max (effectSamples, 1));
        advancePhase (effectPhase, effectHz (effectKind, w) / sr);
        // The sin(pi * w) envelope starts and ends the effect at zero amplitude.
        e = 0.17 * std::sin (pi * w) * std::sin (twoPi * effectPhase);
        --samplesLeft;
    }

    // Click fade.
    if (clickLeft >= 1)
    {
        e += clickLevel * static_cast<double> (clickLeft) / static_cast<double> (clickLength);
        --clickLeft;
    }

    // The tune's clock runs only while the run does.
    lastEffectSample = e;
    // While the run is inactive the counter stands still, so the melody resumes at the same step
    // and only the gain fades.
    if (isActive)
        ++sampleCount;

    // The tune under the run's and the music's gains, the effect, the volume.
    const auto f = position - static_cast<double> (step);
    // `f` is the fraction of the current step. The melody's exp * sin envelope is zero at both
    // ends of each step, which separates the notes; bass and pad hold steady.
    const auto tune = 0.12 * std::exp (-2.0 * f) * std::sin (pi * f) * std::sin (twoPi * melodyPhase)
                    + 0.055 * std::sin (twoPi * bassPhase) + 0.018 * std::sin (twoPi * padPhase);
    volumeGain += (std::clamp (static_cast<double> (volume.load (std::memory_order_relaxed)), 0.0, 1.0) - volumeGain) * a;
    return static_cast<float> ((tune * activeGain * musicGain + e) * volumeGain);
}

//==============================================================================
void GameAudio::SharedOutputDevices::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    addSharedOutputTypes (types);
}

GameAudio::~GameAudio() { close(); }

juce::String GameAudio::open (const juce::String& outputName)
{
    if (opened)
        return {};
    // The player is attached only after the device opened, so no callback runs on a failed open.
    if (auto error = openSharedOutput (devices, outputName); error.isNotEmpty())
        return error;
    player.setSource (this);
    devices.addAudioCallback (&player);
    opened = true;
    return {};
}

void GameAudio::close()
{
    if (! opened)
        return;
    // The callback is removed before the source is detached, so the device thread never sees a
    // player without a source.
    devices.removeAudioCallback (&player);
    player.setSource (nullptr);
    devices.closeAudioDevice();
    opened = false;
}

juce::String GameAudio::deviceName() const
{
    auto* device = devices.getCurrentAudioDevice();
    return opened && device != nullptr ? device->getName() : juce::String();
}

juce::StringArray GameAudio::availableOutputs()
{
    juce::StringArray names;
    for (auto* type : devices.getAvailableDeviceTypes())
    {
        // Each type is rescanned first, so devices plugged in since the last call are listed;
        // `false` asks for output names.
        type->scanForDevices();
        names.addArray (type->getDeviceNames (false));
    }
    return names;
}

void GameAudio::prepareToPlay (int, double sampleRate) { synth.prepare (sampleRate); }

void GameAudio::releaseResources() {}

void GameAudio::getNextAudioBlock (const juce::AudioSourceChannelInfo& block)
{
    const juce::ScopedNoDenormals noDenormals;
    auto* buffer = block.buffer;
    const int channels = buffer->getNumChannels();
    for (int i = 0; i < block.numSamples; ++i)
    {
        const auto sample = synth.tick();
        // The same mono sample goes to every channel of the block.
        for (int c = 0; c < channels; ++c)
            buffer->setSample (c, block.startSample + i, sample);
    }
}
} // namespace talvery::ui
