/*
 * Times importing a large dialogue CSV script into a session and matching a folder of WAV takes to
 * session lines. Each benchmark builds its input once, then in every iteration pauses timing to
 * delete the previous output and copy a fresh session, and times only the import or match call. A
 * failed result or a count short of what was built stops the benchmark with an error.
 */
#include "recording/CharacterGenerator.h"
#include "recording/DialogueImport.h"
#include "support/BenchSessions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

namespace
{
using namespace talvery::recording;
using talvery::bench::BenchFolder;

// A session with a fixed id and name and no lines or characters, the starting point each iteration
// copies.
DialogueSession emptySession()
{
    DialogueSession session;
    session.id = "00112233445566778899aabbccddeeff";
    session.name = "Benchmark";
    return session;
}

// 256 rows of 16 speakers, each text 4000 characters (mostly two-byte), with
// an ignored notes column filling the file to just under 2 MiB.
std::string largeCsv()
{
    std::string text;
    // 3900 two-byte characters plus 100 ASCII ones: 4000 characters in 7900 bytes.
    for (int i = 0; i < 3900; ++i)
        text += "\xc3\xa9";
    text += std::string (100, 'x');
    std::string csv = "id,character,text,locale,notes\n";
    for (int i = 0; i < 256; ++i)
    {
        std::string row = "VO_" + std::to_string (i);
        // The character column cycles through 16 speakers; the notes field is left open for the
        // padding below.
        row.append (",Speaker ").append (std::to_string (i % 16)).append (",\"").append (text).append ("\",en,");
        csv += row;
        // Pads every row to 8190 bytes plus its line feed, so 256 rows of 8191 bytes and the
        // 31-byte header come to 2,096,927 bytes, just under 2 MiB.
        csv.append (static_cast<std::size_t> (8190) - row.size(), 'n');
        csv += "\n";
    }
    return csv;
}

void dialogueCsvImport (benchmark::State& state)
{
    BenchFolder temp;
    const auto csv = temp.folder.getChildFile ("script.csv");
    const auto bytes = largeCsv();
    csv.replaceWithData (bytes.data(), bytes.size());
    const auto file = temp.folder.getChildFile ("Import.tvsession");
    for (auto _ : state)
    {
        state.PauseTiming();
        file.deleteFile();
        auto session = emptySession();
        DialogueImportSummary summary;
        state.ResumeTiming();
        const auto result = importDialogueCsv (csv, file, session, summary, {});
        if (result.failed() || summary.added != 256)
        {
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
            return;
        }
    }
    state.counters["csv_bytes"] = static_cast<double> (bytes.size());
}
BENCHMARK (dialogueCsvImport)->Unit (benchmark::kMillisecond)->MinTime (1.0);

// Lines VO_0 ... VO_n-1 in English and one second of 48 kHz mono per line.
void dialogueWavMatching (benchmark::State& state)
{
    const int count = static_cast<int> (state.range (0));
    BenchFolder temp;
    const auto wavs = temp.folder.getChildFile ("wavs");
    wavs.createDirectory();
    juce::AudioBuffer<float> audio (1, 48000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.5f * std::sin (0.05f * static_cast<float> (i)));
    juce::WavAudioFormat wav;
    auto base = emptySession();
    DialogueCharacter speaker;
    speaker.identity = captureIdentity (gameCharacterRecipe (0, 2), "Speaker", "Human");
    base.characters.push_back (speaker);
    for (int i = 0; i < count; ++i)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (wavs.getChildFile ("vo_" + juce::String (i) + ".wav"));
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 1, 24, {}, 0));
        if (writer == nullptr)
            return;
        // The writer owns the stream once it exists, so the unique_ptr lets go only after the
        // writer was created.
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        DialogueLine line;
        line.id = juce::String::toHexString (i + 1).paddedLeft ('0', 32);
        line.characterId = speaker.identity.id;
        line.text = "Line";
        line.locale = "en";
        // The production id pairs each line with the take written as vo_<i>.wav.
        line.productionId = "VO_" + juce::String (i);
        base.lines.push_back (line);
    }
    const auto file = temp.folder.getChildFile ("Match.tvsession");
    for (auto _ : state)
    {
        state.PauseTiming();
        file.deleteFile();
        // Clears the session file and the takes folder beside it so no earlier match's output
        // remains.
        temp.folder.getChildFile ("Match.takes").deleteRecursively();
        auto session = base;
        DialogueImportSummary summary;
        state.ResumeTiming();
        const auto result = matchDialogueWavs (wavs, file, session, summary, {});
        if (result.failed() || summary.matched != count)
        {
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
            return;
        }
    }
}
BENCHMARK (dialogueWavMatching)->Arg (16)->Arg (256)->Unit (benchmark::kMillisecond)->Iterations (2);
} // namespace
