#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace talvery
{
class SaveLock;
}

// The reading and writing rules shared by the preset files and the browser
// preferences: a byte scan before any parsing, strict UTF-8, one-line output
// and a write that replaces the target only once the new text is complete.
namespace talvery::json
{
inline constexpr int maxDepth = 32;

// Refuses raw control bytes inside strings, nesting deeper than 32, a closing
// bracket with nothing open, and an unterminated string, escape or bracket.
// Brackets are counted, not matched by kind; the parser judges the rest.
// An empty text passes (the parser then refuses it).
bool preScan (const char* utf8, std::size_t size) noexcept;

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8 (const char* bytes, std::size_t size) noexcept;

// The object a text parses to: the pre-scan, then a strict RFC 8259 parse
// (nlohmann's) of the whole text, at most 32 levels deep. A void var when the
// text is refused or is not an object (an array is not one). Refused besides:
// anything after the document, single quotes, NaN and Infinity, leading zeros,
// "-.5", a number too large for a double, half a UTF-16 pair, \u0000, an empty
// member name and a leading byte-order mark. Integers are int below 2^31 in
// magnitude and int64 within its range; past it, and with a fraction or an
// exponent, a number is a double, so the integer checks refuse it. Members keep
// the text's order; a repeated name keeps its first place and its last value.
juce::var parseObject (const juce::String& text);

// A string member as the user wrote it. The strict parser joins each UTF-16
// pair of \uXXXX escapes (JUCE's writer and python's emit them above U+FFFF)
// and refuses half of one; a var from JUCE's own parser has the pair split,
// so it is joined here, and an unpaired half becomes U+FFFD.
juce::String readString (const juce::var& value);

// An integer of the JSON text (int or int64), not a floating-point number.
bool isInteger (const juce::var& value) noexcept;

// An integer of the JSON text within low..high.
bool isIntegerIn (const juce::var& value, std::int64_t low, std::int64_t high) noexcept;

// A value "converted to text": a string as readString gives it, anything else
// in JUCE's own text form (a number as its digits).
juce::String asText (const juce::var& value);

// Any JSON number: int, int64 or floating.
bool isNumber (const juce::var& value) noexcept;

// The var as one line of JSON, numbers with at most 15 decimal places. Every
// escape is one a standard parser reads (JUCE 7.0.5 writes BEL as "\a").
juce::String toOneLine (const juce::var& value);

// The same, indented over several lines (JUCE's layout, CR LF line ends).
juce::String toMultiLine (const juce::var& value);

enum class Read
{
    ok,
    missing,   // no regular file at the path (nothing, a folder, FIFO, device or socket)
    oversized, // more bytes than allowed
    notText    // unreadable, not UTF-8, or holds a NUL byte
};

// Reads a whole file of at most maxBytes as UTF-8 text, through the checked
// open (never blocks, never reads past the limit). A leading byte-order
// mark is dropped and one trailing LF or CR LF is accepted and dropped.
Read readText (const juce::File& file, std::int64_t maxBytes, juce::String& text);

// Writes the text's UTF-8 bytes, unconverted, as the whole content of `file`
// (created, or emptied first). True only when the file then holds exactly
// those bytes: a full disk or a file-size limit cuts a buffered write short
// without the stream reporting it, so the size on disk is checked too.
bool writeUtf8 (const juce::File& file, const juce::String& text);

// UTF-8 bytes with every line feed that does not follow a carriage return
// written as CR LF; CR LF, a lone CR and CR CR LF go out as they are. One pass
// over the bytes, straight into the stream (LF and CR are never part of a
// longer UTF-8 sequence). False when the stream refuses a write.
bool writeWithCrLf (juce::OutputStream& out, const char* utf8, std::size_t size);

// writeUtf8, with the line ends of writeWithCrLf.
bool writeUtf8WithCrLf (const juce::File& file, const juce::String& text);

// What stands at a path (links followed): whether anything does, and its
// device, inode, size, modification time and status change time (a rewrite
// in place that puts the modification time back still moves the latter).
struct FileState
{
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool operator== (const FileState&) const = default;
};

FileState stateOf (const juce::File& file);

// Writes the text to a temporary file beside the target and renames it onto
// the target in one step, so the target is at every moment the old file or
// the new one, whole, whatever other programs do; no lock is needed for
// that. The bytes are the text's UTF-8, unconverted: JUCE's JSON layouts
// already end their lines with CR LF. The temporary file is this write's
// alone (created exclusively under a name of its own, no link followed),
// given the target's permission bits, written and flushed to disk (fsync),
// and renamed only while its name still leads to it; the folder is flushed
// after the rename where the filesystem allows. Where the target is a link
// of this account's, the file it names is written and the link stays. A
// write removes only its own temporary file, and after a commit the
// temporary files of the target that killed writes of this account left and
// no writer holds. On failure (a failed write, a text longer than the
// process's file-size limit, or a filesystem that refuses the rename) the
// target is as it was and this write's temporary file is gone: nothing is
// ever copied over the target. The target's folder is never created here,
// and a folder standing at the target is never replaced.
bool replaceWithText (const juce::File& target, const juce::String& text);

enum class Replaced
{
    done,
    failed,        // as replaceWithText's failure
    targetChanged, // the target is no longer `expected` (or, for a new file, exists): nothing was written over it
    lockLost       // the save's lock could not be confirmed: nothing was written
};

// replaceWithText for a save that read the target first under `lock` (none
// for a write that takes no lock): the target must still be what stateOf
// gave before that read (gone, if it was gone), or another program replaced
// it meanwhile. The lock is confirmed (SaveLock::confirm) and the target
// checked right before the rename; the lock keeps cooperating writers out
// between the two, and a writer that does not take it can at worst see its
// whole file replaced.
Replaced replaceIfUnchanged (const juce::File& target, const juce::String& text, const FileState& expected, SaveLock* lock);

// Writes a new file as replaceWithText does, but never replaces one: it is
// put in place as every new file is (files::placeNewFile). targetChanged when
// something stands at the target.
Replaced createWithText (const juce::File& target, const juce::String& text);

namespace detail
{
    // Test seam, never set by the plug-in: called with the target by every
    // replace right before it checks the target and renames, as another
    // program may act at that moment.
    extern std::function<void (const juce::File&)> beforeReplacingForTests;

    // Test seam, never set by the plug-in: called with the target by a
    // replaceIfUnchanged once its check found the target unchanged, right
    // before the rename.
    extern std::function<void (const juce::File&)> afterComparingForTests;
} // namespace detail
} // namespace talvery::json
