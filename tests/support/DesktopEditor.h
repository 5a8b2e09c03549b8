#pragma once

// The plug-in window on a real (virtual) desktop, for focus and key tests under
// xvfb-run: a processor with its preferences in a temporary folder, the window
// at 75 %, shown and in front.
#include "core/Processor.h"
#include "editor/EditorImpl.h"
#include "support/BrowserLockFile.h"
#include "support/EditorHarness.h"
#include "support/TempFolder.h"

#include <memory>

namespace talvery::test
{
// The desktop window the game shows in for full screen, or nullptr.
inline juce::Component* gameFullscreenWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (desktop.getComponent (i)->getComponentID() == "ui.break.fullscreen.window")
            return desktop.getComponent (i);
    return nullptr;
}

struct DesktopEditor
{
    DesktopEditor()
    {
        EXPECT_TRUE (processor.browserPreferences.load (folder.child ("preset-browser.json")).wasOk());
        processor.browserPreferences.uiScale = 0.75f;
        editor = std::make_unique<Editor> (processor, folder.child ("appearance-skin.txt"));
        editor->setTopLeftPosition (80, 80);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        editor->toFront (true);
        pumpMessages (120);
    }

    ~DesktopEditor()
    {
        if (editor != nullptr)
        {
            editor->removeFromDesktop();
            processor.editorBeingDeleted (editor.get());
            editor.reset();
        }
        browserLockFile (processor.browserPreferences.file).deleteFile();
    }

    Editor::Impl& impl() { return *editor->impl; }

    // Sends a key as the desktop does: to the focused component, then up its parents.
    bool press (const juce::KeyPress& key)
    {
        const bool taken = editor->getPeer()->handleKeyPress (key);
        pumpMessages (20);
        return taken;
    }

    // Gives `c` the focus, retrying while the virtual display settles.
    bool focus (juce::Component& c) { return giveFocus (*editor, c, true); }

    TempFolder folder;
    ui::Look look;
    Processor processor;
    std::unique_ptr<Editor> editor;
};
} // namespace talvery::test
