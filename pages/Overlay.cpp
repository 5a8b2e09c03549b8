#include "pages/Overlay.h"

#include "editor/Controls.h"

#include <array>

namespace talvery::ui
{
namespace
{
    // Stand-in of the Voice Chase game: a focusable surface that takes no keys yet.
    class GameStandIn : public juce::Component
    {
    public:
        GameStandIn()
        {
            setComponentID ("ui.break.game");
            setWantsKeyboardFocus (true);
        }

        bool keyPressed (const juce::KeyPress&) override { return false; }
    };

    struct KindInfo
    {
        int width, height;
        const char* title;
    };

    // Panel size and title by kind 1-11; any other kind is the sound design page.
    constexpr std::array<KindInfo, 11> kinds { {
        { 1140, 800, "Preset Browser" },
        { 740, 680, "Application settings" },
        { 740, 470, "Modulation & MIDI assignments" },
        { 740, 820, "Sound Design: Vocoder / Radio / Liquid" },
        { 740, 820, "Vocal Tools & Pitch Monitor" },
        { 740, 520, "Noise Reduction" },
        { 740, 800, "Take a little break" },
        { 740, 880, "Radio Scene FX" },
        { 740, 520, "Voice Performance" },
        { 740, 820, "Creative Lab / Digital / Orbital / Aftervoice" },
        { 1000, 800, "Game Voice Studio / Recorder" },
    } };

    const KindInfo& infoOf (Overlay::Kind kind) noexcept
    {
        const int k = (int) kind;
        return kinds[(std::size_t) (k >= 1 && k <= 11 ? k - 1 : 3)];
    }
} // namespace

Overlay::Overlay (Kind k, State& s, Processor& p, EditCallback edit, std::function<void (int)> recipe,
                  std::function<void()> close, std::function<void (Section)> reset,
                  std::function<void (int)> toolPreset, std::function<void (const Preset&)> userPreset)
    : kind (k), state (s), processor (p), onEdit (std::move (edit)), onRecipe (std::move (recipe)),
      onClose (std::move (close)), onReset (std::move (reset)), onToolPreset (std::move (toolPreset)),
      onUserPreset (std::move (userPreset))
{
    build();
}

Overlay::Overlay (State& s, Processor& p, int voiceLane, int index, std::function<void (int)> pick,
                  std::function<void()> close)
    : kind (Kind::presetBrowser), state (s), processor (p), onRecipe (std::move (pick)), onClose (std::move (close)),
      lane (voiceLane), factoryIndex (index)
{
    build();
}

void Overlay::build()
{
    setComponentID ("ui.overlay");
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setWantsKeyboardFocus (true);

    buttonStyle (closeButton, "Close", "ui.dialog.close");
    closeButton.onClick = [this] { requestClose(); };
    addAndMakeVisible (closeButton);

    if (kind == Kind::game)
    {
        // The game keeps the keys: the Close button takes no focus.
        closeButton.setWantsKeyboardFocus (false);
        closeButton.setMouseClickGrabsKeyboardFocus (false);
        game = std::make_unique<GameStandIn>();
        addAndMakeVisible (*game);
    }
}

Overlay::~Overlay()
{
    if (isCurrentlyModal (false))
        exitModalState (0);
    game.reset();
}

juce::String Overlay::title() const
{
    if (kind == Kind::presetBrowser && lane >= 0)
        return "Preset Browser / Voice " + juce::String (lane + 1);
    if (kind == Kind::performance && stageControls != nullptr)
        return "Stage Performance";
    return infoOf (kind).title;
}

void Overlay::setEmbeddedPage (bool shouldEmbed)
{
    embedded = shouldEmbed;
    closeButton.setVisible (! embedded);
    setComponentID (embedded ? "ui.page." + juce::String ((int) kind) : juce::String ("ui.overlay"));
    resized();
    repaint();
}

void Overlay::setStageControls (juce::Component& controls)
{
    if (kind != Kind::performance)
        return;
    stageControls = &controls;
    addAndMakeVisible (controls);
    resized();
    repaint();
}

void Overlay::focusContent()
{
    if (isShowing())
        grabKeyboardFocus();
}

void Overlay::stopAudition() { ++stopAuditionCount; }

void Overlay::sync() { ++syncCount; }

bool Overlay::keyPressed (const juce::KeyPress& key)
{
    if (game != nullptr && game->keyPressed (key))
        return true;
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        requestClose();
        return true;
    }
    return false;
}

void Overlay::visibilityChanged()
{
    // A page that stops showing stops its sounds; the file studio's playback survives a page switch.
    if (! isShowing() && ! (embedded && kind == Kind::fileStudio))
        stopAudition();
}

void Overlay::resized()
{
    const auto bounds = getLocalBounds();
    if (embedded)
    {
        panel = bounds;
        return;
    }

    const auto& info = infoOf (kind);
    const bool adopted = kind == Kind::performance && stageControls != nullptr;
    const int w = std::min (bounds.getWidth() - 36, info.width);
    const int h = std::min (bounds.getHeight() - 36, adopted ? 250 : info.height);
    const int x = bounds.getX() + bounds.getWidth() / 2 - w / 2;
    const int y = bounds.getY() + bounds.getHeight() / 2 - h / 2;
    panel = { x, y, w, h };
    closeButton.setBounds (x + w - 85, y + 27, 62, 27);

    if (adopted)
        stageControls->setBounds (x + 24, y + 86, std::max (w - 48, 0), std::max (h - 48, 62) - 62);
    else if (game != nullptr)
        game->setBounds (x + 24, y + 82, std::max (w - 48, 0), std::max (h - 48, 58) - 58);
}

void Overlay::paint (juce::Graphics& g)
{
    if (embedded)
    {
        g.fillAll (skinColour (0));
        // Until its page is built, the page shows its title.
        text (g, title(), { 24.0f, 8.0f, (float) std::max (getWidth() - 48, 0), 28.0f }, 21.0f, skinColour (5),
              juce::Justification::centredLeft);
        return;
    }

    const auto p = panel.toFloat();
    g.fillAll (juce::Colours::black.withAlpha (0.67f));
    surface (g, p, blue(), 10.0f);
    if (kind == Kind::game)
    {
        g.setColour (juce::Colour (0xFF0E131Au));
        g.fillRoundedRectangle (p, 10.0f);
        g.setColour (juce::Colour (0xFF304252u));
        g.drawRoundedRectangle (p.reduced (0.5f), 10.0f, 1.0f);
    }
    else
    {
        g.setGradientFill (juce::ColourGradient (skinColour (2).brighter (0.1f), p.getX(), p.getY(), skinColour (1),
                                                 p.getRight(), p.getBottom(), false));
        g.fillRoundedRectangle (p.withHeight (72.0f), 9.0f);
    }

    const float textWidth = p.getWidth() - 140.0f;
    if (kind != Kind::settings)
        text (g, "FENWOOD MARK HOUSE & TONE MILL", { p.getX() + 24.0f, p.getY() + 12.0f, textWidth, 15.0f }, 10.0f,
              skinColour (6), juce::Justification::centredLeft);
    const float titleY = p.getY() + (kind == Kind::settings ? 24.0f : 32.0f);
    text (g, title(), { p.getX() + 24.0f, titleY, textWidth, 28.0f }, 21.0f, skinColour (5),
          juce::Justification::centredLeft);
}

void Overlay::requestEdit (Key key, float value)
{
    if (onEdit)
        onEdit (key, value);
}

void Overlay::requestRecipe (int index)
{
    if (onRecipe)
        onRecipe (index);
}

void Overlay::requestClose()
{
    if (onClose)
        onClose();
}

void Overlay::requestReset (Section section)
{
    if (onReset)
        onReset (section);
}

void Overlay::requestToolPreset (int index)
{
    if (onToolPreset)
        onToolPreset (index);
}

void Overlay::requestUserPreset (const Preset& preset)
{
    if (onUserPreset)
        onUserPreset (preset);
}

juce::Result Overlay::requestSkin (SkinId skin)
{
    return onSelectSkin ? onSelectSkin (skin) : juce::Result::ok();
}
} // namespace talvery::ui
