// The embedded brand resources, the pictures the logos take from them, and
// the committed artwork against the generator that draws it.

#include "TalveryBrand.h"
#include "editor/Brand.h"
#include "support/EditorHarness.h"
#include "tools/brand/BrandArtwork.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace talvery
{
namespace
{
    // Hands the whole byte block to JUCE's PNG loader; bytes that are not a PNG, including an
    // empty block, come back as an invalid image, which the tests catch with isValid().
    juce::Image decode (const juce::MemoryBlock& png)
    {
        return juce::PNGImageFormat::loadFrom (png.getData(), png.getSize());
    }

    // Copies the embedded bytes into a block of their own. An unknown name gives an empty block
    // rather than a null pointer, so callers can decode it and fail on an assertion instead of
    // crashing.
    juce::MemoryBlock resourceBytes (const char* name)
    {
        int size = 0;
        const char* data = TalveryBrand::getNamedResource (name, size);
        return data == nullptr ? juce::MemoryBlock() : juce::MemoryBlock (data, (size_t) size);
    }

    // Maps a file name such as "voice-chase-mouth-v1.png" back to its resource identifier by a
    // linear search of the parallel originalFilenames and namedResourceList arrays.
    juce::String resourceNameOf (const char* fileName)
    {
        for (int i = 0; i < TalveryBrand::namedResourceListSize; ++i)
            if (std::strcmp (TalveryBrand::originalFilenames[i], fileName) == 0)
                return TalveryBrand::namedResourceList[i];
        // Not found gives an empty string, which getNamedResource treats as missing (the lookup
        // test checks "").
        return {};
    }

    // The score the logo's lip detection gives a pixel (lower is more lip).
    float lipScore (juce::Colour c, int y, int height)
    {
        // Brightness scaled to 0..255 plus 0.025 per pixel of distance from the vertical middle,
        // so equally dark rows nearer the centre win. For h = 276 the middle is 138, and a black
        // pixel at y = 118 scores 0.025 * 20 = 0.5. To stay under the threshold of 70 there, its
        // brightness must be below about (70 - 0.5) / 255 ≈ 0.27.
        return 255.0f * c.getPerceivedBrightness() + 0.025f * std::abs ((float) y - (float) height / 2.0f);
    }
} // namespace

TEST (BrandResources, LookupsByNameGiveDataSizeAndFileName)
{
    // Identifiers in the generated list's order; files below is the same list, index for index.
    const juce::StringArray names { "talveryopalopenv1_png", "talveryopallipsv1_png", "talverylipsmarkuiv1_png",
                                    "talverymouthexpressionsmagentav1_png", "voicechasemouthv1_png",
                                    "MontserratBold_ttf" };
    const juce::StringArray files { "talvery-opal-open-v1.png", "talvery-opal-lips-v1.png",
                                    "talvery-lips-mark-ui-v1.png", "talvery-mouth-expressions-magenta-v1.png",
                                    "voice-chase-mouth-v1.png", "Montserrat-Bold.ttf" };
    // The loop below indexes both arrays by position, so the count must match exactly.
    ASSERT_EQ (TalveryBrand::namedResourceListSize, 6);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (names[i]);
        EXPECT_EQ (juce::String (TalveryBrand::namedResourceList[i]), names[i]);
        EXPECT_EQ (juce::String (TalveryBrand::originalFilenames[i]), files[i]);
        EXPECT_EQ (juce::String (TalveryBrand::getNamedResourceOriginalFilename (names[i].toRawUTF8())), files[i]);
        // Starts at -1 so that a lookup which leaves size untouched fails the EXPECT_GT below.
        int size = -1;
        EXPECT_NE (TalveryBrand::getNamedResource (names[i].toRawUTF8(), size), nullptr);
        EXPECT_GT (size, 0);
    }
    EXPECT_STREQ (TalveryBrand::getNamedResourceOriginalFilename ("voicechasemouthv1_png"), "voice-chase-mouth-v1.png");
    // A name without the "v1" suffix is not a prefix match: it is simply absent.
    EXPECT_EQ (TalveryBrand::getNamedResourceOriginalFilename ("voicechasemouth_png"), nullptr);
    EXPECT_EQ (TalveryBrand::getNamedResourceOriginalFilename (""), nullptr);

    // Null, empty, an unversioned name and a name differing only in case must all miss.
    for (const char* missing : { (const char*) nullptr, "", "talveryopallips_png", "MontserratBold_TTF" })
    {
        SCOPED_TRACE (missing == nullptr ? "null" : missing);
        // Starts at 123 to prove a miss writes 0 into size rather than leaving it alone.
        int size = 123;
        EXPECT_EQ (TalveryBrand::getNamedResource (missing, size), nullptr);
        EXPECT_EQ (size, 0);
    }
}

TEST (BrandResources, FontIsTheInstalledMontserratBold)
{
    int size = 0;
    const char* data = TalveryBrand::getNamedResource ("MontserratBold_ttf", size);
    // The lookup returns the generated array itself, not a copy of it.
    ASSERT_EQ (data, TalveryBrand::MontserratBold_ttf);
    EXPECT_EQ (size, TalveryBrand::MontserratBold_ttfSize);

    juce::MemoryBlock installed;
    ASSERT_TRUE (juce::File (TALVERY_MONTSERRAT_BOLD_FILE).loadFileAsData (installed));
    // The embedded font must be byte-identical to the installed font file.
    EXPECT_EQ (installed, juce::MemoryBlock (data, (size_t) size));

    auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    ASSERT_NE (typeface, nullptr);
    EXPECT_TRUE (typeface->getName().containsIgnoreCase ("Montserrat")) << typeface->getName();
    // A real layout check: twelve characters at 16 px must measure more than 50 px, which fails if
    // the typeface has no usable glyphs.
    EXPECT_GT (juce::Font (typeface).withHeight (16.0f).getStringWidthFloat ("FENWOOD MARK"), 50.0f);
}

TEST (BrandResources, EachPictureIsAn8BitRgbaPngOfItsSize)
{
    for (const auto& picture : brandart::pictures)
    {
        SCOPED_TRACE (picture.fileName);
        const auto bytes = resourceBytes (resourceNameOf (picture.fileName).toRawUTF8());
        // 33 bytes cover the 8-byte signature and the whole IHDR chunk (4 length, 4 type, 13 data,
        // 4 CRC). Offsets 16..23 hold width and height, 24 the bit depth and 25 the colour type.
        ASSERT_GT (bytes.getSize(), 33u);
        const auto* b = static_cast<const unsigned char*> (bytes.getData());
        EXPECT_EQ (std::memcmp (b + 12, "IHDR", 4), 0);
        EXPECT_EQ (b[24], 8) << "bit depth";
        // In the PNG standard, colour type 6 is truecolour with alpha.
        EXPECT_EQ (b[25], 6) << "colour type RGBA";

        const auto image = decode (bytes);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), picture.width);
        EXPECT_EQ (image.getHeight(), picture.height);
    }
}

// The committed PNGs are the generator's output, pixel for pixel (both sides
// through the same PNG encoding, which unpremultiplies the alpha).
TEST (BrandResources, CommittedArtworkIsWhatTheGeneratorDraws)
{
    const char* update = std::getenv ("TALVERY_UPDATE_ARTWORK");
    // Only the exact value "1" switches the test from comparing to rewriting the artwork files.
    const bool rewrite = update != nullptr && juce::String (update) == "1";
    for (int i = 0; i < (int) std::size (brandart::pictures); ++i)
    {
        const auto& picture = brandart::pictures[i];
        SCOPED_TRACE (picture.fileName);
        juce::MemoryOutputStream drawn;
        // brandart::draw takes the picture's position in brandart::pictures, so the two must stay
        // in the same order.
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (brandart::draw (i), drawn));
        if (rewrite)
        {
            ASSERT_TRUE (juce::File (TALVERY_BRAND_ARTWORK).getChildFile (picture.fileName).replaceWithData (
                drawn.getData(), drawn.getDataSize()));
        }

        const auto expected = decode (drawn.getMemoryBlock());
        // The committed side is read from the embedded resource, not from the file just written.
        const auto committed = decode (resourceBytes (resourceNameOf (picture.fileName).toRawUTF8()));
        if (rewrite)
            continue; // the build embeds the new files; run again to compare
        ASSERT_TRUE (committed.isValid());
        ASSERT_EQ (committed.getBounds(), expected.getBounds());
        // Tolerance 0: any single differing pixel fails.
        EXPECT_EQ (test::countDifferences (committed, expected, 0), 0);
    }
}

TEST (BrandResources, LogoPicturesAreBuiltOnceAtTheirSizes)
{
    const auto& artwork = ui::opalMouthArtwork();
    ASSERT_TRUE (artwork.isValid());
    EXPECT_EQ (artwork.getWidth(), 414);
    EXPECT_EQ (artwork.getHeight(), 276);
    EXPECT_EQ (artwork.getFormat(), juce::Image::ARGB);
    // Same address and same pixel data on a second call: the image is built once and cached, not
    // rebuilt per call.
    EXPECT_EQ (&ui::opalMouthArtwork(), &artwork);
    EXPECT_EQ (ui::opalMouthArtwork().getPixelData(), artwork.getPixelData());

    const auto& interior = ui::opalMouthInterior();
    ASSERT_TRUE (interior.isValid());
    EXPECT_EQ (interior.getWidth(), 1016);
    EXPECT_EQ (interior.getHeight(), 390);
    EXPECT_EQ (interior.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (&ui::opalMouthInterior(), &interior);
    // The interior is a picture of its own, not a window into the decoded PNG.
    const juce::Image::BitmapData rows (interior, juce::Image::BitmapData::readOnly);
    // A subsection sharing the decoded PNG's rows would have a line stride wider than its own 1016
    // pixels.
    EXPECT_EQ (rows.lineStride, 1016 * rows.pixelStride);
}

// The logo finds where the closed lips meet: a dark, opaque pixel between 43 %
// and 58 % of the height with a score below 70, in the middle 80 % of columns.
TEST (BrandResources, ClosedLipsMeetWhereTheLogoLooksForThem)
{
    const auto& artwork = ui::opalMouthArtwork();
    ASSERT_TRUE (artwork.isValid());
    const int w = artwork.getWidth(), h = artwork.getHeight();
    int found = 0;
    // Skips a tenth of the columns at each side: for w = 414 that is x = 41 to 372, 332 columns.
    for (int x = w / 10; x < w - w / 10; ++x)
    {
        bool lip = false;
        // For h = 276 the band is rows 118 ((int) 118.68) up to but not including 160 ((int)
        // 160.08). The search stops at the first matching row.
        for (int y = (int) (0.43 * h); y < (int) (0.58 * h) && ! lip; ++y)
        {
            const auto c = artwork.getPixelAt (x, y);
            // Alpha 171 of 255 is about two-thirds opaque.
            lip = c.getAlpha() >= 171 && lipScore (c, y, h) < 70.0f;
        }
        found += lip ? 1 : 0;
        EXPECT_TRUE (lip) << "column " << x;
    }
    // Every searched column must have matched: 414 - 2 * 41 = 332.
    EXPECT_EQ (found, w - 2 * (w / 10));
}

// The game's three poses: upper lip top (at the peaks of the bow), the gap
// and the lower lip bottom (down the middle) of each 128 by 128 frame.
TEST (BrandResources, GameMouthPosesSitOnTheirRows)
{
    // Index 4 of brandart::pictures is drawn fresh here, so the test checks the generator rather
    // than the embedded file.
    const auto sheet = brandart::draw (4);
    struct Pose
    {
        int top, gapTop, gapBottom, bottom;
        bool clearGap; // nothing drawn inside the gap (no teeth or tongue)
    };
    // Rows per pose within its frame: top, gap top, gap bottom, bottom, and whether the whole gap
    // must be dark.
    const Pose poses[] = { { 32, 61, 64, 96, true }, { 29, 55, 66, 98, true }, { 23, 48, 77, 109, false } };
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE ("pose " + std::to_string (i));
        // Centre column of frame i: 64, 192 and 320.
        const int mid = 64 + 128 * i;
        const auto& p = poses[i];
        auto opaque = [&] (int x, int y) { return sheet.getPixelAt (x, y).getAlpha() >= 128; };
        auto dark = [&] (int y) { return sheet.getPixelAt (mid, y).getPerceivedBrightness() < 0.25f; };

        // 128 means nothing opaque was found; any opaque pixel in the frame lowers it.
        int top = 128;
        for (int x = mid - 64; x < mid + 64; ++x)
            for (int y = 0; y < 128; ++y)
                if (opaque (x, y))
                    top = std::min (top, y);
        EXPECT_EQ (top, p.top);
        EXPECT_TRUE (opaque (mid, p.bottom - 1));
        // Opaque one row above bottom and transparent one row below it pins the lower lip's edge.
        EXPECT_FALSE (opaque (mid, p.bottom + 1));

        // Lip right outside the gap, dark inside it.
        EXPECT_TRUE (opaque (mid, p.gapTop - 2) && ! dark (p.gapTop - 2));
        EXPECT_TRUE (opaque (mid, p.gapBottom + 2) && ! dark (p.gapBottom + 2));
        const int middle = (p.gapTop + p.gapBottom) / 2;
        // For a clear gap, every row strictly inside it is checked (pose 0: only row 62; pose 1:
        // rows 56 to 64). Pose 2 has something drawn in its gap, so only the two rows above its
        // middle are checked: (48 + 77) / 2 = 62, giving rows 60 and 61.
        for (int y = p.clearGap ? p.gapTop + 1 : middle - 2; y < (p.clearGap ? p.gapBottom - 1 : middle); ++y)
            EXPECT_TRUE (opaque (mid, y) && dark (y)) << "row " << y;
    }
}
} // namespace talvery
