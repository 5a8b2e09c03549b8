// The game page's sound device: the status line of `ensureAudio`, opening and
// closing the private output (here the virtual one) and what it plays.
#include "editor/GamePage.h"
#include "support/VirtualOutput.h"

#include <optional>

namespace talvery
{
namespace
{
using test::GamePage;

const juce::String unavailable = "Sound unavailable: No shared output-only device is open. / choose Game output";

TEST (BreakGameSound, WithoutAUsableOutputOnlyDeviceTheGamePlaysSilent)
{
    test::VirtualOutput::Options failing;
    failing.openError = "Device busy";
    test::VirtualOutput::Options listening;
    listening.activeInputs = true;
    const struct
    {
        const char* name;
        std::optional<test::VirtualOutput::Options> device;
        juce::String message;
    } cases[] {
        { "no device type (Linux)", std::nullopt, unavailable },
        { "an initialisation error", failing, "Sound unavailable: Device busy / choose Game output" },
        { "a device with an active input", listening, unavailable },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::optional<test::ScopedVirtualOutput> output;
        if (c.device)
            output.emplace (*c.device);
        {
            GamePage page;
            auto& game = page.game;
            EXPECT_FALSE (game.ensureAudio());
            EXPECT_EQ (game.onlineMessage, c.message);
            EXPECT_FALSE (game.audio.isOpen());

            // Test sound asks again; the run starts silent and plays on.
            game.onlineMessage.clear();
            test::click (game.testSoundButton);
            EXPECT_EQ (game.onlineMessage, c.message);
            page.start();
            page.step();
            EXPECT_EQ (game.replay.size(), 1u);
            if (! c.device)
            {
                EXPECT_TRUE (game.audio.availableOutputs().isEmpty());
            }
        }
        if (output)
        {
            EXPECT_FALSE (output->isRunning()) << "a refused device is closed again";
        }
    }

    // With the sound toggle off nothing is tried and nothing is said.
    GamePage page;
    page.game.soundToggle.setToggleState (false, juce::dontSendNotification);
    EXPECT_FALSE (page.game.ensureAudio());
    EXPECT_TRUE (page.game.onlineMessage.isEmpty());
}

TEST (BreakGameSound, TheVirtualOutputPlaysTheGameAndClosesOnHideAndSoundOff)
{
    test::ScopedVirtualOutput output;
    GamePage page;
    auto& game = page.game;
    game.setVisible (true);
    EXPECT_EQ (game.audio.availableOutputs(), juce::StringArray { "Virtual output" });

    test::click (game.testSoundButton);
    EXPECT_TRUE (game.audio.isOpen());
    EXPECT_EQ (game.onlineMessage, "OUTPUT: Virtual output / shared, output only");
    ASSERT_TRUE (output.isRunning());
    EXPECT_EQ (output.starts.load(), 1);

    // Test sound plays effect 3 (0.42 s) at the slider's 20 %.
    ASSERT_TRUE (output.pull (60)); // 0.64 s
    const auto played = output.played();
    float loudest = 0.0f;
    for (size_t i = 0; i < played.size(); ++i)
        loudest = std::max (loudest, std::abs (played[i]));
    EXPECT_GT (loudest, 0.01f);
    EXPECT_LT (loudest, 0.2f * 0.17f + 1.0e-4f) << "the volume applies";
    float tail = 0.0f;
    for (size_t i = 21000; i < played.size(); ++i)
        tail = std::max (tail, std::abs (played[i]));
    EXPECT_EQ (tail, 0.0f) << "the effect ended and the run is not playing";
    EXPECT_EQ (output.callbackAllocations.load(), 0u);

    // Opening again while open changes nothing.
    EXPECT_TRUE (game.ensureAudio());
    EXPECT_EQ (output.opens.load(), 1);

    // Hiding the page closes the device; so does switching the sound off.
    game.setVisible (false);
    EXPECT_FALSE (game.audio.isOpen());
    EXPECT_FALSE (output.isRunning());
    EXPECT_TRUE (game.ensureAudio());
    EXPECT_TRUE (output.isRunning());
    test::click (game.soundToggle);
    EXPECT_FALSE (game.soundToggle.getToggleState());
    EXPECT_FALSE (game.audio.isOpen());
    EXPECT_FALSE (output.isRunning());
    EXPECT_TRUE (game.audio.deviceName().isEmpty());
}

TEST (BreakGameSound, SyncAudioWritesTheWordsTheDeviceReads)
{
    GamePage page;
    auto& game = page.game;
    auto& synth = game.audio.synth;
    game.musicToggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (synth.music.load());
    game.volume.setValue (55.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (synth.volume.load(), 0.55f);
    game.maze.level = 7;
    game.syncAudio();
    EXPECT_EQ (synth.level.load(), 7);
    // A headless page is not showing: its run never counts as active.
    page.start();
    EXPECT_FALSE (synth.active.load());
}
} // namespace
} // namespace talvery
