// Focus around the preset browsers, on a real (virtual) desktop: closing the
// browser returns focus to "Browse presets", and a multi-person lane's browser
// returns it to the lane's control.
#include "core/Processor.h"
#include "editor/EditorImpl.h"
#include "support/DesktopEditor.h"
#include "support/EditorHarness.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace talvery
{
namespace
{
using Kind = ui::Overlay::Kind;

using test::DesktopEditor;

TEST (DesktopStageFocus, ClosingABrowserReturnsFocusToWhatOpenedIt)
{
    DesktopEditor window;
    auto& impl = window.impl();
    ASSERT_TRUE (window.focus (impl.presetSelector)) << "the virtual display gave no keyboard focus";

    test::click (impl.presetSelector);
    ASSERT_NE (impl.overlay, nullptr);
    EXPECT_EQ (impl.overlay->kind, Kind::presetBrowser);
    test::pumpMessages (30);
    impl.overlay->requestClose();
    test::pumpMessages (30);
    EXPECT_TRUE (test::pumpUntil ([&] { return impl.presetSelector.hasKeyboardFocus (false); }));

    // A lane's browser on the multi-person page: focus goes back to the lane's control after a pick.
    test::click (impl.multiPersonTab);
    ASSERT_NE (impl.multiPerson, nullptr);
    juce::TextButton lane ("Voice 3 preset");
    lane.setBounds (10, 10, 120, 30);
    impl.multiPerson->addAndMakeVisible (lane);
    ASSERT_TRUE (window.focus (lane));
    impl.multiPerson->countBox.setSelectedId (4, juce::sendNotificationSync);
    const auto before = impl.multiPerson->draft;
    impl.multiPerson->requestBrowse (2, lane);
    test::pumpMessages (30);
    ASSERT_NE (impl.overlay, nullptr);
    EXPECT_TRUE (test::pumpUntil ([&] { return impl.overlay->hasKeyboardFocus (true); })) << "the browser takes the focus";
    impl.overlay->requestRecipe (40);
    test::pumpMessages (30);
    EXPECT_TRUE (test::pumpUntil ([&] { return impl.multiPerson->draft.lanes[2].preset == 40u; }));
    EXPECT_EQ (impl.multiPerson->draft.lanes[2].preset, 40u);
    for (std::size_t other : { 0u, 1u, 3u })
        EXPECT_EQ (impl.multiPerson->draft.lanes[other].preset, before.lanes[other].preset) << other;
    EXPECT_TRUE (test::pumpUntil ([&] { return lane.hasKeyboardFocus (false); }));
    impl.multiPerson->removeChildComponent (&lane);
}

TEST (DesktopStageFocus, BleepHeldWithTheMouseOnlyWhileDown)
{
    DesktopEditor window;
    auto& impl = window.impl();
    test::click (impl.stageButton);
    test::pumpMessages (30);
    auto& bleep = impl.stage.bleep;
    ASSERT_TRUE (bleep.isShowing());

    // Press and release through the window's peer, as the desktop delivers them.
    auto* peer = window.editor->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto centre = peer->globalToLocal (bleep.getScreenBounds().getCentre().toFloat());
    const auto send = [&] (juce::ModifierKeys mods) {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, centre, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    };
    send ({});
    send (juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE (window.processor.bleepActive.load());
    send ({});
    EXPECT_FALSE (window.processor.bleepActive.load());
}
} // namespace
} // namespace talvery
