// The Character & Scene tab: the designer page over the studio document's
// design session, the live character preview, the character render and the
// character and scenario profiles.
#include "editor/StudioFixture.h"

#include "core/JsonFiles.h"
#include "recording/CharacterGenerator.h"
#include "recording/CharacterIdentity.h"
#include "studio/GameDesigner.h"
#include "support/EditorCensus.h"

#include <map>
#include <regex>

namespace talvery::test
{
namespace
{
using Page = ui::FileStudio::Page;

// The designer component owned by the studio page.
ui::GameDesigner& designerOf (StudioPage& s) { return *s.page->designer; }

// The design session lives in the studio document, so the page and the designer read and write the
// same object.
recording::GameDesignSession& designOf (StudioPage& s) { return s.document().game; }

// A key of the radio scene that can take another value.
ui::Key radioSceneKey()
{
    // Returns the first matching key in specification order, or Key (0) when none matches.
    for (const auto& row : ui::specifications())
        if (ui::belongsTo (row.key, ui::Section::radioScene) && row.maximum > row.minimum)
            return row.key;
    return ui::Key (0);
}

// A preference key outside the rack, radio-scene and voice-layer keys that can take another value.
ui::Key preferenceKey()
{
    // Also returns the first match in specification order, or Key (0) if none. The range test lets
    // otherValue produce a real change.
    for (const auto& row : ui::specifications())
        if (ui::isPreferenceKey (row.key) && row.maximum > row.minimum && ! ui::belongsTo (row.key, ui::Section::spatial)
            && ! ui::belongsTo (row.key, ui::Section::radioScene) && row.key != ui::fxTempo)
            return row.key;
    return ui::Key (0);
}

// Another value of the key's range than `state` holds.
float otherValue (const ui::State& state, ui::Key key)
{
    // Gives the maximum unless the state already holds it, and then the minimum. For any key whose
    // maximum exceeds its minimum, the result always differs from the state's value.
    const auto& row = ui::spec (key);
    return state[key] == row.maximum ? row.minimum : row.maximum;
}

void setLive (Processor& processor, std::initializer_list<std::pair<ui::Key, float>> values)
{
    // Reads the whole live state, changes only the listed keys and writes it back, so every other
    // key keeps its live value.
    auto state = processor.getInterfaceState();
    for (const auto& [key, value] : values)
        state.set (key, value);
    processor.setInterfaceState (state);
}

// The live scenario keys, which the designer follows into its session.
void setLiveScene (Processor& processor, const game::ScenarioSettings& scene, bool enabled)
{
    auto state = processor.getInterfaceState();
    // setScenarioKeys writes the scene's fields, and the enabled switch is set separately after
    // it.
    game::setScenarioKeys (state, scene);
    state.set (ui::scenarioEnabled, enabled ? 1.0f : 0.0f);
    processor.setInterfaceState (state);
}

// A character captured from the current voice with its own pitch root and output gain.
recording::CharacterIdentity heroOf (Processor& processor, const juce::String& name = "Hero")
{
    // Pitch root 5 and output gain -4 dB are the values later checks look for, to tell the
    // character's settings from the live ones.
    auto preset = processor.capturePreset ("Hero voice");
    preset.state.set (ui::pitchRoot, 5.0f);
    preset.parameters.outputGainDb = -4.0f;
    return recording::captureIdentity (preset, name, "Custom");
}

// The preset the live preview and the render take for the design session.
Preset previewVoice (const recording::GameDesignSession& design, const recording::CharacterIdentity& identity)
{
    // Builds one variant from the session's variation and seed under the label live-preview and
    // takes it.
    return recording::identityVariants (identity, design.variation, 1, design.seed, "live-preview").front().preset;
}

//==============================================================================
TEST (GameDesigner, AnInvalidCharacterIsCapturedFromTheLiveVoiceAndAValidOneIsKept)
{
    StudioPage s;
    // A fresh page replaces its invalid starting character with one captured from the live voice.
    // It is named My character, in the Custom family, with the live pitch root.
    const auto& captured = designOf (s).identity;
    EXPECT_TRUE (captured.valid());
    EXPECT_EQ (captured.name, "My character");
    EXPECT_EQ (captured.family, "Custom");
    EXPECT_EQ (captured.voice.name, "Current voice");
    EXPECT_EQ (captured.voice.state[ui::pitchRoot], s.processor.getInterfaceState()[ui::pitchRoot]);
    EXPECT_EQ (designerOf (s).name.getText(), "My character");

    // A valid character put into the document survives a new page: the id and the name field both
    // match it.
    const auto hero = heroOf (s.processor);
    designOf (s).identity = hero;
    s.page = std::make_unique<ui::FileStudio> (s.processor, s.folder.get());
    // The timer is stopped so no tick changes the document during the checks.
    s.page->stopTimer();
    EXPECT_EQ (designOf (s).identity.id, hero.id);
    EXPECT_EQ (designerOf (s).name.getText(), "Hero");
}

TEST (GameDesigner, TheScenarioFollowsTheLiveStateEvenWhileItIsSwitchedOff)
{
    StudioPage s;
    setLive (s.processor, { { ui::scenarioEnabled, 0.0f }, { ui::scenarioType, 4.0f }, { ui::scenarioAmount, 60.0f },
                            { ui::scenarioDistance, 10.0f }, { ui::scenarioOcclusion, 20.0f },
                            { ui::scenarioRoom, 30.0f }, { ui::scenarioSignal, 40.0f } });
    // Type 4 is the cave, as the expected settings show. The live scenario stays switched off.
    const game::ScenarioSettings expected { game::Scenario::cave, 60.0f, 10.0f, 20.0f, 30.0f, 40.0f };

    // At construction.
    s.page = std::make_unique<ui::FileStudio> (s.processor, s.folder.get());
    s.page->stopTimer();
    auto& d = designerOf (s);
    EXPECT_EQ (designOf (s).scene, expected);
    // The environment box uses ids one above the scenario type, so type 4 shows as id 5.
    EXPECT_EQ (d.environment.getSelectedId(), 5);
    EXPECT_EQ (d.room.getValue(), 30.0);

    // A design edit stands while the live state does not move.
    designOf (s).scene.room = 70.0f;
    // The room edit survives because the live state has not moved since the scene was last copied.
    d.updateActivity();
    EXPECT_EQ (designOf (s).scene.room, 70.0f);

    // A new interface generation brings the live scenario in, still switched off.
    setLive (s.processor, { { ui::scenarioType, 7.0f }, { ui::scenarioRoom, 12.0f } });
    d.updateActivity();
    // Type 7 is the telephone, shown as id 8. Room takes the live 12 over the design's 70. Amount
    // stays 60 because the live state still holds 60.
    EXPECT_EQ (designOf (s).scene.type, game::Scenario::telephone);
    EXPECT_EQ (designOf (s).scene.room, 12.0f);
    EXPECT_EQ (designOf (s).scene.amount, 60.0f);
    EXPECT_EQ (d.environment.getSelectedId(), 8);
    EXPECT_EQ (d.room.getValue(), 12.0);
    // Following the live scene never switches the live scenario on.
    EXPECT_EQ (s.processor.getInterfaceState()[ui::scenarioEnabled], 0.0f);
}

TEST (GameDesigner, ChoosingAFamilyRefillsTheRecipesAndCapturesANewCharacterNamedAsTyped)
{
    const struct
    {
        const char* typed;
        const char* name;
    } cases[] { { "", "Vowel Mechanic" }, { "   ", "Vowel Mechanic" }, { "Unit 7", "Unit 7" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        StudioPage s;
        auto& d = designerOf (s);
        // Recipe 2 is set first so the reset to 0 can be seen.
        designOf (s).recipe = 2;
        const auto before = designOf (s).identity.id;
        // The name is set without a change message, so only the family choice triggers the
        // capture.
        d.name.setText (c.typed, false);

        // Box id 3 is family index 2. Choosing it resets the recipe to 0 and refills the recipe
        // box with that family's four rows of gameRecipeTable.
        d.family.setSelectedId (3, juce::sendNotificationSync); // "Robot"
        const auto& design = designOf (s);
        EXPECT_EQ (design.family, 2);
        EXPECT_EQ (design.recipe, 0);
        ASSERT_EQ (d.recipe.getNumItems(), 4);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ (d.recipe.getItemText (j), juce::String (recording::gameRecipeTable[2][(std::size_t) j]));
        EXPECT_EQ (d.recipe.getSelectedId(), 1);
        // A new character is captured with a new id, in the Robot family, with the first recipe's
        // voice.
        EXPECT_NE (design.identity.id, before);
        EXPECT_TRUE (design.identity.valid());
        EXPECT_EQ (design.identity.family, "Robot");
        EXPECT_EQ (design.identity.voice.name, "Vowel Mechanic");
        EXPECT_EQ (design.identity.name, c.name);
        EXPECT_EQ (d.name.getText(), c.name);
    }
}

TEST (GameDesigner, SyncFindsTheFamilyAndRecipeOfALoadedCharacterAndKeepsAnUnchangedOne)
{
    StudioPage s;
    auto& d = designerOf (s);
    // Recipe 1 of family 4 is captured under the family name Alien. sync finds that row, and each
    // box shows an id one above its index.
    designOf (s).identity = recording::captureIdentity (recording::gameCharacterRecipe (4, 1), "Oracle", "Alien");
    d.sync();
    EXPECT_EQ (designOf (s).family, 4);
    EXPECT_EQ (designOf (s).recipe, 1);
    EXPECT_EQ (d.family.getSelectedId(), 5);
    EXPECT_EQ (d.recipe.getSelectedId(), 2);
    EXPECT_EQ (d.recipe.getItemText (0), "Glass Arithmetic");

    // A family that matches no row leaves the indices alone.
    designOf (s).identity = recording::captureIdentity (s.processor.capturePreset ("Mine"), "Mine", "Custom");
    d.sync();
    EXPECT_EQ (designOf (s).family, 4);
    EXPECT_EQ (designOf (s).recipe, 1);

    // Ticks and syncs of an unchanged document keep the character.
    s.window.prepare();
    const auto id = designOf (s).identity.id;
    // With the host prepared, a hundred ticks and syncs of an unchanged document must not
    // recapture the character.
    for (int i = 0; i < 100; ++i)
    {
        s.page->timerCallback();
        d.sync();
    }
    EXPECT_EQ (designOf (s).identity.id, id);
    EXPECT_EQ (d.name.getText(), "Mine");
}

TEST (GameDesigner, FieldsAndChoicesStoreWhatTheSessionKeeps)
{
    StudioPage s;
    auto& d = designerOf (s);
    auto& design = designOf (s);

    const struct
    {
        const char* typed;
        std::uint32_t seed;
    } seeds[] { { "9999999999", 4294967295u }, { "4294967296", 4294967295u }, { "", 0u }, { "0042", 42u } };
    for (const auto& c : seeds)
    {
        // The change message from setText reaches the session only once pending messages are
        // delivered.
        d.seed.setText (c.typed, true);
        deliverMessages();
        EXPECT_EQ (design.seed, c.seed) << c.typed;
    }

    // Text as typed: the pack name only ever reaches exports escaped or slugged.
    d.pack.setText ("  ../My Pack  ", true);
    d.locale.setText ("pl-PL", true);
    deliverMessages();
    EXPECT_EQ (design.exportOptions.packName, "  ../My Pack  ");
    EXPECT_EQ (design.exportOptions.locale, "pl-PL");

    // Target id 4 stores index 3. Layout id 2 is Stereo, so mono is false. Count id 25 stores a
    // count of 25.
    d.target.setSelectedId (4, juce::sendNotificationSync);
    d.layout.setSelectedId (2, juce::sendNotificationSync);
    d.count.setSelectedId (25, juce::sendNotificationSync);
    EXPECT_EQ (design.exportOptions.target, 3);
    EXPECT_FALSE (design.exportOptions.mono);
    EXPECT_EQ (design.count, 25);
    EXPECT_EQ (d.layout.getItemText (0), "Mono / 3D");
    EXPECT_EQ (d.layout.getItemText (1), "Stereo");
    for (int i = 0; i < d.count.getNumItems(); ++i)
        EXPECT_EQ (d.count.getItemText (i), juce::String (ui::GameDesigner::variantCounts[i]) + " variants");

    // The name is trimmed into the identity.
    d.name.setText ("  Captain  ", true);
    deliverMessages();
    EXPECT_EQ (design.identity.name, "Captain");

    // Sliders and toggles go through one handler; the environment type is not theirs.
    design.scene.type = game::Scenario::vehicle;
    d.strength.setValue (55.0, juce::sendNotificationSync);
    d.room.setValue (33.0, juce::sendNotificationSync);
    click (d.varySpace);
    EXPECT_EQ (design.variation.strength, 55.0f);
    EXPECT_EQ (design.scene.room, 33.0f);
    EXPECT_TRUE (design.variation.varySpace);
    EXPECT_EQ (design.scene.type, game::Scenario::vehicle);

    // Signal quality is for the space radio only.
    for (int id = 10; id >= 1; --id)
    {
        d.environment.setSelectedId (id, juce::sendNotificationSync);
        EXPECT_EQ (design.scene, game::scenarioPreset (static_cast<game::Scenario> (id - 1)));
        EXPECT_EQ (d.signal.isEnabled(), id == 9) << id;
    }
}

TEST (GameDesigner, TheActivitySentenceTakesTheFirstRuleThatApplies)
{
    const juce::String closed = "Audio is closed. Start your audio device or DAW to audition.";
    const juce::String live = "Live input detected.";
    const juce::String noInput = "No live input detected. Enable input monitoring or select a loaded file.";
    // The cases follow the rules in order. Each sets only what its own rule needs, and every
    // earlier rule must not apply to it.
    const struct
    {
        const char* name;
        bool prepared;
        std::function<void (StudioPage&)> setUp;
        juce::String sentence;
    } cases[] {
        { "rate 0", false, [] (StudioPage&) {}, closed },
        { "bypass", true, [] (StudioPage& s) { s.processor.setFoundationParameters ({ 0.0f, 0.0f, true }); },
          "Global bypass is on. Turn it off to hear the character and scene." },
        { "multi-person", true, [] (StudioPage& s) { s.processor.multiPersonActive = true; },
          "Multi-Person Scene is active. Turn it off to audition this character." },
        { "pending", true, [] (StudioPage& s) { s.processor.processingMode = 1; }, "Applying voice configuration..." },
        { "input, scene on", true,
          [] (StudioPage& s) {
              setLive (s.processor, { { ui::scenarioEnabled, 1.0f } });
              s.processor.blockInputPeak = 0.001f;
          },
          live },
        { "input, scene off with a clear scene", true,
          [] (StudioPage& s) {
              setLiveScene (s.processor, {}, false);
              s.processor.blockInputPeak = 0.001f;
          },
          live },
        { "input, scene off with a cave", true,
          [] (StudioPage& s) {
              setLiveScene (s.processor, game::scenarioPreset (game::Scenario::cave), false);
              s.processor.blockInputPeak = 0.001f;
          },
          "Live input. Choose Character + scene to hear the selected environment." },
        { "input at the threshold", true, [] (StudioPage& s) { s.processor.blockInputPeak = 0.0005f; }, noInput },
        { "loaded", true,
          [] (StudioPage& s) {
              s.document().previewFromFile = true;
              s.document().clip = clipOf (4800, "voice take");
          },
          "Loaded  voice take" },
        { "looping", true,
          [] (StudioPage& s) {
              s.document().previewFromFile = true;
              s.document().clip = clipOf (4800, "voice take");
              s.processor.filePlayer.play (s.document().clip, { 0, 4800 }, true, true);
          },
          "Looping  voice take" },
        { "nothing loaded", true, [] (StudioPage& s) { s.document().previewFromFile = true; },
          "Import a file, then choose Character only or Character + scene." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StudioPage s;
        if (c.prepared)
            s.window.prepare();
        // previewFromFile is cleared before each setUp, so only the cases that set it take the
        // file path.
        s.document().previewFromFile = false;
        c.setUp (s);
        s.page->timerCallback();
        EXPECT_EQ (designerOf (s).activitySentence, c.sentence);
        EXPECT_EQ (s.page->selection.getText(), c.sentence);
    }

    // One loud block counts for eight ticks.
    StudioPage s;
    s.window.prepare();
    setLive (s.processor, { { ui::scenarioEnabled, 1.0f } });
    s.processor.blockInputPeak = 0.01f;
    auto& d = designerOf (s);
    d.updateActivity();
    s.processor.blockInputPeak = 0.0f;
    // Traced: the loud update and quiet ticks 1 to 7 read as live, and tick 8 is the first to
    // report no input.
    for (int tick = 1; tick <= 8; ++tick)
    {
        d.updateActivity();
        EXPECT_EQ (d.activitySentence, tick < 8 ? live : noInput) << tick;
    }
}

TEST (GameDesigner, TheRenderButtonsNeedAClipWithASelection)
{
    StudioPage s;
    auto& d = designerOf (s);
    const auto enabled = [&d] { return std::pair { d.render.isEnabled(), d.generate.isEnabled() }; };
    s.page->timerCallback();
    EXPECT_EQ (enabled(), std::pair (false, false));
    s.document().clip = clipOf (4800);
    // An empty selection inside a clip disables both buttons. Each state is checked after a timer
    // tick refreshes them.
    s.document().selection = { 100, 100 };
    s.page->timerCallback();
    EXPECT_EQ (enabled(), std::pair (false, false));
    s.document().selection = { 100, 200 };
    s.page->timerCallback();
    EXPECT_EQ (enabled(), std::pair (true, true));
}

//==============================================================================
TEST (CharacterPreview, TheCharacterReachesTheLiveStateWithTheSceneAsChosenAndTheLiveRackKept)
{
    StudioPage s;
    const auto radio = radioSceneKey();
    const auto preference = preferenceKey();
    const auto start = s.processor.getInterfaceState();
    // The reverb mix, the voice layer mix, a radio-scene key and a preference key are moved off
    // their starting values. This lets a character carrying other values be told apart.
    setLive (s.processor, { { ui::spaceReverbMix, otherValue (start, ui::spaceReverbMix) },
                            { ui::voiceLayerMix, otherValue (start, ui::voiceLayerMix) },
                            { radio, otherValue (start, radio) },
                            { preference, otherValue (start, preference) } });
    // Input 3 dB, output 6 dB, bypass off. The preview keeps the live input gain and takes its
    // output gain from the character.
    s.processor.setFoundationParameters ({ 3.0f, 6.0f, false });
    const auto before = s.processor.getInterfaceState();

    auto hero = heroOf (s.processor);
    auto& voice = hero.voice.state;
    // The character carries different values for the same keys, which the preview must not apply.
    for (const auto key : { ui::spaceReverbMix, ui::voiceLayerMix, radio, preference })
        voice.set (key, otherValue (before, key));
    auto& design = designOf (s);
    design.identity = hero;
    design.scene = game::scenarioPreset (game::Scenario::cave);
    // The expected output gain comes from the same single variant the preview builds.
    const auto expected = previewVoice (design, hero);

    for (const bool withScene : { false, true })
    {
        SCOPED_TRACE (withScene);
        // Character only switches the scenario off and Character + scene switches it on. Either
        // way, the scene fields equal the design's cave, and pitch root is the character's 5.
        click (withScene ? s.page->characterScene : s.page->characterOnly);
        const auto after = s.processor.getInterfaceState();
        EXPECT_EQ (after[ui::scenarioEnabled], withScene ? 1.0f : 0.0f);
        EXPECT_EQ (game::scenarioOf (after), design.scene);
        EXPECT_EQ (after[ui::pitchRoot], 5.0f);
        for (const auto key : { ui::spaceReverbMix, ui::voiceLayerMix, radio, preference })
            EXPECT_EQ (after[key], before[key]) << ui::spec (key).id;
        const auto gains = s.processor.snapshot();
        EXPECT_NEAR (gains.inputGainDb, 3.0f, 1.0e-3f);
        EXPECT_NEAR (gains.outputGainDb, expected.parameters.outputGainDb, 0.006f); // the host parameter's 0.01 dB grid
        EXPECT_FALSE (gains.bypass);
        EXPECT_EQ (s.processor.currentPresetName, "Hero");
        EXPECT_EQ (s.page->characterOnly.getToggleState(), ! withScene);
        EXPECT_EQ (s.page->characterScene.getToggleState(), withScene);
        EXPECT_EQ (s.page->scenePreview, withScene);
    }

    // A design edit previews again with the scene as last chosen.
    designerOf (s).room.setValue (5.0, juce::sendNotificationSync);
    EXPECT_EQ (s.processor.getInterfaceState()[ui::scenarioRoom], 5.0f);
    EXPECT_EQ (s.processor.getInterfaceState()[ui::scenarioEnabled], 1.0f);

    // An invalid character leaves the live state alone.
    const auto generation = s.processor.interfaceGeneration.load();
    // A blank name makes the identity invalid, so the preview leaves the generation counter
    // unchanged and the toggle as it was.
    design.identity.name = " ";
    s.page->applyLivePreview (false);
    EXPECT_EQ (s.processor.interfaceGeneration.load(), generation);
    EXPECT_TRUE (s.page->characterScene.getToggleState());
}

TEST (CharacterPreview, TheLoadedFileLoopsThroughTheCharacterOnceTheHostRuns)
{
    const struct
    {
        const char* name;
        bool clip;
        bool prepared;
        bool playing;
        juce::String status;
        bool loop;
    } cases[] {
        { "no clip", false, true, false, "Import an audio file to loop it, or select Host input (live).", false },
        { "audio closed", true, false, false, "Start the host audio engine to listen.", false },
        { "player idle", true, true, false, "", true },
        { "player busy", true, true, true, "", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StudioPage s;
        if (c.prepared)
            s.window.prepare();
        s.document().previewFromFile = true;
        if (c.clip)
        {
            s.document().clip = clipOf (9600, "line");
            s.document().selection = { 0, 9600 };
        }
        auto& player = s.processor.filePlayer;
        if (c.playing)
        {
            ASSERT_TRUE (player.play (s.document().clip, { 0, 4800 }, false, false)); // dry, once
        }
        // Cleared so an expected empty status proves no message was written.
        s.page->status.setText ({}, juce::dontSendNotification);

        const auto generation = s.processor.interfaceGeneration.load();
        click (s.page->characterScene);
        EXPECT_NE (s.processor.interfaceGeneration.load(), generation); // the state is applied in every case
        EXPECT_EQ (s.processor.getInterfaceState()[ui::scenarioEnabled], 1.0f);
        EXPECT_EQ (s.page->status.getText(), c.status);
        // Looping is requested whenever the host runs with a clip, even when the player was
        // already busy.
        EXPECT_EQ (s.document().loopAudition, c.loop);
        // The player runs only when the host is prepared and a clip exists.
        EXPECT_EQ (player.state.load() != 0, c.prepared && c.clip);
        if (player.state.load() != 0)
        {
            // A play already running is left as it was.
            EXPECT_EQ (player.throughEffects, ! c.playing);
            EXPECT_EQ (player.loop, ! c.playing);
        }
    }
}

TEST (CharacterPreview, TheWindowFollowsThePreviewWithoutAnUndoEntry)
{
    ScopedEnvironment environment;
    Window window;
    // The studio is opened inside a full window, so the window's undo stack and state can be
    // inspected.
    auto* studio = openEmbeddedStudio (window);
    ASSERT_NE (studio, nullptr);
    window.processor->studioSession.game.scene = game::scenarioPreset (game::Scenario::underwater);

    auto& impl = window.impl();
    impl.undoStack.clear();
    // The editor tick brings the preview into the window state: scenario on, the underwater
    // preset's type 1, and no undo entry.
    click (studio->characterScene);
    window.editor->timerCallback();
    EXPECT_TRUE (impl.undoStack.empty());
    EXPECT_EQ (impl.state[ui::scenarioEnabled], 1.0f);
    EXPECT_EQ (impl.state[ui::scenarioType], 1.0f);
}

//==============================================================================
// The four files of one render: base name -> extensions found.
std::map<juce::String, juce::StringArray> rendersIn (const juce::File& versions)
{
    std::map<juce::String, juce::StringArray> found;
    // The base name must end in a dash, eight digits, a dash, six digits, a dash and eight
    // lowercase hex characters, followed by one of the four extensions.
    const std::regex shape ("(.+-\\d{8}-\\d{6}-[0-9a-f]{8})\\.(wav|tvpreset|tvcharacter|scenario\\.json)");
    for (const auto& file : versions.findChildFiles (juce::File::findFiles, false, "*"))
    {
        std::smatch match;
        const auto name = file.getFileName().toStdString();
        if (std::regex_match (name, match, shape))
            found[match[1].str()].addIfNotAlreadyThere (match[2].str());
        else
            found["unexpected " + file.getFileName()].add ("");
    }
    return found;
}

TEST (CharacterRender, ACaveRenderWritesTheWavAndItsThreeCompanionsWithTheHostAudioOpenOrClosed)
{
    for (const bool open : { false, true })
    {
        SCOPED_TRACE (open);
        StudioPage s;
        if (open)
            s.window.prepare();
        // Set so the written preset can be checked for this tempo.
        s.processor.tempoInUse = 97.0f;
        const auto original = clipOf (12000, "line one");
        s.document().clip = original;
        s.document().selection = { 2000, 9200 };
        auto& design = designOf (s);
        design.identity = heroOf (s.processor);
        design.scene = game::scenarioPreset (game::Scenario::cave);
        // A 0.5 s tail at 48000 Hz adds 24000 samples to the render.
        s.page->tail.setValue (0.5, juce::sendNotificationSync);

        s.page->timerCallback(); // enables the button for the clip
        click (designerOf (s).render);
        ASSERT_TRUE (s.page->isJobActive());
        s.finishJob();

        const auto renders = rendersIn (s.folder.child ("Versions"));
        // Exactly one base name, and no stray files.
        ASSERT_EQ (renders.size(), 1u);
        auto [base, extensions] = *renders.begin();
        extensions.sort (false);
        EXPECT_EQ (extensions.joinIntoString (" "), "scenario.json tvcharacter tvpreset wav");
        EXPECT_TRUE (base.startsWith ("Hero-Cave-"));
        const auto wav = s.folder.child ("Versions/" + base + ".wav");
        EXPECT_EQ (s.page->status.getText(), "Rendered character + scenario: " + wav.getFileName());
        // The render leaves the clip and selection untouched, while it sets lastExport and adds
        // the WAV to the history.
        EXPECT_EQ (s.document().clip, original);
        EXPECT_EQ (s.document().selection, juce::Range<int> (2000, 9200));
        EXPECT_EQ (s.document().lastExport, wav.getFullPathName());
        EXPECT_TRUE (s.inHistory (wav));

        juce::String error;
        const auto rendered = recording::load (wav, error, {}, 0);
        ASSERT_NE (rendered, nullptr) << error;
        // The selection's 9200 - 2000 = 7200 samples plus the tail's 24000 give 31200 samples.
        EXPECT_EQ (rendered->audio.getNumSamples(), 7200 + 24000);
        EXPECT_EQ (rendered->audio.getNumChannels(), 2);

        Preset preset;
        ASSERT_TRUE (PresetStore::load (wav.withFileExtension ("tvpreset"), preset).wasOk());
        // The preset keeps the scenario switched off and holds tempo 97. The scene is in the
        // scenario.json companion instead.
        EXPECT_EQ (preset.state[ui::scenarioEnabled], 0.0f);
        EXPECT_EQ (preset.state[ui::fxTempo], 97.0f);
        recording::CharacterIdentity profile;
        recording::IdentityVariation variation;
        ASSERT_TRUE (recording::loadCharacter (wav.withFileExtension ("tvcharacter"), profile, variation).wasOk());
        EXPECT_EQ (profile.id, design.identity.id);

        // Its scenario loads as a scenario profile.
        design.scene = {};
        s.page->loadScenarioProfile (wav.withFileExtension ("scenario.json"));
        s.finishJob();
        EXPECT_EQ (s.page->status.getText(), "Scenario loaded; character identity preserved.");
        EXPECT_EQ (design.scene, game::scenarioPreset (game::Scenario::cave));
    }
}

TEST (CharacterRender, TheSnapshotTakesTheLiveRackTempoAndInputButKeepsItsOwnOutputGain)
{
    StudioPage s;
    const auto start = s.processor.getInterfaceState();
    setLive (s.processor, { { ui::spaceReverbMix, otherValue (start, ui::spaceReverbMix) },
                            { ui::scenarioEnabled, 1.0f } });
    // Input -5 dB, output 9 dB, bypass on.
    s.processor.setFoundationParameters ({ -5.0f, 9.0f, true });
    s.processor.tempoInUse = 133.0f;
    auto hero = heroOf (s.processor);
    // The character holds the starting reverb value and the scenario switched on, the opposite of
    // the live values.
    hero.voice.state.set (ui::spaceReverbMix, start[ui::spaceReverbMix]);
    hero.voice.state.set (ui::scenarioEnabled, 1.0f);
    designOf (s).identity = hero;

    // The snapshot takes id, name, pitch root and output gain from the character. It takes the
    // rack, input gain and bypass from the live state and tempo from tempoInUse, and it forces the
    // scenario off.
    const auto snapshot = s.page->renderIdentitySnapshot();
    EXPECT_EQ (snapshot.id, hero.id);
    EXPECT_EQ (snapshot.name, "Hero");
    EXPECT_EQ (snapshot.voice.state[ui::scenarioEnabled], 0.0f);
    EXPECT_EQ (snapshot.voice.state[ui::fxTempo], 133.0f);
    EXPECT_EQ (snapshot.voice.state[ui::spaceReverbMix], otherValue (start, ui::spaceReverbMix));
    EXPECT_EQ (snapshot.voice.state[ui::pitchRoot], 5.0f);
    EXPECT_NEAR (snapshot.voice.parameters.inputGainDb, -5.0f, 1.0e-3f);
    EXPECT_TRUE (snapshot.voice.parameters.bypass);
    EXPECT_EQ (snapshot.voice.parameters.outputGainDb, -4.0f);
    EXPECT_TRUE (snapshot.valid());
}

TEST (CharacterRender, AnInvalidCharacterIsReportedAndNothingStarts)
{
    StudioPage s;
    s.document().clip = clipOf (4800);
    s.document().selection = { 0, 4800 };
    // An empty name makes the character invalid, so a message is shown and no job starts.
    designOf (s).identity.name = "";
    s.page->renderCharacterScene();
    EXPECT_FALSE (s.page->isJobActive());
    EXPECT_EQ (s.page->status.getText(), "Capture or load a valid character first.");

    // Without a clip nothing happens at all.
    s.page->status.setText ({}, juce::dontSendNotification);
    s.document().clip = nullptr;
    designOf (s).identity = heroOf (s.processor);
    // Without a clip, nothing is reported and no Versions folder appears.
    s.page->renderCharacterScene();
    EXPECT_FALSE (s.page->isJobActive());
    EXPECT_EQ (s.page->status.getText(), "");
    EXPECT_FALSE (s.folder.child ("Versions").exists());
}

//==============================================================================
TEST (CharacterProfiles, ASavedProfileBringsItsRackBackIntoTheLiveState)
{
    StudioPage s;
    const auto start = s.processor.getInterfaceState();
    const float saved = otherValue (start, ui::spaceReverbMix);
    setLive (s.processor, { { ui::spaceReverbMix, saved } });
    designOf (s).identity = heroOf (s.processor);
    designOf (s).variation.strength = 64.0f;

    const auto file = s.folder.child ("hero.tvcharacter");
    // Saving runs as a job, and its status appears after finishJob.
    s.page->saveIdentityProfile (file);
    s.finishJob();
    EXPECT_EQ (s.page->status.getText(), "Character profile saved: " + file.getFullPathName());

    // The rack changes, another character is designed, then the profile comes back.
    setLive (s.processor, { { ui::spaceReverbMix, start[ui::spaceReverbMix] } });
    designOf (s).identity = recording::captureIdentity (s.processor.capturePreset ("Other"), "Other", "Custom");
    designOf (s).variation = {};
    // Loading also runs as a job, and the document only changes when finishJob completes it.
    s.page->loadIdentityProfile (file);
    EXPECT_EQ (designOf (s).identity.name, "Other"); // nothing changes before the hand-back
    s.finishJob();

    // The profile restores the name, variation strength and saved reverb value, and the fields
    // show them. After the load, the live scenario is switched on.
    EXPECT_EQ (s.page->status.getText(), "Loaded character: Hero");
    EXPECT_EQ (designOf (s).identity.name, "Hero");
    EXPECT_EQ (designOf (s).variation.strength, 64.0f);
    const auto live = s.processor.getInterfaceState();
    EXPECT_EQ (live[ui::spaceReverbMix], saved);
    EXPECT_EQ (live[ui::scenarioEnabled], 1.0f);
    EXPECT_EQ (designerOf (s).name.getText(), "Hero");
    EXPECT_EQ (designerOf (s).strength.getValue(), 64.0);
}

TEST (CharacterProfiles, SavesNeverReplaceAFileAndAnOutOfRangeScenarioWritesNothing)
{
    StudioPage s;
    const auto character = s.folder.child ("taken.tvcharacter");
    const auto scene = s.folder.child ("taken.tvscene");
    character.replaceWithText ("mine");
    scene.replaceWithText ("mine");

    // Both targets already exist with other content, so both saves refuse and leave that content.
    s.page->saveIdentityProfile (character);
    s.finishJob();
    EXPECT_EQ (s.page->status.getText(), "Destination exists; choose a new filename.");
    s.page->saveScenarioProfile (scene);
    s.finishJob();
    EXPECT_EQ (s.page->status.getText(), "Destination exists; choose a new filename.");
    EXPECT_EQ (character.loadFileAsString(), "mine");
    EXPECT_EQ (scene.loadFileAsString(), "mine");

    // An amount of 150 lies outside the scenario range, so the save leaves neither the file nor a
    // partial file.
    designOf (s).scene.amount = 150.0f;
    const auto fresh = s.folder.child ("fresh.tvscene");
    s.page->saveScenarioProfile (fresh);
    s.finishJob();
    EXPECT_EQ (s.page->status.getText(), "Invalid scenario.");
    EXPECT_FALSE (fresh.exists());
    EXPECT_FALSE (fresh.withFileExtension ("tvscene.partial").exists());
}

TEST (CharacterProfiles, ALoadedScenarioKeepsTheCharacterSwitchesTheSceneOnAndRaisesTheTail)
{
    // One tail below and one above the effect tail, so the load is seen both raising the slider
    // and leaving it as it was.
    for (const double renderTail : { 0.5, 100.0 })
    {
        SCOPED_TRACE (renderTail);
        StudioPage s;
        auto& design = designOf (s);
        design.identity = heroOf (s.processor);
        design.scene = game::scenarioPreset (game::Scenario::cave);
        const auto file = s.folder.child ("cave.tvscene");
        s.page->saveScenarioProfile (file);
        s.finishJob();
        EXPECT_EQ (s.page->status.getText(), "Scenario saved: " + file.getFullPathName());

        design.scene = {};
        // Character only is chosen first, so the load is seen switching the scene on.
        click (s.page->characterOnly);
        s.page->tail.setValue (renderTail, juce::sendNotificationSync);
        const auto id = design.identity.id;
        s.page->loadScenarioProfile (file);
        s.finishJob();

        EXPECT_EQ (s.page->status.getText(), "Scenario loaded; character identity preserved.");
        EXPECT_EQ (design.identity.id, id);
        EXPECT_EQ (design.scene, game::scenarioPreset (game::Scenario::cave));
        EXPECT_EQ (s.processor.getInterfaceState()[ui::scenarioEnabled], 1.0f);
        EXPECT_TRUE (s.page->characterScene.getToggleState());
        EXPECT_EQ (designerOf (s).environment.getSelectedId(), 5);
        const double effect = s.processor.getTailLengthSeconds();
        ASSERT_GT (effect, 0.5);
        // The slider ends at the larger of its own value and the effect tail, within one step, and
        // renderTail follows it.
        EXPECT_NEAR (s.page->tail.getValue(), std::max (renderTail, effect), 0.05);
        EXPECT_EQ (s.document().renderTail, s.page->tail.getValue());
    }
}

TEST (CharacterProfiles, RefusedScenarioFilesChangeNothing)
{
    // A valid scenario document with `extra` inserted as its last member.
    const auto document = [] (const std::string& extra) {
        return std::string ("{\"schema\": \"talvery.scenario.v1\", \"type\": 4, \"name\": \"Cave\", \"amount\": 80, "
                            "\"distance\": 0, \"occlusion\": 0, \"room\": 60, \"signal\": 100")
               + extra + "}";
    };
    // nested (n) gives n opening brackets, then n closing ones. Inside the document's object, that
    // reaches depth n + 1.
    const auto nested = [] (int depth) { return std::string ((std::size_t) depth, '[') + std::string ((std::size_t) depth, ']'); };
    // The padding length makes the padded document exactly 262,145 bytes.
    const std::string padding (262145 - document (", \"pad\": \"\"").size(), ' ');

    const struct
    {
        const char* name;
        std::string bytes;
        juce::String message;
    } cases[] {
        { "262,145 bytes", document (", \"pad\": \"" + padding + "\""), "Missing or oversized scenario file." },
        { "missing", {}, "Missing or oversized scenario file." },
        { "depth 33", document (", \"x\": " + nested (32)), "Unsupported scenario schema." },
        { "unterminated string", document (", \"x\": \"open"), "Unsupported scenario schema." },
        { "raw line feed in a string", document (", \"note\": \"two\nlines\""), "Unsupported scenario schema." },
        { "a value out of range", "{\"schema\": \"talvery.scenario.v1\", \"type\": 4, \"name\": \"Cave\", \"amount\": 101, "
                                  "\"distance\": 0, \"occlusion\": 0, \"room\": 60, \"signal\": 100}",
          "Scenario values outside supported range." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StudioPage s;
        const auto file = s.folder.child ("scene.json");
        // The missing case writes no file at all.
        if (! c.bytes.empty())
            writeBytes (file, c.bytes);
        // Scene, identity id and generation are read first, to show that each refusal changes none
        // of them.
        const auto design = designOf (s).scene;
        const auto id = designOf (s).identity.id;
        const auto generation = s.processor.interfaceGeneration.load();
        s.page->loadScenarioProfile (file);
        s.finishJob();
        EXPECT_EQ (s.page->status.getText(), c.message);
        EXPECT_EQ (designOf (s).scene, design);
        EXPECT_EQ (designOf (s).identity.id, id);
        EXPECT_EQ (s.processor.interfaceGeneration.load(), generation);
    }

    // At the limits the same documents load: 262,144 bytes and depth 32.
    for (const auto& bytes : { document (", \"pad\": \"" + padding.substr (1) + "\""), document (", \"x\": " + nested (31)) })
    {
        StudioPage s;
        const auto file = s.folder.child ("scene.json");
        writeBytes (file, bytes);
        s.page->loadScenarioProfile (file);
        s.finishJob();
        EXPECT_EQ (s.page->status.getText(), "Scenario loaded; character identity preserved.");
        EXPECT_EQ (designOf (s).scene.room, 60.0f);
    }
}

TEST (CharacterProfiles, AFailedCharacterLoadChangesNothing)
{
    StudioPage s;
    const auto file = s.folder.child ("broken.tvcharacter");
    // A document with only the schema member, which the load refuses.
    file.replaceWithText ("{\"schema\": \"talvery.character.v1\"}");
    const auto id = designOf (s).identity.id;
    const auto generation = s.processor.interfaceGeneration.load();
    s.page->loadIdentityProfile (file);
    s.finishJob();
    // Only a failure message is required, not its exact wording.
    EXPECT_FALSE (s.page->status.getText().isEmpty());
    EXPECT_FALSE (s.page->status.getText().startsWith ("Loaded character"));
    EXPECT_EQ (designOf (s).identity.id, id);
    EXPECT_EQ (s.processor.interfaceGeneration.load(), generation);

    // A missing file gets its own fixed message.
    s.page->loadIdentityProfile (s.folder.child ("missing.tvcharacter"));
    s.finishJob();
    EXPECT_EQ (s.page->status.getText(), "Missing or oversized character profile.");
}

//==============================================================================
TEST (GameDesigner, MatchesItsReference)
{
    ScopedSkin skin (0);
    FixedLook look;
    StudioPage s;
    // The same window-colour backdrop as the files tab reference uses.
    struct Backdrop : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (ui::skinColour (0)); }
    } backdrop;
    backdrop.setSize (s.page->getWidth(), 800);
    backdrop.addAndMakeVisible (*s.page);
    backdrop.setLookAndFeel (&look);

    s.document().clip = clipOf (96000, "voice take");
    s.document().selection = { 24000, 60000 };
    designOf (s).scene = game::scenarioPreset (game::Scenario::cave);
    // Recipe 1 of family 2, named Unit 7 in the Robot family. sync fills the combo boxes to match
    // it.
    designOf (s).identity = recording::captureIdentity (recording::gameCharacterRecipe (2, 1), "Unit 7", "Robot");
    s.page->designer->sync();
    s.page->showPage (Page::designer);
    // The tick updates the enabling and the activity sentence before painting.
    s.page->timerCallback();
    EXPECT_TRUE (matchesReference (paint (backdrop), "file-studio-designer"));
    backdrop.removeChildComponent (s.page.get());
    backdrop.setLookAndFeel (nullptr);
}
} // namespace
} // namespace talvery::test
