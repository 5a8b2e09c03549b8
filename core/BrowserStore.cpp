#include "core/BrowserStore.h"

#include "core/JsonFiles.h"
#include "core/PresetStore.h"
#include "core/SaveLock.h"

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

// A list whose order is the order of adding (favourites, user files), as
// another instance left it in the file, with this store's changes since it
// last synced: the file's entries less those removed here, then those added
// here while there is room. An addition that no longer fits is left out.
juce::StringArray mergeAdded (const juce::StringArray& onDisk, const juce::StringArray& synced, const juce::StringArray& ours,
                              int maxCount, bool (*keep) (const juce::String&))
{
    const StringSet before (synced.begin(), synced.end()), now (ours.begin(), ours.end());
    StringSet held;
    juce::StringArray merged;
    for (const auto& s : onDisk)
        if ((now.count (s) != 0 || before.count (s) == 0) && held.insert (s).second)
            merged.add (s);
    for (const auto& s : ours)
        if (merged.size() < maxCount && before.count (s) == 0 && keep (s) && held.insert (s).second)
            merged.add (s);
    return merged;
}

// True when list[from...] appears in `reference` in the same order.
bool inOrderWithin (const juce::StringArray& list, int from, const juce::StringArray& reference)
{
    int at = 0;
    for (int i = from; i < list.size(); ++i)
    {
        while (at < reference.size() && reference[at] != list[i])
            ++at;
        if (at++ == reference.size())
            return false;
    }
    return true;
}

// The recents, most recent first. `used` moves an entry to the front, so this
// store's list is what it used since it last synced, then the synced entries
// it kept, in their order: the used part is the shortest front after which the
// list keeps the synced order. Those go first, then the file's entries less
// the ones cleared here; the limit cuts the end. A synced entry missing here
// was cleared, unless it was pushed off the end of a full list.
juce::StringArray mergeRecents (const juce::StringArray& onDisk, const juce::StringArray& synced, const juce::StringArray& ours)
{
    int used = 0;
    while (used < ours.size() && ! inOrderWithin (ours, used, synced))
        ++used;
    int lastKept = -1;
    for (int i = 0; i < synced.size(); ++i)
        if (ours.contains (synced[i]))
            lastKept = i;
    const bool full = ours.size() >= BrowserStore::maxRecents;

    juce::StringArray merged;
    for (int i = 0; i < used; ++i)
        if (validIdentifier (ours[i]))
            merged.addIfNotAlreadyThere (ours[i]);
    for (const auto& s : onDisk)
    {
        const int at = synced.indexOf (s);
        const bool cleared = at >= 0 && ! ours.contains (s) && (! full || at < lastKept);
        if (! cleared)
            merged.addIfNotAlreadyThere (s);
    }
    merged.removeRange (BrowserStore::maxRecents, merged.size());
    return merged;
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
    syncedFavorites = favorites;
    syncedRecents = recents;
    syncedUserFiles = userFiles;
    return juce::Result::ok();
}

juce::Result BrowserStore::save()
{
    if (! saveAllowed)
        return juce::Result::fail ("Browser preferences file preserved after a load error.");
    if (file == juce::File())
        return juce::Result::ok();

    const SaveLock lock (saveLockName ("TalveryBrowser-", file));
    if (! lock.held())
        return juce::Result::fail (saveFailed);

    // The file as the other instances left it. Gone: everything this store
    // holds is its own to write. No longer loadable: it is the user's to
    // inspect, as after a failed load, and this store keeps its changes.
    BrowserStore onDisk;
    const bool exists = file.exists();
    if (exists && ! readPreferences (file, onDisk))
        return juce::Result::fail (saveFailed);
    const juce::StringArray none;
    const auto& sinceFavorites = exists ? syncedFavorites : none;
    const auto& sinceRecents = exists ? syncedRecents : none;
    const auto& sinceUserFiles = exists ? syncedUserFiles : none;
    const auto newFavorites = mergeAdded (onDisk.favorites, sinceFavorites, favorites, maxFavorites, validIdentifier);
    const auto newRecents = mergeRecents (onDisk.recents, sinceRecents, recents);
    const auto newUserFiles = mergeAdded (onDisk.userFiles, sinceUserFiles, userFiles, maxUserFiles, validUserFile);

    auto* object = new juce::DynamicObject();
    const juce::var document (object);
    object->setProperty ("schema", 1);
    object->setProperty ("product", PresetStore::product);
    if (std::isfinite (uiScale) && uiScale >= 0.5f && uiScale <= 1.5f)
        object->setProperty ("uiScale", decimalOf (uiScale));
    object->setProperty ("fitToScreen", fitToScreen);
    setText (*object, "selectedId", selectedId, maxIdLength);
    setText (*object, "search", search, maxSearchLength);
    setText (*object, "collection", collection, maxIdLength);
    setInteger (*object, "source", source);
    setInteger (*object, "inputMode", inputMode);
    setInteger (*object, "scrollY", scrollY);
    object->setProperty ("favoritesOnly", favoritesOnly);
    object->setProperty ("recentOnly", recentOnly);
    object->setProperty ("favorites", listOf (newFavorites));
    object->setProperty ("recents", listOf (newRecents));
    object->setProperty ("userFiles", listOf (newUserFiles));
    const juce::String text = json::toOneLine (document);

    if (text.getNumBytesAsUTF8() > static_cast<std::size_t> (maxFileBytes))
        return juce::Result::fail ("Could not save browser preferences (64 KiB limit).");
    if (! file.getParentDirectory().createDirectory() || ! json::replaceWithText (file, text))
        return juce::Result::fail (saveFailed);

    favorites = syncedFavorites = newFavorites;
    recents = syncedRecents = newRecents;
    userFiles = syncedUserFiles = newUserFiles;
    return juce::Result::ok();
}

bool BrowserStore::addUserFile (const juce::String& path)
{
    if (! validUserFile (path))
        return false;
    if (userFiles.contains (path, false))
        return true;
    if (userFiles.size() >= maxUserFiles)
        return false;
    userFiles.add (path);
    return true;
}

void BrowserStore::used (const juce::String& uuid)
{
    recents.removeString (uuid, false);
    recents.insert (0, uuid);
    while (recents.size() > maxRecents)
        recents.remove (recents.size() - 1);
}

void BrowserStore::toggle (const juce::String& uuid)
{
    if (favorites.contains (uuid, false))
        favorites.removeString (uuid, false);
    else if (favorites.size() < maxFavorites)
        favorites.add (uuid);
}
} // namespace talvery
