#pragma once

#include "recording/AudioClip.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace talvery::recording
{
// Plays a clip inside the live audio callback, in place of the host input
// (through the effects) or of the host output (dry), and three equal clips as
// an A/B/C comparison with an 8 ms crossfade. Lock-free: the message thread
// arms it only while `state` is 0 and publishes the plain fields with the final
// store of 1; the audio thread touches them only between a successful
// `beginBlock` and its `endBlock`.
//
// `state`: 0 idle, 1 playing between blocks, 2 playing inside a block,
// 3 stop requested inside a block.
class FilePlayer
{
public:
    using ClipPtr = std::shared_ptr<const AudioClip>;

    // Message thread. Arms one clip over `range` (clamped to the clip); false
    // while a play runs (even one fading out), for a null clip or an empty range.
    bool play (ClipPtr clipToPlay, juce::Range<int> range, bool routeThroughEffects, bool loopRange);

    // Message thread. Arms three clips of one rate and length as a looping dry
    // comparison starting on clip `index` (0-2).
    bool playComparison (const std::array<ClipPtr, 3>& clips, int index);

    // Message thread. Asks for a crossfade to comparison clip `index` (0-2) at
    // the next block; false when idle, not comparing or fading out.
    bool switchComparison (int index) noexcept;

    // true: stop at once between blocks, or at the end of the block in
    // progress; false: fade out over 5 ms, then stop.
    void stop (bool immediately) noexcept;

    // Audio thread, once per block: true when a play runs in this block; only
    // then `next` is called per sample and `endBlock` at the block's end.
    bool beginBlock (double hostSampleRate) noexcept;

    // Audio thread: the next stereo sample, or false and silence once the play
    // has ended. Sets `envelope` for this sample.
    bool next (float& left, float& right) noexcept;

    // Audio thread: publishes `position` and closes the block.
    void endBlock() noexcept;

    std::atomic<std::int32_t> state { 0 };
    std::atomic<double> position { 0.0 };
    std::atomic<bool> fadeOutRequested { false };
    std::atomic<std::int32_t> requestedComparison { 0 };
    ClipPtr clip;
    std::array<ClipPtr, 3> comparison;
    const AudioClip* current = nullptr;
    std::int32_t endSample = 0;
    double readPosition = 0.0;
    double step = 1.0;
    double startSample = 0.0;
    double fadeRemaining = -1.0;
    double played = 0.0;
    std::array<float, 3> gains {};
    std::array<float, 3> fromGains {};
    float crossfade = 1.0f;
    float crossfadeStep = 1.0f;
    std::int32_t activeComparison = 0;
    // Written by the audio thread every sample and read by page timers: atomic,
    // relaxed (a display value, no ordering needed).
    std::atomic<float> envelope { 0.0f };
    bool finished = false;
    // Plain: only arming writes it, on the message thread while idle; the
    // audio thread reads it after `beginBlock`'s acquire.
    bool throughEffects = false;
    bool loop = false;
    bool wrapped = false;

    static_assert (std::atomic<float>::is_always_lock_free);
    static_assert (std::atomic<double>::is_always_lock_free);

private:
    bool arm (ClipPtr first, const std::array<ClipPtr, 3>& clips, int index, juce::Range<int> range,
              bool routeThroughEffects, bool loopRange);
    void stopFromAudioThread() noexcept;
};
} // namespace talvery::recording
