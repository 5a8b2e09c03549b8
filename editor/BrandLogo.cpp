/*
 * Sets up the editor's lips logo from the embedded artwork and mouth interior, and opens a
 * one-item context menu whose pick calls onBreak.
 */
#include "editor/EditorImpl.h"

namespace talvery
{
Editor::Impl::BrandLogo::BrandLogo()
{
    setComponentID ("ui.brand.logo");
    getProperties().set ("contextMenu", "Take a little break");
    // The artwork goes first; the interior is set after setArtwork.
    setArtwork (ui::opalMouthArtwork());
    interior = ui::opalMouthInterior();
}

Editor::Impl::BrandLogo::~BrandLogo() = default;

void Editor::Impl::BrandLogo::mouseDown (const juce::MouseEvent& event)
{
    // Only a popup-menu click opens the menu; any other click does nothing here.
    if (! event.mods.isPopupMenu())
        return;
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem (1, "Take a little break");
    // The answer comes later: the logo may be gone by then.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [safe = juce::Component::SafePointer<BrandLogo> (this)] (int result) {
                            // Dismissing the menu gives 0, which calls nothing.
                            if (result == 1 && safe != nullptr && safe->onBreak)
                                safe->onBreak();
                        });
}
} // namespace talvery
