// Trimming, caseless comparison and lower case of user text give the same
// answers whatever locale the host set.
#include "core/LocaleFreeString.h"
#include "support/ProcessLocale.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

TEST (LocaleFreeString, SameAnswersUnderCAndCUtf8)
{
    struct Trim
    {
        const char* in;
        const char* out;
    };
    const Trim trims[] = {
        { " \t Guard \r\n", "Guard" },
        { "\xe3\x80\x80Hero\xe3\x80\x80", "Hero" },       // U+3000 ideographic space
        { "Guard\xc2\xa0", "Guard\xc2\xa0" },             // C.UTF-8 keeps U+00A0 (no-break space): not a space
        { "\xe3\x80\x80 \t", "" },
        { "a b", "a b" },
        { "", "" },
    };
    struct Caseless
    {
        const char* a;
        const char* b;
        bool equal;
    };
    const Caseless pairs[] = {
        { "\xc3\x89lodie", "\xc3\xa9lodie", true },     // Élodie, élodie
        { "GUARD", "guard", true },
        { "\xcf\x82", "\xce\xa3", true },               // final sigma, capital sigma
        { "\xc5\x81ukasz", "\xc5\x82UKASZ", true },     // Łukasz, łUKASZ
        { "Guard", "Guards", false },
        { "Guard", "Guard\xc2\xa0", false },
        { "", "", true },
    };

    for (const char* locale : { "C", "C.UTF-8" })
    {
        SCOPED_TRACE (locale);
        test::ProcessLocale scope (locale);
        ASSERT_TRUE (scope.applied);
        for (const auto& t : trims)
            EXPECT_EQ (text::trim (utf8 (t.in)), utf8 (t.out)) << t.in;
        for (const auto& p : pairs)
            EXPECT_EQ (text::equalsIgnoreCase (utf8 (p.a), utf8 (p.b)), p.equal) << p.a << " / " << p.b;
        EXPECT_EQ (text::toLowerCase (utf8 ("\xc3\x89LODIE \xc5\x81\xf0\x9d\x90\x80")), utf8 ("\xc3\xa9lodie \xc5\x82\xf0\x9d\x90\x80"));
    }
}
} // namespace
} // namespace talvery
