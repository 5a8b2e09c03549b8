/*
 * Classifies and case-maps single code points through one process-wide "C.UTF-8" locale. It falls
 * back to ASCII rules when that locale is missing or the value is not a Unicode scalar value.
 * Every public function asks fixedLocale first, and the first such call builds the locale.
 */
#include "core/LocaleFreeText.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace talvery::text
{
namespace
{
// Made once, on first use, and kept for the life of the process: a locale_t is
// safe to read from any thread, and freeing it at exit would race late readers.
locale_t fixedLocale() noexcept
{
    // newlocale answers a null locale_t on failure, so the static keeps null and every call takes
    // the ASCII path. A function-local static is initialised once, even when first callers race.
    static const locale_t locale = newlocale (LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t> (nullptr));
    return locale;
}

bool isAsciiLetter (char32_t c) noexcept { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool isAsciiDigit (char32_t c) noexcept { return c >= U'0' && c <= U'9'; }
// Only Unicode scalar values reach the wide-character functions. Surrogates 0xD800..0xDFFF and
// anything above 0x10FFFF take the ASCII rules.
bool isWide (char32_t c) noexcept { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }
} // namespace

bool hasUnicodeRules() noexcept { return fixedLocale() != static_cast<locale_t> (nullptr); }

bool isLetterOrDigit (char32_t c) noexcept
{
    if (const auto locale = fixedLocale(); locale != static_cast<locale_t> (nullptr) && isWide (c))
        return iswalnum_l (static_cast<wint_t> (c), locale) != 0;
    return isAsciiLetter (c) || isAsciiDigit (c);
}

bool isWhitespace (char32_t c) noexcept
{
    if (const auto locale = fixedLocale(); locale != static_cast<locale_t> (nullptr) && isWide (c))
        return iswspace_l (static_cast<wint_t> (c), locale) != 0;
    // ASCII whitespace: space, and tab through carriage return (9..13).
    return c == U' ' || (c >= U'\t' && c <= U'\r');
}

char32_t toLower (char32_t c) noexcept
{
    if (const auto locale = fixedLocale(); locale != static_cast<locale_t> (nullptr) && isWide (c))
        return static_cast<char32_t> (towlower_l (static_cast<wint_t> (c), locale));
    return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c;
}

char32_t toUpper (char32_t c) noexcept
{
    if (const auto locale = fixedLocale(); locale != static_cast<locale_t> (nullptr) && isWide (c))
        return static_cast<char32_t> (towupper_l (static_cast<wint_t> (c), locale));
    return (c >= U'a' && c <= U'z') ? c - (U'a' - U'A') : c;
}
} // namespace talvery::text
