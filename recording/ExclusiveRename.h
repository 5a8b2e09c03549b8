#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace talvery::recording
{
// The two writers of new files (WAV export and new text files) write into a
// sibling of their target first and commit it with one exclusive rename, so a
// failed write never leaves a half-written target and a file that appeared
// meanwhile is never replaced.

// The sibling a new file is written to: in the target's folder, named the
// target's file name, ".", a fresh UUID (32 lower-case hex digits) and ".partial".
juce::File partialSiblingFor (const juce::File& target);

// Creates a new, empty partial sibling of `target` that did not exist before
// (JUCE's file stream would append to an existing one); a default File when
// none can be created.
juce::File createPartialSibling (const juce::File& target);

// Moves `from` onto `to` only if nothing exists at `to`; true when `to` now
// holds the file and `from` is gone. On false nothing was committed: `from`
// stays and an existing `to` keeps its content.
bool renameExclusive (const juce::File& from, const juce::File& to);

namespace detail
{
// Tests: take the link-then-unlink path even where the filesystem renames
// without replacing (ext4 and tmpfs do).
inline std::atomic<bool> forceLinkRename { false };
} // namespace detail
} // namespace talvery::recording
