// The window-size decisions: maximum scale, offered zoom items, target size and
// label, and the move that keeps a window on its screen.
#include "editor/WindowScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace talvery::window
{
namespace
{
Geometry screen (int width, int height)
{
    Geometry g;
    g.hasPeer = true;
    g.hasDisplay = true;
    g.userArea = { 0, 0, width, height };
    g.editorSize = { 1280, 800 };
    g.topLevelSize = { 1280, 800 };
    return g;
}

TEST (WindowScale, MaximumScaleFollowsTheRoomOnScreen)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        Geometry geometry;
        float expected;
    };

    Geometry noPeer = screen (1440, 900);
    noPeer.hasPeer = false;
    Geometry noDisplay = screen (1440, 900);
    noDisplay.hasDisplay = false;
    Geometry flatWindow = screen (1440, 900);
    flatWindow.windowScale = { 0.0f, 1.0f };
    Geometry nanRoom = screen (1440, 900);
    nanRoom.topLevelScale = { nan, nan };
    nanRoom.frame = juce::BorderSize<int> (30, 2, 2, 2);
    Geometry noRoom = screen (20, 20);
    Geometry framed = screen (1440, 900);
    framed.frame = juce::BorderSize<int> (30, 0, 0, 0);
    Geometry hosted = screen (1440, 900);
    hosted.topLevelSize = { 1300, 900 }; // the host's window around the editor
    Geometry requested = screen (1440, 900);
    requested.resizeCallback = true;
    Geometry corner = screen (1440, 900);
    corner.globalTopLeft = { 600, 300 };
    Geometry cornerNoRoom = screen (1440, 900);
    cornerNoRoom.globalTopLeft = { 1200, 700 }; // too little room: the whole area counts
    Geometry doubled = screen (2880, 1800);
    doubled.windowScale = { 2.0f, 2.0f };
    doubled.topLevelScale = { 2.0f, 2.0f };

    const Case cases[] {
        { "1440 x 900, corner at the top-left", screen (1440, 900), 1.09f },
        { "no peer", noPeer, 1.5f },
        { "no display", noDisplay, 1.5f },
        { "window scale not positive", flatWindow, 1.5f },
        { "nonsense room", nanRoom, 1.0f },
        { "no room at all", noRoom, 1.0f },
        { "native frame of 30 px", framed, 1.05f },
        { "host window 20 x 100 px larger", hosted, 0.97f },
        { "resize callback reserves 86 px", requested, 0.98f },
        { "grows only towards the free side", corner, 0.64f },
        { "corner room below 320 x 250", cornerNoRoom, 1.09f },
        { "large screen capped", screen (3840, 2160), 1.5f },
        { "global scale 2", doubled, 1.11f },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (maximumScale (c.geometry), c.expected) << c.what;

    // The offered items: at 1.09 "125%" and "150%" are disabled.
    int enabled = 0;
    for (const auto& option : scaleOptions)
        enabled += optionEnabled (option.scale, 1.09f) ? 1 : 0;
    EXPECT_EQ (enabled, 5);
    EXPECT_FALSE (optionEnabled (1.25f, 1.09f));
    EXPECT_TRUE (optionEnabled (1.0f, 0.9995f));
}

TEST (WindowScale, TargetSizeAndLabel)
{
    // Fit to screen on a 1440 x 900 user area: 1395 x 872, labelled with its real percent.
    Flags fit { false, true, true, true, 1.0f };
    const auto fitted = targetSize (1.09f, { 1280, 800 }, fit);
    ASSERT_TRUE (fitted.has_value());
    EXPECT_EQ (*fitted, juce::Point<int> (1395, 872));
    auto label = windowLabel (canvasScale (1395, 872), false, true, 1.0f);
    EXPECT_EQ (label.selectedId, fitToScreenId);
    EXPECT_EQ (label.fitText, "Fit to screen  109%");

    // A stored 1.5 on a small screen: the fitting maximum, shown as fit to screen.
    Flags stored { false, false, true, true, 1.5f };
    EXPECT_EQ (targetSize (1.09f, { 1280, 800 }, stored), std::optional (juce::Point<int> (1395, 872)));
    label = windowLabel (canvasScale (1395, 872), false, false, 1.5f);
    EXPECT_EQ (label.selectedId, fitToScreenId);
    EXPECT_EQ (label.fitText, "Fit to screen  109%");

    // Off screen, fit to screen waits for the stored scale.
    Flags offScreen { false, true, false, false, 0.75f };
    EXPECT_EQ (targetSize (1.5f, { 1280, 800 }, offScreen), std::optional (juce::Point<int> (960, 600)));

    // Within one pixel nothing moves; two pixels do.
    Flags plain { false, false, true, true, 1.0f };
    EXPECT_FALSE (targetSize (1.5f, { 1281, 799 }, plain).has_value());
    EXPECT_TRUE (targetSize (1.5f, { 1282, 800 }, plain).has_value());

    // A custom size stays while it fits, shrinks to the maximum when it does not.
    Flags custom { true, false, true, true, 1.0f };
    EXPECT_FALSE (targetSize (1.09f, { 1408, 880 }, custom).has_value()); // 1.10 <= 1.09 + 0.011
    EXPECT_EQ (targetSize (1.09f, { 1600, 1000 }, custom), std::optional (juce::Point<int> (1395, 872)));
    custom.hasPeer = false;
    EXPECT_FALSE (targetSize (1.09f, { 1600, 1000 }, custom).has_value());

    // Labels of plain sizes.
    label = windowLabel (1.0f, false, false, 1.0f);
    EXPECT_EQ (label.selectedId, 3);
    EXPECT_EQ (label.text, "100%");
    EXPECT_EQ (label.fitText, "Fit to screen");
    label = windowLabel (0.6f, false, false, 0.6f);
    EXPECT_EQ (label.selectedId, 7);
    label = windowLabel (0.78125f, true, false, 0.78125f);
    EXPECT_EQ (label.selectedId, 0);
    EXPECT_EQ (label.text, "Custom  78%");
    label = windowLabel (0.375f, true, false, 0.5f);
    EXPECT_EQ (label.text, "Custom  38%");
    label = windowLabel (0.8f, false, false, 0.8f);
    EXPECT_EQ (label.selectedId, 0);
    EXPECT_EQ (label.text, "Custom  80%");

    // Item ids to scales.
    const float expected[] { 0.75f, 0.9f, 1.0f, 1.25f, 1.5f, 0.5f, 0.6f };
    for (int id = 1; id <= 7; ++id)
        EXPECT_EQ (scaleOfItem (id), std::optional (expected[id - 1])) << id;
    EXPECT_FALSE (scaleOfItem (0).has_value());
    EXPECT_FALSE (scaleOfItem (fitToScreenId).has_value());
}
// The least move into a screen's user area; a window larger than the area keeps
// its title bar (its top-left corner) on screen.
TEST (WindowScale, MoveInsideIsTheLeastMoveOntoTheScreen)
{
    const juce::Rectangle<int> area { 0, 0, 1366, 768 };
    struct Case
    {
        const char* what;
        juce::Rectangle<int> bounds;
        juce::Point<int> expected;
    };
    const Case cases[] {
        { "inside", { 42, 0, 1096, 744 }, { 0, 0 } },
        { "filling the area", area, { 0, 0 } },
        { "above", { 42, -45, 1096, 744 }, { 0, 45 } },
        { "left and below", { -1, 100, 1011, 690 }, { 1, -22 } },
        { "right and above", { 3000, -200, 968, 664 }, { -2602, 200 } },
        { "wider than the area", { 200, 10, 1400, 700 }, { -200, 0 } },
        { "taller than the area", { 100, -30, 1096, 858 }, { 0, 30 } },
        { "larger, left and above", { -50, -40, 1500, 900 }, { 50, 40 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (moveInside (c.bounds, area), c.expected) << c.what;
    EXPECT_EQ (moveInside ({ 1300, 900, 100, 100 }, { 1366, 0, 1280, 720 }), juce::Point<int> (66, -280)) << "a second screen";
}
} // namespace
} // namespace talvery::window
