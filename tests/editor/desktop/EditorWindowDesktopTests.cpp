// The plug-in window on a (virtual) desktop: its stored scale and fit to screen
// measured against a real display.
#include "core/Processor.h"
#include "editor/EditorImpl.h"
#include "support/BrowserLockFile.h"
#include "support/EditorHarness.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
struct DesktopWindow
{
    DesktopWindow (float scale, bool fit)
    {
        EXPECT_TRUE (processor.browserPreferences.load (folder.child ("preset-browser.json")).wasOk());
        processor.browserPreferences.uiScale = scale;
        processor.browserPreferences.fitToScreen = fit;
        editor = std::make_unique<Editor> (processor, folder.child ("appearance-skin.txt"));
        editor->setTopLeftPosition (100, 100);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        test::pumpMessages (100);
    }

    ~DesktopWindow()
    {
        editor->removeFromDesktop();
        processor.editorBeingDeleted (editor.get());
        editor.reset();
        test::browserLockFile (processor.browserPreferences.file).deleteFile();
    }

    juce::Rectangle<int> userArea() const
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (editor->getScreenBounds());
        return display != nullptr ? display->userArea : juce::Rectangle<int>();
    }

    test::TempFolder folder;
    ui::Look look;
    Processor processor;
    std::unique_ptr<Editor> editor;
};

TEST (DesktopEditorWindow, StoredScaleAndFitToScreen)
{
    DesktopWindow window (0.75f, false);
    auto& editor = *window.editor;
    ASSERT_NE (editor.getPeer(), nullptr);
    EXPECT_EQ (editor.getWidth(), 960);
    EXPECT_EQ (editor.getHeight(), 600);
    editor.refreshInterfaceScale();
    EXPECT_EQ (editor.getWidth(), 960) << "a stored scale that fits stays";
    EXPECT_EQ (editor.impl->zoom.getText(), "75%");

    // Fit to screen grows the window to the room right and below its corner, never past the user area.
    editor.impl->zoomSelected (window::fitToScreenId);
    test::pumpMessages (50);
    const auto area = window.userArea();
    ASSERT_FALSE (area.isEmpty());
    EXPECT_TRUE (area.contains (editor.getScreenBounds())) << editor.getScreenBounds().toString() << " in " << area.toString();
    EXPECT_GT (editor.getWidth(), 960);
    const float s = window::canvasScale (editor.getWidth(), editor.getHeight());
    EXPECT_EQ (editor.impl->zoom.getSelectedId(), window::fitToScreenId);
    EXPECT_EQ (editor.impl->zoom.getText(), "Fit to screen  " + juce::String (juce::roundToInt (s * 100.0f)) + "%");
    EXPECT_EQ (editor.impl->zoom.getItemText (7), editor.impl->zoom.getText());

    // The items that do not fit are disabled; a refresh at the fitted size changes nothing.
    const auto fitted = editor.getBounds();
    editor.refreshInterfaceScale();
    EXPECT_EQ (editor.getBounds(), fitted);
    for (const auto& option : Editor::Impl::scaleOptions)
        EXPECT_EQ (editor.impl->zoom.isItemEnabled (option.id), option.scale <= s + 0.011f) << option.label;
}

TEST (DesktopEditorWindow, AStoredScaleTooLargeForTheScreenShowsTheRealPercent)
{
    DesktopWindow window (1.5f, false);
    auto& editor = *window.editor;
    editor.setTopLeftPosition (600, 400);
    test::pumpMessages (50);
    editor.refreshInterfaceScale();
    test::pumpMessages (50);
    EXPECT_TRUE (window.userArea().contains (editor.getScreenBounds())) << editor.getScreenBounds().toString();
    const float s = window::canvasScale (editor.getWidth(), editor.getHeight());
    EXPECT_LT (s, 1.5f);
    EXPECT_FALSE (window.processor.browserPreferences.fitToScreen);
    EXPECT_EQ (window.processor.browserPreferences.uiScale, 1.5f) << "the stored choice stays";
    EXPECT_EQ (editor.impl->zoom.getText(), "Fit to screen  " + juce::String (juce::roundToInt (s * 100.0f)) + "%");
}
// Two windows of two plug-in instances: a hover over one window's control
// shows its tip once, in that window.
TEST (DesktopEditorWindow, OneHoverShowsOneTipInItsOwnWindow)
{
    DesktopWindow first (0.75f, false), second (0.75f, false);
    second.editor->setTopLeftPosition (1000, 450);
    auto* control = test::findById (*first.editor, "ui.header.previous");
    ASSERT_NE (control, nullptr);
    ASSERT_TRUE (test::giveFocus (*first.editor, *control, true)) << "tips show only in the active process";

    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (control->getScreenBounds().getCentre().toFloat());
    const auto& tips = first.editor->impl->tooltips;
    ASSERT_TRUE (test::pumpUntil ([&tips] { return tips.isVisible(); }));
    test::pumpMessages (400); // time enough for a second window to show its copy

    EXPECT_TRUE (tips.isVisible());
    EXPECT_EQ (tips.getParentComponent(), first.editor.get());
    EXPECT_TRUE (first.editor->getLocalBounds().contains (tips.getBounds()));
    EXPECT_FALSE (second.editor->impl->tooltips.isVisible());
}
} // namespace
} // namespace talvery
