// The dialogue session page: creating, opening and reopening sessions, saves
// and their conflicts, characters and lines, line details, the list, the
// enabling, the layout and the drawing.
#include "editor/DialoguePageFixture.h"
#include "support/EditorCensus.h"

#include <cstring>

namespace talvery::test
{
namespace
{
namespace rt = recording::testing;

// Separator that the title and the line header put between their parts, as in "Harbour" + dot + "0
// lines".
const juce::String dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
// Status shown while no session is open: on a fresh page, and after a rebuilt page finds no usable
// path in the document.
const juce::String nothingOpen = "Create or open a session, then save a character from Character & Scene.";
// The one sentence for every write refused because the file no longer holds what the page last
// read; the conflict test expects it from saveDetails, saveCurrentCharacter and addLine alike.
const juce::String changedOnDisk = "Session changed on disk. Reopen it before saving.";

// The IDs (without "ui.dialogue.") of the page's enabled, visible controls, sorted.
juce::String enabledIds (ui::DialoguePanel& page)
{
    // Labels are skipped because they are never user controls, and hidden or disabled children are
    // left out, so the string lists exactly what a user could press right now.
    juce::StringArray ids;
    for (auto* c : page.getChildren())
        if (c->isVisible() && c->isEnabled() && dynamic_cast<juce::Label*> (c) == nullptr)
            ids.add (c->getComponentID().fromFirstOccurrenceOf ("ui.dialogue.", false, false));
    // Sorting makes the result independent of child order, so each test can compare against one
    // fixed, space-separated string.
    ids.sort (false);
    return ids.joinIntoString (" ");
}

// Walks a session through creation, opening, a refused foreign file and a rebuilt page, then
// checks that every unusable stored path leaves a rebuilt page empty.
TEST (DialoguePanel, CreatingOpeningAndReopeningASession)
{
    DialoguePage s;
    EXPECT_EQ (s.status(), nothingOpen);
    EXPECT_EQ (s.page->title.getText(), "No session open");

    const auto created = s.folder.file ("Harbour.tvsession");
    // The chosen path comes without ".tvsession"; the page appends it, which is why the result is
    // compared with the file named "Harbour.tvsession".
    s.page->createSession (s.folder.temp.file ("Harbour")); // the dialog's result without the extension
    EXPECT_EQ (s.status(), "Session created. Save a character to add the first line.");
    // The status label carries its sentence as its tooltip as well.
    EXPECT_EQ (s.status(), s.page->status.getTooltip());
    EXPECT_EQ (s.page->sessionFile, created);
    // The studio document keeps the full path; this is what open() later reads back to rebuild the
    // page.
    EXPECT_EQ (s.processor.studioSession.dialogueFile, created.getFullPathName());
    EXPECT_EQ (s.page->title.getText(), "Harbour" + dot + "0 lines");
    // A created session starts at generation 1; each saved change raises it by one, as the later
    // tests count from 1 to 2 and 3.
    EXPECT_EQ (s.page->session.generation, 1);
    // The id read back from disk matches the page's, so creation writes the file at once rather
    // than on a later save.
    EXPECT_EQ (s.read (created).id, s.page->session.id);

    const auto dock = s.openSample();
    EXPECT_EQ (s.status(), "Session opened.");
    EXPECT_EQ (s.processor.studioSession.dialogueFile, dock.getFullPathName());
    EXPECT_EQ (s.page->lines.getSelectedRow(), 0);
    EXPECT_EQ (s.page->title.getText(), "Dock Ambush" + dot + "2 lines");

    // A foreign file is refused with the reader's sentence; the open session stays.
    const auto foreign = s.folder.file ("Notes.tvsession");
    // The extension is right but the schema is not, so the reader refuses the content itself.
    foreign.replaceWithText ("{\"schema\": \"something else\"}");
    s.page->openSession (foreign);
    EXPECT_EQ (s.status(), "Unsupported dialogue session.");
    // A refused open changes neither the page's file nor the path kept in the document.
    EXPECT_EQ (s.page->sessionFile, dock);
    EXPECT_EQ (s.processor.studioSession.dialogueFile, dock.getFullPathName());

    // A later page reopens the document's session with line 1 selected.
    s.open();
    // open() builds a new page from the processor alone, so the session comes back only through
    // the stored dialogueFile path.
    EXPECT_EQ (s.page->sessionFile, dock);
    EXPECT_EQ (s.page->lines.getSelectedRow(), 0);
    EXPECT_EQ (s.status(), "Session reopened. Line IDs remain stable when you choose a new take.");
    // The header shows the first line's production ID and its revision, 3 in the sample.
    EXPECT_EQ (s.page->header.getText(), "Line Hero_01" + dot + "revision 3");
    EXPECT_EQ (s.page->text.getText(), "Hold the line!");
    EXPECT_EQ (s.page->sceneName.getText(), "Inside helmet");

    // Paths that name no readable session open nothing, silently.
    const struct
    {
        // Label printed with each failed expectation so the failing case can be told apart.
        const char* what;
        juce::String path;
    } unusable[] {
        { "missing", s.folder.temp.file ("Gone.tvsession").getFullPathName() },
        { "not a session", foreign.getFullPathName() },
        { "relative", "Dock.tvsession" },
        { "a folder", s.folder.temp.folder.getFullPathName() },
        { "empty", {} },
    };
    // Each path is written into the document, then a new page is built; all five must give the
    // same empty page: no file, no id, no lines, the nothingOpen status and the default header.
    for (const auto& c : unusable)
    {
        s.processor.studioSession.dialogueFile = c.path;
        s.open();
        // The default juce::File is the page's "no session" value.
        EXPECT_EQ (s.page->sessionFile, juce::File()) << c.what;
        EXPECT_TRUE (s.page->session.id.isEmpty() && s.page->session.lines.empty()) << c.what;
        EXPECT_EQ (s.status(), nothingOpen) << c.what;
        EXPECT_EQ (s.page->title.getText(), "No session open") << c.what;
        EXPECT_EQ (s.page->header.getText(), "Select or add a line") << c.what;
    }
}

// Runs twice, with the other writer being either a second page over the same file or a plain
// library save.
TEST (DialoguePanel, ASaveAfterAnotherWriterIsRefusedAndThePageKeepsItsCopy)
{
    for (const bool otherPage : { true, false })
    {
        DialoguePage s;
        const auto file = s.openSample();
        // Snapshot of the in-memory session, used to prove that refused saves leave it untouched.
        const auto before = s.page->session;

        // The other writer: a second page over the same file, or a direct save.
        if (otherPage)
        {
            // The second page finds the same file through the shared processor document; its
            // provider returns an empty character, which saveDetails does not use.
            ui::DialoguePanel second (s.processor, [] { return recording::DialogueCharacter(); });
            second.stopTimer();
            ASSERT_EQ (second.sessionFile, file);
            second.text.setText ("Theirs", false);
            // The false argument saves the fields without taking the designer's current scene;
            // passing true takes it, as a later test shows.
            second.saveDetails (false);
            ASSERT_EQ (second.status.getText(), "Session saved.");
        }
        else
        {
            auto theirs = s.read (file);
            theirs.lines[0].text = "Theirs";
            ASSERT_TRUE (recording::saveDialogueSession (file, theirs).wasOk());
        }
        // Bytes after the other writer, used to prove the first page writes nothing over them.
        const auto onDisk = readBytes (file);

        s.page->text.setText ("Ours", false);
        s.page->saveDetails (false);
        // The first page still holds its earlier copy, so its save is refused rather than
        // overwriting the other writer's text.
        EXPECT_EQ (s.status(), changedOnDisk) << otherPage;
        rt::expectSameSession (s.page->session, before);
        // The typed text stays in the field even though the save was refused, so nothing the user
        // entered is lost.
        EXPECT_EQ (s.page->text.getText(), "Ours"); // what the user typed is still there
        EXPECT_EQ (readBytes (file), onDisk);

        // Saving a character and adding a line hit the same refusal, and neither changes memory or
        // disk.
        s.page->saveCurrentCharacter();
        EXPECT_EQ (s.status(), changedOnDisk);
        s.page->addLine();
        EXPECT_EQ (s.status(), changedOnDisk);
        rt::expectSameSession (s.page->session, before);
        EXPECT_EQ (readBytes (file), onDisk);

        // Reopened, the page saves again.
        s.page->openSession (file);
        EXPECT_EQ (s.line (0).text, "Theirs");
        s.page->text.setText ("Ours", false);
        s.page->saveDetails (false);
        EXPECT_EQ (s.status(), "Session saved.");
        EXPECT_EQ (s.read (file).lines[0].text, "Ours");
    }
}

// Saving a character replaces a known one by ID and revises only its lines; a new ID is appended;
// a bad profile is refused.
TEST (DialoguePanel, SavingTheCurrentCharacterRevisesExactlyItsLines)
{
    DialoguePage s;
    const auto file = s.openSample();
    const auto before = s.page->session;

    // A known character: its voice is replaced, its lines are revised and await approval again.
    s.provided = rt::sampleCharacter (rt::heroId, "Captain Vale II", 50);
    s.provided.variation.strength = 40.0f;
    s.page->saveCurrentCharacter();
    EXPECT_EQ (s.status(), "Session saved.");
    ASSERT_EQ (s.page->session.characters.size(), 2u);
    EXPECT_EQ (s.page->session.characters[0].identity.name, "Captain Vale II");
    EXPECT_EQ (s.page->session.characters[0].variation.strength, 40.0f);
    EXPECT_EQ (s.line (0).revision, 4);
    EXPECT_FALSE (s.line (0).approved);
    EXPECT_EQ (s.line (1).revision, before.lines[1].revision);
    EXPECT_TRUE (s.line (1).approved);
    // One save of the character raises the generation once, from 1 to 2.
    EXPECT_EQ (s.page->session.generation, 2);
    EXPECT_EQ (s.page->lines.getSelectedRow(), 0);
    // The file holds exactly what the page holds after the save.
    rt::expectSameSession (s.read (file), s.page->session);

    // A new character is appended and no line changes.
    const auto revised = s.page->session;
    // A new ID with the same name as the fixture's default character is accepted, so it is the ID
    // that decides between replacing and appending.
    s.provided = rt::sampleCharacter ("fedcba9876543210fedcba9876543210", "Ferry Pilot", 30);
    s.page->saveCurrentCharacter();
    ASSERT_EQ (s.page->session.characters.size(), 3u);
    EXPECT_EQ (s.page->session.characters[2].identity.name, "Ferry Pilot");
    // The character box gets the new entry at item index 2.
    EXPECT_EQ (s.page->character.getItemText (2), "Ferry Pilot");
    // The expected session is the previous one plus only a new generation and the appended
    // character, proving no line was revised.
    auto expected = revised;
    expected.generation = 3;
    expected.characters.push_back (s.provided);
    rt::expectSameSession (s.page->session, expected);

    // A character the session cannot take is refused with the session's sentence.
    s.provided.identity.name = "   ";
    s.page->saveCurrentCharacter();
    EXPECT_EQ (s.status(), "Invalid or duplicate character profile.");
    EXPECT_EQ (s.page->session.generation, 3);
}

TEST (DialoguePanel, AddLineTakesTheSpeakerAndTheDesignersSceneAndLocale)
{
    DialoguePage s;
    s.openSample();
    // The processor document's game design, which addLine reads for the new line's scene and
    // locale.
    auto& design = s.processor.studioSession.game;
    design.scene = game::scenarioPreset (game::Scenario::cave);
    design.exportOptions.locale = "fr-CA";

    const struct
    {
        // -1 clears the selection before adding; any other value selects that row.
        int selectedRow;
        // Character ID the new line is expected to get.
        juce::String speaker;
    } cases[] {
        { -1, rt::heroId },  // no line selected: the session's first character
        { 1, rt::guardId },  // the selected line's character
    };
    // Both cases append to the same session, so the added lines end up at rows 2 and 3.
    for (const auto& c : cases)
    {
        s.page->sync (c.selectedRow);
        // Count before adding, used to check that exactly one line is appended and then selected.
        const auto count = s.page->session.lines.size();
        s.page->addLine();
        ASSERT_EQ (s.page->session.lines.size(), count + 1);
        const auto& added = s.page->session.lines.back();
        EXPECT_EQ (added.characterId, c.speaker);
        // New line IDs are 32 lowercase hexadecimal characters.
        EXPECT_EQ (added.id.length(), 32);
        EXPECT_TRUE (added.id.containsOnly ("0123456789abcdef")) << added.id;
        EXPECT_TRUE (added.scene == design.scene);
        EXPECT_EQ (added.locale, "fr-CA");
        // A new line has no text, production ID or takes; selectedTake -1 means that no take is
        // chosen.
        EXPECT_TRUE (added.text.isEmpty() && added.productionId.isEmpty() && added.takes.isEmpty());
        EXPECT_EQ (added.selectedTake, -1);
        EXPECT_EQ (added.revision, 1);
        EXPECT_FALSE (added.approved);
        EXPECT_EQ (s.page->lines.getSelectedRow(), static_cast<int> (count));
        // With no production ID, the header falls back to the first 12 characters of the line ID.
        EXPECT_EQ (s.page->header.getText(), "Line " + added.id.substring (0, 12) + dot + "revision 1");
        // The scene name comes from the copied cave preset, so the details show "Cave".
        EXPECT_EQ (s.page->sceneName.getText(), "Cave");
    }
    // The two added lines got different IDs.
    EXPECT_NE (s.page->session.lines[2].id, s.page->session.lines[3].id);
    // Two sample lines plus the two added ones.
    EXPECT_EQ (s.page->title.getText(), "Dock Ambush" + dot + "4 lines");
}

TEST (DialoguePanel, LineDetailsSaveOnlyWhatChangedAndApprovalFollowsTheStoredTake)
{
    DialoguePage s;
    const auto file = s.openSample();
    auto& page = *s.page;
    page.sync (0); // "Hold the line!": takes 1 and 2, take 2 chosen, approved, revision 3

    // Saving unchanged fields writes nothing: generation and revision stay put and the status says
    // so.
    page.saveDetails (false);
    EXPECT_EQ (s.status(), "Line details are up to date.");
    EXPECT_EQ (page.session.generation, 1);
    EXPECT_EQ (s.line (0).revision, 3);

    struct Case
    {
        const char* what;
        std::function<void()> edit;
        std::function<void (const recording::DialogueLine&)> check;
    };
    // Applied in order to the same line; each edit alone makes one save and raises the revision by
    // one. The text is kept verbatim, while the locale is trimmed and an empty one becomes "und".
    const Case cases[] {
        { "text, kept as typed", [&] { page.text.setText ("  Hold it!  ", false); },
          [] (const recording::DialogueLine& l) { EXPECT_EQ (l.text, "  Hold it!  "); } },
        { "empty locale", [&] { page.locale.setText ({}, false); },
          [] (const recording::DialogueLine& l) { EXPECT_EQ (l.locale, "und"); } },
        { "locale with spaces", [&] { page.locale.setText (" de-AT ", false); },
          [] (const recording::DialogueLine& l) { EXPECT_EQ (l.locale, "de-AT"); } },
        { "character", [&] { page.character.setSelectedId (2, juce::dontSendNotification); },
          [] (const recording::DialogueLine& l) { EXPECT_EQ (l.characterId, rt::guardId); } },
        { "approval withdrawn", [&] { page.approved.setToggleState (false, juce::dontSendNotification); },
          [] (const recording::DialogueLine& l) { EXPECT_FALSE (l.approved); } },
        { "approval of the stored take", [&] { page.approved.setToggleState (true, juce::dontSendNotification); },
          [] (const recording::DialogueLine& l) { EXPECT_TRUE (l.approved); } },
    };
    // The sample's first line starts at revision 3, so the expected revisions here run 4, 5, 6 and
    // so on.
    int revision = 3;
    for (const auto& c : cases)
    {
        c.edit();
        page.saveDetails (false);
        EXPECT_EQ (s.status(), "Session saved.") << c.what;
        EXPECT_EQ (s.line (0).revision, ++revision) << c.what;
        c.check (s.line (0));
        // Each change is checked both in memory and in the file read back from disk.
        c.check (s.read (file).lines[0]);
    }

    // Choosing the other take saves at once, without approval, whatever else the fields hold.
    page.text.setText ("Typed, not saved yet", false);
    const int generation = page.session.generation;
    // Take box IDs are one more than the take index, so ID 1 stores selectedTake 0; sending the
    // change synchronously makes the page save at once.
    page.take.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (s.status(), "Session saved.");
    EXPECT_EQ (page.session.generation, generation + 1);
    EXPECT_EQ (s.line (0).selectedTake, 0);
    // Choosing another take clears the approval, both in the stored line and on the toggle.
    EXPECT_FALSE (s.line (0).approved);
    EXPECT_FALSE (page.approved.getToggleState());
    EXPECT_EQ (s.line (0).text, "Typed, not saved yet");
    EXPECT_EQ (s.line (0).revision, ++revision);

    // Approval given with "Take 2" showing while take 1 is stored does not stick.
    page.approved.setToggleState (true, juce::dontSendNotification);
    page.take.setSelectedId (2, juce::dontSendNotification);
    page.saveDetails (false);
    EXPECT_EQ (s.line (0).selectedTake, 1);
    EXPECT_FALSE (s.line (0).approved);

    // "Use current scene" takes the designer's scenario.
    s.processor.studioSession.game.scene = { game::Scenario::telephone, 70.0f, 10.0f, 0.0f, 5.0f, 90.0f };
    // saveDetails(true) copies the designer's scene into the line and shows its name.
    page.saveDetails (true);
    EXPECT_TRUE (s.line (0).scene == s.processor.studioSession.game.scene);
    EXPECT_EQ (page.sceneName.getText(), "Telephone");
    // A second identical call finds nothing new and saves nothing.
    page.saveDetails (true);
    EXPECT_EQ (s.status(), "Line details are up to date.");
}

// A line whose character is unknown cannot be saved until a known character is picked in the box.
TEST (DialoguePanel, ALineWithAnUnknownCharacterSavesNothingUntilOneIsChosen)
{
    DialoguePage s;
    const auto file = s.openSample();
    auto& page = *s.page;
    // Only an in-memory session can hold such a line: the save and the reader refuse it.
    page.session.lines[1].characterId = "99999999999999999999999999999999";
    page.sync (1);
    // The character box selects nothing (ID 0) and still lists only the session's two characters.
    EXPECT_EQ (page.character.getSelectedId(), 0);
    EXPECT_EQ (page.character.getNumItems(), 2);

    // Marker status: if it is still shown after the save, saveDetails neither saved nor reported
    // anything.
    s.page->showStatus ("before");
    page.text.setText ("Who is there?", false);
    page.saveDetails (false);
    EXPECT_EQ (s.status(), "before");
    EXPECT_EQ (page.session.generation, 1);

    // ID 1 is the session's first character, the hero, which lets the same save go through.
    page.character.setSelectedId (1, juce::dontSendNotification);
    page.saveDetails (false);
    EXPECT_EQ (s.status(), "Session saved.");
    EXPECT_EQ (s.read (file).lines[1].characterId, rt::heroId);
}

// One list row as the list paints it, over black, 356 by 34.
struct Row : juce::Component
{
    // 356 by 34, the list's width in the layout test, so the row is drawn at the size the list
    // gives it.
    Row (ui::DialoguePanel& p, int r, bool chosen) : page (p), row (r), selected (chosen) { setSize (356, 34); }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
        // Calls the page's row painter directly, as the list box would for this row.
        page.paintListBoxItem (row, g, getWidth(), getHeight(), selected);
    }
    ui::DialoguePanel& page;
    int row;
    bool selected;
};

// Checks each row's texts and approval mark, the tint of a selected row, and the header of a line
// without a production ID.
TEST (DialoguePanel, RowsNameTheSpeakerAndTheLineAndMarkApproval)
{
    // Fixes the skin so the expected blue and background colours are known.
    ScopedSkin skin (0);
    DialoguePage s;
    s.openSample();
    auto& session = s.page->session;
    auto untitled = rt::sampleLine (rt::hexName (3), rt::guardId, {});
    session.lines.push_back (untitled);
    session.lines.push_back (rt::sampleLine (rt::hexName (4), "99999999999999999999999999999999", "Psst."));
    for (int i = 5; i <= 10; ++i)
        session.lines.push_back (rt::sampleLine (rt::hexName (i), rt::guardId, "Line " + juce::String (i)));

    const struct
    {
        int row;
        juce::StringArray texts;
        bool approvedMark;
    } cases[] {
        { 0, { "01", "Hero_01CaptainValeHoldtheline!" }, true },
        { 1, { "02", "GateGuardWhogoesthere?" }, true },
        { 2, { "03", "GateGuardUntitledline" }, false },
        { 3, { "04", "UnknowncharacterPsst." }, false },
        { 9, { "10", "GateGuardLine10" }, false },
        { 10, {}, false }, // beyond the lines
    };
    // Counts as blue when no channel differs from the skin's blue by more than 2.
    const auto isBlue = [] (juce::Colour c) { return ! differs (c, ui::blue(), 2); };
    for (const auto& c : cases)
    {
        Row row (*s.page, c.row, false);
        EXPECT_EQ (drawnTexts (row), c.texts) << c.row;
        EXPECT_EQ (countPixels (paint (row), isBlue) > 0, c.approvedMark) << c.row;
    }

    // A selected row is tinted blue.
    Row chosen (*s.page, 2, true);
    // Expected colour: blue at 18% over black, sampled near the top right of the row, at (350, 2).
    const auto tint = juce::Colours::black.overlaidWith (ui::blue().withAlpha (0.18f));
    EXPECT_FALSE (differs (pixel (paint (chosen), 350, 2), tint, 3));

    // The header names the production ID, else the start of the line ID.
    s.page->sync (2);
    // Row 2 has no production ID, so the header uses the first 12 characters of its ID.
    EXPECT_EQ (s.page->header.getText(), "Line " + rt::hexName (3).substring (0, 12) + dot + "revision 1");
    EXPECT_EQ (s.page->title.getText(), "Dock Ambush" + dot + "10 lines");
}

// Rows selected by sync itself must not count as the user's choice; a user selection loads the row
// and drops the audition.
TEST (DialoguePanel, SelectingRowsDuringSyncNeitherSyncsAgainNorSaves)
{
    DialoguePage s;
    s.openSample();
    auto& document = s.processor.studioSession;

    // A playing audition marks a second sync: a row change invalidates the preview.
    document.dialoguePreview = true;
    s.page->sync (1);
    // These selections come from sync, so the preview flag survives, nothing is saved, and the
    // take box shows the stored take (ID 2).
    s.page->sync (0); // selects take 2 of line 1 in the take box
    EXPECT_TRUE (document.dialoguePreview);
    EXPECT_EQ (s.page->session.generation, 1);
    EXPECT_EQ (s.page->take.getSelectedId(), 2);

    // The user's own selection goes through.
    s.page->lines.selectRow (1);
    EXPECT_FALSE (document.dialoguePreview);
    EXPECT_EQ (s.page->header.getText(), "Line " + rt::hexName (2).substring (0, 12) + dot + "revision 1");
    // The stored text keeps its surrounding spaces.
    EXPECT_EQ (s.page->text.getText(), "  Who goes there?  ");
    EXPECT_EQ (s.page->take.getNumItems(), 0);
    EXPECT_EQ (s.page->session.generation, 1);
}

TEST (DialoguePanel, EnablingFollowsTheSessionTheSelectionAndTheRecorder)
{
    DialoguePage s;
    auto& page = *s.page;
    auto& document = s.processor.studioSession;
    // Runs the page's timer, which updates the enabling, then reads the enabled control IDs.
    const auto tick = [&] {
        page.timerCallback();
        return enabledIds (page);
    };

    // With no session, only the list, new, open and output controls are enabled.
    EXPECT_EQ (tick(), "lines new open output");
    page.createSession (s.folder.temp.file ("Empty"));
    s.folder.file ("Empty.tvsession");
    // An empty session enables capture, CSV and the audition settings, but add_line waits until a
    // character exists.
    EXPECT_EQ (tick(), "background baseline bed_level capture csv lines new open output");
    page.saveCurrentCharacter();
    // Once a character is saved, lines can be added.
    EXPECT_EQ (tick(), "add_line background baseline bed_level capture csv lines new open output");

    s.openSample();
    page.sync (-1);
    // With lines but none selected, export and match appear as well.
    EXPECT_EQ (tick(), "add_line background baseline bed_level capture csv export lines match new open output");
    page.sync (0);
    // The full set for a selected line with a stored take; no mix auditions, no loaded take and no
    // stop.
    const juce::String lineSelected = "add_line approved background baseline bed_level capture character csv current_scene "
                                      "dry export import_take lines locale match new open output record_line save_line "
                                      "take text update voice voice_scene";
    EXPECT_EQ (tick(), lineSelected);
    // The cancel button stays hidden while nothing runs.
    EXPECT_FALSE (page.cancelButton.isVisible());

    // A loaded file, both mix files and a playing audition.
    const auto loaded = writeTestWav (s.folder.temp.file ("loaded.wav"), 48000.0, 1, 0.1);
    document.currentFile = loaded.getFullPathName();
    // A previous export plus a mix WAV enables the before, after and bed auditions and
    // export_changes; the loaded file enables loaded_take, and the playing audition enables stop.
    page.setMixFiles (s.folder.temp.file ("Export-1/session_export.json"), loaded);
    document.dialoguePreview = true;
    EXPECT_EQ (tick(), "add_line after_mix approved background baseline bed_level bed_only before_mix capture character "
                       "csv current_scene dry export export_changes import_take lines loaded_take locale match new "
                       "open output record_line save_line stop take text update voice voice_scene");
    document.dialoguePreview = false;
    // Pointing currentFile at a file that was never written removes loaded_take again, and
    // clearing both mix files removes the mix controls.
    document.currentFile = s.folder.temp.file ("gone.wav").getFullPathName();
    page.setMixFiles ({}, {});

    // A line without a take: no auditions and no line update.
    page.sync (1);
    EXPECT_EQ (tick(), "add_line approved background baseline bed_level capture character csv current_scene export "
                       "import_take lines locale match new open output record_line save_line take text");

    // The recorder busy with another take, then with a take of this session.
    page.sync (0);
    // The recorder is busy with a take that belongs to no session, so only output stays enabled.
    ASSERT_TRUE (s.processor.takeRecorder.start (s.folder.temp.file ("Take-x"), 48000.0, 2, 0, {}).wasOk());
    EXPECT_EQ (tick(), "output");
    EXPECT_EQ (page.recordButton.getButtonText(), "Record into line");
    // Once the capture names this session, the recording counts as the page's own: record_line
    // comes back as a "Stop recording" toggle.
    document.capture.sessionFile = page.sessionFile.getFullPathName();
    EXPECT_EQ (tick(), "output record_line");
    EXPECT_EQ (page.recordButton.getButtonText(), "Stop recording");
    EXPECT_TRUE (page.recordButton.getToggleState());
    s.processor.takeRecorder.stop();
    // Waits until the recorder reports that it is no longer busy before checking the enabling.
    ASSERT_TRUE (waitFor ([&] { return ! s.processor.takeRecorder.busy(); }));
    // With the capture cleared, the enabling returns to the selected-line set.
    document.capture = {};
    EXPECT_EQ (tick(), lineSelected);
    EXPECT_EQ (page.recordButton.getButtonText(), "Record into line");
    EXPECT_FALSE (page.recordButton.getToggleState());
}

TEST (DialoguePanel, MixFilesAndTheBedLevelDropTheAuditionSet)
{
    DialoguePage s;
    auto& page = *s.page;
    EXPECT_EQ (page.previousExportName.getText(), "No previous export selected");
    EXPECT_EQ (page.backgroundButton.getButtonText(), "Game mix WAV...");
    EXPECT_EQ (page.backgroundButton.getTooltip(),
               "Use an aligned background stem from the game without the dialogue being compared.");
    s.openSample();
    auto& document = s.processor.studioSession;
    // Puts the page into a playing audition: a clip in slot 0, mix or not, mode 1, the voice
    // toggle on, the preview flag set and the player's fade request cleared.
    const auto play = [&] (bool mix) {
        page.clips[0] = clipOf (100);
        page.previewIsMix = mix;
        page.previewMode = 1;
        page.voiceButton.setToggleState (true, juce::dontSendNotification);
        document.dialoguePreview = true;
        s.processor.filePlayer.fadeOutRequested = false;
    };
    // True only when every part of that audition state is dropped and a fade-out has been
    // requested.
    const auto stopped = [&] {
        return page.clips[0] == nullptr && ! document.dialoguePreview && page.previewMode == -1
               && ! page.voiceButton.getToggleState() && s.processor.filePlayer.fadeOutRequested.load();
    };

    // The page shows the previous export by the name of the folder holding its JSON.
    const auto previous = s.folder.temp.file ("Talvery-Session-1a2b3c4d/session_export.json");
    const auto mix = s.folder.temp.file ("bed.wav");
    play (true);
    // Setting mix files while a mix audition plays stops it.
    page.setMixFiles (previous, mix);
    EXPECT_TRUE (stopped());
    EXPECT_EQ (page.previousExportName.getText(), "Talvery-Session-1a2b3c4d");
    EXPECT_EQ (page.backgroundButton.getButtonText(), "Change mix WAV...");
    // Once a mix is chosen, the button's tooltip is the mix's full path.
    EXPECT_EQ (page.backgroundButton.getTooltip(), mix.getFullPathName());

    // The bed level is part of the mix clips only.
    play (false);
    // With a non-mix audition, a bed level change keeps the clip and the preview.
    page.bedLevel.setValue (-6.0, juce::sendNotificationSync);
    EXPECT_NE (page.clips[0], nullptr);
    EXPECT_TRUE (document.dialoguePreview);
    play (true);
    // With a mix audition, the same change stops it.
    page.bedLevel.setValue (-12.0, juce::sendNotificationSync);
    EXPECT_TRUE (stopped());

    // Another row drops the set; opening a session forgets both files.
    play (false);
    // A user's row change stops the audition.
    page.lines.selectRow (1);
    EXPECT_TRUE (stopped());
    play (false);
    // Reopening even the same file stops the audition and forgets both mix files, bringing back
    // the default texts and a tooltip that differs from the initial one.
    page.openSession (page.sessionFile);
    EXPECT_TRUE (stopped());
    EXPECT_EQ (page.previousExport, juce::File());
    EXPECT_EQ (page.gameMix, juce::File());
    EXPECT_EQ (page.previousExportName.getText(), "No previous export selected");
    EXPECT_EQ (page.backgroundButton.getButtonText(), "Game mix WAV...");
    EXPECT_EQ (page.backgroundButton.getTooltip(), "Load a game background stem without this dialogue.");

    // "Stop" ends a playing audition; a saved edit drops the set too.
    play (false);
    // Ticks once so the stop button's enabling follows the playing state before it is clicked.
    page.timerCallback();
    click (page.stopButton);
    EXPECT_FALSE (document.dialoguePreview);
    EXPECT_EQ (page.previewMode, -1);
    play (false);
    page.text.setText ("Hold!", false);
    // A saved edit also stops the audition.
    page.saveDetails (false);
    EXPECT_TRUE (stopped());
}

// Every chosen path that already exists, whether a session, an ordinary file or a folder, is
// refused, and the open session and all files stay as they were.
TEST (DialoguePanel, CreatingWhereAFileExistsSavesNothing)
{
    DialoguePage s;
    const auto dock = s.openSample();
    const struct
    {
        const char* what;
        juce::File chosen;
    } cases[] {
        { "a session", dock },
        { "a session, chosen without its extension", s.folder.temp.file ("Dock") },
        { "another file", s.folder.file ("Notes.tvsession") },
        { "a folder", s.folder.file ("Folder.tvsession") },
    };
    // Made before the loop so the "another file" and "a folder" paths exist when they are chosen.
    s.folder.temp.file ("Notes.tvsession").replaceWithText ("notes");
    s.folder.temp.file ("Folder.tvsession").createDirectory();
    const auto dockBytes = readBytes (dock);
    for (const auto& c : cases)
    {
        // Each refusal leaves the page and the document on Dock.
        s.page->createSession (c.chosen);
        EXPECT_EQ (s.status(), "A file already exists at this path. Choose a new session name.") << c.what;
        EXPECT_EQ (s.page->sessionFile, dock) << c.what;
        EXPECT_EQ (s.processor.studioSession.dialogueFile, dock.getFullPathName()) << c.what;
    }
    EXPECT_EQ (readBytes (dock), dockBytes);
    EXPECT_EQ (s.folder.temp.file ("Notes.tvsession").loadFileAsString(), "notes");
    // The session in memory is still the sample's.
    EXPECT_EQ (s.page->session.id, rt::sessionId);
}

TEST (DialoguePanel, ASaveWhileAnotherProgramHoldsTheLockFailsAsBusy)
{
    // The test needs TALVERY_PYTHON to be a non-empty path.
    ASSERT_STRNE (TALVERY_PYTHON, "") << "python3 is needed (tools/setup.sh installs it)";
    DialoguePage s;
    const auto file = s.openSample();
    const auto before = s.page->session;
    const auto bytes = readBytes (file);

    // Holds the session file's lock for as long as the holder keeps it.
    rt::LockHolder holder (file, false);
    ASSERT_TRUE (holder.locked());
    s.page->text.setText ("Hold your fire!", false);
    s.page->saveDetails (false);
    // The locked file makes the save fail as busy; the file, the session and the typed text all
    // stay as they were.
    EXPECT_EQ (s.status(), "Session is busy in another program; nothing saved.");
    EXPECT_EQ (readBytes (file), bytes);
    rt::expectSameSession (s.page->session, before);
    EXPECT_EQ (s.page->text.getText(), "Hold your fire!");

    // After the lock is released, the same save goes through.
    ASSERT_TRUE (holder.finish());
    s.page->saveDetails (false);
    EXPECT_EQ (s.status(), "Session saved.");
    EXPECT_EQ (s.read (file).lines[0].text, "Hold your fire!");
}

TEST (DialoguePanel, ControlsSitWhereTheLayoutPutsThem)
{
    DialoguePage s;
    auto& p = *s.page;
    // Bounds at the fixture's 1000 by 525 size.
    const struct
    {
        juce::Component& control;
        juce::Rectangle<int> bounds;
    } cases[] {
        { p.title, { 11, 6, 543, 32 } },
        { p.newButton, { 563, 7, 116, 31 } },
        { p.openButton, { 687, 7, 116, 31 } },
        { p.captureButton, { 811, 7, 177, 31 } },
        { p.addLineButton, { 12, 89, 113, 29 } },
        { p.csvButton, { 133, 89, 113, 29 } },
        { p.matchButton, { 254, 89, 114, 29 } },
        { p.lines, { 12, 126, 356, 170 } },
        { p.header, { 398, 61, 399, 27 } },
        { p.locale, { 817, 61, 76, 27 } },
        { p.approved, { 901, 61, 87, 27 } },
        { p.text, { 402, 94, 586, 54 } },
        { p.character, { 402, 174, 289, 28 } },
        { p.take, { 699, 174, 289, 28 } },
        { p.recordButton, { 402, 211, 190, 29 } },
        { p.importTakeButton, { 600, 211, 190, 29 } },
        { p.loadedTakeButton, { 798, 211, 190, 29 } },
        { p.sceneName, { 482, 250, 238, 30 } },
        { p.currentSceneButton, { 728, 250, 126, 30 } },
        { p.saveLineButton, { 862, 250, 126, 30 } },
        { p.dryButton, { 12, 353, 174, 29 } },
        { p.voiceButton, { 194, 353, 174, 29 } },
        { p.voiceSceneButton, { 12, 390, 174, 29 } },
        { p.stopButton, { 194, 390, 174, 29 } },
        { p.baselineButton, { 402, 353, 128, 29 } },
        { p.backgroundButton, { 538, 353, 119, 29 } },
        { p.previousExportName, { 665, 353, 323, 29 } },
        { p.beforeButton, { 402, 396, 70, 29 } },
        { p.afterButton, { 480, 396, 70, 29 } },
        { p.bedButton, { 558, 396, 70, 29 } },
        { p.bedLevel, { 699, 397, 289, 28 } },
        { p.output, { 87, 460, 117, 29 } },
        { p.exportButton, { 212, 460, 253, 29 } },
        { p.updateButton, { 473, 460, 253, 29 } },
        { p.changesButton, { 734, 460, 254, 29 } },
        { p.status, { 4, 500, 884, 23 } },
        { p.cancelButton, { 892, 500, 108, 24 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.control.getBounds(), c.bounds) << c.control.getComponentID() << " " << c.control.getName();

    // Narrower than the layout: rows shrink to nothing, no size goes negative.
    p.setSize (50, 525);
    for (auto* child : p.getChildren())
        EXPECT_TRUE (child->getWidth() >= 0 && child->getHeight() >= 0) << child->getComponentID();
    EXPECT_EQ (p.status.getWidth(), 0);
    EXPECT_EQ (p.addLineButton.getWidth() + p.csvButton.getWidth() + p.matchButton.getWidth(), 0);
}

// The page over the window colour, as the file studio shows it.
struct Backdrop : juce::Component
{
    // Fills with the window colour of skin 0, as the page's parent would.
    void paint (juce::Graphics& g) override { g.fillAll (ui::skinColour (0)); }
};

// Paints the page over the backdrop in `look` and compares it with the reference `name`.
bool matchesOnBackdrop (ui::DialoguePanel& page, juce::LookAndFeel& look, const juce::String& name)
{
    // Local parent; the page is added to it only while it is painted.
    Backdrop backdrop;
    backdrop.setSize (1000, 525);
    backdrop.addAndMakeVisible (page);
    backdrop.setLookAndFeel (&look);
    const auto matches = matchesReference (paint (backdrop), name);
    // The page and the look are detached before returning, so the fixture's page is not left
    // inside a local backdrop that is about to be destroyed.
    backdrop.removeChildComponent (&page);
    backdrop.setLookAndFeel (nullptr);
    return matches;
}

TEST (DialoguePanel, MatchesTheReferenceWithThreeLines)
{
    ScopedSkin skin (0);
    FixedLook look;
    DialoguePage s;
    s.openSample();
    // The third line is saved to disk and reopened, so the page shows it the same way it shows a
    // session read from a file.
    auto third = s.read (s.page->sessionFile);
    third.lines.push_back (rt::sampleLine (rt::hexName (3), rt::heroId, "Cast off, we leave at dawn."));
    third.lines.back().scene = game::scenarioPreset (game::Scenario::vehicle);
    ASSERT_TRUE (recording::saveDialogueSession (s.page->sessionFile, third).wasOk());
    s.page->openSession (s.page->sessionFile);
    s.page->lines.selectRow (2);
    // Selects the new line and ticks, so the fields and the enabling are up to date before
    // painting.
    s.page->timerCallback();

    EXPECT_TRUE (matchesOnBackdrop (*s.page, look, "dialogue-panel-three-lines"));
}

// Speakers and lines in Chinese, Japanese, Korean and Polish: the list, the
// character box and the text field draw each character from a face that has it.
TEST (DialoguePanel, DrawsChineseJapaneseAndKoreanNamesAndLines)
{
    ScopedSkin skin (0);
    FixedLook look;
    DialoguePage s;
    const juce::String eastId = rt::hexName (0xe1), seoulId = rt::hexName (0xe2);
    auto session = rt::sampleSession();
    session.characters = { rt::sampleCharacter (rt::heroId, juce::String::fromUTF8 ("李雷"), 46),
                           rt::sampleCharacter (eastId, juce::String::fromUTF8 ("東京"), 12),
                           rt::sampleCharacter (seoulId, juce::String::fromUTF8 ("서울"), 30),
                           rt::sampleCharacter (rt::guardId, juce::String::fromUTF8 ("Łukasz"), 5) };
    session.lines[0].text = juce::String::fromUTF8 ("守住大门，潮水在黎明时转向。");
    session.lines[1].text = juce::String::fromUTF8 ("Trzymaj bramę, Łukasz!");
    session.lines.push_back (rt::sampleLine (rt::hexName (3), eastId, juce::String::fromUTF8 ("門を守れ、潮は夜明けに変わる。")));
    session.lines.push_back (rt::sampleLine (rt::hexName (4), seoulId, juce::String::fromUTF8 ("문을 지켜라, 조수는 새벽에 바뀐다.")));
    const auto file = s.folder.file ("Harbour.tvsession");
    ASSERT_TRUE (recording::saveDialogueSession (file, session).wasOk());
    s.page->openSession (file);
    ASSERT_EQ (s.page->session.lines.size(), 4u);

    // Each name against a run of its length that draws .notdef boxes: a list
    // row and the text field draw something else.
    const auto row = [&] (int r)
    {
        // Transparent 600 by 34 image, wide enough for the longest row.
        juce::Image image (juce::Image::ARGB, 600, 34, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        s.page->paintListBoxItem (r, g, 600, 34, false);
        return image;
    };
    const auto field = [&] (const juce::String& text)
    {
        s.page->text.setText (text, false);
        return paint (s.page->text);
    };
    const struct
    {
        std::size_t character;
        // Row whose speaker is this character, given as a list row index.
        int row; // the row of the character's line
    } speakers[] { { 0, 0 }, { 1, 2 }, { 2, 3 }, { 3, 1 } };
    for (const auto& c : speakers)
    {
        auto& name = s.page->session.characters[c.character].identity.name;
        // Copy of the name; the session's name is then replaced by a run of the same length that
        // draws only .notdef boxes, so the row is drawn once with it and compared.
        const auto drawn = name;
        SCOPED_TRACE (drawn);
        const auto withName = row (c.row);
        name = withoutGlyphs (drawn.length());
        // More than 40 pixels differing by over 8 show that the real name drew glyphs rather than
        // boxes.
        EXPECT_GT (countDifferences (withName, row (c.row), 8), 40);
        // Restores the name before the text field is checked with the same comparison.
        name = drawn;
        EXPECT_GT (countDifferences (field (drawn), field (withoutGlyphs (drawn.length())), 8), 40);
    }

    s.page->sync (0);
    s.page->timerCallback();
    // The character box shows the Chinese name once the row is selected and the timer has ticked.
    EXPECT_EQ (s.page->character.getText(), juce::String::fromUTF8 ("李雷"));
    EXPECT_EQ (s.page->text.getText(), juce::String::fromUTF8 ("守住大门，潮水在黎明时转向。"));

    EXPECT_TRUE (matchesOnBackdrop (*s.page, look, "dialogue-panel-cjk"));
}

TEST (DialoguePanel, TheStudioSavesTheDesignedCharacterWithItsVariation)
{
    // A full studio page, whose dialogue panel takes its character from the studio's designer.
    StudioPage s;
    rt::SessionFolder sessions;
    auto& page = *s.page->dialogue;
    auto& design = s.document().game;
    // Values that differ from the defaults, so their arrival in the saved character shows they
    // were carried over.
    design.variation.strength = 61.5f;
    design.variation.varySpace = true;

    page.createSession (sessions.temp.file ("Studio"));
    // The new session's file, named the way createSession resolves it.
    sessions.file ("Studio.tvsession");
    page.saveCurrentCharacter();
    EXPECT_EQ (page.status.getText(), "Session saved.");
    ASSERT_EQ (page.session.characters.size(), 1u);
    const auto& saved = page.session.characters[0];
    // The saved identity is the studio's render snapshot, both ID and name.
    EXPECT_EQ (saved.identity.id, s.page->renderIdentitySnapshot().id);
    EXPECT_EQ (saved.identity.name, s.page->renderIdentitySnapshot().name);
    EXPECT_TRUE (rt::sameVariation (saved.variation, design.variation));
}

TEST (DialoguePanel, TheCensusFindsEveryControlOfTheDialogueTab)
{
    // Opens the real editor, shows the file studio and its dialogue page, and stops both timers so
    // nothing changes during the census.
    ScopedEnvironment environment;
    Window window;
    auto& editor = window.open();
    editor.stopTimer();
    auto& impl = window.impl();
    impl.open (ui::Overlay::Kind::fileStudio, nullptr);
    auto* studio = dynamic_cast<ui::FileStudio*> (findById (editor, "ui.file_studio"));
    ASSERT_NE (studio, nullptr);
    studio->stopTimer();
    studio->showPage (ui::FileStudio::Page::dialogue);

    Census tab;
    // Collects every control under the studio, as the game voice studio page of the editor.
    detail::collect (*studio, editor, Editor::Impl::Page::gameVoiceStudio, tab);
    // Every control has an ID, no ID appears twice, and no plain menu box is present; the message
    // is printed when one is.
    EXPECT_EQ (tab.controlsWithoutId().joinIntoString (", "), "");
    EXPECT_EQ (tab.duplicateIds().joinIntoString (", "), "");
    EXPECT_EQ (tab.plainMenuBoxes.joinIntoString (", "), "") << "a pick reported a message late";
    juce::StringArray ids;
    // Keeps only the dialogue page's IDs; the sorted list must equal the full set that the
    // enabling test reaches.
    for (const auto& c : tab.controls)
        if (c.component->getComponentID().startsWith ("ui.dialogue."))
            ids.add (c.component->getComponentID().fromFirstOccurrenceOf ("ui.dialogue.", false, false));
    ids.sort (false);
    EXPECT_EQ (ids.joinIntoString (" "),
               "add_line after_mix approved background baseline bed_level bed_only before_mix capture character csv "
               "current_scene dry export export_changes import_take loaded_take locale match new open output "
               "record_line save_line stop take text update voice voice_scene");
}
} // namespace
} // namespace talvery::test
