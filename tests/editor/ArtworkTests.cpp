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

// The renderer itself, under another name: what is drawn into it goes
// through its own drawing calls, none written straight into its pixels.
struct PlainRenderer final : juce::LowLevelGraphicsSoftwareRenderer
{
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;
};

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

    const auto& halo = artwork.haloImage();
    ASSERT_EQ (halo.getWidth(), 1280);
    ASSERT_EQ (halo.getHeight(), 749);
    int mismatches = 0, distinct = 0;

    for (int y = 0; y < 749; y += 3)
        for (int x = 0; x < 1280; x += 3)
        {
            const auto corner = halo.getPixelAt (x - x % 4, y - y % 4);
            mismatches += halo.getPixelAt (x, y) != corner ? 1 : 0;
            distinct += (x % 4 == 0 && y % 4 == 0 && x > 0 && corner != halo.getPixelAt (x - 4, y)) ? 1 : 0;
        }

    EXPECT_EQ (mismatches, 0);
    EXPECT_GT (distinct, 100); // the glows vary across the area
    EXPECT_FALSE (artwork.windowHaloImage().isValid()); // at 1:1 the canvas halo is the window's

    // The window shows that halo unchanged.
    EXPECT_EQ (image.getPixelAt (640, 400), halo.getPixelAt (640, 400));
}

// At window scales other than 1:1 the halo is filled at the window's own
// pixels; it must show exactly what the canvas halo drawn through the canvas
// transform shows, the part-covered edge pixels included, and be filled once
// per render.
TEST (HaloArtwork, AtEveryWindowScaleTheHaloShowsWhatTheCanvasHaloThroughTheTransformShows)
{
    test::ScopedSkin skin (0);

    for (const auto size : { juce::Point<int> (960, 600), juce::Point<int> (1421, 888), juce::Point<int> (1920, 1200),
                             juce::Point<int> (2560, 1600), juce::Point<int> (1000, 700), juce::Point<int> (777, 486) })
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
        EXPECT_EQ (artwork.windowHaloFills, 0); // written straight into the window's pixels
        ASSERT_TRUE (artwork.windowHaloImage().isValid());
        (void) artwork.windowHaloImage();
        EXPECT_EQ (artwork.windowHaloFills, 1); // filled when asked for, once per render
        EXPECT_GE (artwork.windowHaloImage().getWidth(), juce::roundToInt (1280.0f * window::canvasScale (size.x, size.y)) - 2);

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
            g.reduceClipRegion ({ 0, 0, 1280, 749 });
            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
            g.drawImageAt (artwork.haloImage(), 0, 0);
        }

        // Below the brand block and the header line the artwork draws only the halo and the base.
        const auto below = juce::Rectangle<float> (0.0f, 100.0f, 1280.0f, 700.0f).transformedBy (canvas)
                               .getSmallestIntegerContainer().getIntersection (actual.getBounds());
        EXPECT_EQ (test::countDifferences (actual.getClippedImage (below), expected.getClippedImage (below), 0), 0);
    }
}

// A showing window at 111 %: each halo tick renders the halo once; painted
// into the window's pixels the halo is written straight from that render,
// and a renderer that must be given an image fills the window-pixel halo
// once per render, whatever the paints.
TEST (HaloArtwork, AScaledWindowFillsItsPixelHaloOncePerTick)
{
    test::ScopedSkin skin (0);
    test::ScopedEnvironment environment;
    test::Window window;
    auto& editor = openSized (window, 1421, 888);
    auto& impl = window.impl();

    const auto plainPaint = [&editor] {
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        PlainRenderer renderer (image);
        juce::Graphics g (renderer);
        editor.paintEntireComponent (g, true);
    };

    (void) test::paint (editor);
    const auto renders = impl.artwork.renders;
    EXPECT_EQ (impl.artwork.windowHaloFills, 0);

    for (int tick = 1; tick <= 3; ++tick)
    {
        environment.ms += 1000.0 / 30.0;
        impl.tick();
        (void) test::paint (editor);
        (void) test::paint (editor);
    }

    EXPECT_EQ (impl.artwork.renders - renders, 2); // the first tick starts the halo clock
    EXPECT_EQ (impl.artwork.windowHaloFills, 0);

    for (int tick = 1; tick <= 2; ++tick)
    {
        environment.ms += 1000.0 / 30.0;
        impl.tick();
        plainPaint();
        plainPaint();
        EXPECT_EQ (impl.artwork.windowHaloFills, tick);
    }

    // The pixels the halo area covers whole: x 0.1 to 1420.9, y 0 to 831.39.
    EXPECT_EQ (impl.artwork.windowHaloImage().getBounds(), juce::Rectangle<int> (0, 0, 1419, 831));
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
// Drawing an image through a transform straight into pixels gives what the
// renderer draws, pixel for pixel: glow sprites and a picture with ink up to
// its edges, onto RGB and ARGB pictures, at partial and full opacity, inside
// a clip that cuts it.
TEST (HaloArtwork, TransformedImagesMatchTheRendererExactly)
{
    juce::Random random (1905);
    const auto noise = [&random] (juce::Image::PixelFormat format, int w, int h) { return randomPixels (random, format, w, h); };

    const auto& sprite = ui::haloAssets (0).sprites[0];
    auto inked = noise (juce::Image::ARGB, 37, 23); // ink in every edge pixel
    juce::Image rings (juce::Image::ARGB, 204, 204, true); // thin strokes with wide gaps, like the lens orbits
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
        juce::Rectangle<int> clip;
    };

    const auto quarter = juce::AffineTransform::scale (0.25f).translated (0.0f, 0.0f);
    const auto glow = [&] (float rx, float ry, float angle, float x, float y) {
        return juce::AffineTransform::translation (-64.0f, -64.0f).scaled (rx / 64.0f, ry / 64.0f).rotated (angle).translated (x, y).followedBy (quarter);
    };
    const Case cases[] {
        { "large glow", &sprite, glow (580.0f, 475.0f, -0.13f, 671.3f, 427.0f), 0.2f, { 0, 0, 320, 188 } },
        { "flat glow", &sprite, glow (690.0f, 118.0f, -0.14f, 301.7f, 676.2f), 0.14f, { 0, 0, 320, 188 } },
        { "thin glow", &sprite, glow (463.0f, 53.0f, -0.18f, 470.0f - 54.0f * 0.77f, 668.0f), 0.095f, { 0, 0, 320, 188 } },
        { "glow cut by the clip", &sprite, glow (280.0f, 565.0f, 0.19f, 1104.0f, 475.0f), 0.12f, { 250, 30, 50, 100 } },
        { "glow at full opacity", &sprite, glow (385.0f, 84.0f, -0.13f, 215.0f, 76.0f), 1.0f, { 0, 0, 320, 188 } },
        { "turned a little", &inked, juce::AffineTransform::translation (-18.5f, -11.5f).rotated (0.0045f).translated (160.3f, 90.1f), 0.69f, { 0, 0, 320, 188 } },
        { "turned a lot, enlarged", &inked, juce::AffineTransform::translation (-18.5f, -11.5f).scaled (3.1f).rotated (2.4f).translated (150.0f, 95.0f), 1.0f, { 0, 0, 320, 188 } },
        { "shrunk, cut", &inked, juce::AffineTransform::scale (0.6f, 0.45f).rotated (-0.7f).translated (20.0f, 30.0f), 0.5f, { 10, 12, 25, 19 } },
        { "rings turned a step", &rings, juce::AffineTransform::translation (-102.0f, -102.0f).rotated (0.0045f).translated (160.0f, 94.0f), 0.69f, { 0, 0, 320, 188 } },
        { "rings turned far", &rings, juce::AffineTransform::translation (-102.0f, -102.0f).rotated (4.1f).translated (150.0f, 90.0f), 1.0f, { 0, 0, 320, 188 } },
    };

    for (const auto format : { juce::Image::RGB, juce::Image::ARGB })
    {
        for (const auto& c : cases)
        {
            const auto background = noise (format, 320, 188);
            auto expected = background.createCopy(), actual = background.createCopy();
            {
                juce::Graphics g (expected);
                g.reduceClipRegion (c.clip);
                g.setOpacity (c.opacity);
                g.drawImageTransformed (*c.source, c.transform);
            }
            const auto alpha = juce::Colours::black.withAlpha (c.opacity).getAlpha();
            ASSERT_TRUE (ui::blendImageTransformed (actual, *c.source, c.transform, alpha, c.clip));
            EXPECT_EQ (test::countDifferences (actual, expected, 0), 0) << c.name << ", format " << (int) format;
            EXPECT_GT (test::countDifferences (actual, background, 0), 0) << c.name;

            // The same through a graphics context, under a shifted origin and
            // a clip with a hole, passing over empty stretches or not.
            const auto shift = juce::AffineTransform::translation (-7.0f, 5.0f);
            const auto setUp = [&] (juce::Graphics& g) {
                g.setOrigin ({ 7, -5 });
                g.reduceClipRegion (c.clip - juce::Point<int> (7, -5));
                g.excludeClipRegion ({ 40, 30, 100, 12 });
                g.setOpacity (c.opacity);
            };
            const ui::InkDistances ink (*c.source);
            expected = background.createCopy();
            {
                juce::Graphics g (expected);
                setUp (g);
                g.drawImageTransformed (*c.source, c.transform.followedBy (shift));
            }
            for (const auto* distances : { (const ui::InkDistances*) nullptr, &ink })
            {
                actual = background.createCopy();
                juce::Graphics g (actual);
                setUp (g);
                EXPECT_TRUE (ui::blendImageTransformed (g, *c.source, c.transform.followedBy (shift), distances)) << c.name;
                EXPECT_EQ (test::countDifferences (actual, expected, 0), 0)
                    << c.name << " in a context, format " << (int) format << (distances != nullptr ? ", passing over" : "");
            }
        }
    }

    // Drawn band by band where it has ink, an image gives what the whole copy gives.
    for (const auto opacity : { 1.0f, 0.43f })
    {
        const auto background = noise (juce::Image::ARGB, 64, 48);
        juce::Image ringed (juce::Image::ARGB, 40, 37, true);
        {
            juce::Graphics g (ringed);
            g.setColour (juce::Colours::orange.withAlpha (0.6f));
            g.drawEllipse (4.3f, 3.1f, 30.0f, 29.5f, 2.2f);
        }
        auto expected = background.createCopy(), actual = background.createCopy();
        {
            juce::Graphics g (expected);
            g.setOpacity (opacity);
            g.drawImageAt (ringed, 11, 7);
        }
        {
            juce::Graphics g (actual);
            g.setOpacity (opacity);
            ui::drawInk (g, ringed, ui::inkBands (ringed, 5), { 11, 7 });
        }
        EXPECT_EQ (test::countDifferences (actual, expected, 0), 0) << opacity;
        EXPECT_GT (test::countDifferences (actual, background, 0), 100);
    }

    // A copy or a singular transform stays the renderer's; so do another
    // quality and a clip by a path.
    auto image = noise (juce::Image::RGB, 20, 20);
    EXPECT_FALSE (ui::blendImageTransformed (image, inked, juce::AffineTransform::translation (3.0f, 4.0f), 255, image.getBounds()));
    EXPECT_FALSE (ui::blendImageTransformed (image, inked, juce::AffineTransform::scale (0.0f, 1.0f), 255, image.getBounds()));
    {
        const auto before = image.createCopy();
        const auto turned = juce::AffineTransform::rotation (0.3f);
        juce::Graphics g (image);
        EXPECT_FALSE (ui::blendImageTransformed (g, inked, juce::AffineTransform::translation (3.0f, 4.0f)));
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        EXPECT_FALSE (ui::blendImageTransformed (g, inked, turned));
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        juce::Path p;
        p.addEllipse (2.0f, 2.0f, 15.0f, 15.0f);
        g.reduceClipRegion (p);
        EXPECT_FALSE (ui::blendImageTransformed (g, inked, turned));
        EXPECT_EQ (test::countDifferences (image, before, 0), 0);
    }
}

// A part of an image written straight into the renderer's pixels gives what
// the renderer's own copy gives: its first-pixel and from-254 rules, touching
// clip rectangles as one run, transparent and opaque stretches, the shift's
// rounding; and what the renderer would resample or clip by a path stays its.
TEST (HaloArtwork, PartsDrawnStraightMatchTheRenderersCopy)
{
    juce::Random random (2611);
    const auto noise = [&random] (juce::Image::PixelFormat format, int w, int h) { return randomPixels (random, format, w, h); };

    // Noise with a transparent and an opaque stretch wider than sixteen pixels.
    auto argb = noise (juce::Image::ARGB, 70, 40);
    {
        juce::Graphics g (argb);
        g.setColour (juce::Colours::transparentBlack);
        g.fillRect (8, 0, 24, 40);
    }
    {
        juce::Image::BitmapData data (argb, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < 40; ++y)
            for (int x = 34; x < 68; ++x)
                data.setPixelColour (x, y, data.getPixelColour (x, y).withAlpha ((juce::uint8) 255));
    }
    const auto rgb = noise (juce::Image::RGB, 53, 31);

    struct Case
    {
        const char* name;
        const juce::Image* source;
        juce::Rectangle<int> part;
        juce::Point<int> at;
        float opacity;
        std::function<void (juce::Graphics&)> setUp;
        bool straight;
    };

    const auto none = [] (juce::Graphics&) {};
    const auto touching = [] (juce::Graphics& g) {
        juce::RectangleList<int> list;
        list.add ({ 2, 0, 30, 30 });
        list.add ({ 32, 10, 40, 30 });
        list.add ({ 72, 20, 9, 5 });
        g.reduceClipRegion (list);
    };
    const auto holed = [] (juce::Graphics& g) { g.excludeClipRegion ({ 20, 12, 31, 9 }); };
    const Case cases[] {
        { "whole, opaque", &argb, argb.getBounds(), { 5, 4 }, 1.0f, none, true },
        { "part, half", &argb, { 3, 5, 61, 30 }, { 9, 2 }, 0.5f, none, true },
        { "touching rectangles, opaque", &argb, argb.getBounds(), { 4, 1 }, 1.0f, touching, true },
        { "touching rectangles, 254", &argb, argb.getBounds(), { 4, 1 }, 254.0f / 255.0f, touching, true },
        { "touching rectangles, 253", &argb, argb.getBounds(), { 4, 1 }, 253.0f / 255.0f, touching, true },
        { "touching rectangles, faint", &argb, argb.getBounds(), { 4, 1 }, 0.14f, touching, true },
        { "a hole", &argb, argb.getBounds(), { 0, 0 }, 0.77f, holed, true },
        { "partly off the target", &argb, argb.getBounds(), { -13, 25 }, 0.6f, none, true },
        { "RGB source", &rgb, { 2, 2, 45, 27 }, { 7, 6 }, 1.0f, touching, true },
        { "RGB source, faint", &rgb, rgb.getBounds(), { 7, 6 }, 0.3f, holed, true },
        { "an origin, a low-quality fraction", &argb, argb.getBounds(), { 2, 3 }, 1.0f,
          [] (juce::Graphics& g) {
              g.setOrigin ({ 3, -2 });
              g.addTransform (juce::AffineTransform::translation (0.6f, 0.3f));
              g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
          },
          true },
        { "a small fraction at medium quality", &argb, argb.getBounds(), { 2, 3 }, 0.8f,
          [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::translation (0.09f, 0.1f)); }, true },
        { "a fraction to resample", &argb, argb.getBounds(), { 2, 3 }, 0.8f,
          [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::translation (0.4f, 0.0f)); }, false },
        { "scaled", &argb, argb.getBounds(), { 2, 3 }, 1.0f,
          [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::scale (1.5f)); }, false },
        { "clipped by a path", &argb, argb.getBounds(), { 2, 3 }, 1.0f,
          [] (juce::Graphics& g) {
              juce::Path p;
              p.addEllipse (5.0f, 3.0f, 60.0f, 33.0f);
              g.reduceClipRegion (p);
          },
          false },
    };

    for (const auto format : { juce::Image::ARGB, juce::Image::RGB })
    {
        for (const auto& c : cases)
        {
            const auto background = noise (format, 83, 47);
            auto expected = background.createCopy(), actual = background.createCopy();
            {
                juce::Graphics g (expected);
                c.setUp (g);
                g.setOpacity (c.opacity);
                g.drawImageAt (c.source->getClippedImage (c.part), c.at.x, c.at.y);
            }
            {
                juce::Graphics g (actual);
                c.setUp (g);
                g.setOpacity (c.opacity);
                EXPECT_EQ (ui::drawImagePart (g, *c.source, c.part, c.at), c.straight) << c.name;
            }
            EXPECT_EQ (test::countDifferences (actual, expected, 0), 0) << c.name << ", format " << (int) format;
            EXPECT_GT (test::countDifferences (actual, background, 0), 200) << c.name;
        }
    }

    // Nothing to draw: no opacity, or no part of the image.
    auto image = noise (juce::Image::ARGB, 20, 20);
    const auto before = image.createCopy();
    {
        juce::Graphics g (image);
        g.setOpacity (0.0f);
        EXPECT_TRUE (ui::drawImagePart (g, argb, argb.getBounds(), {}));
        g.setOpacity (1.0f);
        EXPECT_TRUE (ui::drawImagePart (g, argb, { 100, 0, 10, 10 }, {}));
    }
    EXPECT_EQ (test::countDifferences (image, before, 0), 0);
}

// Operations kept and blended again give the pixels drawing them gives: a
// button's gradient, outline and mark; glyphs close enough to share pixels;
// under a shift, the window's scales and clips whose edges cut the area.
TEST (HaloArtwork, KeptOperationsGiveTheRenderersPixels)
{
    juce::Random random (77);
    const auto noise = [&random] (juce::Image::PixelFormat format) { return randomPixels (random, format, 260, 120); };

    const juce::Rectangle<float> area (20.5f, 10.5f, 150.0f, 41.0f);
    const auto font = ui::font (30.0f, true);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, "WAVY AV", area.getX() + 4.0f, area.getCentreY() + 8.0f);
    const auto operations = [&] (juce::Graphics& g, int i) {
        switch (i)
        {
            case 0:
                g.setGradientFill (juce::ColourGradient (juce::Colours::teal.withAlpha (0.8f), area.getTopLeft(),
                                                         juce::Colours::navy.withAlpha (0.6f), area.getBottomRight(), false));
                g.fillRoundedRectangle (area, 4.0f);
                break;
            case 1:
                g.setColour (juce::Colours::orange.withAlpha (0.7f));
                g.drawRoundedRectangle (area, 4.0f, 1.0f);
                break;
            default:
                g.setColour (juce::Colours::white.withAlpha (0.9f));
                glyphs.getGlyph (i - 2).draw (g);
                break;
        }
    };
    const auto count = 2 + glyphs.getNumGlyphs();

    struct Case
    {
        const char* name;
        std::function<void (juce::Graphics&)> setUp;
    };
    const Case cases[] {
        { "shifted", [] (juce::Graphics& g) { g.setOrigin ({ 7, 3 }); } },
        { "111 %", [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::scale (1.1086f).translated (0.37f, 2.6f)); } },
        { "150 %, clip with a hole",
          [] (juce::Graphics& g) {
              g.addTransform (juce::AffineTransform::scale (1.5f));
              g.excludeClipRegion ({ 60, 30, 40, 14 });
          } },
        { "clip cutting the area", [] (juce::Graphics& g) { g.reduceClipRegion ({ 0, 0, 120, 40 }); } },
    };

    for (const auto format : { juce::Image::ARGB, juce::Image::RGB })
    {
        for (const auto& c : cases)
        {
            ui::KeptOperations kept;
            ui::KeptOperations::Key key;
            key.add (c.name);

            for (int paint = 0; paint < 3; ++paint)
            {
                const auto background = noise (format);
                auto expected = background.createCopy(), actual = background.createCopy();
                {
                    PlainRenderer renderer (expected);
                    juce::Graphics g (renderer);
                    c.setUp (g);
                    for (int i = 0; i < count; ++i)
                    {
                        juce::Graphics::ScopedSaveState saved (g);
                        operations (g, i);
                    }
                }
                {
                    juce::Graphics g (actual);
                    c.setUp (g);
                    EXPECT_EQ (kept.draw (g, area, key, count, operations), paint > 0) << c.name << ", paint " << paint;
                }
                EXPECT_EQ (test::countDifferences (actual, expected, 0), 0) << c.name << ", paint " << paint << ", format " << (int) format;
                EXPECT_GT (test::countDifferences (actual, background, 0), 1000) << c.name;
            }

            EXPECT_EQ (kept.keeps, 1) << c.name;
        }
    }

    // Ink reaching the area's edge is never kept: the area was too small.
    ui::KeptOperations kept;
    auto image = noise (juce::Image::ARGB);
    for (int paint = 0; paint < 3; ++paint)
    {
        juce::Graphics g (image);
        EXPECT_FALSE (kept.draw (g, area.reduced (12.0f), {}, count, operations));
    }
    EXPECT_EQ (kept.keeps, 0);
}

// A showing window's halo ticks, with every shortcut taken (copies, turned
// layers and kept operations written straight into the pixels), give the
// pixels the renderer gives drawing everything itself.
TEST (HaloArtwork, AWindowsTicksGiveTheRenderersPixels)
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
        const auto paintInto = [&] (juce::Image& image, const juce::RectangleList<int>& region, bool plain) {
            if (plain)
            {
                PlainRenderer renderer (image);
                juce::Graphics g (renderer);
                g.reduceClipRegion (region);
                editor.paintEntireComponent (g, true);
            }
            else
            {
                juce::Graphics g (image);
                g.reduceClipRegion (region);
                editor.paintEntireComponent (g, true);
            }
        };
        paintInto (shown, juce::RectangleList<int> (shown.getBounds()), false);

        for (int tick = 1; tick <= 4; ++tick)
        {
            environment.repaints.clear();
            environment.ms += 1000.0 / 30.0;
            impl.tick();
            juce::RectangleList<int> dirty;
            for (const auto& r : environment.repaints)
                dirty.add (r);
            ASSERT_FALSE (dirty.isEmpty());

            auto byRenderer = shown.createCopy();
            const auto kept = impl.look.buttonBackgrounds.keptDraws;
            paintInto (byRenderer, dirty, true);
            paintInto (shown, dirty, false);

            EXPECT_EQ (test::countDifferences (shown, byRenderer, 0), 0) << tick;
            if (tick > 2)
                EXPECT_GT (impl.look.buttonBackgrounds.keptDraws, kept) << tick;
        }
    }
}

// The halo's glows, drawn straight into its pixels and the still one kept,
// give the halo the renderer gives, through skin, intensity, page and time.
TEST (HaloArtwork, GlowsDrawnDirectlyGiveTheRenderersHalo)
{
    ObsidianArtwork fast, renderer;
    renderer.glowsByRenderer = true;
    auto image = canvas();
    juce::Graphics g (image);

    struct Frame
    {
        int skin;
        double time;
        bool home;
        float intensity;
    };

    for (const auto& frame : { Frame { 0, 3.0, true, 1.0f }, Frame { 0, 3.1, true, 1.0f }, Frame { 0, 12.7, false, 1.0f },
                               Frame { 0, 12.7, false, 0.55f }, Frame { 9, 40.2, true, 1.3f }, Frame { 4, 0.0, true, 0.2f },
                               Frame { 0, 3.0, true, 1.0f } })
    {
        test::ScopedSkin skin (frame.skin);
        fast.paint (g, 0.0, 0.0f, 0, frame.home, frame.time, frame.intensity);
        renderer.paint (g, 0.0, 0.0f, 0, frame.home, frame.time, frame.intensity);
        EXPECT_EQ (test::countDifferences (fast.haloImage(), renderer.haloImage(), 0), 0)
            << "skin " << frame.skin << ", time " << frame.time << ", intensity " << frame.intensity;
    }

    EXPECT_EQ (fast.renders, 7);
}

} // namespace
} // namespace talvery
