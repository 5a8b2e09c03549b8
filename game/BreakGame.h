#pragma once

// The Voice Chase game page: runs one maze in real time from a 30 Hz timer,
// turns keys and buttons into maze inputs, records the replay a ranked run
// submits, draws the board and hands a finished run to the score flow. The
// overlay host shows it and can move it into a full-screen window. Message
// thread only; the sound device reads the atomic words of `audio`.

#include "game/ArcadeClient.h"
#include "game/BreakArt.h"
#include "game/BreakMaze.h"
#include "game/GameAudio.h"
#include "game/GameRecords.h"
#include "editor/Controls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace talvery::ui
{
// The texts the page draws, from the maze and the page's run state.
juce::String gameTitleLine (const BreakMaze& maze);
// "BEAUTIFUL RUN", the level, the bonus and the next level's theme.
std::array<juce::String, 4> gameClearCard (const BreakMaze& maze);
// Title, line and (ready only) the start hint of the waiting, paused or finished run.
std::array<juce::String, 3> gameStatusCard (bool waitingForStart, bool gameOver);
// The running powers and stocks, empty when there are none.
juce::String gameStateLine (const BreakMaze& maze, bool waitingForStart);

class BreakGame : public juce::Component, public juce::Timer
{
public:
    using Clock = std::function<double()>;

    static constexpr int replayLimit = 8192;
    static constexpr double levelClearWaitMs = 2600.0;

    // `animate`: whether the page may animate (the host decides). `clock`
    // gives milliseconds (default: the high-resolution counter).
    explicit BreakGame (bool animate, Clock clock = {});
    ~BreakGame() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusLost (FocusChangeType cause) override;
    void resized() override;

    // Called by the host after it moved the page between windows.
    void setFullscreenPresentation (bool fullscreen);
    bool isFullscreenPresentation() const noexcept { return fullscreenPresentation; }

    // Set by the host: asks it to enter or leave full screen.
    std::function<void()> toggleFullscreen;
    // Set by the host while it moves the page between windows.
    bool hostMoving = false;
    const bool animate;
    Clock clock;

    //==========================================================================
    // The run flow (public for the host's tests and the page's own tests).
    void newRun();
    void advance (double t);
    void turn (BreakMaze::Direction direction);
    void pauseOrStart();
    void setPaused (bool shouldPause);
    void nextLevel();
    void useEquipment();
    void updateDirections();
    void restartVisuals();
    void timerCallback() override;

    // Milliseconds between steps at the maze's level and Speed time.
    int stepInterval() const noexcept;
    // Not waiting, paused, over or cleared.
    bool running() const noexcept;
    // Running as the drawing sees it: not waiting, paused or over, and the
    // records view closed (the level-clear screen still animates).
    bool drawnLive() const noexcept { return ! waitingForStart && ! maze.paused && ! maze.gameOver && ! recordsVisible; }
    // The score panel or the records view is open.
    bool panelOpen() const noexcept { return scoreEntry || recordsVisible; }

    //==========================================================================
    // Sound and score flow.
    bool ensureAudio();
    void syncAudio();
    void requestScore();
    void saveScore();
    void updateScoreControls();
    void setRecordsVisible (bool visible);
    void pollOnline();
    // The Skip, Share online, Online run and records buttons' actions.
    void skipScore();
    void shareScore();
    void joinOnlineRun();
    void toggleRecords();
    // What the records view shows: the board's rows (at most ten), its title
    // and its two footer lines.
    std::vector<ArcadeClient::Row> boardRows() const;
    juce::String recordsTitle() const;
    std::array<juce::String, 2> recordsFooters() const;
    // The header's LOCAL BEST: the current-rules board's best or the page's.
    int localBest() const noexcept;

    //==========================================================================
    // Drawing.
    void rebuildArena();
    void rebuildCollectibles();
    void drawDoors (juce::Graphics& g);
    void drawRunProgress (juce::Graphics& g, juce::Colour colour);
    void drawRecords (juce::Graphics& g, const GameTheme& theme);
    void drawScorePanel (juce::Graphics& g, const GameTheme& theme);

    //==========================================================================
    // Run state.
    BreakMaze maze;
    bool fullscreenPresentation = false;
    bool equipmentPressed = false;
    double clearElapsedMs = 0.0;
    int replayDirection = 1;
    juce::String chosenOutput;
    bool waitingForStart = true;
    double lastStepTime = 0.0;
    double lastAdvanceTime = 0.0;
    GameAudio audio;
    GameRecords records;
    ArcadeClient client;

    // Score flow state.
    bool recordsVisible = false;
    bool scoreHandled = false;
    bool scoreEntry = false;
    bool newRunAfterScore = false;
    juce::String statusMessage;
    juce::String onlineMessage;
    bool onlineRun = false;
    bool worldBoard = false;
    bool classicBoard = false;
    int lastServiceChange = 0;
    juce::String ticket;
    std::string replay;
    int sessionBest = 0;

    // Visual state.
    juce::Rectangle<float> arena;
    juce::Image arenaImage;
    juce::Image collectiblesImage;
    std::array<BreakMaze::Point, 4> pickupCells {};
    juce::Point<float> playerOrigin;
    std::array<juce::Point<float>, 2> echoOrigins {};
    bool moveAnimating = false;
    float facingAngle = 0.0f;
    int lipsAtLevelStart = 0;
    double lipTime = -1000.0;
    BreakMaze::Point lipCell;
    double deathTime = -10000.0;
    BreakMaze::Point deathCell;
    double doorTime = -10000.0;
    int doorPair = -1;
    juce::String flashText;
    juce::Colour flashColour;
    double flashTime = -10000.0;
    juce::Image lipsImage;
    // The mouth frames drawn (the brand's; tests swap in their own).
    const breakMouth::Frames* mouthFrames;

    //==========================================================================
    // Controls.
    juce::TextButton fullscreenButton, restartButton, pauseButton, equipmentButton, nextButton;
    std::array<juce::TextButton, 4> directionButtons;
    TextField nickname;
    juce::TextButton saveLocalButton, shareOnlineButton, skipButton, recordsButton, onlineRunButton;
    juce::TextButton localBoardButton, classicBoardButton, worldBoardButton;
    juce::ToggleButton soundToggle, musicToggle;
    juce::Slider volume;
    juce::TextButton testSoundButton, outputButton;

private:
    double now() const { return clock(); }
    void takeFocus();
    // The next-level and equipment buttons' visibility, text and enabled state.
    void updateRunControls();
    void resetVisuals();
    void afterStep (double t, BreakMaze::Point playerBefore, const std::array<BreakMaze::Point, 2>& echoesBefore,
                    int doorsBefore);
    void showOutputMenu();
    void closeAudio();
    void showBoard (bool world, bool classic);
    // Starts the new run a handled score was holding back.
    void afterScoreHandled();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BreakGame)
};
} // namespace talvery::ui
