// The census of the window: every control reached through the navigation has
// an ID of its own, and every registry control sits on its page, bound.
#include "core/ControlRegistry.h"
#include "support/EditorCensus.h"
#include "support/EditorWindow.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
using Page = Editor::Impl::Page;

// Each registry control the window shows, with a page it is shown on. Module
// pages, racks and the home page add their rows as they land.
struct RegistryRow
{
    const char* id;
    Page page;
};

const RegistryRow registryControls[] {
    { "master.mix", Page::pitchAndScale },
    { "master.width", Page::pitchAndScale },
};

// Changes a control once as a user would: a slider to another value of its
// range, a button toggled, a menu to another item.
bool drive (juce::Component& c)
{
    if (auto* slider = dynamic_cast<juce::Slider*> (&c))
    {
        const double middle = slider->snapValue ((slider->getMinimum() + slider->getMaximum()) / 2.0,
                                                 juce::Slider::notDragging);
        const double target = slider->getValue() != middle ? middle : slider->getMaximum();
        slider->setValue (target, juce::sendNotificationSync);
        return true;
    }
    if (auto* button = dynamic_cast<juce::Button*> (&c))
    {
        test::click (*button);
        return true;
    }
    if (auto* menu = dynamic_cast<juce::ComboBox*> (&c))
    {
        const int next = (menu->getSelectedItemIndex() + 1) % menu->getNumItems();
        menu->setSelectedItemIndex (next, juce::sendNotificationSync);
        return true;
    }
    return false;
}

TEST (EditorCensus, EveryControlHasItsOwnIdAndEveryRegistryControlIsBound)
{
    test::ScopedEnvironment environment;
    test::Window window;
    auto& editor = window.open();
    editor.stopTimer();
    auto& impl = window.impl();

    const auto census = test::takeCensus (editor);
    std::set<int> reached;
    for (const auto page : census.pages)
        reached.insert ((int) page);
    for (int p = 0; p <= 12; ++p)
        EXPECT_EQ (reached.count (p), 1u) << "page " << p << " is not reached by the navigation";
    EXPECT_GT (census.controls.size(), 30u);

    // Each tool page shows its embedded overlay page, and no other page shows one.
    const std::map<Page, juce::String> hosted { { Page::gameVoiceStudio, "ui.page.11" },
                                                { Page::radioScene, "ui.page.8" },
                                                { Page::vocalTools, "ui.page.5" },
                                                { Page::creativeLab, "ui.page.10" },
                                                { Page::noiseReduction, "ui.page.6" } };
    EXPECT_EQ (census.hosted, hosted);

    EXPECT_EQ (census.controlsWithoutId().joinIntoString (", "), "");
    EXPECT_EQ (census.duplicateIds().joinIntoString (", "), "");
    for (const auto* id : { "ui.stage.hit.1", "ui.stage.store.1", "ui.stage.hit.2", "ui.stage.store.2",
                            "ui.stage.talk", "ui.stage.bleep" })
    {
        EXPECT_NE (census.find (id), nullptr) << id;
    }

    // Every "ui." + registry id control is in the table.
    std::map<juce::String, const RegistryRow*> table;
    for (const auto& row : registryControls)
        table["ui." + juce::String (row.id)] = &row;
    for (const auto& row : ui::specifications())
    {
        const auto id = "ui." + juce::String (row.id);
        if (census.find (id) != nullptr)
        {
            EXPECT_EQ (table.count (id), 1u) << id << " is on the window but not in the table";
        }
    }

    for (const auto& [id, row] : table)
    {
        SCOPED_TRACE (id.toStdString());
        const auto* control = census.find (id);
        ASSERT_NE (control, nullptr);
        EXPECT_EQ (control->pages.count (row->page), 1u) << "not shown on page " << (int) row->page;

        impl.showPage (row->page);
        const auto before = window.processor->getInterfaceState();
        const auto undoDepth = impl.undoStack.size();
        ASSERT_TRUE (drive (*control->component));
        const auto after = window.processor->getInterfaceState();
        EXPECT_EQ (impl.undoStack.size(), undoDepth + 1);
        for (const auto& spec : ui::specifications())
        {
            const bool changed = before[spec.key] != after[spec.key];
            EXPECT_EQ (changed, juce::String (spec.id) == row->id) << spec.id;
        }
    }
}
} // namespace
} // namespace talvery
