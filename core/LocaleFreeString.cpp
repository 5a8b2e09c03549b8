/*
 * Trims, compares caselessly and lowers juce::String text one code point at a time. Every
 * whitespace test and case mapping goes through the fixed-locale functions of
 * core/LocaleFreeText.h, never through JUCE's own.
 */
#include "core/LocaleFreeString.h"

#include "core/LocaleFreeText.h"

#include <vector>

namespace talvery::text
{
namespace
{
char32_t fold (juce::juce_wchar c) noexcept { return toLower (toUpper (static_cast<char32_t> (c))); }
} // namespace

juce::String trim (const juce::String& s)
{
    auto start = s.getCharPointer();
    while (! start.isEmpty() && isWhitespace (static_cast<char32_t> (*start)))
        ++start;

    // The end of the last character that is not whitespace.
    auto end = start;
    // Walks the rest once, and end moves past each non-whitespace character, so an all-whitespace
    // string leaves end at start and yields an empty string.
    for (auto p = start; ! p.isEmpty();)
        if (! isWhitespace (static_cast<char32_t> (p.getAndAdvance())))
            end = p;
    return juce::String (start, end);
}

bool equalsIgnoreCase (const juce::String& a, const juce::String& b)
{
    auto p = a.getCharPointer();
    auto q = b.getCharPointer();
    for (;;)
    {
        const auto x = p.getAndAdvance();
        const auto y = q.getAndAdvance();
        // Stops at the first terminator on either side and is equal only when both end together,
        // so a prefix never equals the longer string.
        if (x == 0 || y == 0)
            return x == y;
        if (x != y && fold (x) != fold (y))
            return false;
    }
}

juce::String toLowerCase (const juce::String& s)
{
    std::vector<juce::juce_wchar> lowered;
    lowered.reserve (static_cast<std::size_t> (s.length()) + 1);
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
        lowered.push_back (static_cast<juce::juce_wchar> (toLower (static_cast<char32_t> (p.getAndAdvance()))));
    lowered.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (lowered.data()));
}
} // namespace talvery::text
