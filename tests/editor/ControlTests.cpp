// The shared controls: module box, dial, choice, vector pad and peak meter.
#include "editor/Controls.h"
#include "support/EditorHarness.h"

#include <vector>

namespace talvery::ui
{
namespace
{
// Sets the top byte to 0xff, so a 24-bit RGB value becomes a fully opaque colour that can be
// compared with painted pixels and palette colours; alpha bits already in rgb are kept by the OR.
juce::Colour opaqueRgb (std::uint32_t rgb) { return juce::Colour (0xff000000u | rgb); }

//==============================================================================
// PeakMeter

TEST (PeakMeter, AClipShowsForSixtyFeedsThenTheFlooredLevel)
{
    // A peak of exactly 1.0 already counts as a clip. The countdown lasts 60 feeds in all, so the
    // 59 silent feeds below must still read CLIP.
    PeakMeter meter;
    meter.feed (1.0f);
    EXPECT_EQ (meter.readout(), "CLIP");

    for (int feed = 1; feed <= 59; ++feed)
    {
        meter.feed (0.0f);
        ASSERT_EQ (meter.readout(), "CLIP") << "silent feed " << feed;
    }

    // On the 60th silent feed the countdown reaches zero. The level has decayed by 0.83 per feed,
    // to about 1.0 x 0.83^60 ≈ 1.4e-5. That is below 0.001 (-60 dB), so the readout shows the
    // floor.
    meter.feed (0.0f);
    EXPECT_EQ (meter.getClipCountdown(), 0);
    EXPECT_LT (meter.getLevel(), 0.001f);
    EXPECT_EQ (meter.readout(), "-60.0 dBFS");

    // Anything at or above full scale is a clip.
    meter.feed (1.7f);
    // A peak above full scale restarts the countdown at its full 60, the same as a peak of 1.0.
    EXPECT_EQ (meter.getClipCountdown(), 60);
    EXPECT_EQ (meter.readout(), "CLIP");
}

TEST (PeakMeter, LevelAndHoldDecayAtTheirOwnRates)
{
    PeakMeter meter;
    EXPECT_EQ (meter.readout(), "-60.0 dBFS");

    // The level falls by 0.83 per feed and the hold by 0.98 per feed: 0.5 -> 0.415 -> 0.34445 and
    // 0.5 -> 0.49 -> 0.4802. A peak of 0.5 reads -6.0 because 20 log10 0.5 ≈ -6.02.
    const std::vector<std::pair<float, float>> expected { { 0.5f, 0.5f }, { 0.415f, 0.49f }, { 0.34445f, 0.4802f } };
    meter.feed (0.5f);
    EXPECT_EQ (meter.readout(), "-6.0 dBFS");

    for (size_t i = 0; i < expected.size(); ++i)
    {
        // The first row checks the values right after the 0.5 peak. Each later row feeds silence
        // first, so it shows one more step of decay.
        if (i > 0)
            meter.feed (0.0f);

        EXPECT_NEAR (meter.getLevel(), expected[i].first, 1e-6f) << "feed " << i;
        EXPECT_NEAR (meter.getHold(), expected[i].second, 1e-6f) << "feed " << i;
    }

    // A louder peak lifts both at once; a quieter one lifts neither.
    meter.feed (0.8f);
    EXPECT_FLOAT_EQ (meter.getLevel(), 0.8f);
    EXPECT_FLOAT_EQ (meter.getHold(), 0.8f);
    // 0.1 is below both the level and the hold, so each only decays: the level to 0.664 and the
    // hold to 0.784.
    meter.feed (0.1f);
    EXPECT_FLOAT_EQ (meter.getLevel(), 0.8f * 0.83f);
    EXPECT_FLOAT_EQ (meter.getHold(), 0.8f * 0.98f);
}

TEST (PeakMeter, ReadoutRoundsToOneDecimalAndNeverShowsMinusZero)
{
    // Zero, negative and tiny peaks all show the -60.0 floor. 0.25 is -12.04 dB and shows -12.0.
    // 0.993 is about -0.061 dB and shows -0.1. The last case is just above -60 dB (about -59.999)
    // and still rounds to -60.0.
    const std::vector<std::pair<float, juce::String>> cases {
        { 0.0f, "-60.0 dBFS" },   { -0.5f, "-60.0 dBFS" },  { 1.0e-6f, "-60.0 dBFS" },
        { 0.001f, "-60.0 dBFS" }, { 0.1f, "-20.0 dBFS" },   { 0.25f, "-12.0 dBFS" },
        { 0.993f, "-0.1 dBFS" },  { 0.999f, "0.0 dBFS" }, // -0.0087 dB rounds to zero, shown unsigned
        { 1.0e-3f * 1.0001f, "-60.0 dBFS" },
    };

    for (const auto& [peak, text] : cases)
    {
        PeakMeter meter;
        meter.feed (peak);
        EXPECT_EQ (meter.readout(), text) << peak;
    }
}

TEST (PeakMeter, ANonFiniteLevelIsAClipThatDecaysAway)
{
    // Infinity and NaN are each treated as a clip. The stored level stays finite, so after the
    // 60-feed countdown the readout falls back to the floor and not to a non-finite number.
    for (const auto peak : { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
    {
        PeakMeter meter;
        meter.feed (peak);
        EXPECT_EQ (meter.readout(), "CLIP");
        EXPECT_TRUE (std::isfinite (meter.getLevel()));

        for (int i = 0; i < 60; ++i)
            meter.feed (0.0f);

        EXPECT_EQ (meter.readout(), "-60.0 dBFS");
    }
}

struct MeterPixels
{
    // The meter is painted at 200 x 12, and its pixels are sampled on row 6, the vertical middle.
    static constexpr int width = 200, height = 12, row = 6;

    // The bar's gradient runs over the whole width.
    static juce::Colour gradientAt (int x, juce::Colour end)
    {
        // Samples the gradient at the pixel centre. For example, x = 131 gives (131 + 0.5) / 200 =
        // 0.6575 of the way from skinColour (7) to end.
        return skinColour (7).interpolatedWith (end, (static_cast<float> (x) + 0.5f) / static_cast<float> (width));
    }
};

TEST (PeakMeter, TheBarSpansTheLevelOnTheSixtyDecibelScale)
{
    test::ScopedSkin skin (0);
    PeakMeter meter;
    meter.setSize (MeterPixels::width, MeterPixels::height);
    const auto track = skinColour (3);

    // 0.1 is -20 dB: two thirds of the width (133.3 units).
    meter.feed (0.1f);
    auto image = test::paint (meter);
    EXPECT_FALSE (test::differs (image.getPixelAt (131, MeterPixels::row), MeterPixels::gradientAt (131, skinColour (8)), 2));
    EXPECT_FALSE (test::differs (image.getPixelAt (135, MeterPixels::row), track, 0));

    // The hold mark: after three quiet feeds the hold (0.1 x 0.98^3, -20.5 dB)
    // sits right of the level (0.1 x 0.83^3, -24.9 dB).
    for (int i = 0; i < 3; ++i)
        meter.feed (0.0f);

    image = test::paint (meter);
    // The test maps dB to x the same way as the bar. The hold is 0.1 x 0.98^3 ≈ 0.0941, or -20.53
    // dB, which gives 131.6 and truncates to 131. The level is about 0.0572, or -24.85 dB, which
    // ends at about 117.2, so the mark is clear of the bar by more than 3 units.
    const auto holdX = static_cast<int> ((PeakMeter::decibels (meter.getHold()) + 60.0f) / 60.0f * MeterPixels::width);
    const auto levelEnd = (PeakMeter::decibels (meter.getLevel()) + 60.0f) / 60.0f * MeterPixels::width;
    ASSERT_GT (static_cast<float> (holdX), levelEnd + 3.0f);
    EXPECT_EQ (holdX, 131);
    // The hold mark is drawn in skinColour (5). Two pixels to its right the track shows again, so
    // the mark is narrower than that.
    EXPECT_FALSE (test::differs (image.getPixelAt (holdX, MeterPixels::row), skinColour (5), 0));
    EXPECT_FALSE (test::differs (image.getPixelAt (holdX + 2, MeterPixels::row), track, 0));

    // Below -60 dB no bar is drawn.
    PeakMeter quiet;
    quiet.setSize (MeterPixels::width, MeterPixels::height);
    // 1e-4 is -80 dB, below the -60 dB floor, so even pixel 5 must show the bare track.
    quiet.feed (1.0e-4f);
    EXPECT_FALSE (test::differs (test::paint (quiet).getPixelAt (5, MeterPixels::row), track, 0));
}

TEST (PeakMeter, TheBarEndsInAmberOnlyWhileTheClipMarkLasts)
{
    // In each of skins 0, 4 and 9, x = 196 lies near the right end of a full bar. A clip ends the
    // gradient in skinColour (9). A peak of 0.999 (about -0.0087 dB) is not a clip and ends in
    // skinColour (8).
    for (const int skinNumber : { 0, 4, 9 })
    {
        test::ScopedSkin skin (skinNumber);
        SCOPED_TRACE (skinNumber);
        const auto x = MeterPixels::width - 4;

        PeakMeter clipped;
        clipped.setSize (MeterPixels::width, MeterPixels::height);
        clipped.feed (1.0f);
        const auto clipImage = test::paint (clipped);
        EXPECT_FALSE (test::differs (clipImage.getPixelAt (x, MeterPixels::row), MeterPixels::gradientAt (x, skinColour (9)), 2));

        PeakMeter loud;
        loud.setSize (MeterPixels::width, MeterPixels::height);
        loud.feed (0.999f);
        const auto loudImage = test::paint (loud);
        EXPECT_FALSE (test::differs (loudImage.getPixelAt (x, MeterPixels::row), MeterPixels::gradientAt (x, skinColour (8)), 2));
        // Requiring a difference above 8 makes sure the two end colours can really be told apart
        // in every tested skin, so the two checks above cannot both pass by chance.
        EXPECT_TRUE (test::differs (loudImage.getPixelAt (x, MeterPixels::row), clipImage.getPixelAt (x, MeterPixels::row), 8));
    }
}

//==============================================================================
// VectorPad

juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position)
{
    // Builds a one-click mouse event with no modifiers from the main mouse source. The component
    // is both the event and the originating component, so the position is in the pad's own
    // coordinates.
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {},
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                             now, position, now, 1, false);
}

struct PadFixture : ::testing::Test
{
    // At 756 x 191 the active area is 726 x 161 units. onMove records every reported position, so
    // the tests can check how many callbacks one gesture makes and what they carry.
    PadFixture()
    {
        pad.setSize (756, 191);
        pad.onMove = [this] (float x, float y) { moves.emplace_back (x, y); };
    }

    State state;
    VectorPad pad { state };
    std::vector<std::pair<float, float>> moves;
};

TEST_F (PadFixture, ClicksMapTheAreaInsetFifteenUnitsOntoZeroToHundred)
{
    struct Case
    {
        float x, y, expectedX, expectedY;
    };

    // The active area is (15, 15) .. (741, 176): 726 x 161 units.
    const std::vector<Case> cases {
        { 15.0f, 15.0f, 0.0f, 0.0f },           { 741.0f, 176.0f, 100.0f, 100.0f },
        { 378.0f, 95.5f, 50.0f, 50.0f },         { 15.0f + 72.6f, 176.0f, 10.0f, 100.0f },
        { -40.0f, -3.0f, 0.0f, 0.0f },           { 900.0f, 400.0f, 100.0f, 100.0f },
        { 741.0f, 15.0f + 16.1f, 100.0f, 10.0f }, // y grows downwards
    };

    for (const auto& c : cases)
    {
        moves.clear();
        pad.mouseDown (mouseAt (pad, { c.x, c.y }));
        // Each press reports exactly one move.
        ASSERT_EQ (moves.size(), 1u);
        EXPECT_NEAR (moves[0].first, c.expectedX, 1e-4f) << c.x << ", " << c.y;
        EXPECT_NEAR (moves[0].second, c.expectedY, 1e-4f) << c.x << ", " << c.y;
    }

    moves.clear();
    // A drag maps the same way as a press: (378, 55.25) -> (363 / 726, 40.25 / 161) = (50, 25).
    pad.mouseDrag (mouseAt (pad, { 15.0f + 363.0f, 15.0f + 40.25f }));
    ASSERT_EQ (moves.size(), 1u);
    EXPECT_NEAR (moves[0].first, 50.0f, 1e-4f);
    EXPECT_NEAR (moves[0].second, 25.0f, 1e-4f);
}

TEST_F (PadFixture, APadNoLargerThanItsInsetsStillReportsFiniteEnds)
{
    // At 30 x 20 the 15-unit insets leave no width and a negative height. The clicks must still
    // give finite values pinned to 0 or 100, not NaN or infinity.
    pad.setSize (30, 20);
    pad.mouseDown (mouseAt (pad, { 15.0f, 15.0f }));
    pad.mouseDown (mouseAt (pad, { 29.0f, 3.0f }));
    ASSERT_EQ (moves.size(), 2u);

    for (const auto& [x, y] : moves)
    {
        EXPECT_TRUE (x == 0.0f || x == 100.0f) << x;
        EXPECT_TRUE (y == 0.0f || y == 100.0f) << y;
    }
}

TEST_F (PadFixture, ArrowKeysMoveFromTheStateAndOtherKeysPassThrough)
{
    struct Case
    {
        float startX, startY;
        int key;
        bool shift;
        float expectedX, expectedY;
    };

    // Arrow keys move 1 unit and Shift+arrow moves 0.1. Up lowers y because y grows downwards. The
    // results are clamped, so 99.95 + 0.1 gives 100, 0.5 - 1 gives 0, and up from y 0 stays at 0.
    const std::vector<Case> cases {
        { 50.0f, 50.0f, juce::KeyPress::leftKey, false, 49.0f, 50.0f },
        { 50.0f, 50.0f, juce::KeyPress::rightKey, false, 51.0f, 50.0f },
        { 50.0f, 50.0f, juce::KeyPress::upKey, false, 50.0f, 49.0f },
        { 50.0f, 50.0f, juce::KeyPress::downKey, false, 50.0f, 51.0f },
        { 50.0f, 50.0f, juce::KeyPress::downKey, true, 50.0f, 50.1f },
        { 99.95f, 20.0f, juce::KeyPress::rightKey, true, 100.0f, 20.0f },
        { 0.5f, 0.0f, juce::KeyPress::leftKey, false, 0.0f, 0.0f },
        { 3.0f, 0.0f, juce::KeyPress::upKey, false, 3.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        // The start is set in the state before each key, so the step is taken from the state and
        // not from the pad's last reported move.
        state.set (vectorX, c.startX);
        state.set (vectorY, c.startY);
        moves.clear();
        const juce::KeyPress key (c.key, c.shift ? juce::ModifierKeys::shiftModifier : 0, 0);
        // A handled arrow key returns true and reports exactly one move.
        EXPECT_TRUE (pad.keyPressed (key));
        ASSERT_EQ (moves.size(), 1u);
        EXPECT_NEAR (moves[0].first, c.expectedX, 1e-4f) << key.getTextDescription();
        EXPECT_NEAR (moves[0].second, c.expectedY, 1e-4f) << key.getTextDescription();
        EXPECT_GE (moves[0].first, 0.0f);
        EXPECT_LE (moves[0].first, 100.0f);
    }

    moves.clear();

    // Other keys return false, so the pad does not consume them, and they report no move.
    for (const auto& key : { juce::KeyPress ('a'), juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::tabKey),
                             juce::KeyPress (juce::KeyPress::pageUpKey), juce::KeyPress (juce::KeyPress::homeKey) })
        EXPECT_FALSE (pad.keyPressed (key)) << key.getTextDescription();

    EXPECT_TRUE (moves.empty());
}

TEST_F (PadFixture, CarriesItsIdNameAndDescriptionAndTakesFocus)
{
    EXPECT_EQ (pad.getComponentID(), "ui.vector.pad");
    EXPECT_EQ (pad.getName(), "Vector voice scene position");
    EXPECT_EQ (pad.getDescription(), "Use arrow keys or drag to change four scene weights. Interface only.");
    EXPECT_TRUE (pad.getWantsKeyboardFocus());
    EXPECT_FLOAT_EQ (pad.glow, 0.55f);

    // Assistive technology reads the position; the arrow keys move it.
    state.set (vectorX, 35.0f);
    state.set (vectorY, 60.0f);
    // The pad is exposed as a group with a read-only value. The value is the state's position with
    // one decimal per axis, so assistive technology can read the position but not set it.
    const auto handler = pad.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::group);
    ASSERT_NE (handler->getValueInterface(), nullptr);
    EXPECT_TRUE (handler->getValueInterface()->isReadOnly());
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "X 35.0, Y 60.0");
}

TEST_F (PadFixture, SkinNineTintsTheBottomRightWithItsFixedColour)
{
    // Glow is turned off so the outer rings do not tint the sampled pixels. The inner rectangle is
    // inset 1 unit on each side of the 756 x 191 pad, and (px, py) lies 4 units inside its
    // bottom-right corner.
    pad.glow = 0.0f;
    const int ix = 1, iy = 1, iw = 754, ih = 189;
    const int px = ix + iw - 4, py = iy + ih - 4;

    {
        // Skin 9 paints a fixed colour at the bottom-right instead of the mix of skinColour (2)
        // into skinColour (7) at 0.16. The check below shows that the mix differs from the fixed
        // colour by more than 20, so this test can tell the two apart.
        test::ScopedSkin skin (9);
        const auto image = test::paint (pad);
        EXPECT_FALSE (test::differs (image.getPixelAt (px, py), opaqueRgb (0x142a3c), 2)) << image.getPixelAt (px, py).toDisplayString (false);
        // The mix every other skin uses would differ clearly here.
        EXPECT_TRUE (test::differs (skinColour (2).interpolatedWith (skinColour (7), 0.16f), opaqueRgb (0x142a3c), 20));
    }

    // In the other skins the bottom-right is the 0.16 mix, and the top-left, at (4, 61), is the
    // field colour.
    for (const int skinNumber : { 0, 4 })
    {
        test::ScopedSkin skin (skinNumber);
        const auto image = test::paint (pad);
        EXPECT_FALSE (test::differs (image.getPixelAt (px, py), skinColour (2).interpolatedWith (skinColour (7), 0.16f), 2))
            << skinNumber;
        // And the top-left starts at the field colour.
        EXPECT_FALSE (test::differs (image.getPixelAt (ix + 3, iy + 60), skinColour (3), 3)) << skinNumber;
    }
}

TEST_F (PadFixture, CornersShowTheirScenesAndWeights)
{
    // The weights are bilinear in the position: A = (1 - x)(1 - y), B = x(1 - y), C = (1 - x)y and
    // D = xy. At x 0.35, y 0.5 this gives 32.5%, 17.5%, 32.5% and 17.5%. Each scene value picks a
    // name: 7 is Dub, 6 HardTune, 0 Human and 3 Choir.
    state.set (sceneA, 7.0f);
    state.set (sceneB, 6.0f);
    state.set (sceneC, 0.0f);
    state.set (sceneD, 3.0f);
    state.set (vectorX, 35.0f);
    state.set (vectorY, 50.0f);

    const auto texts = test::drawnTexts (pad);
    // The texts are drawn as "VECTOR" and then, for each corner A to D, its letter, scene name and
    // weight, which makes 13 texts.
    const juce::StringArray expected { "VECTOR", "A", "Dub", "32.5%", "B", "HardTune", "17.5%",
                                       "C", "Human", "32.5%", "D", "Choir", "17.5%" };
    EXPECT_EQ (texts.joinIntoString ("|"), expected.joinIntoString ("|"));

    // Every name by its scene value, and whole weights keep their decimal.
    const juce::StringArray names { "Human", "Robot", "Deep", "Choir", "Radio", "Air", "HardTune", "Dub" };

    for (int scene = 0; scene < 8; ++scene)
    {
        // At (100, 100) corner D takes all the weight. Text 11 is D's name, text 12 is its weight,
        // and text 3 is A's weight, which drops to 0.0%. Whole weights are still shown with one
        // decimal.
        state.set (sceneD, static_cast<float> (scene));
        state.set (vectorX, 100.0f);
        state.set (vectorY, 100.0f);
        const auto corners = test::drawnTexts (pad);
        ASSERT_EQ (corners.size(), 13);
        EXPECT_EQ (corners[11], names[scene]);
        EXPECT_EQ (corners[12], "100.0%");
        EXPECT_EQ (corners[3], "0.0%");
    }
}

TEST_F (PadFixture, ThePuckFollowsTheStateAndTheGlowFraction)
{
    test::ScopedSkin skin (0);
    // Position (0, 100) puts the puck centre at the bottom-left of the active area, (15, 176).
    // Position (100, 0) puts it at the top-right, (741, 15).
    state.set (vectorX, 0.0f);
    state.set (vectorY, 100.0f);
    auto image = test::paint (pad);

    // Centre dot at (1 + 14, 1 + 14 + 161) = (15, 176), in text colour.
    EXPECT_FALSE (test::differs (image.getPixelAt (15, 176), skinColour (5), 2));

    state.set (vectorX, 100.0f);
    state.set (vectorY, 0.0f);
    image = test::paint (pad);
    EXPECT_FALSE (test::differs (image.getPixelAt (741, 15), skinColour (5), 2));
    // The puck body, 8 units from its centre, in the raised panel colour.
    EXPECT_FALSE (test::differs (image.getPixelAt (741 - 8, 15), skinColour (2), 2));

    // Glow 0 leaves the outer rings out; full glow tints them.
    pad.glow = 0.0f;
    // Pixel (722, 15), 19 units from the centre, lies in the outer rings. They are not drawn at
    // glow 0 and are tinted at glow 1, so the two paints differ by more than 3.
    const auto dark = test::paint (pad).getPixelAt (741 - 19, 15);
    pad.glow = 1.0f;
    const auto lit = test::paint (pad).getPixelAt (741 - 19, 15);
    EXPECT_TRUE (test::differs (dark, lit, 3));
}

//==============================================================================
// Dial

TEST (Dial, IsSetUpFromItsRegistryRow)
{
    // The row for voicePitch gives a range of -12..12, a step of 0.1 and a default of 0.
    Dial dial (spec (voicePitch));
    auto& s = dial.slider;

    EXPECT_EQ (dial.row, &spec (voicePitch));
    EXPECT_EQ (s.getComponentID(), "ui.voice.pitch");
    EXPECT_EQ (s.getName(), "Pitch");
    EXPECT_EQ (s.getTitle(), "Pitch");
    EXPECT_DOUBLE_EQ (s.getMinimum(), -12.0);
    EXPECT_DOUBLE_EQ (s.getMaximum(), 12.0);
    // The row stores its step as a float, so the slider's interval is 0.1f widened to double, not
    // the double 0.1.
    EXPECT_DOUBLE_EQ (s.getInterval(), static_cast<double> (0.1f));
    EXPECT_DOUBLE_EQ (s.getValue(), 0.0);
    EXPECT_EQ (s.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (s.isTextBoxEditable());
    EXPECT_EQ (s.getTextBoxWidth(), 72);
    EXPECT_EQ (s.getTextBoxHeight(), 21);
    EXPECT_EQ (s.getTextValueSuffix(), " st");
    EXPECT_EQ (s.getNumDecimalPlacesToDisplay(), 1);
    EXPECT_EQ (s.getTextFromValue (-4.5), "-4.5 st");
    EXPECT_TRUE (s.isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ (s.getDoubleClickReturnValue(), 0.0);
    // A drag of 180 pixels covers the full range. Velocity mode is off, so drag speed does not
    // change the step.
    EXPECT_EQ (s.getMouseDragSensitivity(), 180);
    EXPECT_FALSE (s.getVelocityBasedMode());
    EXPECT_TRUE (s.getWantsKeyboardFocus());
    EXPECT_EQ (s.getTooltip(),
               "Pitch - connected to local audio processing and host automation. Double-click to reset.");
}

TEST (Dial, ShowsDecimalsByStepAndStartsAtTheDefault)
{
    // Every registry row: one decimal below a step of 1, none from 1 up.
    for (const auto& row : specifications())
    {
        Dial dial (row);
        // For every row: one decimal below a step of 1 and none at or above it, a starting value
        // equal to the row default, and an ID of "ui." + row id.
        EXPECT_EQ (dial.slider.getNumDecimalPlacesToDisplay(), row.step < 1.0f ? 1 : 0) << row.id;
        EXPECT_EQ (static_cast<float> (dial.slider.getValue()), row.defaultValue) << row.id;
        EXPECT_EQ (dial.slider.getComponentID(), juce::String ("ui.") + row.id);
    }

    // A step-1 row with a unit shows whole numbers.
    const auto* wholeRow = [] {
        // Picks the first row with a step of 1, a non-empty unit and a range of at least 10, so
        // minimum + 3 is a valid value.
        for (const auto& row : specifications())
            if (row.step == 1.0f && juce::String (row.unit).isNotEmpty() && row.maximum - row.minimum >= 10.0f)
                return &row;
        return static_cast<const Spec*> (nullptr);
    }();
    ASSERT_NE (wholeRow, nullptr);
    Dial whole (*wholeRow);
    // The text is the rounded whole number followed directly by the row's UTF-8 unit, with no
    // decimals.
    EXPECT_EQ (whole.slider.getTextFromValue (wholeRow->minimum + 3.0f),
               juce::String (juce::roundToInt (wholeRow->minimum + 3.0f)) + juce::String::fromUTF8 (wholeRow->unit));
}

TEST (Dial, CaptionAboveAndSliderBelow)
{
    Dial dial (spec (voicePitch));
    dial.setSize (90, 120);
    // A 17-unit caption band sits on top and the slider fills the rest. When the Dial is shorter
    // than the band, the slider's height is clamped at 0 and does not go negative.
    EXPECT_EQ (dial.slider.getBounds(), juce::Rectangle<int> (0, 17, 90, 103));
    dial.setSize (90, 10);
    EXPECT_EQ (dial.slider.getBounds(), juce::Rectangle<int> (0, 17, 90, 0));

    dial.setSize (90, 120);
    const auto texts = test::drawnTexts (dial);
    ASSERT_FALSE (texts.isEmpty());
    EXPECT_EQ (texts[0], "Pitch");
}

//==============================================================================
// Choice

TEST (Choice, NumbersItemsFromOneAndSizesItsMenu)
{
    Choice choice ("Scale", items ({ "Minor", "Major", "Harmonic minor" }), "ui.test.scale");
    auto& menu = choice.menu;

    // Item IDs start at 1, so index 2 has ID 3, and the first item is selected from the start.
    EXPECT_EQ (menu.getNumItems(), 3);
    EXPECT_EQ (menu.getSelectedId(), 1);
    EXPECT_EQ (menu.getItemText (2), "Harmonic minor");
    menu.setSelectedItemIndex (2, juce::dontSendNotification);
    EXPECT_EQ (menu.getSelectedId(), 3);

    EXPECT_EQ (menu.getName(), "Scale");
    EXPECT_EQ (menu.getComponentID(), "ui.test.scale");
    EXPECT_EQ (menu.getTooltip(), "Scale - interface setting");
    EXPECT_TRUE (menu.isVisible());

    choice.setSize (200, 45);
    // Below the 17-unit caption the menu's height is clamped at 1, not 0: 19 gives 2, and 18 and 5
    // both give 1.
    EXPECT_EQ (menu.getBounds(), juce::Rectangle<int> (0, 17, 200, 28));
    choice.setSize (200, 19);
    EXPECT_EQ (menu.getBounds(), juce::Rectangle<int> (0, 17, 200, 2));
    choice.setSize (200, 18);
    EXPECT_EQ (menu.getBounds(), juce::Rectangle<int> (0, 17, 200, 1));
    choice.setSize (200, 5);
    EXPECT_EQ (menu.getBounds().getHeight(), 1);

    choice.setSize (200, 45);
    const auto texts = test::drawnTexts (choice);
    ASSERT_FALSE (texts.isEmpty());
    EXPECT_EQ (texts[0], "Scale");
}

TEST (Items, KeepsOrderAndUtf8)
{
    const auto list = items ({ "Granat studyjny", "Sza\xc5\x82wia", "Len" });
    // The items keep their input order. The two-byte UTF-8 sequence counts as one character, so
    // the 8 bytes give a length of 7. An empty list gives an empty array.
    ASSERT_EQ (list.size(), 3);
    EXPECT_EQ (list[1], juce::String (juce::CharPointer_UTF8 ("Sza\xc5\x82wia")));
    EXPECT_EQ (list[1].length(), 7);
    EXPECT_EQ (list[2], "Len");
    EXPECT_TRUE (items ({}).isEmpty());

    static constexpr const char* table[] { "C", "C#", "D" };
    // A static array of C strings is accepted as well.
    EXPECT_EQ (items (table).joinIntoString (","), "C,C#,D");
}

TEST (ButtonStyle, SetsTextNameIdFocusAndTheSkinsBlue)
{
    test::ScopedSkin skin (6);
    juce::TextButton button;
    // Focus is turned off first, which shows that buttonStyle turns it back on.
    button.setWantsKeyboardFocus (false);
    buttonStyle (button, "Load preset", "ui.header.load");
    EXPECT_EQ (button.getButtonText(), "Load preset");
    EXPECT_EQ (button.getName(), "Load preset");
    EXPECT_EQ (button.getComponentID(), "ui.header.load");
    EXPECT_TRUE (button.getWantsKeyboardFocus());
    EXPECT_TRUE (button.isColourSpecified (juce::TextButton::buttonOnColourId));
    // The "on" colour is entry 7 of the current skin's palette, made opaque.
    EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), opaqueRgb (skinPalettes[6].colours[7]));
}

//==============================================================================
// Module

TEST (Module, PlacesResetAndAHiddenPowerToggle)
{
    test::ScopedSkin skin (0);
    Module module ("Pitch & Scale", blue);
    module.setSize (300, 200);

    EXPECT_EQ (module.getName(), "Pitch & Scale");
    // At 300 wide the power slot ends 9 units from the right edge (261 + 30 = 291), and reset ends
    // 7 units before it (201 + 53 = 254). Both sit at y 9 with a height of 23. Power keeps its
    // bounds even while it is hidden.
    EXPECT_EQ (module.reset.getBounds(), juce::Rectangle<int> (201, 9, 53, 23));
    EXPECT_EQ (module.power.getBounds(), juce::Rectangle<int> (261, 9, 30, 23));
    EXPECT_TRUE (module.reset.isVisible());
    EXPECT_FALSE (module.power.isVisible());
    // Power is child 0 and reset is child 1.
    EXPECT_EQ (module.getChildComponent (0), &module.power);
    EXPECT_EQ (module.getChildComponent (1), &module.reset);

    module.showPower = true;
    // The setSize re-lays out the buttons after showPower is set, so power becomes visible. At 400
    // wide both buttons move right by exactly 100.
    module.setSize (400, 200);
    EXPECT_TRUE (module.power.isVisible());
    EXPECT_EQ (module.power.getBounds(), juce::Rectangle<int> (361, 9, 30, 23));
    EXPECT_EQ (module.reset.getBounds(), juce::Rectangle<int> (301, 9, 53, 23));
}

TEST (Module, ResetAndPowerAreSetUpForTheirOwner)
{
    test::ScopedSkin skin (7);
    Module module ("Character & Creative", amber);
    auto& reset = module.reset;

    EXPECT_EQ (reset.getButtonText(), "Reset");
    EXPECT_EQ (reset.getName(), "Reset");
    EXPECT_EQ (reset.getComponentID(), "ui.module.reset");
    EXPECT_TRUE (reset.getWantsKeyboardFocus());
    EXPECT_EQ (reset.getTooltip(), "Restore this module's default sound settings.");
    // Reset's "on" colour is palette entry 7 and power's is entry 9, both taken from the skin that
    // is active when the Module is built.
    EXPECT_EQ (reset.findColour (juce::TextButton::buttonOnColourId), opaqueRgb (skinPalettes[7].colours[7]));

    EXPECT_EQ (module.power.findColour (juce::TextButton::buttonOnColourId), opaqueRgb (skinPalettes[7].colours[9]));
    // A click toggles power, and power starts hidden.
    EXPECT_TRUE (module.power.getClickingTogglesState());
    EXPECT_FALSE (module.showPower);
}

TEST (Module, PaintsItsTitleInUpperCaseAndTheDotInTheCurrentAccent)
{
    test::ScopedSkin skin (0);
    // A fixed look is used so the drawn texts and pixels depend only on the skin.
    test::FixedLook look;
    Module module ("Pitch & Scale", violet);
    module.setSize (300, 160);
    module.setLookAndFeel (&look);

    const auto texts = test::drawnTexts (module);
    // The title is recorded in upper case, as "PITCH&SCALE".
    EXPECT_TRUE (texts.contains ("PITCH&SCALE")) << texts.joinIntoString ("|");

    // The 4-unit dot at (17, 18): pixel (18, 19) lies wholly inside it.
    EXPECT_FALSE (test::differs (test::paint (module).getPixelAt (18, 19), violet(), 1));
    // The title band's rule at y 38.
    EXPECT_TRUE (test::differs (test::paint (module).getPixelAt (150, 38), test::paint (module).getPixelAt (150, 45), 1));

    // The skin is switched by writing it directly, refreshing the look's colours and then
    // refreshing the module. After this, the dot and power's "on" colour both follow palette 4
    // entry 8 instead of the violet accent.
    detail::selectedSkin = 4;
    look.refreshSkinColours();
    refreshComponentSkin (module, SkinId::granat);
    const auto after = test::paint (module);
    EXPECT_FALSE (test::differs (after.getPixelAt (18, 19), opaqueRgb (skinPalettes[4].colours[8]), 1));
    // The power toggle's "on" colour was carried over to the new skin.
    EXPECT_EQ (module.power.findColour (juce::TextButton::buttonOnColourId), opaqueRgb (skinPalettes[4].colours[8]));

    // The look is detached so the module no longer points at the local look.
    module.setLookAndFeel (nullptr);
}
} // namespace
} // namespace talvery::ui
