#pragma once

// Character classes that do not depend on the process locale.
//
// A host may or may not call setlocale, and the C library's wide-character
// classes follow whatever it chose: under "C" a no-break space or "é" is
// neither a space nor a letter, under "C.UTF-8" they are. Files this plug-in
// writes in one host must read back the same in another, so everything that
// trims, compares or validates user text classifies through one "C.UTF-8"
// locale made once. Where that locale cannot be made, ASCII rules apply.

namespace talvery::text
{
/** True when the fixed "C.UTF-8" locale could be made (else ASCII rules). */
bool hasUnicodeRules() noexcept;

bool isLetterOrDigit (char32_t c) noexcept;
bool isWhitespace (char32_t c) noexcept;
char32_t toLower (char32_t c) noexcept;
char32_t toUpper (char32_t c) noexcept;
} // namespace talvery::text
