#include "core/BrowserStore.h"

#include "core/JsonFiles.h"
#include "core/PresetStore.h"
#include "core/SaveLock.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

namespace talvery
{
namespace
{
const juce::String invalidFile { "Browser preferences invalid; file preserved. Session changes remain available." };
const juce::String saveFailed { "Could not save browser preferences; previous file preserved." };
// Reads of a file that another program keeps replacing before a save gives up.
constexpr int replaceAttempts = 3;

bool validUserFile (const juce::String& path)
{
    return path.isNotEmpty() && path.length() <= BrowserStore::maxPathLength && juce::File::isAbsolutePath (path)
           && path.endsWithIgnoreCase (".tvpreset");
}

bool validIdentifier (const juce::String& uuid) { return uuid.isNotEmpty() && uuid.length() <= BrowserStore::maxIdLength; }

// Sets of list entries, hashed and compared as their UTF-8 bytes (JUCE keeps
// its text in UTF-8, so nothing is converted): user file paths share long
// prefixes, and JUCE's own hash and comparison decode them character by
// character, which made them the bulk of a save.
struct Utf8Bytes
{
    std::size_t operator() (const juce::String& s) const noexcept { return std::hash<std::string_view>() (s.toRawUTF8()); }
    bool operator() (const juce::String& a, const juce::String& b) const noexcept
    {
        return std::string_view (a.toRawUTF8()) == std::string_view (b.toRawUTF8());
    }
};
using StringSet = std::unordered_set<juce::String, Utf8Bytes, Utf8Bytes>;

// A list member: present, an array of at most maxCount non-empty strings of at
// most maxLength characters; a repeated string is kept once, at its first place.
bool readList (const juce::DynamicObject& object, const char* name, int maxCount, int maxLength, juce::StringArray& out)
{
    const auto* array = object.getProperty (name).getArray();
    if (array == nullptr || array->size() > maxCount)
        return false;
    out.clear();
    StringSet seen;
    for (const auto& element : *array)
    {
        if (! element.isString())
            return false;
        const auto text = json::readString (element);
        if (text.isEmpty() || text.length() > maxLength)
            return false;
        if (seen.insert (text).second)
            out.add (text);
    }
    return true;
}

bool readText (const juce::DynamicObject& object, const char* name, int maxLength, juce::String& out)
{
    if (! object.hasProperty (name))
        return true;
    const auto& value = object.getProperty (name);
    if (! value.isString())
        return false;
    out = json::readString (value);
    return out.length() <= maxLength;
}

bool readInteger (const juce::DynamicObject& object, const char* name, int& out)
{
    if (! object.hasProperty (name))
        return true;
    const auto& value = object.getProperty (name);
    if (! json::isInteger (value))
        return false;
    const auto number = static_cast<juce::int64> (value);
    if (number < 0 || number > 100000)
        return false;
    out = static_cast<int> (number);
    return true;
}

bool readBool (const juce::DynamicObject& object, const char* name, bool& out)
{
    if (! object.hasProperty (name))
        return true;
    const auto& value = object.getProperty (name);
    if (! value.isBool())
        return false;
    out = static_cast<bool> (value);
    return true;
}

// The shortest decimal that reads back as this float: 0.9f is written 0.9.
double decimalOf (float value) noexcept
{
    char text[32];
    const auto result = std::to_chars (text, text + sizeof (text) - 1, value);
    *result.ptr = '\0';
    return std::strtod (text, nullptr);
}

juce::var listOf (const juce::StringArray& strings)
{
    juce::Array<juce::var> list;
    for (const auto& s : strings)
        list.add (s);
    return list;
}

void setText (juce::DynamicObject& object, const char* name, const juce::String& text, int maxLength)
{
    if (text.length() <= maxLength)
        object.setProperty (name, text);
}

void setInteger (juce::DynamicObject& object, const char* name, int value)
{
    if (value >= 0 && value <= 100000)
        object.setProperty (name, value);
}

// Reads and checks a preferences file into `into`. False, with `into`
// unchanged, when any check fails: everything is read into locals and
// applied only once every check passed.
bool readPreferences (const juce::File& file, BrowserStore& into)
{
    juce::String text;
    if (json::readText (file, BrowserStore::maxFileBytes, text) != json::Read::ok
        || text.getNumBytesAsUTF8() > static_cast<std::size_t> (BrowserStore::maxFileBytes))
        return false;
    const juce::var document = json::parseObject (text);
    const auto* object = document.getDynamicObject();
    if (object == nullptr)
        return false;

    // A number equal to 1; a bare var comparison would also pass "1" and true.
    const auto& schema = object->getProperty ("schema");
    if (object->getProperty ("product").toString() != PresetStore::product || ! json::isNumber (schema)
        || static_cast<double> (schema) != 1.0)
        return false;

    juce::StringArray newFavorites, newRecents, newUserFiles;
    if (! readList (*object, "favorites", BrowserStore::maxFavorites, BrowserStore::maxIdLength, newFavorites)
        || ! readList (*object, "recents", BrowserStore::maxRecents, BrowserStore::maxIdLength, newRecents)
        || ! readList (*object, "userFiles", BrowserStore::maxUserFiles, BrowserStore::maxPathLength, newUserFiles))
        return false;
    for (const auto& path : newUserFiles)
        if (! validUserFile (path))
            return false;

    juce::String newSelectedId, newSearch, newCollection;
    if (! readText (*object, "selectedId", BrowserStore::maxIdLength, newSelectedId)
        || ! readText (*object, "search", BrowserStore::maxSearchLength, newSearch)
        || ! readText (*object, "collection", BrowserStore::maxIdLength, newCollection))
        return false;

    int newSource = 1, newInputMode = 1, newScrollY = 0;
    if (! readInteger (*object, "source", newSource) || ! readInteger (*object, "inputMode", newInputMode)
        || ! readInteger (*object, "scrollY", newScrollY))
        return false;

    bool newFavoritesOnly = false, newRecentOnly = false, newFitToScreen = true;
    if (! readBool (*object, "favoritesOnly", newFavoritesOnly) || ! readBool (*object, "recentOnly", newRecentOnly)
        || ! readBool (*object, "fitToScreen", newFitToScreen))
        return false;

    double newScale = 1.0;
    if (object->hasProperty ("uiScale"))
    {
        const auto& scale = object->getProperty ("uiScale");
        if (! json::isNumber (scale))
            return false;
        newScale = static_cast<double> (scale);
        if (! std::isfinite (newScale) || newScale < 0.5 || newScale > 1.5)
            return false;
    }

    into.uiScale = static_cast<float> (newScale);
    into.fitToScreen = newFitToScreen;
    into.selectedId = newSelectedId;
    into.search = newSearch;
    into.collection = newCollection;
    into.source = juce::jlimit (1, 3, newSource);
    into.inputMode = juce::jlimit (1, 3, newInputMode);
    into.scrollY = newScrollY;
    into.favoritesOnly = newFavoritesOnly;
    into.recentOnly = newRecentOnly;
    into.favorites = newFavorites;
    into.recents = newRecents;
    into.userFiles = newUserFiles;
    return true;
}

// The one line a save writes: the view and scale of `view`, the lists of `lists`.
juce::String preferencesText (const BrowserStore& view, const BrowserStore& lists)
{
    auto* object = new juce::DynamicObject();
    const juce::var document (object);
    object->setProperty ("schema", 1);
    object->setProperty ("product", PresetStore::product);
    if (std::isfinite (view.uiScale) && view.uiScale >= 0.5f && view.uiScale <= 1.5f)
        object->setProperty ("uiScale", decimalOf (view.uiScale));
    object->setProperty ("fitToScreen", view.fitToScreen);
    setText (*object, "selectedId", view.selectedId, BrowserStore::maxIdLength);
    setText (*object, "search", view.search, BrowserStore::maxSearchLength);
    setText (*object, "collection", view.collection, BrowserStore::maxIdLength);
    setInteger (*object, "source", view.source);
    setInteger (*object, "inputMode", view.inputMode);
    setInteger (*object, "scrollY", view.scrollY);
    object->setProperty ("favoritesOnly", view.favoritesOnly);
    object->setProperty ("recentOnly", view.recentOnly);
    object->setProperty ("favorites", listOf (lists.favorites));
    object->setProperty ("recents", listOf (lists.recents));
    object->setProperty ("userFiles", listOf (lists.userFiles));
    return json::toOneLine (document);
}

// A list as a save writes it: the entries `load` accepts, each once, at most
// maxCount of them.
juce::StringArray kept (const juce::StringArray& list, int maxCount, bool (*keep) (const juce::String&))
{
    StringSet held;
    juce::StringArray out;
    for (const auto& s : list)
        if (out.size() < maxCount && keep (s) && held.insert (s).second)
            out.add (s);
    return out;
}
} // namespace

juce::Result BrowserStore::load (const juce::File& preferencesFile)
{
    loadAttempted = true;
    file = preferencesFile;
    // Nothing at the path is a first run; a folder, FIFO or device there is
    // refused below like any other file that cannot be read.
    if (file == juce::File() || ! file.exists())
        return juce::Result::ok();

    if (! readPreferences (file, *this))
    {
        saveAllowed = false;
        lastError = invalidFile;
        return juce::Result::fail (invalidFile);
    }
    // Changes not saved yet still stand, on the lists as read.
    for (const auto& change : changes)
        apply (change, *this);
    return juce::Result::ok();
}

juce::Result BrowserStore::save()
{
    if (! saveAllowed)
        return juce::Result::fail ("Browser preferences file preserved after a load error.");
    if (file == juce::File())
        return juce::Result::ok();

    // The folder first: the lock file goes beside the preferences.
    if (! file.getParentDirectory().createDirectory())
        return juce::Result::fail (saveFailed);
    SaveLock lock (saveLockName ("TalveryBrowser-", file), file);
    if (! lock.held())
        return juce::Result::fail (saveFailed);

    // Another program may replace the file between the read and the rename:
    // then it is read again and the changes go onto what it holds now.
    for (int attempt = 0; attempt < replaceAttempts; ++attempt)
    {
        // The file as the other instances left it, with this store's changes.
        // Gone: everything this store holds is its own to write. No longer
        // loadable: it is the user's to inspect, as after a failed load, and
        // this store keeps its changes.
        const auto found = json::stateOf (file);
        BrowserStore lists;
        if (found.exists)
        {
            if (! readPreferences (file, lists))
                return juce::Result::fail (saveFailed);
            for (const auto& change : changes)
                apply (change, lists);
        }
        else
        {
            lists.favorites = favorites;
            lists.recents = recents;
            lists.userFiles = userFiles;
        }
        lists.favorites = kept (lists.favorites, maxFavorites, validIdentifier);
        lists.recents = kept (lists.recents, maxRecents, validIdentifier);
        lists.userFiles = kept (lists.userFiles, maxUserFiles, validUserFile);

        const juce::String text = preferencesText (*this, lists);
        if (text.getNumBytesAsUTF8() > static_cast<std::size_t> (maxFileBytes))
            return juce::Result::fail ("Could not save browser preferences (64 KiB limit).");
        const auto replaced = json::replaceIfUnchanged (file, text, found, &lock);
        if (replaced == json::Replaced::failed || replaced == json::Replaced::lockLost)
            return juce::Result::fail (saveFailed);
        if (replaced == json::Replaced::done)
        {
            favorites = lists.favorites;
            recents = lists.recents;
            userFiles = lists.userFiles;
            changes.clear();
            return juce::Result::ok();
        }
    }
    return juce::Result::fail (saveFailed);
}

void BrowserStore::apply (const Change& change, BrowserStore& lists)
{
    const auto& entry = change.entry;
    switch (change.kind)
    {
        case Change::Kind::favoriteAdded:
            if (lists.favorites.size() < maxFavorites)
                lists.favorites.addIfNotAlreadyThere (entry);
            break;
        case Change::Kind::favoriteRemoved: lists.favorites.removeString (entry); break;
        case Change::Kind::used:
            lists.recents.removeString (entry);
            lists.recents.insert (0, entry);
            lists.recents.removeRange (maxRecents, lists.recents.size());
            break;
        case Change::Kind::recentRemoved: lists.recents.removeString (entry); break;
        case Change::Kind::userFileAdded:
            if (lists.userFiles.size() < maxUserFiles)
                lists.userFiles.addIfNotAlreadyThere (entry);
            break;
        case Change::Kind::userFileRemoved: lists.userFiles.removeString (entry); break;
    }
}

void BrowserStore::record (Change change)
{
    apply (change, *this);
    // A store that may not save keeps nothing for a save.
    if (saveAllowed)
        changes.push_back (std::move (change));
}

bool BrowserStore::addUserFile (juce::String path)
{
    if (! validUserFile (path))
        return false;
    if (userFiles.contains (path))
        return true;
    if (userFiles.size() >= maxUserFiles)
        return false;
    record ({ Change::Kind::userFileAdded, std::move (path) });
    return true;
}

void BrowserStore::removeUserFile (juce::String path)
{
    if (! userFiles.contains (path))
        return;
    const auto added = std::find_if (changes.begin(), changes.end(), [&path] (const Change& c)
                                     { return c.kind == Change::Kind::userFileAdded && c.entry == path; });
    if (added == changes.end())
    {
        record ({ Change::Kind::userFileRemoved, std::move (path) });
        return;
    }
    changes.erase (added);
    userFiles.removeString (path);
}

void BrowserStore::used (juce::String uuid) { record ({ Change::Kind::used, std::move (uuid) }); }

void BrowserStore::clearRecents()
{
    const auto held = recents;
    for (const auto& uuid : held)
        record ({ Change::Kind::recentRemoved, uuid });
}

void BrowserStore::toggle (juce::String uuid)
{
    if (favorites.contains (uuid))
        record ({ Change::Kind::favoriteRemoved, std::move (uuid) });
    else if (favorites.size() < maxFavorites)
        record ({ Change::Kind::favoriteAdded, std::move (uuid) });
}
} // namespace talvery
