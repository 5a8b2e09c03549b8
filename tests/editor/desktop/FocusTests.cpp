// Looks that depend on keyboard focus, on a real (virtual) desktop.
#include "editor/Controls.h"
#include "support/EditorHarness.h"

namespace talvery::ui
{
namespace
{
struct Window : juce::Component
{
    Window()
    {
        setOpaque (true);
        // The look and feel is expected to treat a button carrying this "quiet" property
        // differently: the first test below checks that, when focused, it paints nothing but the
        // raised panel fill.
        quiet.getProperties().set ("quiet", true);
        quiet.setWantsKeyboardFocus (true);
        quiet.setBounds (20, 20, 120, 32);
        other.setWantsKeyboardFocus (true);
        other.setBounds (20, 70, 120, 32);
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 21);
        slider.setBounds (150, 20, 40, 100);
        addAndMakeVisible (quiet);
        addAndMakeVisible (other);
        addAndMakeVisible (slider);
        setBounds (100, 100, 200, 140);
        setLookAndFeel (&look);
        // The window goes onto the desktop because keyboard focus needs a real peer; a component
        // that is not on screen cannot take it.
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
        // Messages are pumped so the peer is created and shown before any test asks for focus.
        test::pumpMessages (150);
    }

    // The look is cleared before the members are destroyed, because `look` is destroyed after this
    // body while the window's base still points at it.
    ~Window() override
    {
        removeFromDesktop();
        setLookAndFeel (nullptr);
    }

    void paint (juce::Graphics& g) override { g.fillAll (skinColour (0)); }

    // Returns whether `c` really ended up with keyboard focus, so a test can stop early when the
    // display gives none.
    bool focus (juce::Component& c) { return test::giveFocus (*this, c, false); }

    test::FixedLook look;
    juce::TextButton quiet, other;
    juce::Slider slider;
};

TEST (DesktopFocus, AFocusedQuietButtonPaintsOnlyTheRaisedPanelFill)
{
    test::ScopedSkin skin (0);
    Window window;
    ASSERT_TRUE (window.focus (window.quiet)) << "the virtual display gave no keyboard focus";

    const auto image = test::paint (window.quiet);
    const auto fill = skinColour (2);
    // The image must hold some ink, so the zero count below cannot pass on an empty painting.
    EXPECT_FALSE (test::inkBounds (image, juce::Colours::transparentBlack, 0).isEmpty());
    // Only the fill (edge pixels of low coverage carry too little colour to compare).
    EXPECT_EQ (test::countPixels (image, [&] (juce::Colour c) { return c.getAlpha() >= 128 && test::differs (c.withAlpha (1.0f), fill, 3); }), 0);
    // Pixel (60, 16) is the centre of the 120 by 32 button, where the fill must match exactly,
    // with a tolerance of 0.
    EXPECT_FALSE (test::differs (image.getPixelAt (60, 16), fill, 0));

    // Focus elsewhere, nothing is painted.
    ASSERT_TRUE (window.focus (window.other));
    // Once focus moves to `other`, the quiet button's painting has no pixel other than transparent
    // black.
    EXPECT_TRUE (test::inkBounds (test::paint (window.quiet), juce::Colours::transparentBlack, 0).isEmpty());
}
} // namespace
} // namespace talvery::ui

namespace talvery::ui
{
namespace
{
TEST (DesktopAccessibility, SliderValueBoxesAreHiddenFromAssistiveTechnology)
{
    Window window;
    juce::Label* box = nullptr;

    // The slider's text box is taken to be its Label child; if there are several labels, the last
    // one found wins.
    for (auto* child : window.slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            box = label;

    ASSERT_NE (box, nullptr);
    auto* handler = box->getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    // The text box is hidden from screen readers, while the slider itself keeps its slider role,
    // so the value is still announced once.
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::ignored);
    ASSERT_NE (window.slider.getAccessibilityHandler(), nullptr);
    EXPECT_EQ (window.slider.getAccessibilityHandler()->getRole(), juce::AccessibilityRole::slider);
}
} // namespace
} // namespace talvery::ui

namespace talvery::ui
{
namespace
{
struct PadWindow : juce::Component
{
    PadWindow()
    {
        setOpaque (true);
        pad.setBounds (10, 10, 400, 150);
        other.setWantsKeyboardFocus (true);
        other.setBounds (10, 170, 120, 30);
        addAndMakeVisible (pad);
        addAndMakeVisible (other);
        setBounds (100, 100, 420, 210);
        setLookAndFeel (&look);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
        test::pumpMessages (150);
    }

    ~PadWindow() override
    {
        removeFromDesktop();
        setLookAndFeel (nullptr);
    }

    void paint (juce::Graphics& g) override { g.fillAll (skinColour (0)); }

    bool focus (juce::Component& c) { return test::giveFocus (*this, c, false); }

    test::FixedLook look;
    State state;
    // `state` is declared before `pad`, so it is already constructed when the pad takes a
    // reference to it.
    VectorPad pad { state };
    juce::TextButton other;
};

TEST (DesktopFocus, TheVectorPadDrawsItsFocusOutlineOnlyWithFocus)
{
    test::ScopedSkin skin (0);
    PadWindow window;
    // Focusing `other` first gives a baseline painting of the pad without focus.
    ASSERT_TRUE (window.focus (window.other)) << "the virtual display gave no keyboard focus";
    const auto unfocused = test::paint (window.pad);

    ASSERT_TRUE (window.focus (window.pad));
    const auto focused = test::paint (window.pad);

    // Only the frame changes: the outline runs 1 unit inside the inner area.
    const int w = focused.getWidth(), h = focused.getHeight();
    int changed = 0;

    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            if (! test::differs (focused.getPixelAt (x, y), unfocused.getPixelAt (x, y)))
                continue;

            ++changed;
            // Every changed pixel must lie within 4 pixels of an edge; for a 400-pixel-wide pad,
            // that means x <= 3 or x >= 396.
            ASSERT_TRUE (x <= 3 || x >= w - 4 || y <= 3 || y >= h - 4) << x << ", " << y;
        }
    }

    // For a 400 by 150 pad, this needs more than 1100 changed pixels, which is more than one full
    // one-pixel ring (1096), so the outline goes all the way round.
    EXPECT_GT (changed, 2 * (w + h));

    // Along the top edge the outline is the accent blue.
    const auto blueNow = skinColour (7);
    // Sum of the absolute red, green and blue differences from the accent colour; alpha is
    // ignored.
    const auto distance = [&] (juce::Colour c)
    {
        return std::abs (c.getRed() - blueNow.getRed()) + std::abs (c.getGreen() - blueNow.getGreen())
             + std::abs (c.getBlue() - blueNow.getBlue());
    };
    // At (150, 2), on the top frame, the focused pixel must be closer to the accent than the
    // unfocused one.
    EXPECT_LT (distance (focused.getPixelAt (150, 2)), distance (unfocused.getPixelAt (150, 2)));

    // Focus moving away takes the outline with it.
    ASSERT_TRUE (window.focus (window.other));
    // The painting must match the unfocused baseline exactly again.
    EXPECT_EQ (test::countDifferences (test::paint (window.pad), unfocused), 0);
}
} // namespace
} // namespace talvery::ui
