#pragma once

// Skins, the skin preference file, the one look-and-feel of the window and the
// drawing helpers every page shares. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>

namespace talvery::ui
{
//==============================================================================
// Skins

// The ten colour skins, in table order. A number outside 0-9 always reads as
// the first skin.
enum class SkinId : std::int32_t
{
    granat = 0,
    laguna,
    szalwia,
    len,
    porcelana,
    tytan,
    bursztyn,
    ametyst,
    karmin,
    prototype
};

inline constexpr int skinCount = 10;

// One skin: colours are 0xRRGGBB (no alpha; readers make them opaque), by role:
// 0 window, 1 deep panel, 2 raised panel, 3 field, 4 outline, 5 text,
// 6 muted text, 7 accent blue, 8 accent violet, 9 accent amber, 10 halo tint.
struct SkinPalette
{
    const char* key;   // lower-case ASCII, the word stored in the preference file
    const char* name;  // UTF-8 display name
    std::int32_t light;
    std::array<std::uint32_t, 11> colours;
};

inline constexpr std::array<SkinPalette, skinCount> skinPalettes { {
    { "granat", "Granat studyjny", 0,
      { 0x111925, 0x192534, 0x263547, 0x101823, 0x526981, 0xbdccd9, 0x9eafbe, 0x82add2, 0xc2b6d7, 0xdab38b, 0x618db9 } },
    { "laguna", "Laguna", 0,
      { 0x111e22, 0x1a2c30, 0x274044, 0x101c1e, 0x4f7377, 0xbfd0cd, 0xa2b9b7, 0x85c0b4, 0x9eb8c5, 0xdab688, 0x569e91 } },
    { "szalwia", "Szałwia", 0,
      { 0x1b241f, 0x25312a, 0x333f34, 0x17201c, 0x617365, 0xc4cdc0, 0xa9b7a8, 0xadc5a4, 0xb7bca0, 0xdcbc89, 0x839f73 } },
    { "len", "Len", 0,
      { 0x292722, 0x353129, 0x454035, 0x23211d, 0x7d7362, 0xd4caba, 0xbcb19d, 0xccbd9f, 0xc1ada4, 0xe0b87d, 0xb4a689 } },
    { "porcelana", "Porcelana", 1,
      { 0xd6d9d3, 0xe1e4dc, 0xebebe2, 0xd1d7d1, 0x7c8b83, 0x2a3938, 0x445852, 0x276258, 0x5b5b77, 0x7c4c21, 0x60958c } },
    { "tytan", "Tytan", 0,
      { 0x1a1d22, 0x22262d, 0x303643, 0x171a20, 0x545e6d, 0xc4cbd6, 0xa4acb9, 0xaabacf, 0xb5a5a9, 0xdab38b, 0x7890ab } },
    { "bursztyn", "Bursztyn", 0,
      { 0x211913, 0x2d2118, 0x403024, 0x1f1712, 0x7e624c, 0xd3c3ae, 0xbfa789, 0xd2a76f, 0xb7aaa0, 0xe5b293, 0xc38854 } },
    { "ametyst", "Ametyst", 0,
      { 0x191625, 0x241d35, 0x352a48, 0x171423, 0x665d83, 0xccc6d9, 0xada4bf, 0xb6a5d7, 0x9aa7cf, 0xddb08f, 0x8e75b9 } },
    { "karmin", "Ciemny karmin", 0,
      { 0x20171d, 0x2e202b, 0x402d3b, 0x1b1319, 0x6e5266, 0xd2c3cc, 0xbda6b3, 0xcc96a6, 0xbdada0, 0xd6a382, 0xb45c76 } },
    { "prototype", "Prototype", 0,
      { 0x080f14, 0x101c23, 0x192b34, 0x0a161c, 0x35535e, 0xc7d7da, 0xa0bac2, 0x9edee4, 0xb3a7e8, 0xe7b98a, 0x51a7b0 } },
} };

namespace detail
{
    // The skin every open window of the process draws in. Written only by the
    // editor's skin selection; read by every drawing routine as it draws.
    extern std::int32_t selectedSkin;
} // namespace detail

// The skin number with the 0-9 rule applied.
SkinId skinOf (int skinNumber) noexcept;
const SkinPalette& paletteOf (int skinNumber) noexcept;
const SkinPalette& selectedPalette() noexcept;

// Colour `role` (0-10) of the selected skin, opaque.
juce::Colour skinColour (int role) noexcept;

// Colours 7, 8 and 9 of the selected skin, opaque: the accent providers.
juce::Colour blue();
juce::Colour violet();
juce::Colour amber();

// Re-colours a tree that was coloured under `previous` to the selected skin
// (explicit colours of the 31 skinned colour ids only, alpha kept), then sends
// the look-and-feel-changed notification to the whole tree.
void refreshComponentSkin (juce::Component& root, SkinId previous);

// Re-applies the placeholder in muted text and gives all existing text the
// editor's current text colour (newly typed text keeps its colour).
void refreshTextField (juce::TextEditor& editor);

// The twelve pitch-class names, "C" to "B", as the note rows of the registry name them.
inline constexpr std::array<const char*, 12> notes { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

// Whether the system lets windows animate. No platform here asks to reduce
// motion, so it always answers true; `appearance.motion` is the user's choice.
inline bool systemAnimationEnabled() noexcept { return true; }

//==============================================================================
// Skin preference: "appearance-skin.txt" in "qeb.voice.foundation.m00".

juce::File skinPreferenceFile();
SkinId skinFromKey (const juce::String& key);
SkinId loadSkinPreference (const juce::File& file);
juce::Result saveSkinPreference (const juce::File& file, SkinId skin);

//==============================================================================
// Fonts and drawing helpers

// The interface font at max (height, 15): Open Sans Regular or Bold, narrowed
// to Segoe UI's average advance (the proportions the boxes are sized for), with
// the glyphs it lacks taken from DejaVu Sans, then from a Chinese, Japanese and
// Korean face (WenQuanYi Micro Hei).
juce::Font font (float height, bool bold);

// Lays `text` out in `glyphs` as `juce::Graphics::drawText` does, with
// ellipses where it is too long.
void layOutLine (juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& text,
                 juce::Rectangle<float> area, juce::Justification justification);

// One line of plain text, shortened with an ellipsis when it does not fit.
void text (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float size,
           juce::Colour colour, juce::Justification justification);

namespace detail
{
    // When set, `text` reports each line it draws: the text, its area and
    // whether it came out whole (not shortened). Lets a test list what the
    // window cuts; unset in the plug-in.
    extern std::function<void (const juce::String& text, juce::Rectangle<float> area, bool whole)> textDrawn;
} // namespace detail

// A raised panel with a shadow, an outline and an accent strip.
void surface (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour accent, float radius);

// The figure-eight voice emblem; its marks ride the curve only while motion is 0.
void voiceInfinity (juce::Graphics& g, juce::Rectangle<float> area, double phase, int motion, float level);

// A number in the general format: the shortest form with up to six significant
// digits and no trailing zeros (48000, 87.5, 33.3333).
juce::String generalNumber (double value);

// Drags never hide the pointer and no modifier switches to velocity mode.
void keepCursorVisible (juce::Slider& slider);

//==============================================================================
// The look

class Typefaces;

class Look : public juce::LookAndFeel_V4
{
public:
    Look();
    ~Look() override;

    // Rebuilds the colour scheme and the colour table from the selected skin.
    void refreshSkinColours();

    double clock = 0.0;  // seconds
    int motion = 0;      // 0 lets the slow pulses run
    float glow = 0.55f;  // hover-glow strength, 0..1

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    // Whether the button's picture changes with `clock` (a toggled button's slow pulse).
    bool followsClock (const juce::Button& button) const;

private:
    // Keeps the interface typefaces alive while any look exists.
    juce::SharedResourcePointer<Typefaces> typefaces;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Look)
};
} // namespace talvery::ui
