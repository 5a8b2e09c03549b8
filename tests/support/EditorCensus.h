#pragma once

// The census of the plug-in window: shows every page its navigation reaches and
// lists every interactive control shown there with its component ID. Tests
// check IDs against it and drive the registry controls it finds.
//
// The pages the overlay host embeds are reached through their page buttons and
// searched like the rest of the window; `hosted` names the one each page shows.
//
// The stage panel, which only the "Stage" button's performance page shows, is
// listed under Home.
//
// Modal overlays are opened one at a time by their openers, each on the first
// reached page that shows it, and listed per overlay by component ID (an overlay is deleted when the next one opens, so
// only IDs are kept). IDs must be unique per page or per overlay: a modal page
// may repeat the IDs of an embedded page that shows the same controls.
//
// To extend it, add navigation IDs to `navigationIds` when a new route to a page
// appears, opener IDs to `overlayOpenerIds` when a modal page joins, and control
// types to `interactive` when a new kind of control joins.

#include "editor/EditorImpl.h"
#include "support/EditorHarness.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <vector>

namespace talvery::test
{
using Page = Editor::Impl::Page;

// The buttons that move between pages: the top row and both page rows.
inline const juce::StringArray& navigationIds()
{
    static const juce::StringArray ids {
        "ui.nav.home", "ui.workspace.voice", "ui.workspace.effects", "ui.header.file_studio",
        "ui.header.multi_person", "ui.nav.1", "ui.nav.2", "ui.nav.3", "ui.nav.4", "ui.nav.5", "ui.nav.all",
        "ui.nav.6", "ui.header.radio_scene", "ui.header.vocal_tools", "ui.header.creative_lab", "ui.header.noise",
    };
    return ids;
}

// The buttons that open a modal overlay.
inline const juce::StringArray& overlayOpenerIds()
{
    static const juce::StringArray ids { "ui.header.settings", "ui.header.modulation", "ui.ensemble.design",
                                         "ui.ensemble.performance", "ui.header.browser" };
    return ids;
}

// The home page and every control on it.
inline const juce::StringArray& lensIds()
{
    static const juce::StringArray ids {
        "ui.lens.home",          "ui.lens.pad",           "ui.lens.scope",         "ui.lens.voice.pitch",
        "ui.lens.voice.formant", "ui.lens.voice.brightness", "ui.lens.corner.0",   "ui.lens.corner.1",
        "ui.lens.corner.2",      "ui.lens.corner.3",      "ui.lens.power.voice.enabled",
        "ui.lens.power.pitch.enabled", "ui.lens.mode.0", "ui.lens.mode.1",     "ui.lens.mode.2",
        "ui.lens.mode.3",        "ui.lens.mode.4",        "ui.lens.power.vector.enabled", "ui.lens.design",
    };
    return ids;
}

// Controls the user operates: each needs a component ID of its own.
inline bool interactive (const juce::Component& c)
{
    return dynamic_cast<const juce::Button*> (&c) != nullptr || dynamic_cast<const juce::Slider*> (&c) != nullptr
           || dynamic_cast<const ui::LensPad*> (&c) != nullptr
           || dynamic_cast<const juce::ComboBox*> (&c) != nullptr
           || dynamic_cast<const juce::TextEditor*> (&c) != nullptr;
}

// Visible, and every parent up to `root` visible too.
inline bool shownIn (const juce::Component& c, const juce::Component& root)
{
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
    {
        if (p == &root)
            return true;
        if (! p->isVisible())
            return false;
    }
    return false;
}

struct Census
{
    struct Control
    {
        juce::Component* component = nullptr;
        std::set<Page> pages;  // where it is shown
    };

    std::vector<Page> pages;      // reached, in the order first reached
    std::vector<Control> controls;  // every interactive control shown on some page
    std::map<Page, juce::String> hosted;  // the component ID of the overlay page embedded on a page

    // A modal overlay as its opener showed it: its kind and the controls it
    // showed, by component ID ("" for none) and description.
    struct Overlay
    {
        int kind = 0;
        juce::StringArray ids;
        juce::StringArray descriptions;
    };
    std::map<juce::String, Overlay> overlays;  // by opener ID

    // The component IDs of shown menu boxes that are not `ui::MenuBox`: their
    // picks would be reported a message later, after a refresh could undo them.
    juce::StringArray plainMenuBoxes;

    const Control* find (const juce::String& id) const
    {
        for (const auto& c : controls)
            if (c.component->getComponentID() == id)
                return &c;
        return nullptr;
    }

    // The control with `id` shown on `page`: pages may share a section (the
    // vocal tools repeat the noise page's controls).
    const Control* find (const juce::String& id, Page page) const
    {
        for (const auto& c : controls)
            if (c.component->getComponentID() == id && c.pages.count (page) != 0)
                return &c;
        return nullptr;
    }

    // The opener of the overlay that shows `id`, or "".
    juce::String overlayShowing (const juce::String& id) const
    {
        for (const auto& [opener, overlay] : overlays)
            if (overlay.ids.contains (id))
                return opener;
        return {};
    }

    // Component IDs shown by more than one control of one window page or of
    // one overlay, and controls without an ID. Two pages may show one section.
    juce::StringArray duplicateIds() const
    {
        std::map<std::pair<Page, juce::String>, int> counts;
        for (const auto& c : controls)
            for (const auto page : c.pages)
                ++counts[{ page, c.component->getComponentID() }];
        juce::StringArray result;
        for (const auto& [where, n] : counts)
            if (n > 1 && where.second.isNotEmpty())
                result.addIfNotAlreadyThere (where.second);
        for (const auto& [opener, overlay] : overlays)
        {
            std::map<juce::String, int> inOverlay;
            for (const auto& id : overlay.ids)
                ++inOverlay[id];
            for (const auto& [id, n] : inOverlay)
                if (n > 1 && id.isNotEmpty())
                    result.add (opener + ": " + id);
        }
        return result;
    }

    juce::StringArray controlsWithoutId() const
    {
        juce::StringArray result;
        for (const auto& c : controls)
            if (c.component->getComponentID().isEmpty())
                result.add (juce::String (typeid (*c.component).name()) + " \"" + c.component->getName() + "\"");
        for (const auto& [opener, overlay] : overlays)
            for (int i = 0; i < overlay.ids.size(); ++i)
                if (overlay.ids[i].isEmpty())
                    result.add (opener + ": " + overlay.descriptions[i]);
        return result;
    }
};

namespace detail
{
    inline void collect (juce::Component& c, juce::Component& root, Page page, Census& census)
    {
        if (! c.isVisible())
            return;
        if (dynamic_cast<juce::ScrollBar*> (&c) != nullptr)
            return;  // its arrow buttons belong to the scroll bar
        if (interactive (c))
        {
            if (dynamic_cast<juce::ComboBox*> (&c) != nullptr && dynamic_cast<ui::MenuBox*> (&c) == nullptr)
                census.plainMenuBoxes.addIfNotAlreadyThere (c.getComponentID());
            auto found = std::find_if (census.controls.begin(), census.controls.end(),
                                       [&] (const Census::Control& k) { return k.component == &c; });
            if (found == census.controls.end())
                found = census.controls.insert (census.controls.end(), Census::Control { &c, {} });
            found->pages.insert (page);
            return;  // a control's own parts are not separate controls
        }
        for (auto* child : c.getChildren())
            collect (*child, root, page, census);
    }
} // namespace detail

// The page's name as its navigation button reads.
inline juce::String pageName (Page page)
{
    static const char* const names[] { "Home", "Pitch & Scale", "Voice & Formant", "Vector", "Harmony / Vocoder",
                                       "Character", "Vocal FX", "Full Chain", "Game Voice Studio", "Radio Scene FX",
                                       "Vocal Tools", "Creative Lab", "Noise Reduction", "Multi-Person Scene" };
    const auto index = static_cast<std::size_t> (page);
    return index < std::size (names) ? names[index] : "page " + juce::String ((int) index);
}

// Told where the census stands while that is shown: a page's name, or the ID
// of the opener of a modal overlay (the stage panel's is "ui.header.stage").
using CensusVisit = std::function<void (const juce::String& where)>;

// Clicks every navigation button on every page reached, until no new page turns
// up; then lists the controls each reached page shows. Ends on Home.
inline Census takeCensus (Editor& editor, const CensusVisit& visit = {})
{
    auto& impl = *editor.impl;
    Census census;
    impl.showPage (Page::home);
    census.pages.push_back (Page::home);

    for (std::size_t i = 0; i < census.pages.size(); ++i)
    {
        for (const auto& id : navigationIds())
        {
            impl.showPage (census.pages[i]);
            auto* button = dynamic_cast<juce::Button*> (findById (editor, id));
            if (button == nullptr || ! shownIn (*button, editor))
                continue;
            click (*button);
            if (std::find (census.pages.begin(), census.pages.end(), impl.page) == census.pages.end())
                census.pages.push_back (impl.page);
        }
    }

    for (const auto page : census.pages)
    {
        impl.showPage (page);
        if (visit)
            visit (pageName (page));
        for (auto* child : editor.getChildren())
        {
            // Embedded overlay pages are children of the window: their controls count like any other.
            if (dynamic_cast<ui::Overlay*> (child) != nullptr && child->isVisible()
                && child != impl.overlay.get())
                census.hosted[page] = child->getComponentID();
            detail::collect (*child, editor, page, census);
        }
    }
    impl.showPage (Page::home);

    // Each modal overlay, opened by its opener on the first reached page that shows it.
    for (const auto& opener : overlayOpenerIds())
    {
        juce::Button* button = nullptr;
        for (const auto page : census.pages)
        {
            impl.showPage (page);
            button = dynamic_cast<juce::Button*> (findById (editor, opener));
            if (button != nullptr && shownIn (*button, editor))
                break;
            button = nullptr;
        }
        if (button == nullptr)
            continue;
        click (*button);
        if (impl.overlay == nullptr || ! impl.overlay->isVisible())
            continue;
        if (visit)
            visit (opener);
        Census shown;
        detail::collect (*impl.overlay, editor, Page::home, shown);
        census.plainMenuBoxes.addArray (shown.plainMenuBoxes);
        auto& overlay = census.overlays[opener];
        overlay.kind = (int) impl.overlay->kind;
        for (const auto& c : shown.controls)
        {
            overlay.ids.add (c.component->getComponentID());
            overlay.descriptions.add (juce::String (typeid (*c.component).name()) + " \""
                                      + c.component->getName() + "\"");
        }
        impl.closeOverlay();
    }
    impl.showPage (Page::home);

    // The stage panel is shown only by the performance page the "Stage" button opens.
    if (auto* stageButton = dynamic_cast<juce::Button*> (findById (editor, "ui.header.stage")))
    {
        click (*stageButton);
        if (visit)
            visit ("ui.header.stage");
        detail::collect (impl.stage, editor, Page::home, census);
        impl.closeOverlay();
    }
    return census;
}
} // namespace talvery::test
