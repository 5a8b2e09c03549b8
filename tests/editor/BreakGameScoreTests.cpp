// The game page's score flow: the score panel (save, share, skip), the
// records view and its boards, and joining a ranked run against the stand-in
// score service in the private network.
#include "editor/GamePage.h"
#include "game/PrivateNetwork.h"
#include "support/TempFolder.h"

namespace talvery
{
namespace
{
using ui::BreakMaze;
using test::GamePage;
using Phase = ui::ArcadeClient::Snapshot::Phase;

// The ticket the join test expects the page to keep after the "ok" scenario replies to an Online
// run.
const juce::String serviceTicket = juce::String ("0123456789abcdef").repeatedString ("0123456789abcdef", 3);
// The status line expected every time the score panel opens, whether the run ended or New game
// interrupted it.
const juce::String chooseText = "Choose where to save. Sharing makes your nickname and score public.";
// The footer text the records view shows wherever the service is not configured.
const juce::String unpublished = "Online service has not been published yet.";

juce::String configDocument (const juce::String& endpoint)
{
    // The endpoint goes through JSON::toString, so any quotes or backslashes in it become a valid
    // JSON string inside the document that configure reads.
    return "{\"schema\": 1, \"game\": \"voice-chase-v2\", \"endpoint\": " + juce::JSON::toString (endpoint) + ", \"localTest\": false}";
}

// Ends the started run through a step into an echo with its last life,
// holding `points`.
void endRun (GamePage& page, int points)
{
    // A reference, so the edits below change the page's live maze and not a copy.
    auto& maze = page.game.maze;
    maze.score = points;
    // One life left, so the collision below ends the run instead of costing a life.
    maze.lives = 1;
    // No shield time, so nothing absorbs the hit from the echo.
    maze.shieldMs = 0;
    // The cell ahead in the current direction, or the player's own cell when the way is blocked,
    // so the echo is met whether or not the player moves on the next step.
    const auto ahead = maze.route (maze.player, maze.direction);
    const auto cell = ahead.open ? ahead.to : maze.player;
    page.dropLip (cell.x, cell.y);
    // The first echo sits on that cell with its clock at zero, so the next step brings the player
    // and the echo together.
    maze.echoes[0] = cell;
    maze.echoClockMs = 0;
    page.step();
    // A failed ASSERT here leaves only this helper, so the calling test goes on after it.
    ASSERT_TRUE (maze.gameOver);
    // The step must not change the score, so the panel offers exactly `points`.
    ASSERT_EQ (maze.score, points);
}

// The controls the open score panel disables.
std::vector<juce::Component*> blockedControls (ui::BreakGame& game)
{
    // The equipment button is in this list too, but the skip test leaves it out when it checks
    // that controls are enabled again.
    std::vector<juce::Component*> blocked { &game.restartButton, &game.pauseButton, &game.recordsButton,
                                            &game.equipmentButton, &game.onlineRunButton };
    for (auto& b : game.directionButtons)
        blocked.push_back (&b);
    return blocked;
}

// Visibility is checked in both directions: the field and its three buttons show exactly when
// `open`. The disabled controls are checked only while the panel is open.
void expectPanel (ui::BreakGame& game, bool open)
{
    EXPECT_EQ (game.scoreEntry, open);
    // Each address is cast to Component* so the initializer list has a single element type.
    for (juce::Component* c : { static_cast<juce::Component*> (&game.nickname), static_cast<juce::Component*> (&game.saveLocalButton),
                                static_cast<juce::Component*> (&game.shareOnlineButton), static_cast<juce::Component*> (&game.skipButton) })
        EXPECT_EQ (c->isVisible(), open) << c->getComponentID();
    if (open)
    {
        for (auto* c : blockedControls (game))
            EXPECT_FALSE (c->isEnabled()) << c->getComponentID();
    }
}

// A score of zero opens no panel, so New game goes straight back to waiting for start.
TEST (BreakGameScore, ARunWithoutPointsOpensNoPanelAndNewGameStartsAtOnce)
{
    GamePage page;
    page.start();
    endRun (page, 0);
    expectPanel (page.game, false);
    test::click (page.game.restartButton);
    EXPECT_TRUE (page.game.waitingForStart);
    EXPECT_FALSE (page.game.maze.gameOver);
}

TEST (BreakGameScore, NewGameMidRunAsksForTheScoreAndSkipStartsTheNewRun)
{
    GamePage page;
    auto& game = page.game;
    page.start();
    // One step makes this a run in progress, so New game must ask for the score before it
    // restarts.
    page.step();
    // A non-zero score is what makes New game open the panel; compare the zero-point test above.
    game.maze.score = 120;
    test::click (game.restartButton);
    expectPanel (game, true);
    EXPECT_EQ (game.statusMessage, chooseText);
    EXPECT_TRUE (game.maze.paused);
    EXPECT_FALSE (game.maze.gameOver);
    // keyPressed returns false: while the panel is open the page leaves the key to the nickname
    // field.
    EXPECT_FALSE (game.keyPressed (juce::KeyPress ('a'))) << "the nickname field gets the keys";

    test::click (game.skipButton);
    expectPanel (game, false);
    EXPECT_TRUE (game.waitingForStart) << "the new run begins";
    EXPECT_EQ (game.maze.score, 0);
    EXPECT_TRUE (game.records.current.empty()) << "nothing is stored";
    for (auto* c : blockedControls (game))
    {
        // The equipment button is excluded; its state after Skip is not checked.
        if (c != &game.equipmentButton)
        {
            EXPECT_TRUE (c->isEnabled()) << c->getComponentID();
        }
    }
}

TEST (BreakGameScore, SaveLocalChecksAndTrimsTheNickname)
{
    // Each case runs on a fresh page and gives the typed text, whether it is saved, the stored
    // nickname and the status line.
    const struct
    {
        juce::String typed;
        bool saved;
        juce::String nick, status;
    } cases[] {
        { " Ann ", true, "Ann", "Saved locally as Ann" },
        { "a!", false, {}, "Use 1-16 letters, digits, spaces, . _ or -" },
        { "   ", false, {}, "Use 1-16 letters, digits, spaces, . _ or -" },
        { "Seventeen_letters", true, "Seventeen_letter", "Saved locally as Seventeen_letter" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        GamePage page;
        auto& game = page.game;
        page.start();
        // The level is set before the run ends, so the stored record can be checked for level 3.
        game.maze.level = 3;
        endRun (page, 120);
        expectPanel (game, true);
        EXPECT_EQ (game.statusMessage, chooseText);

        // Clearing first leaves the typed text as the field's only content.
        game.nickname.clear();
        game.nickname.insertTextAtCaret (c.typed);
        // Worked case: "Seventeen_letters" has 17 characters, so the field keeps the first 16,
        // "Seventeen_letter", and that nickname passes the check and is stored.
        EXPECT_LE (game.nickname.getText().length(), 16) << "the field takes 16 characters";
        // Return in the field submits; the page's response goes through the message queue, so
        // deliverMessages must run before the status is read.
        game.nickname.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        test::deliverMessages();
        EXPECT_EQ (game.statusMessage, c.status);
        // A rejected nickname keeps the panel open on the same run, while a saved one closes it.
        expectPanel (game, ! c.saved);
        EXPECT_EQ (game.scoreHandled, c.saved);
        if (c.saved)
        {
            ASSERT_EQ (game.records.current.size(), 1u);
            EXPECT_EQ (game.records.current[0].score, 120);
            EXPECT_EQ (game.records.current[0].level, 3);
            EXPECT_EQ (game.records.current[0].nick, c.nick);
            EXPECT_TRUE (game.maze.gameOver) << "a finished run waits for New game";
            test::click (game.restartButton);
            EXPECT_TRUE (game.waitingForStart) << "a handled score lets New game start at once";
        }
        else
        {
            EXPECT_TRUE (game.records.current.empty());
        }
    }
}

TEST (BreakGameScore, ABusyRecordsFileKeepsThePanelAndSkipStillWorks)
{
    // When reranInPrivateNetwork returns true, this process skips the body.
    if (test::reranInPrivateNetwork())
        return;
    // The holder keeps the named lock for the whole test, so the page's save finds the records
    // busy.
    test::LockHolder holder ("qeb.voice.foundation.m00-voice-chase-scores", 0);
    ASSERT_TRUE (holder.holding());

    GamePage page;
    auto& game = page.game;
    page.start();
    endRun (page, 120);
    // A failed save keeps the panel open and scoreHandled false; Skip still closes it and marks
    // the score handled without writing a record.
    test::click (game.saveLocalButton);
    EXPECT_EQ (game.statusMessage, "Local records busy; session score retained.");
    expectPanel (game, true);
    EXPECT_FALSE (game.scoreHandled);
    test::click (game.skipButton);
    expectPanel (game, false);
    EXPECT_TRUE (game.scoreHandled);
    EXPECT_TRUE (game.records.current.empty());
}

TEST (BreakGameScore, TheBuiltInConfigurationKeepsEverythingLocal)
{
    GamePage page;
    auto& game = page.game;
    page.start();
    endRun (page, 50);
    // With no service, Share online stays disabled, and calling shareScore directly still gives
    // the reason.
    EXPECT_FALSE (game.shareOnlineButton.isEnabled());
    EXPECT_EQ (game.shareOnlineButton.getTooltip(), "Start an Online run before playing. Public service is not published yet.");
    game.shareScore();
    EXPECT_EQ (game.statusMessage, "Begin an Online run before playing to share a validated score.");
    // The panel is closed first, because while it is open the Online run button is disabled.
    test::click (game.skipButton);

    test::click (game.onlineRunButton);
    EXPECT_EQ (game.onlineMessage, "Online service has not been published yet. Local play is available.");

    // The records view: the button pauses and toggles it; the boards.
    test::click (game.restartButton);
    // New game followed by start gives a live run, so the records button has something to pause.
    page.start();
    test::click (game.recordsButton);
    EXPECT_TRUE (game.recordsVisible);
    EXPECT_TRUE (game.maze.paused);
    EXPECT_EQ (game.recordsButton.getButtonText(), "Close records");
    EXPECT_TRUE (game.recordsButton.getToggleState());
    EXPECT_TRUE (game.worldBoardButton.isVisible());
    EXPECT_EQ (game.recordsTitle(), "LOCAL TOP 10");
    EXPECT_TRUE (game.boardRows().empty());
    // The first footer describes the board's contents and the second describes the service state.
    EXPECT_EQ (game.recordsFooters()[0], "Finish a run to set your first record.");
    EXPECT_EQ (game.recordsFooters()[1], unpublished);

    // On the world board without a service, both footers say the service is unpublished and the
    // client thread never starts.
    test::click (game.worldBoardButton);
    EXPECT_EQ (game.recordsTitle(), "WORLD TOP 10");
    EXPECT_TRUE (game.boardRows().empty());
    EXPECT_EQ (game.recordsFooters()[0], unpublished);
    EXPECT_EQ (game.recordsFooters()[1], unpublished);
    EXPECT_FALSE (game.client.isThreadRunning()) << "no request without a service";

    test::click (game.recordsButton);
    EXPECT_FALSE (game.recordsVisible);
    EXPECT_EQ (game.recordsButton.getButtonText(), "Top 10 records");
    EXPECT_FALSE (game.worldBoardButton.isVisible());
    // Reopening the view keeps the board chosen last.
    test::click (game.recordsButton);
    EXPECT_EQ (game.recordsTitle(), "WORLD TOP 10") << "the board choice lasts";
}

TEST (BreakGameScore, BoardsAndLocalBest)
{
    GamePage page;
    auto& game = page.game;
    // Records read {score, level, time, nick}: two rows on the current board and one on the
    // classic board.
    game.records.current = { { 300, 4, "2026-01-01T00:00:00.000Z", "Ann" }, { 200, 2, "2026-01-02T00:00:00.000Z", "Bo" } };
    game.records.classic = { { 900, 9, "2025-01-01T00:00:00.000Z", "Old" } };

    const struct
    {
        const char* board;
        // A pointer to member lets each case click its own board button through game.*b.button.
        juce::TextButton ui::BreakGame::*button;
        juce::String title, firstNick, footer;
    } boards[] {
        { "classic", &ui::BreakGame::classicBoardButton, "CLASSIC TOP 10", "Old", "Previous rules, before power-ups. Original scores preserved." },
        { "local", &ui::BreakGame::localBoardButton, "LOCAL TOP 10", "Ann", "Stored on this computer. No account required." },
    };
    game.setRecordsVisible (true);
    for (const auto& b : boards)
    {
        SCOPED_TRACE (b.board);
        test::click (game.*b.button);
        EXPECT_EQ (game.recordsTitle(), b.title);
        ASSERT_FALSE (game.boardRows().empty());
        EXPECT_EQ (game.boardRows()[0].nick, b.firstNick);
        EXPECT_EQ (game.recordsFooters()[0], b.footer);
    }

    // LOCAL BEST reads the current board and the session, whatever is shown.
    test::click (game.classicBoardButton);
    // Worked case: with the classic board shown, localBest still reads the current board and
    // returns 300, not 900. A sessionBest of 450 beats 300 and wins. With no records and a
    // sessionBest of 0, the result is 0.
    EXPECT_EQ (game.localBest(), 300);
    game.sessionBest = 450;
    EXPECT_EQ (game.localBest(), 450);
    game.records.current.clear();
    game.sessionBest = 0;
    EXPECT_EQ (game.localBest(), 0);
}

//==============================================================================
// Against the stand-in service (private network only).
struct OnlinePage : GamePage
{
    // The page is configured for its scenario as soon as it is built.
    explicit OnlinePage (const test::ArcadeService& s, const char* scenario = "ok") : service (s) { use (scenario); }

    void use (const char* scenario, const char* port = "main")
    {
        // Each call reconfigures the client, then polls once so the page reads what the client now
        // holds.
        ASSERT_TRUE (game.client.configure (configDocument (service.endpoint (scenario, port))));
        game.pollOnline();
    }

    // Waits for the request, then lets the page see its result.
    void settle()
    {
        test::settled (game.client);
        game.pollOnline();
    }

    int requestsFor (const juce::String& action) const
    {
        // A body that does not parse has no matching action and adds nothing to the count.
        int n = 0;
        for (const auto& r : service.requests())
            n += juce::JSON::parse (r["body"].toString())["action"].toString() == action ? 1 : 0;
        return n;
    }

    // Joins a ranked run: Online run, the reply, the page's restart.
    void join()
    {
        test::click (game.onlineRunButton);
        settle();
        // This ASSERT leaves only join on failure; the test continues.
        ASSERT_TRUE (game.onlineRun);
    }

    // Held by reference, so the service must outlive the page; every test declares the service
    // first.
    const test::ArcadeService& service;
};

TEST (BreakGameOnline, JoiningARankedRun)
{
    if (test::reranInPrivateNetwork())
        return;
    test::ArcadeService service;
    ASSERT_TRUE (service.running());

    {
        // A start request that hangs: the run cannot begin before its reply.
        OnlinePage page (service);
        auto& game = page.game;
        // On the "stall" port the start request never gets a reply, so the page stays in the
        // joining state.
        page.use ("ok", "stall");
        test::click (game.onlineRunButton);
        EXPECT_EQ (game.onlineMessage, "Joining online run...");
        // While joining, Pause and the direction buttons are disabled, and neither a turn nor
        // Return starts the run.
        EXPECT_FALSE (game.pauseButton.isEnabled());
        for (auto& b : game.directionButtons)
            EXPECT_FALSE (b.isEnabled());
        game.turn (BreakMaze::Direction::up);
        game.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_TRUE (game.waitingForStart) << "turns wait for the ticket";
        // The hung request is cancelled; either message is accepted for the outcome, and
        // afterwards the page is playable again without an online run.
        game.client.cancel();
        page.settle();
        EXPECT_TRUE (game.onlineMessage == "Service unavailable. Your local score is unchanged."
                     || game.onlineMessage == "Request cancelled or disconnected.")
            << game.onlineMessage;
        EXPECT_TRUE (game.pauseButton.isEnabled());
        EXPECT_FALSE (game.onlineRun);
    }
    {
        // runReady before the first move: the service's seed makes the run.
        OnlinePage page (service);
        auto& game = page.game;
        page.start();
        // newRun returns to waiting before the first move, and the planted replay shows that the
        // join clears it.
        game.newRun();
        game.replay = "123";
        page.join();
        EXPECT_EQ (game.onlineMessage, "Online run ready / press Play");
        EXPECT_EQ (game.ticket, serviceTicket);
        EXPECT_TRUE (game.replay.empty());
        // The join resets the replay and its direction.
        EXPECT_EQ (game.replayDirection, 1);
        BreakMaze fresh;
        fresh.restart (4294967295u);
        // The page's maze must equal a fresh maze restarted from this seed, so the join rebuilt
        // the run instead of keeping the local one.
        EXPECT_TRUE (game.maze == fresh);
        EXPECT_TRUE (game.pauseButton.isEnabled());
        EXPECT_EQ (game.shareOnlineButton.getTooltip(), "Publish your nickname and validated score. This is optional.");

        // After the first move, Online run asks for New game.
        page.start();
        test::click (game.onlineRunButton);
        EXPECT_EQ (game.onlineMessage, "Choose New game before joining an online run.");
        // A count of one start request shows the refused click sent nothing.
        EXPECT_EQ (page.requestsFor ("start"), 1);
    }
    {
        // A runReady that arrives after the first move changes nothing.
        OnlinePage page (service);
        auto& game = page.game;
        test::click (game.onlineRunButton);
        // The page is not polled here, so the reply waits in the client while start makes the
        // first move; the later poll reports ready but leaves the maze, onlineRun and the ticket
        // unchanged.
        test::settled (game.client);
        page.start();
        const auto before = game.maze;
        game.pollOnline();
        EXPECT_EQ (game.onlineMessage, "Online run ready / press Play");
        EXPECT_TRUE (game.maze == before);
        EXPECT_FALSE (game.onlineRun);
        EXPECT_TRUE (game.ticket.isEmpty());

        // New game then has no ticket to close.
        service.clearLog();
        game.newRun();
        test::settled (game.client);
        EXPECT_EQ (page.requestsFor ("cancel"), 0);
    }
}

TEST (BreakGameOnline, SharingARankedRunAndClosingIt)
{
    if (test::reranInPrivateNetwork())
        return;
    test::ArcadeService service;
    ASSERT_TRUE (service.running());
    // The records file lives in a temporary folder, so its absence after sharing shows that
    // nothing was written.
    test::TempFolder temp;

    OnlinePage page (service);
    auto& game = page.game;
    game.records.file = temp.get().getChildFile ("voice-chase-scores.json");
    page.join();
    page.start();
    // The steps put turns in the replay, so the submit carries real turns.
    for (int i = 0; i < 4; ++i)
        page.step();
    endRun (page, 120);
    expectPanel (game, true);
    EXPECT_TRUE (game.shareOnlineButton.isEnabled());
    // A copy of the replay taken before submitting, to compare with the request body.
    const auto turns = juce::String (game.replay.c_str());

    // A refused submit keeps the panel with Share online enabled again.
    page.use ("saved-false");
    game.nickname.setText ("Ann");
    service.clearLog();
    test::click (game.shareOnlineButton);
    EXPECT_EQ (game.statusMessage, "Validating the replay...");
    // While validating, all three panel buttons are disabled, so no second submit or skip can
    // start.
    for (auto* b : { &game.saveLocalButton, &game.shareOnlineButton, &game.skipButton })
        EXPECT_FALSE (b->isEnabled()) << b->getComponentID();
    page.settle();
    EXPECT_EQ (game.statusMessage, "Unexpected service reply.");
    expectPanel (game, true);
    for (auto* b : { &game.saveLocalButton, &game.shareOnlineButton, &game.skipButton })
        EXPECT_TRUE (b->isEnabled()) << b->getComponentID();

    // A good one: the server gets the page's replay; nothing is saved locally.
    page.use ("ok");
    service.clearLog();
    test::click (game.shareOnlineButton);
    page.settle();
    const auto requests = service.requests();
    // Exactly one request: the submit itself.
    ASSERT_EQ (requests.size(), 1);
    const auto body = juce::JSON::parse (requests[0]["body"].toString());
    EXPECT_EQ (body["action"].toString(), "submit");
    EXPECT_EQ (body["turns"].toString(), turns);
    EXPECT_EQ (body["nick"].toString(), "Ann");
    EXPECT_EQ ((int) body["score"], 120);
    EXPECT_EQ (game.statusMessage, "Score shared. Thank you for playing.");
    expectPanel (game, false);
    EXPECT_TRUE (game.scoreHandled);
    // Sharing writes no local file and adds no local record.
    EXPECT_FALSE (game.records.file.exists());
    EXPECT_TRUE (game.records.current.empty());

    // New game closes the ticket with exactly one cancel, even after sharing.
    service.clearLog();
    test::click (game.restartButton);
    page.settle();
    EXPECT_EQ (page.requestsFor ("cancel"), 1);
    // A total of one request shows the cancel was the only one New game sent.
    EXPECT_EQ (service.requests().size(), 1);
    EXPECT_EQ (game.onlineMessage, "Previous online run closed. Local scores unchanged.");
    EXPECT_FALSE (game.onlineRun);
    // With the ticket already closed, a second newRun sends nothing.
    game.newRun();
    test::settled (game.client);
    EXPECT_EQ (service.requests().size(), 1) << "no ticket, no cancel";

    // A ranked run at the replay limit ends with Share online enabled.
    page.join();
    page.start();
    // The replay is filled to replayLimit, so the next step ends the run; the score of 70 is
    // non-zero, so the panel opens.
    game.replay.assign (ui::BreakGame::replayLimit, '1');
    game.maze.score = 70;
    page.step();
    EXPECT_TRUE (game.maze.gameOver);
    EXPECT_EQ (game.onlineMessage, "Ranked run complete: replay limit reached.");
    expectPanel (game, true);
    EXPECT_TRUE (game.shareOnlineButton.isEnabled());
}

TEST (BreakGameOnline, TheWorldBoardListsTheServiceRows)
{
    if (test::reranInPrivateNetwork())
        return;
    test::ArcadeService service;
    ASSERT_TRUE (service.running());

    OnlinePage page (service);
    auto& game = page.game;
    // Opening the records and choosing the world board starts a list request, which settle then
    // delivers.
    test::click (game.recordsButton);
    test::click (game.worldBoardButton);
    page.settle();
    const auto rows = game.boardRows();
    ASSERT_EQ (rows.size(), 2u);
    // The expected nickname is built with fromUTF8, so it is compared as decoded text rather than
    // raw bytes.
    EXPECT_EQ (rows[0].nick, juce::String::fromUTF8 ("Zo\xc3\xab"));
    EXPECT_EQ (rows[0].score, 900);
    EXPECT_EQ (rows[0].level, 4);
    EXPECT_EQ (rows[1].score, 800);
    EXPECT_EQ (game.recordsFooters()[0], "WORLD TOP 10");
    EXPECT_EQ (game.recordsFooters()[1], "Sharing is optional. Your nickname and score become public.");

    // A failing list keeps the rows and shows its message.
    page.use ("error-500");
    test::click (game.recordsButton);
    test::click (game.recordsButton); // opening again on WORLD fetches
    page.settle();
    // The failed list leaves the two earlier rows in place.
    EXPECT_EQ (game.boardRows().size(), 2u);
    // The first footer carries the failed reply's text in place of the title.
    EXPECT_EQ (game.recordsFooters()[0], juce::String::repeatedString ("0123456789", 16));
    EXPECT_EQ (page.requestsFor ("list"), 2);
}
} // namespace
} // namespace talvery
