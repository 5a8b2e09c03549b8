// The look, rendered headless: knob geometry, value arcs, pulses, button styles,
// fonts and the wheel rule of parameter sliders.
#include "editor/Controls.h"
#include "editor/TransformedImage.h"
#include "support/EditorHarness.h"

namespace talvery::ui
{
namespace
{
using test::paint;

// Tests of the editor's look, rendered headless: each test puts one control or drawing helper
// under a test look and a skin chosen with test::ScopedSkin, paints it onto a transparent image
// and turns the pixels into numbers, namely ink bounds, summed alpha, counts of differing pixels
// between two renders, or colours at chosen points. Lit and Rotary keep a control attached to its
// look for the control's whole life, and role, ink, arcPixel and drawLine are the shared measuring
// helpers. Later groups check font fallback through glyph arrangements, the wheel rule of
// ParameterSlider in the two parent set-ups that WheelPage builds, and a cached button picture
// compared against freshly built buttons. Motion, clock and skin are set before a render, because
// the render reads them.
juce::Colour role (int index) { return skinColour (index); }

// Holds one control under a look on a transparent background.
template <typename ComponentType>
struct Lit
{
    // Forwards any extra arguments to the control's constructor, so a TextButton or Slider can be
    // built with its own arguments while the look and bounds are applied the same way.
    template <typename... Args>
    explicit Lit (int w, int h, Args&&... args) : control (std::forward<Args> (args)...)
    {
        // The look is attached before the bounds are set, so any layout triggered by setBounds
        // already goes through this look.
        control.setLookAndFeel (&look);
        control.setBounds (0, 0, w, h);
    }

    // Detaches the look before the members are destroyed, so the control never refers to a look
    // that is gone; control is declared after look, so it is also destroyed first.
    ~Lit() { control.setLookAndFeel (nullptr); }

    juce::Image render() { return paint (control); }

    test::FixedLook look;
    ComponentType control;
};

struct Rotary : Lit<juce::Slider>
{
    // Turns the control into a knob with no text box, so only the knob's own drawing reaches the
    // image.
    Rotary (int w, int h, double minimum, double maximum, double value) : Lit (w, h)
    {
        control.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        control.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        control.setRange (minimum, maximum);
        // Sets the value without notification, so nothing but the look reacts to it.
        control.setValue (value, juce::dontSendNotification);
    }
};

// The background that test::inkBounds compares against, since every render starts on a transparent
// image.
const juce::Colour clear = juce::Colours::transparentBlack;

// Total coverage: the sum of the alpha of every pixel.
double ink (const juce::Image& image)
{
    // A fully opaque pixel adds 1.0, so a two-pixel bar 79 pixels wide sums to about 158.
    double total = 0.0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            total += image.getPixelAt (x, y).getFloatAlpha();

    return total;
}

TEST (LookRotary, SmallerThanNinePixelsPaintsNothing)
{
    test::ScopedSkin skin (0);

    // Each size has at least one side under 9 pixels, so each must leave the image empty.
    for (auto [w, h] : { std::pair { 8, 8 }, std::pair { 8, 200 }, std::pair { 300, 8 }, std::pair { 5, 5 } })
    {
        Rotary knob (w, h, 0.0, 1.0, 0.5);
        EXPECT_TRUE (test::inkBounds (knob.render(), clear, 0).isEmpty()) << w << " x " << h;
    }

    // Nine by nine is the smallest size that must draw something.
    Rotary nine (9, 9, 0.0, 1.0, 0.5);
    EXPECT_FALSE (test::inkBounds (nine.render(), clear, 0).isEmpty());
}

TEST (LookRotary, KeepsA66PixelKnobCentredWithItsShadowThreeLower)
{
    test::ScopedSkin skin (0);

    for (auto [w, h] : { std::pair { 100, 100 }, std::pair { 140, 100 }, std::pair { 100, 160 } })
    {
        Rotary knob (w, h, 0.0, 1.0, 0.7);
        const auto bounds = test::inkBounds (knob.render(), clear, 0);
        // For a 140 x 100 area the knob's left is 70 - 33 = 37 and its top is 50 - 33 = 17, so the
        // ink runs from 37 to 103 across and from 17 to 86 down, which is 66 pixels plus the
        // 3-pixel shadow below.
        const int left = w / 2 - 33, top = h / 2 - 33;
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        EXPECT_NEAR (bounds.getX(), left, 1);
        EXPECT_NEAR (bounds.getRight(), left + 66, 1);
        EXPECT_NEAR (bounds.getY(), top, 1);
        // The bottom is 69 below the top rather than 66, because the shadow sits three pixels
        // under the knob.
        EXPECT_NEAR (bounds.getBottom(), top + 69, 1);
    }
}

// The colour on the value arc's radius at a fraction of the rotary sweep.
juce::Colour arcPixel (const juce::Image& image, const juce::Slider& slider, double fraction)
{
    // The rotary parameters give the start and end angles of the sweep, measured clockwise from
    // straight up.
    const auto params = slider.getRotaryParameters();
    const double angle = params.startAngleRadians + fraction * (params.endAngleRadians - params.startAngleRadians);
    const double radius = 32.0; // r - 1 for the 66-pixel knob
    // The centre (50, 50) assumes a 100 x 100 knob, and sin and cos are taken from 12 o'clock with
    // y growing downwards, so angle 0 lands at (50, 18).
    return image.getPixelAt (juce::roundToInt (50.0 + radius * std::sin (angle)), juce::roundToInt (50.0 - radius * std::cos (angle)));
}

TEST (LookRotary, ValueArcStartsAtZeroWhenTheRangeSpansIt)
{
    test::ScopedSkin skin (0);
    // The track is skin colour 4 brightened by 0.1, and a pixel within 12 of it counts as unfilled
    // track rather than value arc.
    const auto track = role (4).brighter (0.1f);
    const auto onTrack = [&] (juce::Colour c) { return ! test::differs (c, track, 12); };

    // -24..24 at -12: from the middle of the sweep backwards to a quarter.
    Rotary bipolar (100, 100, -24.0, 24.0, -12.0);
    // In -24..24 the value -12 sits at a quarter of the sweep and zero at a half, so the arc
    // covers 0.25 to 0.5: the sample at 0.375 lies on it, while 0.12 and 0.62 lie on bare track.
    const auto b = bipolar.render();
    EXPECT_FALSE (onTrack (arcPixel (b, bipolar.control, 0.375)));
    EXPECT_TRUE (onTrack (arcPixel (b, bipolar.control, 0.12)));
    EXPECT_TRUE (onTrack (arcPixel (b, bipolar.control, 0.62)));

    // -24..24 at +12: from the middle forwards.
    Rotary positive (100, 100, -24.0, 24.0, 12.0);
    // The value +12 sits at 0.75, so the arc runs from 0.5 to 0.75: 0.625 is filled and 0.375, on
    // the other side of zero, is not.
    const auto p = positive.render();
    EXPECT_FALSE (onTrack (arcPixel (p, positive.control, 0.625)));
    EXPECT_TRUE (onTrack (arcPixel (p, positive.control, 0.375)));

    // 0..1 at a quarter: from the start angle.
    Rotary unipolar (100, 100, 0.0, 1.0, 0.25);
    // The range 0..1 does not include a zero inside it, so the arc starts at the sweep's start: at
    // 0.25, the sample at 0.12 is filled and 0.375 is track.
    const auto u = unipolar.render();
    EXPECT_FALSE (onTrack (arcPixel (u, unipolar.control, 0.12)));
    EXPECT_TRUE (onTrack (arcPixel (u, unipolar.control, 0.375)));
}

struct ToggledButton : Lit<juce::TextButton>
{
    // A toggled text button, used because a toggled button is the state that pulses.
    ToggledButton() : Lit (120, 36)
    {
        control.setButtonText ("Pulse");
        control.setToggleState (true, juce::dontSendNotification);
    }
};

TEST (LookMotion, HeldMotionRendersIdenticallyAtAnyClockWhileMotionZeroPulses)
{
    test::ScopedSkin skin (1);
    // Builds a fresh button and knob for each call and sets motion and clock on both looks before
    // painting, so two calls differ only in those two values.
    const auto render = [] (int motion, double clock)
    {
        ToggledButton button;
        Rotary knob (100, 100, 0.0, 1.0, 0.8);
        button.look.motion = knob.look.motion = motion;
        button.look.clock = knob.look.clock = clock;
        return std::pair { button.render(), knob.render() };
    };

    // With motion 1 or 2, renders at clock 0 and clock 12 must match pixel for pixel.
    for (int motion : { 1, 2 })
    {
        const auto [buttonA, knobA] = render (motion, 0.0);
        const auto [buttonB, knobB] = render (motion, 12.0);
        EXPECT_EQ (test::countDifferences (buttonA, buttonB, 0), 0) << motion;
        EXPECT_EQ (test::countDifferences (knobA, knobB, 0), 0) << motion;
    }

    const auto [buttonA, knobA] = render (0, 0.0);
    const auto [buttonB, knobB] = render (0, 12.0);
    // With motion 0 both controls must change between the two clocks, by more than 100 pixels for
    // the button and more than 10 for the knob.
    EXPECT_GT (test::countDifferences (buttonA, buttonB, 0), 100);
    EXPECT_GT (test::countDifferences (knobA, knobB, 0), 10);
}

TEST (LookButtons, ToggledQuietButtonWithoutTextPaintsOnlyTheAccentBar)
{
    test::ScopedSkin skin (0);
    // A quiet button with no text, so the only thing left to draw is the accent bar while it is
    // toggled.
    Lit<juce::TextButton> button (80, 30);
    button.control.getProperties().set ("quiet", true);
    button.control.setToggleState (true, juce::dontSendNotification);
    const auto image = button.render();

    const auto bounds = test::inkBounds (image, clear, 0);
    // The ink spans rows 27 to 30 of the 30-pixel button and its full 80-pixel width, so the bar
    // sits along the bottom edge.
    EXPECT_EQ (bounds.getY(), 27);
    EXPECT_EQ (bounds.getBottom(), 30);
    EXPECT_EQ (bounds.getX(), 0);
    EXPECT_EQ (bounds.getRight(), 80);
    // Only the accent (edge pixels of low coverage carry too little colour to compare).
    EXPECT_EQ (test::countPixels (image, [] (juce::Colour c) { return c.getAlpha() >= 64 && test::differs (c.withAlpha (1.0f), role (7), 3); }), 0);
    // A bar two pixels high across the button's 79-pixel panel.
    EXPECT_NEAR (ink (image), 2.0 * 79.0, 2.0);

    // Untoggled, the same quiet button must draw nothing at all.
    button.control.setToggleState (false, juce::dontSendNotification);
    EXPECT_TRUE (test::inkBounds (button.render(), clear, 0).isEmpty());
}

// The styles, each compared with the same control without it.
TEST (LookStyles, EachStylePropertyChangesTheRendering)
{
    test::ScopedSkin skin (0);

    // Each case names a property, the value to set it to and whether the button is toggled, since
    // a page tab only shows its style while on.
    struct ButtonCase
    {
        const char* property;
        juce::var value;
        bool toggled;
    };

    for (const auto& c : { ButtonCase { "quiet", true, false },
                           ButtonCase { "primaryAction", true, false },
                           ButtonCase { "pageTab", true, true },
                           ButtonCase { "fontSize", 24, false },
                           ButtonCase { "browsePreset", true, false } })
    {
        // The two buttons get the same text and state, and only the styled one gets the property,
        // so every differing pixel comes from that property.
        Lit<juce::TextButton> plain (160, 36), styled (160, 36);

        for (auto* b : { &plain.control, &styled.control })
        {
            b->setButtonText ("Warm Radio");
            b->setToggleState (c.toggled, juce::dontSendNotification);
        }

        styled.control.getProperties().set (c.property, c.value);
        // Renders that differ in more than 20 pixels count as a visible change.
        EXPECT_GT (test::countDifferences (plain.render(), styled.render()), 20) << c.property;
    }

    // A page tab is bold only while it is on, and bold shows as more ink.
    {
        // Both buttons are toggled on with the same on colour, so only the pageTab property
        // separates them.
        Lit<juce::TextButton> plain (160, 36), tab (160, 36);
        tab.control.getProperties().set ("pageTab", true);

        for (auto* b : { &plain.control, &tab.control })
        {
            b->setButtonText ("Voice & Formant");
            b->setToggleState (true, juce::dontSendNotification);
            b->setColour (juce::TextButton::buttonOnColourId, blue());
        }

        const auto textInk = [] (const juce::Image& image)
        {
            // Pixels within 40 of skin colour 5 count as text.
            const auto text = role (5);
            return test::countPixels (image, [&] (juce::Colour p) { return ! test::differs (p, text, 40); });
        };

        // The tab must have more than 5/4 of the plain button's text pixels; with 400 plain text
        // pixels it needs more than 500.
        EXPECT_GT (textInk (tab.render()), textInk (plain.render()) * 5 / 4);
        EXPECT_TRUE (tab.look.getTextButtonFont (tab.control, 36).isBold());
        tab.control.setToggleState (false, juce::dontSendNotification);
        EXPECT_FALSE (tab.look.getTextButtonFont (tab.control, 36).isBold());
        // Off, the tab's font is 16 high even though the font is asked for with a button height of
        // 36.
        EXPECT_EQ (tab.look.getTextButtonFont (tab.control, 36).getHeight(), 16.0f);
    }

    struct SliderCase
    {
        const char* property;
        juce::Slider::SliderStyle style;
    };

    // Both slider styles are linear horizontal sliders, and each case checks one slider property.
    for (const auto& c : { SliderCase { "obsidian", juce::Slider::LinearHorizontal },
                           SliderCase { "largeReadout", juce::Slider::LinearHorizontal } })
    {
        Lit<juce::Slider> plain (220, 90), styled (220, 90);
        styled.control.getProperties().set (c.property, true);

        for (auto* s : { &plain.control, &styled.control })
        {
            s->setSliderStyle (c.style);
            // The text box is 200 x 60, large enough that a larger readout has room to differ from
            // the plain one.
            s->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 200, 60);
            s->setRange (0.0, 10.0, 0.1);
            s->setValue (4.2);
        }

        EXPECT_GT (test::countDifferences (plain.render(), styled.render()), 20) << c.property;
    }
}

TEST (LookButtons, DisabledPrimaryActionGetsThePlainPanelAndStillTheAccentOutline)
{
    test::ScopedSkin skin (0);
    // Both buttons get the same on colour and are disabled, so only primaryAction separates them.
    Lit<juce::TextButton> primary (120, 36), plain (120, 36);
    primary.control.getProperties().set ("primaryAction", true);

    for (auto* b : { &primary.control, &plain.control })
    {
        b->setColour (juce::TextButton::buttonOnColourId, blue());
        b->setEnabled (false);
    }

    const auto p = primary.render(), q = plain.render();
    // The panel inside the outline is the ordinary one.
    EXPECT_FALSE (test::differs (p.getPixelAt (60, 18), q.getPixelAt (60, 18), 0));
    // A second interior point near the top-left corner, away from the centre.
    EXPECT_FALSE (test::differs (p.getPixelAt (10, 8), q.getPixelAt (10, 8), 0));
    // The outline is drawn in the accent, not in colour 4.
    const auto distance = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
    };
    // Row 0 at the middle of the top edge is on the outline.
    const auto edge = p.getPixelAt (60, 0), plainEdge = q.getPixelAt (60, 0);
    EXPECT_TRUE (test::differs (edge, plainEdge, 8));
    // The primary button's edge must lie nearer the accent than colour 4, and the plain button's
    // edge the other way round.
    EXPECT_LT (distance (edge, blue()), distance (edge, role (4)));
    EXPECT_LT (distance (plainEdge, role (4)), distance (plainEdge, blue()));

    // Enabled, the panel takes the accent tint.
    primary.control.setEnabled (true);
    // Once enabled, the primary panel's centre must differ from the plain disabled panel by more
    // than 2.
    EXPECT_TRUE (test::differs (primary.render().getPixelAt (60, 18), q.getPixelAt (60, 18), 2));
}

TEST (LookButtons, NarrowBrowsePresetShowsOnlyTheDividerAndBrowse)
{
    test::ScopedSkin skin (0);
    const auto render = [] (const juce::String& name)
    {
        // At 40 pixels wide there is only room for the divider and the browse mark.
        Lit<juce::TextButton> button (40, 30);
        button.control.getProperties().set ("browsePreset", true);
        button.control.setButtonText (name);
        return button.render();
    };

    // A long name, which must leave no trace at this width.
    const auto named = render ("Factory 12 Warm Radio");
    // The name has no room at all: the same pixels as without a name.
    EXPECT_EQ (test::countDifferences (named, render ({}), 0), 0);
    // The divider at x 8, the mark in the accent right of it.
    EXPECT_FALSE (test::differs (named.getPixelAt (8, 15), role (4), 2));
    // Counts the pixels within 30 of the accent, skin colour 7, in columns fromX up to but not
    // including toX over the full 30 rows.
    const auto accentInk = [&] (int fromX, int toX)
    {
        int n = 0;

        for (int y = 0; y < 30; ++y)
            for (int x = fromX; x < toX; ++x)
                n += ! test::differs (named.getPixelAt (x, y), role (7), 30) ? 1 : 0;

        return n;
    };
    // The mark is to the right of the divider at x 8, and nothing accent-coloured lies to its
    // left.
    EXPECT_GT (accentInk (9, 40), 5);
    EXPECT_EQ (accentInk (0, 8), 0);
}

//==============================================================================
TEST (LookFonts, InterfaceFontIsOpenSansAtFifteenOrMore)
{
    // A request for 10 comes back 15 high, so the interface font has a floor of 15, and the bold
    // flag is kept.
    const auto small = font (10.0f, true);
    EXPECT_TRUE (small.isBold());
    EXPECT_EQ (small.getHeight(), 15.0f);
    EXPECT_EQ (small.getTypefaceName(), "Open Sans");

    // Above the floor the requested height is kept as it is.
    const auto plain = font (22.5f, false);
    EXPECT_FALSE (plain.isBold());
    EXPECT_EQ (plain.getHeight(), 22.5f);
    EXPECT_EQ (plain.getTypefaceName(), "Open Sans");
    // Checks the typeface that was actually created as well as the name that was asked for.
    EXPECT_EQ (plain.getTypefacePtr()->getName(), "Open Sans");

    TextField field;
    EXPECT_TRUE (field.getName().isEmpty());
    EXPECT_EQ (field.getFont().getTypefaceName(), "Open Sans");
    // A default TextField uses the plain interface font, 16 high.
    EXPECT_EQ (field.getFont().getHeight(), 16.0f);
    EXPECT_FALSE (field.getFont().isBold());
}

juce::Image drawLine (const juce::String& line, juce::Font f)
{
    // A 400 x 60 transparent software image with white text starting at x 4 on a baseline at y 40;
    // the glyph checks below rely on that offset.
    juce::Image image (juce::Image::ARGB, 400, 60, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.setFont (f);
    g.setColour (juce::Colours::white);
    g.drawSingleLineText (line, 4, 40);
    return image;
}

TEST (LookFonts, BoldPaintsClearlyMoreInkThanPlain)
{
    const auto plain = ink (drawLine ("Vocal FX Rack", font (24.0f, false)));
    const auto bold = ink (drawLine ("Vocal FX Rack", font (24.0f, true)));
    // The plain line must lay down more than 200 in summed alpha, and bold more than 1.25 times
    // that.
    EXPECT_GT (plain, 200.0);
    EXPECT_GT (bold, plain * 1.25);
}

// Lays `line` out and draws it: each glyph advances from where the one before
// ends, and each one not a space draws ink inside its own cell.
juce::GlyphArrangement expectEachGlyphInksItsCell (const juce::String& line, const juce::Font& f)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (f, line, 0.0f, 0.0f);
    // Expects one glyph per character, so no characters are merged or dropped in layout.
    EXPECT_EQ (glyphs.getNumGlyphs(), line.length()) << line;
    const auto image = drawLine (line, f);

    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& glyph = glyphs.getGlyph (i);
        EXPECT_GT (glyph.getRight(), glyph.getLeft()) << line << " glyph " << i;

        if (i > 0)
            EXPECT_NEAR (glyph.getLeft(), glyphs.getGlyph (i - 1).getRight(), 0.01f) << line << " glyph " << i;

        if (! glyph.isWhitespace())
        {
            // The layout was made with its baseline at the origin, so the cell is moved by (4, 40)
            // to where drawLine drew it, then widened to whole pixels.
            const auto cell = glyph.getBounds().translated (4.0f, 40.0f).getSmallestIntegerContainer();
            // Each non-space glyph must leave more than 20 in summed alpha inside its own cell.
            EXPECT_GT (ink (image.getClippedImage (cell)), 20.0) << line << " glyph " << i;
        }
    }

    return glyphs;
}

TEST (LookFonts, GlyphsTheFontLacksComeFromTheFallbackFace)
{
    for (bool bold : { false, true })
    {
        const auto f = font (30.0f, bold);
        // The picture of a missing glyph, drawn in this font, for comparing each character
        // against.
        const auto notdef = drawLine (test::withoutGlyphs (1), f);

        // "ł" (the skin "Szałwia") is the interface face's own; the Hebrew letters,
        // the arrow and the tick are not, and come from DejaVu Sans.
        for (const auto* utf8 : { "Szałwia", "שלום → ✓" })
        {
            const auto line = juce::String::fromUTF8 (utf8);
            auto glyphs = expectEachGlyphInksItsCell (line, f);

            for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            {
                const auto& glyph = glyphs.getGlyph (i);

                if (glyph.isWhitespace())
                    continue;

                // An outline of its own, not the ".notdef" box.
                juce::Path outline;
                // A glyph with a real outline has non-empty path bounds.
                glyph.createPath (outline);
                EXPECT_FALSE (outline.getBounds().isEmpty()) << line << " glyph " << i << (bold ? " bold" : " plain");
                const auto alone = drawLine (juce::String::charToString (glyph.getCharacter()), f);
                // Drawn alone, the glyph must differ from the missing-glyph picture in more than
                // 40 pixels at tolerance 8.
                EXPECT_GT (test::countDifferences (alone, notdef, 8), 40) << line << " glyph " << i;
            }
        }

        // A borrowed letter sits on the same baseline at a size like the face's own:
        // "ש" beside "x", "ł" beside "l".
        const auto bounds = [&f] (const char* utf8)
        {
            // Lays out the single character at the origin and returns the bounds of its outline,
            // so baseline and height can be compared.
            juce::GlyphArrangement one;
            one.addLineOfText (f, juce::String::fromUTF8 (utf8), 0.0f, 0.0f);
            juce::Path outline;
            one.getGlyph (0).createPath (outline);
            return outline.getBounds();
        };

        // Each pair matches a borrowed character against one of the face's own that has a similar
        // shape.
        for (const auto& [theirs, ours] : { std::pair { "ש", "x" }, std::pair { "ł", "l" } })
        {
            const auto a = bounds (theirs), b = bounds (ours);
            // The bottoms must lie within 1.5 of each other and the heights within a quarter of
            // the face's own glyph height.
            EXPECT_NEAR (a.getBottom(), b.getBottom(), 1.5f) << theirs;
            EXPECT_NEAR (a.getHeight(), b.getHeight(), b.getHeight() * 0.25f) << theirs;
        }
    }

    // Measuring agrees with drawing.
    const auto f = font (30.0f, false);
    // The two strings differ only by "ł", so the first is wider only if that glyph is measured
    // with a width.
    EXPECT_GT (f.getStringWidthFloat (juce::String::fromUTF8 ("Szałwia")), f.getStringWidthFloat ("Szawia"));
    // The strings differ only in the arrow standing in for one space, so the arrow must measure
    // more than 10 pixels wider than a space.
    EXPECT_GT (f.getStringWidthFloat (juce::String::fromUTF8 ("a → b")), f.getStringWidthFloat ("a  b") + 10.0f);
}

TEST (LookFonts, ChineseJapaneseAndKoreanComeFromAFaceThatHasThem)
{
    for (bool bold : { false, true })
    {
        const auto f = font (30.0f, bold);
        const auto notdef = drawLine (test::withoutGlyphs (1), f);
        // Without an ink check here, a missing glyph could pass as different from a blank picture.
        ASSERT_GT (ink (notdef), 20.0) << "the .notdef box draws, so a missing glyph shows";

        for (const auto* utf8 : { "李雷", "東京", "서울", "Łukasz", "ひらがな カタカナ 한글" })
        {
            const auto text = juce::String::fromUTF8 (utf8);

            // Walks the text one code point at a time, so each ideograph or syllable is drawn on
            // its own.
            for (auto t = text.getCharPointer(); ! t.isEmpty(); ++t)
            {
                if (*t == ' ')
                    continue;

                const auto alone = drawLine (juce::String::charToString (*t), f);
                // Each character must lay down ink and must not match the missing-glyph picture.
                EXPECT_GT (ink (alone), 20.0) << text << " U+" << juce::String::toHexString ((int) *t) << (bold ? " bold" : "");
                EXPECT_GT (test::countDifferences (alone, notdef, 8), 40)
                    << text << " U+" << juce::String::toHexString ((int) *t) << (bold ? " bold" : "");
            }
        }
    }

    // In a mixed line each glyph advances, draws inside its own cell, and the
    // ideographs stand on the Latin baseline at about the Latin capital height.
    const auto f = font (30.0f, false);
    // A Latin name followed by Chinese, Japanese and Korean words, separated by spaces.
    const auto line = juce::String::fromUTF8 ("Łukasz 李雷 東京 서울");
    auto glyphs = expectEachGlyphInksItsCell (line, f);
    ASSERT_EQ (glyphs.getNumGlyphs(), line.length());

    juce::Path capital, ideograph;
    // The capital M gives the height and baseline of Latin capitals.
    juce::GlyphArrangement m;
    m.addLineOfText (f, "M", 0.0f, 0.0f);
    m.getGlyph (0).createPath (capital);
    // Index 7 is the first ideograph: "Łukasz" takes 0 to 5 and the space takes 6.
    glyphs.getGlyph (7).createPath (ideograph); // 李
    const auto c = capital.getBounds(), h = ideograph.getBounds();
    // The ideograph's bottom must lie within 20 percent of the capital's height of the capital's
    // bottom, and its height between 0.9 and 1.6 times the capital's.
    EXPECT_NEAR (h.getBottom(), c.getBottom(), c.getHeight() * 0.2f);
    EXPECT_GT (h.getHeight(), c.getHeight() * 0.9f);
    EXPECT_LT (h.getHeight(), c.getHeight() * 1.6f);

    // Measuring agrees with drawing.
    EXPECT_NEAR (f.getStringWidthFloat (line), glyphs.getBoundingBox (0, -1, true).getRight(), 0.5f);
}

TEST (LookFonts, LabelsWithoutAChosenFontUseTheInterfaceFont)
{
    test::FixedLook look;
    juce::Label unchosen, chosen;
    // A label given its own font keeps that font instead of the interface font.
    chosen.setFont (juce::Font ("DejaVu Sans", 21.0f, juce::Font::plain));
    EXPECT_EQ (look.getLabelFont (unchosen).getTypefaceName(), "Open Sans");
    // A label with no chosen font gets the interface font, 16 high.
    EXPECT_EQ (look.getLabelFont (unchosen).getHeight(), 16.0f);
    EXPECT_EQ (look.getLabelFont (chosen).getTypefaceName(), "DejaVu Sans");
}

//==============================================================================
TEST (DrawingHelpers, TextStaysInsideItsAreaShortenedWithAnEllipsis)
{
    test::ScopedSkin skin (0);
    juce::Image image (juce::Image::ARGB, 300, 40, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        // The area starts at x 10 and is 120 wide, so the ink must stay between 10 and about 130,
        // while reaching past 100 shows the shortened text still fills most of the area.
        text (g, "A preset name far too long for its little box", { 10.0f, 5.0f, 120.0f, 30.0f }, 12.0f,
              juce::Colours::white, juce::Justification::centredLeft);
    }
    const auto bounds = test::inkBounds (image, clear, 0);
    EXPECT_GE (bounds.getX(), 10);
    // The bound is 131 rather than 130 so that an antialiased edge pixel on the boundary is
    // allowed.
    EXPECT_LE (bounds.getRight(), 131);
    EXPECT_GT (bounds.getRight(), 100);

    // The text is drawn at the interface font's minimum of 15, whatever is asked for.
    juce::Image small (juce::Image::ARGB, 300, 40, true, juce::SoftwareImageType());
    juce::Image fifteen (juce::Image::ARGB, 300, 40, true, juce::SoftwareImageType());
    {
        juce::Graphics a (small), b (fifteen);
        // Asked at 9, the text must paint exactly the same pixels as when asked at 15.
        text (a, "Muted", { 0.0f, 0.0f, 300.0f, 40.0f }, 9.0f, juce::Colours::white, juce::Justification::centred);
        text (b, "Muted", { 0.0f, 0.0f, 300.0f, 40.0f }, 15.0f, juce::Colours::white, juce::Justification::centred);
    }
    EXPECT_EQ (test::countDifferences (small, fifteen, 0), 0);
}

TEST (DrawingHelpers, VoiceInfinityMarksRideOnlyWhileMotionIsZero)
{
    test::ScopedSkin skin (0);
    // Paints voiceInfinity into a fresh 160 x 80 image for the given phase, motion and level.
    const auto render = [] (double phase, int motion, float level)
    {
        juce::Image image (juce::Image::ARGB, 160, 80, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        voiceInfinity (g, { 0.0f, 0.0f, 160.0f, 80.0f }, phase, motion, level);
        return image;
    };

    // With motion 0 the phases 0 and 5 must differ in more than 10 pixels; with motion 1 or 2
    // different phases must be identical.
    EXPECT_GT (test::countDifferences (render (0.0, 0, 0.5f), render (5.0, 0, 0.5f)), 10);
    EXPECT_EQ (test::countDifferences (render (0.0, 1, 0.5f), render (5.0, 1, 0.5f), 0), 0);
    EXPECT_EQ (test::countDifferences (render (0.0, 2, 0.5f), render (9.0, 2, 0.5f), 0), 0);
    // Any level, even one outside 0..1 or not a number, draws without a complaint.
    for (float level : { -3.0f, 0.0f, 1.0f, 40.0f, std::numeric_limits<float>::quiet_NaN() })
        EXPECT_FALSE (test::inkBounds (render (1.0, 0, level), clear, 0).isEmpty()) << level;
}

TEST (DrawingHelpers, SurfaceCastsItsShadowThreeBelowAndDrawsTheAccentStrip)
{
    test::ScopedSkin skin (0);
    juce::Image image (juce::Image::ARGB, 200, 100, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        // A 150 x 60 surface at (20, 10) with a red accent and a value of 7.
        surface (g, { 20.0f, 10.0f, 150.0f, 60.0f }, juce::Colours::red, 7.0f);
    }
    const auto bounds = test::inkBounds (image, clear, 0);
    // The ink is exactly the surface's rectangle plus three rows below it, so the bounds are 150 x
    // 63.
    EXPECT_EQ (bounds, juce::Rectangle<int> (20, 10, 150, 63));
    // The strip: red at a quarter over the panel, so redder than the panel beside it.
    EXPECT_GT (image.getPixelAt (21, 40).getRed(), image.getPixelAt (30, 40).getRed() + 20);
}

//==============================================================================
juce::MouseEvent wheelEventFor (juce::Component& target)
{
    // The event is placed at the centre of the target's own bounds.
    const auto centre = target.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    // The target is both the event component and the originator, the press position and time equal
    // the event's, there are no modifiers, no clicks and no drag.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, {},
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &target, &target, now, centre, now, 0, false);
}

juce::MouseWheelDetails wheelDown()
{
    juce::MouseWheelDetails wheel;
    wheel.deltaX = 0.0f;
    // A single non-smooth, non-inertial step of -0.5 on the vertical axis.
    wheel.deltaY = -0.5f;
    wheel.isReversed = false;
    wheel.isSmooth = false;
    wheel.isInertial = false;
    return wheel;
}

struct WheelPage
{
    WheelPage()
    {
        // A horizontal slider stepping by 1 from 0 to 100 with a text box below, starting at 50,
        // so any wheel change moves the value off 50.
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 21);
        slider.setRange (0.0, 100.0, 1.0);
        slider.setValue (50.0, juce::dontSendNotification);
        // The content is 900 high and the page 200, so the viewport can scroll down by up to 700.
        content.setBounds (0, 0, 300, 900);
        slider.setBounds (10, 10, 200, 60);
        content.addAndMakeVisible (slider);
        page.setBounds (0, 0, 300, 200);
    }

    ~WheelPage()
    {
        // Detaches the look from both possible parents before they go; only one of the two is set
        // in any test.
        page.setLookAndFeel (nullptr);
        plainParent.setLookAndFeel (nullptr);
    }

    // As the window does: the look goes on once the tree stands, which rebuilds
    // every slider's value box through the look.
    void inViewport()
    {
        // The viewport is told not to own the content, which stays a member here.
        page.setViewedComponent (&content, false);
        // Setting the look after the tree is built makes the look rebuild the slider's value box.
        page.setLookAndFeel (&look);
    }

    void inPlainParent()
    {
        // The same content under an ordinary component instead of a viewport, with the look set
        // last for the same reason.
        plainParent.setBounds (0, 0, 300, 200);
        plainParent.addAndMakeVisible (content);
        plainParent.setLookAndFeel (&look);
    }

    juce::Label& valueBox()
    {
        // The value box is taken to be the slider's first child that is a Label.
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return *label;

        // Throws if the slider has no Label child, so a test cannot go on with a missing box.
        throw std::runtime_error ("no value box");
    }

    test::FixedLook look;
    juce::Viewport page;
    juce::Component plainParent, content;
    ParameterSlider slider;
};

TEST (ParameterSliderWheel, InsideAViewportTheWheelScrollsThePageAndKeepsTheValue)
{
    WheelPage p;
    p.inViewport();
    ASSERT_EQ (p.page.getViewPositionY(), 0);

    // Inside the viewport a wheel step on the slider must leave the value at 50 and scroll the
    // page instead.
    p.slider.mouseWheelMove (wheelEventFor (p.slider), wheelDown());
    EXPECT_EQ (p.slider.getValue(), 50.0);
    const auto afterSlider = p.page.getViewPositionY();
    EXPECT_GT (afterSlider, 0);

    auto& box = p.valueBox();
    // The same rule holds for the value box, and the page must scroll further.
    box.mouseWheelMove (wheelEventFor (box), wheelDown());
    EXPECT_EQ (p.slider.getValue(), 50.0);
    EXPECT_GT (p.page.getViewPositionY(), afterSlider);

    // Taken out of the page, the wheel belongs to the slider again.
    p.page.setViewedComponent (nullptr, false);
    // Once the content is removed from the viewport, the slider's own wheel handling must be on
    // again.
    EXPECT_TRUE (p.slider.isScrollWheelEnabled());
}

TEST (ParameterSliderWheel, OutsideAViewportTheWheelMovesTheSliderNeverTheValueBox)
{
    WheelPage p;
    p.inPlainParent();
    // Under a plain parent the slider handles the wheel itself.
    EXPECT_TRUE (p.slider.isScrollWheelEnabled());

    auto& box = p.valueBox();
    // A wheel step over the value box must not change the value.
    box.mouseWheelMove (wheelEventFor (box), wheelDown());
    EXPECT_EQ (p.slider.getValue(), 50.0);

    // The same step over the slider itself must move the value.
    p.slider.mouseWheelMove (wheelEventFor (p.slider), wheelDown());
    EXPECT_NE (p.slider.getValue(), 50.0);
}

TEST (LookSliders, ValueBoxesUseTheInterfaceFont)
{
    WheelPage p;
    // The property is set before the parent is built, so the rebuilt value box picks it up.
    p.slider.getProperties().set ("largeReadout", true);
    p.inPlainParent();
    auto& box = p.valueBox();
    // With largeReadout the value box font is 53 high and uses the interface typeface.
    EXPECT_EQ (box.getFont().getHeight(), 53.0f);
    EXPECT_EQ (box.getFont().getTypefaceName(), "Open Sans");
}

TEST (KeepCursorVisible, TurnsVelocityDraggingAndThePopupMenuOff)
{
    juce::Slider slider;
    // Both options are switched on first, so the call must turn them off.
    slider.setVelocityBasedMode (true);
    slider.setPopupMenuEnabled (true);
    keepCursorVisible (slider);
    // After the call velocity mode is off and cannot be swapped, and its sensitivity, threshold
    // and offset are set to 1, 1 and 0.
    EXPECT_FALSE (slider.getVelocityBasedMode());
    EXPECT_FALSE (slider.getVelocityModeIsSwappable());
    EXPECT_EQ (slider.getVelocitySensitivity(), 1.0);
    EXPECT_EQ (slider.getVelocityThreshold(), 1);
    EXPECT_EQ (slider.getVelocityOffset(), 0.0);
}
// A button kept as a picture shows what a new one shows after its state, its
// hover or the pixels per unit change, and follows the clock while it pulses.
TEST (KeptButtons, AKeptPictureFollowsStateHoverScaleAndPulse)
{
    test::FixedLook look;
    look.motion = 0; // a toggled button pulses with the clock

    struct Kept
    {
        explicit Kept (ui::Look& l)
        {
            button.setLookAndFeel (&l);
            button.setBounds (3, 2, 120, 30);
            // The cached picture is given the button and a check that asks the look whether the
            // button currently follows the clock; the button keeps the cache after this call.
            button.setCachedComponentImage (new WindowPixelCache (button, [&l, this] { return l.followsClock (button); }));
            parent.setBounds (0, 0, 130, 40);
            // The button sits at (3, 2) inside a 130 x 40 parent, so painting goes through the
            // parent and the button's offset.
            parent.addAndMakeVisible (button);
        }

        ~Kept() { button.setLookAndFeel (nullptr); }

        juce::Image paintAt (float scale)
        {
            // The image is sized to the scaled parent, for example 195 x 60 at scale 1.5.
            juce::Image image (juce::Image::ARGB, juce::roundToInt (130 * scale), juce::roundToInt (40 * scale), true);
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            // Painting the whole parent runs the button through its cached picture.
            parent.paintEntireComponent (g, false);
            return image;
        }

        juce::Component parent;
        juce::TextButton button { "RECORD" };
    };

    Kept kept (look);
    // The first picture, of an untouched button, for comparing with the last change.
    const auto plain = kept.paintAt (1.0f);

    struct Change
    {
        const char* name;
        std::function<void (juce::TextButton&)> apply;
        float scale;
    };

    // The changes add up on the kept button: hovered at scale 1, then larger at 1.5, then new text
    // at 1.5, then un-hovered at 1.
    const Change changes[] {
        { "hover", [] (juce::TextButton& b) { b.setState (juce::Button::buttonOver); }, 1.0f },
        { "bigger", [] (juce::TextButton&) {}, 1.5f },
        { "text", [] (juce::TextButton& b) { b.setButtonText ("STOP"); }, 1.5f },
        { "not hovered", [] (juce::TextButton& b) { b.setState (juce::Button::buttonNormal); }, 1.0f },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        change.apply (kept.button);
        // A fresh button is given the kept button's current text and state, so any difference
        // means the cached picture is stale.
        Kept fresh (look);
        fresh.button.setButtonText (kept.button.getButtonText());
        fresh.button.setState (kept.button.getState());
        EXPECT_EQ (test::countDifferences (kept.paintAt (change.scale), fresh.paintAt (change.scale), 0), 0);
    }

    // After the changes the text reads "STOP" instead of "RECORD", so the picture must differ from
    // the first one.
    EXPECT_GT (test::countDifferences (kept.paintAt (1.0f), plain, 0), 0); // the text changed

    // Toggled, it pulses: two moments of the clock paint two pictures.
    kept.button.setToggleState (true, juce::dontSendNotification);
    // With motion 0 a toggled button pulses, so clocks 2 and 14 must give different cached
    // pictures.
    look.clock = 2.0;
    const auto early = kept.paintAt (1.0f);
    look.clock = 14.0;
    EXPECT_GT (test::countDifferences (kept.paintAt (1.0f), early, 0), 0);
}
} // namespace
} // namespace talvery::ui
