/*
 * Stores a dialogue session as a schema-tagged JSON manifest and guards its consistency. validate
 * enforces the size limits, identifier forms and uniqueness rules; readDialogueSession checks JSON
 * types, decodes into a fresh session and validates it before handing it over. saveDialogueSession
 * validates, takes a save lock, confirms the file on disk still has the session's id and
 * generation, writes the next generation and only then advances the caller's generation.
 * Generation 0 marks a session never saved, whose file is created rather than replaced.
 */
#include "recording/DialogueSession.h"

#include "core/JsonFiles.h"
#include "core/LocaleFreeString.h"
#include "core/SaveLock.h"
#include "recording/EngineExport.h"

#include <limits>

namespace talvery::recording
{
namespace
{
// Readers accept only this exact schema string.
const char* const sessionSchema = "talvery.dialogue-session.v1";
const char* const hexDigits = "0123456789abcdef";
const char* const productionIdCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.";

const char* const invalidSession = "Invalid session name, ID, or size.";
const char* const invalidCharacter = "Invalid or duplicate character profile.";
const char* const invalidLine = "Invalid dialogue line, character, language, or take selection.";
const char* const usedProductionId = "Production ID is already used for this language.";
const char* const invalidTakes = "Invalid or duplicate take filename.";
const char* const missingFile = "Missing or oversized .tvsession file.";
const char* const unsupported = "Unsupported dialogue session.";
const char* const changedOnDisk = "Session changed on disk. Reopen it before saving.";
const char* const saveFailed = "Could not save the dialogue session.";
const char* const busy = "Session is busy in another program; nothing saved.";
// A new session's file is written as every new text file is, with its message.
const char* const newFileFailed = "Could not write profile/manifest; check disk space.";

constexpr int maxCharacters = 64;
constexpr int maxLines = 256;
constexpr int maxLineText = 4000;
constexpr int maxNameLength = 80;
// Revisions and generations stay at or below this; saveDialogueSession refuses to write a
// generation beyond it.
constexpr std::int32_t maxCounter = std::numeric_limits<std::int32_t>::max() - 1;

// The form newDialogueId produces: exactly 32 lowercase hex digits, so uppercase hex fails.
bool isDialogueId (const juce::String& id) { return id.length() == 32 && id.containsOnly (hexDigits); }

// An empty production ID passes and stands for a line without one; otherwise up to 80 characters
// from the set, with no leading or trailing dot.
bool validProductionId (const juce::String& productionId)
{
    return productionId.length() <= maxNameLength && productionId.containsOnly (productionIdCharacters) && ! productionId.startsWith (".")
           && ! productionId.endsWith (".");
}

// The checks of one line that share one message, in their order.
bool validLineFields (const DialogueSession& session, const DialogueLine& line, std::size_t index)
{
    if (! isDialogueId (line.id))
        return false;
    // ids must be unique over all lines; each line is compared with the earlier ones only.
    for (std::size_t earlier = 0; earlier < index; ++earlier)
        if (session.lines[earlier].id == line.id)
            return false;
    // The line's character must exist in this same session.
    if (session.character (line.characterId) == nullptr || line.text.length() > maxLineText || ! line.scene.valid())
        return false;

    // The engine export's option check judges the session name as pack name and the line's locale,
    // with a fixed target and mono.
    EngineExportOptions options;
    options.target = 0;
    options.packName = session.name;
    options.locale = line.locale;
    options.mono = true;
    if (! options.valid() || ! validProductionId (line.productionId))
        return false;
    // On top of that check a locale may not start or end with '-' or contain "--", so "en--us"
    // fails.
    if (line.locale.startsWith ("-") || line.locale.endsWith ("-") || line.locale.contains ("--"))
        return false;
    // A stored line is at revision 1 or more.
    if (line.revision < 1 || line.revision > maxCounter)
        return false;

    const int takes = line.takes.size();
    if (takes > maxDialogueTakes)
        return false;
    // With takes, selectedTake must index one of them; without takes it must be -1.
    return takes > 0 ? line.selectedTake >= 0 && line.selectedTake < takes : line.selectedTake == -1;
}

// The duplicate test is case-sensitive, so two names that differ only in letter case both pass
// here.
bool validTakeList (const juce::StringArray& takes)
{
    for (int i = 0; i < takes.size(); ++i)
    {
        if (! validTake (takes[i]))
            return false;
        for (int earlier = 0; earlier < i; ++earlier)
            if (takes[earlier] == takes[i])
                return false;
    }
    return true;
}

//==============================================================================
juce::var lineObject (const DialogueLine& line)
{
    auto* object = new juce::DynamicObject();
    // The var takes shared ownership of the object at once, so returning it keeps the object
    // alive.
    const juce::var value (object);
    object->setProperty ("id", line.id);
    object->setProperty ("characterId", line.characterId);
    object->setProperty ("text", line.text);
    object->setProperty ("locale", line.locale);
    // Omitted when empty; decodeLine then leaves productionId empty.
    if (line.productionId.isNotEmpty())
        object->setProperty ("productionId", line.productionId);
    object->setProperty ("scene", scenarioJson (line.scene));
    object->setProperty ("takes", juce::var (line.takes));
    object->setProperty ("selectedTake", static_cast<int> (line.selectedTake));
    object->setProperty ("revision", static_cast<int> (line.revision));
    object->setProperty ("approved", line.approved);
    return value;
}

juce::var sessionDocument (const DialogueSession& session)
{
    auto* object = new juce::DynamicObject();
    const juce::var document (object);
    object->setProperty ("schema", sessionSchema);
    object->setProperty ("id", session.id);
    object->setProperty ("name", session.name);
    object->setProperty ("generation", static_cast<int> (session.generation));

    juce::Array<juce::var> characters;
    // Each character is written as one encoded string, the form decodeSession expects.
    for (const auto& character : session.characters)
        characters.add (encodeCharacter (character.identity, character.variation));
    object->setProperty ("characters", characters);

    juce::Array<juce::var> lines;
    for (const auto& line : session.lines)
        lines.add (lineObject (line));
    object->setProperty ("lines", lines);
    return document;
}

juce::Result decodeLine (const juce::var& value, DialogueLine& line)
{
    const auto& id = value["id"];
    const auto& characterId = value["characterId"];
    const auto& text = value["text"];
    const auto& locale = value["locale"];
    const auto& revision = value["revision"];
    const auto& approved = value["approved"];
    const auto& selectedTake = value["selectedTake"];
    const auto& takes = value["takes"];
    // Every field must already have its JSON type: revision and selectedTake must be integers, so
    // 1.5 or "2" fails, and the scene is decoded within the same test.
    if (! id.isString() || ! characterId.isString() || ! text.isString() || ! locale.isString() || ! revision.isInt()
        || ! approved.isBool() || ! selectedTake.isInt() || ! takes.isArray() || takes.size() > maxDialogueTakes
        || decodeScenario (value["scene"], line.scene).failed())
        return juce::Result::fail ("Invalid dialogue line in session.");

    // The checks above prove value is an object, since properties read from any other var are void
    // and fail isString, so object is not null here.
    if (const auto* object = value.getDynamicObject(); object->hasProperty ("productionId"))
    {
        const auto& productionId = object->getProperty ("productionId");
        if (! productionId.isString())
            return juce::Result::fail ("Invalid production ID in session.");
        line.productionId = json::readString (productionId);
    }

    // Only the type of each take is checked here; validate later checks the names and duplicates.
    for (const auto& take : *takes.getArray())
    {
        if (! take.isString())
            return juce::Result::fail ("Invalid take filename.");
        line.takes.add (json::readString (take));
    }

    // Fields are assigned only after the type checks; on failure the caller discards this fresh
    // line.
    line.id = json::readString (id);
    line.characterId = json::readString (characterId);
    line.text = json::readString (text);
    line.locale = json::readString (locale);
    line.revision = static_cast<int> (revision);
    line.approved = static_cast<bool> (approved);
    line.selectedTake = static_cast<int> (selectedTake);
    return juce::Result::ok();
}

juce::Result decodeSession (const juce::var& root, DialogueSession& session)
{
    const auto& schema = root["schema"];
    const auto& generation = root["generation"];
    const auto& id = root["id"];
    const auto& name = root["name"];
    const auto& characters = root["characters"];
    const auto& lines = root["lines"];
    // An integer by its type: 1.5 and "3" are not generations.
    if (! schema.isString() || schema.toString() != sessionSchema || ! generation.isInt() || ! id.isString() || ! name.isString()
        || ! characters.isArray() || ! lines.isArray() || characters.size() > maxCharacters || lines.size() > maxLines)
        return juce::Result::fail (unsupported);
    // Generation 0 belongs only to unsaved sessions; a written file always has 1 or more.
    if (static_cast<int> (generation) < 1)
        return juce::Result::fail ("Invalid dialogue session revision.");

    session.id = json::readString (id);
    session.name = json::readString (name);
    session.generation = static_cast<int> (generation);

    // Each character is one profile string, decoded into identity and variation.
    for (const auto& profile : *characters.getArray())
    {
        DialogueCharacter character;
        if (! profile.isString() || decodeCharacter (json::readString (profile), character.identity, character.variation).failed())
            return juce::Result::fail ("Invalid character profile in session.");
        session.characters.push_back (std::move (character));
    }

    for (const auto& value : *lines.getArray())
    {
        DialogueLine line;
        if (auto decoded = decodeLine (value, line); decoded.failed())
            return decoded;
        session.lines.push_back (std::move (line));
    }
    return juce::Result::ok();
}

juce::String lockName (const juce::File& file) { return saveLockName ("TalveryDialogue-", file); }
} // namespace

//==============================================================================
const DialogueCharacter* DialogueSession::character (const juce::String& characterId) const
{
    // The first match wins; validate keeps character ids unique.
    for (const auto& candidate : characters)
        if (candidate.identity.id == characterId)
            return &candidate;
    return nullptr;
}

// juce::Uuid::toString gives 32 lowercase hex digits without dashes, the form isDialogueId
// accepts.
juce::String newDialogueId() { return juce::Uuid().toString(); }

juce::String productionKey (const juce::String& name, const juce::String& locale)
{
    // Both parts are lower-cased: ("Intro_01", "EN") gives "intro_01/en", so production IDs are
    // unique per language regardless of case.
    return text::toLowerCase (name) + "/" + text::toLowerCase (locale);
}

bool validTake (const juce::String& name)
{
    // The last dot splits stem and extension, so "a.b.wav" has the stem "a.b" and fails the hex
    // test; the extension must be "wav" in any case.
    const int dot = name.lastIndexOfChar ('.');
    if (dot < 0)
        return false;
    const auto stem = name.substring (0, dot);
    return stem.length() == 32 && stem.containsOnly (hexDigits) && juce::File::createLegalFileName (name) == name
           && name.substring (dot + 1).equalsIgnoreCase ("wav");
}

juce::Result validate (const DialogueSession& session)
{
    // Generation 0 passes here for a session not yet saved, unlike on read.
    if (! isDialogueId (session.id) || text::trim (session.name).isEmpty() || session.name.length() > maxNameLength || session.generation < 0
        || session.generation > maxCounter || session.lines.size() > static_cast<std::size_t> (maxLines)
        || session.characters.size() > static_cast<std::size_t> (maxCharacters))
        return juce::Result::fail (invalidSession);

    for (std::size_t i = 0; i < session.characters.size(); ++i)
    {
        const auto& character = session.characters[i];
        if (! character.identity.valid() || ! character.variation.valid() || ! isDialogueId (character.identity.id))
            return juce::Result::fail (invalidCharacter);
        for (std::size_t earlier = 0; earlier < i; ++earlier)
            if (session.characters[earlier].identity.id == character.identity.id)
                return juce::Result::fail (invalidCharacter);
    }

    juce::StringArray productionKeys;
    for (std::size_t i = 0; i < session.lines.size(); ++i)
    {
        const auto& line = session.lines[i];
        if (! validLineFields (session, line, i))
            return juce::Result::fail (invalidLine);
        // Lines without a production ID take no part in the uniqueness check.
        if (line.productionId.isNotEmpty())
        {
            const auto key = productionKey (line.productionId, line.locale);
            if (productionKeys.contains (key))
                return juce::Result::fail (usedProductionId);
            productionKeys.add (key);
        }
        if (! validTakeList (line.takes))
            return juce::Result::fail (invalidTakes);
    }
    return juce::Result::ok();
}

juce::Result readDialogueSession (const juce::File& file, DialogueSession& session)
{
    // The size is checked before reading and readText caps the read again.
    if (! file.hasFileExtension (".tvsession") || ! file.existsAsFile() || file.getSize() > maxSessionBytes)
        return juce::Result::fail (missingFile);

    juce::String text;
    switch (json::readText (file, maxSessionBytes, text))
    {
        case json::Read::ok:
            break;
        case json::Read::missing:
        case json::Read::oversized:
            return juce::Result::fail (missingFile);
        case json::Read::notText:
            return juce::Result::fail (unsupported);
    }

    const juce::var root = json::parseObject (text);
    if (root.isVoid())
        return juce::Result::fail (unsupported);

    // Decoding into a fresh session leaves the caller's session untouched on any failure.
    DialogueSession parsed;
    if (auto decoded = decodeSession (root, parsed); decoded.failed())
        return decoded;
    if (auto checked = validate (parsed); checked.failed())
        return checked;
    session = std::move (parsed);
    return juce::Result::ok();
}

juce::Result saveDialogueSession (const juce::File& file, DialogueSession& session)
{
    if (! file.hasFileExtension (".tvsession"))
        return juce::Result::fail ("Use the .tvsession file extension.");
    if (auto checked = validate (session); checked.failed())
        return checked;
    // The last generation a reader takes: one more save would write a file
    // that can no longer be opened.
    if (session.generation >= maxCounter)
        return juce::Result::fail ("Invalid dialogue session revision.");

    // A new session's folder first: the lock file goes beside the session.
    if (session.generation == 0)
        if (auto folder = file.getParentDirectory().createDirectory(); folder.failed())
            return folder;
    SaveLock lock (lockName (file), file);
    // Another holder of the lock means nothing is written at all.
    if (! lock.held())
        return juce::Result::fail (busy);

    // A file another program replaces between this read and the rename is
    // changed on disk as well.
    const auto found = json::stateOf (file);
    // A new session whose file already exists fails here: the disk copy has generation 1 or more,
    // never 0, so it counts as changed.
    if (session.generation > 0 || file.exists())
    {
        DialogueSession onDisk;
        if (readDialogueSession (file, onDisk).failed() || onDisk.id != session.id || onDisk.generation != session.generation)
            return juce::Result::fail (changedOnDisk);
    }

    // The file receives generation + 1 while the caller's session is not yet touched.
    DialogueSession next = session;
    ++next.generation;
    // JUCE's multi-line layout already ends its lines with CR LF.
    const juce::String text = json::toMultiLine (sessionDocument (next));
    // The limit applies to the UTF-8 bytes actually written.
    if (text.getNumBytesAsUTF8() > static_cast<std::size_t> (maxSessionBytes))
        return juce::Result::fail ("Session manifest exceeds 8 MiB.");

    // A new session never takes the place of a file that appeared meanwhile.
    const auto replaced = session.generation != 0 ? json::replaceIfUnchanged (file, text, found, &lock) : json::createWithText (file, text);
    // Each failed replacement maps to its own message, and the caller's generation stays as it
    // was.
    if (replaced == json::Replaced::lockLost)
        return juce::Result::fail (busy);
    if (replaced == json::Replaced::targetChanged)
        return juce::Result::fail (changedOnDisk);
    if (replaced == json::Replaced::failed)
        return juce::Result::fail (session.generation != 0 ? saveFailed : newFileFailed);

    // Only now does the caller's session take the written generation, so after a failed save it is
    // unchanged.
    session.generation = next.generation;
    return juce::Result::ok();
}
} // namespace talvery::recording
