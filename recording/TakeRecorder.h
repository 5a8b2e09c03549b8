#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace talvery::recording
{
// Records the live voice, dry and processed, frame by frame into a take.
// The audio thread meets it only through the gate word: 0 closed, 1 open
// between blocks, 2 open inside a block, 3 close requested inside a block.
//
// This build has no way to start a take yet: the recorder stays idle, its
// gate closed and its writer thread unstarted.
class TakeRecorder final : public juce::Thread
{
public:
    TakeRecorder();
    ~TakeRecorder() override;

    // Ends a running take: at once between blocks, at the end of the block in
    // progress when called during one. Any thread.
    void stop() noexcept;

    // Audio thread. True while a take records; marks a block in progress.
    bool beginBlock() noexcept;

    // Audio thread, only between a successful beginBlock and endBlock.
    void push (float dryLeft, float dryRight, float wetLeft, float wetRight) noexcept;

    // Audio thread: closes the block in progress.
    void endBlock() noexcept;

    // True while a take starts, records or is being finished.
    bool busy() const noexcept;

    std::atomic<std::int32_t> gate { 0 };
    // 0 idle, 1 starting, 2 recording, 3 stopping, 4 finished, 5 failed.
    std::atomic<std::int32_t> state { 0 };

private:
    void run() override;

    JUCE_DECLARE_NON_COPYABLE (TakeRecorder)
};
} // namespace talvery::recording
