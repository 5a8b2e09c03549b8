#pragma once

// A dialogue session page over the processor of a test window, for the page's
// tests and those of its jobs and auditions.

#include "editor/StudioFixture.h"
#include "recording/DialogueTestSupport.h"
#include "studio/DialoguePanel.h"

namespace talvery::test
{
namespace rt = recording::testing;

// A dialogue page over the processor of a test window, 1000 wide, its timer
// stopped (tests tick it themselves), and session files in a temporary folder.
struct DialoguePage
{
    DialoguePage() { open(); }
    ~DialoguePage() { page.reset(); }

    // A new page over the same studio document, as a reopened editor builds it.
    void open()
    {
        page.reset();
        page = std::make_unique<ui::DialoguePanel> (processor, [this] { return provided; });
        page->stopTimer();
        page->setSize (1000, 525);
    }

    // The sample session (both lines approved) saved as "Dock.tvsession" and opened.
    juce::File openSample()
    {
        auto session = rt::sampleSession();
        session.lines[1].approved = true;
        const auto file = folder.file ("Dock.tvsession");
        EXPECT_TRUE (recording::saveDialogueSession (file, session).wasOk());
        page->openSession (file);
        return file;
    }

    recording::DialogueSession read (const juce::File& file)
    {
        recording::DialogueSession session;
        EXPECT_TRUE (recording::readDialogueSession (file, session).wasOk()) << file.getFullPathName();
        return session;
    }

    const recording::DialogueLine& line (int i) const { return page->session.lines[static_cast<std::size_t> (i)]; }
    juce::String status() const { return page->status.getText(); }

    rt::SessionFolder folder;
    Window window;
    Processor& processor = *window.processor;
    recording::DialogueCharacter provided = rt::sampleCharacter ("1234567890abcdef1234567890abcdef", "Ferry Pilot", 30);
    std::unique_ptr<ui::DialoguePanel> page;
};
} // namespace talvery::test
