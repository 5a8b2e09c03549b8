// Every reader of a file the user names, with a FIFO, a link to /dev/zero, a
// folder or a socket at its path: each is refused at once with the reader's own
// message (a FIFO would block a plain open for ever, /dev/zero never ends).
#include "recording/AudioClip.h"
#include "recording/CharacterIdentity.h"
#include "recording/DialogueExport.h"
#include "recording/DialogueImport.h"
#include "recording/EngineExport.h"
#include "support/SpecialFiles.h"
#include "support/TempFolder.h"

#include "DialogueTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace talvery::recording
{
namespace
{
using testing::sampleSession;

// Runs each recording reader against the special files that expectEachRefusesAtOnce places at a
// path, and checks that each returns its own message at once. Each row gives a label, the file
// name placed at the special path, a lambda that calls the reader and returns its error text, and
// the expected text. Several lambdas also check that a refusal left the reader's output as
// required: the session unchanged, and the parsed rows and baseline emptied.
TEST (SpecialFileReaders, EachRecordingReaderRefusesAnythingButAFileAtOnce)
{
    test::expectEachRefusesAtOnce ({
        { "audio clip", "take.wav",
          [] (const juce::File& f)
          {
              juce::String error;
              // A refusal returns no clip and reports through the error string.
              EXPECT_EQ (load (f, error, {}, 0), nullptr);
              return error;
          },
          "Unsupported or unreadable audio file." },
        { "character profile", "hero.tvcharacter",
          [] (const juce::File& f)
          {
              CharacterIdentity identity;
              IdentityVariation variation;
              return loadCharacter (f, identity, variation).getErrorMessage();
          },
          "Missing or oversized character profile." },
        { "dialogue session", "scene.tvsession",
          [] (const juce::File& f)
          {
              auto session = sampleSession();
              const auto before = session;
              const auto message = readDialogueSession (f, session).getErrorMessage();
              // The session passed in must come back exactly as it was.
              testing::expectSameSession (session, before);
              return message;
          },
          "Missing or oversized .tvsession file." },
        { "dialogue CSV", "lines.csv",
          [] (const juce::File& f)
          {
              // Seeded with one row, so the check below proves that a refusal empties it.
              std::vector<juce::StringArray> parsed { juce::StringArray ("kept") };
              const auto message = parseDialogueCsv (f, parsed).getErrorMessage();
              EXPECT_TRUE (parsed.empty());
              return message;
          },
          "Select a UTF-8 CSV of up to 2 MiB." },
        { "previous export manifest", "session_export.json",
          [] (const juce::File& f)
          {
              detail::Baseline baseline;
              const auto message = detail::readBaseline (f, sampleSession(), baseline, true).getErrorMessage();
              // A refusal leaves the baseline empty.
              EXPECT_TRUE (baseline.empty());
              return message;
          },
          "Select a previous session_export.json." },
        { "export checksum", "line.wav", [] (const juce::File& f) { return exportSha256 (f); }, "" },
    });
}
} // namespace
} // namespace talvery::recording
