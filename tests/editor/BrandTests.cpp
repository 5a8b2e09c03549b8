// The brand header's colour cycle and lettering, the animated logo (lip
// detection, gestures, warp and painting) and the startup screen.

#include "editor/Brand.h"
#include "editor/StartupScreen.h"
#include "support/EditorHarness.h"
#include "support/EditorWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace talvery
{
namespace
{
    // True when no channel differs by more than tolerance, by the harness's differs().
    bool near (juce::Colour a, juce::Colour b, int tolerance = 1) { return ! test::differs (a, b, tolerance); }

    // Transparent, with one opaque near-black row `row` over columns [x0, x1).
    juce::Image darkRow (int w, int h, int row, int x0, int x1)
    {
        // The true argument clears the image, so every pixel off the row is fully transparent.
        juce::Image image (juce::Image::ARGB, w, h, true);
        for (int x = x0; x < x1; ++x)
            image.setPixelAt (x, row, juce::Colour (0xff101010));
        return image;
    }

    // Steps a logo on a 30 Hz clock with a quiet input.
    struct Clock
    {
        juce::Component& owner;
        double now = 100.0;
        // Each call moves the absolute time by exactly one 30 Hz frame and hands it to advance(),
        // which works out the step itself.
        void step (ui::AnimatedLogo& logo, float peak = 0.0f, int motion = 0)
        {
            now += 1.0 / 30.0;
            logo.advance (peak, motion, now);
        }
    };

    // The window's background under a see-through component, so a reference
    // image holds opaque pixels only (faint alpha does not survive a PNG).
    juce::Image onBackground (const juce::Image& image)
    {
        // Not cleared, because fillAll covers every pixel before the image is drawn over it.
        juce::Image result (juce::Image::ARGB, image.getWidth(), image.getHeight(), false);
        juce::Graphics g (result);
        g.fillAll (ui::skinColour (0));
        g.drawImageAt (image, 0, 0);
        return result;
    }

    juce::Image paintAt (ui::AnimatedLogo& logo, int w, int h)
    {
        // The bounds must be set before painting, because the logo fits its artwork to its own
        // size.
        logo.setBounds (0, 0, w, h);
        return test::paint (logo);
    }
} // namespace

TEST (BrandHeader, ColourCyclesEveryThirtyTwoSecondsUnderFullMotion)
{
    // The cycle's first two colours, reached at 0 s and at 8 s.
    const auto first = juce::Colour (0xff66c3d2), second = juce::Colour (0xff72dcff);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double time;
        int motion;
        juce::Colour expected;
    };
    // A 32 s cycle: 4 s is halfway between first and second, 16 s and 24 s are later stops, and 32
    // s wraps back to first. 40 s equals 8 s, one period on. Negative, NaN and infinite times give
    // first, and motion 1 or 2 holds first at any time.
    const Case cases[] = {
        { 0.0, 0, first },   { 4.0, 0, first.interpolatedWith (second, 0.5f) },
        { 8.0, 0, second },  { 40.0, 0, second },
        { 16.0, 0, juce::Colour (0xffb395e5) }, { 24.0, 0, juce::Colour (0xffdd8fc8) },
        { 32.0, 0, first },  { -3.0, 0, first },
        { 8.0, 1, first },   { 8.0, 2, first },
        { nan, 0, first },   { std::numeric_limits<double>::infinity(), 0, first },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.time) + " s, motion " + juce::String (c.motion));
        const auto colour = ui::BrandHeader::colourAt (c.time, c.motion);
        EXPECT_TRUE (near (colour, c.expected)) << colour.toDisplayString (true).toStdString();
        // Every colour of the cycle is fully opaque, blends included.
        EXPECT_TRUE (colour.isOpaque());
    }
}

TEST (BrandHeader, IsTheMakersLetteringAndTakesNoClicks)
{
    ui::BrandHeader header;
    EXPECT_EQ (header.getComponentID(), "ui.brand.qeb");
    EXPECT_EQ (header.getTitle(), "Fenwood Mark House & Tone Mill");
    // Both start true, so the two EXPECT_FALSE checks prove the call wrote false into each.
    bool self = true, children = true;
    header.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    EXPECT_TRUE (header.typeface->getName().containsIgnoreCase ("Montserrat"));
    EXPECT_FLOAT_EQ (header.nameFont.getHeight(), 16.0f);
    EXPECT_FLOAT_EQ (header.nameFont.getExtraKerningFactor(), -0.04f);
    EXPECT_FLOAT_EQ (header.subFont.getHeight(), 8.0f);
    EXPECT_EQ (header.colour, juce::Colour (0xff66c3d2));
    // The glyph path fills a 34 px square inset 4 px from the header's corner.
    EXPECT_EQ (header.glyph.getBounds(), juce::Rectangle<float> (4.0f, 4.0f, 34.0f, 34.0f));

    header.setBounds (0, 0, 259, 50);
    const auto texts = test::drawnTexts (header);
    // The recorded strings carry the two lines in capitals without their spaces.
    EXPECT_TRUE (texts.contains ("FENWOODMARK")) << texts.joinIntoString ("|");
    EXPECT_TRUE (texts.contains ("HOUSE&TONEMILL")) << texts.joinIntoString ("|");
}

TEST (BrandHeader, MatchesReferencesInADarkAndALightSkin)
{
    for (const int skin : { 0, 4 })
    {
        test::ScopedSkin scoped (skin);
        ui::BrandHeader header;
        // A fixed point of the cycle, so the reference does not depend on the clock.
        header.colour = ui::BrandHeader::colourAt (12.0, 0);
        header.setBounds (0, 0, 259, 50);
        EXPECT_TRUE (test::matchesReference (onBackground (test::paint (header, 2.0f)), "brand-header-skin-" + juce::String (skin)));
    }
}

TEST (AnimatedLogo, FindsTheLipsOfOurArtworkNearTheMiddle)
{
    ui::AnimatedLogo logo;
    logo.setArtwork (ui::opalMouthArtwork());
    const auto& line = logo.getLipLine();
    // The lip line holds one value per artwork column.
    ASSERT_EQ ((int) line.size(), 414);
    // The detected seam is where the artwork draws it, not the H / 2 fallback.
    for (int x = 41; x < 373; ++x)
    {
        EXPECT_GE (line[(size_t) x], 0.43f * 276.0f) << x;
        EXPECT_LE (line[(size_t) x], 0.58f * 276.0f) << x;
    }
    EXPECT_EQ (logo.getTitle(), "Opal Glass animated lips");
    EXPECT_EQ (logo.getDescription(),
               "Smooth input-level jaw opening and occasional smile, lip bite and kiss. Not phoneme lip-sync.");
}

TEST (AnimatedLogo, LipLineIsTheDarkRowSmoothedOverNineColumns)
{
    struct Case
    {
        int row, x0, x1;
        std::vector<std::pair<int, float>> expected; // column, lip line
    };
    // Rows 25 ((int) 25.8) up to 34 ((int) 34.8) are searched.
    const int w = 100, h = 60; // rows 25 to 33 are searched, 30 is the middle
    // A found row reports its pixel centre, row + 0.5. At column 50 of the left-half case, the
    // nine columns 46 to 54 hold four dark columns at 27.5 and five fallback columns at 30. Column
    // 60 sees only fallback columns (56 to 64), and column 10 only dark ones (6 to 14).
    const Case cases[] = {
        { 30, 0, w, { { 0, 30.5f }, { 50, 30.5f }, { 99, 30.5f } } },
        { 27, 0, w, { { 0, 27.5f }, { 99, 27.5f } } },
        // Dark only on the left half: the right keeps H / 2, the edge blends.
        { 27, 0, 50, { { 10, 27.5f }, { 60, 30.0f }, { 50, (4.0f * 27.5f + 5.0f * 30.0f) / 9.0f } } },
        // Outside the searched band: nothing found.
        { 20, 0, w, { { 0, 30.0f }, { 50, 30.0f } } },
        { 35, 0, w, { { 50, 30.0f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("row " + std::to_string (c.row));
        ui::AnimatedLogo logo;
        logo.setArtwork (darkRow (w, h, c.row, c.x0, c.x1));
        for (const auto& [x, value] : c.expected)
            EXPECT_NEAR (logo.getLipLine()[(size_t) x], value, 1.0e-4f) << "column " << x;
    }

    // A pale or a faint row is not a lip.
    juce::Image pale (juce::Image::ARGB, w, h, true), faint (juce::Image::ARGB, w, h, true);
    for (int x = 0; x < w; ++x)
    {
        // Opaque but too bright to score as a lip.
        pale.setPixelAt (x, 27, juce::Colour (0xffa0a0a0));
        // Dark but only half opaque (alpha 0x80), below what the detection accepts.
        faint.setPixelAt (x, 27, juce::Colour (0x80101010));
    }
    for (const auto& image : { pale, faint })
    {
        ui::AnimatedLogo logo;
        logo.setArtwork (image);
        EXPECT_FLOAT_EQ (logo.getLipLine()[50], 30.0f);
    }
}

TEST (AnimatedLogo, AnInvalidImageChangesNothing)
{
    ui::AnimatedLogo empty;
    empty.setArtwork ({});
    // An invalid image is never taken as the source, so there is no lip line and no title either.
    EXPECT_FALSE (empty.source.isValid());
    EXPECT_TRUE (empty.getLipLine().empty());
    EXPECT_EQ (empty.getTitle(), "");

    ui::AnimatedLogo logo;
    logo.setArtwork (darkRow (100, 60, 27, 0, 100));
    const auto line = logo.getLipLine();
    const auto* pixels = logo.source.getPixelData();
    // Handing an invalid image to a logo that already has artwork keeps its source, its lip line
    // and its warp buffer untouched.
    logo.setArtwork ({});
    EXPECT_EQ (logo.getLipLine(), line);
    EXPECT_EQ (logo.source.getPixelData(), pixels);
    // The warp buffer adds 27 rows above and below the 60-row source.
    EXPECT_EQ (logo.warped.getHeight(), 60 + 2 * 27);
}

TEST (AnimatedLogo, QuietInputPlaysSmileBiteAndKissOneMinuteApart)
{
    ui::AnimatedLogo logo;
    logo.setArtwork (ui::opalMouthArtwork());
    juce::Component owner;
    Clock clock { owner };
    // Each recorded start pairs the gesture's number with the logo's own clock at that step.
    std::vector<std::pair<int, double>> starts; // gesture, clock at its start
    std::vector<double> ends;
    int previous = 0;
    float maxSmile = 0.0f;
    // 200 s of quiet input at 30 frames per second.
    for (int i = 0; i < 30 * 200; ++i)
    {
        clock.step (logo);
        if (logo.getGesture() != previous)
        {
            if (logo.getGesture() != 0)
                starts.emplace_back (logo.getGesture(), logo.getClock());
            else
                ends.push_back (logo.getClock());
            previous = logo.getGesture();
        }
        // Sampled from the first gesture's start until the second one starts, which covers the
        // whole first gesture.
        if (starts.size() == 1)
            maxSmile = std::max (maxSmile, logo.getSmile());
    }
    ASSERT_EQ (starts.size(), 3u);
    ASSERT_GE (ends.size(), 3u);
    const double first = 1.0 / 30.0; // the first step counts one frame
    EXPECT_EQ (starts[0].first, 1);
    EXPECT_EQ (starts[1].first, 2);
    EXPECT_EQ (starts[2].first, 3);
    // The first gesture starts 60 s after the first frame and lasts 2.6 s; the next two follow at
    // 60 s intervals, each within one frame.
    EXPECT_NEAR (starts[0].second, first + 60.0, 1.0 / 30.0);
    EXPECT_NEAR (ends[0] - starts[0].second, 2.6, 1.0 / 30.0);
    EXPECT_NEAR (starts[1].second - starts[0].second, 60.0, 1.0 / 30.0);
    EXPECT_NEAR (starts[2].second - starts[1].second, 60.0, 1.0 / 30.0);
    EXPECT_GT (maxSmile, 0.9f);
    EXPECT_TRUE (logo.isAtRest() || logo.getGesture() != 0);
}

TEST (AnimatedLogo, InputEndsAGestureAndReducedMotionStartsNone)
{
    {
        ui::AnimatedLogo logo;
        juce::Component owner;
        Clock clock { owner };
        // Quiet steps until the first gesture starts, about a minute in.
        while (logo.getGesture() == 0)
            clock.step (logo);
        // One loud frame pushes the envelope over 0.04, which cancels the gesture and opens the
        // jaw.
        clock.step (logo, 0.5f); // loud: the envelope passes 0.04 in one step
        EXPECT_GT (logo.getEnvelope(), 0.04f);
        EXPECT_EQ (logo.getGesture(), 0);
        EXPECT_GT (logo.getOpen(), 0.0f) << "the jaw follows the voice";
    }
    {
        ui::AnimatedLogo logo;
        juce::Component owner;
        Clock clock { owner };
        for (int i = 0; i < 30 * 200; ++i)
        {
            // Motion 1 starts no gesture in 200 s of quiet input.
            clock.step (logo, 0.0f, 1);
            ASSERT_EQ (logo.getGesture(), 0) << "step " << i;
        }
        // Motion 1 still lets the jaw follow the input.
        for (int i = 0; i < 10; ++i)
            clock.step (logo, 0.1f, 1);
        EXPECT_GT (logo.getOpen(), 0.3f);
    }
}

TEST (AnimatedLogo, StaticMotionRestsInOneStepAndStopsRepainting)
{
    ui::AnimatedLogo logo;
    juce::Component owner;
    Clock clock { owner };
    // Twenty frames at a peak of 0.2 leave the jaw open, so the switch to static motion has
    // something to undo.
    for (int i = 0; i < 20; ++i)
        clock.step (logo, 0.2f);
    ASSERT_GT (logo.getOpen(), 0.0f);
    const int before = logo.getRepaintRequests();
    // Motion 2 snaps to rest within one step, asking for exactly one repaint.
    clock.step (logo, 0.2f, 2);
    EXPECT_TRUE (logo.isAtRest());
    EXPECT_EQ (logo.getRepaintRequests(), before + 1);
    // Further static steps change nothing, so they ask for no repaint.
    for (int i = 0; i < 10; ++i)
        clock.step (logo, 0.2f, 2);
    EXPECT_EQ (logo.getRepaintRequests(), before + 1);
    EXPECT_TRUE (logo.isAtRest());

    // A quiet logo at rest under full motion asks for nothing either.
    const int resting = logo.getRepaintRequests();
    // One second of quiet full-motion steps: nothing moves, so nothing is repainted.
    for (int i = 0; i < 30; ++i)
        clock.step (logo);
    EXPECT_EQ (logo.getRepaintRequests(), resting);
}

TEST (AnimatedLogo, StepsAreLimitedToATenthOfASecond)
{
    ui::AnimatedLogo logo;
    // Absolute time 10 s is ignored on the first call, which always counts one frame.
    logo.advance (0.0f, 0, 10.0);
    EXPECT_NEAR (logo.getClock(), 1.0 / 30.0, 1.0e-12) << "the first step counts one frame";
    // A one-second gap is clamped to 0.1 s.
    logo.advance (0.0f, 0, 11.0);
    EXPECT_NEAR (logo.getClock(), 1.0 / 30.0 + 0.1, 1.0e-12);
    logo.advance (0.0f, 0, 5.0);
    EXPECT_NEAR (logo.getClock(), 1.0 / 30.0 + 0.1, 1.0e-12) << "backwards counts 0";
    // The NaN peak leaves the envelope at 0.
    logo.advance (std::numeric_limits<float>::quiet_NaN(), 0, 5.05);
    EXPECT_EQ (logo.getEnvelope(), 0.0f) << "a peak that is not finite is silence";
}

TEST (AnimatedLogo, WarpIsRebuiltOnlyWhenTheValuesChange)
{
    ui::AnimatedLogo logo;
    logo.setArtwork (ui::opalMouthArtwork());
    logo.setAnimatedValues (0.3f, 0.0f, 0.0f, 0.0f);
    // Two updates with unchanged values build the warp only once.
    logo.updateWarp();
    logo.updateWarp();
    EXPECT_EQ (logo.getWarpCount(), 1);
    // Painting with unchanged values reuses the existing warp.
    paintAt (logo, 88, 84);
    EXPECT_EQ (logo.getWarpCount(), 1);
    // A change to any animated value rebuilds the warp at the next paint.
    logo.setAnimatedValues (0.3f, 0.1f, 0.0f, 0.0f);
    paintAt (logo, 88, 84);
    EXPECT_EQ (logo.getWarpCount(), 2);
    // Setting artwork again rebuilds the warp even when the image is the same.
    logo.setArtwork (ui::opalMouthArtwork());
    logo.updateWarp();
    EXPECT_EQ (logo.getWarpCount(), 3) << "new artwork invalidates the warp";

    // The jaw opens the mouth: the middle column has transparent rows at the lip line.
    const int mid = 207;
    const int lip = (int) logo.getLipLine()[mid];
    // The padding is split evenly above and below the 276 artwork rows.
    const int pad = (logo.warped.getHeight() - 276) / 2;
    // Two rows below the seam, in the middle column of the warped image: transparent, because the
    // opening separates the lips there.
    EXPECT_EQ (logo.warped.getPixelAt (mid, lip + pad + 2).getAlpha(), 0);
    EXPECT_GT (logo.warped.getPixelAt (mid, pad + lip - 40).getAlpha(), 200) << "upper lip, lifted";
}

TEST (AnimatedLogo, PaintsTheArtworkUnwarpedAtRestAndTheMouthWhenOpen)
{
    ui::AnimatedLogo logo;
    logo.setArtwork (ui::opalMouthArtwork());
    logo.interior = ui::opalMouthInterior();

    // At rest: exactly the artwork, fitted at (3, 102, 594, 396).
    const auto rest = paintAt (logo, 600, 600);
    juce::Image expected (juce::Image::ARGB, 600, 600, true);
    {
        juce::Graphics g (expected);
        // The artwork's 3 : 2 shape fitted into 600 by 600 with a 3 px side margin: 594 by 396,
        // centred at y = (600 - 396) / 2 = 102.
        g.drawImage (logo.source, { 3.0f, 102.0f, 594.0f, 396.0f }, juce::RectanglePlacement::stretchToFit);
    }
    EXPECT_EQ (test::countDifferences (rest, expected, 0), 0);
    // At rest the artwork is drawn directly, without building a warp.
    EXPECT_EQ (logo.getWarpCount(), 0);

    // Maps the middle column's seam from artwork rows into component pixels, with the same 396 /
    // 276 scale and 102 offset.
    const float lipY = 102.0f + 396.0f * logo.getLipLine()[207] / 276.0f;
    const int x = 300;

    // Barely open: the dark of the mouth, no interior yet.
    logo.setAnimatedValues (0.1f, 0.0f, 0.0f, 0.0f);
    const auto barely = paintAt (logo, 600, 600);
    EXPECT_TRUE (near (test::pixel (barely, x, (int) lipY + 3), juce::Colour (0xff03090d), 2));

    // Half open with a flat interior: the interior at full opacity.
    juce::Image flat (juce::Image::ARGB, 64, 32, false);
    flat.clear (flat.getBounds(), juce::Colour (0xff20c040));
    logo.interior = flat;
    logo.setAnimatedValues (0.5f, 0.0f, 0.0f, 0.0f);
    const auto half = paintAt (logo, 600, 600);
    // Twenty pixels below the seam at half open, the interior shows unblended, within 1.
    EXPECT_TRUE (near (test::pixel (half, x, (int) lipY + 20), juce::Colour (0xff20c040), 1));

    // Without an interior: teeth, pale, under the upper lip.
    logo.interior = {};
    const auto teeth = paintAt (logo, 600, 600);
    int pale = 0;
    for (int y = (int) lipY - 40; y < (int) lipY + 60; ++y)
    {
        const auto c = test::pixel (teeth, x, y);
        // Counts near-white pixels in the middle column, from 40 rows above the seam to 60 below
        // it.
        pale += (c.getRed() > 0xe0 && c.getGreen() > 0xd0 && c.getBlue() > 0xd8) ? 1 : 0;
    }
    EXPECT_GT (pale, 10);
}

TEST (AnimatedLogo, MatchesReferencesAtRestAndOpen)
{
    ui::AnimatedLogo logo;
    logo.setArtwork (ui::opalMouthArtwork());
    logo.interior = ui::opalMouthInterior();
    test::ScopedSkin skin (0);
    // Both references are painted at 176 by 168 on skin 0's background.
    EXPECT_TRUE (test::matchesReference (onBackground (paintAt (logo, 176, 168)), "brand-logo-rest"));
    logo.setAnimatedValues (0.6f, 0.3f, 0.0f, 0.0f);
    EXPECT_TRUE (test::matchesReference (onBackground (paintAt (logo, 176, 168)), "brand-logo-open"));
}

//==============================================================================

TEST (StartupScreen, ClickOrDismissalKeysCompleteItOtherKeysPass)
{
    struct Case
    {
        const char* name;
        // The click case's lambda reports true itself, so only its completes flag tests mouseDown.
        std::function<bool (ui::StartupScreen&)> act; // returns whether the input was consumed
        bool completes;
    };
    const juce::MouseEvent* none = nullptr;
    juce::ignoreUnused (none);
    const Case cases[] = {
        { "escape", [] (auto& s) { return s.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); }, true },
        { "return", [] (auto& s) { return s.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); }, true },
        { "space", [] (auto& s) { return s.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)); }, true },
        { "a", [] (auto& s) { return s.keyPressed (juce::KeyPress ('a')); }, false },
        { "tab", [] (auto& s) { return s.keyPressed (juce::KeyPress (juce::KeyPress::tabKey)); }, false },
        { "click",
          [] (auto& s) {
              s.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, 10.0f }, {},
                                             0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &s, &s, juce::Time(), { 10.0f, 10.0f },
                                             juce::Time(), 1, false));
              return true;
          },
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets a fresh screen. The first advance makes it visible, but as the first
        // visible step it counts no time.
        ui::StartupScreen splash;
        splash.advance (10.0, true, 0);
        // Dismissal keys and the click consume the input; 'a' and tab are passed on.
        EXPECT_EQ (c.act (splash), c.completes);
        // The next step is where completion shows up.
        splash.advance (10.01, true, 0);
        EXPECT_EQ (splash.complete(), c.completes);
    }
}

TEST (StartupScreen, CompletesAfterVisibleTimeOnly)
{
    ui::StartupScreen splash;
    int shown = 0;
    splash.onShown = [&] { ++shown; };

    splash.advance (5.0, false, 0);
    // Hidden steps neither fire onShown nor count time, however far apart.
    splash.advance (50.0, false, 0);
    EXPECT_EQ (shown, 0) << "never seen";
    EXPECT_EQ (splash.getElapsed(), 0.0);

    splash.advance (100.0, true, 0);
    EXPECT_EQ (shown, 1);
    EXPECT_EQ (splash.getElapsed(), 0.0) << "the first visible step counts nothing";
    splash.advance (100.5, true, 0);
    // Going back in time adds nothing: elapsed stays at 0.5.
    splash.advance (90.0, true, 0); // backwards
    EXPECT_DOUBLE_EQ (splash.getElapsed(), 0.5);
    splash.advance (200.0, false, 0); // hidden for a long time
    // The first visible step after hiding counts nothing, so the 100 s gap is lost.
    splash.advance (300.0, true, 0);
    EXPECT_DOUBLE_EQ (splash.getElapsed(), 0.5);
    EXPECT_EQ (shown, 1);

    double now = 300.0;
    // Completes once 1.15 s of visible time has passed; from 0.5 that takes thirteen 0.05 s steps.
    while (splash.getElapsed() < 1.15 - 1.0e-9)
    {
        EXPECT_FALSE (splash.complete());
        now += 0.05;
        splash.advance (now, true, 0);
    }
    EXPECT_TRUE (splash.complete());
    // A NaN time does not undo completion.
    splash.advance (std::numeric_limits<double>::quiet_NaN(), true, 0);
    EXPECT_TRUE (splash.complete());
}

TEST (StartupScreen, ALongStepCountsFullyButAnimatesOneFrame)
{
    ui::StartupScreen splash;
    splash.advance (10.0, true, 0);
    // The full second counts towards completion, but the animation moves only 0.085 s.
    splash.advance (11.0, true, 0);
    EXPECT_DOUBLE_EQ (splash.getElapsed(), 1.0);
    EXPECT_DOUBLE_EQ (splash.getAnimationClock(), 0.085);
    EXPECT_GT (splash.getLogo().getOpen(), 0.0f) << "the logo talks";

    ui::StartupScreen still;
    // Under motion 2 the animation clock never moves, the pulse holds at 0.5 and the logo stays at
    // rest.
    still.advance (10.0, true, 2);
    for (int i = 1; i < 20; ++i)
        still.advance (10.0 + 0.05 * i, true, 2);
    EXPECT_EQ (still.getAnimationClock(), 0.0);
    EXPECT_EQ (still.pulse(), 0.5f);
    EXPECT_TRUE (still.getLogo().isAtRest());
}

TEST (StartupScreen, ScalesTheDesignToFitAndCentresIt)
{
    ui::StartupScreen splash;
    EXPECT_EQ (splash.getComponentID(), "ui.startup");
    EXPECT_EQ (splash.getName(), "Talvery startup");
    EXPECT_EQ (splash.getTitle(), "Talvery");
    EXPECT_EQ (splash.getDescription(), "Voice studio ready. Click to continue.");
    EXPECT_TRUE (splash.isOpaque());
    // The design size is 640 by 420.
    EXPECT_EQ (splash.getBounds(), juce::Rectangle<int> (0, 0, 640, 420));

    splash.setSize (1280, 800);
    // The scale is set by height, because 640 * 1.905 ≈ 1219 still fits in 1280; the translation
    // centres that width.
    const float s = 800.0f / 420.0f;
    EXPECT_NEAR (s, 1.905f, 0.001f);
    const auto t = juce::AffineTransform::scale (s).translated (640.0f - 320.0f * s, 0.0f);
    const auto& logo = splash.getLogo();
    // In design coordinates the logo's centre is x = 192 + 128 = 320, the design's middle.
    EXPECT_EQ (logo.getBounds(), juce::Rectangle<int> (192, 36, 256, 200));
    const auto mapped = logo.getTransform();
    EXPECT_NEAR (mapped.mat00, t.mat00, 1.0e-5f);
    EXPECT_NEAR (mapped.mat02, t.mat02, 1.0e-3f);
    EXPECT_NEAR (mapped.mat12, t.mat12, 1.0e-3f);
    // The logo's middle lands on the window's vertical centre line.
    const auto centre = splash.getLocalArea (&logo, logo.getLocalBounds()).getCentre();
    EXPECT_EQ (centre.x, 640);
}

TEST (StartupScreen, MatchesItsReferenceAt1280By800)
{
    test::ScopedSkin skin (0);
    ui::StartupScreen splash;
    splash.setSize (1280, 800);
    splash.advance (10.0, true, 0);
    // 0.4 s of visible time, painted at half scale.
    splash.advance (10.4, true, 0);
    EXPECT_TRUE (test::matchesReference (test::paint (splash, 0.5f), "startup-1280x800"));
}

TEST (StartupScreen, ANeverShownWindowLeavesTheSplashForTheNextOne)
{
    test::ScopedEnvironment environment;
    environment.vst3 = true;
    environment.showing = false;
    test::Window window;
    auto& editor = window.open();
    ASSERT_NE (editor.startup, nullptr);
    // Sixty 33 ms ticks, about 2 s, is far more than the 1.15 s the splash needs; it stays only
    // because the window is never seen.
    for (int i = 0; i < 60; ++i)
    {
        environment.ms += 33.0;
        editor.timerCallback();
    }
    EXPECT_NE (editor.startup, nullptr) << "waits to be seen";
    // The processor still records the splash as unseen, so the next editor it opens shows it
    // again.
    EXPECT_FALSE (window.processor->startupShown);

    environment.showing = true;
    auto& next = window.open();
    ASSERT_NE (next.startup, nullptr);
    // The first tick while showing marks the splash as seen on the processor.
    next.timerCallback();
    EXPECT_TRUE (window.processor->startupShown);
    // Any editor opened after that starts without the splash.
    EXPECT_EQ (window.open().startup, nullptr) << "shown once";
}
} // namespace talvery
