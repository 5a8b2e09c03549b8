#include "core/JsonFiles.h"

#include "core/FileReading.h"

#include <cmath>
#include <cstring>
#include <string>

namespace talvery::json
{
bool preScan (const char* utf8, std::size_t size) noexcept
{
    int depth = 0;
    bool inString = false;
    bool escape = false;
    for (std::size_t i = 0; i < size; ++i)
    {
        const auto byte = static_cast<unsigned char> (utf8[i]);
        if (inString)
        {
            if (escape)
                escape = false;
            else if (byte == '\\')
                escape = true;
            else if (byte == '"')
                inString = false;
            else if (byte < 0x20)
                return false;
            continue;
        }
        if (byte == '"')
            inString = true;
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
    return ! inString && ! escape && depth == 0;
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

juce::var parseObject (const juce::String& text)
{
    const char* utf8 = text.toRawUTF8();
    if (! preScan (utf8, std::strlen (utf8)))
        return {};
    juce::var result;
    if (juce::JSON::parse (text, result).failed() || result.getDynamicObject() == nullptr)
        return {};
    return result;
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

bool writeUtf8 (const juce::File& file, const juce::String& text)
{
    const auto bytes = text.getNumBytesAsUTF8();
    {
        juce::FileOutputStream out (file);
        if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed())
            return false;
        if (! out.write (text.toRawUTF8(), bytes))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return file.getSize() == static_cast<juce::int64> (bytes);
}

bool replaceWithText (const juce::File& target, const juce::String& text)
{
    // JUCE's move deletes whatever stands at the target first, an empty folder included.
    if (target == juce::File() || target.isDirectory())
        return false;
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    return writeUtf8 (temporary.getFile(), text) && temporary.overwriteTargetFileWithTemporary();
}
} // namespace talvery::json
