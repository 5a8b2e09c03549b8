// The home page's vector voice lens: geometry, mapping, keys, animation,
// cached layers and its look against a committed reference.
#include "editor/HaloAssets.h"
#include "editor/LensPad.h"
#include "support/EditorHarness.h"

#include <cmath>
#include <vector>

namespace talvery::ui
{
namespace
{
// The mouse event has the pad as both its event and origin component, so positions are in the
// pad's own coordinates; it uses the current time, one click and no modifiers.
juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {},
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                             now, position, now, 1, false);
}

struct LensFixture : ::testing::Test
{
    LensFixture()
    {
        // d = min(600 - 90, 500 - 40) = 460; the sphere is (70, 20, 460, 460).
        pad.setSize (600, 500);
        // Every reported vector is kept, so tests can check how many reports were made as well as
        // their values.
        pad.onVector = [this] (float x, float y) { reports.emplace_back (x, y); };
    }

    State state;
    // state is declared before pad, so it is built first and destroyed last, and the pad's
    // reference to it stays valid.
    LensPad pad { state };
    std::vector<std::pair<float, float>> reports;
};

TEST_F (LensFixture, GeometryAndIdentity)
{
    EXPECT_EQ (pad.getComponentID(), "ui.lens.pad");
    EXPECT_EQ (pad.getName(), "Vector voice lens");
    EXPECT_TRUE (pad.getWantsKeyboardFocus());
    EXPECT_EQ (pad.sphere(), juce::Rectangle<float> (70.0f, 20.0f, 460.0f, 460.0f));
    // Each label is 140 x 48: the left ones start 14 past the sphere's left edge (70 + 14 = 84),
    // the right ones end 14 before its right edge (376 + 140 = 516 = 530 - 14), and the rows sit
    // at y 58 and y 406.
    EXPECT_EQ (pad.cornerBounds (0), juce::Rectangle<float> (84.0f, 58.0f, 140.0f, 48.0f));
    EXPECT_EQ (pad.cornerBounds (1), juce::Rectangle<float> (376.0f, 58.0f, 140.0f, 48.0f));
    EXPECT_EQ (pad.cornerBounds (2), juce::Rectangle<float> (84.0f, 406.0f, 140.0f, 48.0f));
    EXPECT_EQ (pad.cornerBounds (3), juce::Rectangle<float> (376.0f, 406.0f, 140.0f, 48.0f));
}

TEST_F (LensFixture, CornerLabelsShowSceneNamesAndWeights)
{
    // With x 35 and y 30 the corner weights are bilinear: A = 0.65 * 0.7 = 45.5%, B = 0.35 * 0.7 =
    // 24.5%, C = 0.65 * 0.3 = 19.5% and D = 0.35 * 0.3 = 10.5%.
    state.set (vectorX, 35.0f);
    state.set (vectorY, 30.0f);
    state.set (sceneA, 0.0f);
    state.set (sceneB, 1.0f);
    state.set (sceneC, 2.0f);
    state.set (sceneD, 3.0f);
    const auto texts = test::drawnTexts (pad);

    // Drawn runs carry no blanks: "45.5 %" reads "45.5%".
    for (const auto* expected : { "A/Human", "B/Robot", "C/Deep", "D/Choir", "45.5%", "24.5%", "19.5%", "10.5%",
                                  "VECTORVOICEMORPHING" })
        EXPECT_TRUE (texts.contains (expected)) << expected << " in " << texts.joinIntoString ("|");
}

TEST_F (LensFixture, ClicksPickCornersOrMapThePoint)
{
    struct Case
    {
        juce::Point<float> at;
        float x, y;
    };

    // Outside the labels a point maps to ((px - 70) / 4.6, (py - 20) / 4.6), limited to 0..100;
    // for example (300, 250) gives 230 / 4.6 = 50 on both axes. A click inside a label reports
    // that label's corner instead.
    const std::vector<Case> cases {
        { { 100.0f, 420.0f }, 0.0f, 100.0f },    // inside label 2, whatever the puck
        { { 84.0f, 58.0f }, 0.0f, 0.0f },        // label 0's top-left corner is inside
        { { 515.9f, 70.0f }, 100.0f, 0.0f },     // label 1
        { { 400.0f, 453.0f }, 100.0f, 100.0f },  // label 3
        { { 224.0f, 80.0f }, (224.0f - 70.0f) / 4.6f, 60.0f / 4.6f }, // label 0's right edge is outside
        { { 300.0f, 250.0f }, 50.0f, 50.0f },    // between the labels: mapped
        { { 10.0f, 250.0f }, 0.0f, 50.0f },      // left of the sphere
        { { 300.0f, 499.0f }, 50.0f, 100.0f },   // below it
    };

    for (const auto& c : cases)
    {
        reports.clear();
        pad.mouseDown (mouseAt (pad, c.at));
        ASSERT_EQ (reports.size(), 1u) << c.at.toString();
        EXPECT_NEAR (reports[0].first, c.x, 1e-3f) << c.at.toString();
        EXPECT_NEAR (reports[0].second, c.y, 1e-3f) << c.at.toString();
    }

    // Drags always map, even over a label.
    reports.clear();
    pad.mouseDrag (mouseAt (pad, { 100.0f, 420.0f }));
    pad.mouseDrag (mouseAt (pad, { -50.0f, 900.0f }));
    ASSERT_EQ (reports.size(), 2u);
    // The drag at (100, 420) maps through the label: (30 / 4.6, 400 / 4.6) is about (6.52, 86.96).
    // The drag at (-50, 900) is limited to (0, 100).
    EXPECT_NEAR (reports[0].first, 30.0f / 4.6f, 1e-3f);
    EXPECT_NEAR (reports[0].second, 400.0f / 4.6f, 1e-3f);
    EXPECT_EQ (reports[1], std::make_pair (0.0f, 100.0f));
}

TEST_F (LensFixture, ArrowKeysStepFromTheStateAndAreLimited)
{
    struct Case
    {
        float x, y;
        int key;
        bool shift;
        float expectedX, expectedY;
    };

    // An arrow moves 1, or 0.1 with shift, from the value held in the state rather than from the
    // last report, and the result is kept within 0..100; up lowers y. For example 99.95 + 0.1
    // stops at 100.
    const std::vector<Case> cases {
        { 50.0f, 50.0f, juce::KeyPress::leftKey, false, 49.0f, 50.0f },
        { 50.0f, 50.0f, juce::KeyPress::rightKey, false, 51.0f, 50.0f },
        { 50.0f, 50.0f, juce::KeyPress::upKey, false, 50.0f, 49.0f },
        { 50.0f, 50.0f, juce::KeyPress::downKey, true, 50.0f, 50.1f },
        { 99.95f, 10.0f, juce::KeyPress::rightKey, true, 100.0f, 10.0f },
        { 100.0f, 10.0f, juce::KeyPress::rightKey, false, 100.0f, 10.0f },
        { 20.0f, 0.5f, juce::KeyPress::upKey, false, 20.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        state.set (vectorX, c.x);
        state.set (vectorY, c.y);
        reports.clear();
        const juce::KeyPress key (c.key, c.shift ? juce::ModifierKeys::shiftModifier : 0, 0);
        EXPECT_TRUE (pad.keyPressed (key));
        ASSERT_EQ (reports.size(), 1u);
        EXPECT_NEAR (reports[0].first, c.expectedX, 1e-4f);
        EXPECT_NEAR (reports[0].second, c.expectedY, 1e-4f);
    }

    reports.clear();
    // Other keys return false and report nothing, so they can reach other handlers.
    EXPECT_FALSE (pad.keyPressed (juce::KeyPress ('a')));
    EXPECT_FALSE (pad.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (reports.empty());

    // Arrows are taken even with nobody listening.
    pad.onVector = nullptr;
    EXPECT_TRUE (pad.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
}

TEST_F (LensFixture, ANarrowPadReportsNoPositionsButTakesArrows)
{
    // At a width of 90, d = min(90 - 90, 400 - 40) = 0, so clicks, drags and update report
    // nothing, but arrows still step from the state: 40 becomes 41.
    pad.setSize (90, 400); // d = 0
    pad.mouseDrag (mouseAt (pad, { 45.0f, 200.0f }));
    pad.mouseDown (mouseAt (pad, { 45.0f, 10.0f }));
    pad.update ({ 45.0f, 200.0f });
    EXPECT_TRUE (reports.empty());

    state.set (vectorX, 40.0f);
    EXPECT_TRUE (pad.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_NEAR (reports[0].first, 41.0f, 1e-4f);
}

TEST_F (LensFixture, StepsAreLimitedAndEnergyFollowsTheLevel)
{
    state.set (vectorEnabled, 1.0f);
    // From 0, energy moves toward 1 at level 0.5 by the fraction 1 - exp(-dt / 0.065); for dt =
    // 1/30 s that fraction is about 0.40.
    pad.advance (10.0, 0.5f, 1); // the first step counts 1/30 s
    const auto first = pad.getEnergy();
    EXPECT_NEAR (first, 1.0f - std::exp (-(1.0f / 30.0f) / 0.065f), 1e-4f);

    // 0.5 s later counts 0.085 s.
    const auto phase = pad.getPhase();
    const auto spin = pad.getSpin();
    // A 0.5 s gap is cut to 0.085 s. Spin is 3.2 * energy + 0.35, and the phase moves by spin * dt
    // using the new spin.
    pad.advance (10.5, 0.5f, 1);
    EXPECT_NEAR (pad.getEnergy(), first + (1.0f - std::exp (-0.085f / 0.065f)) * (1.0f - first), 1e-4f);
    EXPECT_NEAR (pad.getSpin(), 3.2f * pad.getEnergy() + 0.35f, 1e-5f);
    EXPECT_NEAR (pad.getPhase(), phase + pad.getSpin() * 0.085, 1e-5);
    (void) spin;

    // A step backwards counts 0: nothing moves.
    const auto energy = pad.getEnergy();
    const auto phaseBefore = pad.getPhase();
    // An earlier time gives a dt of 0, so energy and phase stay exactly the same.
    pad.advance (9.0, 0.5f, 1);
    EXPECT_FLOAT_EQ (pad.getEnergy(), energy);
    EXPECT_DOUBLE_EQ (pad.getPhase(), phaseBefore);

    // A time that is not finite changes nothing.
    pad.advance (std::nan (""), 0.0f, 1);
    EXPECT_FLOAT_EQ (pad.getEnergy(), energy);

    // Motion 2 or the morph off stop the particles at once.
    pad.advance (9.1, 0.5f, 2);
    // Motion 2 sets energy and spin to 0 at once; at the next step, with motion 0 and the morph
    // on, energy grows again from 0.
    EXPECT_EQ (pad.getEnergy(), 0.0f);
    EXPECT_EQ (pad.getSpin(), 0.0f);
    pad.advance (9.2, 0.5f, 0);
    EXPECT_GT (pad.getEnergy(), 0.0f);
    state.set (vectorEnabled, 0.0f);
    pad.advance (9.3, 0.5f, 0);
    EXPECT_EQ (pad.getEnergy(), 0.0f);

    // A quiet input lets the energy fall to exactly 0.
    state.set (vectorEnabled, 1.0f);
    pad.advance (9.4, 1.0f, 0);

    // At level 0, up to 399 steps of 0.05 s must bring energy to exactly 0 rather than only close
    // to it, and spin then drops to 0 too, without its 0.35 base.
    for (int i = 1; i < 400 && pad.getEnergy() > 0.0f; ++i)
        pad.advance (9.4 + i * 0.05, 0.0f, 0);

    EXPECT_EQ (pad.getEnergy(), 0.0f);
    EXPECT_EQ (pad.getSpin(), 0.0f);
}

TEST_F (LensFixture, RepaintsStopWithoutMotionAndContinueWithIt)
{
    state.set (vectorEnabled, 1.0f);
    pad.advance (1.0, 0.4f, 2);
    // repaintRequests counts repaints; with motion 2 and a steady level, none follow after the
    // first step, and both drift and level stay 0.
    const auto settled = pad.repaintRequests;

    for (int i = 1; i <= 20; ++i)
        pad.advance (1.0 + i / 30.0, 0.4f, 2);

    EXPECT_EQ (pad.repaintRequests, settled);
    EXPECT_EQ (pad.getDrift(), 0.0);
    EXPECT_EQ (pad.getLevel(), 0.0f);

    // Motion 1 with the morph off repaints only while the level moves.
    state.set (vectorEnabled, 0.0f);
    pad.advance (3.0, 0.4f, 1);
    const auto afterLevel = pad.repaintRequests;
    // The level jumps from 0 to 0.4, which asks for exactly one repaint; the later change of 0.001
    // asks for none.
    EXPECT_EQ (afterLevel, settled + 1);
    pad.advance (3.05, 0.401f, 1);
    EXPECT_EQ (pad.repaintRequests, afterLevel);

    // Motion 0 turns the orbit layer 0.0045 rad per 1/20 s and keeps repainting.
    for (int i = 0; i < 10; ++i)
    {
        const auto before = pad.repaintRequests;
        // The extra 0.001 keeps each time clear of a 1/20 s boundary, so trunc(time * 20) is
        // certain; for example 4.051 gives 81 * 0.0045 = 0.3645 rad.
        const auto time = 4.0 + i / 20.0 + 0.001;
        pad.advance (time, 0.4f, 0);
        EXPECT_EQ (pad.repaintRequests, before + 1) << i;
        EXPECT_NEAR (pad.getDrift(), std::fmod (std::trunc (time * 20.0) * 0.0045, juce::MathConstants<double>::twoPi), 1e-12);
    }
}

TEST_F (LensFixture, HaloFrameIsLimited)
{
    // The halo time is stored as given; intensity is limited to at most 1.3, and NaN or negative
    // values become 0.
    pad.setHaloFrame (3.5, 2.0f);
    EXPECT_EQ (pad.getHaloTime(), 3.5);
    EXPECT_FLOAT_EQ (pad.getHaloIntensity(), 1.3f);
    pad.setHaloFrame (4.0, std::nanf (""));
    EXPECT_EQ (pad.getHaloIntensity(), 0.0f);
    pad.setHaloFrame (4.0, -1.0f);
    EXPECT_EQ (pad.getHaloIntensity(), 0.0f);
}

TEST_F (LensFixture, LayersAreRebuiltOnlyOnSizeSkinGlowOrWindowPixels)
{
    test::ScopedSkin skin (0);
    state.set (appearanceGlow, 55.0f);
    test::paint (pad);
    // layerBuilds counts rebuilds of the cached layers; the first paint builds them once.
    EXPECT_EQ (pad.layerBuilds, 1);

    // Animation, position and halo changes reuse the layers.
    state.set (vectorEnabled, 1.0f);
    pad.advance (1.0, 0.6f, 0);
    state.set (vectorX, 80.0f);
    pad.setHaloFrame (7.0, 0.8f);
    test::paint (pad);
    EXPECT_EQ (pad.layerBuilds, 1);

    pad.setSize (640, 500);
    test::paint (pad);
    EXPECT_EQ (pad.layerBuilds, 2);

    {
        // The skin lasts only for this block. The next build also follows the return to skin 0,
        // and the repeat paint after it shows that an unchanged pad reuses its layers.
        test::ScopedSkin other (4);
        test::paint (pad);
        EXPECT_EQ (pad.layerBuilds, 3);
    }

    state.set (appearanceGlow, 20.0f);
    test::paint (pad);
    EXPECT_EQ (pad.layerBuilds, 4);
    test::paint (pad);
    EXPECT_EQ (pad.layerBuilds, 4);

    // A window at another scale has other pixels: the layers are drawn at them, once.
    test::paint (pad, 1.5f);
    // Scale 1.5 rebuilds the layers at that pixel size, and a second paint at 1.5 reuses them.
    EXPECT_EQ (pad.layerBuilds, 5);
    test::paint (pad, 1.5f);
    EXPECT_EQ (pad.layerBuilds, 5);
}

// A pad painted through turns, levels, sizes and window scales paints what a
// new pad with the same state and steps paints: its turned orbits are made
// again whenever their angle, opacity or size changes.
TEST_F (LensFixture, AKeptPadPaintsWhatANewOnePaints)
{
    test::ScopedSkin skin (0);
    state.set (vectorEnabled, 1.0f);
    state.set (appearanceGlow, 55.0f);
    pad.setHaloFrame (3.0, 0.8f);

    struct Step
    {
        double time;
        float level;
        int motion;
        int width;
        float scale;
    };

    std::vector<Step> steps;

    // The steps repeat a time with a new level, change the width, use the uneven scale 1.11, jump
    // to 61 s and end with motion 2, so each path that renews the turned orbits is compared.
    for (const auto& step : { Step { 4.05, 0.5f, 0, 600, 1.0f }, Step { 4.1, 0.5f, 0, 600, 1.0f }, Step { 4.1, 0.9f, 0, 600, 1.0f },
                              Step { 9.35, 0.9f, 0, 640, 1.0f }, Step { 9.4, 0.2f, 0, 640, 1.11f }, Step { 61.0, 0.2f, 0, 640, 1.5f },
                              Step { 61.0, 0.2f, 2, 640, 1.5f } })
    {
        steps.push_back (step);
        pad.setSize (step.width, 500);
        pad.advance (step.time, step.level, step.motion);
        const auto kept = test::paint (pad, step.scale);

        // The new pad shares the same state and replays every step so far, so any cached orbit
        // that was not made again would show as pixel differences at a tolerance of 0.
        LensPad fresh { state };
        fresh.setSize (step.width, 500);
        fresh.setHaloFrame (3.0, 0.8f);
        for (const auto& s : steps)
            fresh.advance (s.time, s.level, s.motion);

        EXPECT_EQ (fresh.getDrift(), pad.getDrift());
        EXPECT_EQ (test::countDifferences (kept, test::paint (fresh, step.scale), 0), 0) << step.time << ", " << step.level;
    }
}

TEST_F (LensFixture, NoHaloIsDrawnAtIntensityZero)
{
    test::ScopedSkin skin (0);
    pad.setHaloFrame (2.0, 1.0f);
    const auto withHalo = test::paint (pad);
    pad.setHaloFrame (2.0, 0.0f);
    const auto without = test::paint (pad);
    // A halo at full intensity changes more than 1000 pixels compared with intensity 0, so
    // intensity 0 really skips it.
    EXPECT_GT (test::countDifferences (withHalo, without), 1000);

    // The halo moves with its clock.
    pad.setHaloFrame (6.0, 1.0f);
    // The same intensity at time 6.0 instead of 2.0 still changes more than 100 pixels.
    EXPECT_GT (test::countDifferences (withHalo, test::paint (pad)), 100);
}

TEST (LensPad, WeightTextsKeepOneDecimalAndABlankBeforePercent)
{
    // The weight is a fraction from 0 to 1, written as a percentage with one decimal place and a
    // blank before the sign.
    EXPECT_EQ (LensPad::cornerWeightText (0.455f), "45.5 %");
    EXPECT_EQ (LensPad::cornerWeightText (0.105f), "10.5 %");
    EXPECT_EQ (LensPad::cornerWeightText (1.0f), "100.0 %");
    EXPECT_EQ (LensPad::cornerWeightText (0.0f), "0.0 %");
}

TEST (HaloAssets, SkinsOutsideTheTableReadSkinZeroAndSpritesFadeOut)
{
    // Skins outside the table, here 12 and -1, give the same sprites and colours as skin 0.
    EXPECT_EQ (haloAssets (12).sprites[5].getPixelAt (64, 64), haloAssets (0).sprites[5].getPixelAt (64, 64));
    EXPECT_EQ (haloSpriteColour (-1, 2), haloSpriteColour (0, 2));
    EXPECT_EQ (haloSpriteColour (9, 5), juce::Colour (0xff6fcbd9));
    EXPECT_EQ (haloSpriteColour (0, 1), juce::Colour (0xff618db9));

    // Sprites are 128 pixels wide: almost opaque at the centre, fully clear in the corner and
    // nearly clear one pixel from the top edge.
    const auto& sprite = haloAssets (9).sprites[5];
    EXPECT_EQ (sprite.getWidth(), 128);
    EXPECT_GT (sprite.getPixelAt (64, 64).getAlpha(), 250);
    EXPECT_EQ (sprite.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_LT (sprite.getPixelAt (64, 1).getAlpha(), 10);

    // haloAssetsBuilt stays the same after asking again for skins 9 and 0, so assets that were
    // already built are cached and not built again.
    const auto built = haloAssetsBuilt();
    (void) haloAssets (9);
    (void) haloAssets (0);
    EXPECT_EQ (haloAssetsBuilt(), built);
}

TEST (LensPadReference, ParticlesRunningInSkinZero)
{
    test::ScopedSkin skin (0);
    struct Backdrop final : juce::Component
    {
        // The backdrop fills the window colour of skin 0, so the snapshot shows the pad composited
        // as it is on the home page.
        void paint (juce::Graphics& g) override { g.fillAll (skinColour (0)); }
    };

    State state;
    state.set (vectorX, 35.0f);
    state.set (vectorY, 30.0f);
    state.set (vectorEnabled, 1.0f);
    state.set (appearanceGlow, 55.0f);
    Backdrop backdrop; // on the window colour, as on the home page
    LensPad pad { state };
    backdrop.addAndMakeVisible (pad);
    backdrop.setSize (560, 480);
    pad.setSize (560, 480);
    pad.setHaloFrame (5.0, 0.9f);

    // Thirteen steps of 1/30 s at level 0.3 with motion 0 get the particles moving; the assertion
    // makes sure the reference shows them running.
    for (int i = 0; i <= 12; ++i)
        pad.advance (20.0 + i / 30.0, 0.3f, 0);

    ASSERT_GT (pad.getEnergy(), 0.0f);
    EXPECT_TRUE (test::matchesReference (test::paint (backdrop), "lens-pad-particles"));
}
} // namespace
} // namespace talvery::ui
