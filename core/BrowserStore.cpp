#include "core/BrowserStore.h"

#include "core/JsonFiles.h"
#include "core/PresetStore.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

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

// A list member: present, an array of at most maxCount non-empty strings of at
// most maxLength characters; a repeated string is kept once, at its first place.
bool readList (const juce::DynamicObject& object, const char* name, int maxCount, int maxLength, juce::StringArray& out)
{
    const auto* array = object.getProperty (name).getArray();
    if (array == nullptr || array->size() > maxCount)
        return false;
    out.clear();
    for (const auto& element : *array)
    {
        if (! element.isString())
            return false;
        const auto text = json::readString (element);
        if (text.isEmpty() || text.length() > maxLength)
            return false;
        if (! out.contains (text, false))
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

// The first maxCount strings that `keep` accepts.
juce::var listOf (const juce::StringArray& strings, int maxCount, bool (*keep) (const juce::String&))
{
    juce::Array<juce::var> list;
    for (const auto& s : strings)
        if (list.size() < maxCount && keep (s))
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
} // namespace

juce::Result BrowserStore::load (const juce::File& preferencesFile)
{
    loadAttempted = true;
    file = preferencesFile;
    // Nothing at the path is a first run; a folder, FIFO or device there is
    // refused below like any other file that cannot be read.
    if (file == juce::File() || ! file.exists())
        return juce::Result::ok();

    // Everything is read into locals and applied only once every check passed.
    const auto refuse = [this]
    {
        saveAllowed = false;
        lastError = invalidFile;
        return juce::Result::fail (invalidFile);
    };

    juce::String text;
    if (json::readText (file, maxFileBytes, text) != json::Read::ok || text.getNumBytesAsUTF8() > static_cast<std::size_t> (maxFileBytes))
        return refuse();
    const juce::var document = json::parseObject (text);
    const auto* object = document.getDynamicObject();
    if (object == nullptr)
        return refuse();

    // A number equal to 1; a bare var comparison would also pass "1" and true.
    const auto& schema = object->getProperty ("schema");
    if (object->getProperty ("product").toString() != PresetStore::product || ! json::isNumber (schema)
        || static_cast<double> (schema) != 1.0)
        return refuse();

    juce::StringArray newFavorites, newRecents, newUserFiles;
    if (! readList (*object, "favorites", maxFavorites, maxIdLength, newFavorites)
        || ! readList (*object, "recents", maxRecents, maxIdLength, newRecents)
        || ! readList (*object, "userFiles", maxUserFiles, maxPathLength, newUserFiles))
        return refuse();
    for (const auto& path : newUserFiles)
        if (! validUserFile (path))
            return refuse();

    juce::String newSelectedId, newSearch, newCollection;
    if (! readText (*object, "selectedId", maxIdLength, newSelectedId) || ! readText (*object, "search", maxSearchLength, newSearch)
        || ! readText (*object, "collection", maxIdLength, newCollection))
        return refuse();

    int newSource = 1, newInputMode = 1, newScrollY = 0;
    if (! readInteger (*object, "source", newSource) || ! readInteger (*object, "inputMode", newInputMode)
        || ! readInteger (*object, "scrollY", newScrollY))
        return refuse();

    bool newFavoritesOnly = false, newRecentOnly = false, newFitToScreen = true;
    if (! readBool (*object, "favoritesOnly", newFavoritesOnly) || ! readBool (*object, "recentOnly", newRecentOnly)
        || ! readBool (*object, "fitToScreen", newFitToScreen))
        return refuse();

    double newScale = 1.0;
    if (object->hasProperty ("uiScale"))
    {
        const auto& scale = object->getProperty ("uiScale");
        if (! json::isNumber (scale))
            return refuse();
        newScale = static_cast<double> (scale);
        if (! std::isfinite (newScale) || newScale < 0.5 || newScale > 1.5)
            return refuse();
    }

    uiScale = static_cast<float> (newScale);
    fitToScreen = newFitToScreen;
    selectedId = newSelectedId;
    search = newSearch;
    collection = newCollection;
    source = juce::jlimit (1, 3, newSource);
    inputMode = juce::jlimit (1, 3, newInputMode);
    scrollY = newScrollY;
    favoritesOnly = newFavoritesOnly;
    recentOnly = newRecentOnly;
    favorites = newFavorites;
    recents = newRecents;
    userFiles = newUserFiles;
    return juce::Result::ok();
}

juce::Result BrowserStore::save() const
{
    if (! saveAllowed)
        return juce::Result::fail ("Browser preferences file preserved after a load error.");
    if (file == juce::File())
        return juce::Result::ok();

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
    object->setProperty ("favorites", listOf (favorites, maxFavorites, validIdentifier));
    object->setProperty ("recents", listOf (recents, maxRecents, validIdentifier));
    object->setProperty ("userFiles", listOf (userFiles, maxUserFiles, validUserFile));
    const juce::String text = json::toOneLine (document);

    if (text.getNumBytesAsUTF8() > static_cast<std::size_t> (maxFileBytes))
        return juce::Result::fail ("Could not save browser preferences (64 KiB limit).");
    if (! file.getParentDirectory().createDirectory() || ! json::replaceWithText (file, text))
        return juce::Result::fail (saveFailed);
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
