/*
 * Stages a recorded take next to a session file and then commits it. dialogueTakePath maps a
 * checked take name into the "<session name>.takes" folder. stageTake decodes the source, writes
 * it as a 24-bit WAV under a new random name and only then updates the line. addDialogueTake runs
 * stageTake on a copy of the session and saves that copy. If the operation is cancelled or the
 * save fails, it deletes the new file; the caller's session is replaced only after the save
 * succeeds.
 */
#include "recording/DialogueSession.h"

namespace talvery::recording
{
juce::File dialogueTakePath (const juce::File& sessionFile, const juce::String& take)
{
    // The name is checked before it touches a path: 32 hex digits and ".wav"
    // cannot climb out of the takes folder.
    if (sessionFile == juce::File() || ! validTake (take))
        return {};
    return sessionFile.getParentDirectory().getChildFile (sessionFile.getFileNameWithoutExtension() + ".takes").getChildFile (take);
}

juce::Result stageTake (const juce::File& sessionFile, DialogueLine& line, const juce::File& source, juce::File& staged,
                        const CancelCallback& cancel)
{
    // The limit is checked before decoding, so a full line costs no decode.
    if (line.takes.size() >= maxDialogueTakes)
        return juce::Result::fail ("This line already has 32 takes.");

    juce::String error;
    const auto clip = load (source, error, cancel, 0);
    if (clip == nullptr)
        return juce::Result::fail (error);

    const juce::String name = newDialogueId() + ".wav";
    // `staged` is set before the write, so the caller holds the path of the file being created.
    staged = dialogueTakePath (sessionFile, name);
    if (auto written = exportWav (*clip, staged, cancel, 24); written.failed())
        return written;

    line.takes.add (name);
    // The new take is always last and becomes the selection: with 2 takes, the line ends up with 3
    // takes and selectedTake 2.
    line.selectedTake = line.takes.size() - 1;
    line.approved = false;
    ++line.revision;
    return juce::Result::ok();
}

juce::Result addDialogueTake (const juce::File& sessionFile, DialogueSession& session, int lineIndex, const juce::File& source,
                              const CancelCallback& cancel)
{
    if (lineIndex < 0 || static_cast<std::size_t> (lineIndex) >= session.lines.size())
        return juce::Result::fail ("Select a dialogue line.");

    // All changes go to `next`, so any early return leaves `session` untouched.
    DialogueSession next = session;
    juce::File staged;
    if (auto added = stageTake (sessionFile, next.lines[static_cast<std::size_t> (lineIndex)], source, staged, cancel); added.failed())
        return added;

    // From here on the take file exists; it stays only once a saved session names it.
    if (cancel && cancel())
    {
        staged.deleteFile();
        return juce::Result::fail ("Cancelled.");
    }
    if (auto saved = saveDialogueSession (sessionFile, next); saved.failed())
    {
        staged.deleteFile();
        return saved;
    }
    // `next` now carries the generation written by the save.
    session = std::move (next);
    return juce::Result::ok();
}
} // namespace talvery::recording
