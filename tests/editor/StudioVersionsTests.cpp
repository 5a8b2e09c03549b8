// The file studio's versions (keep, trim, normalise, render) and the export of
// the selection: what each writes, what it names it, and that nothing existing
// is ever replaced.
#include "editor/StudioFixture.h"

#include <regex>

namespace talvery::test
{
namespace
{
using Page = ui::FileStudio::Page;

// `[a-z-]+-<stamp>.wav` with the stamp's shape.
bool isVersionOf (const juce::File& file, const juce::String& name)
{
    // regex_match must match the whole rest of the name, so "take-trimmed-trimmed-…" is no version
    // of "take-trimmed": its rest starts with "-trimmed" where digits must be.
    static const std::regex stamp ("-[0-9]{8}-[0-9]{6}-[0-9a-f]{8}\\.wav");
    const auto fileName = file.getFileName();
    return fileName.startsWith (name)
           && std::regex_match (fileName.substring (name.length()).toStdString(), stamp);
}

std::shared_ptr<recording::AudioClip> loadClip (const juce::File& file)
{
    juce::String error;
    auto clip = recording::load (file, error, {}, 0);
    // EXPECT rather than ASSERT, so a failed load hands nullptr back and each caller asserts on
    // it.
    EXPECT_NE (clip, nullptr) << error;
    return clip;
}

// Every sample of `part` equals `whole` from `offset` on, on every channel.
bool samePart (const juce::AudioBuffer<float>& whole, int offset, const juce::AudioBuffer<float>& part)
{
    // Only part's channels and length are walked; whole must have at least those channels and
    // offset + part's length samples, and every sample must match exactly.
    for (int c = 0; c < part.getNumChannels(); ++c)
        for (int i = 0; i < part.getNumSamples(); ++i)
            if (part.getSample (c, i) != whole.getSample (c, offset + i))
                return false;
    return true;
}

// A stereo clip at 48 kHz: `level` everywhere, `burst` over [from, to).
std::shared_ptr<recording::AudioClip> levelClip (int samples, float level, int from = 0, int to = 0, float burst = 0.0f)
{
    auto clip = std::make_shared<recording::AudioClip>();
    clip->name = "quiet";
    clip->audio.setSize (2, samples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            clip->audio.setSample (c, i, ((i & 1) != 0 ? -1.0f : 1.0f) * (i >= from && i < to ? burst : level));
    recording::peaks (*clip);
    return clip;
}

TEST (StudioVersions, KeepSelectionTwiceCutsTheSecondFromTheFirstAndTheSourceStaysAsItWas)
{
    StudioPage s;
    s.page->showPage (Page::files);
    const auto source = writeTestWav (s.folder.child ("in/take.wav"), 48000.0, 2, 1.0);
    // A fixed past time makes any rewrite of the source show up as a changed modification time.
    source.setLastModificationTime (juce::Time (2020, 1, 2, 3, 4));
    const auto bytes = readBytes (source);
    const auto modified = source.getLastModificationTime();
    s.page->importFile (source);
    s.finishJob();
    // The parts are compared against the clip as imported, not against the file on disk.
    const auto original = s.document().clip;

    s.document().selection = { 4800, 24000 };
    click (s.page->keepSelection);
    s.finishJob();
    const auto first = juce::File (s.document().currentFile);
    EXPECT_TRUE (isVersionOf (first, "take-trimmed")) << first.getFileName();
    EXPECT_EQ (first.getParentDirectory(), s.folder.child ("Versions"));
    EXPECT_EQ (s.page->status.getText(), "New version saved. Original preserved: " + first.getFileName());
    // The selection is reset to the whole new version: 24000 − 4800 = 19200 samples.
    EXPECT_EQ (s.document().selection, juce::Range<int> (0, 19200));
    EXPECT_EQ (s.document().lastExport, first.getFullPathName());
    EXPECT_TRUE (s.inHistory (first));
    const auto firstFile = loadClip (first);
    ASSERT_NE (firstFile, nullptr);
    EXPECT_EQ (firstFile->audio.getNumSamples(), 19200);
    EXPECT_TRUE (samePart (original->audio, 4800, firstFile->audio));

    s.document().selection = { 100, 1100 };
    click (s.page->keepSelection);
    s.finishJob();
    const auto second = juce::File (s.document().currentFile);
    EXPECT_TRUE (isVersionOf (second, "take-trimmed-trimmed")) << second.getFileName();
    const auto secondFile = loadClip (second);
    ASSERT_NE (secondFile, nullptr);
    EXPECT_EQ (secondFile->audio.getNumSamples(), 1000);
    // The second cut is [100, 1100) of a version that starts at 4800 in the original, so it starts
    // at 4900 and is 1000 samples long.
    EXPECT_TRUE (samePart (original->audio, 4900, secondFile->audio));
    EXPECT_EQ (s.document().selection, juce::Range<int> (0, 1000));

    EXPECT_EQ (readBytes (source), bytes);
    EXPECT_EQ (source.getLastModificationTime(), modified);
    EXPECT_TRUE (first.existsAsFile());
}

TEST (StudioVersions, TrimEdgeSilenceKeepsTheLoudPartWidenedBy10msOrWritesNothing)
{
    {
        SCOPED_TRACE ("a selection that never reaches -50 dB");
        StudioPage s;
        // 20·log10(0.001) = −60 dB, under the −50 dB threshold named in the trace.
        const auto clip = levelClip (48000, 0.001f); // -60 dBFS
        s.document().clip = clip;
        s.document().selection = { 1000, 40000 };
        click (s.page->trimSilence);
        s.finishJob();
        EXPECT_EQ (s.page->status.getText(), "Selection is silent; original retained.");
        // A silent selection writes nothing and leaves the clip and the selection as they were.
        EXPECT_FALSE (s.folder.child ("Versions").exists());
        EXPECT_EQ (s.document().clip, clip);
        EXPECT_EQ (s.document().selection, juce::Range<int> (1000, 40000));
    }
    {
        SCOPED_TRACE ("a burst inside quiet edges");
        StudioPage s;
        s.document().clip = levelClip (48000, 0.001f, 20000, 30000, 0.5f);
        s.document().selection = { 1000, 40000 };
        click (s.page->trimSilence);
        s.finishJob();
        const auto version = juce::File (s.document().currentFile);
        EXPECT_TRUE (isVersionOf (version, "quiet-trimmed")) << version.getFileName();
        const auto written = loadClip (version);
        ASSERT_NE (written, nullptr);
        // The 10000-sample burst at [20000, 30000) is widened by 480 samples (10 ms at 48 kHz) on
        // each side: 10960 samples, starting at 19520.
        EXPECT_EQ (written->audio.getNumSamples(), 10000 + 2 * 480);
        // Samples 480 and 479 are the first burst sample and the last quiet one; the alternating
        // sign is why abs() is used.
        EXPECT_NEAR (std::abs (written->audio.getSample (0, 480)), 0.5f, 1.0e-6f);
        EXPECT_NEAR (std::abs (written->audio.getSample (0, 479)), 0.001f, 1.0e-6f);
    }
}

TEST (StudioVersions, NormalisePeaksAtMinusOneDbWithinOne24BitStep)
{
    StudioPage s;
    // The single peak of −0.25 sits at sample 2000, and every other sample is ±0.1.
    s.document().clip = levelClip (4800, 0.1f, 2000, 2001, -0.25f);
    s.document().selection = { 0, 4800 };
    click (s.page->normalise);
    s.finishJob();
    const auto version = juce::File (s.document().currentFile);
    EXPECT_TRUE (isVersionOf (version, "quiet-normalised")) << version.getFileName();
    const auto written = loadClip (version);
    ASSERT_NE (written, nullptr);
    // −1 dB is 10^(−1/20) ≈ 0.8912509, and the tolerance 1/8388608 is one 24-bit step.
    EXPECT_NEAR (written->audio.getMagnitude (0, written->audio.getNumSamples()), 0.8912509f, 1.0f / 8388608.0f);
    // The gain 0.8912509 / 0.25 ≈ 3.565 lifts the 0.1 samples to about 0.3565; sample 0 is even,
    // so it stays positive.
    EXPECT_NEAR (written->audio.getSample (1, 0), 0.1f * 0.8912509f / 0.25f, 1.0f / 8388608.0f);
}

TEST (StudioVersions, RenderCurrentFxCutsALongNameTo100CharactersBeforeTheStamp)
{
    StudioPage s;
    s.page->tail.setValue (0.0);
    // "abcdefghij" twelve times makes a 120-character name.
    const auto name = juce::String::repeatedString ("abcdefghij", 12);
    s.document().clip = clipOf (4800, name);
    s.document().selection = { 0, 4800 };
    click (s.page->renderFx);
    s.finishJob();

    const auto version = juce::File (s.document().currentFile);
    EXPECT_TRUE (isVersionOf (version, name.substring (0, 100))) << version.getFileName();
    // The clip is renamed with "-FX" (123 characters), but the file name is cut to 100 before the
    // stamp, which cuts off the "-FX".
    EXPECT_FALSE (version.getFileName().contains ("-FX"));
    EXPECT_EQ (s.page->status.getText(), "New version saved. Original preserved: " + version.getFileName());
    ASSERT_NE (s.document().clip, nullptr);
    EXPECT_EQ (s.document().clip->name, name + "-FX");
    EXPECT_EQ (s.document().clip->audio.getNumSamples(), 4800); // no tail
    EXPECT_EQ (s.document().selection, juce::Range<int> (0, 4800));
}

TEST (StudioVersions, AFailedVersionOrAnEmptySelectionLeavesTheDocument)
{
    StudioPage s;
    const auto clip = clipOf (4800, "take");
    s.document().clip = clip;
    s.document().currentFile = s.folder.child ("take.wav").getFullPathName();

    // An empty selection starts no job at all.
    s.document().selection = { 300, 300 };
    click (s.page->keepSelection);
    EXPECT_FALSE (s.page->isJobActive());

    // A file where the "Versions" folder belongs: the writer cannot create it.
    s.folder.child ("Versions").replaceWithText ("in the way");
    s.document().selection = { 100, 2000 };
    click (s.page->keepSelection);
    s.finishJob();
    // The failure shows some message, but not the success one.
    EXPECT_FALSE (s.page->status.getText().startsWith ("New version saved"));
    EXPECT_TRUE (s.page->status.getText().isNotEmpty());
    EXPECT_EQ (s.document().clip, clip);
    EXPECT_EQ (s.document().selection, juce::Range<int> (100, 2000));
    EXPECT_EQ (s.document().currentFile, s.folder.child ("take.wav").getFullPathName());
    EXPECT_TRUE (s.document().lastExport.isEmpty());
}

TEST (StudioExport, TheLoadedSourceIsNeverReplaced)
{
    StudioPage s;
    const auto source = writeTestWav (s.folder.child ("take.wav"), 48000.0, 1, 0.5);
    const auto bytes = readBytes (source);
    s.page->importFile (source);
    s.finishJob();
    const auto clip = s.document().clip;

    s.document().selection = { 0, 1000 };
    s.page->exportSelectionTo (source);
    s.finishJob();
    EXPECT_EQ (s.page->status.getText(), "Destination exists. Choose a new filename; nothing overwritten.");
    EXPECT_EQ (readBytes (source), bytes);
    EXPECT_EQ (s.document().clip, clip);
    EXPECT_TRUE (s.document().lastExport.isEmpty());
    // Only take.wav is left in the folder, so the refused export leaves no partial or renamed file
    // behind.
    EXPECT_EQ (s.folder.listing(), juce::StringArray ("take.wav"));
}

TEST (StudioExport, WritesAWavOfTheSelectionAtTheMomentTheDialogCloses)
{
    StudioPage s;
    const auto clip = clipOf (48000, "take");
    s.document().clip = clip;
    s.document().currentFile = s.folder.child ("take.wav").getFullPathName();
    s.document().selection = { 0, 100 };

    // The selection changes while the dialog is open; its callback then exports.
    s.document().selection = { 1000, 3000 };
    // The selection is read when the export runs, giving 1000..3000, and the .aiff extension is
    // replaced by .wav.
    s.page->exportSelectionTo (s.folder.child ("out/take.aiff"));
    s.finishJob();

    const auto target = s.folder.child ("out/take.wav");
    EXPECT_EQ (s.page->status.getText(), "Exported " + target.getFullPathName());
    EXPECT_FALSE (s.folder.child ("out/take.aiff").exists());
    EXPECT_EQ (s.document().lastExport, target.getFullPathName());
    EXPECT_EQ (s.document().clip, clip);
    EXPECT_EQ (s.document().selection, juce::Range<int> (1000, 3000));
    // An export doesn't switch the document to the new file, unlike a version.
    EXPECT_EQ (s.document().currentFile, s.folder.child ("take.wav").getFullPathName());

    const auto written = loadClip (target);
    ASSERT_NE (written, nullptr);
    // 3000 − 1000 = 2000 samples; every 97th one is compared within one 24-bit step of the clip at
    // offset 1000.
    ASSERT_EQ (written->audio.getNumSamples(), 2000);
    for (int i = 0; i < 2000; i += 97)
        EXPECT_NEAR (written->audio.getSample (1, i), clip->audio.getSample (1, 1000 + i), 1.0f / 8388608.0f) << i;

    // The next "Drag WAV to DAW" offers the export.
    s.page->timerCallback();
    // The tick updates the button from the new lastExport.
    EXPECT_TRUE (s.page->dragExport.isEnabled());
}

TEST (StudioExport, TheDialogNeedsAClipAndNoJob)
{
    StudioPage s;
    s.page->chooseExport();
    EXPECT_EQ (s.page->chooser, nullptr);

    s.document().clip = clipOf (480);
    // The step waits until allowed exceeds 0, so the job stays active while chooseExport is tried.
    s.startSteps (1);
    s.page->chooseExport();
    EXPECT_EQ (s.page->chooser, nullptr);
    // Letting the one step run lets the job end, so finishJob can return.
    s.allowed = 1;
    s.finishJob();
}
} // namespace
} // namespace talvery::test
