// The preset browser's keys on a real (virtual) desktop: the search field
// takes the focus when the browser opens, Return moves on to the list and a
// second Return loads the selected preset.
#include "core/Processor.h"
#include "editor/EditorImpl.h"
#include "pages/PresetBrowser.h"
#include "support/DesktopEditor.h"
#include "support/EditorHarness.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
TEST (DesktopPresetBrowser, ReturnInTheSearchFieldMovesToTheListAndASecondReturnLoads)
{
    test::DesktopEditor window;
    auto& impl = window.impl();
    ASSERT_TRUE (window.focus (impl.library)) << "the virtual display gave no keyboard focus";
    test::click (impl.library);
    test::pumpMessages (30);
    auto* browser = dynamic_cast<ui::PresetBrowser*> (test::findById (*impl.overlay, "ui.presets.browser"));
    ASSERT_NE (browser, nullptr);
    EXPECT_TRUE (test::pumpUntil ([browser] { return browser->search.hasKeyboardFocus (false); }))
        << "the page opens on its search field";

    const juce::KeyPress enter (juce::KeyPress::returnKey);
    const auto undoDepth = impl.undoStack.size();
    EXPECT_TRUE (window.press (enter));
    EXPECT_TRUE (test::pumpUntil ([browser] { return browser->list.hasKeyboardFocus (true); }));
    EXPECT_EQ (impl.undoStack.size(), undoDepth) << "the first Return loads nothing";

    browser->list.selectRow (5);
    const auto* entry = browser->selected();
    ASSERT_NE (entry, nullptr);
    EXPECT_TRUE (window.press (enter));
    EXPECT_EQ (impl.undoStack.size(), undoDepth + 1);
    EXPECT_EQ (window.processor.currentPresetUuid, entry->preset.uuid);
    EXPECT_EQ (browser->loadedUuid, entry->preset.uuid);
}
} // namespace
} // namespace talvery
