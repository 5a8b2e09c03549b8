// The multi-person page launch and its per-voice preset browser. Message
// thread only.

#include "core/Processor.h"
#include "editor/EditorImpl.h"

namespace talvery
{
void Editor::Impl::openMultiPerson()
{
    if (multiPerson == nullptr)
    {
        multiPerson = std::make_unique<ui::MultiPersonScenePage> (
            processor, [this] (int lane, int preset, juce::Component& anchor) { openVoicePresets (lane, preset, anchor); });
        multiPerson->setLookAndFeel (&look);
        editor.addAndMakeVisible (*multiPerson);
    }
    showPage (Page::multiPersonScene);
    multiPerson->refresh();
    multiPerson->toFront (false);
}

void Editor::Impl::openVoicePresets (int lane, int preset, juce::Component& anchor)
{
    processor.bleepActive.store (false, std::memory_order_relaxed);

    // Emptied first: nothing reaches a half-destroyed overlay through the owner.
    auto previous = std::move (overlay);
    previous.reset();

    auto panel = std::make_unique<ui::Overlay> (
        state, processor, lane, preset,
        [this, lane] (int index) {
            if (multiPerson != nullptr)
                multiPerson->selectFactoryPreset (lane, index);
            closeOverlay();
        },
        [this] { closeOverlay(); });
    panel->setLookAndFeel (&look);
    showOverlay (std::move (panel), &anchor);
}
} // namespace talvery
