#include "pages/Overlay.h"

namespace talvery::ui
{
Overlay::Overlay (Kind k, State& s, Processor& p, EditCallback edit, std::function<void (int)> recipe,
                  std::function<void()> close, std::function<void (Section)> reset,
                  std::function<void (int)> toolPreset, std::function<void (const Preset&)> userPreset)
    : kind (k), state (s), processor (p), onEdit (std::move (edit)), onRecipe (std::move (recipe)),
      onClose (std::move (close)), onReset (std::move (reset)), onToolPreset (std::move (toolPreset)),
      onUserPreset (std::move (userPreset))
{
    setWantsKeyboardFocus (true);
    setEmbeddedPage (false);
}

Overlay::Overlay (State& s, Processor& p, int voiceLane, int index, std::function<void (int)> pick,
                  std::function<void()> close)
    : kind (Kind::presetBrowser), state (s), processor (p), onClose (std::move (close)), onPick (std::move (pick)),
      lane (voiceLane), factoryIndex (index)
{
    setWantsKeyboardFocus (true);
    setEmbeddedPage (false);
}

Overlay::~Overlay()
{
    if (isCurrentlyModal (false))
        exitModalState (0);
}

void Overlay::setEmbeddedPage (bool shouldEmbed)
{
    embedded = shouldEmbed;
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

void Overlay::stopAudition() {}

void Overlay::sync() {}

bool Overlay::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        if (onClose)
            onClose();
        return true;
    }
    return false;
}

void Overlay::paint (juce::Graphics& g) { g.fillAll (skinColour (1)); }
} // namespace talvery::ui
