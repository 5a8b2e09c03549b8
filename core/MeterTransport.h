#pragma once

#include "core/Peaks.h"

#include <atomic>

namespace talvery
{
// Carries the largest block peaks from the audio thread to the editor's timer.
// One pusher (the audio thread) and one taker; neither side waits.
class MeterTransport
{
public:
    // Audio thread, once per block: folds the block's peaks into the stored maxima.
    void push (Peaks peaks) noexcept;

    // Editor timer: the maxima since the last take; both return to 0.
    Peaks take() noexcept;

    // Only while the audio thread is held away (configuration, release).
    void reset() noexcept;

    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };

    static_assert (std::atomic<float>::is_always_lock_free);
};
} // namespace talvery
