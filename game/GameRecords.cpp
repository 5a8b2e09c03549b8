/*
 * Keeps two top-ten score boards and the last nickname in one JSON file under the user's
 * application data folder. Entries with rules 2 form the current board; the others form the
 * classic board. `load` checks every field against fixed limits and changes nothing on any
 * failure. It also marks the records unavailable and sets `message`, which makes every later `add`
 * refuse. `add` holds a save lock and reloads the file before inserting, so scores saved elsewhere
 * are kept. It then writes only if the file has not changed since that read.
 */
#include "game/GameRecords.h"

#include "core/JsonFiles.h"
#include "core/LocaleFreeText.h"
#include "core/PresetStore.h"
#include "core/SaveLock.h"

#include <algorithm>
#include <tuple>

namespace talvery::ui
{
namespace
{
constexpr int maxFileBytes = 16384;
constexpr int maxScore = 100000000;
constexpr int maxLevel = 9999;
constexpr int boardSize = 10;
constexpr int maxDateCharacters = 40;
constexpr int maxNickCharacters = 16;
// Reads of a file that another program keeps replacing before an add gives up.
constexpr int replaceAttempts = 3;

void sortBoard (std::vector<GameRecords::Entry>& board)
{
    // The sort is stable, so equal scores keep their order; a new entry pushed at the back
    // therefore ranks below older entries with the same score.
    std::stable_sort (board.begin(), board.end(), [] (const auto& a, const auto& b) { return a.score > b.score; });
}

juce::var entryObject (const GameRecords::Entry& entry, int rules)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("score", entry.score);
    object->setProperty ("level", entry.level);
    object->setProperty ("date", entry.date);
    object->setProperty ("nick", entry.nick);
    object->setProperty ("rules", rules);
    return juce::var (object);
}

juce::String document (const GameRecords& records)
{
    juce::Array<juce::var> scores;
    for (const auto& entry : records.current)
        scores.add (entryObject (entry, 2));
    for (const auto& entry : records.classic)
        scores.add (entryObject (entry, 1));

    auto* root = new juce::DynamicObject();
    // Schema 3 is the only form written: current entries first with rules 2, then classic entries
    // with rules 1.
    root->setProperty ("schema", 3);
    root->setProperty ("product", PresetStore::product);
    root->setProperty ("lastNickname", records.lastNickname);
    root->setProperty ("scores", scores);
    return json::toOneLine (juce::var (root));
}
} // namespace

juce::File recordsLocation()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile (PresetStore::product)
        .getChildFile ("voice-chase-scores.json");
}

bool GameRecords::validNick (const juce::String& nick)
{
    // A nick must have 1 to 16 characters, such as "Ann B.", while " Ann" fails at the next check.
    if (nick.isEmpty() || nick.length() > maxNickCharacters)
        return false;
    // Only a plain space can stand at either end (every other white space
    // fails the character rule below), so this is the trimmed-form check.
    if (nick[0] == ' ' || nick.getLastCharacter() == ' ')
        return false;
    for (auto p = nick.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = static_cast<char32_t> (*p);
        // Besides letters and digits, only space, dot, underscore and hyphen are allowed.
        if (c != ' ' && c != '.' && c != '_' && c != '-' && ! text::isLetterOrDigit (c))
            return false;
    }
    return true;
}

bool GameRecords::load()
{
    // With no file set, the records live in memory only, and loading leaves them as they are.
    if (file == juce::File())
        return true;

    // The new boards are built in locals and assigned only at the end, so a failed load leaves the
    // previous boards untouched.
    const auto fail = [this]
    {
        available = false;
        message = recordsInvalidMessage;
        return false;
    };

    juce::String text;
    const auto read = json::readText (file, maxFileBytes, text);
    if (read == json::Read::missing)
        return true;
    if (read != json::Read::ok)
        return fail();

    const auto root = json::parseObject (text);
    auto* object = root.getDynamicObject();
    if (object == nullptr)
        return fail();

    const auto& product = object->getProperty ("product");
    if (! product.isString() || product.toString() != PresetStore::product)
        return fail();

    const auto& schemaValue = object->getProperty ("schema");
    int schema = 0;
    // The schema must be exactly 1, 2 or 3; any other value, or a non-number, fails.
    for (const int candidate : { 1, 2, 3 })
        if (schemaValue == juce::var (candidate))
            schema = candidate;
    if (schema == 0)
        return fail();

    const auto* scores = object->getProperty ("scores").getArray();
    // Schema 3 holds both boards, so up to 20 entries are allowed; older schemas hold one board of
    // at most 10.
    if (scores == nullptr || scores->size() > (schema == 3 ? 2 * boardSize : boardSize))
        return fail();

    std::vector<Entry> newCurrent, newClassic;
    for (const auto& element : *scores)
    {
        const auto* item = element.getDynamicObject();
        if (item == nullptr)
            return fail();
        const auto& score = item->getProperty ("score");
        const auto& level = item->getProperty ("level");
        const auto& date = item->getProperty ("date");
        if (! json::isIntegerIn (score, 0, maxScore) || ! json::isIntegerIn (level, 1, maxLevel) || ! date.isString())
            return fail();

        Entry entry { static_cast<int> (score), static_cast<int> (level), json::readString (date),
                      schema == 1 ? juce::String ("Player") : json::asText (item->getProperty ("nick")) };
        if (entry.date.length() > maxDateCharacters || ! validNick (entry.nick))
            return fail();

        bool onCurrent = false;
        if (schema == 3)
        {
            const auto& rules = item->getProperty ("rules");
            // Only schema 3 marks entries with rules. Entries from schemas 1 and 2 all go to the
            // classic board.
            onCurrent = rules == juce::var (2);
            if (! onCurrent && rules != juce::var (1))
                return fail();
        }
        (onCurrent ? newCurrent : newClassic).push_back (std::move (entry));
    }
    // The total limit above does not stop 15 entries landing on one board, so each board is
    // checked separately.
    if (newCurrent.size() > boardSize || newClassic.size() > boardSize)
        return fail();
    sortBoard (newCurrent);
    sortBoard (newClassic);

    juce::String nickname = "Player";
    // A stored nickname must be a valid nick string. Without one, the best current entry's nick is
    // used, then the best classic one, then "Player".
    if (object->hasProperty ("lastNickname"))
    {
        const auto& stored = object->getProperty ("lastNickname");
        nickname = json::readString (stored);
        if (! stored.isString() || ! validNick (nickname))
            return fail();
    }
    else if (! newCurrent.empty())
        nickname = newCurrent.front().nick;
    else if (! newClassic.empty())
        nickname = newClassic.front().nick;

    current = std::move (newCurrent);
    classic = std::move (newClassic);
    lastNickname = nickname;
    return true;
}

bool GameRecords::add (int score, int level, const juce::String& nick)
{
    // Scores of 0 are not recorded. Records marked unavailable by a failed load refuse every add.
    if (score < 1 || score > maxScore || level < 1 || level > maxLevel || ! available || ! validNick (nick))
        return false;

    // The folder first: the lock file goes beside the records.
    if (file != juce::File() && ! file.getParentDirectory().createDirectory().wasOk())
    {
        message = recordsSaveFailedMessage;
        return false;
    }
    // The lock's name is built from the product name, so every instance of the product competes
    // for the same lock.
    SaveLock lock (juce::String (PresetStore::product) + "-voice-chase-scores", file);
    if (! lock.held())
    {
        message = recordsBusyMessage;
        return false;
    }

    // Another instance may have saved since our last look: its scores stay.
    // Another program may replace the file between that read and the write:
    // then it is read again, onto the boards as they were before this add.
    const Entry entry { score, level, juce::Time::getCurrentTime().toISO8601 (true), nick };
    // The boards as they were before this add; each attempt starts again from them, so the new
    // entry is never added twice.
    const auto before = std::make_tuple (current, classic, lastNickname);
    for (int attempt = 0; attempt < replaceAttempts; ++attempt)
    {
        std::tie (current, classic, lastNickname) = before;
        // The file's state is taken before the read, so `replaceIfUnchanged` can detect a
        // replacement that happens between read and write.
        const auto found = json::stateOf (file);
        // Reloading pulls in scores saved by other instances. If the file became invalid, the add
        // fails with the invalid message.
        if (! load())
            return false;

        current.push_back (entry);
        sortBoard (current);
        // An entry that ranks below a full board is cut at once. For example, adding 400 to ten
        // entries whose lowest is 500 still returns true and still updates `lastNickname`.
        if (current.size() > boardSize)
            current.resize (boardSize);
        lastNickname = nick;

        if (file == juce::File())
            return true;
        const auto replaced = json::replaceIfUnchanged (file, document (*this), found, &lock);
        if (replaced == json::Replaced::done)
        {
            message.clear();
            return true;
        }
        // Without the lock nothing was written, so the boards go back to their state before the
        // add.
        if (replaced == json::Replaced::lockLost)
        {
            std::tie (current, classic, lastNickname) = before;
            message = recordsBusyMessage;
            return false;
        }
        if (replaced == json::Replaced::failed)
            break;
    }
    // Reached on a write failure, or when the file changed during every one of the three attempts.
    message = recordsSaveFailedMessage;
    return false;
}
} // namespace talvery::ui
