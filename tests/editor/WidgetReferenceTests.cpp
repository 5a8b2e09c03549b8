// The shared controls together, against committed reference images in three skins.
#include "editor/Controls.h"
#include "support/EditorHarness.h"

namespace talvery::ui
{
namespace
{
// Lays out a powered module with a dial and a choice, two peak meters with text readouts, and a
// vector pad at fixed bounds, so one paint can be compared with a reference image.
class WidgetSheet final : public juce::Component
{
public:
    WidgetSheet()
    {
        // These values are written before sync, so the dial and choice, and whatever the pad reads
        // from the state, show fixed positions.
        state.set (vectorX, 35.0f);
        state.set (vectorY, 60.0f);
        state.set (sceneA, 0.0f);
        state.set (sceneB, 1.0f);
        state.set (sceneC, 6.0f);
        state.set (sceneD, 7.0f);
        state.set (voicePitch, -4.5f);
        state.set (pitchScale, 1.0f);

        // An empty callback discards edits, keeping the sheet static.
        bank.onChange = [] (Key, float) {};
        addAndMakeVisible (module);
        module.showPower = true;
        module.power.setButtonText ("ON");
        module.power.setToggleState (true, juce::dontSendNotification);
        bank.dial (module, voicePitch).setBounds (12, 48, 110, 140);
        bank.choice (module, pitchScale, items ({ "Minor", "Major", "Harmonic minor", "Minor pentatonic", "Chromatic", "Custom" }))
            .setBounds (134, 48, 150, 45);
        bank.sync();

        for (auto* meter : { &middle, &clipped })
            addAndMakeVisible (meter);

        // The middle meter gets one 0.25 peak followed by four quieter feeds, and the clipped
        // meter is fed full scale.
        middle.feed (0.25f);
        for (int i = 0; i < 4; ++i)
            middle.feed (0.05f);
        clipped.feed (1.0f);

        pad.glow = 0.55f;
        addAndMakeVisible (pad);

        setSize (780, 427);
        module.setBounds (12, 12, 300, 200);
        middle.setBounds (330, 40, 200, 12);
        clipped.setBounds (330, 70, 200, 12);
        pad.setBounds (12, 224, 756, 191);
        // The look is removed in the destructor so the sheet never points at the look member once
        // teardown begins.
        setLookAndFeel (&look);
    }

    ~WidgetSheet() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (skinColour (0));
        text (g, middle.readout(), { 540.0f, 36.0f, 200.0f, 20.0f }, 12.0f, skinColour (5), juce::Justification::centredLeft);
        text (g, clipped.readout(), { 540.0f, 66.0f, 200.0f, 20.0f }, 12.0f, skinColour (5), juce::Justification::centredLeft);
    }

    test::FixedLook look;
    State state;
    Module module { "Voice & Formant", violet };
    WidgetBank bank { state };
    PeakMeter middle, clipped;
    VectorPad pad { state };
};

TEST (WidgetSheetReference, MatchesTheReferenceInThreeSkins)
{
    // Each skin is selected before a fresh sheet is built, so skinColour follows it. The reference
    // name comes from that palette's key.
    for (const int skin : { 0, 4, 9 })
    {
        const auto& palette = skinPalettes[static_cast<size_t> (skin)];
        SCOPED_TRACE (palette.key);
        test::ScopedSkin selected (skin);
        WidgetSheet sheet;
        EXPECT_TRUE (test::matchesReference (test::paint (sheet), juce::String ("widget-sheet-") + palette.key));
    }
}
} // namespace
} // namespace talvery::ui
