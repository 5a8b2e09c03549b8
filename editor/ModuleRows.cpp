/*
 * Builds, places and syncs the controls inside the editor's module boxes. `buildModuleRows` makes
 * each control through the widget bank, keeps the returned addresses in `impl.rows` and wires
 * every click to an edit of the state. `layoutModuleRows` then positions them from each box's
 * inner width, and `syncModuleRows` sets toggle states, visibility and enabling from the state.
 * The `rows` pointers are null until `buildModuleRows` runs, so layout and sync must come after
 * it. Several groups share the same bounds (pitch menus per mode, harmony versus vocoder, the
 * seven effects' lines), and sync shows only one group of each at a time.
 */
#include "editor/ModuleRows.h"

#include "editor/EditorImpl.h"

namespace talvery
{
namespace ui
{
    // `n % 12` picks the note name and `n / 12 - 1` the octave, so n = 61 gives `notes[1]`, octave
    // 4, then " / 61".
    juce::StringArray fixedNoteItems()
    {
        juce::StringArray result;
        for (int n = 0; n < 128; ++n)
            result.add (juce::String (notes[(std::size_t) (n % 12)]) + juce::String (n / 12 - 1) + " / "
                        + juce::String (n));
        return result;
    }

    juce::String pitchSummary (const State& state, const juce::String& scaleText)
    {
        // Mode 3 shows the fixed note, mode 4 the text "MIDI", and every other mode the root with
        // the scale menu's text.
        const int mode = (int) state[pitchMode];
        if (mode == 3)
        {
            // Same naming as the fixed-note menu: n = 69 gives `notes[9]` with octave 4.
            const int n = (int) state[pitchFixed];
            return juce::String (notes[(std::size_t) (n % 12)]) + juce::String (n / 12 - 1);
        }
        if (mode == 4)
            return "MIDI";
        // The root is clamped to 0..11 before it indexes `notes`, so an out-of-range stored value
        // still names a note.
        return juce::String (notes[(std::size_t) juce::jlimit (0, 11, (int) state[pitchRoot])]) + " / " + scaleText;
    }
} // namespace ui

namespace
{
    using Impl = Editor::Impl;

    const juce::StringArray& sceneItems()
    {
        // Built on the first call and kept; all four scene menus get this same list.
        static const auto list = ui::items ({ "Human", "Robot", "Deep", "Choir", "Radio", "Air", "Hard Tune", "Dub" });
        return list;
    }

    // A text button of a box row: styled, shown in `box`, one edit sequence per click.
    void rowButton (juce::Component& box, juce::TextButton& button, const juce::String& text, const juce::String& id,
                    std::function<void()> click)
    {
        // Assigning `onClick` replaces any handler the button already had.
        ui::buttonStyle (button, text, id);
        box.addAndMakeVisible (button);
        button.onClick = std::move (click);
    }

    // Button i writes the value i to `key`. The lambda keeps `impl` by reference and `key` and `i`
    // by value, so `impl` must outlive the buttons.
    template <std::size_t N>
    void buttonRow (Impl& impl, juce::Component& box, std::array<juce::TextButton, N>& buttons,
                    const std::array<const char*, N>& texts, const juce::String& idStem, ui::Key key)
    {
        for (std::size_t i = 0; i < N; ++i)
            rowButton (box, buttons[i], texts[i], idStem + juce::String (i),
                       [&impl, key, i] { impl.edit (key, (float) i); });
    }

    // The label ignores the mouse, so clicks on it reach the component underneath.
    void caption (juce::Label& label, const juce::String& text, float size)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (ui::font (size, false));
        label.setInterceptsMouseClicks (false, false);
    }

    // Only the button whose index equals the integer part of `value` is lit; a value outside
    // 0..N-1 lights none of them.
    template <std::size_t N>
    void setOn (std::array<juce::TextButton, N>& buttons, float value)
    {
        for (std::size_t i = 0; i < N; ++i)
            buttons[i].setToggleState ((int) value == (int) i, juce::dontSendNotification);
    }
} // namespace

// Each `bank` call returns a reference to the control it made; its address is kept in `rows` for
// layout and sync.
void buildModuleRows (Impl& impl)
{
    using Kind = ui::Overlay::Kind;
    auto& bank = impl.bank;
    auto& rows = impl.rows;

    // Pitch & Scale
    auto& pitch = impl.pitchModule;
    // The modes take the values 0..4 in this order; `syncModuleRows` relies on 3 meaning Fixed and
    // 4 meaning MIDI.
    buttonRow<5> (impl, pitch, impl.pitchModes, { "Natural", "Scale Lock", "Hard Tune", "Fixed", "MIDI" },
                  "ui.pitch.mode.", ui::pitchMode);
    // Root, scale, fixed and fallback all sit in the same row; sync shows only the menus that
    // match the mode.
    rows.root = &bank.choice (pitch, ui::pitchRoot, ui::items (ui::notes));
    rows.scale = &bank.choice (pitch, ui::pitchScale,
                               ui::items ({ "Minor", "Major", "Harmonic minor", "Minor pentatonic", "Chromatic",
                                            "Custom" }));
    rows.fixed = &bank.choice (pitch, ui::pitchFixed, ui::fixedNoteItems());
    rows.fallback = &bank.choice (pitch, ui::midiFallback, ui::items ({ "Dry", "Scale", "Fixed" }));
    // A note click is bracketed like the pad: `remember` before the mask changes and
    // `writeThrough` after it.
    for (std::size_t n = 0; n < impl.noteButtons.size(); ++n)
        rowButton (pitch, impl.noteButtons[n], ui::notes[n], "ui.note." + juce::String (n), [&impl, n] {
            impl.remember();
            impl.state.toggleNote ((int) n);
            impl.writeThrough();
        });
    // The index in each pair picks the slot in `pitchDials`, in the order retune, humanize,
    // amount.
    for (auto [i, key] : { std::pair { 0, ui::pitchRetune }, std::pair { 1, ui::pitchHumanize },
                           std::pair { 2, ui::pitchAmount } })
        rows.pitchDials[(std::size_t) i] = &bank.dial (pitch, key);
    auto& analysis = impl.analysis;
    analysis.setComponentID ("ui.pitch.analysis");
    analysis.setFont (ui::font (10.0f, false));
    analysis.setColour (juce::Label::textColourId, ui::skinColour (6));
    analysis.setTooltip ("Target is the requested note. Combined correction and transposition are limited to "
                         "+/-24 semitones.");
    analysis.setInterceptsMouseClicks (false, false);
    pitch.addAndMakeVisible (analysis);

    // Vector Voice Morphing
    auto& vector = impl.vectorModule;
    vector.addAndMakeVisible (impl.pad);
    // Both coordinates are written between one `remember` and one `writeThrough`, so each pad move
    // is a single edit of two values.
    impl.pad.onMove = [&impl] (float x, float y) {
        impl.remember();
        impl.state.set (ui::vectorX, x);
        impl.state.set (ui::vectorY, y);
        impl.writeThrough();
    };
    vector.addAndMakeVisible (impl.vectorX);
    vector.addAndMakeVisible (impl.vectorY);
    // The two number fields are bound to the same keys the pad writes, so they follow the pad's
    // moves.
    bank.bind (impl.vectorX, ui::vectorX);
    bank.bind (impl.vectorY, ui::vectorY);
    caption (impl.xLabel, "X", 10.0f);
    caption (impl.yLabel, "Y", 10.0f);
    // 14 units wide: the letters need the label's whole width.
    for (auto* label : { &impl.xLabel, &impl.yLabel })
    {
        label->setBorderSize ({});
        label->setJustificationType (juce::Justification::centred);
    }
    vector.addAndMakeVisible (impl.xLabel);
    vector.addAndMakeVisible (impl.yLabel);
    // The four scene menus share the one item list from `sceneItems`.
    for (auto [i, key] : { std::pair { 0, ui::sceneA }, std::pair { 1, ui::sceneB }, std::pair { 2, ui::sceneC },
                           std::pair { 3, ui::sceneD } })
        rows.scenes[(std::size_t) i] = &bank.choice (vector, key, sceneItems());

    // Voice & Formant
    auto& voice = impl.voiceModule;
    for (auto [i, key] : { std::pair { 0, ui::voicePitch }, std::pair { 1, ui::voiceFormant },
                           std::pair { 2, ui::voiceBrightness }, std::pair { 3, ui::voiceDepth },
                           std::pair { 4, ui::voiceBreath }, std::pair { 5, ui::voiceWidth } })
        rows.voiceDials[(std::size_t) i] = &bank.dial (voice, key);
    impl.preserveFormants.setButtonText ("Preserve formants");
    impl.preserveFormants.setName ("Preserve formants");
    voice.addAndMakeVisible (impl.preserveFormants);
    bank.bind (impl.preserveFormants, ui::voicePreserve);
    buttonRow<6> (impl, voice, impl.voiceProfiles, { "Clear", "Warm", "Deep", "Air", "Dark", "Synthetic" },
                  "ui.voice.profile.", ui::voiceProfile);

    // Harmony / Vocoder (the column captions are made earlier in the constructor)
    auto& harmony = impl.harmonyModule;
    // The tabs write 0 or 1 to `ensembleTab`; sync treats every value except 1 as the harmony tab.
    buttonRow<2> (impl, harmony, impl.ensembleTabs, { "Harmony & Choir", "Vocoder" }, "ui.ensemble.tab.",
                  ui::ensembleTab);
    rowButton (harmony, impl.voiceDesign, "Voice design...", "ui.ensemble.design",
               [&impl] { impl.open (Kind::soundDesign, nullptr); });
    rowButton (harmony, impl.performance, "Performance...", "ui.ensemble.performance",
               [&impl] { impl.open (Kind::performance, nullptr); });
    rows.harmonyMode = &bank.choice (harmony, ui::harmonyMode, ui::items ({ "Diatonic", "Chromatic", "MIDI chords" }));
    // Each harmony voice gets a caption "V1"..."V4" and three lines.
    for (std::size_t v = 0; v < impl.voiceLabels.size(); ++v)
    {
        caption (impl.voiceLabels[v], "V" + juce::String (v + 1), 11.0f);
        harmony.addAndMakeVisible (impl.voiceLabels[v]);
        // Keys are computed as `harmony1Interval + v * 3 + c`, so the keys must run consecutively
        // voice by voice: v = 2, c = 1 is key `harmony1Interval + 7`, stored in slot 7.
        for (std::size_t c = 0; c < 3; ++c)
            rows.harmonyLines[v * 3 + c] = &bank.line (harmony, static_cast<ui::Key> (ui::harmony1Interval + v * 3 + c));
    }
    // Slot order carrier, bands, wave matters: sync enables these menus by index.
    rows.vocoderChoices[0] = &bank.choice (harmony, ui::vocoderCarrier,
                                           ui::items ({ "Internal synth", "External input", "Noise" }));
    rows.vocoderChoices[1] = &bank.choice (harmony, ui::vocoderBands, ui::items ({ "8", "16", "24", "32" }));
    rows.vocoderChoices[1]->title = "Classic bands";
    rows.vocoderChoices[2] = &bank.choice (harmony, ui::vocoderWave, ui::items ({ "Saw", "Pulse", "Triangle" }));
    for (auto [i, key] : { std::pair { 0, ui::vocoderAttack }, std::pair { 1, ui::vocoderRelease },
                           std::pair { 2, ui::vocoderNoise }, std::pair { 3, ui::vocoderLevel } })
        rows.vocoderDials[(std::size_t) i] = &bank.dial (harmony, key);

    // Character & Creative
    auto& character = impl.characterModule;
    buttonRow<8> (impl, character, impl.characterTypes,
                  { "Tactical Comms", "Dark Mask", "Radio", "Android", "Granular", "Whisper", "Growl", "Talkbox" },
                  "ui.character.type.", ui::characterType);
    for (auto [i, key] : { std::pair { 0, ui::characterDrive }, std::pair { 1, ui::characterTexture },
                           std::pair { 2, ui::characterDepth }, std::pair { 3, ui::characterBlend } })
        rows.characterDials[(std::size_t) i] = &bank.dial (character, key);

    // Vocal FX Rack: each effect's button, then its lines with their captions.
    auto& effects = impl.effectsModule;
    // Each effect's button selects it by writing its index to `fxSelected`.
    for (std::size_t e = 0; e < ui::effects.size(); ++e)
    {
        rowButton (effects, impl.effectButtons[e], ui::effects[e], "ui.fx.select." + juce::String (e),
                   [&impl, e] { impl.edit (ui::fxSelected, (float) e); });
        for (std::size_t c = 0; c < 3; ++c)
        {
            // Each effect has three lines; the caption of each is made by the bank in the same box
            // and named from the key's spec, read as UTF-8.
            const auto key = ui::effectKeys[e][c];
            rows.effectLines[e][c] = &bank.line (effects, key);
            auto& label = bank.make<juce::Label> (effects);
            caption (label, juce::String::fromUTF8 (ui::spec (key).name), 11.0f);
            label.setColour (juce::Label::textColourId, ui::skinColour (6));
            rows.effectCaptions[e][c] = &label;
        }
    }
    // FX ON toggles the on-flag of the selected effect. `fxSelected` is clamped to 0..6 so it
    // stays inside `effectOn`, and any value above 0.5 counts as on and is written back as 0.
    rowButton (effects, impl.effectsOn, "FX ON", "ui.fx.power", [&impl] {
        const auto key = ui::effectOn[(std::size_t) juce::jlimit (0, 6, (int) impl.state[ui::fxSelected])];
        impl.edit (key, impl.state[key] > 0.5f ? 0.0f : 1.0f);
    });
    rowButton (effects, impl.modulation, "Modulation / MIDI", "ui.header.modulation",
               [&impl] { impl.open (Kind::modulation, nullptr); });

    // The power switches, in binding order.
    for (auto [box, key] : { std::pair { &impl.vectorModule, ui::vectorEnabled },
                             std::pair { &impl.pitchModule, ui::pitchEnabled },
                             std::pair { &impl.voiceModule, ui::voiceEnabled },
                             std::pair { &impl.harmonyModule, ui::ensembleEnabled },
                             std::pair { &impl.characterModule, ui::characterEnabled } })
    {
        // Only these five boxes get a power switch; the effects box has none.
        box->showPower = true;
        bank.bind (box->power, key);
    }
}

// Positions use fixed y values in box units; only x and widths follow each box's width.
void layoutModuleRows (Impl& impl)
{
    auto& rows = impl.rows;
    // Inner width is the box width minus 12 units on each side, never below 0.
    const auto inner = [] (const juce::Component& box) { return std::max (box.getWidth() - 24, 0); };

    // Pitch & Scale
    int W = inner (impl.pitchModule);
    // `k * W / 5` is computed as `(k * W) / 5`, so rounding does not build up along the row: with
    // W = 400 the buttons start at 12, 92, 172, ... and are 77 wide, leaving 3-unit gaps.
    for (int k = 0; k < 5; ++k)
        impl.pitchModes[(std::size_t) k].setBounds (12 + k * W / 5, 42, W / 5 - 3, 27);
    // Root and scale split the row in half. Fixed and fallback take the whole row at the same y,
    // since only one of these groups is visible at a time.
    rows.root->setBounds (12, 79, W / 2 - 5, 45);
    rows.scale->setBounds (W / 2 + 15, 79, W / 2 - 3, 45);
    rows.fixed->setBounds (12, 79, W, 45);
    rows.fallback->setBounds (12, 79, W, 45);
    for (int k = 0; k < 12; ++k)
        impl.noteButtons[(std::size_t) k].setBounds (12 + k * W / 12, 136, W / 12 - 2, 30);
    for (int k = 0; k < 3; ++k)
        rows.pitchDials[(std::size_t) k]->setBounds (12 + k * W / 3, 179, W / 3, 111);
    impl.analysis.setBounds (12, 311, W, 28);

    // Vector Voice Morphing
    W = inner (impl.vectorModule);
    impl.pad.setBounds (12, 42, W, 191);
    // The X label is 14 units wide, so its field starts at 12 + 14 = 26; Y repeats this in the
    // right half.
    impl.xLabel.setBounds (12, 241, 14, 26);
    impl.vectorX.setBounds (26, 241, W / 2 - 19, 26);
    impl.yLabel.setBounds (W / 2 + 15, 241, 14, 26);
    impl.vectorY.setBounds (W / 2 + 29, 241, W / 2 - 17, 26);
    // The scene menus form a 2 x 2 grid: even k goes left, k < 2 goes in the top row. For example,
    // k = 3 lands at x = W / 2 + 15, y = 314.
    for (int k = 0; k < 4; ++k)
        rows.scenes[(std::size_t) k]->setBounds (k % 2 == 0 ? 12 : W / 2 + 15, k < 2 ? 276 : 314, W / 2 - 5, 35);

    // Voice & Formant
    W = inner (impl.voiceModule);
    // Two rows of three dials, with `k % 3` as the column.
    for (int k = 0; k < 6; ++k)
        rows.voiceDials[(std::size_t) k]->setBounds (12 + (k % 3) * W / 3, k < 3 ? 42 : 148, W / 3, 103);
    impl.preserveFormants.setBounds (12, 260, W, 24);
    for (int k = 0; k < 6; ++k)
        impl.voiceProfiles[(std::size_t) k].setBounds (12 + (k % 3) * W / 3, k < 3 ? 293 : 321, W / 3 - 3, 25);

    // Harmony / Vocoder
    W = inner (impl.harmonyModule);
    impl.ensembleTabs[0].setBounds (12, 42, 152, 25);
    impl.ensembleTabs[1].setBounds (170, 42, 152, 25);
    // Both buttons are pinned to the right. Voice design ends at W + 12, the inner right edge, and
    // performance ends 6 units before it.
    impl.performance.setBounds (W - 268, 42, 128, 25);
    impl.voiceDesign.setBounds (W - 134, 42, 146, 25);
    rows.harmonyMode->setBounds (12, 75, 160, 42);
    // The three harmony columns share `W - 30` and start at x = 42, just right of the 25-unit
    // voice labels.
    const int column = (W - 30) / 3;
    std::array<juce::Label*, 3> captions { &impl.intervalLabel, &impl.levelLabel, &impl.panLabel };
    for (int k = 0; k < 3; ++k)
        captions[(std::size_t) k]->setBounds (42 + k * (W - 30) / 3, 119, column - 7, 15);
    for (int v = 0; v < 4; ++v)
    {
        // Rows are 21 units apart but 22 to 23 tall, so they overlap by a unit or two; for
        // example, v = 3 gives y = 199.
        const int y = 136 + 21 * v;
        impl.voiceLabels[(std::size_t) v].setBounds (12, y, 25, 23);
        for (int k = 0; k < 3; ++k)
            rows.harmonyLines[(std::size_t) (v * 3 + k)]->setBounds (42 + k * (W - 30) / 3, y, column - 7, 22);
    }
    // The vocoder menus occupy the harmony mode's area; sync shows one tab's set at a time. The
    // last menu gets the full third.
    for (int k = 0; k < 3; ++k)
        rows.vocoderChoices[(std::size_t) k]->setBounds (12 + k * W / 3, 77, k < 2 ? W / 3 - 7 : W / 3, 43);
    for (int k = 0; k < 4; ++k)
        rows.vocoderDials[(std::size_t) k]->setBounds (12 + k * W / 4, 125, W / 4, 91);

    // Character & Creative
    W = inner (impl.characterModule);
    for (int k = 0; k < 8; ++k)
        impl.characterTypes[(std::size_t) k].setBounds (12 + (k % 4) * W / 4, k < 4 ? 42 : 71, W / 4 - 3, 25);
    for (int k = 0; k < 4; ++k)
        rows.characterDials[(std::size_t) k]->setBounds (12 + k * W / 4, 112, W / 4, 109);

    // Vocal FX Rack: the seven effects share three columns.
    W = inner (impl.effectsModule);
    for (int k = 0; k < 7; ++k)
        impl.effectButtons[(std::size_t) k].setBounds (12 + k * W / 7, 42, W / 7 - 5, 28);
    impl.effectsOn.setBounds (12, 106, 105, 27);
    impl.modulation.setBounds (W - 143, 106, 155, 27);
    for (std::size_t e = 0; e < rows.effectLines.size(); ++e)
        for (int k = 0; k < 3; ++k)
        {
            // The effect columns fill the space between FX ON (ending at 117) and the modulation
            // button (starting at W - 143). With W = 900 each column is 615 / 3 = 205 units apart,
            // starting at x = 130, 335, 540, and is 193 wide.
            const int x = 130 + k * (W - 285) / 3, w = (W - 285) / 3 - 12;
            rows.effectCaptions[e][(std::size_t) k]->setBounds (x, 83, w, 18);
            rows.effectLines[e][(std::size_t) k]->setBounds (x, 105, w, 27);
        }
}

// The power button texts read the toggle states the bank wrote, so this must run after the bank's
// sync.
void syncModuleRows (Impl& impl)
{
    const auto& s = impl.state;
    auto& rows = impl.rows;

    // Pitch: the menus of the mode in effect.
    const int mode = (int) s[ui::pitchMode];
    // Modes below 3 show root and scale, 3 the fixed menu and 4 the fallback; a mode of 5 or more
    // shows none of them.
    setOn (impl.pitchModes, s[ui::pitchMode]);
    rows.root->setVisible (mode < 3);
    rows.scale->setVisible (mode < 3);
    rows.fixed->setVisible (mode == 3);
    rows.fallback->setVisible (mode == 4);
    // Bit n of the mask drives note button n.
    const int mask = s.noteMask();
    for (std::size_t n = 0; n < impl.noteButtons.size(); ++n)
        impl.noteButtons[n].setToggleState ((mask >> n) & 1, juce::dontSendNotification);

    setOn (impl.voiceProfiles, s[ui::voiceProfile]);
    setOn (impl.ensembleTabs, s[ui::ensembleTab]);
    setOn (impl.characterTypes, s[ui::characterType]);
    setOn (impl.effectButtons, s[ui::fxSelected]);

    for (auto* box : { &impl.pitchModule, &impl.vectorModule, &impl.voiceModule, &impl.harmonyModule,
                       &impl.characterModule })
        box->power.setButtonText (box->power.getToggleState() ? "ON" : "OFF");

    // Harmony tab or vocoder tab.
    const bool harmonyTab = (int) s[ui::ensembleTab] != 1;
    rows.harmonyMode->setVisible (harmonyTab);
    for (auto* line : rows.harmonyLines)
        line->setVisible (harmonyTab);
    for (auto& label : impl.voiceLabels)
        label.setVisible (harmonyTab);
    for (auto* label : { &impl.intervalLabel, &impl.levelLabel, &impl.panLabel })
        label->setVisible (harmonyTab);
    for (auto* choice : rows.vocoderChoices)
        choice->setVisible (! harmonyTab);
    for (auto* dial : rows.vocoderDials)
        dial->setVisible (! harmonyTab);

    // The classic carrier controls only act when no other carrier design replaces them.
    const bool a = s[ui::vocoderCarrierStyle] == 0.0f && s[ui::carrierModel] == 0.0f;
    const bool b = a && s[ui::carrierFollowVoice] <= 0.5f;
    const bool internalSynth = (int) s[ui::vocoderCarrier] == 0;
    rows.vocoderChoices[0]->setEnabled (b);
    rows.vocoderChoices[1]->setEnabled (s[ui::vocoderDesign] == 0.0f);
    rows.vocoderChoices[2]->setEnabled (b ? internalSynth : a);
    // The noise dial (slot 2) only acts for the classic internal synth.
    rows.vocoderDials[2]->setEnabled (b && internalSynth);

    // Vocal effects: only the selected effect's lines.
    const auto selected = (std::size_t) juce::jlimit (0, 6, (int) s[ui::fxSelected]);
    for (std::size_t e = 0; e < rows.effectLines.size(); ++e)
        for (std::size_t c = 0; c < 3; ++c)
        {
            rows.effectLines[e][c]->setVisible (e == selected);
            rows.effectCaptions[e][c]->setVisible (e == selected);
        }
    // The FX button shows the on-flag of the selected effect alone.
    const bool fxOn = s[ui::effectOn[selected]] > 0.5f;
    impl.effectsOn.setToggleState (fxOn, juce::dontSendNotification);
    impl.effectsOn.setButtonText (fxOn ? "FX ON" : "FX OFF");
}
} // namespace talvery
