// The file studio's dialogs on a real (virtual) desktop: titles, start folders,
// patterns and default names as the user sees them, and what their callbacks
// start once the user has chosen. The editor tests' harness makes every chooser
// JUCE's own dialog box, which a test can fill in and close, even on a desktop
// with zenity or kdialog.
#include "editor/StudioFixture.h"

namespace talvery::test
{
namespace
{
juce::FileChooserDialogBox* findDialog()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)); box != nullptr && box->isVisible())
            return box;
    return nullptr;
}

// The dialog the page opened, once it shows, or nullptr.
juce::FileChooserDialogBox* openDialog()
{
    pumpUntil ([] { return findDialog() != nullptr; });
    return findDialog();
}

// The dialog's browser, found among its descendants.
juce::FileBrowserComponent* findBrowser (juce::Component& root)
{
    if (auto* browser = dynamic_cast<juce::FileBrowserComponent*> (&root))
        return browser;
    for (auto* child : root.getChildren())
        if (auto* browser = findBrowser (*child))
            return browser;
    return nullptr;
}

// Closes the dialog with `result` and waits until it is gone: the page has its
// answer by then (the box is deleted right after its callback).
void close (juce::FileChooserDialogBox& box, int result)
{
    juce::Component::SafePointer<juce::Component> open (&box);
    box.exitModalState (result);
    EXPECT_TRUE (pumpUntil ([&open] { return open == nullptr; }));
}

// Closes the dialog as the user's "OK" would.
void accept (juce::FileChooserDialogBox& box) { close (box, 1); }

void finishLong (StudioPage& s)
{
    for (int i = 0; i < 60000 && s.page->worker.isThreadRunning(); ++i)
        juce::Thread::sleep (1);
    s.page->timerCallback();
}

TEST (DesktopStudioDialogs, ExportOffersANewWavAndExportsTheSelectionOfTheMomentItCloses)
{
    StudioPage s;
    const auto clip = clipOf (48000, "voice: take");
    s.document().clip = clip;
    s.document().selection = { 0, 100 };

    s.page->chooseExport();
    auto* box = openDialog();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Export selection as 24-bit WAV (new file)");
    auto* browser = findBrowser (*box);
    ASSERT_NE (browser, nullptr);
    EXPECT_TRUE (browser->isSaveMode());
    EXPECT_EQ (browser->getRoot(), s.folder.get());
    EXPECT_EQ (browser->getSelectedFile (0), s.folder.child (juce::File::createLegalFileName ("voice: take") + "-export.wav"));
    EXPECT_TRUE (browser->isFileSuitable (s.folder.child ("x.wav")));
    EXPECT_FALSE (browser->isFileSuitable (s.folder.child ("x.aiff")));

    s.document().selection = { 1000, 2500 };
    browser->setFileName ("mine.aiff");
    accept (*box);
    ASSERT_TRUE (s.page->isJobActive());
    s.finishJob();
    EXPECT_EQ (s.page->status.getText(), "Exported " + s.folder.child ("mine.wav").getFullPathName());
    juce::String error;
    const auto written = recording::load (s.folder.child ("mine.wav"), error, {}, 0);
    ASSERT_NE (written, nullptr) << error;
    EXPECT_EQ (written->audio.getNumSamples(), 1500);
}

TEST (DesktopStudioDialogs, AFolderBatchAsksForTheSourceThenTheOutputNamedAfterThePreset)
{
    StudioPage s;
    s.page->tail.setValue (0.0);
    s.processor.currentPresetName = "Warm Radio";
    const auto in = s.folder.child ("sets/in");
    writeTestWav (in.getChildFile ("b.wav"), 24000.0, 1, 0.02);
    writeTestWav (in.getChildFile ("a.wav"), 24000.0, 1, 0.02);
    const auto out = s.folder.child ("out");
    out.createDirectory();

    s.page->chooseBatchFolder();
    auto* first = openDialog();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getName(), "Choose a folder containing WAV files");
    auto* browser = findBrowser (*first);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getRoot(), s.folder.get());
    browser->setRoot (in);
    accept (*first);

    auto* second = openDialog();
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->getName(), juce::String (juce::CharPointer_UTF8 ("Choose batch export folder \xc2\xb7 Warm Radio")));
    browser = findBrowser (*second);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getRoot(), s.folder.child ("sets"));
    browser->setRoot (out);
    accept (*second);

    ASSERT_TRUE (s.page->isJobActive());
    finishLong (s);
    const auto batches = out.findChildFiles (juce::File::findDirectories, false, "Batch-*");
    ASSERT_EQ (batches.size(), 1);
    EXPECT_TRUE (batches[0].getChildFile ("001-a-FX.wav").existsAsFile());
    EXPECT_TRUE (batches[0].getChildFile ("002-b-FX.wav").existsAsFile());
}

TEST (DesktopStudioDialogs, TheFileDialogsOfTheBatchAndTheKeyTakeAudioFromTheStudioFolder)
{
    StudioPage s;
    const struct
    {
        std::function<void()> open;
        const char* title;
    } cases[] {
        { [&s] { s.page->chooseBatch(); }, "Batch render with current FX (up to 64 files)" },
        { [&s] { s.page->chooseBackingFile(); }, "Choose backing audio" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        c.open();
        auto* box = openDialog();
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getName(), c.title);
        auto* browser = findBrowser (*box);
        ASSERT_NE (browser, nullptr);
        EXPECT_FALSE (browser->isSaveMode());
        EXPECT_EQ (browser->getRoot(), s.folder.get());
        for (const char* name : { "a.wav", "a.mp3", "a.flac", "a.aif", "a.aiff" })
            EXPECT_TRUE (browser->isFileSuitable (s.folder.child (name))) << name;
        EXPECT_FALSE (browser->isFileSuitable (s.folder.child ("a.ogg")));
        close (*box, 0); // cancelled: nothing starts
        EXPECT_FALSE (s.page->isJobActive());
    }

    // Choosing a backing track starts its analysis.
    const auto backing = writeTestWav (s.folder.child ("bed.wav"), 44100.0, 2, 1.0);
    s.page->chooseBackingFile();
    auto* box = openDialog();
    ASSERT_NE (box, nullptr);
    findBrowser (*box)->setFileName ("bed.wav");
    accept (*box);
    EXPECT_TRUE (s.page->isJobActive());
    EXPECT_EQ (s.page->keyResult.getText(), "Analyzing bed.wav...");
    s.finishJob();
}

TEST (DesktopStudioDialogs, ADialogLeftOpenWhenThePageGoesDoesNothing)
{
    auto s = std::make_unique<StudioPage>();
    s->document().clip = clipOf (4800, "take");
    s->document().selection = { 0, 4800 };
    s->page->chooseExport();
    ASSERT_NE (openDialog(), nullptr);
    const auto folder = s->folder.get().getFullPathName();
    s.reset();
    EXPECT_TRUE (pumpUntil ([] { return findDialog() == nullptr; }));
    EXPECT_FALSE (juce::File (folder).exists());
}
} // namespace
} // namespace talvery::test
