#include "recording/FilePlayer.h"

namespace talvery::recording
{
void FilePlayer::stop (bool immediately) noexcept
{
    if (! immediately)
    {
        fadeOutRequested.store (true, std::memory_order_release);
        return;
    }
    auto expected = 1;
    if (state.compare_exchange_strong (expected, 0, std::memory_order_acq_rel))
        return;
    expected = 2;
    state.compare_exchange_strong (expected, 3, std::memory_order_acq_rel);
}

bool FilePlayer::beginBlock (double) noexcept
{
    auto expected = 1;
    return state.compare_exchange_strong (expected, 2, std::memory_order_acq_rel);
}

void FilePlayer::next (float& left, float& right) noexcept
{
    left = 0.0f;
    right = 0.0f;
    envelope = 0.0f;
}

void FilePlayer::endBlock() noexcept
{
    auto expected = 2;
    if (state.compare_exchange_strong (expected, 1, std::memory_order_acq_rel))
        return;
    expected = 3;
    state.compare_exchange_strong (expected, 0, std::memory_order_acq_rel);
}
} // namespace talvery::recording
