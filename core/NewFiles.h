#pragma once

#include <juce_core/juce_core.h>

#include <string>

// The one way a new file is put in place. Every writer of a new file (a
// dialogue session's first save, character profiles, packs and their
// manifests, exports, importers and WAV renders) writes a temporary file beside
// its target first and then moves it to the target's name, never over a file
// that stands there, so a failed write never leaves a half-written target and
// a file that appeared meanwhile is never replaced.
namespace talvery::files
{
// Creates the file at `path` exclusively (no link followed) readable by this
// account alone, and only then gives it `mode`; -1 gives a new file's usual
// 0644 less the umask. So another account can never open a temporary file
// before it has the mode it is to have, and then read what is written later.
// The write-only, close-on-exec descriptor, or -1 with errno set.
int createExclusive (const std::string& path, int mode);

// A new, empty file made by createExclusive beside `target`, named the
// target's file name, ".", a fresh UUID (32 lower-case hexadecimal digits)
// and ".partial" (JUCE's file stream would append to one that existed); a
// default File when none can be created.
juce::File createPartialSibling (const juce::File& target);

enum class Placed
{
    done,
    taken, // something stands at the target: it is as it was
    failed
};

// Moves the file at `from` to `to` only where nothing stands at `to`: an
// exclusive rename (RENAME_NOREPLACE); where the file system has none
// (EINVAL: FUSE FAT and exFAT), a hard link, which fails on a taken name too;
// where it has no links either, `to` is claimed by an exclusive create and the
// file renamed onto the claim, which goes again if that rename fails. Unless
// done, `from` stays where it was.
Placed placeNewFile (const std::string& from, const std::string& to);
} // namespace talvery::files
