/*
 * Implements the player's arm, block and sample cycle. `play` and `playComparison` check their
 * input and pass it to `arm`, which fills the plain fields and publishes them by storing state 1.
 * On the audio thread, `beginBlock` moves 1 to 2 and takes up any pending comparison switch,
 * `next` produces each interpolated sample, and `endBlock` publishes the position and returns
 * state to 1, or to 0 after a stop. Stops from either thread go through the same
 * compare-exchanges, so a stop between blocks goes idle at once, while one inside a block waits
 * for `endBlock`.
 */
#include "recording/FilePlayer.h"

#include <algorithm>
#include <cmath>

namespace talvery::recording
{
bool FilePlayer::play (ClipPtr clipToPlay, juce::Range<int> range, bool routeThroughEffects, bool loopRange)
{
    return arm (std::move (clipToPlay), {}, 0, range, routeThroughEffects, loopRange);
}

bool FilePlayer::playComparison (const std::array<ClipPtr, 3>& clips, int index)
{
    if (index < 0 || index > 2)
        return false;
    const auto& first = clips[0];
    if (first == nullptr || std::isnan (first->sampleRate))
        return false;
    // Every slot, including the first checked against itself, must be non-null and share the
    // first's rate and sample count, because `next` reads all three clips at the same indices.
    for (const auto& c : clips)
        if (c == nullptr || c->sampleRate != first->sampleRate
            || c->audio.getNumSamples() != first->audio.getNumSamples())
            return false;
    // A comparison always covers the whole clips, loops, and plays dry.
    return arm (first, clips, index, { 0, first->audio.getNumSamples() }, false, true);
}

bool FilePlayer::arm (ClipPtr first, const std::array<ClipPtr, 3>& clips, int index, juce::Range<int> range,
                      bool routeThroughEffects, bool loopRange)
{
    // Arming happens only from idle: while state is 1 to 3, the audio thread may be reading the
    // fields written below.
    if (state.load (std::memory_order_acquire) != 0 || first == nullptr)
        return false;
    // Example: a range of 100..5000 on a 4000-sample clip plays 100..4000, and a range lying
    // wholly past the end leaves start >= end and fails.
    const int start = std::max (range.getStart(), 0);
    const int end = std::min (first->audio.getNumSamples(), range.getEnd());
    if (start >= end)
        return false;

    // The previous clips are released here, on the message thread, never on
    // the audio thread.
    clip = std::move (first);
    comparison = clips;
    current = clip.get();

    startSample = start;
    readPosition = start;
    endSample = end;
    throughEffects = routeThroughEffects;
    loop = loopRange;
    activeComparison = index;
    // Matching `activeComparison`, so `beginBlock` sees no pending switch.
    requestedComparison.store (index, std::memory_order_relaxed);
    for (int k = 0; k < 3; ++k)
        gains[(size_t) k] = k == index ? 1.0f : 0.0f;
    crossfade = 1.0f;
    wrapped = false;
    fadeRemaining = -1.0;
    played = 0.0;
    finished = false;
    envelope.store (0.0f, std::memory_order_relaxed);
    fadeOutRequested.store (false, std::memory_order_relaxed);
    position.store (start / current->sampleRate, std::memory_order_relaxed);
    // This release store publishes every plain field above, and the compare-exchange in
    // `beginBlock` acquires them.
    state.store (1, std::memory_order_release);
    return true;
}

bool FilePlayer::switchComparison (int index) noexcept
{
    if (index < 0 || index > 2 || state.load (std::memory_order_acquire) == 0
        || fadeOutRequested.load (std::memory_order_acquire) || comparison[0] == nullptr)
        return false;
    requestedComparison.store (index, std::memory_order_release);
    return true;
}

void FilePlayer::stop (bool immediately) noexcept
{
    if (! immediately)
    {
        // `next` reads this flag and starts the 5 ms fade on its next sample.
        fadeOutRequested.store (true, std::memory_order_release);
        return;
    }
    stopFromAudioThread();
}

// 1 -> 0 between blocks, else 2 -> 3 so that `endBlock` stores 0.
void FilePlayer::stopFromAudioThread() noexcept
{
    // When state is already 0 or 3, neither exchange matches and nothing changes.
    auto expected = 1;
    if (state.compare_exchange_strong (expected, 0, std::memory_order_acq_rel))
        return;
    expected = 2;
    state.compare_exchange_strong (expected, 3, std::memory_order_acq_rel);
}

bool FilePlayer::beginBlock (double hostSampleRate) noexcept
{
    auto expected = 1;
    if (! state.compare_exchange_strong (expected, 2, std::memory_order_acq_rel))
        return false;
    // Clip samples per host sample: a 44100 Hz clip on a 48000 Hz host advances 0.91875 per output
    // sample.
    step = current->sampleRate / std::max (hostSampleRate, 1.0);
    const int requested = requestedComparison.load (std::memory_order_acquire);
    if (comparison[0] != nullptr && requested != activeComparison)
    {
        // The current mix is snapshotted, so a switch made during a running crossfade starts from
        // what is audible now.
        fromGains = gains;
        activeComparison = requested;
        crossfade = 0.0f;
        // Spreads 0..1 over 8 ms of host samples: at 48000 Hz that is 384 samples, about 0.0026
        // per sample.
        crossfadeStep = static_cast<float> (1.0 / std::max (hostSampleRate * 0.008, 1.0));
    }
    return true;
}

namespace
{
// Linear interpolation between samples i and j of a clip: channel 0 on the
// left, the last channel on the right (a mono clip feeds both).
inline void readClip (const AudioClip& c, int i, int j, float f, float& left, float& right) noexcept
{
    const auto* l = c.audio.getReadPointer (0);
    const auto* r = c.audio.getReadPointer (c.audio.getNumChannels() - 1);
    left = l[i] + (l[j] - l[i]) * f;
    right = r[i] + (r[j] - r[i]) * f;
}
} // namespace

bool FilePlayer::next (float& left, float& right) noexcept
{
    left = 0.0f;
    right = 0.0f;
    // Reset first, so the silent return paths publish 0.
    envelope.store (0.0f, std::memory_order_relaxed);

    const bool fadeOut = fadeOutRequested.load (std::memory_order_acquire);
    // Once a fade-out is requested, the position no longer wraps, so the play also ends at the
    // range end if the fade has not finished first.
    if (loop && ! finished && readPosition >= endSample && ! fadeOut)
    {
        // Keeps the fractional phase: with a range of 100..1100, position 1100.5 becomes 100 +
        // fmod(1000.5, 1000) = 100.5.
        readPosition = startSample + std::fmod (readPosition - startSample, endSample - startSample);
        wrapped = true;
    }
    if (finished || readPosition >= endSample)
    {
        finished = true;
        stopFromAudioThread();
        return false;
    }

    const int i = static_cast<int> (readPosition);
    // Clamped so that the range's last sample interpolates with itself and nothing past
    // `endSample` is read.
    const int j = std::min (i + 1, endSample - 1);
    const float f = static_cast<float> (readPosition - i);

    // 5 ms in clip samples, e.g. 240 at 48 kHz.
    const double h = current->sampleRate * 0.005;
    if (fadeOut && fadeRemaining < 0.0)
        fadeRemaining = h;
    // The nearest of the range start, the play's start and the range end, over h: 60 samples into
    // a play at 48 kHz gives 60 / 240 = 0.25.
    double e = std::min ({ readPosition - startSample, played, (endSample - 1) - readPosition }) / h;
    const bool fading = fadeRemaining >= 0.0;
    if (fading)
    {
        e = std::min (e, fadeRemaining / h);
        // Counts down in clip samples, at the same rate the read position advances.
        fadeRemaining -= step;
        if (fadeRemaining <= 0.0)
        {
            // This sample is still produced; the play ends after it.
            finished = true;
            stopFromAudioThread();
        }
    }
    float env = static_cast<float> (std::clamp (e, 0.0, 1.0));

    if (comparison[0] == nullptr)
    {
        readClip (*current, i, j, f, left, right);
    }
    else
    {
        if (crossfade < 1.0f)
        {
            crossfade = std::min (crossfade + crossfadeStep, 1.0f);
            for (int k = 0; k < 3; ++k)
                gains[(size_t) k] = std::lerp (fromGains[(size_t) k], k == activeComparison ? 1.0f : 0.0f, crossfade);
        }
        for (int k = 0; k < 3; ++k)
        {
            const float g = gains[(size_t) k];
            // Silent clips are not read at all.
            if (g == 0.0f)
                continue;
            float l = 0.0f, r = 0.0f;
            readClip (*comparison[(size_t) k], i, j, f, l, r);
            left += g * l;
            right += g * r;
        }
    }

    // Only a looping play scales its samples here, so each wrap is declicked at the range edges;
    // otherwise the samples go out unscaled, and env is only published.
    if (loop)
    {
        left *= env;
        right *= env;
        // The audition as a whole: a 5 ms fade-in until the first wrap, the
        // fade-out while one runs (its last sample reads 0).
        double fadeIn;
        if (fading)
            fadeIn = fadeRemaining / h;
        else if (wrapped)
            fadeIn = 1.0;
        else
            fadeIn = played / h;
        env = static_cast<float> (std::clamp (fadeIn, 0.0, 1.0));
    }
    envelope.store (env, std::memory_order_relaxed);

    readPosition += step;
    played += step;
    return true;
}

void FilePlayer::endBlock() noexcept
{
    position.store (readPosition / current->sampleRate, std::memory_order_relaxed);
    auto expected = 2;
    // 2 returns to 1 for the next block; otherwise a stop set 3 during this block, and the player
    // goes idle.
    if (state.compare_exchange_strong (expected, 1, std::memory_order_acq_rel))
        return;
    state.store (0, std::memory_order_release);
}
} // namespace talvery::recording
