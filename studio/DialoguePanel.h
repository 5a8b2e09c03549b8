#pragma once

// The "Dialogue Session" tab of the file studio. Message thread only.
//
// Stand-in: its final construction and `stopPreview`; the session editing,
// jobs and auditions arrive with the dialogue session page.

#include "recording/DialogueSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace talvery
{
class Processor;
}

namespace talvery::ui
{
class DialoguePanel : public juce::Component
{
public:
    using CharacterProvider = std::function<recording::DialogueCharacter()>;

    // `characterProvider` gives the character currently designed on the Character & Scene tab.
    DialoguePanel (Processor& processor, CharacterProvider characterProvider);
    ~DialoguePanel() override;

    // Ends the page's audition: when the dialogue audition owns the file
    // player, it is released and the player fades out.
    void stopPreview();

    Processor& processor;
    CharacterProvider characterProvider;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialoguePanel)
};
} // namespace talvery::ui
