#include "core/JsonFiles.h"

#include "core/FileReading.h"
#include "core/NewFiles.h"
#include "core/SaveLock.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace talvery::json
{
bool preScan (const char* utf8, std::size_t size) noexcept
{
    int depth = 0;
    std::size_t i = 0;
    while (i < size)
    {
        const auto byte = static_cast<unsigned char> (utf8[i++]);
        if (byte == '"')
        {
            // The string's bytes in one tight run; an escape takes the byte after it, whatever it is.
            for (;;)
            {
                if (i >= size)
                    return false;
                const auto c = static_cast<unsigned char> (utf8[i++]);
                if (c == '"')
                    break;
                if (c == '\\')
                {
                    if (i >= size)
                        return false;
                    ++i;
                }
                else if (c < 0x20)
                    return false;
            }
        }
        else if (byte == '[' || byte == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (byte == ']' || byte == '}')
        {
            if (depth == 0)
                return false;
            --depth;
        }
    }
    return depth == 0;
}

bool validUtf8 (const char* bytes, std::size_t size) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    std::size_t i = 0;
    while (i < size)
    {
        const unsigned lead = p[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        std::uint32_t code = 0;
        std::uint32_t minimum = 0;
        if ((lead & 0xe0) == 0xc0)
        {
            extra = 1;
            code = lead & 0x1f;
            minimum = 0x80;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            extra = 2;
            code = lead & 0x0f;
            minimum = 0x800;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            extra = 3;
            code = lead & 0x07;
            minimum = 0x10000;
        }
        else
            return false;
        if (size - i <= static_cast<std::size_t> (extra))
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned next = p[i + static_cast<std::size_t> (k)];
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += static_cast<std::size_t> (extra) + 1;
    }
    return true;
}

namespace
{
// Builds, event by event from nlohmann's strict parser, the var JUCE's own
// parser gave for the same text: objects keep their members in the text's
// order (a repeated name keeps its first place and its last value), integers
// are int below 2^31 in magnitude and int64 up to its range, every other
// number is a double. The parser is iterative, so depth costs no stack.
class VarBuilder
{
public:
    using Json = nlohmann::json;

    juce::var root;

    bool null() { return add ({}); }
    bool boolean (bool value) { return add (value); }
    bool number_integer (Json::number_integer_t value) { return add (integer (value)); }
    bool number_unsigned (Json::number_unsigned_t value)
    {
        // Past int64 the value is a double, as a fraction is, so the integer checks refuse it.
        if (value > static_cast<Json::number_unsigned_t> (std::numeric_limits<std::int64_t>::max()))
            return add (static_cast<double> (value));
        return add (integer (static_cast<std::int64_t> (value)));
    }
    // nlohmann refuses a number that overflows to infinity before this is called.
    bool number_float (Json::number_float_t value, const Json::string_t&) { return add (value); }
    bool string (Json::string_t& value)
    {
        juce::String text;
        return toText (value, text) && add (text);
    }
    bool binary (Json::binary_t&) { return false; }

    bool start_object (std::size_t) { return open (juce::var (new juce::DynamicObject())); }
    bool key (Json::string_t& name)
    {
        // JUCE refuses an empty member name (no Identifier can hold it); so does this reader.
        juce::String text;
        if (! toText (name, text) || text.isEmpty())
            return false;
        levels.back().key = juce::Identifier (text);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array (std::size_t) { return open (juce::var (juce::Array<juce::var>())); }
    bool end_array() { return close(); }
    bool parse_error (std::size_t, const std::string&, const Json::exception&) { return false; }

private:
    struct Level
    {
        juce::var container;
        juce::Identifier key;
    };
    std::vector<Level> levels;

    static juce::var integer (std::int64_t value)
    {
        return value > std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max() ? juce::var (static_cast<int> (value))
                                                                                                     : juce::var (static_cast<juce::int64> (value));
    }

    // A NUL (written \u0000) cannot live in a juce::String, and JUCE's parser
    // refused it as an early end. The parser has checked the UTF-8 already, so
    // the bytes are copied as they are rather than decoded again.
    static bool toText (const std::string& bytes, juce::String& text)
    {
        if (bytes.find ('\0') != std::string::npos)
            return false;
        juce::String copy;
        if (! bytes.empty())
        {
            copy.preallocateBytes (bytes.size());
            auto* out = copy.getCharPointer().getAddress();
            std::memcpy (out, bytes.data(), bytes.size());
            out[bytes.size()] = 0;
        }
        text = std::move (copy);
        return true;
    }

    bool open (juce::var container)
    {
        if (levels.size() >= static_cast<std::size_t> (maxDepth))
            return false;
        levels.push_back ({ std::move (container), {} });
        return true;
    }

    bool close()
    {
        auto done = std::move (levels.back().container);
        levels.pop_back();
        return add (std::move (done));
    }

    bool add (juce::var value)
    {
        if (levels.empty())
            root = std::move (value);
        else if (auto* array = levels.back().container.getArray())
            array->add (std::move (value));
        else
            levels.back().container.getDynamicObject()->getProperties().set (levels.back().key, std::move (value));
        return true;
    }
};
} // namespace

juce::var parseObject (const juce::String& text)
{
    const char* utf8 = text.toRawUTF8();
    const auto size = std::strlen (utf8);
    // nlohmann skips a leading byte-order mark; the file readers drop it, a text given here keeps it and is refused.
    if (! preScan (utf8, size) || (size >= 3 && std::memcmp (utf8, "\xef\xbb\xbf", 3) == 0))
        return {};
    VarBuilder builder;
    if (! nlohmann::json::sax_parse (utf8, utf8 + size, &builder) || builder.root.getDynamicObject() == nullptr)
        return {};
    return builder.root;
}

juce::String readString (const juce::var& value)
{
    if (! value.isString())
        return {};
    const juce::String text = value.toString();

    bool surrogates = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p >= 0xd800 && *p <= 0xdfff)
            surrogates = true;
    if (! surrogates)
        return text;

    std::u32string joined;
    joined.reserve (static_cast<std::size_t> (text.length()));
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = static_cast<char32_t> (p.getAndAdvance());
        const auto next = static_cast<char32_t> (*p);
        if (c >= 0xd800 && c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff)
        {
            joined.push_back (0x10000 + ((c - 0xd800) << 10) + (next - 0xdc00));
            ++p;
        }
        else if (c >= 0xd800 && c <= 0xdfff)
            joined.push_back (0xfffd); // half a pair is no character
        else
            joined.push_back (c);
    }
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (joined.c_str())));
}

bool isInteger (const juce::var& value) noexcept { return value.isInt() || value.isInt64(); }

bool isIntegerIn (const juce::var& value, std::int64_t low, std::int64_t high) noexcept
{
    if (! isInteger (value))
        return false;
    const auto number = static_cast<std::int64_t> (static_cast<juce::int64> (value));
    return number >= low && number <= high;
}

juce::String asText (const juce::var& value) { return value.isString() ? readString (value) : value.toString(); }

bool isNumber (const juce::var& value) noexcept { return value.isInt() || value.isInt64() || value.isDouble(); }

namespace
{
// JUCE 7.0.5 writes BEL as "\a", which no standard parser reads; its writer
// escapes every byte outside printable ASCII, so the text can be walked byte
// by byte.
juce::String withStandardEscapes (const juce::String& text)
{
    const std::string written = text.toStdString();
    std::string out;
    out.reserve (written.size());
    bool inString = false;
    bool escape = false;
    for (const char c : written)
    {
        if (escape)
        {
            escape = false;
            out += (c == 'a') ? std::string ("u0007") : std::string (1, c);
            continue;
        }
        if (inString && c == '\\')
            escape = true;
        else if (c == '"')
            inString = ! inString;
        out += c;
    }
    return juce::String::fromUTF8 (out.data(), static_cast<int> (out.size()));
}
} // namespace

juce::String toOneLine (const juce::var& value) { return withStandardEscapes (juce::JSON::toString (value, true, 15)); }

juce::String toMultiLine (const juce::var& value) { return withStandardEscapes (juce::JSON::toString (value, false, 15)); }

Read readText (const juce::File& file, std::int64_t maxBytes, juce::String& text)
{
    juce::MemoryBlock data;
    switch (files::readBytes (file, maxBytes, data))
    {
        case files::Read::ok:         break;
        case files::Read::missing:
        case files::Read::notRegular: return Read::missing;
        case files::Read::oversized:  return Read::oversized;
        case files::Read::unreadable: return Read::notText;
    }

    const char* bytes = static_cast<const char*> (data.getData());
    std::size_t size = data.getSize();
    if (size >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0)
    {
        bytes += 3;
        size -= 3;
    }
    if (size >= 1 && bytes[size - 1] == '\n')
    {
        --size;
        if (size >= 1 && bytes[size - 1] == '\r')
            --size;
    }
    if (size == 0)
    {
        text = {};
        return Read::ok;
    }
    if (std::memchr (bytes, 0, size) != nullptr || ! validUtf8 (bytes, size))
        return Read::notText;
    text = juce::String::fromUTF8 (bytes, static_cast<int> (size));
    return Read::ok;
}

namespace
{
// `write` fills the emptied file; then the size on disk must equal the bytes
// the stream took.
template <typename Write>
bool writeWhole (const juce::File& file, Write&& write)
{
    juce::int64 bytes = 0;
    {
        juce::FileOutputStream out (file);
        if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed())
            return false;
        if (! write (out))
            return false;
        bytes = out.getPosition();
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return file.getSize() == bytes;
}
} // namespace

bool writeUtf8 (const juce::File& file, const juce::String& text)
{
    return writeWhole (file, [&text] (juce::OutputStream& out) { return out.write (text.toRawUTF8(), text.getNumBytesAsUTF8()); });
}

bool writeWithCrLf (juce::OutputStream& out, const char* utf8, std::size_t size)
{
    const char* const end = utf8 + size;
    const char* run = utf8; // the first byte not yet written
    for (const char* p = utf8; p < end; ++p)
    {
        p = static_cast<const char*> (std::memchr (p, '\n', static_cast<std::size_t> (end - p)));
        if (p == nullptr)
            break;
        if (p == utf8 || p[-1] != '\r')
        {
            // The run up to this line feed and the carriage return it lacks; the line feed opens the next run.
            if ((p > run && ! out.write (run, static_cast<std::size_t> (p - run))) || ! out.write ("\r", 1))
                return false;
            run = p;
        }
    }
    return end == run || out.write (run, static_cast<std::size_t> (end - run));
}

bool writeUtf8WithCrLf (const juce::File& file, const juce::String& text)
{
    return writeWhole (file, [&text] (juce::OutputStream& out) { return writeWithCrLf (out, text.toRawUTF8(), text.getNumBytesAsUTF8()); });
}

FileState stateOf (const juce::File& file)
{
    struct stat status {};
    if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0)
        return {};
    const auto ns = [] (const timespec& t) { return static_cast<std::int64_t> (t.tv_sec) * 1000000000 + static_cast<std::int64_t> (t.tv_nsec); };
    return { true, static_cast<std::uint64_t> (status.st_dev), static_cast<std::uint64_t> (status.st_ino),
             static_cast<std::int64_t> (status.st_size), ns (status.st_mtim), ns (status.st_ctim) };
}

namespace detail
{
    std::function<void (const juce::File&)> beforeReplacingForTests;
    std::function<void (const juce::File&)> afterComparingForTests;
} // namespace detail

namespace
{
constexpr std::size_t temporaryDigits = 12;

std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

bool sameFile (const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The file a save writes: the target, or, where the target is a link of this
// account's, the file it names, so the link stays (preferences kept in a
// dotfiles folder). A link that names nothing is replaced like any file.
juce::File savedFile (const juce::File& target)
{
    const auto path = pathOf (target);
    struct stat link {};
    if (::lstat (path.c_str(), &link) != 0 || ! S_ISLNK (link.st_mode) || link.st_uid != ::geteuid())
        return target;
    char resolved[PATH_MAX];
    return ::realpath (path.c_str(), resolved) != nullptr ? juce::File (resolved) : target;
}

// The regular file `named` found at `name`, removed unless a writer holds its
// flock. Opened only to ask for the flock (never written, never blocking); on
// a file system whose flocks fail nothing can be told, so nothing is removed.
void removeUnlessHeld (const char* name, const struct stat& named)
{
    const int other = ::open (name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (other < 0)
        return;
    struct stat opened {}, again {};
    if (::fstat (other, &opened) == 0 && sameFile (opened, named) && ::flock (other, LOCK_EX | LOCK_NB) == 0
        && ::lstat (name, &again) == 0 && sameFile (again, named))
        ::unlink (name);
    ::close (other);
}

// A temporary file made fresh for one save, beside the file it is to replace,
// named "." and that file's name, "." and 12 random hexadecimal digits and
// ".partial"; created exclusively (no link followed), so it is this save's
// alone, and readable by no other account before it has its mode; held with
// an flock until the save is over, so another save can tell it from what a
// killed save left. It is removed again unless it was renamed, and only while
// its name still leads to it.
class Temporary
{
public:
    // `mode`: the permission bits to give it at once, or -1 for a new file's.
    Temporary (const juce::File& target, int mode)
    {
        const auto prefix = "." + target.getFileName() + ".";
        for (int attempt = 0; attempt < 8 && descriptor < 0; ++attempt)
        {
            path = pathOf (target.getSiblingFile (prefix + juce::Uuid().toString().substring (0, temporaryDigits) + ".partial"));
            descriptor = files::createExclusive (path, mode);
            if (descriptor < 0)
            {
                if (errno != EEXIST && errno != EINTR)
                    return;
                continue;
            }
            // Held by another save's look at it, this name is no longer safe
            // to use: that save may be removing it. A file system without
            // flocks (NFS without its lock service) leaves it unheld.
            if ((::flock (descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || ! stillNamed())
                close();
        }
    }

    ~Temporary()
    {
        if (descriptor >= 0 && ! committed && stillNamed())
            ::unlink (path.c_str());
        close();
    }

    Temporary (const Temporary&) = delete;
    Temporary& operator= (const Temporary&) = delete;

    bool created() const noexcept { return descriptor >= 0; }

    // All the bytes, flushed to disk; true only when the file then holds
    // exactly them (a full disk or a file-size limit cuts a write short).
    bool write (const char* bytes, std::size_t size)
    {
        // Past the file-size limit a write comes back short and the next one
        // raises SIGXFSZ, which ends the process (the host): such a text fails
        // as on a full disk, before a byte is written.
        struct rlimit limit {};
        if (::getrlimit (RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
            return false;
        for (std::size_t written = 0; written < size;)
        {
            const auto n = ::write (descriptor, bytes + written, size - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            written += static_cast<std::size_t> (n);
        }
        // A filesystem that cannot flush says EINVAL; any other failure may have lost the bytes.
        if (::fsync (descriptor) != 0 && errno != EINVAL)
            return false;
        struct stat status {};
        return ::fstat (descriptor, &status) == 0 && status.st_size == static_cast<off_t> (size);
    }

    // One rename puts the whole file in the target's place: the target is
    // the old file or this one at every moment.
    bool replace (const std::string& target)
    {
        committed = stillNamed() && ::rename (path.c_str(), target.c_str()) == 0;
        return committed;
    }

    // Puts this file at `target` only where nothing stands there.
    Replaced create (const std::string& target)
    {
        if (! stillNamed())
            return Replaced::failed;
        switch (files::placeNewFile (path, target))
        {
            case files::Placed::done:  return done();
            case files::Placed::taken: return Replaced::targetChanged;
            case files::Placed::failed: break;
        }
        return Replaced::failed;
    }

private:
    std::string path;
    int descriptor = -1;
    bool committed = false;

    Replaced done()
    {
        committed = true;
        return Replaced::done;
    }

    void close()
    {
        if (descriptor >= 0)
            ::close (descriptor);
        descriptor = -1;
    }

    bool stillNamed() const { return talvery::stillNamed (path, descriptor); }
};

// What killed saves of `target` left beside it: this account's regular files
// at its temporary names (or at the single ".partial" name earlier builds
// used) that no save holds. Nothing else at those names is touched.
void removeLeftovers (const juce::File& target)
{
    const auto folder = pathOf (target.getParentDirectory());
    std::string prefix (".");
    prefix += target.getFileName().toStdString();
    prefix += '.';
    const std::string suffix = "partial";
    DIR* listing = ::opendir (folder.c_str());
    if (listing == nullptr)
        return;
    while (const auto* entry = ::readdir (listing))
    {
        const std::string name = entry->d_name;
        if (name.size() < prefix.size() + suffix.size() || name.compare (0, prefix.size(), prefix) != 0
            || name.compare (name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const auto middle = name.substr (prefix.size(), name.size() - prefix.size() - suffix.size());
        if (! middle.empty() && (middle.size() != temporaryDigits + 1 || middle.find_first_not_of ("0123456789abcdef") != temporaryDigits))
            continue;
        const auto full = folder + "/" + name;
        struct stat named {};
        if (::lstat (full.c_str(), &named) == 0 && S_ISREG (named.st_mode) && named.st_uid == ::geteuid())
            removeUnlessHeld (full.c_str(), named);
    }
    ::closedir (listing);
}

// Flushes the folder's entries (the rename) to disk where the filesystem can.
void syncFolder (const juce::File& folder)
{
    const int descriptor = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync (descriptor);
    ::close (descriptor);
}

Replaced committed (const juce::File& file)
{
    syncFolder (file.getParentDirectory());
    removeLeftovers (file);
    return Replaced::done;
}

Replaced replace (const juce::File& target, const juce::String& text, const FileState* expected, SaveLock* lock)
{
    if (target == juce::File())
        return Replaced::failed;
    const auto saved = savedFile (target);
    struct stat status {};
    const bool exists = ::stat (pathOf (saved).c_str(), &status) == 0;
    // A folder standing at the target is never replaced.
    if (exists && S_ISDIR (status.st_mode))
        return Replaced::failed;
    Temporary temporary (saved, exists ? static_cast<int> (status.st_mode & 0777) : -1);
    if (! temporary.created() || ! temporary.write (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return Replaced::failed;
    if (detail::beforeReplacingForTests)
        detail::beforeReplacingForTests (target);
    if (lock != nullptr && ! lock->confirm())
        return Replaced::lockLost;
    if (expected != nullptr && stateOf (target) != *expected)
        return Replaced::targetChanged;
    if (expected != nullptr && detail::afterComparingForTests)
        detail::afterComparingForTests (target);
    // One rename commits. JUCE's move deletes the target before renaming and,
    // where rename fails (some FUSE and SMB mounts), copies over it: either can
    // lose the old file. A failed rename leaves the target untouched.
    return temporary.replace (pathOf (saved)) ? committed (saved) : Replaced::failed;
}
} // namespace

bool replaceWithText (const juce::File& target, const juce::String& text) { return replace (target, text, nullptr, nullptr) == Replaced::done; }

Replaced replaceIfUnchanged (const juce::File& target, const juce::String& text, const FileState& expected, SaveLock* lock)
{
    return replace (target, text, &expected, lock);
}

Replaced createWithText (const juce::File& target, const juce::String& text)
{
    if (target == juce::File())
        return Replaced::failed;
    Temporary temporary (target, -1);
    if (! temporary.created() || ! temporary.write (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return Replaced::failed;
    const auto created = temporary.create (pathOf (target));
    return created == Replaced::done ? committed (target) : created;
}
} // namespace talvery::json
