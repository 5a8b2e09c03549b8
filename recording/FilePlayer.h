#pragma once

#include <atomic>
#include <cstdint>

namespace talvery::recording
{
// Plays a clip inside the live audio callback, in place of the host input
// (through the effects) or of the host output (dry). The audio thread meets the
// message thread only through atomic words; `state`: 0 idle, 1 playing between
// blocks, 2 playing inside a block, 3 stop requested inside a block.
//
// This build has no clips to play yet: the player stays idle and every
// sample it gives is silence with an envelope of 0.
class FilePlayer
{
public:
    // true: stop at once between blocks, or at the end of the block in
    // progress; false: ask for a fade-out.
    void stop (bool immediately) noexcept;

    // Audio thread. True while a clip plays; marks a block in progress.
    bool beginBlock (double sampleRate) noexcept;

    // Audio thread: the next sample pair of the playing clip (0 when none);
    // sets `envelope` for this sample.
    void next (float& left, float& right) noexcept;

    // Audio thread: closes the block in progress.
    void endBlock() noexcept;

    std::atomic<std::int32_t> state { 0 };
    std::atomic<double> position { 0.0 };
    std::atomic<bool> fadeOutRequested { false };
    float envelope = 0.0f;
    bool finished = false;
    bool throughEffects = false;
    bool loop = false;
};
} // namespace talvery::recording
