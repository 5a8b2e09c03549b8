/*
 * Runs the Voice Chase page. A 30 Hz timer steps BreakMaze once per stepInterval and records each
 * step as one replay character. It turns the maze's per-step flags into a sound, a flash message
 * and the animation origins that painting reads. Keys and buttons only set the wanted direction or
 * equipment for the next step, and pausing, losing focus and hiding all go through setPaused,
 * which resets the step and effect clocks. A scored run ends in the score panel, which saves
 * through GameRecords, shares through ArcadeClient or skips; afterScoreHandled closes it and may
 * start a new game that was waiting. An online run applies the service's seed and ticket only if
 * the player has not moved yet.
 */
#include "game/BreakGame.h"

#include "core/LocaleFreeString.h"
#include "editor/Brand.h"

#include <algorithm>
#include <cmath>

namespace talvery::ui
{
namespace
{
using Direction = BreakMaze::Direction;

// Flash colours: amber for an echo hit, lavender for pickups and cleared echoes.
constexpr juce::uint32 amberArgb = 0xFFE7B98A;
constexpr juce::uint32 lavenderArgb = 0xFFB3A7E8;

// UTF-8 button glyphs, in the same order as directionTitles and the direction buttons.
constexpr std::array<const char*, 4> directionTexts { "\xe2\x86\x90", "\xe2\x86\x92", "\xe2\x86\x91", "\xe2\x86\x93" };
constexpr std::array<const char*, 4> directionTitles { "Left", "Right", "Up", "Down" };
// Indexed by maze.pickupTaken after clamping to 0..4. Entry 0 never shows, because this text is
// used only when pickupTaken is non-zero.
constexpr std::array<const char*, 5> pickupNames { "", "Speed boost", "Cloak active", "Pulse ready / Space", "Barrier ready / Space" };

// A step is due once t is an interval past the last one; the margin absorbs
// the rounding of (last + interval) - last in the catch-up.
bool due (double t, double last, int interval) { return t - last >= static_cast<double> (interval) - 1.0e-6; }

int manhattan (BreakMaze::Point a, BreakMaze::Point b) { return std::abs (a.x - b.x) + std::abs (a.y - b.y); }

juce::Point<float> cellOf (BreakMaze::Point p) { return { static_cast<float> (p.x), static_cast<float> (p.y) }; }

float headingAngle (Direction d)
{
    // & 3 keeps any Direction value inside the four-entry step tables.
    const auto i = static_cast<int> (d) & 3;
    return static_cast<float> (std::atan2 (BreakMaze::stepY[i], BreakMaze::stepX[i]));
}

// Neither wants the keyboard focus nor takes it on a click: the page keeps the keys.
void keepKeysOnPage (juce::Component& c)
{
    c.setWantsKeyboardFocus (false);
    c.setMouseClickGrabsKeyboardFocus (false);
}
} // namespace

BreakGame::BreakGame (bool shouldAnimate, Clock clockSource)
    : animate (shouldAnimate),
      clock (clockSource ? std::move (clockSource) : Clock ([] { return juce::Time::getMillisecondCounterHiRes(); })),
      mouthFrames (&breakMouth::expressions())
{
    // Reserved up front; advance appends only while the size is below replayLimit, so the replay
    // never reallocates.
    replay.reserve (replayLimit);
    lipsImage = opalMouthArtwork();

    // Shared setup for the text buttons: styled, kept off the keyboard focus, added as a child,
    // and shown or hidden.
    const auto button = [this] (juce::TextButton& b, const juce::String& text, const juce::String& id, bool visible) {
        buttonStyle (b, text, id);
        keepKeysOnPage (b);
        addChildComponent (b);
        b.setVisible (visible);
    };

    button (fullscreenButton, "Fullscreen / F11", "ui.break.fullscreen", true);
    fullscreenButton.onClick = [this] {
        if (toggleFullscreen)
            toggleFullscreen();
    };
    button (restartButton, "New game", "ui.break.restart", true);
    restartButton.onClick = [this] {
        // A scored run that was neither saved nor skipped goes through the score panel first.
        // newRunAfterScore makes afterScoreHandled start the new game once the player chooses.
        if (maze.score > 0 && ! scoreHandled)
        {
            newRunAfterScore = true;
            requestScore();
        }
        else
            newRun();
    };
    button (pauseButton, "Start", "ui.break.pause", true);
    pauseButton.onClick = [this] { pauseOrStart(); };
    button (equipmentButton, "SPACE / Equipment", "ui.break.equipment", true);
    equipmentButton.setTooltip ("The target adds pulse shots. The grid adds an echo barrier. The latest pickup selects the equipment for Space.");
    equipmentButton.onClick = [this] { useEquipment(); };
    button (nextButton, "Next level", "ui.break.next", false);
    nextButton.onClick = [this] { nextLevel(); };

    for (size_t d = 0; d < directionButtons.size(); ++d)
    {
        auto& b = directionButtons[d];
        button (b, juce::String (juce::CharPointer_UTF8 (directionTexts[d])), "ui.break.direction." + juce::String (static_cast<int> (d)), true);
        b.setTitle (directionTitles[d]);
        b.setTooltip (juce::String (directionTitles[d]) + " / arrow key");
        b.onClick = [this, d] { turn (static_cast<Direction> (d)); };
    }

    nickname.setComponentID ("ui.break.nickname");
    nickname.setTextToShowWhenEmpty ("Your nickname (1-16 characters)", skinColour (6));
    nickname.setJustification (juce::Justification::centred);
    nickname.setInputRestrictions (16);
    nickname.onReturnKey = [this] { saveScore(); };
    nickname.onEscapeKey = [this] {
        if (fullscreenPresentation && toggleFullscreen)
            toggleFullscreen();
    };
    addChildComponent (nickname);

    button (saveLocalButton, "Save local", "ui.break.save.local", false);
    // Unlike the other buttons, the three score-panel buttons take focus, so the keyboard can
    // reach them while the panel is open.
    saveLocalButton.setWantsKeyboardFocus (true);
    saveLocalButton.setMouseClickGrabsKeyboardFocus (true);
    saveLocalButton.onClick = [this] { saveScore(); };
    button (shareOnlineButton, "Share online", "ui.break.save.online", false);
    shareOnlineButton.setWantsKeyboardFocus (true);
    shareOnlineButton.setMouseClickGrabsKeyboardFocus (true);
    shareOnlineButton.onClick = [this] { shareScore(); };
    button (skipButton, "Skip", "ui.break.save.skip", false);
    skipButton.setWantsKeyboardFocus (true);
    skipButton.setMouseClickGrabsKeyboardFocus (true);
    skipButton.onClick = [this] { skipScore(); };
    button (recordsButton, "Top 10 records", "ui.break.records", true);
    recordsButton.onClick = [this] { toggleRecords(); };
    button (onlineRunButton, "Online run", "ui.break.online.run", true);
    onlineRunButton.onClick = [this] { joinOnlineRun(); };
    button (localBoardButton, "LOCAL", "ui.break.board.local", false);
    localBoardButton.onClick = [this] { showBoard (false, false); };
    button (classicBoardButton, "CLASSIC", "ui.break.board.classic", false);
    classicBoardButton.onClick = [this] { showBoard (false, true); };
    button (worldBoardButton, "WORLD", "ui.break.board.world", false);
    worldBoardButton.onClick = [this] { showBoard (true, false); };

    const auto toggle = [this] (juce::ToggleButton& t, const char* text, const char* id) {
        t.setButtonText (text);
        t.setName (text);
        t.setComponentID (id);
        // Both toggles start switched on.
        t.setToggleState (true, juce::dontSendNotification);
        keepKeysOnPage (t);
        addAndMakeVisible (t);
    };
    toggle (soundToggle, "Sound", "ui.break.sound");
    soundToggle.setTooltip ("Game sound starts with PLAY or Test sound. Separate Windows shared output only; no microphone or host render.");
    soundToggle.onClick = [this] {
        // Turning sound on opens the output now, and turning it off closes it. syncAudio then
        // updates the synth flags in either case.
        if (soundToggle.getToggleState())
            ensureAudio();
        else
            closeAudio();
        syncAudio();
    };
    toggle (musicToggle, "Music", "ui.break.music");
    musicToggle.onClick = [this] { syncAudio(); };

    volume.setComponentID ("ui.break.volume");
    volume.setName ("Game volume");
    volume.setSliderStyle (juce::Slider::LinearHorizontal);
    volume.setRange (0.0, 100.0, 1.0);
    volume.setValue (20.0, juce::dontSendNotification);
    volume.setTextBoxStyle (juce::Slider::TextBoxRight, false, 42, 20);
    volume.setTextValueSuffix ("%");
    keepCursorVisible (volume);
    volume.onValueChange = [this] { syncAudio(); };
    addAndMakeVisible (volume);

    button (testSoundButton, "Test sound", "ui.break.sound.test", true);
    testSoundButton.onClick = [this] {
        // Forces the sound toggle on without running its onClick. Effect 3 is queued only if the
        // output actually opened.
        soundToggle.setToggleState (true, juce::dontSendNotification);
        if (ensureAudio())
            audio.synth.effect.store (3, std::memory_order_release);
        syncAudio();
    };
    button (outputButton, "Game output...", "ui.break.sound.output", true);
    outputButton.onClick = [this] { showOutputMenu(); };

    setComponentID ("ui.break.game");
    setTitle ("Voice Chase");
    setDescription ("Press Enter to start. Use arrow keys or WASD to move, Space for equipment and P to pause or resume.");
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);

    // The first maze gets a random seed. An online run later rebuilds it from the service's seed
    // in pollOnline.
    maze.restart (static_cast<std::uint32_t> (juce::Random::getSystemRandom().nextInt()));

    records.file = recordsLocation();
    records.load();
    // The last nickname saved in the records pre-fills the score panel.
    nickname.setText (records.lastNickname, juce::dontSendNotification);

    waitingForStart = true;
    resetVisuals();
    // The clocks are set now, so the first tick does not see the whole start-up time as elapsed.
    lastStepTime = lastAdvanceTime = now();
    updateDirections();
    updateScoreControls();
    rebuildArena();
    startTimerHz (30);
}

BreakGame::~BreakGame()
{
    stopTimer();
    closeAudio();
}

//==============================================================================
void BreakGame::setFullscreenPresentation (bool fullscreen)
{
    fullscreenPresentation = fullscreen;
    fullscreenButton.setButtonText (fullscreen ? "Exit fullscreen / F11" : "Fullscreen / F11");
}

bool BreakGame::running() const noexcept
{
    // The maze advances only while this holds: started, not paused, not over and not between
    // levels.
    return ! waitingForStart && ! maze.paused && ! maze.gameOver && ! maze.levelCleared;
}

int BreakGame::stepInterval() const noexcept { return maze.stepMs(); }

void BreakGame::takeFocus()
{
    if (isShowing())
        grabKeyboardFocus();
}

void BreakGame::closeAudio() { audio.close(); }

//==============================================================================
void BreakGame::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    fullscreenButton.setBounds (w - 155, 51, 155, 25);
    restartButton.setBounds (w - 218, 12, 105, 30);
    pauseButton.setBounds (w - 105, 12, 105, 30);
    equipmentButton.setBounds (370, h - 51, 140, 24);
    directionButtons[0].setBounds (0, h - 34, 30, 28);
    directionButtons[2].setBounds (34, h - 64, 30, 28);
    directionButtons[3].setBounds (34, h - 34, 30, 28);
    directionButtons[1].setBounds (68, h - 34, 30, 28);
    recordsButton.setBounds (w - 145, h - 82, 145, 26);
    onlineRunButton.setBounds (w - 145, h - 51, 145, 24);
    soundToggle.setBounds (116, h - 82, 82, 25);
    musicToggle.setBounds (198, h - 82, 82, 25);
    volume.setBounds (290, h - 82, 140, 25);
    testSoundButton.setBounds (116, h - 51, 108, 24);
    outputButton.setBounds (232, h - 51, 130, 24);

    const auto bounds = getLocalBounds().toFloat();
    const auto top = bounds.getY() + 80.0f;
    // The arena is a 19 x 15 grid fitted between an 80-pixel header and 148 pixels of controls.
    // For example, 800 x 600 gives room = 372 and cell = min(42.1, 24.8) = 24.8, an arena of 471 x
    // 372 centred horizontally.
    const auto room = std::max (std::max (bounds.getBottom() - top, 0.0f) - 148.0f, 0.0f);
    const auto cell = std::min (bounds.getWidth() / 19.0f, room / 15.0f);
    const auto arenaWidth = 19.0f * cell;
    const auto arenaHeight = 15.0f * cell;
    arena = { bounds.getX() + bounds.getWidth() / 2.0f - arenaWidth / 2.0f, top + room / 2.0f - arenaHeight / 2.0f,
              arenaWidth, arenaHeight };

    const auto centreX = static_cast<int> (arena.getCentreX());
    const auto centreY = static_cast<int> (arena.getCentreY());
    nextButton.setBounds (centreX - 90, centreY + 56, 180, 32);
    const auto right = static_cast<int> (arena.getRight());
    const auto arenaTop = static_cast<int> (arena.getY());
    localBoardButton.setBounds (right - 260, arenaTop + 18, 78, 24);
    classicBoardButton.setBounds (right - 178, arenaTop + 18, 78, 24);
    worldBoardButton.setBounds (right - 98, arenaTop + 18, 78, 24);

    // The score panel is min(w, 510) - 20 wide and centred on the arena. Its three buttons share
    // that width after 20-pixel margins on both sides and two 8-pixel gaps.
    const auto panelWidth = std::min (w, 510) - 20;
    const auto panelLeft = centreX - panelWidth / 2;
    const auto panelTop = centreY - 110;
    nickname.setBounds (panelLeft + 20, centreY - 19, std::max (std::min (w, 510) - 60, 0), 30);
    const auto buttonWidth = (panelWidth - 56) / 3;
    const auto buttonTop = panelTop + 220 - 48;
    saveLocalButton.setBounds (panelLeft + 20, buttonTop, buttonWidth, 28);
    shareOnlineButton.setBounds (panelLeft + 28 + buttonWidth, buttonTop, buttonWidth, 28);
    skipButton.setBounds (panelLeft + 36 + 2 * buttonWidth, buttonTop, buttonWidth, 28);

    // Runs after arena is recomputed, so the rebuild sees the new size.
    rebuildArena();
}

//==============================================================================
void BreakGame::timerCallback()
{
    // A hidden page never steps. Each tick it pauses, releases the output if open and refreshes
    // the synth flags.
    if (! isShowing())
    {
        setPaused (true);
        if (audio.isOpen())
            closeAudio();
        syncAudio();
        return;
    }

    const auto t = now();
    // Catch-up steps are timed at lastStepTime + interval rather than t, so they keep an even
    // cadence. With interval 100, last 1000 and t 1450, steps run at 1100, 1200 and 1300. The 150
    // ms still due is then dropped by setting lastStepTime to t.
    if (running() && due (t, lastStepTime, stepInterval()))
    {
        // Catch up after a slow frame, at most three steps, then drop the backlog.
        for (int i = 0; i < 3 && running() && due (t, lastStepTime, stepInterval()); ++i)
            advance (lastStepTime + stepInterval());
        // If the run stopped during catch-up (a clear, game over or pause), control falls through
        // to advance(t) so its bookkeeping runs at the current time.
        if (running())
        {
            if (due (t, lastStepTime, stepInterval()))
                lastStepTime = t;
            lastAdvanceTime = t;
            syncAudio();
            repaint();
            return;
        }
    }
    // Also reached on ticks with no step due, so service polling, the clear countdown and the
    // controls keep updating.
    advance (t);
}

void BreakGame::advance (double t)
{
    // While hostMoving the page freezes completely, including service polling.
    if (hostMoving)
        return;

    pollOnline();

    // The next-level countdown only grows while the level is cleared, the game unpaused and no
    // panel open. The max ignores a clock that moves backward.
    if (maze.levelCleared && ! maze.paused && ! panelOpen())
        clearElapsedMs += std::max (t - lastAdvanceTime, 0.0);
    lastAdvanceTime = t;

    updateRunControls();

    if (running() && due (t, lastStepTime, stepInterval()))
    {
        const auto playerBefore = maze.player;
        const auto echoesBefore = maze.echoes;
        const auto doorsBefore = maze.doorTransits;
        const auto pulsesBefore = maze.pulseShots;
        const auto barriersBefore = maze.barrierStock;

        bool stepped = true;
        // The replay holds one character per step: '0' plus the direction index, plus 4 if
        // equipment was pressed. Once replayLimit characters exist, a ranked run ends and goes to
        // scoring without stepping. An unranked run clears onlineRun and keeps stepping without
        // recording.
        if (replay.size() >= static_cast<size_t> (replayLimit))
        {
            if (onlineRun)
            {
                maze.gameOver = true;
                onlineMessage = "Ranked run complete: replay limit reached.";
                requestScore();
                stepped = false;
            }
            else
                onlineRun = false;
        }
        else
            replay.push_back (static_cast<char> ('0' + replayDirection + (equipmentPressed ? 4 : 0)));

        if (stepped)
        {
            // Equipment pressed since the last step reaches the maze for exactly this step and is
            // then cleared.
            maze.equipmentRequested = equipmentPressed;
            equipmentPressed = false;
            maze.step();
            // The next replay character follows the maze's wanted direction after the step.
            replayDirection = static_cast<int> (maze.wantedDirection);

            afterStep (t, playerBefore, echoesBefore, doorsBefore);
            sessionBest = std::max (sessionBest, maze.score);

            const bool passedDoor = maze.doorTransits != doorsBefore;
            // One sound per step, chosen by priority. Order: level clear; a door (a hit there
            // wins); a hit; a pickup or power lip; spent equipment (a count fell); then a lip,
            // pulse hit or eaten echo.
            int sound = 0;
            if (maze.levelCleared)
            {
                sound = 3;
                clearElapsedMs = 0.0;
                // The Next button appears disabled; updateRunControls enables it once
                // levelClearWaitMs has passed.
                nextButton.setVisible (true);
                nextButton.setEnabled (false);
            }
            else if (passedDoor)
                sound = maze.died ? 2 : 6;
            else if (maze.died)
                sound = 2;
            else if (maze.pickupTaken != 0 || maze.powerLipEaten)
                sound = 4;
            else if (maze.pulseShots < pulsesBefore || maze.barrierStock < barriersBefore)
                sound = 5;
            else if (maze.lipEaten || maze.pulseHits > 0 || maze.echoesEaten > 0)
                sound = 1;
            if (sound != 0)
                audio.synth.effect.store (sound, std::memory_order_release);

            if (maze.gameOver)
                requestScore();

            // A hit outranks pickup and echo flashes. Among those, a power lip outranks a pickup,
            // which outranks a cleared echo.
            if (maze.died)
            {
                flashText = "Echo hit. Shield active.";
                flashColour = juce::Colour (amberArgb);
                flashTime = t;
            }
            else if (maze.powerLipEaten || maze.pickupTaken != 0 || maze.pulseHits > 0 || maze.echoesEaten > 0)
            {
                flashText = maze.powerLipEaten ? juce::String ("Power active / chase the echoes")
                            : maze.pickupTaken != 0 ? juce::String (pickupNames[static_cast<size_t> (std::clamp (maze.pickupTaken, 0, 4))])
                                                    : juce::String ("Echo cleared");
                flashColour = juce::Colour (lavenderArgb);
                flashTime = t;
            }

            updateDirections();
            // During catch-up t is the step's scheduled time, not the wall time, which keeps the
            // cadence even.
            lastStepTime = t;
        }
    }

    syncAudio();
    if (! waitingForStart && ! maze.paused && ! maze.gameOver)
        repaint();
}

void BreakGame::afterStep (double t, BreakMaze::Point playerBefore, const std::array<BreakMaze::Point, 2>& echoesBefore,
                           int doorsBefore)
{
    const bool passedDoor = maze.doorTransits != doorsBefore;
    // A door transit snaps the heading to the maze's direction. It also records the time and door
    // pair for the door effect.
    if (passedDoor)
    {
        doorTime = t;
        doorPair = maze.lastDoorPair;
        facingAngle = headingAngle (maze.direction);
    }
    // An eaten lip is erased from the cached collectibles layer by clearing its cell, in
    // arena-local coordinates, without rebuilding the layer.
    if (maze.lipEaten && collectiblesImage.isValid())
    {
        const auto cell = arena.getWidth() / 19.0f;
        collectiblesImage.clear (juce::Rectangle<float> (static_cast<float> (maze.eventCell.x) * cell,
                                                         static_cast<float> (maze.eventCell.y) * cell, cell, cell)
                                     .getSmallestIntegerContainer());
    }

    for (size_t e = 0; e < 2; ++e)
    {
        // An echo that moved at most one cell glides from its old cell. A jump of two or more
        // cells, or any hit, places it directly at its new cell.
        const bool glide = ! maze.died && manhattan (echoesBefore[e], maze.echoes[e]) < 2;
        echoOrigins[e] = cellOf (glide ? echoesBefore[e] : maze.echoes[e]);
    }

    // The player slides only on a plain one-cell move. Doors, hits and standing still snap to the
    // current cell.
    const bool oneCell = manhattan (playerBefore, maze.player) == 1;
    if (! passedDoor && ! maze.died && oneCell)
    {
        moveAnimating = true;
        playerOrigin = cellOf (playerBefore);
        facingAngle = static_cast<float> (std::atan2 (maze.player.y - playerBefore.y, maze.player.x - playerBefore.x));
    }
    else
    {
        moveAnimating = false;
        playerOrigin = cellOf (maze.player);
    }

    if (maze.died)
    {
        deathTime = t;
        deathCell = maze.eventCell;
    }
    else if (maze.lipEaten)
    {
        lipTime = t;
        lipCell = maze.eventCell;
    }
}

void BreakGame::updateRunControls()
{
    nextButton.setVisible (maze.levelCleared && ! maze.paused && ! panelOpen());
    nextButton.setEnabled (clearElapsedMs >= levelClearWaitMs && ! maze.paused);
    // The label counts down whole seconds, rounding up. For example, 1800 ms still to wait gives
    // ceil(1.8), shown as "Next level (2s)".
    nextButton.setButtonText (clearElapsedMs >= levelClearWaitMs
                                  ? juce::String ("Next level")
                                  : "Next level (" + juce::String (static_cast<int> (std::ceil ((levelClearWaitMs - clearElapsedMs) / 1000.0))) + "s)");

    if (maze.equipment == BreakMaze::pulse)
        equipmentButton.setButtonText ("SPACE / Pulse " + juce::String (maze.pulseShots));
    else if (maze.equipment == BreakMaze::block)
        equipmentButton.setButtonText ("SPACE / Block " + juce::String (maze.barrierStock));
    else
        equipmentButton.setButtonText ("SPACE / Equipment");
    // Equipment is usable only when some equipment is selected, play is live and no score entry is
    // open.
    equipmentButton.setEnabled (maze.equipment != 0 && running() && ! scoreEntry);
}

//==============================================================================
bool BreakGame::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    // F11 always toggles fullscreen. Escape does so only while already fullscreen; otherwise
    // nothing below claims it.
    if (code == juce::KeyPress::F11Key || (fullscreenPresentation && code == juce::KeyPress::escapeKey))
    {
        if (toggleFullscreen)
            toggleFullscreen();
        return true;
    }

    const auto modifiers = key.getModifiers();
    // During score entry, and for any Ctrl, Alt or Command combination, the page declines the key
    // so it travels on.
    if (scoreEntry || modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown())
        return false;

    // Lower-case letter codes are folded to upper case, so both cases of WASD and P match.
    const auto letter = code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code;
    bool taken = true;
    if (letter == 'A' || code == juce::KeyPress::leftKey)
        turn (Direction::left);
    else if (letter == 'D' || code == juce::KeyPress::rightKey)
        turn (Direction::right);
    else if (letter == 'W' || code == juce::KeyPress::upKey)
        turn (Direction::up);
    else if (letter == 'S' || code == juce::KeyPress::downKey)
        turn (Direction::down);
    else if (code == juce::KeyPress::returnKey)
    {
        // While records show, Enter is consumed but does nothing. Otherwise it starts or resumes,
        // then advances a cleared level.
        if (recordsVisible)
        {
        }
        else if (waitingForStart || maze.paused)
            pauseOrStart();
        else if (maze.levelCleared)
            nextLevel();
        else
            taken = false;
    }
    else if (code == juce::KeyPress::spaceKey)
    {
        // Space starts, advances a cleared level or requests equipment. While records show it is
        // consumed and ignored.
        if (recordsVisible)
        {
        }
        else if (waitingForStart)
            pauseOrStart();
        else if (maze.levelCleared)
            nextLevel();
        else
            useEquipment();
    }
    else if (letter == 'P')
    {
        // Before the first move, P only closes the records view. After that it toggles pause
        // through pauseOrStart.
        if (waitingForStart)
        {
            if (recordsVisible)
                setRecordsVisible (false);
        }
        else
            pauseOrStart();
    }
    else
        taken = false;

    if (taken)
        repaint();
    return taken;
}

void BreakGame::turn (Direction direction)
{
    if (panelOpen() || maze.paused || maze.gameOver || maze.levelCleared)
        return;
    // Turns are ignored while a start request runs, so the run cannot move before pollOnline
    // decides whether it becomes ranked.
    if (client.isThreadRunning() && client.snapshot().action == "start")
        return;

    maze.wantedDirection = direction;
    replayDirection = static_cast<int> (direction);
    // The first turn starts the game. It resets both clocks so the first step waits a full
    // interval, and opens the output if needed.
    if (waitingForStart)
    {
        waitingForStart = false;
        lastStepTime = lastAdvanceTime = now();
        pauseButton.setButtonText ("Pause");
        if (! audio.isOpen())
            ensureAudio();
    }
    if (isShowing() && ! hasKeyboardFocus (false))
        grabKeyboardFocus();
    updateDirections();
    syncAudio();
    repaint();
}

void BreakGame::pauseOrStart()
{
    if (scoreEntry || maze.gameOver)
        return;
    setRecordsVisible (false);
    if (waitingForStart)
        turn (maze.direction);
    else
        setPaused (! maze.paused);
    takeFocus();
    syncAudio();
    repaint();
}

void BreakGame::setPaused (bool shouldPause)
{
    // Pausing snaps animation to the current cells and clears pending equipment. It pushes every
    // effect time into the past so no flash resumes midway. It restarts the step clock so resuming
    // causes no catch-up burst.
    if (waitingForStart || maze.gameOver || shouldPause == maze.paused)
        return;

    maze.paused = shouldPause;
    maze.equipmentRequested = false;
    equipmentPressed = false;
    playerOrigin = cellOf (maze.player);
    echoOrigins = { cellOf (maze.echoes[0]), cellOf (maze.echoes[1]) };
    moveAnimating = false;
    flashTime = -10000.0;
    lipTime = -1000.0;
    deathTime = -10000.0;
    lastStepTime = lastAdvanceTime = now();
    pauseButton.setButtonText (shouldPause ? "Resume" : "Pause");
    if (! shouldPause && ! audio.isOpen())
        ensureAudio();
    updateDirections();
    syncAudio();
    repaint();
}

void BreakGame::useEquipment()
{
    if (waitingForStart || maze.paused || maze.gameOver || maze.levelCleared || panelOpen())
        return;
    equipmentPressed = true;
    takeFocus();
}

void BreakGame::nextLevel()
{
    // Same conditions as the Next button: cleared, wait elapsed, unpaused, not over, no panel
    // open.
    if (! maze.levelCleared || clearElapsedMs < levelClearWaitMs || maze.paused || maze.gameOver || panelOpen())
        return;

    // Clearing the last level ends the game and goes to scoring instead of building another level.
    if (maze.level >= BreakMaze::lastLevel)
    {
        maze.gameOver = true;
        requestScore();
        repaint();
        return;
    }

    maze.level += 1;
    maze.levelCleared = false;
    maze.newLevel();
    replayDirection = static_cast<int> (maze.direction);
    clearElapsedMs = 0.0;
    equipmentPressed = false;
    nextButton.setVisible (false);
    restartVisuals();
    syncAudio();
    takeFocus();
    repaint();
}

void BreakGame::newRun()
{
    // A ranked run with a ticket is reported as abandoned, but only when no service request is in
    // flight.
    if (onlineRun && ticket.isNotEmpty() && ! client.isThreadRunning())
        client.abandon (ticket);

    scoreHandled = false;
    scoreEntry = false;
    newRunAfterScore = false;
    setRecordsVisible (false);
    statusMessage.clear();
    onlineRun = false;
    ticket.clear();
    replay.clear();
    replayDirection = static_cast<int> (Direction::right);
    equipmentPressed = false;
    clearElapsedMs = 0.0;
    nextButton.setVisible (false);

    maze.restart (static_cast<std::uint32_t> (juce::Random::getSystemRandom().nextInt()));
    waitingForStart = true;
    restartVisuals();
    pauseButton.setButtonText ("Start");
    updateScoreControls();
    takeFocus();
    syncAudio();
    repaint();
}

void BreakGame::resetVisuals()
{
    playerOrigin = cellOf (maze.player);
    echoOrigins = { cellOf (maze.echoes[0]), cellOf (maze.echoes[1]) };
    moveAnimating = false;
    facingAngle = headingAngle (maze.direction);
    lipsAtLevelStart = maze.lipsLeft;
    // Times far in the past mean no lip, door, flash or hit effect is in progress.
    lipTime = -1000.0;
    doorTime = -10000.0;
    doorPair = -1;
    flashTime = -10000.0;
    deathTime = -10000.0;
    flashText.clear();
}

void BreakGame::restartVisuals()
{
    resetVisuals();
    lastStepTime = lastAdvanceTime = now();
    updateDirections();
    rebuildArena();
}

void BreakGame::updateDirections()
{
    // A direction button lights only during live play, and only for the direction the next replay
    // character will record.
    const bool idle = waitingForStart || maze.paused || maze.gameOver || maze.levelCleared || panelOpen();
    for (size_t d = 0; d < directionButtons.size(); ++d)
        directionButtons[d].setToggleState (! idle && static_cast<int> (d) == replayDirection, juce::dontSendNotification);
}

//==============================================================================
void BreakGame::mouseDown (const juce::MouseEvent&) { takeFocus(); }

void BreakGame::focusLost (FocusChangeType)
{
    // Losing focus pauses the game, except while hostMoving.
    if (! hostMoving)
        setPaused (true);
}

void BreakGame::visibilityChanged()
{
    if (hostMoving)
        return;
    // Showing restarts the timer. Hiding drops pending equipment, releases the output and cancels
    // any service request without waiting; the timer keeps ticking and timerCallback handles the
    // hidden state.
    if (isShowing())
        startTimerHz (30);
    else
    {
        equipmentPressed = false;
        closeAudio();
        client.cancel();
    }
    syncAudio();
}

void BreakGame::showOutputMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    // Item 1 is the system default, stored as an empty name. Ids from 2 map to outputs[id - 2].
    menu.addItem (1, "System default", true, chosenOutput.isEmpty());
    const auto outputs = audio.availableOutputs();
    for (int i = 0; i < outputs.size(); ++i)
        menu.addItem (i + 2, outputs[i], true, outputs[i] == chosenOutput);

    juce::Component::SafePointer<BreakGame> page (this);
    // The SafePointer and the copied output list let the callback run safely after the page is
    // gone or the device list changes.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&outputButton), [page, outputs] (int choice) {
        if (page == nullptr || choice <= 0)
            return;
        page->chosenOutput = choice == 1 ? juce::String() : outputs[choice - 2];
        // The new choice takes effect by reopening, which happens only if sound is on.
        if (page->audio.isOpen())
            page->closeAudio();
        if (page->soundToggle.getToggleState())
            page->ensureAudio();
        page->syncAudio();
        page->repaint();
    });
}

//==============================================================================
// Sound.
bool BreakGame::ensureAudio()
{
    if (! soundToggle.getToggleState())
        return false;
    const auto reason = audio.open (chosenOutput);
    onlineMessage = reason.isNotEmpty() ? "Sound unavailable: " + reason + " / choose Game output"
                                        : "OUTPUT: " + audio.deviceName() + " / shared, output only";
    repaint();
    return audio.isOpen();
}

void BreakGame::syncAudio()
{
    auto& synth = audio.synth;
    // The synth runs only while sound is on, the page shows and play is live. Each setting is a
    // separate atomic store.
    synth.active.store (soundToggle.getToggleState() && isShowing() && running(), std::memory_order_relaxed);
    synth.music.store (musicToggle.getToggleState(), std::memory_order_relaxed);
    synth.level.store (maze.level, std::memory_order_relaxed);
    synth.volume.store (static_cast<float> (volume.getValue() / 100.0), std::memory_order_relaxed);
}

//==============================================================================
// Score flow.
void BreakGame::requestScore()
{
    // Zero scores and already-handled runs never open the panel. A later call, such as New game
    // after a game over, does nothing.
    if (scoreHandled || maze.score < 1)
        return;
    setPaused (true);
    equipmentPressed = false;
    scoreEntry = true;
    setRecordsVisible (false);
    statusMessage = "Choose where to save. Sharing makes your nickname and score public.";
    updateScoreControls();
    if (isShowing())
        nickname.grabKeyboardFocus();
    syncAudio();
    repaint();
}

void BreakGame::afterScoreHandled()
{
    scoreEntry = false;
    updateScoreControls();
    // Completes a New game click that was held back behind the score panel.
    if (newRunAfterScore)
        newRun();
}

void BreakGame::saveScore()
{
    if (! scoreEntry || scoreHandled)
        return;
    const auto nick = text::trim (nickname.getText());
    // An invalid nickname keeps the panel open with a hint.
    if (! GameRecords::validNick (nick))
    {
        statusMessage = "Use 1-16 letters, digits, spaces, . _ or -";
        repaint();
        return;
    }
    // A failed add leaves scoreHandled false and shows the records' own message, so the player can
    // try again.
    scoreHandled = records.add (maze.score, maze.level, nick);
    statusMessage = scoreHandled ? "Saved locally as " + nick : records.message;
    if (scoreHandled)
        afterScoreHandled();
    repaint();
}

void BreakGame::skipScore()
{
    scoreHandled = true;
    afterScoreHandled();
    repaint();
}

void BreakGame::shareScore()
{
    // Sharing needs a ranked run and an endpoint. After a successful launch, all three choices
    // stay disabled until pollOnline sees the submit result.
    if (! onlineRun || ! client.hasEndpoint())
        statusMessage = "Begin an Online run before playing to share a validated score.";
    else if (client.submit (ticket, text::trim (nickname.getText()), maze.score, maze.level, juce::String (replay.c_str())))
    {
        statusMessage = "Validating the replay...";
        shareOnlineButton.setEnabled (false);
        saveLocalButton.setEnabled (false);
        skipButton.setEnabled (false);
    }
    else
        statusMessage = "Could not share. Check your nickname and connection.";
    repaint();
}

void BreakGame::joinOnlineRun()
{
    // Only a game that has not started may join. Pause and direction buttons stay disabled until
    // the start reply arrives.
    if (! client.hasEndpoint())
        onlineMessage = "Online service has not been published yet. Local play is available.";
    else if (! waitingForStart)
        onlineMessage = "Choose New game before joining an online run.";
    else if (client.startRun())
    {
        onlineMessage = "Joining online run...";
        pauseButton.setEnabled (false);
        for (auto& b : directionButtons)
            b.setEnabled (false);
    }
    repaint();
}

void BreakGame::updateScoreControls()
{
    for (juce::Component* c : { static_cast<juce::Component*> (&nickname), static_cast<juce::Component*> (&saveLocalButton),
                                static_cast<juce::Component*> (&shareOnlineButton), static_cast<juce::Component*> (&skipButton) })
        c->setVisible (scoreEntry);

    // While a "start" request runs, the run waits for its ticket.
    const auto service = client.snapshot();
    const bool joining = service.phase == ArcadeClient::Snapshot::busy && service.action == "start";
    restartButton.setEnabled (! scoreEntry);
    recordsButton.setEnabled (! scoreEntry);
    onlineRunButton.setEnabled (! scoreEntry);
    pauseButton.setEnabled (! scoreEntry && ! joining);
    for (auto& b : directionButtons)
        b.setEnabled (! scoreEntry && ! joining);
    updateRunControls();

    // Share is offered only for ranked runs with an endpoint.
    const bool canShare = onlineRun && client.hasEndpoint();
    shareOnlineButton.setEnabled (canShare);
    shareOnlineButton.setTooltip (onlineRun ? "Publish your nickname and validated score. This is optional."
                                            : "Start an Online run before playing. Public service is not published yet.");
}

void BreakGame::setRecordsVisible (bool visible)
{
    recordsVisible = visible;
    recordsButton.setToggleState (visible, juce::dontSendNotification);
    recordsButton.setButtonText (visible ? "Close records" : "Top 10 records");
    for (auto* b : { &localBoardButton, &classicBoardButton, &worldBoardButton })
        b->setVisible (visible);
    // Records hide the Next button while they are open.
    if (visible)
        nextButton.setVisible (false);
    updateDirections();
}

void BreakGame::toggleRecords()
{
    const bool open = ! recordsVisible;
    setRecordsVisible (open);
    if (open)
    {
        setPaused (true);
        // Opening the records on the world board also refreshes that board from the service.
        if (worldBoard && client.hasEndpoint())
            client.fetchScores();
    }
    repaint();
}

void BreakGame::showBoard (bool world, bool classic)
{
    worldBoard = world;
    classicBoard = classic;
    if (world && client.hasEndpoint())
        client.fetchScores();
    repaint();
}

void BreakGame::pollOnline()
{
    // Checking changes() first avoids copying the whole snapshot on every tick.
    if (client.changes() == lastServiceChange)
        return;
    const auto service = client.snapshot();
    lastServiceChange = service.changes;
    // Busy or action-less snapshots are skipped, but lastServiceChange has already moved, so each
    // change is looked at once.
    if (service.phase == ArcadeClient::Snapshot::busy || service.action.isEmpty())
        return;

    onlineMessage = service.message;
    if (service.action == "start")
    {
        pauseButton.setEnabled (! scoreEntry);
        for (auto& b : directionButtons)
            b.setEnabled (! scoreEntry);
        // Only a run that has not moved yet becomes ranked.
        if (service.phase == ArcadeClient::Snapshot::runReady && waitingForStart)
        {
            // The maze is rebuilt from the service seed and the replay restarts empty, so the
            // replay covers exactly the run played with that seed.
            maze.restart (service.seed);
            replay.clear();
            replayDirection = static_cast<int> (Direction::right);
            ticket = service.ticket;
            onlineRun = true;
            restartVisuals();
            updateScoreControls();
        }
    }
    else if (service.action == "submit")
    {
        saveLocalButton.setEnabled (true);
        skipButton.setEnabled (true);
        statusMessage = service.message;
        // A confirmed submit closes the panel. Any other result re-enables sharing on a ranked
        // run, so the player can try again.
        if (service.phase == ArcadeClient::Snapshot::done)
        {
            scoreHandled = true;
            afterScoreHandled();
        }
        else
            shareOnlineButton.setEnabled (onlineRun);
    }
    repaint();
}
} // namespace talvery::ui
