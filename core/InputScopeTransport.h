#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace talvery
{
// A single-producer, single-consumer ring of decimated stereo input frames for
// the editor's input oscilloscope. The audio thread writes `writeIndex`, the
// editor writes `readIndex`; each index sits on its own cache line so the two
// sides never contend. Indices count frames modulo 2^32, so every distance is
// an unsigned difference and wrap-around needs no special case. A full ring
// drops new frames: unread frames are never overwritten.
struct InputScopeTransport
{
    static constexpr std::uint32_t capacity = 8192;

    struct Frame
    {
        float left = 0.0f;
        float right = 0.0f;
    };

    alignas (64) std::atomic<std::uint32_t> writeIndex { 0 };
    alignas (64) std::atomic<std::uint32_t> readIndex { 0 };
    std::atomic<bool> homeVisualisationActive { false };
    float frameRate = 12000.0f;
    std::array<Frame, capacity> frames {};
    float sumLeft = 0.0f;
    float sumRight = 0.0f;
    std::int32_t count = 0;
    std::int32_t decimation = 4;

    static_assert (std::atomic<std::uint32_t>::is_always_lock_free);
};

static_assert (offsetof (InputScopeTransport, readIndex) == 64);

// Set-up, while no audio block runs: about 12000 frames per second.
inline void configureInputScope (InputScopeTransport& scope, double sampleRate) noexcept
{
    const double rate = std::isfinite (sampleRate) && sampleRate >= 1000.0 && sampleRate <= 768000.0 ? sampleRate : 48000.0;
    auto decimation = static_cast<std::int32_t> ((rate > 1.0 ? rate : 1.0) / 12000.0);
    decimation = decimation < 1 ? 1 : (decimation > 64 ? 64 : decimation);
    scope.decimation = decimation;
    scope.frameRate = static_cast<float> (rate / decimation);
    scope.count = 0;
    scope.sumLeft = 0.0f;
    scope.sumRight = 0.0f;
}

// Writer: queues one frame; returns false when the ring is full and the frame is dropped.
inline bool pushInputScopeFrame (InputScopeTransport& scope, InputScopeTransport::Frame frame) noexcept
{
    const auto w = scope.writeIndex.load (std::memory_order_relaxed);
    const auto r = scope.readIndex.load (std::memory_order_acquire);
    if (static_cast<std::uint32_t> (w - r) >= InputScopeTransport::capacity)
        return false;
    scope.frames[w % InputScopeTransport::capacity] = frame;
    scope.writeIndex.store (w + 1, std::memory_order_release);
    return true;
}

// Writer, per input frame while the home view asks for the scope: averages
// `decimation` input frames into one scope frame.
inline void accumulateInputScope (InputScopeTransport& scope, float left, float right) noexcept
{
    const auto clean = [] (float x) noexcept
    {
        if (! std::isfinite (x))
            return 0.0f;
        return x < -16.0f ? -16.0f : (x > 16.0f ? 16.0f : x);
    };
    scope.sumLeft += clean (left);
    scope.sumRight += clean (right);
    if (++scope.count < scope.decimation)
        return;
    const auto divisor = static_cast<float> (scope.decimation);
    const InputScopeTransport::Frame frame { scope.sumLeft / divisor, scope.sumRight / divisor };
    scope.sumLeft = 0.0f;
    scope.sumRight = 0.0f;
    scope.count = 0;
    pushInputScopeFrame (scope, frame);
}

// Reader: copies every available frame, oldest first, up to the room in `out`,
// and returns how many it took.
inline std::size_t readInputScope (InputScopeTransport& scope, std::span<InputScopeTransport::Frame> out) noexcept
{
    const auto r = scope.readIndex.load (std::memory_order_relaxed);
    const auto w = scope.writeIndex.load (std::memory_order_acquire);
    std::uint32_t n = static_cast<std::uint32_t> (w - r);
    if (n > InputScopeTransport::capacity)
        n = InputScopeTransport::capacity;
    if (n > out.size())
        n = static_cast<std::uint32_t> (out.size());
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = scope.frames[(r + i) % InputScopeTransport::capacity];
    scope.readIndex.store (r + n, std::memory_order_release);
    return n;
}
} // namespace talvery
