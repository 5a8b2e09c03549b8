// The ten skins: the table against its fixture, the selected skin and the
// re-colouring of a component tree on a skin change.
#include "editor/Controls.h"
#include "support/EditorHarness.h"
#include "support/Fixtures.h"

#include <set>

namespace talvery::ui
{
namespace
{
TEST (SkinPalettes, MatchTheFixtureRowByRow)
{
    // One row per palette, in table order.
    const auto rows = test::readFixture ("skins.tsv");
    ASSERT_EQ (rows.size(), skinPalettes.size());

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        // Index, key, name, light flag, then eleven hex colours: fifteen columns.
        ASSERT_EQ (row.size(), 15u);
        SCOPED_TRACE (row[1]);
        // The first column must equal the row's position.
        EXPECT_EQ (std::stoul (row[0]), i);
        EXPECT_STREQ (skinPalettes[i].key, row[1].c_str());
        EXPECT_STREQ (skinPalettes[i].name, row[2].c_str());
        EXPECT_EQ (skinPalettes[i].light, std::stoi (row[3]));

        for (size_t c = 0; c < 11; ++c)
            EXPECT_EQ (skinPalettes[i].colours[c], std::stoul (row[4 + c], nullptr, 16)) << "colour " << c;
    }

    // The display names are UTF-8: "Szałwia" has seven characters in eight bytes.
    EXPECT_EQ (juce::String::fromUTF8 (skinPalettes[2].name).length(), 7);
    // The "ł" takes two bytes in UTF-8, so seven characters make eight bytes.
    EXPECT_EQ (std::string (skinPalettes[2].name).size(), 8u);
}

TEST (SkinPalettes, HoldNoColourTwiceAndOnlyPorcelanaIsLight)
{
    for (const auto& palette : skinPalettes)
    {
        SCOPED_TRACE (palette.key);
        // A set drops duplicates, so its size equals the palette size only when all eleven colours
        // differ.
        const std::set<std::uint32_t> distinct (palette.colours.begin(), palette.colours.end());
        EXPECT_EQ (distinct.size(), palette.colours.size());
        EXPECT_EQ (palette.light != 0, std::string (palette.key) == "porcelana");

        for (auto c : palette.colours)
            EXPECT_EQ (c & 0xff000000u, 0u);
    }
}

TEST (SelectedSkin, AccentsAreOpaqueColoursSevenToNineReadPerCall)
{
    // blue, violet and amber are palette colours 7, 8 and 9 made fully opaque, and they follow the
    // skin each time they are called.
    for (int skin = 0; skin < skinCount; ++skin)
    {
        test::ScopedSkin selected (skin);
        const auto& colours = skinPalettes[static_cast<size_t> (skin)].colours;
        EXPECT_EQ (blue().getARGB(), 0xff000000u | colours[7]);
        EXPECT_EQ (violet().getARGB(), 0xff000000u | colours[8]);
        EXPECT_EQ (amber().getARGB(), 0xff000000u | colours[9]);
    }

    // Out-of-range numbers, including the most negative int, fall back to the first palette.
    for (int outside : { 10, -1, 12345, std::numeric_limits<int>::min() })
    {
        test::ScopedSkin selected (outside);
        EXPECT_EQ (blue().getARGB(), 0xff000000u | skinPalettes[0].colours[7]) << outside;
        EXPECT_EQ (&selectedPalette(), &skinPalettes[0]);
    }
}

// A small sheet of framework controls drawn by the look.
struct MiniSheet : juce::Component
{
    // Plain framework controls at fixed bounds, with the look installed after the children are
    // added.
    MiniSheet()
    {
        button.setButtonText ("Apply");
        toggled.setButtonText ("On");
        toggled.setToggleState (true, juce::dontSendNotification);
        rotary.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        rotary.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        rotary.setRange (-24.0, 24.0);
        rotary.setValue (6.0);
        linear.setSliderStyle (juce::Slider::LinearHorizontal);
        linear.setRange (0.0, 1.0);
        linear.setValue (0.4);
        combo.addItem ("Granat", 1);
        combo.setSelectedId (1, juce::dontSendNotification);

        for (auto* c : std::initializer_list<juce::Component*> { &button, &toggled, &rotary, &linear, &combo })
            addAndMakeVisible (c);

        setBounds (0, 0, 220, 200);
        button.setBounds (10, 10, 90, 30);
        toggled.setBounds (110, 10, 90, 30);
        rotary.setBounds (10, 50, 90, 90);
        linear.setBounds (110, 60, 100, 40);
        combo.setBounds (110, 150, 100, 30);
        setLookAndFeel (&look);
    }

    ~MiniSheet() override { setLookAndFeel (nullptr); }

    // The background follows the selected skin; every other pixel comes from the look.
    void paint (juce::Graphics& g) override { g.fillAll (skinColour (0)); }

    test::FixedLook look;
    juce::TextButton button, toggled;
    juce::Slider rotary, linear;
    juce::ComboBox combo;
};

TEST (SelectedSkin, OutsideZeroToNineDrawsExactlyLikeTheFirstSkin)
{
    // The skin is restored when the lambda returns, but the image was painted while the skin was
    // selected.
    const auto render = [] (int skin)
    {
        test::ScopedSkin selected (skin);
        MiniSheet sheet;
        return test::paint (sheet);
    };

    const auto first = render (0);
    EXPECT_EQ (test::countDifferences (render (10), first, 0), 0);
    EXPECT_EQ (test::countDifferences (render (-1), first, 0), 0);
    // And the sheet really follows the skin.
    EXPECT_GT (test::countDifferences (render (4), first, 0), 1000);
}

//==============================================================================
struct CountingComponent : juce::Component
{
    // Counts how many times the component is told its look changed.
    void lookAndFeelChanged() override { ++notifications; }
    int notifications = 0;
};

// Palette entry `index` of `skin` made fully opaque.
juce::Colour role (int skin, int index) { return juce::Colour (0xff000000u | paletteOf (skin).colours[static_cast<size_t> (index)]); }

TEST (RefreshComponentSkin, TranslatesExplicitSkinColoursKeepingAlpha)
{
    test::ScopedSkin selected (0);
    CountingComponent root, child, grandchild;
    root.addChildComponent (child);
    child.addChildComponent (grandchild);

    // A skin accent at 40 % alpha; after the change its colour must follow the new skin while its
    // alpha stays the same.
    const auto translucentAccent = role (0, 7).withAlpha (0.4f);
    root.setColour (juce::TextButton::buttonOnColourId, translucentAccent);
    // White is not in any palette, so it stays; the thumb colour matches a palette colour but sits
    // on an id that is not recoloured, so it stays too.
    root.setColour (juce::Label::textColourId, juce::Colours::white);             // in no palette
    root.setColour (juce::Slider::thumbColourId, role (0, 5));                   // not a skinned id
    child.setColour (juce::ComboBox::outlineColourId, role (0, 4));
    grandchild.setColour (juce::DocumentWindow::textColourId, role (0, 10));
    // Even a fully transparent palette colour is translated, keeping alpha 0.
    grandchild.setColour (juce::ScrollBar::thumbColourId, role (0, 0).withAlpha (0.0f));

    // The skin is changed directly and granat is passed as the skin the colours came from.
    detail::selectedSkin = 6;
    refreshComponentSkin (root, SkinId::granat);

    EXPECT_EQ (root.findColour (juce::TextButton::buttonOnColourId).getARGB(), role (6, 7).withAlpha (translucentAccent.getAlpha()).getARGB());
    EXPECT_EQ (root.findColour (juce::TextButton::buttonOnColourId).getAlpha(), translucentAccent.getAlpha());
    EXPECT_EQ (root.findColour (juce::Label::textColourId), juce::Colours::white);
    EXPECT_EQ (root.findColour (juce::Slider::thumbColourId), role (0, 5));
    EXPECT_EQ (child.findColour (juce::ComboBox::outlineColourId), role (6, 4));
    EXPECT_EQ (grandchild.findColour (juce::DocumentWindow::textColourId), role (6, 10));
    EXPECT_EQ (grandchild.findColour (juce::ScrollBar::thumbColourId).getARGB(), role (6, 0).withAlpha (juce::uint8 (0)).getARGB());

    // Colours the components only inherit stay inherited.
    EXPECT_FALSE (child.isColourSpecified (juce::TextButton::buttonOnColourId));
    EXPECT_FALSE (grandchild.isColourSpecified (juce::Label::textColourId));

    // The whole tree was told.
    EXPECT_EQ (root.notifications, 1);
    EXPECT_EQ (child.notifications, 1);
    EXPECT_EQ (grandchild.notifications, 1);
}

TEST (RefreshComponentSkin, TheSameSkinChangesNothingButStillNotifies)
{
    test::ScopedSkin selected (3);
    CountingComponent root, child;
    root.addChildComponent (child);
    root.setColour (juce::TextEditor::outlineColourId, role (3, 4));
    // Skin 0's colour 3 on the child is not a colour of the previous skin (3), so it is left as it
    // is.
    child.setColour (juce::ListBox::backgroundColourId, role (0, 3)); // another skin's field colour

    refreshComponentSkin (root, SkinId::len);

    EXPECT_EQ (root.findColour (juce::TextEditor::outlineColourId), role (3, 4));
    EXPECT_EQ (child.findColour (juce::ListBox::backgroundColourId), role (0, 3));
    EXPECT_EQ (root.notifications, 1);
    EXPECT_EQ (child.notifications, 1);
}

TEST (RefreshComponentSkin, OutOfRangePreviousSkinReadsAsTheFirst)
{
    test::ScopedSkin selected (9);
    juce::Component root;
    root.setColour (juce::Label::backgroundColourId, role (0, 2));
    // An out-of-range previous skin reads as skin 0, so skin 0's colour 2 becomes skin 9's colour
    // 2.
    refreshComponentSkin (root, static_cast<SkinId> (42));
    EXPECT_EQ (root.findColour (juce::Label::backgroundColourId), role (9, 2));
}

// Pixels that `colour` covers by half or more over black: the inside of thin
// strokes, which anti-aliasing leaves at a fraction of the colour.
int inkOf (const juce::Image& image, juce::Colour colour)
{
    // top is the target's brightest channel and cover the pixel's brightest channel over it; a
    // pixel counts when cover is at least 0.5 and every channel is within 4 of cover times the
    // target's. For pure red, (128, 0, 0) gives cover 0.50 and 128 against 128.5, so it counts;
    // (100, 0, 0) gives cover 0.39 and does not.
    return test::countPixels (image, [colour] (juce::Colour c)
    {
        const auto top = (float) juce::jmax (colour.getRed(), colour.getGreen(), colour.getBlue());
        const auto cover = (float) juce::jmax (c.getRed(), c.getGreen(), c.getBlue()) / top;
        const auto near = [cover] (juce::uint8 p, juce::uint8 q) { return std::abs ((float) p - cover * (float) q) <= 4.0f; };
        return cover >= 0.5f && near (c.getRed(), colour.getRed()) && near (c.getGreen(), colour.getGreen())
               && near (c.getBlue(), colour.getBlue());
    });
}

TEST (RefreshComponentSkin, PlaceholderStaysEmptyOrTakesMutedTextAndTextTakesTheTextColour)
{
    test::ScopedSkin selected (0);
    juce::Component root;
    TextField withPlaceholder, withoutPlaceholder;
    root.addChildComponent (withPlaceholder);
    root.addChildComponent (withoutPlaceholder);
    // Placeholder in the old muted colour 6, typed text in the old text colour 5.
    withPlaceholder.setTextToShowWhenEmpty ("Search presets", role (0, 6));
    withPlaceholder.setColour (juce::TextEditor::textColourId, role (0, 5));
    withPlaceholder.setText ("typed before");

    detail::selectedSkin = 4;
    refreshComponentSkin (root, SkinId::granat);

    // The placeholder text survives the change, and a field without one does not gain one.
    EXPECT_EQ (withPlaceholder.getTextToShowWhenEmpty(), "Search presets");
    EXPECT_TRUE (withoutPlaceholder.getTextToShowWhenEmpty().isEmpty());
    EXPECT_EQ (withPlaceholder.findColour (juce::TextEditor::textColourId), role (4, 5));

    // The placeholder is painted in colour 6 of the new skin.
    withPlaceholder.setText ({});
    withPlaceholder.setBounds (0, 0, 240, 30);
    withPlaceholder.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
    withPlaceholder.setColour (juce::TextEditor::outlineColourId, juce::Colours::black);
    const auto image = test::paint (withPlaceholder);
    const auto muted = role (4, 6), oldMuted = role (0, 6);
    // Some placeholder ink in the new muted colour and none in the old one.
    EXPECT_GT (inkOf (image, muted), 20);
    EXPECT_EQ (inkOf (image, oldMuted), 0);
}

TEST (RefreshComponentSkin, ExistingTextTakesTheCurrentTextColour)
{
    test::ScopedSkin selected (0);
    TextField field;
    field.setBounds (0, 0, 200, 30);
    field.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
    field.setColour (juce::TextEditor::outlineColourId, juce::Colours::black);
    field.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::black);
    field.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    // Text entered while the colour is white; the colour is then changed to red.
    field.setText ("MMMM");
    field.setColour (juce::TextEditor::textColourId, juce::Colours::red);

    // Text typed earlier keeps its colour until the look changes.
    const auto before = test::paint (field);
    // Before the look changes, the existing text is still painted white, not red.
    EXPECT_EQ (inkOf (before, juce::Colours::red), 0);
    EXPECT_GT (inkOf (before, juce::Colours::white), 20);

    // A look change makes the field recolour its existing text in the current text colour.
    field.sendLookAndFeelChange();
    const auto after = test::paint (field);
    EXPECT_GT (inkOf (after, juce::Colours::red), 20);
    EXPECT_EQ (inkOf (after, juce::Colours::white), 0);
}
} // namespace
} // namespace talvery::ui
