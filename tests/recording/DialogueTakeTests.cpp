/*
 * Tests adding an audio file as a take on one line of a saved dialogue session. A successful add
 * writes a 24-bit WAV into the session's ".takes" folder, appends and selects it, clears approval,
 * raises the revision and the generation, and saves the session. TakeFixture first saves the
 * sample session and a short WAV. Each test then calls addDialogueTake and checks the in-memory
 * session, the re-read file, the takes folder and the take's format as reported by soxi. Every
 * failure must leave the session, the saved bytes and the takes folder as they were.
 */
#include "recording/DialogueExport.h"
#include "recording/DialogueSession.h"

#include "DialogueTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

namespace talvery::recording
{
namespace
{
using namespace talvery::recording::testing;

// Turns a Result into one string, so EXPECT_EQ prints the error message itself when a call fails;
// success compares as "ok".
juce::String message (const juce::Result& result) { return result.wasOk() ? juce::String ("ok") : result.getErrorMessage(); }

// Returns the command's trimmed output, or a marker that names the program if it could not be
// started.
juce::String runCapture (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return "<could not start " + command[0] + ">";
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return output.trim();
}

// A saved session with a short WAV to add as a take.
struct TakeFixture
{
    // The session must already be saved before addDialogueTake can save into it. The source is
    // 4800 mono samples at 48 kHz, so 0.1 s.
    TakeFixture()
    {
        session = sampleSession();
        EXPECT_EQ (message (saveDialogueSession (file, session)), "ok");
        writeWav (source, testAudio (1, 4800), 48000.0, 24);
    }

    // Lists files and folders alike, without recursion, so any leftover staging file or folder in
    // the takes folder is counted.
    juce::StringArray takeFiles() const
    {
        juce::StringArray names;
        for (const auto& f : takes.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        return names;
    }

    SessionFolder folder;
    // Made through folder.file, so its save lock file is deleted along with the fixture.
    juce::File file = folder.file ("Scene 1.tvsession");
    juce::File takes = folder.temp.file ("Scene 1.takes");
    juce::File source = folder.temp.file ("source.wav");
    DialogueSession session;
};

TEST (DialogueTakes, TakePathsStayInTheTakesFolder)
{
    TempFolder temp;
    const auto sessionFile = temp.file ("Scene 1.tvsession");
    const auto name = hexName (0xbeef) + ".wav";
    // A 32-digit lower-case hex name plus ".wav" resolves inside "Scene 1.takes", next to the
    // session file.
    EXPECT_EQ (dialogueTakePath (sessionFile, name), temp.folder.getChildFile ("Scene 1.takes").getChildFile (name));
    // An upper-case session extension still leads to the same takes folder.
    EXPECT_EQ (dialogueTakePath (temp.file ("Scene 1.TVSESSION"), name).getParentDirectory().getFileName(), "Scene 1.takes");
    // Upper-case hex digits, a parent step or a missing session file each give an empty File
    // instead of a path.
    EXPECT_EQ (dialogueTakePath (sessionFile, hexName (0xbeef).toUpperCase() + ".wav"), juce::File());
    EXPECT_EQ (dialogueTakePath (sessionFile, "../x.wav"), juce::File());
    EXPECT_EQ (dialogueTakePath (sessionFile, "../" + name), juce::File());
    EXPECT_EQ (dialogueTakePath (juce::File(), name), juce::File());
}

TEST (DialogueTakes, AFlacBecomesA24BitWavTakeAtItsRateAndWidth)
{
    TakeFixture f;
    const auto flac = f.folder.temp.file ("source.flac");
    juce::FlacAudioFormat format;
    writeAudioFile (format, flac, testAudio (2, 9600), 96000.0, 24);

    // Approving the line and setting revision 4 lets the add be seen to clear approval and raise
    // the revision to 5.
    f.session.lines[1].approved = true;
    f.session.lines[1].revision = 4;
    const auto before = f.session;
    ASSERT_EQ (message (addDialogueTake (f.file, f.session, 1, flac, {})), "ok");

    const auto& line = f.session.lines[1];
    ASSERT_EQ (line.takes.size(), 1);
    // The line had no takes before, so the new take is at index 0 and is selected.
    EXPECT_EQ (line.selectedTake, 0);
    EXPECT_FALSE (line.approved);
    EXPECT_EQ (line.revision, 5);
    EXPECT_TRUE (validTake (line.takes[0]));
    EXPECT_TRUE (line.takes[0].endsWith (".wav"));
    EXPECT_EQ (f.session.generation, before.generation + 1);

    // What the file on disk says is what the caller now holds.
    DialogueSession read;
    ASSERT_EQ (message (readDialogueSession (f.file, read)), "ok");
    expectSameSession (read, f.session);

    const auto take = dialogueTakePath (f.file, line.takes[0]);
    ASSERT_TRUE (take.existsAsFile());
    // Exactly one entry remains in the takes folder: the take itself, with nothing left from
    // staging.
    EXPECT_EQ (f.takeFiles(), juce::StringArray (line.takes[0]));
    ASSERT_STRNE (TALVERY_SOXI, "") << "soxi is needed (sox; tools/setup.sh installs it)";
    // soxi reads the rate, channels, bits, type and per-channel sample count, showing 96 kHz
    // stereo with 9600 samples kept and written at 24 bits.
    EXPECT_EQ (runCapture ({ TALVERY_SOXI, "-r", take.getFullPathName() }), "96000");
    EXPECT_EQ (runCapture ({ TALVERY_SOXI, "-c", take.getFullPathName() }), "2");
    EXPECT_EQ (runCapture ({ TALVERY_SOXI, "-b", take.getFullPathName() }), "24");
    EXPECT_EQ (runCapture ({ TALVERY_SOXI, "-t", take.getFullPathName() }), "wav");
    EXPECT_EQ (runCapture ({ TALVERY_SOXI, "-s", take.getFullPathName() }), "9600");
}

TEST (DialogueTakes, AnMp3BecomesAWavTakeOfItsSamplesThatAuditions)
{
    TakeFixture f;
    const auto mp3 = f.folder.temp.file ("guard.mp3");
    // 33075 samples at 44.1 kHz is 0.75 s, encoded at 160 kbit/s.
    ASSERT_TRUE (encodeMp3 (mp3, musicAudio (2, 33075, 44100.0), 44100.0, { "-b", "160" }));
    juce::String error;
    const auto decoded = load (mp3, error, {}, 0);
    ASSERT_NE (decoded, nullptr) << error;
    // The decoded length equals the encoded one, so the per-sample comparison below lines up.
    ASSERT_EQ (decoded->audio.getNumSamples(), 33075);

    ASSERT_EQ (message (addDialogueTake (f.file, f.session, 1, mp3, {})), "ok");
    const auto& line = f.session.lines[1];
    ASSERT_EQ (line.takes.size(), 1);
    EXPECT_TRUE (line.takes[0].endsWith (".wav"));

    // The take holds the MP3's samples, at its rate and width, to 24 bits.
    const auto take = load (dialogueTakePath (f.file, line.takes[0]), error, {}, 0);
    ASSERT_NE (take, nullptr) << error;
    EXPECT_EQ (take->sampleRate, 44100.0);
    ASSERT_EQ (take->audio.getNumChannels(), 2);
    ASSERT_EQ (take->audio.getNumSamples(), 33075);
    // One 24-bit step is 2^-23, about 1.2e-7, so a tolerance of 1e-6 allows the take's rounding to
    // 24 bits and nothing more.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 33075; ++i)
            ASSERT_NEAR (take->audio.getSample (c, i), decoded->audio.getSample (c, i), 1.0e-6f) << c << " " << i;

    const auto clips = dialogueAuditions (f.file, f.session, 1, error, {});
    ASSERT_NE (clips[0], nullptr) << error;
    for (const auto& clip : clips)
    {
        ASSERT_NE (clip, nullptr);
        EXPECT_EQ (clip->sampleRate, 44100.0);
        // Each audition is the 33075-sample take plus 88200 samples (2 s at 44.1 kHz), so 121275
        // samples in all.
        EXPECT_EQ (clip->audio.getNumSamples(), 33075 + 2 * 44100);
        // The first 33075 samples of channel 0 are not silent, so the take's audio sits at the
        // start of each clip.
        EXPECT_GT (clip->audio.getRMSLevel (0, 0, 33075), 0.01f);
    }
}

TEST (DialogueTakes, ThirtyTwoTakesAtMost)
{
    TakeFixture f;
    auto& line = f.session.lines[1];
    // 31 names are added with no files behind them and saved, so the real add below writes the
    // only file.
    for (int i = 0; i < 31; ++i)
        line.takes.add (hexName (0x100 + i) + ".wav");
    line.selectedTake = 3;
    ASSERT_EQ (message (saveDialogueSession (f.file, f.session)), "ok");

    ASSERT_EQ (message (addDialogueTake (f.file, f.session, 1, f.source, {})), "ok");
    EXPECT_EQ (f.session.lines[1].takes.size(), 32);
    // The 32nd take is selected, replacing the earlier selection of 3.
    EXPECT_EQ (f.session.lines[1].selectedTake, 31);
    EXPECT_EQ (f.takeFiles().size(), 1);

    const auto full = f.session;
    // A 33rd add is refused with this message before any file is written.
    EXPECT_EQ (message (addDialogueTake (f.file, f.session, 1, f.source, {})), "This line already has 32 takes.");
    expectSameSession (f.session, full);
    EXPECT_EQ (f.takeFiles().size(), 1);
}

TEST (DialogueTakes, FailuresLeaveTheSessionAndNoNewTakeFile)
{
    TakeFixture f;
    const auto original = f.session;
    const auto onDisk = talvery::test::readBytes (f.file);

    // The session has two lines, so -1 and 2 both fall outside the valid indexes.
    for (const int index : { -1, 2 })
        EXPECT_EQ (message (addDialogueTake (f.file, f.session, index, f.source, {})), "Select a dialogue line.") << index;

    // The source cannot be read: load's own message.
    const auto noise = f.folder.temp.file ("noise.wav");
    // A RIFF header with no audio after it.
    talvery::test::writeBytes (noise, "RIFF....not audio");
    const auto loadFailure = message (addDialogueTake (f.file, f.session, 0, noise, {}));
    EXPECT_NE (loadFailure, "ok");
    juce::String error;
    EXPECT_EQ (load (noise, error, {}, 0), nullptr);
    // The add passes load's error message through unchanged.
    EXPECT_EQ (loadFailure, error);

    // A cancel once the take file is written: it goes again.
    auto cancelAfterStaging = [&] { return ! f.takes.findChildFiles (juce::File::findFiles, false, "*.wav").isEmpty(); };
    EXPECT_EQ (message (addDialogueTake (f.file, f.session, 0, f.source, cancelAfterStaging)), "Cancelled.");
    // A cancel while decoding.
    EXPECT_EQ (message (addDialogueTake (f.file, f.session, 0, f.source, [] { return true; })), "Cancelled.");

    // Another copy saved meanwhile: the save refuses and the take goes.
    auto other = f.session;
    other.lines[0].text = "Saved elsewhere";
    ASSERT_EQ (message (saveDialogueSession (f.file, other)), "ok");
    const auto afterOther = talvery::test::readBytes (f.file);
    EXPECT_EQ (message (addDialogueTake (f.file, f.session, 0, f.source, {})), "Session changed on disk. Reopen it before saving.");
    EXPECT_EQ (talvery::test::readBytes (f.file), afterOther);

    expectSameSession (f.session, original);
    EXPECT_TRUE (f.takeFiles().isEmpty()) << f.takeFiles().joinIntoString (", ");
    // The other copy's save really did change the file, so the byte check above shows a refusal
    // and not a file that was never touched.
    EXPECT_NE (afterOther, onDisk);
}
} // namespace
} // namespace talvery::recording
