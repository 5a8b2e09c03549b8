// The preset browser on the message thread: one keystroke's filter over the
// 353 factory presets and 128 user presets, opening the main browser with a
// remembered view, and saving its preferences. Targets: under 5 ms per
// keystroke, under 50 ms to open, a save well under a frame (16 ms).
#include "core/Processor.h"
#include "editor/Style.h"
#include "pages/PresetBrowser.h"
#include "support/BrowserLockFile.h"

#include <benchmark/benchmark.h>

namespace
{
using talvery::ui::PresetBrowser;

// A processor whose preferences, in a fresh temporary folder, remember 128
// user preset files and a view: a search, a collection and a selection.
struct Library
{
    Library()
    {
        folder = juce::File::createTempFile ("talvery-bench");
        folder.createDirectory();
        auto& preferences = processor.browserPreferences;
        (void) preferences.load (folder.getChildFile ("preset-browser.json"));
        for (int i = 0; i < 128; ++i)
        {
            auto preset = processor.capturePreset ("Bench voice " + juce::String (i));
            preset.category = i % 2 == 0 ? "Dialogue" : "Creatures";
            preset.tags = { "Bench", "Voice" };
            const auto file = folder.getChildFile (preset.uuid + ".tvpreset");
            (void) talvery::PresetStore::save (file, preset);
            preferences.addUserFile (file.getFullPathName());
        }
        preferences.search = "voice";
        preferences.collection = "My presets";
        preferences.selectedId = talvery::PresetStore::factory (40).uuid;
        preferences.scrollY = 480;
    }

    ~Library()
    {
        talvery::test::browserLockFile (processor.browserPreferences.file).deleteFile();
        folder.deleteRecursively();
    }

    std::unique_ptr<PresetBrowser> open()
    {
        auto browser = std::make_unique<PresetBrowser> (processor, [] (int) {}, [] (const talvery::Preset&) {});
        browser->setLookAndFeel (&look);
        browser->setBounds (0, 0, 1092, 658);
        return browser;
    }

    juce::File folder;
    talvery::ui::Look look;
    talvery::Processor processor;
};

// One keystroke: the search text changes and the whole list is filtered again.
void presetBrowserKeystroke (benchmark::State& state)
{
    Library library;
    auto browser = library.open();
    browser->search.setText ({}, false);
    const juce::StringArray texts { "r", "ro", "rob", "robo", "robot", "robot l", "robot la", "robot lab" };
    int i = 0;
    for (auto _ : state)
    {
        browser->search.setText (texts[i++ % texts.size()], false);
        browser->filter();
        benchmark::DoNotOptimize (browser->visible.size());
    }
    browser->setLookAndFeel (nullptr);
}
BENCHMARK (presetBrowserKeystroke)->Unit (benchmark::kMillisecond)->MinTime (0.5);

// Opening the main browser: the library with its 128 files read, the view restored and laid out.
void presetBrowserOpen (benchmark::State& state)
{
    Library library;
    for (auto _ : state)
    {
        auto browser = library.open();
        benchmark::DoNotOptimize (browser->visible.size());
        state.PauseTiming();
        browser->setLookAndFeel (nullptr);
        browser.reset();  // saves the preferences: not part of opening
        state.ResumeTiming();
    }
}
BENCHMARK (presetBrowserOpen)->Unit (benchmark::kMillisecond)->MinTime (0.5);

// One favourite toggled and saved, as a click on the star does, with
// preferences at their 64 KiB limit: 229 favourites, 20 recents and 128
// user files of paths of 431 characters, about 65,000 bytes. The save takes
// the file's lock, reads and checks the file, applies the change and writes
// the file through a temporary file, flushed to disk. /0 in the temporary
// folder; /1 in memory (/dev/shm), where the flush costs nothing.
void browserPreferencesSave (benchmark::State& state)
{
    talvery::test::PreferencesFolder folder (state.range (0) == 1);
    talvery::BrowserStore store;
    (void) store.load (folder.file);
    for (int i = 0; i < talvery::BrowserStore::maxFavorites - 1; ++i)
        store.toggle (juce::Uuid().toString());
    for (int i = 0; i < talvery::BrowserStore::maxRecents; ++i)
        store.used (juce::Uuid().toString());
    const auto presets = juce::File ("/presets").getChildFile (juce::String::repeatedString ("p", 380));
    for (int i = 0; i < talvery::BrowserStore::maxUserFiles; ++i)
        store.addUserFile (presets.getChildFile (juce::Uuid().toString() + ".tvpreset").getFullPathName());
    if (const auto first = store.save(); first.failed())
    {
        state.SkipWithError (first.getErrorMessage().toRawUTF8());
        return;
    }
    const auto uuid = juce::Uuid().toString();
    for (auto _ : state)
    {
        store.toggle (uuid);
        const auto saved = store.save();
        if (saved.failed())
        {
            state.SkipWithError (saved.getErrorMessage().toRawUTF8());
            return;
        }
    }
    state.counters["file_bytes"] = static_cast<double> (folder.file.getSize());
}
BENCHMARK (browserPreferencesSave)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->MinTime (0.5);
} // namespace
