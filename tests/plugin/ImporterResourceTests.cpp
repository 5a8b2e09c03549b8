/*
 * Checks the importer scripts embedded through the resource header against the files on disk. A
 * table fixes the order of resource names and the file names they come from. The tests compare the
 * generated name lists with it, look up each resource by name, compare its bytes with the file
 * read from the importers directory, and require CR LF line ends. Unknown or near-miss names,
 * including one whose 31-based hash equals a real name, must give null and a size of 0. A last
 * test requires each resource to contain a list of strings it must carry.
 */
#include "recording/ImporterResources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// Expected order of the generated lists; each pair is the resource name used for lookup and the
// file it was built from, and in every row the name is the file name with its dot turned into an
// underscore.
const std::vector<std::pair<std::string, std::string>> table = {
    { "TalveryDialogueCatalog_cs", "TalveryDialogueCatalog.cs" },
    { "TalveryDialogueImporter_cs", "TalveryDialogueImporter.cs" },
    { "TalveryDialoguePlayer_cs", "TalveryDialoguePlayer.cs" },
    { "TalveryDialogueDemoBuilder_cs", "TalveryDialogueDemoBuilder.cs" },
    { "import_talvery_dialogue_py", "import_talvery_dialogue.py" },
    { "TalveryDialogueRow_h", "TalveryDialogueRow.h" },
    { "TalveryDialoguePlayerComponent_h", "TalveryDialoguePlayerComponent.h" },
    { "TalveryDialoguePlayerComponent_cpp", "TalveryDialoguePlayerComponent.cpp" },
    { "TalverySessionImporter_cs", "TalverySessionImporter.cs" },
    { "import_talvery_session_py", "import_talvery_session.py" },
};

// Reads a whole file from the importers directory as raw bytes; a file that cannot be opened gives
// an empty string, which the caller rejects.
std::string fileBytes (const std::string& name)
{
    std::ifstream in (std::string (TALVERY_IMPORTERS_DIR) + "/" + name, std::ios::binary);
    // istreambuf_iterator copies every byte unformatted, and binary mode keeps line endings
    // untranslated, so CR bytes reach the comparison as stored.
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// Returns a resource's bytes by name, or an empty string when the lookup gives null.
std::string resource (const char* name)
{
    // The lookup writes the size through this reference; -1 is only a starting value.
    int size = -1;
    const char* data = TalveryImporters::getNamedResource (name, size);
    // The data may hold zero bytes, so the length comes from size rather than from a terminator.
    return data == nullptr ? std::string() : std::string (data, (size_t) size);
}

// Polynomial string hash with multiplier 31 in 32-bit unsigned arithmetic, so overflow wraps
// modulo 2^32; for "ab" it gives 0 * 31 + 97 = 97, then 97 * 31 + 98 = 3105.
std::uint32_t hash31 (const std::string& s)
{
    std::uint32_t h = 0;
    for (char c : s)
        h = h * 31u + static_cast<unsigned char> (c);
    return h;
}
} // namespace

// The generated lists must follow the table's order, and each resource must equal its file byte
// for byte.
TEST (ImporterResources, ListsFollowTheTableAndBytesEqualTheFiles)
{
    // The count is asserted first, so the indexed loop cannot read past the generated arrays.
    ASSERT_EQ (TalveryImporters::namedResourceListSize, (int) table.size());
    for (size_t i = 0; i < table.size(); ++i)
    {
        // SCOPED_TRACE names the resource on every failure inside this iteration.
        SCOPED_TRACE (table[i].first);
        // Each index of the generated name list must hold the table's resource name, so reordering
        // the resources fails even when the set stays the same.
        EXPECT_EQ (TalveryImporters::namedResourceList[i], table[i].first);
        // The parallel list of original file names must line up at the same index.
        EXPECT_EQ (TalveryImporters::originalFilenames[i], table[i].second);
        // Looking up the original file name by resource name must give the same text as the list
        // entry.
        EXPECT_STREQ (TalveryImporters::getNamedResourceOriginalFilename (table[i].first.c_str()), table[i].second.c_str());

        // The path is built from the table's file name, not from the generated list, so the two
        // sides of the comparison come from separate sources.
        const auto bytes = fileBytes (table[i].second);
        // An empty read means a missing or unopenable file, so the row stops before comparing.
        ASSERT_FALSE (bytes.empty());
        // Byte equality covers encoding, trailing newline and line ends, not just the visible
        // text.
        EXPECT_EQ (resource (table[i].first.c_str()), bytes);
        // Exports copy these byte for byte through a writer that uses CR LF.
        EXPECT_EQ (bytes.find ('\n'), bytes.find ("\r\n") + 1);
        // The check above covers only the first LF, and since npos + 1 wraps to 0 it also fails a
        // file with no LF; this loop checks every LF, so "a\r\nb\n" fails at byte 4, which follows
        // 'b'.
        for (size_t p = bytes.find ('\n'); p != std::string::npos; p = bytes.find ('\n', p + 1))
            ASSERT_EQ (bytes[p - 1], '\r') << "a bare LF at byte " << p;
    }
}

// Lookups must match the exact name, so every near miss gives null, a size of 0 and no file name.
TEST (ImporterResources, UnknownNamesGiveNothing)
{
    // Same 31-hash as the catalog script: a lookup by hash alone would return it.
    ASSERT_EQ (hash31 ("TalveryDialogueDBtalog_cs"), hash31 ("TalveryDialogueCatalog_cs"));

    // The cases are null, empty, an unknown word, the name sharing the catalog's 31-hash, the
    // catalog's file name instead of its resource name, and the resource name in lower case.
    for (const char* name : { (const char*) nullptr, "", "unknown", "TalveryDialogueDBtalog_cs",
                              "TalveryDialogueCatalog.cs", "talverydialoguecatalog_cs" })
    {
        SCOPED_TRACE (name == nullptr ? "null" : name);
        // Starts at 123 so the check below proves that a failed lookup writes 0 instead of leaving
        // the value.
        int size = 123;
        EXPECT_EQ (TalveryImporters::getNamedResource (name, size), nullptr);
        // A miss must reset size to 0, so a caller never uses a stale length.
        EXPECT_EQ (size, 0);
        // The original-file-name lookup follows the same exact-match rule.
        EXPECT_EQ (TalveryImporters::getNamedResourceOriginalFilename (name), nullptr);
    }
}

// Every menu item, title, check message, tag and label the importers must
// carry, each in the file that must hold it.
TEST (ImporterResources, EveryBoundStringStandsInItsFile)
{
    // Required substrings per resource, keyed by resource name; escaped quotes require the quote
    // characters in the file, and entries such as "schema;" match wherever that text appears, for
    // example at the end of a field declaration.
    const std::vector<std::pair<const char*, std::vector<std::string>>> bound = {
        { "TalveryDialogueCatalog_cs", {
              "namespace FenwoodMarkHouse.Talvery", "class TalveryScenario", "class TalveryDialogueEntry",
              "class TalveryPackManifest", "class TalveryDialogueCatalog : ScriptableObject",
              "FindEntry", "FindClip", "NextVariant",
              "schema;", "name;", "type;", "amount;", "distance;", "occlusion;", "room;", "signal;",
              "assetName;", "wav;", "voicePreset;", "sha256;", "source;", "lineId;", "characterId;",
              "presetUuid;", "characterName;", "family;", "baseRecipe;", "locale;", "text;", "productionId;",
              "revision;", "approved;", "scenario;", "line;", "variant;", "sampleRate;", "channels;", "bits;",
              "sourceSampleRate;", "ditherSeed;", "duration;", "appliedGain;", "AudioClip clip;",
              "packId;", "packName;", "unityRoot;", "unrealRoot;", "sessionId;", "seed;", "cancelled;",
              "partial;", "requested;", "entries" } },
        { "TalveryDialogueImporter_cs", {
              "namespace FenwoodMarkHouse.Talvery",
              "Tools/Talvery/Import dialogue bundle", "Talvery engine_catalog.json", "\"json\"",
              "Talvery import stopped: ", "2097152",
              "Missing or oversized engine catalog.", "talvery.engine-dialogue.v1",
              "Unsupported, cancelled or incomplete dialogue catalog.", "^tv_[a-z0-9_]{1,60}$",
              "^tv_[a-z0-9_]{1,100}$", "\"Audio/\"", "48000", "== 16", "Invalid dialogue filename, metadata or duplicate asset.",
              "Missing or modified WAV: ", "\"Assets/Talvery/\"", "Catalog destination mismatch.",
              "Destination already exists; no assets overwritten: ", "\".meta\"",
              "Symlink/reparse destinations are not supported.", "ImportAssetOptions.ForceSynchronousImport",
              "forceToMono = false", "AudioClipLoadType.DecompressOnLoad", "AudioCompressionFormat.PCM",
              "AudioSampleRateSetting.PreserveSampleRate", "userData", "\"Talvery\"", "\"character:\"",
              "\"scenario:\"", "\"locale:\"", "Unity did not create an AudioImporter: ",
              "Unity could not decode WAV: ", "DialogueCatalog.asset",
              "Catalog destination appeared during import; partial import retained.",
              "\"Talvery imported \"", "\" dialogue clips: \"" } },
        { "TalveryDialoguePlayer_cs", {
              "namespace FenwoodMarkHouse.Talvery", "[RequireComponent(typeof(AudioSource))]",
              "class TalveryDialoguePlayer : MonoBehaviour", "loop = false", "playOnAwake = false",
              "public bool Play(", "PlayEntry(", "PlayNext()", "PlayNextVariant()", "public void Stop()",
              "IsPlaying", "playOnStart", "DialogueStarted", "LastError",
              "Select a catalog with a valid imported clip and AudioSource.", "Import a Talvery dialogue catalog.",
              "OnAudioFilterRead", "lock (meterLock)", "Talvery Dialogue Lab | Fenwood Mark House",
              "Play next line / variant", "Next variant of this line", "\"Stop\"", "\"Playing\"", "\"Stopped\"",
              "\" / v\"" } },
        { "TalveryDialogueDemoBuilder_cs", {
              "namespace FenwoodMarkHouse.Talvery", "Tools/Talvery/Create playback demo from selected catalog",
              "Select DialogueCatalog.asset first.", "SaveCurrentModifiedScenesIfUserWantsTo",
              "PlaybackDemo.unity", "PlaybackDemo already exists. Open the saved scene.",
              "A populated dialogue catalog is required.", "Could not save playback scene.",
              "AddComponent<AudioListener>", "new Color(0.035f, 0.065f, 0.09f)", "\"Dialogue character\"",
              "spatialBlend = 0f", "volume = 0.35f", "AddComponent<TalveryDialoguePlayer>" } },
        { "TalverySessionImporter_cs", {
              "namespace FenwoodMarkHouse.Talvery", "Tools/Talvery/Import dialogue session",
              "Tools/Talvery/Update dialogue lines", "Talvery session_export.json", "Talvery session: ",
              "\"Update dialogue lines\"", "\"Update\"", "\"Cancel\"", "… and ", "\" more\"", "90", "Append(\"  r\").Append(e.revision)",
              "8388608", "Missing or oversized session export.", "talvery.session-export.v1",
              "\"initial\"", "\"update\"", "Select an initial or update manifest with 1 to 256 lines.",
              "Select a single-line update manifest.", "\"tv_l_\"", "talvery.scenario.v1",
              "Invalid session line metadata.", "Linked paths are unsupported: ", "Missing or modified WAV: ",
              "Expected RIFF WAV.", "Invalid WAV container.", "Truncated WAV chunk.",
              "WAV format differs from manifest.", "0.000022", "\"Assets/Talvery/Session_\"",
              "A session with this ID already exists. Use Update dialogue lines.",
              "Import the full dialogue session before applying updates.",
              "The selected line is missing or differs from its imported version: ",
              "Use the original mono or stereo setting for line ",
              "Update revision is stale or conflicts with the imported line: ", "\"Temp/Talvery-\"",
              "The AudioClip asset identity changed.", "Dialogue update failed at line ",
              "Previous dialogue restored.", "Restoration was incomplete. Backups retained at ",
              "Talvery staging cleanup: " } },
        { "import_talvery_dialogue_py", {
              "def import_bundle(bundle_root, row_struct_path=None)", "engine_catalog.json", "2097152",
              "\"Missing or oversized engine catalog\"", "\"Unsupported, cancelled or incomplete dialogue catalog\"",
              "\"Catalog destination mismatch\"", "\"/Game/Talvery/\"",
              "\"Invalid asset name/metadata or duplicate dialogue\"", "\"Missing WAV or path outside bundle\"",
              "\"Modified WAV: \"", "\"Destination already exists; no assets overwritten: \"",
              "\"Destination asset already exists\"", "\"Expected /Script/YourModule.TalveryDialogueRow\"",
              "\"Compile TalveryDialogueRow.h in your project module before table import\"",
              "\"DataTable CSV missing\"", "\"DataTable row count does not match catalog\"",
              "\"DataTable references or metadata do not match catalog\"", "1e-5",
              "\"Unexpected import result; partial owned import retained\"",
              "\"Expected SoundWave; partial owned import retained\"",
              "\"Talvery.CharacterId\"", "\"Talvery.CharacterName\"", "\"Talvery.Family\"", "\"Talvery.BaseRecipe\"",
              "\"Talvery.LineId\"", "\"Talvery.Source\"", "\"Talvery.Variant\"", "\"Talvery.Locale\"",
              "\"Talvery.Seed\"", "\"Talvery.Sha256\"", "\"Talvery.Scenario\"", "sort_keys=True",
              "\"Could not save imported SoundWave\"", "\"DialogueTable\"",
              "\"Could not create runtime dialogue table\"", "\"DataTable CSV import failed; partial import retained\"",
              "\"Could not save dialogue DataTable\"", "\"Talvery imported \"", "\" dialogue SoundWaves under \"" } },
        { "import_talvery_session_py", {
              "def import_session(folder)", "def update_lines(folder)", "def update_line(folder)",
              "session_export.json", "8388608", "\"Missing or oversized session_export.json\"",
              "\"Select an initial or update export with 1 to 256 lines\"", "\"Select a single-line update export\"",
              "\"Invalid session line metadata\"", "\"Missing or modified WAV: \"", "\"WAV format differs from manifest\"",
              "\"approved\"", "\"family\"", "\"baseRecipe\"", "\"/Game/Talvery/Session_\"",
              "\"This session already exists. Use update_lines for corrections.\"",
              "\"Talvery.SessionId\"", "\"Talvery.LineId\"", "\"Talvery.Revision\"", "\"Talvery.Sha256\"",
              "\"Talvery.CharacterId\"", "\"Talvery.CharacterName\"", "\"Talvery.Family\"", "\"Talvery.BaseRecipe\"",
              "\"Talvery.Locale\"", "\"Talvery.DialogueText\"", "\"Talvery.Approved\"", "\"Talvery.ProductionId\"",
              "\"Talvery.Channels\"", "\"Talvery.Scenario\"", "\"true\" if", "\"false\")", "\"volume\"",
              "\"Update stopped at line \"", "\". Saved by this run: \"", "\"none\"",
              "\"Review the failed line before retrying. Remaining lines were not changed. \"",
              "\"Talvery updated \"", "\" in place to revision \"" } },
        { "TalveryDialogueRow_h", {
              "USTRUCT(BlueprintType)", "struct FTalveryDialogueRow : public FTableRowBase",
              "TSoftObjectPtr<USoundWave> Audio;", "FString CharacterId;", "FString CharacterName;",
              "FString Family;", "FString BaseRecipe;", "FString LineId;", "FString SourceName;",
              "int32 Variant = 0;", "FString Locale;", "int64 Seed = 0;", "FString Scenario;",
              "float SceneAmount = 0.0f;", "float Distance = 0.0f;", "float Occlusion = 0.0f;",
              "float Room = 0.0f;", "float Signal = 0.0f;", "float Duration = 0.0f;",
              "int32 SampleRate = 48000;", "int32 Channels = 1;", "FString Sha256;" } },
        { "TalveryDialoguePlayerComponent_h", {
              "UCLASS(ClassGroup = (Audio), meta = (BlueprintSpawnableComponent))",
              "class UTalveryDialoguePlayerComponent : public UActorComponent", "Category = \"Talvery\"",
              "UDataTable", "UAudioComponent> Voice", "LastError", "CompletedCount",
              "FTalveryDialogueStarted OnDialogueStarted", "DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FTalveryDialogueStarted",
              "PlayRow(", "PlayLine(const FString& LineId, int32 Variant)", "PlayNext()", "PlayNextVariant()",
              "StopDialogue()", "IsPlaying()", "MetadataText()", "EndPlay(" } },
        { "TalveryDialoguePlayerComponent_cpp", {
              "bAutoActivate = false", "bAutoDestroy = false", "bAllowSpatialization = false", "bIsUISound = true",
              "SetVolumeMultiplier(0.35f)", "SetupAttachment(Root)", "DestroyComponent()",
              "Press Space to play a dialogue clip.", "%.1f",
              "Player needs a registered actor in a game world.", "Assign a DataTable using FTalveryDialogueRow.",
              "Dialogue row is missing or has invalid identity/variant metadata.",
              "Referenced SoundWave could not be loaded.",
              "Audio playback did not start. Check the audio device and sound settings.",
              "Line/variant was not found.", "The dialogue table is empty or uses a different row type." } },
    };

    // One entry per resource in the table, so adding a resource without a list of required strings
    // fails here.
    ASSERT_EQ (bound.size(), table.size());
    for (const auto& [name, strings] : bound)
    {
        // Fetched through the same resource helper, so a name absent from the resource table gives
        // empty text and stops that row.
        const auto text = resource (name);
        ASSERT_FALSE (text.empty()) << name;
        // Plain substring search: each string must occur somewhere in the resource, and neither
        // its position nor its count is checked.
        for (const auto& s : strings)
            EXPECT_NE (text.find (s), std::string::npos) << name << " lacks: " << s;
    }
}
