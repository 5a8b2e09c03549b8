#include "studio/DialoguePanel.h"

#include "core/Processor.h"

namespace talvery::ui
{
DialoguePanel::DialoguePanel (Processor& p, CharacterProvider provider)
    : processor (p), characterProvider (std::move (provider))
{
    setComponentID ("ui.dialogue.session");
}

DialoguePanel::~DialoguePanel() { stopPreview(); }

void DialoguePanel::stopPreview()
{
    auto& document = processor.studioSession;
    if (document.dialoguePreview)
    {
        document.dialoguePreview = false;
        processor.filePlayer.stop (false);
    }
}
} // namespace talvery::ui
