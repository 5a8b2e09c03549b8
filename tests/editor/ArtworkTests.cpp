// The window's background artwork: base, cached studio halo, brand block and
// the strings of Home, painted directly and inside a window.
#include "editor/HaloAssets.h"
#include "editor/Obsidian.h"
#include "editor/WindowScale.h"
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
using ui::ObsidianArtwork;

juce::Image canvas() { return juce::Image (juce::Image::RGB, 1280, 800, true); }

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
        EXPECT_EQ (artwork.windowHaloFills, 1);
        ASSERT_TRUE (artwork.windowHaloImage().isValid());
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

// A showing window at 111 %: each halo tick renders the halo once and fills
// the window-pixel halo from that render once, whatever the paints.
TEST (HaloArtwork, AScaledWindowFillsItsPixelHaloOncePerTick)
{
    test::ScopedSkin skin (0);
    test::ScopedEnvironment environment;
    test::Window window;
    auto& editor = window.open();
    editor.stopTimer();
    auto& impl = window.impl();
    impl.applyingSize = true;
    editor.setSize (1421, 888);
    impl.applyingSize = false;
    impl.customSize = true; // the size stays through the ticks

    (void) test::paint (editor);
    const auto renders = impl.artwork.renders, fills = impl.artwork.windowHaloFills;
    EXPECT_EQ (fills, 1);

    for (int tick = 1; tick <= 3; ++tick)
    {
        environment.ms += 1000.0 / 30.0;
        impl.tick();
        (void) test::paint (editor);
        (void) test::paint (editor);
    }

    EXPECT_EQ (impl.artwork.renders - renders, 2); // the first tick starts the halo clock
    EXPECT_EQ (impl.artwork.windowHaloFills - fills, 2);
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
} // namespace
} // namespace talvery
