#include "recording/TakeRecorder.h"

namespace talvery::recording
{
TakeRecorder::TakeRecorder() : juce::Thread ("Talvery take writer") {}

TakeRecorder::~TakeRecorder()
{
    stop();
    stopThread (-1);
}

void TakeRecorder::stop() noexcept
{
    auto expected = 1;
    if (gate.compare_exchange_strong (expected, 0, std::memory_order_acq_rel))
        return;
    expected = 2;
    gate.compare_exchange_strong (expected, 3, std::memory_order_acq_rel);
}

bool TakeRecorder::beginBlock() noexcept
{
    auto expected = 1;
    return gate.compare_exchange_strong (expected, 2, std::memory_order_acq_rel);
}

void TakeRecorder::push (float, float, float, float) noexcept
{
    // No take can be running: beginBlock never succeeds while the gate stays closed.
}

void TakeRecorder::endBlock() noexcept
{
    auto expected = 2;
    if (gate.compare_exchange_strong (expected, 1, std::memory_order_acq_rel))
        return;
    expected = 3;
    gate.compare_exchange_strong (expected, 0, std::memory_order_acq_rel);
}

bool TakeRecorder::busy() const noexcept
{
    const auto s = state.load (std::memory_order_acquire);
    return s >= 1 && s <= 3;
}

void TakeRecorder::run() {}
} // namespace talvery::recording
