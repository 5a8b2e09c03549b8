// The readers the editor and its pages reach, with a FIFO, a link to
// /dev/zero, a folder or a socket at the path they are given: each is refused
// at once with its own message, on the message thread and in a page's job,
// and a window whose job met a FIFO still closes at once.
#include "core/PresetStore.h"
#include "editor/DialoguePageFixture.h"
#include "editor/Style.h"
#include "pages/PresetBrowser.h"
#include "support/BrowserLockFile.h"
#include "support/SpecialFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace talvery::test
{
namespace
{
// What one reader shows the user for the thing at `path`.
using Reader = std::function<juce::String (const juce::File& path)>;

// Runs `read` over each refused kind made at `fileName` in a fresh folder.
void expectEachRefusedAtOnce (const char* fileName, const Reader& read, const juce::String& expected)
{
    for (const auto kind : refusedSpecialFiles)
    {
        SCOPED_TRACE (nameOf (kind));
        TempFolder temp;
        const auto path = temp.child (fileName);
        ASSERT_TRUE (makeSpecialFile (kind, path));
        juce::String shown = "not called";
        EXPECT_LT (timeOf ([&] { shown = read (path); }), refusalTime);
        EXPECT_EQ (shown, expected);
    }
}

// A processor with its browser preferences in a temporary folder and a preset
// browser over it.
struct Browser
{
    Browser()
    {
        EXPECT_TRUE (processor.browserPreferences.load (folder.child ("preset-browser.json")).wasOk());
    }

    ui::PresetBrowser& open()
    {
        browser = std::make_unique<ui::PresetBrowser> (processor, [] (int) {}, [] (const Preset&) {});
        browser->setLookAndFeel (&look);
        browser->setBounds (0, 0, 1092, 658);
        return *browser;
    }

    ~Browser()
    {
        if (browser != nullptr)
            browser->setLookAndFeel (nullptr);
        browser.reset(); // saves the preferences
        browserLockFile (processor.browserPreferences.file).deleteFile();
    }

    int userEntries() const
    {
        return static_cast<int> (std::count_if (browser->entries.begin(), browser->entries.end(),
                                                [] (const auto& e) { return e.factoryIndex < 0; }));
    }

    TempFolder folder;
    FixedLook look;
    Processor processor;
    std::unique_ptr<ui::PresetBrowser> browser;
};

TEST (SpecialFileReaders, MessageThreadReadersRefuseAtOnce)
{
    const struct
    {
        const char* reader;
        const char* fileName;
        Reader read;
        juce::String expected;
    } rows[] = {
        { "skin preference", "appearance-skin.txt",
          [] (const juce::File& f) { return juce::String (static_cast<int> (ui::loadSkinPreference (f))); },
          juce::String (static_cast<int> (ui::SkinId::granat)) },
        { "preset import", "pipe.tvpreset",
          [] (const juce::File& f)
          {
              Browser b;
              auto& browser = b.open();
              browser.importPresetFile (f);
              EXPECT_TRUE (b.processor.browserPreferences.userFiles.isEmpty());
              return browser.status.getText();
          },
          "Missing or oversized preset file" },
        { "library's remembered presets", "remembered.tvpreset",
          [] (const juce::File& f)
          {
              // The special file is skipped; the good one after it is listed.
              Browser b;
              const auto good = b.folder.child ("good.tvpreset");
              EXPECT_TRUE (PresetStore::save (good, b.processor.capturePreset ("Good")).wasOk());
              EXPECT_TRUE (b.processor.browserPreferences.addUserFile (f.getFullPathName()));
              EXPECT_TRUE (b.processor.browserPreferences.addUserFile (good.getFullPathName()));
              b.open();
              return juce::String (b.userEntries());
          },
          "1" },
        { "dialogue session", "scene.tvsession",
          [] (const juce::File& f)
          {
              DialoguePage d;
              d.page->openSession (f);
              EXPECT_EQ (d.page->sessionFile, juce::File());
              return d.status();
          },
          "Missing or oversized .tvsession file." },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.reader);
        expectEachRefusedAtOnce (row.fileName, row.read, row.expected);
    }
}

// The folder walks list regular files only: a FIFO or device named like a WAV
// is neither a batch source nor a version.
TEST (SpecialFileReaders, FolderWalksListRegularFilesOnly)
{
    for (const auto kind : refusedSpecialFiles)
    {
        SCOPED_TRACE (nameOf (kind));
        StudioPage s;
        const auto sources = s.folder.child ("sources");
        ASSERT_TRUE (sources.createDirectory().wasOk());
        ASSERT_TRUE (makeSpecialFile (kind, sources.getChildFile ("voice.wav")));
        const auto output = s.folder.child ("out");
        ASSERT_TRUE (output.createDirectory().wasOk());
        EXPECT_LT (timeOf ([&] { s.page->renderWavFolder (sources, output); }), refusalTime);
        EXPECT_EQ (s.page->status.getText(), "The selected folder has no WAV files.");
        EXPECT_FALSE (s.page->worker.isThreadRunning());

        const auto versions = s.folder.child ("Versions");
        ASSERT_TRUE (versions.createDirectory().wasOk());
        const auto special = versions.getChildFile ("take.wav");
        ASSERT_TRUE (makeSpecialFile (kind, special));
        const auto kept = writeTestWav (versions.getChildFile ("kept.wav"), 48000.0, 1, 0.1);
        EXPECT_LT (timeOf ([&] { s.page->refreshHistory(); }), refusalTime);
        EXPECT_TRUE (s.inHistory (kept));
        EXPECT_FALSE (s.inHistory (special));
    }
}

// Readers that run in a page's job: the job ends at once with the reader's
// message, as the page shows it after the hand-back.
TEST (SpecialFileReaders, JobReadersRefuseAtOnce)
{
    using Start = std::function<void (ui::FileStudio&, const juce::File&)>;
    using Shown = std::function<juce::String (ui::FileStudio&)>;
    const Shown status = [] (ui::FileStudio& page) { return page.status.getText(); };
    const struct
    {
        const char* reader;
        const char* fileName;
        Start start;
        Shown shown;
        juce::String expected;
    } rows[] = {
        { "audio clip", "voice.wav", [] (ui::FileStudio& p, const juce::File& f) { p.importFile (f); }, status,
          "Unsupported or unreadable audio file." },
        { "key analysis", "backing.wav", [] (ui::FileStudio& p, const juce::File& f) { p.analyseBackingFile (f); },
          [] (ui::FileStudio& p) { return p.keyResult.getText(); }, "Choose readable mono or stereo audio at 8-192 kHz." },
        { "character profile", "hero.tvcharacter",
          [] (ui::FileStudio& p, const juce::File& f) { p.loadIdentityProfile (f); }, status,
          "Missing or oversized character profile." },
        { "scenario", "scene.json", [] (ui::FileStudio& p, const juce::File& f) { p.loadScenarioProfile (f); }, status,
          "Missing or oversized scenario file." },
    };
    for (const auto& row : rows)
    {
        StudioPage s;
        for (const auto kind : refusedSpecialFiles)
        {
            SCOPED_TRACE (juce::String (row.reader) + " / " + nameOf (kind));
            const auto path = s.folder.child (juce::String (static_cast<int> (kind)) + "-" + row.fileName);
            ASSERT_TRUE (makeSpecialFile (kind, path));
            const auto elapsed = timeOf ([&] {
                row.start (*s.page, path);
                s.finishJob();
            });
            EXPECT_LT (elapsed, refusalTime);
            EXPECT_EQ (row.shown (*s.page), row.expected);
        }
    }

    // The dialogue page's CSV import.
    DialoguePage d;
    d.openSample();
    const auto before = d.page->session.generation;
    for (const auto kind : refusedSpecialFiles)
    {
        SCOPED_TRACE (juce::String ("dialogue CSV / ") + nameOf (kind));
        const auto path = d.folder.temp.file (juce::String (static_cast<int> (kind)) + "-lines.csv");
        ASSERT_TRUE (makeSpecialFile (kind, path));
        const auto elapsed = timeOf ([&] {
            d.page->importCsv (path);
            EXPECT_TRUE (waitFor ([&d] { return ! d.page->worker.isThreadRunning(); }));
            d.page->timerCallback();
        });
        EXPECT_LT (elapsed, refusalTime);
        EXPECT_EQ (d.status(), "Select a UTF-8 CSV of up to 2 MiB.");
        EXPECT_EQ (d.page->session.generation, before);
    }
}

// An editor opened over browser preferences and a skin preference that are
// FIFOs opens at once on skin 0 with the preferences refused; its file
// studio's job meets a FIFO, and the window closes at once after it.
TEST (SpecialFileReaders, AnEditorOverFifosOpensAndClosesAtOnce)
{
    ScopedSkin skin (3);
    TempFolder temp;
    const auto preferences = temp.child ("preset-browser.json");
    ASSERT_TRUE (makeSpecialFile (SpecialFile::fifo, preferences));
    // A read that blocked would never return; building the editor itself
    // takes its own time, so only the two reads are held to the refusal time.
    auto window = std::make_unique<Window> (preferences);
    ASSERT_TRUE (makeSpecialFile (SpecialFile::fifo, window->folder.child ("appearance-skin.txt")));
    EXPECT_LT (timeOf ([&] { window->processor->browserPreferences.load (preferences); }), refusalTime);
    window->open();
    EXPECT_EQ (window->processor->browserPreferences.lastError,
               "Browser preferences invalid; file preserved. Session changes remain available.");
    EXPECT_EQ (ui::detail::selectedSkin, static_cast<std::int32_t> (ui::SkinId::granat));

    auto* studio = openEmbeddedStudio (*window);
    ASSERT_NE (studio, nullptr);
    const auto pipe = temp.child ("voice.wav");
    ASSERT_TRUE (makeSpecialFile (SpecialFile::fifo, pipe));
    studio->importFile (pipe);
    EXPECT_LT (timeOf ([&] { window->close(); }), refusalTime);
    EXPECT_TRUE (preferences.exists()) << "the refused file is left as it was";
}
} // namespace
} // namespace talvery::test
