/*
 * Checks the studio session that a fresh Processor holds: no clip, empty paths and history, no
 * capture target, and a 3 s render tail. The game part starts with an invalid identity and an
 * empty default voice, so a character must be made or loaded first. Its variation, scene, count,
 * seed and export options start at fixed defaults. The static asserts pin how the types move: the
 * session can be neither copied nor moved, GameDesignSession copies freely, and LineCapture can be
 * move-assigned.
 */
#include "core/Processor.h"
#include "recording/StudioSession.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace talvery::recording
{
namespace
{
// The processor keeps one document for its whole life; jobs copy the designer's part.
static_assert (! std::is_copy_constructible_v<StudioSession> && ! std::is_copy_assignable_v<StudioSession>);
// Nor movable: the document stays where the processor built it.
static_assert (! std::is_move_constructible_v<StudioSession> && ! std::is_move_assignable_v<StudioSession>);
static_assert (std::is_copy_constructible_v<GameDesignSession> && std::is_copy_assignable_v<GameDesignSession>);
// A LineCapture can be replaced whole by move assignment.
static_assert (std::is_move_assignable_v<StudioSession::LineCapture>);

TEST (StudioSession, FreshProcessorStartsFromTheDefaults)
{
    Processor processor;
    const auto& session = processor.studioSession;
    EXPECT_EQ (session.clip, nullptr);
    EXPECT_TRUE (session.currentFile.isEmpty());
    EXPECT_TRUE (session.lastExport.isEmpty());
    EXPECT_TRUE (session.history.empty());
    EXPECT_EQ (session.selection, juce::Range<int> (0, 0));
    // A 3 s tail, inside the 0 to 180 s range the offline render accepts.
    EXPECT_EQ (session.renderTail, 3.0);
    EXPECT_FALSE (session.previewFromFile);
    EXPECT_FALSE (session.loopAudition);
    EXPECT_FALSE (session.dialoguePreview);
    EXPECT_TRUE (session.dialogueFile.isEmpty());
    EXPECT_TRUE (session.capture.sessionFile.isEmpty() && session.capture.folder.isEmpty() && session.capture.lineId.isEmpty()
                 && session.capture.sessionId.isEmpty());

    // The designer must create or load a character before exporting.
    const auto& game = session.game;
    EXPECT_FALSE (game.identity.valid());
    EXPECT_TRUE (game.identity.id.isEmpty() && game.identity.name.isEmpty() && game.identity.family.isEmpty());
    EXPECT_TRUE (game.identity.voice.name.isEmpty() && game.identity.voice.uuid.isEmpty() && game.identity.voice.tags.isEmpty());
    EXPECT_TRUE (game.identity.voice.state == ui::State());
    EXPECT_EQ (game.identity.voice.parameters.inputGainDb, 0.0f);
    EXPECT_EQ (game.identity.voice.parameters.outputGainDb, 0.0f);
    EXPECT_FALSE (game.identity.voice.parameters.bypass);

    EXPECT_EQ (game.variation.strength, 90.0f);
    EXPECT_EQ (game.variation.diversity, 35.0f);
    EXPECT_TRUE (game.variation.lockPitch && game.variation.lockFormant && game.variation.lockAnatomy);
    EXPECT_TRUE (game.variation.varyTone && game.variation.varyTexture && game.variation.varyLevel);
    EXPECT_FALSE (game.variation.varySpace);

    // Clear at amount 100, the settings the offline render treats as bypassed.
    EXPECT_EQ (game.scene, (game::ScenarioSettings { game::Scenario::clear, 100.0f, 0.0f, 0.0f, 0.0f, 100.0f }));
    EXPECT_EQ (game.family, 0);
    EXPECT_EQ (game.recipe, 0);
    EXPECT_EQ (game.count, 10);
    EXPECT_EQ (game.seed, 1202u);
    EXPECT_EQ (game.exportOptions.target, 0);
    EXPECT_EQ (game.exportOptions.packName, "GameDialogue");
    EXPECT_EQ (game.exportOptions.locale, "und");
    EXPECT_TRUE (game.exportOptions.mono);
    // The default export options pass their own validity check.
    EXPECT_TRUE (game.exportOptions.valid());
}
} // namespace
} // namespace talvery::recording
