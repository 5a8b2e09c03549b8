// The window's background artwork: base, cached studio halo, brand block and
// the strings of Home, painted directly and inside a window.
#include "editor/HaloAssets.h"
#include "editor/Obsidian.h"
#include "editor/TransformedImage.h"
#include "editor/WindowScale.h"
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"

#include <gtest/gtest.h>

#include <functional>

namespace talvery
{
namespace
{
using ui::ObsidianArtwork;

juce::Image canvas() { return juce::Image (juce::Image::RGB, 1280, 800, true); }

// Random pixels (opaque in an RGB picture).
juce::Image randomPixels (juce::Random& random, juce::Image::PixelFormat format, int w, int h)
{
    juce::Image image (format, w, h, true);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto a = (juce::uint8) random.nextInt (256);
            data.setPixelColour (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                                     (juce::uint8) random.nextInt (256), format == juce::Image::RGB ? (juce::uint8) 255 : a));
        }

    return image;
}

// The largest difference of a channel, as stored (premultiplied), between
// two ARGB pictures of one size.
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData first (a, juce::Image::BitmapData::readOnly), second (b, juce::Image::BitmapData::readOnly);
    int largest = 0;

    for (int y = 0; y < first.height; ++y)
        for (int x = 0; x < first.width * 4; ++x)
            largest = std::max (largest, std::abs ((int) first.getLinePointer (y)[x] - (int) second.getLinePointer (y)[x]));

    return largest;
}

// Opens the window with its timer stopped at a size of the user's own, which
// it keeps through its ticks.
Editor& openSized (test::Window& window, int width, int height)
{
    auto& editor = window.open();
    editor.stopTimer();
    auto& impl = window.impl();
    impl.applyingSize = true;
    editor.setSize (width, height);
    impl.applyingSize = false;
    impl.customSize = true;
    return editor;
}

TEST (HaloArtwork, RendersOnlyWhenItsKeyChanges)
{
    test::ScopedSkin skin (0);
    ObsidianArtwork artwork;
    auto image = canvas();
    juce::Graphics g (image);

    artwork.paint (g, 1.0, 0.2f, 0, true, 3.0, 1.0f);
    artwork.paint (g, 2.0, 0.4f, 0, true, 3.0, 1.0f); // animation time and level do not count
    EXPECT_EQ (artwork.renders, 1);

    artwork.paint (g, 2.0, 0.4f, 0, true, 3.5, 1.0f);
    EXPECT_EQ (artwork.renders, 2);
    artwork.paint (g, 2.0, 0.4f, 0, true, 3.5, 0.8f);
    EXPECT_EQ (artwork.renders, 3);
    artwork.paint (g, 2.0, 0.4f, 0, false, 3.5, 0.8f);
    EXPECT_EQ (artwork.renders, 4);
    {
        test::ScopedSkin other (3);
        artwork.paint (g, 2.0, 0.4f, 0, false, 3.5, 0.8f);
        EXPECT_EQ (artwork.renders, 5);
    }

    // A halo time that is not finite counts as 0, a clock that stands still.
    artwork.paint (g, 2.0, 0.4f, 0, true, std::nan (""), 1.0f);
    artwork.paint (g, 2.0, 0.4f, 0, true, 0.0, 1.0f);
    EXPECT_EQ (artwork.renders, 6);
}

TEST (HaloArtwork, GlowZeroGivesThePlainBaseWithoutRendering)
{
    for (const int skinNumber : { 0, 9 })
    {
        test::ScopedSkin skin (skinNumber);
        ObsidianArtwork artwork;
        auto withArtwork = canvas(), plain = canvas();
        {
            juce::Graphics g (withArtwork);
            artwork.paint (g, 1.0, 0.0f, 0, false, 4.0, 0.0f);
            artwork.paint (g, 1.0, 0.0f, 0, false, 4.0, std::nanf (""));
        }
        {
            juce::Graphics g (plain);
            artwork.drawObsidianBase (g, ui::skinOf (skinNumber));
        }
        EXPECT_EQ (artwork.renders, 0);

        // Away from the brand block and the header line, the picture is the base.
        const auto base = plain.getClippedImage ({ 0, 100, 1280, 700 });
        EXPECT_EQ (test::countDifferences (withArtwork.getClippedImage ({ 0, 100, 1280, 700 }), base, 0), 0);
        EXPECT_EQ (test::pixel (plain, 4, 796), ui::skinColour (0)) << skinNumber;
    }
}

TEST (HaloArtwork, AwayFromHomeTheMiddleGlowsDimAndNoStringsShow)
{
    test::ScopedSkin skin (0);
    ObsidianArtwork artwork;
    auto image = canvas();
    juce::Graphics g (image);

    artwork.paint (g, 3.0, 0.5f, 0, true, 7.0, 1.1f);
    const auto home = artwork.spriteOpacities;
    EXPECT_EQ (artwork.stringsDrawn, 3);
    EXPECT_GT (artwork.pulseDotsDrawn, 0);

    artwork.paint (g, 3.0, 0.5f, 0, false, 7.0, 1.1f);
    const auto away = artwork.spriteOpacities;

    for (size_t n = 0; n < 4; ++n)
        EXPECT_NEAR (away[n], 0.76f * home[n], 1e-6f) << n;

    EXPECT_FLOAT_EQ (away[4], home[4]);
    EXPECT_FLOAT_EQ (away[5], home[5]);
    EXPECT_FLOAT_EQ (home[4], 0.12f * 1.1f);
    EXPECT_FLOAT_EQ (home[5], 0.15f * 1.1f);
    EXPECT_EQ (artwork.stringsDrawn, 0);
    EXPECT_EQ (artwork.pulseDotsDrawn, 0);

    // Motion 1 keeps the strings still: no pulses.
    artwork.paint (g, 3.0, 0.5f, 1, true, 7.0, 1.1f);
    EXPECT_EQ (artwork.stringsDrawn, 3);
    EXPECT_EQ (artwork.pulseDotsDrawn, 0);
}

TEST (HaloArtwork, TheHaloIsMadeOfEqualFourByFourBlocks)
{
    test::ScopedSkin skin (7);
    ObsidianArtwork artwork;
    auto image = canvas();
    juce::Graphics g (image);
    artwork.paint (g, 0.0, 0.0f, 2, true, 5.5, 1.3f);

    const auto& low = artwork.lowResHalo();
    ASSERT_EQ (low.getBounds(), juce::Rectangle<int> (320, 188));
    int mismatches = 0, distinct = 0;

    // Below the brand block and the strings the window shows the halo alone.
    for (int y = 164; y < 749; y += 3)
        for (int x = 0; x < 1280; x += 3)
        {
            const auto shown = image.getPixelAt (x, y);
            mismatches += shown != low.getPixelAt (x / 4, y / 4) ? 1 : 0;
            distinct += (x % 4 == 0 && y % 4 == 0 && x > 0 && shown != image.getPixelAt (x - 4, y)) ? 1 : 0;
        }

    EXPECT_EQ (mismatches, 0);
    EXPECT_GT (distinct, 100); // the glows vary across the area
}

// At every window scale the halo is copied at the window's own pixels; it
// must show exactly what the low-resolution halo drawn through the canvas
// transform shows, the part-covered edge pixels included.
TEST (HaloArtwork, AtEveryWindowScaleTheHaloShowsWhatTheCanvasHaloThroughTheTransformShows)
{
    test::ScopedSkin skin (0);

    for (const auto size : { juce::Point<int> (1280, 800), juce::Point<int> (960, 600), juce::Point<int> (1421, 888),
                             juce::Point<int> (1920, 1200), juce::Point<int> (2560, 1600), juce::Point<int> (1000, 700),
                             juce::Point<int> (777, 486) })
    {
        SCOPED_TRACE (size.toString());
        const auto canvas = window::canvasTransform (size.x, size.y);
        ObsidianArtwork artwork;
        juce::Image actual (juce::Image::ARGB, size.x, size.y, true);
        {
            juce::Graphics g (actual);
            g.fillAll (ui::skinColour (0));
            artwork.paint (g, canvas, 1.0, 0.0f, 2, false, 6.5, 1.0f);
            artwork.paint (g, canvas, 1.0, 0.0f, 2, false, 6.5, 1.0f);
        }
        EXPECT_EQ (artwork.renders, 1);

        juce::Image expected (juce::Image::ARGB, size.x, size.y, true);
        {
            juce::Graphics g (expected);
            g.fillAll (ui::skinColour (0));
            g.addTransform (canvas);
            {
                juce::Graphics::ScopedSaveState saved (g);
                g.excludeClipRegion ({ 0, 0, 1280, 749 });
                artwork.drawObsidianBase (g, ui::SkinId (0));
            }
            juce::Path area;
            area.addRectangle (0.0f, 0.0f, 1280.0f, 749.0f);
            g.reduceClipRegion (area);
            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
            g.drawImageTransformed (artwork.lowResHalo(), juce::AffineTransform::scale (4.0f));
        }

        // Below the brand block and the strings the artwork draws only the halo and the base.
        const auto below = juce::Rectangle<float> (0.0f, 162.0f, 1280.0f, 638.0f).transformedBy (canvas)
                               .getSmallestIntegerContainer().getIntersection (actual.getBounds());
        EXPECT_EQ (test::countDifferences (actual.getClippedImage (below), expected.getClippedImage (below), 0), 0);
    }
}

// A showing window at 111 %: each halo tick renders the halo once, however
// often it is painted, and the window's fill goes around the pixels the
// halo covers whole (x 0.1 to 1420.9, y 0 to 831.39).
TEST (HaloArtwork, AScaledWindowRendersItsHaloOncePerTick)
{
    test::ScopedSkin skin (0);
    test::ScopedEnvironment environment;
    test::Window window;
    auto& editor = openSized (window, 1421, 888);
    auto& impl = window.impl();

    (void) test::paint (editor);
    const auto renders = impl.artwork.renders;

    for (int tick = 1; tick <= 3; ++tick)
    {
        environment.ms += 1000.0 / 30.0;
        impl.tick();
        (void) test::paint (editor);
        (void) test::paint (editor);
    }

    EXPECT_EQ (impl.artwork.renders - renders, 2); // the first tick starts the halo clock

    juce::Image image (juce::Image::ARGB, 1421, 888, true);
    juce::Graphics g (image);
    EXPECT_EQ (impl.haloCover (g), juce::Rectangle<int> (1, 0, 1419, 831));
}

TEST (HaloArtwork, SkinsOutsideTheTableUseSkinZeroAndAssetsAreBuiltOncePerProcess)
{
    auto paintIn = [] (int skinNumber) {
        ui::detail::selectedSkin = skinNumber;
        ObsidianArtwork artwork;
        auto image = canvas();
        juce::Graphics g (image);
        artwork.paint (g, 0.0, 0.0f, 2, false, 2.0, 1.0f);
        return image;
    };

    test::ScopedSkin restore (0);
    const auto zero = paintIn (0);
    const auto built = ui::haloAssetsBuilt();
    EXPECT_EQ (test::countDifferences (paintIn (12), zero, 0), 0);
    (void) paintIn (0);
    EXPECT_EQ (ui::haloAssetsBuilt(), built);
    EXPECT_GT (test::countDifferences (paintIn (5).getClippedImage ({ 300, 200, 600, 400 }),
                                       zero.getClippedImage ({ 300, 200, 600, 400 })), 1000);
}

TEST (HaloArtwork, TwoWindowsShareTheAssetsAndHomeKeepsEachSkinsBase)
{
    test::ScopedEnvironment environment;
    test::Window first, second;
    const auto alreadyBuilt = ui::haloAssetsBuilt();
    first.open().stopTimer();
    second.open().stopTimer();
    std::vector<juce::Image> halos;

    for (const int skin : { 0, 2, 9 })
    {
        test::ScopedSkin selected (skin);
        auto& editor = *first.editor;
        editor.setSize (1280, 800);
        const auto image = test::paint (editor);
        ASSERT_EQ (image.getWidth(), 1280);
        EXPECT_EQ (test::pixel (image, 4, 796), ui::skinColour (0)) << skin;
        halos.push_back (image.getClippedImage ({ 300, 160, 300, 200 }));
        (void) test::paint (*second.editor);
    }

    EXPECT_LE (ui::haloAssetsBuilt() - alreadyBuilt, 3);
    EXPECT_GT (test::countDifferences (halos[0], halos[1]), 100);
    EXPECT_GT (test::countDifferences (halos[0], halos[2]), 100);
}
// The editor's own resampling gives what the renderer draws at medium
// quality, to a few levels where a sample's place rounds the other way or
// the renderer antialiases the picture's edge: glow sprites (one past the picture's edge), thin rings like the
// lens orbits and a picture with ink up to its transparent margin, onto
// opaque and translucent pictures, at partial and full opacity.
TEST (HaloArtwork, TransformedImagesMatchTheRenderer)
{
    juce::Random random (1905);
    const auto noise = [&random] (juce::Image::PixelFormat format, int w, int h) { return randomPixels (random, format, w, h); };

    const auto& sprite = ui::haloAssets (0).sprites[0];
    auto inked = noise (juce::Image::ARGB, 37, 23);
    inked.clear ({ 0, 0, 37, 1 });
    inked.clear ({ 0, 22, 37, 1 });
    inked.clear ({ 0, 0, 1, 23 });
    inked.clear ({ 36, 0, 1, 23 });
    juce::Image rings (juce::Image::ARGB, 204, 204, true);
    {
        juce::Graphics g (rings);

        for (int i = 0; i < 4; ++i)
        {
            juce::Path orbit;
            orbit.addEllipse (-100.0f, -30.0f - 15.0f * (float) i, 200.0f, 60.0f + 30.0f * (float) i);
            orbit.applyTransform (juce::AffineTransform::rotation (0.39f * (float) i).translated (102.0f, 102.0f));
            g.setColour (juce::Colours::skyblue.withAlpha (0.175f));
            g.strokePath (orbit, juce::PathStrokeType (0.85f));
        }
    }

    struct Case
    {
        const char* name;
        const juce::Image* source;
        juce::AffineTransform transform;
        float opacity;
    };

    const auto glow = [&] (float rx, float ry, float angle, float x, float y) {
        return juce::AffineTransform::translation (-64.0f, -64.0f).scaled (rx / 64.0f, ry / 64.0f).rotated (angle).translated (x, y).scaled (0.25f);
    };
    const Case cases[] {
        { "large glow", &sprite, glow (580.0f, 475.0f, -0.13f, 671.3f, 427.0f), 0.2f },
        { "flat glow", &sprite, glow (690.0f, 118.0f, -0.14f, 301.7f, 676.2f), 0.14f },
        { "thin glow", &sprite, glow (463.0f, 53.0f, -0.18f, 470.0f - 54.0f * 0.77f, 668.0f), 0.095f },
        { "glow past the edge", &sprite, glow (280.0f, 565.0f, 0.19f, 1104.0f, 475.0f), 0.12f },
        { "glow at full opacity", &sprite, glow (385.0f, 84.0f, -0.13f, 215.0f, 76.0f), 1.0f },
        { "turned a little", &inked, juce::AffineTransform::translation (-18.5f, -11.5f).rotated (0.0045f).translated (160.3f, 90.1f), 0.69f },
        { "turned a lot, enlarged", &inked, juce::AffineTransform::translation (-18.5f, -11.5f).scaled (3.1f).rotated (2.4f).translated (150.0f, 95.0f), 1.0f },
        { "shrunk", &inked, juce::AffineTransform::scale (0.6f, 0.45f).rotated (-0.7f).translated (20.0f, 30.0f), 0.5f },
        { "moved by a fraction", &inked, juce::AffineTransform::translation (40.4f, 17.7f), 0.8f },
        { "rings turned a step", &rings, juce::AffineTransform::translation (-102.0f, -102.0f).rotated (0.0045f).translated (160.0f, 94.0f), 0.69f },
        { "rings turned far", &rings, juce::AffineTransform::translation (-102.0f, -102.0f).rotated (4.1f).translated (150.0f, 90.0f), 1.0f },
    };

    for (const auto opaque : { true, false })
    {
        for (const auto& c : cases)
        {
            const auto background = noise (opaque ? juce::Image::RGB : juce::Image::ARGB, 320, 188).convertedToFormat (juce::Image::ARGB);
            auto expected = background.createCopy(), actual = background.createCopy();
            {
                juce::Graphics g (expected);
                g.setOpacity (c.opacity);
                g.drawImageTransformed (*c.source, c.transform);
            }
            ui::blendTransformed (actual, *c.source, c.transform, juce::Colours::black.withAlpha (c.opacity).getAlpha());
            EXPECT_LE (largestDifference (actual, expected), 3) << c.name << (opaque ? ", opaque" : ", translucent");
            EXPECT_GT (test::countDifferences (actual, background, 0), 0) << c.name;
        }
    }

    // A singular transform or no opacity draws nothing.
    auto image = noise (juce::Image::ARGB, 20, 20);
    const auto before = image.createCopy();
    ui::blendTransformed (image, inked, juce::AffineTransform::scale (0.0f, 1.0f), 255);
    ui::blendTransformed (image, inked, juce::AffineTransform::rotation (0.3f), 0);
    EXPECT_EQ (test::countDifferences (image, before, 0), 0);
}

// Drawing only a picture's bands of ink draws what drawing it whole draws,
// under a clip that cuts across it too; a picture with its opacity multiplied
// in and drawn opaque blends what the renderer blends at that opacity, but
// for the first pixel of each run, which the renderer takes a 256th stronger.
TEST (HaloArtwork, InkBandsAndAMultipliedOpacityDrawWhatTheRendererDraws)
{
    juce::Random random (2212);
    const auto& sprite = ui::haloAssets (0).sprites[5];
    auto ragged = randomPixels (random, juce::Image::ARGB, 90, 70);

    // Rows whose ink starts and ends at different places, rows with none, ink at the picture's edges.
    for (int y = 0; y < 70; ++y)
    {
        ragged.clear ({ 0, y, (y * 7) % 40, 1 });
        ragged.clear ({ 90 - (y * 5) % 30, y, (y * 5) % 30, 1 });
    }

    ragged.clear ({ 0, 20, 90, 9 });
    const juce::Image empty (juce::Image::ARGB, 30, 30, true);

    struct Case
    {
        const char* name;
        const juce::Image* picture;
        juce::Point<int> at;
    };

    const Case cases[] { { "glow sprite", &sprite, { 40, 25 } },
                         { "ragged ink", &ragged, { 3, 100 } },
                         { "past the target's edge", &sprite, { 250, -40 } },
                         { "nothing", &empty, { 10, 10 } } };
    juce::RectangleList<int> crossing ({ 0, 0, 320, 188 });
    crossing.subtract ({ 70, 0, 31, 188 });
    crossing.subtract ({ 0, 130, 320, 5 });

    for (const auto opaque : { true, false })
        for (const auto& c : cases)
            for (const auto clipped : { false, true })
            {
                const auto background = randomPixels (random, opaque ? juce::Image::RGB : juce::Image::ARGB, 320, 188)
                                            .convertedToFormat (juce::Image::ARGB);
                auto expected = background.createCopy(), actual = background.createCopy();
                {
                    juce::Graphics g (expected);
                    if (clipped)
                        g.reduceClipRegion (crossing);
                    g.drawImageAt (*c.picture, c.at.x, c.at.y);
                }
                {
                    juce::Graphics g (actual);
                    if (clipped)
                        g.reduceClipRegion (crossing);
                    ui::drawBands (g, *c.picture, c.at.x, c.at.y, ui::inkBands (ui::inkRows (*c.picture)));
                }
                EXPECT_EQ (largestDifference (actual, expected), 0) << c.name << (clipped ? ", clipped" : "");
            }

    EXPECT_TRUE (ui::inkBands (ui::inkRows (empty)).empty());

    for (const auto opacity : { 0.0f, 0.002f, 0.126f, 0.5f, 0.99f, 1.0f })
    {
        const auto background = randomPixels (random, juce::Image::ARGB, 200, 160);
        auto expected = background.createCopy(), actual = background.createCopy();
        auto multiplied = sprite.createCopy();
        ui::multiplyOpacity (multiplied, opacity);
        {
            juce::Graphics g (expected);
            g.setOpacity (opacity);
            g.drawImageAt (sprite, 31, 17);
        }
        {
            juce::Graphics g (actual);
            g.drawImageAt (multiplied, 31, 17);
        }

        // Column 31 starts every run; elsewhere the pixels are the renderer's own.
        EXPECT_EQ (largestDifference (actual.getClippedImage ({ 32, 0, 168, 160 }).createCopy(),
                                      expected.getClippedImage ({ 32, 0, 168, 160 }).createCopy()),
                   0)
            << opacity;
        EXPECT_EQ (largestDifference (actual.getClippedImage ({ 0, 0, 31, 160 }).createCopy(),
                                      expected.getClippedImage ({ 0, 0, 31, 160 }).createCopy()),
                   0)
            << opacity;
        EXPECT_LE (largestDifference (actual, expected), 2) << opacity;
    }
}

// A showing window's ticks, each painting only what it asked to repaint,
// leave the picture a whole paint gives.
TEST (HaloArtwork, AWindowsTicksPaintWhatAWholePaintShows)
{
    test::ScopedSkin skin (0);

    for (const auto size : { juce::Point<int> (1280, 800), juce::Point<int> (1421, 888) })
    {
        SCOPED_TRACE (size.toString());
        test::ScopedEnvironment environment;
        test::Window window;
        auto& editor = openSized (window, size.x, size.y);
        auto& impl = window.impl();

        juce::Image shown (juce::Image::ARGB, size.x, size.y, true);
        const auto paintInto = [&editor] (juce::Image& image, const juce::RectangleList<int>& region) {
            juce::Graphics g (image);
            g.reduceClipRegion (region);
            editor.paintEntireComponent (g, true);
        };
        paintInto (shown, juce::RectangleList<int> (shown.getBounds()));
        impl.tick(); // starts the halo clock
        paintInto (shown, juce::RectangleList<int> (shown.getBounds()));

        for (int tick = 1; tick <= 3; ++tick)
        {
            environment.repaints.clear();
            environment.ms += 1000.0 / 30.0;
            impl.tick();
            juce::RectangleList<int> dirty;
            for (const auto& r : environment.repaints)
                dirty.add (r);
            ASSERT_FALSE (dirty.isEmpty());

            const auto before = shown.createCopy();
            paintInto (shown, dirty);
            auto whole = shown.createCopy();
            paintInto (whole, juce::RectangleList<int> (whole.getBounds()));

            EXPECT_EQ (test::countDifferences (shown, whole, 0), 0) << tick;
            EXPECT_GT (test::countDifferences (shown, before, 0), 1000) << tick; // the halo moved
        }
    }
}

// An artwork kept through changes of time, page, glow, skin and window size
// paints what a new one paints: nothing it keeps outlives what it was made for.
TEST (HaloArtwork, AKeptArtworkPaintsWhatANewOnePaints)
{
    ObsidianArtwork kept;

    struct Frame
    {
        int skin;
        double time;
        bool home;
        float intensity;
        juce::Point<int> size;
    };

    for (const auto& frame : { Frame { 0, 3.0, true, 1.0f, { 1280, 800 } }, Frame { 0, 3.1, true, 1.0f, { 1280, 800 } },
                               Frame { 0, 12.7, false, 1.0f, { 1280, 800 } }, Frame { 0, 12.7, false, 0.55f, { 1421, 888 } },
                               Frame { 9, 40.2, true, 1.3f, { 1421, 888 } }, Frame { 4, 0.0, true, 0.2f, { 1920, 1200 } },
                               Frame { 4, 0.0, true, 0.0f, { 1920, 1200 } }, Frame { 0, 3.0, true, 1.0f, { 960, 600 } } })
    {
        test::ScopedSkin skin (frame.skin);
        const auto canvas = window::canvasTransform (frame.size.x, frame.size.y);
        const auto paintWith = [&] (ObsidianArtwork& artwork) {
            juce::Image image (juce::Image::ARGB, frame.size.x, frame.size.y, true);
            juce::Graphics g (image);
            artwork.paint (g, canvas, 2.0, 0.3f, 0, frame.home, frame.time, frame.intensity);
            return image;
        };
        ObsidianArtwork fresh;
        EXPECT_EQ (test::countDifferences (paintWith (kept), paintWith (fresh), 0), 0)
            << "skin " << frame.skin << ", time " << frame.time << ", intensity " << frame.intensity << ", " << frame.size.toString();
    }
}

} // namespace
} // namespace talvery
