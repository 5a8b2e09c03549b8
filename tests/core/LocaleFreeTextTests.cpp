/*
 * Checks that the letter-or-digit, whitespace and lower-case answers are the same under the "C"
 * and "C.UTF-8" process locales, and that they follow Unicode under "C". classify bundles the
 * three answers so that one defaulted equality compares them all.
 */
#include "core/LocaleFreeText.h"
#include "support/ProcessLocale.h"

#include <gtest/gtest.h>

namespace
{
using talvery::test::ProcessLocale;

struct Classes
{
    bool letterOrDigit, space;
    char32_t lower;
    bool operator== (const Classes&) const = default;
};

Classes classify (char32_t c) { return { talvery::text::isLetterOrDigit (c), talvery::text::isWhitespace (c), talvery::text::toLower (c) }; }
} // namespace

TEST (LocaleFreeText, SameAnswersWhateverTheProcessLocale)
{
    ASSERT_TRUE (talvery::text::hasUnicodeRules()) << "C.UTF-8 is part of Debian's libc";

    // The samples mix ASCII, non-ASCII spaces and letters, a character above U+FFFF, the lone
    // surrogate 0xD800 and 0x110000, which is one past the last code point.
    const char32_t samples[] = { U'a', U'Z', U'7', U'_', U'!', U' ', U'\t', 0x00A0, 0x3000, 0x00C9, 0x00E9,
                                 0x0141, 0x00EB, 0x1D400, 0xD800, 0x110000 };
    for (const auto c : samples)
    {
        Classes underC {}, underUtf8 {};
        {
            ProcessLocale scope ("C");
            underC = classify (c);
        }
        {
            ProcessLocale scope ("C.UTF-8");
            // The comparison only means something if "C.UTF-8" was actually applied.
            ASSERT_TRUE (scope.applied);
            underUtf8 = classify (c);
        }
        EXPECT_EQ (underC, underUtf8) << "U+" << std::hex << static_cast<unsigned> (c);
    }
}

TEST (LocaleFreeText, UnicodeLettersSpacesAndCase)
{
    ProcessLocale scope ("C"); // the default of a process that never calls setlocale
    EXPECT_TRUE (talvery::text::isLetterOrDigit (0x00EB));  // ë
    EXPECT_TRUE (talvery::text::isLetterOrDigit (0x0141));  // Ł
    EXPECT_TRUE (talvery::text::isLetterOrDigit (0x1D400)); // mathematical bold A
    EXPECT_FALSE (talvery::text::isLetterOrDigit (U'!'));
    EXPECT_FALSE (talvery::text::isLetterOrDigit (0xD800)); // a lone surrogate is no character
    EXPECT_TRUE (talvery::text::isWhitespace (0x3000));
    EXPECT_FALSE (talvery::text::isWhitespace (U'x'));
    EXPECT_EQ (talvery::text::toLower (0x00C9), char32_t (0x00E9));
    EXPECT_EQ (talvery::text::toUpper (0x00E9), char32_t (0x00C9));
    EXPECT_EQ (talvery::text::toLower (0xD800), char32_t (0xD800));
}
