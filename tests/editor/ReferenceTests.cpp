// The control sheet in all ten skins against committed reference images.
#include "editor/Controls.h"
#include "support/EditorHarness.h"

namespace talvery::ui
{
namespace
{
// Every framework control the look draws, plus the shared drawing helpers.
class ControlSheet final : public juce::Component
{
public:
    // Builds one of each framework control plus the custom slider and text field at fixed bounds,
    // then installs the test look last.
    ControlSheet()
    {

        // Shared button setup: the on colour comes from blue() of the skin selected at
        // construction, and a property flag is set only when a name is given.
        const auto button = [this] (juce::TextButton& b, const char* text, const char* property, juce::var value, bool on)
        {
            b.setButtonText (text);
            b.setColour (juce::TextButton::buttonOnColourId, blue());
            b.setToggleState (on, juce::dontSendNotification);

            if (property != nullptr)
                b.getProperties().set (property, value);

            addAndMakeVisible (b);
        };

        button (plain, "Reset", nullptr, {}, false);
        button (toggled, "Talk", nullptr, {}, true);
        button (primary, "Load preset", "primaryAction", true, false);
        button (quiet, "Home", "quiet", true, true);
        button (pageTab, "Voice", "pageTab", true, true);
        button (browse, "Warm Radio", "browsePreset", true, false);
        button (disabled, "Export", nullptr, {}, false);
        // Disabled after the helper has run, so this one button is drawn in its disabled state.
        disabled.setEnabled (false);

        toggle.setButtonText ("Preserve formants");
        toggle.setToggleState (true, juce::dontSendNotification);
        addAndMakeVisible (toggle);

        combo.addItemList ({ "Chromatic", "Major", "Minor" }, 1);
        combo.setSelectedId (2, juce::dontSendNotification);
        addAndMakeVisible (combo);

        rotary.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        rotary.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 21);
        rotary.setRange (-12.0, 12.0, 0.1);
        rotary.setTextValueSuffix (" st");
        rotary.setValue (-4.5, juce::dontSendNotification);
        addAndMakeVisible (rotary);

        linear.setSliderStyle (juce::Slider::LinearHorizontal);
        linear.setTextBoxStyle (juce::Slider::TextBoxRight, false, 72, 21);
        linear.setRange (0.0, 100.0, 1.0);
        linear.setTextValueSuffix (" %");
        linear.setValue (64.0, juce::dontSendNotification);
        addAndMakeVisible (linear);

        // Placeholder tinted with skin colour 6, the same role the skin-change tests expect for
        // muted text.
        field.setTextToShowWhenEmpty ("Search presets", skinColour (6));
        addAndMakeVisible (field);

        setSize (480, 300);
        plain.setBounds (12, 12, 100, 30);
        toggled.setBounds (120, 12, 100, 30);
        primary.setBounds (228, 12, 120, 30);
        quiet.setBounds (356, 12, 110, 30);
        pageTab.setBounds (12, 50, 100, 30);
        browse.setBounds (120, 50, 228, 30);
        disabled.setBounds (356, 50, 110, 30);
        toggle.setBounds (12, 88, 200, 26);
        combo.setBounds (228, 88, 238, 28);
        rotary.setBounds (12, 124, 100, 110);
        linear.setBounds (120, 124, 346, 32);
        field.setBounds (120, 164, 346, 28);
        // Installed after every child is added, so the change reaches the whole tree at once.
        setLookAndFeel (&look);
    }

    // Detaches the look before members are destroyed, so no control is left pointing at it.
    ~ControlSheet() override { setLookAndFeel (nullptr); }

    // Background in colour 0, then an accent surface with the palette's UTF-8 name in colour 5, a
    // caption in colour 6 and the voiceInfinity drawing on the right.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (skinColour (0));
        surface (g, { 120.0f, 204.0f, 170.0f, 80.0f }, blue(), 7.0f);
        text (g, juce::String::fromUTF8 (selectedPalette().name), { 132.0f, 212.0f, 150.0f, 20.0f }, 13.0f,
              skinColour (5), juce::Justification::centredLeft);
        text (g, "muted caption", { 132.0f, 236.0f, 150.0f, 20.0f }, 11.0f, skinColour (6), juce::Justification::centredLeft);
        voiceInfinity (g, { 300.0f, 204.0f, 166.0f, 80.0f }, 3.0, 0, 0.6f);
    }

    // Declared before the controls, so it is destroyed after all of them.
    test::FixedLook look;
    juce::TextButton plain, toggled, primary, quiet, pageTab, browse, disabled;
    juce::ToggleButton toggle;
    juce::ComboBox combo;
    ParameterSlider rotary, linear;
    TextField field;
};

TEST (ControlSheetReference, MatchesTheReferenceInEverySkin)
{
    // Each skin is selected before the sheet is built, so construction-time colours such as the
    // button on colour follow it.
    for (int skin = 0; skin < skinCount; ++skin)
    {
        const auto& palette = skinPalettes[static_cast<size_t> (skin)];
        SCOPED_TRACE (palette.key);
        test::ScopedSkin selected (skin);
        ControlSheet sheet;
        const auto image = test::paint (sheet);

        // (2, 2) and (470, 295) lie outside every child and every painted shape (the right-hand
        // drawing ends at x 466, y 284), so both must be the opaque background colour 0.
        EXPECT_EQ (image.getPixelAt (2, 2).getARGB(), 0xff000000u | palette.colours[0]);
        EXPECT_EQ (image.getPixelAt (470, 295).getARGB(), 0xff000000u | palette.colours[0]);
        // Compares against the stored image named after the skin key.
        EXPECT_TRUE (test::matchesReference (image, juce::String ("control-sheet-") + palette.key));
    }
}

TEST (ControlSheetReference, ASkinChangeOnAnOpenSheetMatchesASheetBuiltInTheNewSkin)
{
    test::ScopedSkin selected (0);
    ControlSheet sheet;

    // Switches the skin directly, refreshes the look's colours, then recolours the tree from skin
    // 0; the result must be pixel-identical to a sheet constructed under skin 7.
    detail::selectedSkin = 7;
    sheet.look.refreshSkinColours();
    refreshComponentSkin (sheet, SkinId::granat);
    const auto changed = test::paint (sheet);

    // Built while skin 7 is still selected; the scoped skin restores skin 0 only at the end of the
    // test.
    ControlSheet fresh;
    EXPECT_EQ (test::countDifferences (changed, test::paint (fresh)), 0);
}
} // namespace
} // namespace talvery::ui
