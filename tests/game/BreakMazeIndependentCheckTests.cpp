/*
 * Dumps the boards of seven runs, levels 1 to 40 each, to JSON and runs a Python script that
 * rebuilds them independently. The script must report all 280 boards ok. It must also fail, naming
 * the level and field, when a single wall or a single ring entry is altered. board() flattens one
 * maze into strings and arrays. runs() steps each seed from restart() through newLevel().
 * runCheck() runs the script on the file and returns its exit code and output.
 */
#include "game/BreakMaze.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

namespace talvery::ui
{
namespace
{
using test::TempFolder;

// Walls become '#' or '.' and lips '1' or '0', one character per cell in index order. Items become
// one number per cell, and doors become [x, y, side] triples.
juce::var board (const BreakMaze& maze)
{
    auto* o = new juce::DynamicObject();
    juce::String walls, lips;
    juce::Array<juce::var> items, doors, ring;
    for (int i = 0; i < BreakMaze::cellCount; ++i)
    {
        walls << (maze.walls[(size_t) i] ? "#" : ".");
        lips << (maze.lips[(size_t) i] ? "1" : "0");
        items.add (maze.items[(size_t) i]);
    }
    for (const auto& door : maze.doors)
        doors.add (juce::Array<juce::var> { door.cell.x, door.cell.y, (int) door.side });
    for (const auto hash : maze.layoutHashes)
        ring.add (juce::String::toHexString ((juce::int64) hash).paddedLeft ('0', 16));
    o->setProperty ("level", maze.level);
    o->setProperty ("walls", walls);
    o->setProperty ("lips", lips);
    o->setProperty ("items", items);
    o->setProperty ("doors", doors);
    o->setProperty ("doorCount", maze.doorCount);
    o->setProperty ("layoutCount", maze.layoutCount);
    o->setProperty ("ring", ring);
    o->setProperty ("rng", (juce::int64) maze.rng);
    o->setProperty ("lipsLeft", maze.lipsLeft);
    o->setProperty ("direction", (int) maze.direction);
    return o;
}

// Levels 1 to 40 of each run, built in sequence as the page does (no steps).
// Three runs meet rare cases: in run 10622634 level 4's 64 random door tries
// fall short and the ordered pair scan places the second pair; run 0xDAA66D2B
// equals 3 x 0x9E3779B9, so level 3's seed is the replacement 1; in run
// 0x46420EA7 level 4's door seed is the replacement 1.
juce::var runs()
{
    juce::Array<juce::var> result;
    for (const std::uint32_t seed : { 0u, 1u, 0x1234ABCDu, 0xFFFFFFFFu, 10622634u, 0xDAA66D2Bu, 0x46420EA7u })
    {
        BreakMaze maze;
        maze.restart (seed);
        juce::Array<juce::var> levels { board (maze) };
        // Each step raises level, clears levelCleared and calls newLevel(). Level 1 from restart()
        // plus 39 more gives 40 boards per run, and 7 × 40 = 280, the count the script reports.
        while (maze.level < 40)
        {
            maze.level += 1;
            maze.levelCleared = false;
            maze.newLevel();
            levels.add (board (maze));
        }
        auto* run = new juce::DynamicObject();
        // The cast to int64 keeps seeds above 0x7FFFFFFF positive in the var.
        run->setProperty ("seed", (juce::int64) seed);
        run->setProperty ("levels", levels);
        result.add (run);
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("runs", result);
    return root;
}

struct Run
{
    int exitCode = -1;
    juce::String output;
};

Run runCheck (const juce::File& dump)
{
    const auto script = juce::File (TALVERY_SPEC_FIXTURES).getSiblingFile ("game/maze_levels_check.py");
    juce::ChildProcess process;
    Run run;
    // If the process fails to start, exitCode stays -1 and the output stays empty.
    if (! process.start (juce::StringArray { TALVERY_PYTHON, script.getFullPathName(), dump.getFullPathName() }))
        return run;
    run.output = process.readAllProcessOutput();
    // All output is read first, then the wait is bounded at 60 seconds.
    process.waitForProcessToFinish (60000);
    run.exitCode = static_cast<int> (process.getExitCode());
    return run;
}

TEST (BreakMazeIndependentCheck, PythonReadingRebuildsEveryBoard)
{
    ASSERT_STRNE (TALVERY_PYTHON, "") << "python3 is needed (tools/setup.sh installs it)";
    TempFolder temp;
    const auto dump = runs();
    const auto file = temp.child ("boards.json");
    ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (dump, true)));
    const auto run = runCheck (file);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("ok: 280 boards")) << run.output;

    // The check is live: one wall, one item or one ring entry changed fails it.
    auto* level7 = dump["runs"][2]["levels"][6].getDynamicObject();
    const auto walls = level7->getProperty ("walls").toString();
    level7->setProperty ("walls", walls.replaceSection (20, 1, walls[20] == '#' ? "." : "#"));
    ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (dump, true)));
    auto broken = runCheck (file);
    EXPECT_EQ (broken.exitCode, 1) << broken.output;
    EXPECT_TRUE (broken.output.contains ("level 7: walls differs")) << broken.output;

    // The walls are restored first, so only the ring differs in the second check.
    level7->setProperty ("walls", walls);
    // Run 3 is seed 0xFFFFFFFF. Slot 39 of its level 40 ring is replaced by hash 1.
    auto* level40 = dump["runs"][3]["levels"][39].getDynamicObject();
    level40->getProperty ("ring").getArray()->set (39, "0000000000000001");
    ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (dump, true)));
    broken = runCheck (file);
    EXPECT_EQ (broken.exitCode, 1) << broken.output;
    EXPECT_TRUE (broken.output.contains ("level 40: ring differs")) << broken.output;
}
} // namespace
} // namespace talvery::ui
