/*
 * Turns a spreadsheet CSV into dialogue lines and attaches a folder's WAV files to lines as takes.
 * parseDialogueCsv reads at most 2 MiB, decodes strict UTF-8, folds line endings, guesses the
 * delimiter from the header row and splits quoted fields into rows. importDialogueCsv maps the
 * header's columns onto lines keyed by production ID and locale. matchDialogueWavs derives every
 * file name a line may go by and stages a take only where exactly one file fits. Both work on a
 * copy of the session, save once, and assign the copy back only after the save succeeds.
 */
#include "recording/DialogueImport.h"

#include "core/FileReading.h"
#include "core/LocaleFreeString.h"
#include "recording/CharacterGenerator.h"

#include <map>
#include <set>
#include <string>

namespace talvery::recording
{
namespace
{
// 2 MiB, the limit the badSize message names.
constexpr std::int64_t maxCsvBytes = 2097152;
constexpr int maxCsvRows = 257; // the header and 256 lines
constexpr int maxCsvFields = 64;
// Field, row and column limits are checked while parsing, so an oversized input fails before the
// whole text is split; 8000 is above the 4000-character text limit importDialogueCsv applies to
// each line.
constexpr int maxCsvFieldChars = 8000;

const juce::String sizeLimit = "CSV exceeds the session size or field limit.";

// Strict UTF-8 (no overlong forms, surrogates or code points above U+10FFFF,
// no NUL) decoded to code points; false for anything else.
bool decodeUtf8 (const unsigned char* data, std::size_t size, std::u32string& out)
{
    out.clear();
    out.reserve (size);
    std::size_t i = 0;
    while (i < size)
    {
        const unsigned char lead = data[i];
        // Only a literal zero byte counts as NUL here; an encoded one such as C0 80 fails below as
        // an overlong form.
        if (lead == 0)
            return false;
        if (lead < 0x80)
        {
            out.push_back (lead);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t c = 0;
        char32_t least = 0;
        // The lead byte's high bits give the sequence length and its payload bits, and least is
        // the smallest code point that length may carry, so overlong forms fail; continuation
        // bytes 0x80 to 0xBF and leads from 0xF8 up match no mask and fail.
        if ((lead & 0xe0) == 0xc0) { extra = 1; c = lead & 0x1f; least = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; c = lead & 0x0f; least = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; c = lead & 0x07; least = 0x10000; }
        else return false;
        // The last continuation byte sits at i + extra, which must lie inside the buffer.
        if (i + static_cast<std::size_t> (extra) >= size)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char next = data[i + static_cast<std::size_t> (k)];
            if ((next & 0xc0) != 0x80)
                return false;
            // Example: E2 82 AC gives 0x2, then 0x82, then 0x20AC, which is at least 0x800 and
            // outside the surrogates, so it is kept.
            c = (c << 6) | (next & 0x3f);
        }
        if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return false;
        out.push_back (c);
        i += static_cast<std::size_t> (extra) + 1;
    }
    return true;
}

// Copies the code points straight into a JUCE string; the static_assert guarantees juce_wchar and
// char32_t have one width, and the empty case returns before data() is used.
juce::String toString (const std::u32string& text)
{
    if (text.empty())
        return {};
    static_assert (sizeof (juce::juce_wchar) == sizeof (char32_t));
    const auto* start = reinterpret_cast<const juce::CharPointer_UTF32::CharType*> (text.data());
    return juce::String (juce::CharPointer_UTF32 (start), juce::CharPointer_UTF32 (start + text.size()));
}

// Votes on the delimiter over the first unquoted line only, the header, ignoring quoted text. A
// tab wins only with strictly more hits than both others, a semicolon with strictly more than
// commas, so a tie or a header without separators falls back to comma; "id;character;text" has two
// semicolons and no commas and gives ';'.
char32_t findDelimiter (const std::u32string& text)
{
    int commas = 0, semicolons = 0, tabs = 0;
    bool quoted = false;
    for (const auto c : text)
    {
        if (c == U'"')
            quoted = ! quoted;
        else if (quoted)
            continue;
        else if (c == U'\n')
            break;
        else if (c == U',')
            ++commas;
        else if (c == U';')
            ++semicolons;
        else if (c == U'\t')
            ++tabs;
    }
    if (tabs > commas && tabs > semicolons)
        return U'\t';
    return semicolons > commas ? U';' : U',';
}

// rowsDone counts rows already kept, so the message names the 1-based row being parsed; blank
// lines that were dropped are not counted.
juce::Result quotingError (std::size_t rowsDone)
{
    return juce::Result::fail ("Invalid quoting near CSV row " + juce::String (static_cast<int> (rowsDone) + 1) + ".");
}

bool validLineId (const juce::String& id)
{
    // Same character set and dot rules as the session's production ID check, plus non-empty, since
    // the CSV id becomes the line's production ID.
    return id.isNotEmpty() && id.length() <= 80
           && id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.")
           && ! id.startsWithChar ('.') && ! id.endsWithChar ('.');
}

DialogueCharacter newSpeaker (const juce::String& name)
{
    // Every speaker not yet in the session gets the same recipe, named as in the sheet, with a
    // default variation.
    DialogueCharacter character;
    character.identity = captureIdentity (gameCharacterRecipe (0, 2), name, "Human");
    character.variation = IdentityVariation {};
    return character;
}

// An empty callback means the run cannot be cancelled.
bool cancelled (const CancelCallback& cancel) { return cancel && cancel(); }

void deleteAll (const std::vector<juce::File>& files)
{
    for (const auto& f : files)
        f.deleteFile();
}
} // namespace

// On failure rows may already hold the rows parsed before the error, so callers must go by the
// result.
juce::Result parseDialogueCsv (const juce::File& csv, std::vector<juce::StringArray>& rows)
{
    rows.clear();
    const juce::Result badSize = juce::Result::fail ("Select a UTF-8 CSV of up to 2 MiB.");
    juce::MemoryBlock bytes;
    // readBytes caps the read at maxCsvBytes; an empty file is refused too.
    if (files::readBytes (csv, maxCsvBytes, bytes) != files::Read::ok || bytes.getSize() < 1)
        return badSize;

    auto* data = static_cast<const unsigned char*> (bytes.getData());
    std::size_t size = bytes.getSize();
    // A leading UTF-8 byte order mark is dropped before decoding.
    if (size >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf)
    {
        data += 3;
        size -= 3;
    }
    std::u32string raw;
    if (! decodeUtf8 (data, size, raw))
        return juce::Result::fail ("Save the spreadsheet as UTF-8 CSV.");

    std::u32string text;
    text.reserve (raw.size());
    // CR LF and a lone CR both become LF, inside quoted fields as well, so "a\r\nb" and "a\rb"
    // each become "a\nb" and the parser below only handles '\n'.
    for (std::size_t i = 0; i < raw.size(); ++i)
    {
        if (raw[i] == U'\r')
        {
            text.push_back (U'\n');
            if (i + 1 < raw.size() && raw[i + 1] == U'\n')
                ++i;
        }
        else
        {
            text.push_back (raw[i]);
        }
    }

    const char32_t delimiter = findDelimiter (text);
    // plain collects unquoted text, quoted is inside quotes, and afterQuote follows a closing
    // quote, where only spaces or tabs may come before the next delimiter or line end.
    enum class State { plain, quoted, afterQuote };
    State state = State::plain;
    std::u32string field;
    juce::StringArray row;

    // Resets the state to plain, so the next field starts unquoted.
    const auto closeField = [&]
    {
        row.add (toString (field));
        field.clear();
        state = State::plain;
    };
    // Drops rows made of one blank field, that is empty lines, including the one produced by a
    // trailing newline.
    const auto closeRow = [&]
    {
        if (! (row.size() == 1 && text::trim (row[0]).isEmpty()))
            rows.push_back (row);
        row.clear();
    };

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char32_t c = text[i];
        if (state == State::quoted)
        {
            if (c == U'"')
            {
                // A doubled quote inside quotes is a literal quote: "say ""hi""" gives say "hi".
                if (i + 1 < text.size() && text[i + 1] == U'"')
                {
                    field.push_back (U'"');
                    ++i;
                }
                else
                {
                    state = State::afterQuote;
                }
            }
            else
            {
                field.push_back (c);
            }
        }
        else if (c == delimiter)
        {
            closeField();
        }
        else if (c == U'\n')
        {
            closeField();
            closeRow();
        }
        else if (state == State::plain)
        {
            if (c == U'"')
            {
                // A quote opens a quoted field only as its first character; even leading spaces
                // turn it into a quoting error.
                if (! field.empty())
                    return quotingError (rows.size());
                state = State::quoted;
            }
            else
            {
                field.push_back (c);
            }
        }
        else if (c != U'\t' && c != U' ')
        {
            return quotingError (rows.size());
        }

        // Checked after every character, so a field of 8001 characters, a row of 65 fields or 258
        // kept rows fail at once.
        if (field.size() > static_cast<std::size_t> (maxCsvFieldChars) || row.size() > maxCsvFields
            || rows.size() > static_cast<std::size_t> (maxCsvRows))
            return juce::Result::fail (sizeLimit);
    }

    // Only a quoted field left open fails here; afterQuote closes normally.
    if (state == State::quoted)
        return juce::Result::fail ("Unclosed quotation mark in CSV.");
    // The last field and row are closed here because the text need not end with a newline.
    closeField();
    closeRow();
    // The header plus 1 to 256 lines; a header alone fails.
    if (rows.size() < 2 || rows.size() > static_cast<std::size_t> (maxCsvRows))
        return juce::Result::fail (juce::String::fromUTF8 ("CSV must contain a header and 1\xe2\x80\x93" "256 lines."));
    return juce::Result::ok();
}

juce::Result importDialogueCsv (const juce::File& csv, const juce::File& sessionFile, DialogueSession& session,
                                DialogueImportSummary& summary, const CancelCallback& cancel)
{
    if (auto valid = validate (session); valid.failed())
        return valid;
    summary = {};

    std::vector<juce::StringArray> rows;
    if (auto parsed = parseDialogueCsv (csv, rows); parsed.failed())
        return parsed;

    // Column names compare trimmed and lower-cased, so "ID" and " id " are one name and count as a
    // duplicate.
    juce::StringArray header;
    for (const auto& cell : rows.front())
    {
        const auto name = text::toLowerCase (text::trim (cell));
        if (name.isEmpty() || header.contains (name))
            return juce::Result::fail ("CSV has an empty or duplicate column name.");
        header.add (name);
    }
    // Each field has a primary and an alternative column name; the primary wins when both columns
    // exist.
    const auto column = [&header] (const char* first, const char* second)
    {
        const int found = header.indexOf (first);
        return found >= 0 ? found : header.indexOf (second);
    };
    const int idColumn = column ("id", "line_id");
    const int speakerColumn = column ("character", "speaker");
    const int textColumn = column ("text", "dialogue");
    const int localeColumn = column ("locale", "language");
    if (idColumn < 0 || speakerColumn < 0 || textColumn < 0)
        return juce::Result::fail ("CSV requires id, character and text columns. Locale is optional.");

    // All changes go to this copy; session is only replaced after a successful save.
    DialogueSession next = session;
    std::map<juce::String, std::size_t> index;
    // Existing lines are indexed by production ID, or by their own id when they have none, with
    // locale, in the lower-cased form the row keys use below.
    for (std::size_t i = 0; i < next.lines.size(); ++i)
    {
        const auto& line = next.lines[i];
        index.emplace (productionKey (line.productionId.isNotEmpty() ? line.productionId : line.id, line.locale), i);
    }

    std::set<juce::String> rowKeys;
    for (std::size_t r = 1; r < rows.size(); ++r)
    {
        if (cancelled (cancel))
            return juce::Result::fail ("CSV import cancelled.");

        const auto& row = rows[r];
        // StringArray's operator[] returns an empty string for a missing index, so a short row
        // reads without harm here and is rejected by the size check below.
        const auto id = text::trim (row[idColumn]);
        const auto speaker = text::trim (row[speakerColumn]);
        const auto& text = row[textColumn];
        // A missing or blank locale becomes "und", so rows without one still get a key.
        auto locale = localeColumn >= 0 ? text::trim (row[localeColumn]) : juce::String();
        if (locale.isEmpty())
            locale = "und";
        const auto key = productionKey (id, locale);

        // rowKeys rejects a second row with the same id and locale in any letter case.
        if (row.size() != header.size() || ! validLineId (id) || speaker.isEmpty() || speaker.length() > 80
            || text.length() > 4000 || ! rowKeys.insert (key).second)
            return juce::Result::fail ("Invalid or duplicate line at CSV row " + juce::String (static_cast<int> (r) + 1) + ".");

        // Speaker names match case-insensitively; two saved characters that both match one name
        // stop the import rather than one being picked.
        const DialogueCharacter* found = nullptr;
        for (const auto& character : next.characters)
        {
            if (! text::equalsIgnoreCase (character.identity.name, speaker))
                continue;
            if (found != nullptr)
                return juce::Result::fail ("More than one saved character is named " + speaker + ".");
            found = &character;
        }
        if (found == nullptr)
        {
            // found is taken from back() after push_back and its id is copied at once, before a
            // later push_back can move the vector.
            next.characters.push_back (newSpeaker (speaker));
            found = &next.characters.back();
        }
        const auto characterId = found->identity.id;

        if (const auto existing = index.find (key); existing != index.end())
        {
            auto& line = next.lines[existing->second];
            // An unchanged row leaves the line and the summary alone.
            if (line.text == text && line.characterId == characterId && line.productionId == id)
                continue;
            // Approval survives a change of production ID alone: "Intro_01" replaced by "intro_01"
            // with the same text and speaker keeps it, but the revision still grows.
            if (line.text != text || line.characterId != characterId)
                line.approved = false;
            line.text = text;
            line.characterId = characterId;
            line.productionId = id;
            ++line.revision;
            ++summary.revised;
        }
        else
        {
            DialogueLine line;
            // New lines get a fresh internal id; the CSV id is kept only as the production ID.
            line.id = newDialogueId();
            line.productionId = id;
            line.characterId = characterId;
            line.text = text;
            line.locale = locale;
            next.lines.push_back (std::move (line));
            ++summary.added;
        }
    }

    // Nothing changed: no save, and the session keeps its generation.
    if (summary.added + summary.revised == 0)
        return juce::Result::ok();
    if (auto saved = saveDialogueSession (sessionFile, next); saved.failed())
        return saved;
    session = std::move (next);
    return juce::Result::ok();
}

juce::Result matchDialogueWavs (const juce::File& folder, const juce::File& sessionFile, DialogueSession& session,
                                DialogueImportSummary& summary, const CancelCallback& cancel)
{
    if (! folder.isDirectory())
        return juce::Result::fail ("Select a WAV folder.");
    if (auto valid = validate (session); valid.failed())
        return valid;
    summary = {};
    DialogueSession next = session;
    const juce::Result cancelledResult = juce::Result::fail ("WAV matching cancelled.");

    // Direct entries only, regular files after following symbolic links: a
    // FIFO or device named like a take would block or never end. Several
    // files can share a key when their names differ only in letter case.
    std::map<juce::String, std::vector<juce::File>> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        if (cancelled (cancel))
            return cancelledResult;
        const auto file = entry.getFile();
        if (file.getFileExtension().equalsIgnoreCase (".wav") && files::isRegularFile (file))
            files[text::toLowerCase (file.getFileNameWithoutExtension())].push_back (file);
    }

    // keys holds every lower-cased name a line answers to: its internal id, its production ID
    // joined to its locale by '.' or '_', and the bare production ID only when a single line uses
    // it.
    std::vector<juce::StringArray> keys (next.lines.size());
    std::map<juce::String, int> productionUses;
    for (const auto& line : next.lines)
        if (line.productionId.isNotEmpty())
            ++productionUses[text::toLowerCase (line.productionId)];
    // holders counts how many lines claim each name; a name shared by two lines blocks matching
    // through it.
    std::map<juce::String, int> holders;
    for (std::size_t i = 0; i < next.lines.size(); ++i)
    {
        const auto& line = next.lines[i];
        auto& set = keys[i];
        set.addIfNotAlreadyThere (text::toLowerCase (line.id));
        if (line.productionId.isNotEmpty())
        {
            const auto name = text::toLowerCase (line.productionId);
            const auto locale = text::toLowerCase (line.locale);
            set.addIfNotAlreadyThere (name + "." + locale);
            set.addIfNotAlreadyThere (name + "_" + locale);
            // With "intro" in both "en" and "de", neither line gets the bare "intro", so a file
            // intro.wav fits neither.
            if (productionUses[name] == 1)
                set.addIfNotAlreadyThere (name);
        }
        for (const auto& key : set)
            ++holders[key];
    }

    std::vector<juce::File> staged;
    for (std::size_t i = 0; i < next.lines.size(); ++i)
    {
        if (cancelled (cancel))
        {
            deleteAll (staged);
            return cancelledResult;
        }
        auto& line = next.lines[i];
        // Lines that already have takes are never given another.
        if (! line.takes.isEmpty())
        {
            ++summary.alreadyAssigned;
            continue;
        }

        std::vector<juce::File> candidates;
        bool blocked = false;
        for (const auto& key : keys[i])
        {
            const auto found = files.find (key);
            if (found == files.end())
                continue;
            // A found name that another line also claims blocks this line even if the file itself
            // is unique.
            blocked = blocked || holders[key] > 1;
            // A file reached through several names counts once, while case variants filed under
            // one name stay separate candidates.
            for (const auto& file : found->second)
                if (std::find (candidates.begin(), candidates.end(), file) == candidates.end())
                    candidates.push_back (file);
        }

        if (candidates.size() == 1 && ! blocked)
        {
            juce::File take;
            // stageTake works on the copy's line; on failure its partial take and every take
            // staged so far are deleted, leaving no take for the unchanged session.
            if (auto result = stageTake (sessionFile, line, candidates.front(), take, cancel); result.failed())
            {
                take.deleteFile();
                deleteAll (staged);
                return juce::Result::fail (candidates.front().getFileName() + ": " + result.getErrorMessage());
            }
            staged.push_back (take);
            ++summary.matched;
            continue;
        }

        const auto name = text::toLowerCase (line.productionId);
        // Ambiguous means a blocked name, several candidates, or a bare production ID file shared
        // by several locales as in the intro.wav example; anything else is missing.
        if (blocked || candidates.size() > 1
            || (candidates.empty() && name.isNotEmpty() && productionUses[name] > 1 && files.count (name) > 0))
            ++summary.ambiguous;
        else
            ++summary.missing;
        // Only the first missing or ambiguous line is recorded.
        if (summary.firstUnmatched.isEmpty())
            summary.firstUnmatched = (line.productionId.isNotEmpty() ? line.productionId : line.id) + " / " + line.locale;
    }

    // No take staged means nothing to save, even when lines stayed unmatched.
    if (staged.empty())
        return juce::Result::ok();
    // A last cancellation check before the save also removes the staged takes.
    if (cancelled (cancel))
    {
        deleteAll (staged);
        return cancelledResult;
    }
    if (auto saved = saveDialogueSession (sessionFile, next); saved.failed())
    {
        deleteAll (staged);
        return saved;
    }
    session = std::move (next);
    return juce::Result::ok();
}
} // namespace talvery::recording
