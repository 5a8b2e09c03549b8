#include "core/BrowserStore.h"
#include "core/JsonFiles.h"
#include "core/PresetStore.h"
#include "game/GameRecords.h"
#include "support/BrowserLockFile.h"
#include "support/FailingCalls.h"
#include "support/ReplacedMeanwhile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace talvery
{
namespace
{
const char* const invalidMessage = "Browser preferences invalid; file preserved. Session changes remain available.";
const char* const preservedMessage = "Browser preferences file preserved after a load error.";

juce::String repeat (const juce::String& piece, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece.toStdString();
    return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size()));
}

juce::var strings (const juce::StringArray& items)
{
    juce::Array<juce::var> list;
    for (const auto& s : items)
        list.add (s);
    return list;
}

juce::StringArray numbered (const juce::String& prefix, int count, const juce::String& suffix = {})
{
    juce::StringArray items;
    for (int i = 0; i < count; ++i)
        items.add (prefix + juce::String (i) + suffix);
    return items;
}

// What stands at the paths of a preferences file's save lock while it is
// saved: nothing; a folder or a link to the preferences file at the lock
// file's path beside it (the lock is then taken in the account's local lock
// folder); a folder where the last earlier build kept it, in the account's
// lock folder; or, where the builds before kept it in the folder every
// account shares, a folder, another account's file or a link to the
// preferences file. None may block, take part in or be touched by a save.
enum class AtLock
{
    nothing,
    folder,
    link,
    accountFolder,
    sharedFolder,
    sharedOthersFile,
    sharedLink
};

const char* describe (AtLock at)
{
    switch (at)
    {
        case AtLock::nothing:          return "";
        case AtLock::folder:           return "a folder at the lock file's path";
        case AtLock::link:             return "a link to the preferences at the lock file's path";
        case AtLock::accountFolder:    return "a folder at the earlier build's path in the account's lock folder";
        case AtLock::sharedFolder:     return "a folder at the old shared lock path";
        case AtLock::sharedOthersFile: return "another account's file at the old shared lock path";
        case AtLock::sharedLink:       return "a link to the preferences at the old shared lock path";
    }
    return "";
}

juce::File lockPathOf (AtLock at, const juce::File& preferences)
{
    switch (at)
    {
        case AtLock::folder:
        case AtLock::link:          return test::browserLockFile (preferences);
        case AtLock::accountFolder: return test::accountBrowserLockFile (preferences);
        case AtLock::nothing:
        case AtLock::sharedFolder:
        case AtLock::sharedOthersFile:
        case AtLock::sharedLink:    break;
    }
    return test::sharedBrowserLockFile (preferences);
}

// Puts it there while in scope (expected() says whether it is still as put)
// and removes it again.
class PlantedAtLock
{
public:
    PlantedAtLock (AtLock at, const juce::File& preferences)
        : what (at), path (lockPathOf (at, preferences)), target (preferences)
    {
        remove();
        switch (what)
        {
            case AtLock::nothing: break;
            case AtLock::folder:
            case AtLock::accountFolder:
            case AtLock::sharedFolder: path.createDirectory(); break;
            case AtLock::sharedOthersFile:
                test::writeBytes (path, othersBytes);
                // As root: nobody's (a test run as a plain user keeps it, and it is then its own).
                (void) ::chown (path.getFullPathName().toRawUTF8(), 65534, 65534);
                break;
            case AtLock::link:
            case AtLock::sharedLink: (void) ::symlink (target.getFullPathName().toRawUTF8(), path.getFullPathName().toRawUTF8()); break;
        }
    }

    ~PlantedAtLock() { remove(); }

    // Still what was put there.
    bool untouched() const
    {
        switch (what)
        {
            case AtLock::nothing: return true;
            case AtLock::folder:
            case AtLock::accountFolder:
            case AtLock::sharedFolder: return path.isDirectory();
            case AtLock::sharedOthersFile: return test::readBytes (path) == othersBytes;
            case AtLock::link:
            case AtLock::sharedLink: return path.isSymbolicLink() && path.getLinkedTarget() == target;
        }
        return false;
    }

    void remove() const
    {
        if (what != AtLock::nothing)
            ::remove (path.getFullPathName().toRawUTF8());
    }

private:
    static constexpr const char* othersBytes = "another account's lock file";
    AtLock what;
    juce::File path, target;
};

// A valid file with every member set away from its default.
juce::var validDocument()
{
    auto* o = new juce::DynamicObject();
    juce::var v (o);
    o->setProperty ("schema", 1);
    o->setProperty ("product", "qeb.voice.foundation.m00");
    o->setProperty ("uiScale", 1.25);
    o->setProperty ("fitToScreen", false);
    o->setProperty ("selectedId", "sel");
    o->setProperty ("search", "voice");
    o->setProperty ("collection", "Radio");
    o->setProperty ("source", 2);
    o->setProperty ("inputMode", 3);
    o->setProperty ("scrollY", 40);
    o->setProperty ("favoritesOnly", true);
    o->setProperty ("recentOnly", true);
    o->setProperty ("favorites", strings ({ "A", "B" }));
    o->setProperty ("recents", strings ({ "B" }));
    o->setProperty ("userFiles", strings ({ "/presets/One.tvpreset" }));
    return v;
}

using Edit = std::function<void (juce::DynamicObject&)>;

std::string documentWith (const Edit& edit)
{
    auto v = validDocument();
    edit (*v.getDynamicObject());
    return juce::JSON::toString (v, true).toStdString();
}

Edit set (const char* key, const juce::var& value)
{
    return [key, value] (juce::DynamicObject& o) { o.setProperty (key, value); };
}

Edit drop (const char* key)
{
    return [key] (juce::DynamicObject& o) { o.removeProperty (key); };
}

// What a store holds before a refused load: none of it may change.
BrowserStore sentinelStore()
{
    BrowserStore s;
    s.favorites.add ("kept-favourite");
    s.recents.add ("kept-recent");
    s.userFiles.add ("/kept/Mine.tvpreset");
    s.selectedId = "kept";
    s.search = "kept search";
    s.collection = "Kept";
    s.uiScale = 0.75f;
    s.source = 3;
    s.inputMode = 2;
    s.scrollY = 77;
    s.favoritesOnly = true;
    s.recentOnly = true;
    s.fitToScreen = false;
    return s;
}

void expectSameValues (const BrowserStore& a, const BrowserStore& b, const std::string& what = {})
{
    EXPECT_EQ (a.favorites, b.favorites) << what;
    EXPECT_EQ (a.recents, b.recents) << what;
    EXPECT_EQ (a.userFiles, b.userFiles) << what;
    EXPECT_EQ (a.selectedId, b.selectedId) << what;
    EXPECT_EQ (a.search, b.search) << what;
    EXPECT_EQ (a.collection, b.collection) << what;
    EXPECT_EQ (a.uiScale, b.uiScale) << what;
    EXPECT_EQ (a.source, b.source) << what;
    EXPECT_EQ (a.inputMode, b.inputMode) << what;
    EXPECT_EQ (a.scrollY, b.scrollY) << what;
    EXPECT_EQ (a.favoritesOnly, b.favoritesOnly) << what;
    EXPECT_EQ (a.recentOnly, b.recentOnly) << what;
    EXPECT_EQ (a.fitToScreen, b.fitToScreen) << what;
}
} // namespace

TEST (BrowserStoreLoad, InvalidFilesArePreservedAndChangeNothing)
{
    test::TempFolder folder;
    const auto file = folder.child ("preset-browser.json");
    struct Case
    {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases {
        { "231 favourites", documentWith (set ("favorites", strings (numbered ("f", 231)))) },
        { "21 recents", documentWith (set ("recents", strings (numbered ("r", 21)))) },
        { "129 user files", documentWith (set ("userFiles", strings (numbered ("/p/", 129, ".tvpreset")))) },
        { "a recent of 81", documentWith (set ("recents", strings ({ repeat ("r", 81) }))) },
        { "a favourite of 81", documentWith (set ("favorites", strings ({ repeat ("f", 81) }))) },
        { "a user file of 1025", documentWith (set ("userFiles", strings ({ "/" + repeat ("p", 1015) + ".tvpreset" }))) },
        { "an empty favourite", documentWith (set ("favorites", strings ({ "A", "" }))) },
        { "a number among the recents", documentWith (set ("recents", juce::Array<juce::var> { "A", 3 })) },
        { "a relative user file", documentWith (set ("userFiles", strings ({ "presets/One.tvpreset" }))) },
        { "a user file ending in .json", documentWith (set ("userFiles", strings ({ "/presets/One.json" }))) },
        { "favourites missing", documentWith (drop ("favorites")) },
        { "recents missing", documentWith (drop ("recents")) },
        { "userFiles missing", documentWith (drop ("userFiles")) },
        { "favourites not an array", documentWith (set ("favorites", "A")) },
        { "source 100001", documentWith (set ("source", 100001)) },
        { "scrollY -1", documentWith (set ("scrollY", -1)) },
        { "source 2.5", documentWith (set ("source", 2.5)) },
        { "inputMode 2.0", documentWith (set ("inputMode", 2.0)) },
        { "scrollY as text", documentWith (set ("scrollY", "4")) },
        { "uiScale 0.49", documentWith (set ("uiScale", 0.49)) },
        { "uiScale 1.51", documentWith (set ("uiScale", 1.51)) },
        { "uiScale as text", documentWith (set ("uiScale", "1")) },
        { "uiScale infinite", R"({"schema": 1, "product": "qeb.voice.foundation.m00", "uiScale": 1e999, "favorites": [], "recents": [], "userFiles": []})" },
        { "fitToScreen a number", documentWith (set ("fitToScreen", 1)) },
        { "favoritesOnly as text", documentWith (set ("favoritesOnly", "true")) },
        { "selectedId of 81", documentWith (set ("selectedId", repeat ("s", 81))) },
        { "search of 161", documentWith (set ("search", repeat ("s", 161))) },
        { "collection a number", documentWith (set ("collection", 4)) },
        { "selectedId null", documentWith (set ("selectedId", juce::var())) },
        { "another product", documentWith (set ("product", "qeb.voice.foundation.m01")) },
        { "product missing", documentWith (drop ("product")) },
        { "schema \"1\"", documentWith (set ("schema", "1")) },
        { "schema true", documentWith (set ("schema", true)) },
        { "schema 2", documentWith (set ("schema", 2)) },
        { "schema missing", documentWith (drop ("schema")) },
        { "not JSON", "preferences" },
        { "an array", "[]" },
        { "empty file", "" },
        { "nesting 33 deep", [] {
              auto text = documentWith ([] (juce::DynamicObject&) {});
              text.pop_back();
              return text + ", \"x\": " + std::string (32, '[') + std::string (32, ']') + "}";
          }() },
        { "65537 bytes", [] {
              auto text = documentWith ([] (juce::DynamicObject&) {});
              text.pop_back();
              text += ", \"pad\": \"";
              text += std::string (65537 - text.size() - 2, 'p') + "\"}";
              return text;
          }() },
        { "invalid UTF-8", documentWith (set ("search", "ab")).insert (20, "\xff") },
    };

    for (const auto& c : cases)
    {
        test::writeBytes (file, c.text);
        BrowserStore store = sentinelStore();
        const auto result = store.load (file);
        EXPECT_EQ (result.getErrorMessage(), invalidMessage) << c.what;
        EXPECT_EQ (store.lastError, invalidMessage) << c.what;
        EXPECT_FALSE (store.saveAllowed) << c.what;
        EXPECT_TRUE (store.loadAttempted) << c.what;
        EXPECT_EQ (store.file, file) << c.what;
        expectSameValues (store, sentinelStore(), c.what);

        // Preserve mode: edits stay in memory, the file is never written.
        store.toggle ("new");
        EXPECT_EQ (store.save().getErrorMessage(), preservedMessage) << c.what;
        EXPECT_EQ (store.save().getErrorMessage(), preservedMessage) << c.what;
        EXPECT_EQ (test::readBytes (file), c.text) << c.what;
    }
    EXPECT_EQ (folder.listing(), juce::StringArray ("preset-browser.json"));
}

TEST (BrowserStoreLoad, AcceptedFilesAreAppliedWithTheirRules)
{
    test::TempFolder folder;
    const auto file = folder.child ("preset-browser.json");
    struct Case
    {
        const char* what;
        std::string text;
        std::function<void (const BrowserStore&)> expect;
    };
    const std::vector<Case> cases {
        { "every member", documentWith ([] (juce::DynamicObject&) {}), [] (const BrowserStore& s) {
              EXPECT_EQ (s.uiScale, 1.25f);
              EXPECT_FALSE (s.fitToScreen);
              EXPECT_EQ (s.selectedId, "sel");
              EXPECT_EQ (s.search, "voice");
              EXPECT_EQ (s.collection, "Radio");
              EXPECT_EQ (s.source, 2);
              EXPECT_EQ (s.inputMode, 3);
              EXPECT_EQ (s.scrollY, 40);
              EXPECT_TRUE (s.favoritesOnly);
              EXPECT_TRUE (s.recentOnly);
              EXPECT_EQ (s.favorites, juce::StringArray ("A", "B"));
              EXPECT_EQ (s.recents, juce::StringArray ("B"));
              EXPECT_EQ (s.userFiles, juce::StringArray ("/presets/One.tvpreset"));
          } },
        { "schema 1.0", documentWith (set ("schema", 1.0)), [] (const BrowserStore& s) { EXPECT_EQ (s.source, 2); } },
        { "source 0, inputMode 7", documentWith ([] (juce::DynamicObject& o) {
              o.setProperty ("source", 0);
              o.setProperty ("inputMode", 7);
          }),
          [] (const BrowserStore& s) {
              EXPECT_EQ (s.source, 1);
              EXPECT_EQ (s.inputMode, 3);
          } },
        { "nesting 32 deep", [] {
              auto text = documentWith ([] (juce::DynamicObject&) {});
              text.pop_back();
              return text + ", \"x\": " + std::string (31, '[') + std::string (31, ']') + "}";
          }(),
          [] (const BrowserStore& s) { EXPECT_EQ (s.scrollY, 40); } },
        { "scrollY 100000", documentWith (set ("scrollY", 100000)), [] (const BrowserStore& s) { EXPECT_EQ (s.scrollY, 100000); } },
        { "recents A, B, A", documentWith (set ("recents", strings ({ "A", "B", "A" }))),
          [] (const BrowserStore& s) { EXPECT_EQ (s.recents, juce::StringArray ("A", "B")); } },
        { "case-sensitive duplicates", documentWith (set ("favorites", strings ({ "a", "A", "a" }))),
          [] (const BrowserStore& s) { EXPECT_EQ (s.favorites, juce::StringArray ("a", "A")); } },
        { "limits exactly", documentWith ([] (juce::DynamicObject& o) {
              o.setProperty ("favorites", strings (numbered ("f", 230)));
              o.setProperty ("recents", strings (numbered ("r", 20)));
              o.setProperty ("userFiles", strings (numbered ("/p/", 127, ".tvpreset")));
              o.setProperty ("search", repeat (juce::String::fromUTF8 ("\xc3\xa9"), 160));
              o.setProperty ("uiScale", 0.5);
          }),
          [] (const BrowserStore& s) {
              EXPECT_EQ (s.favorites.size(), 230);
              EXPECT_EQ (s.recents.size(), 20);
              EXPECT_EQ (s.userFiles.size(), 127);
              EXPECT_EQ (s.search.length(), 160);
              EXPECT_EQ (s.uiScale, 0.5f);
          } },
        { "integer scale, upper-case extension", documentWith ([] (juce::DynamicObject& o) {
              o.setProperty ("uiScale", 1);
              o.setProperty ("userFiles", strings ({ "/x/Loud.TVPRESET" }));
          }),
          [] (const BrowserStore& s) {
              EXPECT_EQ (s.uiScale, 1.0f);
              EXPECT_EQ (s.userFiles, juce::StringArray ("/x/Loud.TVPRESET"));
          } },
        { "only the lists, in another order, with unknown members",
          R"({"userFiles": [], "unknown": {"a": [1]}, "recents": ["R"], "product": "qeb.voice.foundation.m00", "favorites": [], "schema": 1})",
          [] (const BrowserStore& s) {
              // Absent members take their defaults.
              EXPECT_EQ (s.uiScale, 1.0f);
              EXPECT_TRUE (s.fitToScreen);
              EXPECT_EQ (s.selectedId, "");
              EXPECT_EQ (s.search, "");
              EXPECT_EQ (s.collection, "");
              EXPECT_EQ (s.source, 1);
              EXPECT_EQ (s.inputMode, 1);
              EXPECT_EQ (s.scrollY, 0);
              EXPECT_FALSE (s.favoritesOnly);
              EXPECT_FALSE (s.recentOnly);
              EXPECT_EQ (s.recents, juce::StringArray ("R"));
              EXPECT_TRUE (s.favorites.isEmpty());
          } },
    };
    for (const auto& c : cases)
    {
        test::writeBytes (file, c.text);
        BrowserStore store = sentinelStore();
        const auto result = store.load (file);
        ASSERT_TRUE (result.wasOk()) << c.what << ": " << result.getErrorMessage();
        EXPECT_TRUE (store.saveAllowed) << c.what;
        EXPECT_TRUE (store.lastError.isEmpty()) << c.what;
        SCOPED_TRACE (c.what);
        c.expect (store);
    }
}

TEST (BrowserStoreLoad, NoFileIsSuccessWithNothingRead)
{
    test::TempFolder folder;
    for (const auto& target : { folder.child ("missing/preset-browser.json"), juce::File() })
    {
        BrowserStore store = sentinelStore();
        EXPECT_TRUE (store.load (target).wasOk());
        EXPECT_TRUE (store.loadAttempted);
        EXPECT_TRUE (store.saveAllowed);
        EXPECT_EQ (store.file, target);
        expectSameValues (store, sentinelStore());
    }
    BrowserStore unbound;
    EXPECT_TRUE (unbound.save().wasOk()); // no file: nothing to write
    EXPECT_TRUE (folder.listing().isEmpty());
}

TEST (BrowserStoreSave, WritesTheMemberOrderAndCreatesMissingFolders)
{
    test::PreferencesFolder folder;
    const auto file = folder.child ("a/b/preset-browser.json");
    BrowserStore store;
    ASSERT_TRUE (store.load (file).wasOk());
    store.uiScale = 0.9f;
    store.fitToScreen = false;
    store.selectedId = "sel";
    store.search = juce::String::fromUTF8 ("r\xc3\xa9" "cit \"q\"");
    store.collection = "Radio";
    store.source = 2;
    store.inputMode = 3;
    store.scrollY = 40;
    store.favoritesOnly = true;
    store.favorites = juce::StringArray ("A", "B");
    store.recents = juce::StringArray ("B");
    store.userFiles = juce::StringArray ("/presets/One.tvpreset");

    const auto saved = store.save();
    ASSERT_TRUE (saved.wasOk()) << saved.getErrorMessage();
    EXPECT_EQ (test::readBytes (file),
               R"({"schema": 1, "product": "qeb.voice.foundation.m00", "uiScale": 0.9, "fitToScreen": false, )"
               R"("selectedId": "sel", "search": "r\u00e9cit \"q\"", "collection": "Radio", "source": 2, "inputMode": 3, )"
               R"("scrollY": 40, "favoritesOnly": true, "recentOnly": false, "favorites": ["A", "B"], "recents": ["B"], )"
               R"("userFiles": ["/presets/One.tvpreset"]})");
    EXPECT_EQ (juce::File (file).getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
        << "no temporary file and no lock file stays behind";

    BrowserStore back;
    ASSERT_TRUE (back.load (file).wasOk());
    expectSameValues (back, store);
}

TEST (BrowserStoreSave, FailuresKeepThePreviousFile)
{
    test::PreferencesFolder preferences;
    const auto& folder = preferences.folder;
    const auto& file = preferences.file;
    BrowserStore store;
    ASSERT_TRUE (store.load (file).wasOk());
    store.favorites.add ("A");
    ASSERT_TRUE (store.save().wasOk());
    const auto previous = test::readBytes (file);

    // 128 paths of 1000 characters: about 128 KB of JSON.
    for (const auto& path : numbered ("/" + repeat ("p", 980), 128, ".tvpreset"))
        ASSERT_TRUE (store.addUserFile (path));
    EXPECT_EQ (store.save().getErrorMessage(), "Could not save browser preferences (64 KiB limit).");
    EXPECT_EQ (test::readBytes (file), previous);
    EXPECT_EQ (folder.listing(), juce::StringArray ("preset-browser.json"));

    // The folder cannot be made: a file stands where it should be.
    test::writeBytes (folder.child ("blocker"), "x");
    BrowserStore blocked;
    ASSERT_TRUE (blocked.load (preferences.child ("blocker/sub/preset-browser.json")).wasOk());
    EXPECT_EQ (blocked.save().getErrorMessage(), "Could not save browser preferences; previous file preserved.");
    EXPECT_EQ (test::readBytes (folder.child ("blocker")), "x");
}

// What one bad entry would cost: the whole file at the next start. The save
// leaves out everything the load refuses, and keeps the rest.
TEST (BrowserStoreSave, WhatLoadWouldRefuseIsLeftOut)
{
    test::PreferencesFolder folder;
    const auto& file = folder.file;
    BrowserStore store;
    ASSERT_TRUE (store.load (file).wasOk());
    const auto longId = repeat ("u", 81);
    store.favorites = juce::StringArray ("A", "", longId, "B");
    store.favorites.addArray (numbered ("f", 230)); // one beyond the limit once the bad two are gone
    store.recents = juce::StringArray ("B", longId, "C");
    store.userFiles = juce::StringArray ("/ok/One.tvpreset", "relative/Two.tvpreset", "/ok/Three.json");
    store.userFiles.add ("/" + repeat ("p", 1015) + ".tvpreset"); // 1025 characters
    store.userFiles.add ("/ok/Four.TVPRESET");
    store.search = repeat ("s", 161);
    store.selectedId = longId;
    store.collection = "Radio";
    store.scrollY = -1;
    store.source = 100001;
    store.inputMode = 2;
    store.uiScale = 2.0f;
    ASSERT_TRUE (store.save().wasOk());

    BrowserStore back;
    ASSERT_TRUE (back.load (file).wasOk()) << test::readBytes (file);
    BrowserStore expected; // the refused values come back as their defaults
    expected.favorites = juce::StringArray ("A", "B");
    expected.favorites.addArray (numbered ("f", 228));
    expected.recents = juce::StringArray ("B", "C");
    expected.userFiles = juce::StringArray ("/ok/One.tvpreset", "/ok/Four.TVPRESET");
    expected.collection = "Radio";
    expected.inputMode = 2;
    expectSameValues (back, expected);
    EXPECT_TRUE (back.saveAllowed);
}

// Two instances load the same file, change their copies, and save one after
// the other: each save applies only its own changes to the file as it is then.
// Each case runs again with something at the save lock's paths, which neither
// blocks the saves nor is touched by them.
TEST (BrowserStoreSave, InstancesKeepEachOthersChanges)
{
    test::PreferencesFolder folder;
    const auto& file = folder.file;
    using Change = std::function<void (BrowserStore&)>;
    const Change nothing = [] (BrowserStore&) {};
    struct Case
    {
        const char* what;
        juce::StringArray favorites, recents, userFiles; // in the file both load; all empty: no file (a first run)
        Change first, second;                            // saved in this order
        juce::StringArray expectFavorites, expectRecents, expectUserFiles;
    };
    const auto uf = [] (const char* name) { return juce::String ("/u/") + name + ".tvpreset"; };
    const std::vector<Case> cases {
        { "favourites added in both", { "a" }, {}, {},
          [] (BrowserStore& s) { s.toggle ("x"); }, [] (BrowserStore& s) { s.toggle ("y"); },
          { "a", "x", "y" }, {}, {} },
        { "a favourite removed in one, another added in the other", { "a", "b" }, {}, {},
          [] (BrowserStore& s) { s.toggle ("a"); }, [] (BrowserStore& s) { s.toggle ("c"); },
          { "b", "c" }, {}, {} },
        { "the same favourite added in both", { "a" }, {}, {},
          [] (BrowserStore& s) { s.toggle ("x"); }, [] (BrowserStore& s) { s.toggle ("x"); },
          { "a", "x" }, {}, {} },
        { "a favourite the other removed stays removed", { "a", "b" }, {}, {},
          [] (BrowserStore& s) { s.toggle ("a"); }, nothing,
          { "b" }, {}, {} },
        { "an addition past the limit is left out", numbered ("f", 229), {}, {},
          [] (BrowserStore& s) { s.toggle ("x"); }, [] (BrowserStore& s) { s.toggle ("y"); },
          [&] { auto l = numbered ("f", 229); l.add ("x"); return l; }(), {}, {} },
        { "presets used in both, the later save's first", {}, { "r1", "r2" }, {},
          [] (BrowserStore& s) { s.used ("p"); }, [] (BrowserStore& s) { s.used ("q"); },
          {}, { "q", "p", "r1", "r2" }, {} },
        { "a use in the other stays first", {}, { "r1", "r2" }, {},
          [] (BrowserStore& s) { s.used ("r2"); }, nothing,
          {}, { "r2", "r1" }, {} },
        { "the top recent used again after the other's use", {}, { "u" }, {},
          [] (BrowserStore& s) { s.used ("v"); }, [] (BrowserStore& s) { s.used ("u"); },
          {}, { "u", "v" }, {} },
        { "recents cleared, then a use in the other", {}, { "r1", "r2" }, {},
          [] (BrowserStore& s) { s.clearRecents(); }, [] (BrowserStore& s) { s.used ("q"); },
          {}, { "q" }, {} },
        { "a use, then recents cleared in the other", {}, { "r1", "r2" }, {},
          [] (BrowserStore& s) { s.used ("p"); }, [] (BrowserStore& s) { s.clearRecents(); },
          {}, { "p" }, {} },
        { "full recents: uses in both push out the oldest", {}, numbered ("r", 20), {},
          [] (BrowserStore& s) { s.used ("p"); }, [] (BrowserStore& s) { s.used ("q"); },
          {}, [] { juce::StringArray l ("q", "p"); l.addArray (numbered ("r", 18)); return l; }(), {} },
        { "a user file added in one, another forgotten in the other", {}, {}, { uf ("one") },
          [&] (BrowserStore& s) { s.addUserFile (uf ("two")); }, [&] (BrowserStore& s) { s.removeUserFile (uf ("one")); },
          {}, {}, { uf ("two") } },
        { "first run: both add the same favourites, the later one removes one", {}, {}, {},
          [] (BrowserStore& s) { s.toggle ("p"); s.toggle ("q"); },
          [] (BrowserStore& s) { s.toggle ("p"); s.toggle ("q"); s.toggle ("p"); },
          { "q" }, {}, {} },
        { "entries of the store's own lists passed back to it", { "a", "b" }, { "r1", "r2" }, { uf ("one"), uf ("two") },
          [] (BrowserStore& s) {
              s.used (s.recents[1]);
              s.toggle (s.favorites[0]);
              s.removeUserFile (s.userFiles[0]);
              s.used (s.recents[0]);
          },
          nothing,
          { "b" }, { "r2", "r1" }, { uf ("two") } },
    };

    for (const auto atLock : { AtLock::nothing, AtLock::folder, AtLock::link, AtLock::accountFolder, AtLock::sharedFolder, AtLock::sharedOthersFile,
                               AtLock::sharedLink })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            SCOPED_TRACE (describe (atLock));
            if (! c.favorites.isEmpty() || ! c.recents.isEmpty() || ! c.userFiles.isEmpty())
            {
                BrowserStore seed;
                ASSERT_TRUE (seed.load (file).wasOk());
                seed.favorites = c.favorites;
                seed.recents = c.recents;
                seed.userFiles = c.userFiles;
                ASSERT_TRUE (seed.save().wasOk());
            }
            BrowserStore one, two;
            ASSERT_TRUE (one.load (file).wasOk());
            ASSERT_TRUE (two.load (file).wasOk());
            c.first (one);
            one.search = "first";
            c.second (two);
            two.search = "second";
            const PlantedAtLock planted (atLock, file);
            ASSERT_TRUE (one.save().wasOk());
            ASSERT_TRUE (two.save().wasOk());
            EXPECT_TRUE (planted.untouched());

            BrowserStore back;
            ASSERT_TRUE (back.load (file).wasOk());
            EXPECT_EQ (back.favorites, c.expectFavorites);
            EXPECT_EQ (back.recents, c.expectRecents);
            EXPECT_EQ (back.userFiles, c.expectUserFiles);
            EXPECT_EQ (back.search, "second") << "the view is the last save's";
            expectSameValues (two, back, "the later store holds what it wrote");

            // The earlier one takes the other's changes in with its next save.
            ASSERT_TRUE (one.save().wasOk());
            EXPECT_EQ (one.favorites, c.expectFavorites);
            EXPECT_EQ (one.recents, c.expectRecents);
            EXPECT_EQ (one.userFiles, c.expectUserFiles);
            file.deleteFile();
        }
    localSaveLockFolder().getChildFile (saveLockName ("TalveryBrowser-", file)).deleteFile();
}

// The file as a save finds it, as it was before the save or as another
// program left it between the save's read and its rename (before the save's
// check of it, or after the check, right before the rename): gone, this store
// writes all it holds; replaced by a file that loads before the check (a
// rewrite in place with its modification time put back included), the
// changes go onto that one; no longer loadable, it is never written over and
// the store keeps its changes for a later save, as it does when another
// program replaces the file before every rename of the save's three tries.
// A program that does not take the lock and replaces the file after the
// check has its file replaced by this whole save (a folder put there stays).
TEST (BrowserStoreSave, AFileGoneOrDamagedMeanwhile)
{
    using When = test::ReplacedMeanwhile::When;
    using How = test::ReplacedMeanwhile::How;
    test::PreferencesFolder folder;
    const auto& file = folder.file;
    const std::string damaged = R"({"schema": 1, "product": "qeb.voice.foundation.m00", "favorites": [""], "recents": [], "userFiles": []})";
    const std::string another = R"({"schema": 1, "product": "qeb.voice.foundation.m00", "favorites": ["a", "z"], "recents": ["q"], "userFiles": []})";
    const char* const failed = "Could not save browser preferences; previous file preserved.";
    const struct
    {
        const char* what;
        bool gone;             // removed before the save
        std::string damage;    // written over it before the save
        std::string meanwhile; // renamed onto it before the save's rename, `times` times
        int times;
        const char* message;   // the save's ("": it works)
        juce::StringArray favorites, recents; // in the file once saved
        When when = When::beforeTheCheck;
        How how = How::renamedFile; // in place: the saved file with its favourite "b" made "z"
    } cases[] {
        { "gone", true, {}, {}, 0, "", { "a", "b", "c" }, { "r" } },
        { "damaged", false, damaged, {}, 0, failed, { "a", "b", "c" }, { "r" } },
        { "replaced between the read and the rename", false, {}, another, 1, "", { "a", "z", "c" }, { "q" } },
        { "replaced by a damaged file between the read and the rename", false, {}, damaged, 1, failed, { "a", "b", "c" }, { "r" } },
        { "replaced before every rename", false, {}, another, 3, failed, { "a", "z", "c" }, { "q" } },
        { "rewritten in place, its time put back", false, {}, {}, 1, "", { "a", "z", "c" }, { "r" }, When::beforeTheCheck, How::inPlace },
        { "replaced after the check", false, {}, another, 1, "", { "a", "b", "c" }, { "r" }, When::afterTheCheck },
        { "replaced by a damaged file after the check", false, {}, damaged, 1, "", { "a", "b", "c" }, { "r" }, When::afterTheCheck },
        { "replaced by a link after the check", false, {}, another, 1, "", { "a", "b", "c" }, { "r" }, When::afterTheCheck, How::link },
        { "replaced by a folder after the check", false, {}, {}, 1, failed, { "a", "b", "c" }, { "r" }, When::afterTheCheck, How::folder },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BrowserStore store;
        ASSERT_TRUE (store.load (file).wasOk());
        store.favorites = juce::StringArray ("a", "b");
        store.used ("r");
        ASSERT_TRUE (store.save().wasOk());
        ASSERT_TRUE (store.load (file).wasOk());

        if (c.gone)
            ASSERT_TRUE (file.deleteFile());
        if (! c.damage.empty())
            test::writeBytes (file, c.damage);
        store.toggle ("c");
        auto meanwhile = c.meanwhile;
        if (c.how == How::inPlace)
        {
            meanwhile = test::readBytes (file);
            const auto at = meanwhile.find (R"("a", "b")");
            ASSERT_NE (at, std::string::npos);
            meanwhile[at + 6] = 'z'; // the same size
        }
        {
            const test::ReplacedMeanwhile replaced (file, meanwhile, c.times, c.when, c.how);
            EXPECT_EQ (store.save().getErrorMessage(), c.message);
            EXPECT_EQ (replaced.replacements(), c.times);
        }
        if (*c.message != 0)
        {
            const auto left = c.damage.empty() ? meanwhile : c.damage;
            if (c.how == How::folder)
            {
                EXPECT_TRUE (file.isDirectory()) << "never written over";
            }
            else
            {
                EXPECT_EQ (test::readBytes (file), left) << "never written over";
            }
            EXPECT_EQ (store.favorites, juce::StringArray ("a", "b", "c")) << "kept in memory";
            EXPECT_TRUE (store.saveAllowed) << "no load failed here";
            if (left == damaged || c.how == How::folder)
            {
                ASSERT_TRUE (file.deleteRecursively()); // the user removes it
            }
            EXPECT_TRUE (store.save().wasOk());
        }
        BrowserStore back;
        ASSERT_TRUE (back.load (file).wasOk());
        EXPECT_EQ (back.favorites, c.favorites);
        EXPECT_EQ (back.recents, c.recents);
        EXPECT_TRUE (file.existsAsFile() && ! file.isSymbolicLink());
        folder.folder.child ("another program's file").deleteFile(); // what a link led to
        EXPECT_EQ (folder.folder.listing(), juce::StringArray ("preset-browser.json"));
        ASSERT_TRUE (file.deleteFile());
    }
}

namespace
{
constexpr int concurrentRounds = 60; // 120 user files of both: under the limit of 128
const char* const saverVariable = "TALVERY_BROWSER_SAVER";

// What goes wrong while two instances save at once.
enum class Trouble
{
    none,
    locksFail,         // the file system's record locks fail (ENOLCK, as on NFS without its lock service)
    otherKilledInWrite // the other instance is killed in its last save, after writing its temporary file
};

// The home both instances run with, as users' home folders are found.
enum class Home
{
    ownTestHome,
    cacheOthers,       // ~/.cache another account's (root's, left by a program run with sudo)
    cacheDangling,     // ~/.cache a link to a disk that is not mounted
    locksLinked,       // ~/.cache/com.juce.locks a link to a private folder
    locksOpen,         // ~/.cache/com.juce.locks mode 0777 (a vfat, NTFS or WSL drive)
    locksOthers,       // ~/.cache/com.juce.locks another account's (the plug-in run once as root)
    cacheCannotBeMade, // a read-only home (here also a file at ~/.cache's name: root writes anywhere)
    noHomeFolder,      // HOME names no folder
    noHome             // HOME empty
};

// Builds the home in `base`; the HOME to run with.
juce::String homeFor (Home home, const juce::File& base)
{
    const auto cache = base.getChildFile (".cache");
    const auto locks = cache.getChildFile ("com.juce.locks");
    const auto path = [] (const juce::File& f) { return f.getFullPathName().toRawUTF8(); };
    switch (home)
    {
        case Home::ownTestHome: return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
        case Home::cacheOthers:
            cache.createDirectory();
            ::chmod (path (cache), 0555);
            (void) ::chown (path (cache), 65534, 65534); // as root; a plain user's run has the mode
            break;
        case Home::cacheDangling: (void) ::symlink (path (base.getChildFile ("unmounted disk/cache")), path (cache)); break;
        case Home::locksLinked:
            base.getChildFile ("private").createDirectory();
            ::chmod (path (base.getChildFile ("private")), 0700);
            cache.createDirectory();
            (void) ::symlink (path (base.getChildFile ("private")), path (locks));
            break;
        case Home::locksOpen:
            locks.createDirectory();
            ::chmod (path (locks), 0777);
            break;
        case Home::locksOthers:
            locks.createDirectory();
            ::chmod (path (locks), 0700);
            (void) ::chown (path (locks), 65534, 65534);
            break;
        case Home::cacheCannotBeMade:
            test::writeBytes (cache, "");
            base.getChildFile (".config").createDirectory();
            ::chmod (path (base), 0555);
            break;
        case Home::noHomeFolder: return base.getChildFile ("gone").getFullPathName();
        case Home::noHome: return {};
    }
    return base.getFullPathName();
}

// HOME set to a row's while in scope.
class HomeSetTo
{
public:
    explicit HomeSetTo (const juce::String& home) : before (std::getenv ("HOME")) { ::setenv ("HOME", home.toRawUTF8(), 1); }
    ~HomeSetTo() { ::setenv ("HOME", before.c_str(), 1); }

private:
    std::string before;
};

// Waits up to 10 s for the file that signals the next step.
bool signalled (const juce::File& signal)
{
    for (int i = 0; i < 2000 && ! signal.exists(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    return signal.exists();
}

// Rounds `from` to `to` - 1 of one instance's work: each adds a favourite, a
// used preset and a user file named by the prefix, and saves, which must
// work. The rounds come 2 ms apart: a lock taken again at once would keep the
// other program's 10 ms polls out.
void saveRounds (BrowserStore& store, const juce::String& prefix, int from, int to)
{
    for (int i = from; i < to; ++i)
    {
        const auto name = prefix + juce::String (i);
        store.toggle (name);
        store.used (name);
        ASSERT_TRUE (store.addUserFile ("/u/" + name + ".tvpreset"));
        const auto result = store.save();
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

// The record locks of the preferences' lock file failing with ENOLCK while in
// scope, when the row says so.
std::unique_ptr<test::FailingCall> locksFailing (Trouble trouble, const juce::File& file)
{
    if (trouble != Trouble::locksFail)
        return nullptr;
    return std::make_unique<test::FailingCall> (test::Call::lock, test::browserLockFile (file), test::Failure { .error = ENOLCK });
}

// The other instance, in a thread or in the other process: its rounds once
// "go" appears among the signals; when killed in its last write,
// "other-done" when the rounds before are over, and its last save once
// "last" appears.
void otherSaver (const juce::File& file, const juce::File& signals, Trouble trouble)
{
    const auto failing = locksFailing (trouble, file);
    ASSERT_TRUE (signalled (signals.getChildFile ("go")));
    BrowserStore store;
    ASSERT_TRUE (store.load (file).wasOk());
    const int rounds = trouble == Trouble::otherKilledInWrite ? concurrentRounds - 1 : concurrentRounds;
    saveRounds (store, "other-", 0, rounds);
    if (failing != nullptr)
    {
        EXPECT_GT (failing->failures(), 0) << "the locks failed";
    }
    if (trouble != Trouble::otherKilledInWrite)
        return;
    ASSERT_TRUE (signals.getChildFile ("other-done").create().wasOk());
    ASSERT_TRUE (signalled (signals.getChildFile ("last")));
    const test::FailingCall killed (test::Call::rename, file, { .killProcess = true });
    saveRounds (store, "other-", rounds, concurrentRounds);
    FAIL() << "the write was not killed";
}
} // namespace

// Two instances save at once, as two threads of this process or as two
// processes of one account: every favourite and user file of both is in the
// file afterwards, so they kept each other out. So it is whatever stands at
// the lock's paths (a folder at the lock file's path beside the preferences
// moves the lock to the account's local lock folder; a folder or a link where
// earlier builds kept it changes nothing), whatever state the account's home
// and cache folders are in, and where the file system's locks fail (the
// lock is then taken in the local lock folder too). A write killed before
// its rename leaves its lock and temporary files, which the next save
// removes: nothing but the preferences stays in their folder, and nothing in
// the local lock folder.
TEST (BrowserStoreSave, SavesAtOnceLoseNothing)
{
    const struct
    {
        const char* what;
        bool otherProcess;
        Trouble trouble;
        AtLock atLock;
        Home home;
    } cases[] {
        { "two threads", false, Trouble::none, AtLock::nothing, Home::ownTestHome },
        { "two processes", true, Trouble::none, AtLock::nothing, Home::ownTestHome },
        { "two processes, a folder at the lock's path", true, Trouble::none, AtLock::folder, Home::ownTestHome },
        { "two processes, a folder at the old shared lock path", true, Trouble::none, AtLock::sharedFolder, Home::ownTestHome },
        { "two processes, a link to the preferences at the old shared lock path", true, Trouble::none, AtLock::sharedLink, Home::ownTestHome },
        { "two processes, the other killed in its last write", true, Trouble::otherKilledInWrite, AtLock::nothing, Home::ownTestHome },
        { "two processes, the file system's locks fail", true, Trouble::locksFail, AtLock::nothing, Home::ownTestHome },
        { "two processes, ~/.cache another account's", true, Trouble::none, AtLock::nothing, Home::cacheOthers },
        { "two processes, ~/.cache a link to a disk not mounted", true, Trouble::none, AtLock::nothing, Home::cacheDangling },
        { "two processes, the lock folder a link to a private folder", true, Trouble::none, AtLock::nothing, Home::locksLinked },
        { "two processes, the lock folder mode 0777", true, Trouble::none, AtLock::nothing, Home::locksOpen },
        { "two processes, the lock folder another account's", true, Trouble::none, AtLock::nothing, Home::locksOthers },
        { "two processes, ~/.cache cannot be made", true, Trouble::none, AtLock::nothing, Home::cacheCannotBeMade },
        { "two processes, HOME names no folder", true, Trouble::none, AtLock::nothing, Home::noHomeFolder },
        { "two processes, no HOME", true, Trouble::none, AtLock::nothing, Home::noHome },
    };

    // Run again as the other process: the file, the signals' folder and the row.
    if (const char* saver = std::getenv (saverVariable))
    {
        const auto values = juce::StringArray::fromTokens (saver, "\n", "");
        otherSaver (juce::File (values[0]), juce::File (values[1]), cases[values[2].getIntValue()].trouble);
        return;
    }

    for (std::size_t row = 0; row < std::size (cases); ++row)
    {
        const auto& c = cases[row];
        SCOPED_TRACE (c.what);
        test::PreferencesFolder folder (true); // no disk flush to wait for
        const test::TempFolder signals, homes;
        const auto homePath = homeFor (c.home, homes.get());
        const HomeSetTo home (homePath);
        const auto failing = locksFailing (c.trouble, folder.file);
        const auto& file = folder.file;
        const PlantedAtLock planted (c.atLock, file);
        juce::ChildProcess child;
        std::thread thread;
        if (c.otherProcess)
        {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            // The same account with the same home.
            ASSERT_TRUE (child.start (juce::StringArray {
                "env",
                "TALVERY_TEST_HOME=" + homePath,
                juce::String (saverVariable) + "=" + file.getFullPathName() + "\n" + signals.get().getFullPathName() + "\n" + juce::String (row),
                juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                juce::String ("--gtest_filter=") + info->test_suite_name() + "." + info->name() }));
            std::this_thread::sleep_for (std::chrono::milliseconds (300)); // its start-up
        }
        else
        {
            thread = std::thread ([&] { otherSaver (file, signals.get(), c.trouble); });
        }

        BrowserStore store;
        ASSERT_TRUE (store.load (file).wasOk());
        ASSERT_TRUE (signals.child ("go").create().wasOk());
        saveRounds (store, "this-", 0, concurrentRounds);
        if (c.trouble == Trouble::otherKilledInWrite)
        {
            ASSERT_TRUE (signalled (signals.child ("other-done")));
            ASSERT_TRUE (signals.child ("last").create().wasOk());
        }
        int otherRounds = concurrentRounds;
        if (c.otherProcess)
        {
            const auto output = child.readAllProcessOutput();
            if (c.trouble == Trouble::otherKilledInWrite)
            {
                EXPECT_FALSE (output.contains ("[  PASSED  ]")) << output;
                EXPECT_EQ (folder.folder.listing().size(), 3) << "the killed write left its lock and temporary files";
                --otherRounds;
                const auto saved = store.save(); // one more, with nothing new
                ASSERT_TRUE (saved.wasOk()) << saved.getErrorMessage();
            }
            else
            {
                EXPECT_EQ (child.getExitCode(), 0u) << output;
                EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
            }
        }
        else
        {
            thread.join();
        }
        if (failing != nullptr)
        {
            EXPECT_GT (failing->failures(), 0) << "the locks failed";
        }
        const auto expectedListing = c.atLock == AtLock::folder ? juce::StringArray (".preset-browser.json.lock", "preset-browser.json")
                                                                : juce::StringArray ("preset-browser.json");
        EXPECT_EQ (folder.folder.listing(), expectedListing) << folder.folder.listing().joinIntoString (" ");
        EXPECT_FALSE (localSaveLockFolder().getChildFile (saveLockName ("TalveryBrowser-", file)).exists()) << "nothing stays in the local folder";
        EXPECT_TRUE (planted.untouched());

        BrowserStore back;
        ASSERT_TRUE (back.load (file).wasOk());
        auto expected = numbered ("this-", concurrentRounds);
        expected.addArray (numbered ("other-", otherRounds));
        auto favorites = back.favorites;
        favorites.sort (false);
        expected.sort (false);
        EXPECT_EQ (favorites, expected);
        EXPECT_EQ (back.userFiles.size(), concurrentRounds + otherRounds);
        // Which saver used its presets last depends on how the two ran, so
        // not which names are left: the last save put its own last use
        // first, and each saver's names that remain are its latest, newest
        // first (none lost out of order, none taken for cleared).
        EXPECT_EQ (back.recents.size(), BrowserStore::maxRecents);
        const auto thisLast = "this-" + juce::String (concurrentRounds - 1), otherLast = "other-" + juce::String (otherRounds - 1);
        EXPECT_TRUE (back.recents[0] == thisLast || back.recents[0] == otherLast) << back.recents[0];
        for (const auto& [prefix, rounds] : { std::pair { juce::String ("this-"), concurrentRounds }, std::pair { juce::String ("other-"), otherRounds } })
        {
            int next = rounds - 1;
            for (const auto& entry : back.recents)
            {
                if (entry.startsWith (prefix))
                {
                    EXPECT_EQ (entry, prefix + juce::String (next--)) << back.recents.joinIntoString (" ");
                }
            }
        }
        ::chmod (homes.get().getFullPathName().toRawUTF8(), 0700); // removable again
    }
}

// An earlier build's lock file at the old shared path, 0644 and this
// account's, read-locked by another program (another account may open it for
// reading): no build takes a read lock, so the saves pass it rather than wait
// for it and fail, and make the file private so no other account opens it
// again.
TEST (BrowserStoreSave, AReadLockOnAnEarlierBuildsLockFileBlocksNothing)
{
    test::PreferencesFolder folder;
    const auto records = folder.child ("voice-chase-scores.json");
    const struct
    {
        const char* what;
        juce::String lockName;
        std::function<bool()> save;
    } cases[] {
        { "browser preferences", saveLockName ("TalveryBrowser-", folder.file),
          [&] {
              BrowserStore store;
              store.file = folder.file;
              store.toggle ("x");
              return store.save().wasOk();
          } },
        { "score records", juce::String (PresetStore::product) + "-voice-chase-scores",
          [&] {
              ui::GameRecords store;
              store.file = records;
              return store.add (100, 1, "Ann");
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto shared = sharedSaveLockFile (c.lockName);
        const auto path = shared.getFullPathName().toStdString();
        test::writeBytes (shared, "");
        ASSERT_EQ (::chmod (path.c_str(), 0644), 0);
        int locked[2], done[2];
        ASSERT_EQ (::pipe (locked), 0);
        ASSERT_EQ (::pipe (done), 0);
        const auto reader = ::fork();
        ASSERT_GE (reader, 0);
        if (reader == 0)
        {
            // The other program: a read lock, held until told.
            ::close (done[1]);
            const int fd = ::open (path.c_str(), O_RDONLY);
            struct flock whole {};
            whole.l_type = F_RDLCK;
            whole.l_whence = SEEK_SET;
            const char held = fd >= 0 && ::fcntl (fd, F_SETLK, &whole) == 0 ? 'y' : 'n';
            (void) ! ::write (locked[1], &held, 1);
            char end;
            (void) ! ::read (done[0], &end, 1);
            ::_exit (0);
        }
        char held = 0;
        ASSERT_EQ (::read (locked[0], &held, 1), 1);
        EXPECT_EQ (held, 'y');
        EXPECT_TRUE (c.save());
        struct stat status {};
        EXPECT_EQ (::stat (path.c_str(), &status), 0);
        EXPECT_EQ (status.st_mode & 0777, 0600u) << "made private";
        ::close (done[1]);
        ::waitpid (reader, nullptr, 0);
        for (const int fd : { locked[0], locked[1], done[0] })
            ::close (fd);
        shared.deleteFile();
    }
}

namespace
{
// Another program's record lock on a file, as it would take it: an open file
// description of its own, so this process's saves meet it as another's.
// Let go without removing the file, as a program killed while saving.
class HeldElsewhere
{
public:
    HeldElsewhere (const juce::File& file, short type)
    {
        descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock whole {};
        whole.l_type = type;
        whole.l_whence = SEEK_SET;
        locked = descriptor >= 0 && ::fcntl (descriptor, F_OFD_SETLK, &whole) == 0;
    }
    ~HeldElsewhere()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }
    HeldElsewhere (const HeldElsewhere&) = delete;
    HeldElsewhere& operator= (const HeldElsewhere&) = delete;

    int descriptor = -1;
    bool locked = false;
};
} // namespace

// A lock that something else holds at the preferences' lock file (a save of
// another program, a read lock of a third, a lock file hard-linked into a
// backup meanwhile) makes the save wait and then fail as busy: it never
// takes a lock elsewhere instead, and never writes. Let go, the next save
// takes the file left there and removes it, so only the preferences stay.
TEST (BrowserStoreSave, ALockHeldElsewhereIsWaitedForWhereItIs)
{
    const char* const failed = "Could not save browser preferences; previous file preserved.";
    const struct
    {
        const char* what;
        short type;
        bool hardLinked;
    } cases[] {
        { "a write lock", F_WRLCK, false },
        { "a read lock", F_RDLCK, false },
        { "a write lock on a lock file hard-linked into a backup", F_WRLCK, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::PreferencesFolder folder;
        const test::TempFolder backup;
        const auto& file = folder.file;
        BrowserStore store;
        ASSERT_TRUE (store.load (file).wasOk());
        store.toggle ("a");
        ASSERT_TRUE (store.save().wasOk());
        const auto before = test::readBytes (file);
        store.toggle ("b");
        {
            const auto lockFile = test::browserLockFile (file);
            const HeldElsewhere other (lockFile, c.type);
            ASSERT_TRUE (other.locked);
            if (c.hardLinked)
            {
                ASSERT_EQ (::link (lockFile.getFullPathName().toRawUTF8(), backup.child (lockFile.getFileName()).getFullPathName().toRawUTF8()), 0);
            }
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ (store.save().getErrorMessage(), failed);
            EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (450)) << "gave up without waiting";
            EXPECT_EQ (test::readBytes (file), before);
            EXPECT_FALSE (localSaveLockFolder().getChildFile (saveLockName ("TalveryBrowser-", file)).exists()) << "never locked elsewhere";
        }
        ASSERT_TRUE (store.save().wasOk());
        BrowserStore back;
        ASSERT_TRUE (back.load (file).wasOk());
        EXPECT_EQ (back.favorites, juce::StringArray ("a", "b"));
        EXPECT_EQ (folder.folder.listing(), juce::StringArray ("preset-browser.json"));
    }

    // The lock file removed while the save holds it, right before its
    // commit: the save takes the lock at the name again. Where another
    // program has made a new lock file there meanwhile and holds it, the save
    // waits for it and fails as busy, writes nothing, and leaves that file.
    for (const bool takenMeanwhile : { false, true })
    {
        SCOPED_TRACE (takenMeanwhile ? "removed, and another program's lock taken at the name" : "removed");
        test::PreferencesFolder folder;
        const auto& file = folder.file;
        const auto lockFile = test::browserLockFile (file);
        BrowserStore store;
        ASSERT_TRUE (store.load (file).wasOk());
        store.toggle ("a");
        ASSERT_TRUE (store.save().wasOk());
        const auto before = test::readBytes (file);
        std::unique_ptr<HeldElsewhere> other;
        int removed = 0;
        json::detail::beforeReplacingForTests = [&] (const juce::File& target)
        {
            if (target != file || removed++ > 0)
                return;
            EXPECT_TRUE (lockFile.deleteFile());
            if (takenMeanwhile)
                other = std::make_unique<HeldElsewhere> (lockFile, F_WRLCK);
        };
        store.toggle ("b");
        const auto saved = store.save();
        json::detail::beforeReplacingForTests = nullptr;
        EXPECT_EQ (removed, 1);
        if (! takenMeanwhile)
        {
            EXPECT_TRUE (saved.wasOk()) << saved.getErrorMessage();
            EXPECT_EQ (folder.folder.listing(), juce::StringArray ("preset-browser.json"));
            continue;
        }
        EXPECT_EQ (saved.getErrorMessage(), failed);
        EXPECT_EQ (test::readBytes (file), before);
        ASSERT_NE (other, nullptr);
        EXPECT_TRUE (other->locked);
        struct stat held {}, named {};
        ASSERT_EQ (::fstat (other->descriptor, &held), 0);
        ASSERT_EQ (::lstat (lockFile.getFullPathName().toRawUTF8(), &named), 0) << "the other program's lock file stays";
        EXPECT_EQ (held.st_ino, named.st_ino);
        other.reset();
        ASSERT_TRUE (store.save().wasOk());
        BrowserStore back;
        ASSERT_TRUE (back.load (file).wasOk());
        EXPECT_EQ (back.favorites, juce::StringArray ("a", "b"));
        EXPECT_EQ (folder.folder.listing(), juce::StringArray ("preset-browser.json"));
    }
}

TEST (BrowserStoreLists, AddUserFileTakesOnlyWhatLoadAccepts)
{
    BrowserStore store;
    const auto longest = "/" + repeat ("p", 1014) + ".tvpreset"; // 1024 characters
    ASSERT_EQ (longest.length(), 1024);
    for (const auto& path : { juce::String ("relative/One.tvpreset"), juce::String ("/presets/One.json"), juce::String(),
                              juce::String ("/presets/One.tvpreset.bak"), "/" + repeat ("p", 1015) + ".tvpreset" })
    {
        EXPECT_FALSE (store.addUserFile (path)) << path.substring (0, 40);
    }
    EXPECT_TRUE (store.userFiles.isEmpty());

    EXPECT_TRUE (store.addUserFile ("/presets/One.tvpreset"));
    EXPECT_TRUE (store.addUserFile ("/presets/Two.TVPreset"));
    EXPECT_TRUE (store.addUserFile (longest));
    EXPECT_TRUE (store.addUserFile ("/presets/One.tvpreset")) << "already held";
    EXPECT_EQ (store.userFiles, juce::StringArray ("/presets/One.tvpreset", "/presets/Two.TVPreset", longest));

    BrowserStore full;
    full.userFiles = numbered ("/presets/p", 128, ".tvpreset");
    EXPECT_FALSE (full.addUserFile ("/presets/new.tvpreset"));
    EXPECT_TRUE (full.addUserFile ("/presets/p5.tvpreset")) << "already held";
    EXPECT_EQ (full.userFiles, numbered ("/presets/p", 128, ".tvpreset"));
}

TEST (BrowserStoreLists, UsedAndToggleKeepTheirLimits)
{
    BrowserStore store;
    store.recents = juce::StringArray ("A", "B");
    store.used ("B");
    EXPECT_EQ (store.recents, juce::StringArray ("B", "A"));
    store.used ("b"); // case-sensitive: a different uuid
    EXPECT_EQ (store.recents, juce::StringArray ("b", "B", "A"));

    BrowserStore fresh;
    for (int i = 0; i < 21; ++i)
        fresh.used ("u" + juce::String (i));
    EXPECT_EQ (fresh.recents.size(), 20);
    EXPECT_EQ (fresh.recents[0], "u20");
    EXPECT_EQ (fresh.recents[19], "u1"); // the oldest, u0, was dropped

    BrowserStore full;
    full.favorites = numbered ("f", 230);
    full.toggle ("new");
    EXPECT_EQ (full.favorites, numbered ("f", 230));
    full.toggle ("f7");
    EXPECT_EQ (full.favorites.size(), 229);
    EXPECT_FALSE (full.favorites.contains ("f7"));
    full.toggle ("F8"); // case-sensitive: added, not a removal of f8
    EXPECT_EQ (full.favorites[229], "F8");
    EXPECT_TRUE (full.favorites.contains ("f8"));
    full.toggle ("new");
    EXPECT_FALSE (full.favorites.contains ("new"));
    EXPECT_EQ (full.favorites.size(), 230);
}

TEST (BrowserStoreLoad, EveryTruncationAndByteReplacementIsHandled)
{
    test::TempFolder folder (true);
    const auto file = folder.child ("preset-browser.json");
    const std::string valid = documentWith ([] (juce::DynamicObject&) {});
    int accepted = 0;
    int refused = 0;
    const auto check = [&] (const std::string& bytes, const std::string& what)
    {
        test::writeBytes (file, bytes);
        BrowserStore store = sentinelStore();
        const auto result = store.load (file);
        if (result.wasOk())
        {
            ++accepted;
            EXPECT_TRUE (store.saveAllowed) << what;
            return;
        }
        ++refused;
        EXPECT_EQ (result.getErrorMessage(), invalidMessage) << what;
        EXPECT_FALSE (store.saveAllowed) << what;
        if (store.favorites != sentinelStore().favorites || store.uiScale != 0.75f || store.search != "kept search" || store.scrollY != 77)
            ADD_FAILURE() << what << ": the preferences changed on failure";
    };
    for (std::size_t length = 0; length < valid.size(); ++length)
        check (valid.substr (0, length), "truncated to " + std::to_string (length));
    const char replacements[] { '\0', '\t', '"', '\\', '{', '}', '[', ']', '\xff' };
    for (std::size_t at = 0; at < valid.size(); ++at)
        for (const char r : replacements)
        {
            if (valid[at] == r)
                continue;
            std::string bytes = valid;
            bytes[at] = r;
            check (bytes, "byte " + std::to_string (at) + " -> " + std::to_string (static_cast<unsigned char> (r)));
        }
    EXPECT_GT (accepted, 0);
    EXPECT_GT (refused, accepted);
}
} // namespace talvery
