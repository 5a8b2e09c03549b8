// The file studio's batch render: the 64-file limit, the folder listing and its
// natural order, the numbering, the settings file, the report's exact bytes,
// cancelling and an export failure.
#include "core/PresetStore.h"
#include "editor/StudioFixture.h"
#include "recording/ClipFixtures.h"
#include "support/FileSizeLimit.h"

#include <chrono>
#include <unistd.h>

namespace talvery::test
{
namespace
{
// A batch renders through the engine: allow it longer than `finishJob`.
void finishBatch (StudioPage& s)
{
    // The wait is up to 120000 sleeps of 1 ms, about two minutes at least, because a batch reads
    // and renders every source through the engine before the thread ends.
    for (int i = 0; i < 120000 && s.page->worker.isThreadRunning(); ++i)
        juce::Thread::sleep (1);
    // ASSERT_FALSE returns only from this helper, so a batch still running leaves the caller's
    // test going with no hand-back tick.
    ASSERT_FALSE (s.page->worker.isThreadRunning());
    // The fixture stopped the page's timer, so this single tick is the only thing that hands the
    // finished job's status and outputs to the page.
    s.page->timerCallback();
}

// A short mono WAV at 24 kHz.
juce::File source (const juce::File& file, int samples = 480)
{
    // One channel, so the default 480 samples last 20 ms at 24 kHz; the sine steps 0.05 radians a
    // sample at amplitude 0.3, so the file is never silent.
    juce::AudioBuffer<float> audio (1, samples);
    for (int i = 0; i < samples; ++i)
        audio.setSample (0, i, 0.3f * std::sin (static_cast<float> (i) * 0.05f));
    return writeWav (file, audio, 24000.0);
}

// The one batch folder the page made under `parent`.
juce::File batchFolderIn (const juce::File& parent)
{
    // The search is not recursive and must find exactly one "Batch-*" folder, so each render in a
    // test needs its own parent folder; on failure an empty File is returned and later checks fail
    // on missing files instead of crashing.
    const auto found = parent.findChildFiles (juce::File::findDirectories, false, "Batch-*");
    EXPECT_EQ (found.size(), 1);
    return found.isEmpty() ? juce::File() : found.getFirst();
}

// The WAV files of a folder, sorted, one space apart.
juce::String wavNames (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.wav"))
        names.add (f.getFileName());
    // The sort is case-sensitive; the outputs' zero-padded numeric prefixes keep this order equal
    // to batch order up to 999 files, and an empty folder gives "".
    names.sort (false);
    return names.joinIntoString (" ");
}

TEST (StudioBatch, PickedFilesAreLimitedTo64WithoutAnOutputFolder)
{
    StudioPage s;
    juce::Array<juce::File> files;
    // None of these files exists; the 65-file refusal comes from the count alone, before anything
    // is read.
    for (int i = 0; i < 65; ++i)
        files.add (s.folder.child ("in/" + juce::String (i) + ".wav"));

    s.page->renderBatch (files, {});
    EXPECT_FALSE (s.page->isJobActive());
    EXPECT_EQ (s.page->status.getText(), "Choose at most 64 files, or use Batch WAV folder.");
    EXPECT_FALSE (s.folder.child ("Batch").exists());

    // 64 start; a cancel before the first source still leaves the settings and the report.
    files.removeLast();
    s.page->renderBatch (files, {});
    ASSERT_TRUE (s.page->isJobActive());
    // Cancelling right after the start may land before the first source is read; the settings file
    // and the report must still be written, and no WAV is.
    s.page->worker.signalThreadShouldExit();
    finishBatch (s);
    const auto batch = batchFolderIn (s.folder.get());
    EXPECT_TRUE (batch.getFileName().startsWith ("Batch-"));
    EXPECT_TRUE (batch.getChildFile ("settings.tvpreset").existsAsFile());
    EXPECT_TRUE (batch.getChildFile ("report.txt").existsAsFile());
    EXPECT_EQ (wavNames (batch), "");
}

TEST (StudioBatch, AFolderOf200WavsRendersEveryOneInNaturalOrder)
{
    StudioPage s (true);
    // A zero tail keeps each output at its source's 64 samples; the default 3 s tail would add
    // 72000 samples to each of 200 renders.
    s.page->tail.setValue (0.0);
    const auto in = s.folder.child ("in");
    // Files are written from 200 down to 1 so creation order can't pass for the natural order,
    // which puts s2 before s10 although "s10" < "s2" as plain text.
    for (int i = 200; i >= 1; --i)
        source (in.getChildFile ("s" + juce::String (i) + ".wav"), 64);
    const auto out = s.folder.child ("out");
    out.createDirectory();

    s.page->renderWavFolder (in, out);
    finishBatch (s);
    const auto batch = batchFolderIn (out);
    juce::StringArray expected;
    for (int i = 1; i <= 200; ++i)
        expected.add (juce::String (i).paddedLeft ('0', 3) + "-s" + juce::String (i) + "-FX.wav");
    EXPECT_EQ (wavNames (batch), expected.joinIntoString (" "));
    // The status counts saved files over total sources and names the batch folder.
    EXPECT_EQ (s.page->status.getText(), "Batch saved 200/200 files: " + batch.getFullPathName());
}

TEST (StudioBatch, FolderListingTakesWavInAnyCaseSortedWithoutRegardToCase)
{
    StudioPage s;
    s.page->tail.setValue (0.0);
    const auto out = s.folder.child ("out");
    out.createDirectory();

    const struct
    {
        const char* folder;
        std::vector<const char*> sources;
        const char* outputs;
    } cases[] {
        { "plain", { "b10.wav", "B2.WAV" }, "001-B2-FX.wav 002-b10-FX.wav" },
        // Upper case does not sort first; hidden files count; sub-folders do not.
        { "mixed", { "b10.wav", "B2.WAV", "a3.wav", ".hidden.wav", "sub/a1.wav" },
          "001-.hidden-FX.wav 002-a3-FX.wav 003-B2-FX.wav 004-b10-FX.wav" },
    };
    // Each case writes its own input folder and renders into its own output folder, so
    // batchFolderIn finds one batch folder per case.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder);
        const auto in = s.folder.child (c.folder);
        // "sub/a1.wav" lands in a sub-folder; no output of it is expected, so the listing only
        // looks at the folder's top level.
        for (const auto* name : c.sources)
            source (in.getChildFile (name));
        // A text file sits beside the WAVs in every input folder and never produces an output.
        in.getChildFile ("a.txt").replaceWithText ("text");
        const auto into = out.getChildFile (c.folder);
        into.createDirectory();

        s.page->renderWavFolder (in, into);
        finishBatch (s);
        EXPECT_EQ (wavNames (batchFolderIn (into)), c.outputs);
    }

    // A folder holding only a text file is refused before any job starts, with the message checked
    // below.
    const auto empty = s.folder.child ("empty");
    empty.createDirectory();
    empty.getChildFile ("notes.txt").replaceWithText ("text");
    s.page->renderWavFolder (empty, out);
    EXPECT_FALSE (s.page->isJobActive());
    EXPECT_EQ (s.page->status.getText(), "The selected folder has no WAV files.");

    // Either folder missing: nothing.
    s.page->renderWavFolder (s.folder.child ("none"), out);
    // "plain" exists from the first case; here only the output folder is missing.
    s.page->renderWavFolder (s.folder.child ("plain"), s.folder.child ("none"));
    EXPECT_FALSE (s.page->isJobActive());
}

TEST (StudioBatch, AnUnreadableSourceKeepsItsPositionAndTheReportHasExactBytes)
{
    StudioPage s;
    const auto a = source (s.folder.child ("in/a.wav"));
    const auto b = s.folder.child ("in/b.wav");
    // b has a .wav name but holds text, so it fails to read; its slot 002 is still used up, which
    // is why the outputs are 001 and 003.
    b.replaceWithText ("not audio");
    const auto c = source (s.folder.child ("in/c.wav"));

    s.page->renderBatch ({ a, b, c }, {});
    finishBatch (s);
    const auto batch = batchFolderIn (s.folder.get());
    EXPECT_EQ (s.page->status.getText(), "Batch saved 2/3 files: " + batch.getFullPathName());
    EXPECT_EQ (wavNames (batch), "001-a-FX.wav 003-c-FX.wav");

    // Report lines are joined by CRLF with none after the last line; the header shows the default
    // 3.0 s tail because this test leaves the tail alone.
    const std::string expected = "Preset: Current FX\r\nTail: 3.0 s, tempo: 120.00 BPM\r\n"
                                 + (a.getFullPathName() + " -> 001-a-FX.wav\r\n").toStdString()
                                 + (b.getFullPathName() + " -> FAILED: Unsupported or unreadable audio file.\r\n").toStdString()
                                 + (c.getFullPathName() + " -> 003-c-FX.wav").toStdString();
    EXPECT_EQ (readBytes (batch.getChildFile ("report.txt")), expected);

    Preset settings;
    // The settings file saved into the batch folder loads as a preset that carries the current
    // preset's name.
    ASSERT_TRUE (PresetStore::load (batch.getChildFile ("settings.tvpreset"), settings).wasOk());
    EXPECT_EQ (settings.name, "Current FX");

    // The outputs join the history; the last one is what "Drag WAV to DAW" offers.
    EXPECT_TRUE (s.inHistory (batch.getChildFile ("001-a-FX.wav")));
    // lastExport points at the last file written (003), and no clip is loaded into the document by
    // a batch.
    EXPECT_EQ (s.document().lastExport, batch.getChildFile ("003-c-FX.wav").getFullPathName());
    EXPECT_EQ (s.document().clip, nullptr);

    // Rendered through the settings at the source's rate, with the tail.
    juce::String error;
    const auto rendered = recording::load (batch.getChildFile ("001-a-FX.wav"), error, {}, 0);
    ASSERT_NE (rendered, nullptr) << error;
    EXPECT_EQ (rendered->sampleRate, 24000.0);
    // 480 source samples plus a 3 s tail at 24000 Hz gives 480 + 72000 = 72480 samples, and the
    // rate stays the source's 24 kHz.
    EXPECT_EQ (rendered->audio.getNumSamples(), 480 + 3 * 24000);
}

TEST (StudioBatch, AnMp3SourceRendersAtItsRateAndLength)
{
    StudioPage s;
    s.page->tail.setValue (0.0);
    const auto mp3 = s.folder.child ("in/line.mp3");
    mp3.getParentDirectory().createDirectory();
    ASSERT_TRUE (recording::testing::encodeMp3 (mp3, recording::testing::musicAudio (1, 24000, 48000.0), 48000.0,
                                                { "-V", "4", "-m", "m" }));

    s.page->renderBatch ({ mp3 }, {});
    finishBatch (s);
    const auto batch = batchFolderIn (s.folder.get());
    EXPECT_EQ (s.page->status.getText(), "Batch saved 1/1 files: " + batch.getFullPathName());
    juce::String error;
    const auto rendered = recording::load (batch.getChildFile ("001-line-FX.wav"), error, {}, 0);
    ASSERT_NE (rendered, nullptr) << error;
    EXPECT_EQ (rendered->sampleRate, 48000.0);
    // With a zero tail the output must be exactly the source's 24000 samples long, at the source's
    // 48 kHz.
    EXPECT_EQ (rendered->audio.getNumSamples(), 24000);
    // An RMS above 0.01 shows the render kept the music rather than writing silence.
    EXPECT_GT (rendered->audio.getRMSLevel (0, 0, 24000), 0.01f);
}

TEST (StudioBatch, ACancelDuringTheThirdOfFiveReportsThreeSourcesAndTheCancel)
{
    StudioPage s;
    s.page->tail.setValue (0.0);
    // This name must show up both in the report header and in the saved settings.
    s.processor.currentPresetName = "Warm Radio";
    juce::Array<juce::File> files;
    // The third is ten minutes long: its reading and rendering are still under
    // way when the cancel comes, which stops them within a block.
    for (const char* name : { "1.wav", "2.wav", "3.wav", "4.wav", "5.wav" })
        files.add (source (s.folder.child (juce::String ("in/") + name), name[0] == '3' ? 24000 * 600 : 480));

    s.page->renderBatch (files, {});
    // Two finished files means the long third file is being read or rendered when the cancel
    // arrives.
    ASSERT_TRUE (waitFor ([&s] { return s.page->worker.progressDone.load() >= 2; }));
    s.page->timerCallback();
    EXPECT_EQ (s.page->status.getText(), "Rendering 2 / 5 - Cancel keeps completed files.");
    click (s.page->cancel);
    const auto stopping = std::chrono::steady_clock::now();
    finishBatch (s);
    // The cancel must stop the batch within a second even though the third file is 24000 × 600 =
    // 14.4 million samples long.
    EXPECT_LT (std::chrono::steady_clock::now() - stopping, std::chrono::seconds (1));

    const auto batch = batchFolderIn (s.folder.get());
    // The split is on "\n" only, so every line but the last keeps its "\r"; the six lines are
    // preset, tail, files 1 to 3 and the cancel line, and files 4 and 5 never appear.
    const auto lines = juce::StringArray::fromTokens (juce::String (readBytes (batch.getChildFile ("report.txt"))), "\n", {});
    ASSERT_EQ (lines.size(), 6) << lines.joinIntoString ("|");
    EXPECT_EQ (lines[0], "Preset: Warm Radio\r");
    EXPECT_TRUE (lines[2].endsWith ("1.wav -> 001-1-FX.wav\r"));
    EXPECT_TRUE (lines[3].endsWith ("2.wav -> 002-2-FX.wav\r"));
    // The interrupted third source is reported as failed under its full path; the reason after
    // "FAILED: " is not fixed.
    EXPECT_TRUE (lines[4].startsWith (files[2].getFullPathName() + " -> FAILED: "));
    EXPECT_EQ (lines[5], "CANCELLED: remaining files not processed.");
    EXPECT_EQ (s.page->status.getText(), "Batch saved 2/5 files: " + batch.getFullPathName());
    Preset settings;
    ASSERT_TRUE (PresetStore::load (batch.getChildFile ("settings.tvpreset"), settings).wasOk());
    EXPECT_EQ (settings.name, "Warm Radio");
}

// The child of the export-failure test: every file is capped at 64 KiB, which
// the settings and the report fit under and the first rendered WAV does not.
[[noreturn]] void batchUnderFileSizeLimit()
{
    StudioPage s;
    s.page->tail.setValue (0.0);
    juce::Array<juce::File> files;
    // Each source is one second, 24000 mono samples.
    for (const char* name : { "a.wav", "b.wav", "c.wav" })
        files.add (source (s.folder.child (juce::String ("in/") + name), 24000));
    // The cap is set after the sources are written, so only the batch's own writes run under it.
    limitFileSize (65536);

    s.page->renderBatch (files, {});
    finishBatch (s);
    const auto batch = batchFolderIn (s.folder.get());
    const auto report = juce::String (readBytes (batch.getChildFile ("report.txt")));
    // The report stops at the first failed export: no lines for b and c and no CANCELLED line, and
    // the header shows the 0.0 s tail set above.
    const auto expected = "Preset: Current FX\r\nTail: 0.0 s, tempo: 120.00 BPM\r\n" + files[0].getFullPathName()
                          + " -> FAILED: WAV export failed; check disk space.";
    // This goes to stderr so the parent's EXPECT_EXIT finds the "report" text it matches.
    std::fprintf (stderr, "report: %s\nmessage: %s\n", report.toRawUTF8(), s.page->status.getText().toRawUTF8());
    // The checks are folded into one flag for endChild; the parent sees only how the child exits
    // and what it printed.
    const bool passed = report == expected && wavNames (batch).isEmpty()
                        && s.page->status.getText() == "Batch saved 0/3 files: " + batch.getFullPathName();
    endChild (passed, s.folder.get());
}

TEST (StudioBatchDeathTest, AnExportFailureStopsTheBatchWithoutACancelLine)
{
    // With the threadsafe style the child re-runs the test binary instead of forking a process
    // that already has threads.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The child must exit with code 0 and print "report" on stderr for this test to pass.
    EXPECT_EXIT (batchUnderFileSizeLimit(), ::testing::ExitedWithCode (0), "report");
}
} // namespace
} // namespace talvery::test
