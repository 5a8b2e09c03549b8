// Talvery dialogue session importer and updater for the Unity editor.
// Keep this file in an Editor folder beside TalveryDialogueImporter.cs, then
// run Tools > Talvery > Import dialogue session (first export) or
// Tools > Talvery > Update dialogue lines (revised lines) and pick the
// export's session_export.json. Every line is checked before anything
// changes; an update replaces only the audio of this session's own clips,
// keeps backups until it has finished and restores them on failure.
using System;
using System.Collections.Generic;
using System.IO;
using System.Text;
using System.Text.RegularExpressions;
using UnityEditor;
using UnityEngine;

namespace FenwoodMarkHouse.Talvery
{
    [Serializable]
    public class TalverySessionManifest
    {
        public string schema;
        public string sessionId;
        public string name;
        public string mode;
        public List<TalveryDialogueEntry> entries = new List<TalveryDialogueEntry>();
    }

    public static class TalverySessionImporter
    {
        public const string SessionSchema = "talvery.session-export.v1";
        public const long ManifestLimit = 8388608;
        const double DurationTolerance = 0.000022;

        static readonly Regex Hex32 = new Regex("^[0-9a-f]{32}$");
        static readonly Regex Sha256Digits = new Regex("^[0-9a-f]{64}$");
        static readonly Regex Locale = new Regex("^[A-Za-z0-9]+(-[A-Za-z0-9]+)*$");
        static readonly Regex ProductionId = new Regex("^[A-Za-z0-9._-]{0,80}$");

        [MenuItem("Tools/Talvery/Import dialogue session")]
        static void ImportFromMenu()
        {
            var path = EditorUtility.OpenFilePanel("Talvery session_export.json", "", "json");
            if (string.IsNullOrEmpty(path))
                return;
            try
            {
                ImportSession(path);
            }
            catch (Exception error)
            {
                Debug.LogError("Talvery session: " + error.Message);
            }
        }

        [MenuItem("Tools/Talvery/Update dialogue lines")]
        static void UpdateFromMenu()
        {
            var path = EditorUtility.OpenFilePanel("Talvery session_export.json", "", "json");
            if (string.IsNullOrEmpty(path))
                return;
            try
            {
                var manifest = ReadExport(path, "update", false);
                if (EditorUtility.DisplayDialog("Update dialogue lines", UpdateSummary(manifest), "Update", "Cancel"))
                    UpdateLines(path, manifest);
            }
            catch (Exception error)
            {
                Debug.LogError("Talvery session: " + error.Message);
            }
        }

        public static string UpdateSummary(TalverySessionManifest manifest)
        {
            var text = new StringBuilder();
            text.Append(manifest.name).Append('\n');
            text.Append(manifest.entries.Count).Append(manifest.entries.Count == 1 ? " line" : " lines").Append('\n');
            int shown = Math.Min(8, manifest.entries.Count);
            for (int i = 0; i < shown; ++i)
            {
                var e = manifest.entries[i];
                var words = e.text.Length > 90 ? e.text.Substring(0, 90) : e.text;
                text.Append(e.productionId).Append("  ").Append(e.characterName).Append("  ")
                    .Append(words).Append("  r").Append(e.revision).Append('\n');
            }
            if (manifest.entries.Count > shown)
                text.Append("… and ").Append(manifest.entries.Count - shown).Append(" more");
            return text.ToString();
        }

        // Reads and checks an export and its WAVs; changes nothing.
        public static TalverySessionManifest ReadExport(string manifestPath, string mode, bool single)
        {
            var info = new FileInfo(manifestPath);
            if (!info.Exists || info.Length > ManifestLimit)
                throw new TalveryImportException("Missing or oversized session export.");
            var folder = Path.GetDirectoryName(Path.GetFullPath(manifestPath));
            if (TalveryDialogueImporter.IsLink(manifestPath) || TalveryDialogueImporter.IsLink(folder))
                throw new TalveryImportException("Linked paths are unsupported: " + manifestPath);

            TalverySessionManifest manifest = null;
            try
            {
                manifest = JsonUtility.FromJson<TalverySessionManifest>(File.ReadAllText(manifestPath, Encoding.UTF8));
            }
            catch (Exception)
            {
                manifest = null;
            }
            int limit = single ? 1 : 256;
            if (manifest == null || manifest.schema != SessionSchema || manifest.mode != mode
                || manifest.sessionId == null || !Hex32.IsMatch(manifest.sessionId)
                || string.IsNullOrWhiteSpace(manifest.name) || manifest.name.Length > 80
                || manifest.entries == null || manifest.entries.Count < 1 || manifest.entries.Count > limit)
                throw new TalveryImportException(single ? "Select a single-line update manifest."
                                                        : "Select an initial or update manifest with 1 to 256 lines.");

            var seen = new HashSet<string>();
            foreach (var entry in manifest.entries)
                if (!ValidLine(entry) || !seen.Add(entry.lineId))
                    throw new TalveryImportException("Invalid session line metadata.");

            foreach (var entry in manifest.entries)
            {
                var wav = Path.Combine(folder, entry.wav);
                foreach (var step in new[] { Path.Combine(folder, "Audio"), wav })
                    if (TalveryDialogueImporter.IsLink(step))
                        throw new TalveryImportException("Linked paths are unsupported: " + step);
                if (!File.Exists(wav) || TalveryDialogueImporter.Sha256Of(wav) != entry.sha256)
                    throw new TalveryImportException("Missing or modified WAV: " + entry.wav);
                CheckWavHeader(wav, entry.channels, entry.duration);
            }
            return manifest;
        }

        static bool ValidLine(TalveryDialogueEntry e)
        {
            if (e == null || e.lineId == null || !Hex32.IsMatch(e.lineId))
                return false;
            var asset = "tv_l_" + e.lineId;
            var s = e.scenario;
            return e.characterId != null && Hex32.IsMatch(e.characterId)
                && e.assetName == asset && e.wav == "Audio/" + asset + ".wav"
                && e.sha256 != null && Sha256Digits.IsMatch(e.sha256)
                && e.locale != null && e.locale.Length <= 24 && Locale.IsMatch(e.locale)
                && !string.IsNullOrWhiteSpace(e.characterName)
                && e.text != null && e.text.Length <= 4000
                && e.productionId != null && ProductionId.IsMatch(e.productionId)
                && e.revision >= 1 && e.variant == 1 && e.sampleRate == 48000 && e.bits == 16
                && (e.channels == 1 || e.channels == 2)
                && e.duration > 0 && e.duration <= 3600
                && s != null && s.schema == "talvery.scenario.v1" && s.type >= 0 && s.type <= 9
                && InPercent(s.amount) && InPercent(s.distance) && InPercent(s.occlusion)
                && InPercent(s.room) && InPercent(s.signal);
        }

        static bool InPercent(float value)
        {
            return value >= 0 && value <= 100;
        }

        public static void CheckWavHeader(string path, int channels, double duration)
        {
            var data = File.ReadAllBytes(path);
            if (data.Length < 12 || Encoding.ASCII.GetString(data, 0, 4) != "RIFF" || Encoding.ASCII.GetString(data, 8, 4) != "WAVE")
                throw new TalveryImportException("Expected RIFF WAV.");
            if ((long) BitConverter.ToUInt32(data, 4) + 8 > data.Length)
                throw new TalveryImportException("Truncated WAV chunk.");
            long position = 12;
            bool haveFormat = false;
            long dataLength = -1;
            int tag = 0, wavChannels = 0, bits = 0, blockAlign = 0;
            long rate = 0, byteRate = 0;
            while (position + 8 <= data.Length)
            {
                var id = Encoding.ASCII.GetString(data, (int) position, 4);
                long size = BitConverter.ToUInt32(data, (int) position + 4);
                long body = position + 8;
                if (body + size > data.Length)
                    throw new TalveryImportException("Truncated WAV chunk.");
                if (id == "fmt ")
                {
                    if (size < 16)
                        throw new TalveryImportException("Invalid WAV container.");
                    tag = BitConverter.ToUInt16(data, (int) body);
                    wavChannels = BitConverter.ToUInt16(data, (int) body + 2);
                    rate = BitConverter.ToUInt32(data, (int) body + 4);
                    byteRate = BitConverter.ToUInt32(data, (int) body + 8);
                    blockAlign = BitConverter.ToUInt16(data, (int) body + 12);
                    bits = BitConverter.ToUInt16(data, (int) body + 14);
                    haveFormat = true;
                }
                else if (id == "data")
                {
                    dataLength = size;
                }
                position = body + size + (size & 1);
            }
            if (!haveFormat || dataLength < 0)
                throw new TalveryImportException("Invalid WAV container.");
            int frame = wavChannels * 2;
            if (tag != 1 || wavChannels != channels || rate != 48000 || bits != 16 || blockAlign != frame
                || byteRate != 48000L * frame || dataLength % frame != 0
                || Math.Abs(dataLength / (double) frame / 48000.0 - duration) > DurationTolerance)
                throw new TalveryImportException("WAV format differs from manifest.");
        }

        static string SessionRoot(TalverySessionManifest manifest)
        {
            return "Assets/Talvery/Session_" + manifest.sessionId;
        }

        static string[] Labels(TalveryDialogueEntry entry)
        {
            return new[] { "Talvery", "character:" + entry.characterId,
                           "scenario:" + entry.scenario.type, "locale:" + entry.locale };
        }

        public static void ImportSession(string manifestPath)
        {
            var manifest = ReadExport(manifestPath, "initial", false);
            var folder = Path.GetDirectoryName(Path.GetFullPath(manifestPath));
            var root = SessionRoot(manifest);
            TalveryDialogueImporter.CheckDestination(root, "A session with this ID already exists. Use Update dialogue lines.");
            try
            {
                TalveryDialogueImporter.EnsureFolder("Assets", "Talvery");
                TalveryDialogueImporter.EnsureFolder("Assets/Talvery", "Session_" + manifest.sessionId);
                TalveryDialogueImporter.EnsureFolder(root, "Audio");
                foreach (var entry in manifest.entries)
                    entry.clip = TalveryDialogueImporter.ImportClip(Path.Combine(folder, entry.wav),
                        root + "/Audio/" + entry.assetName + ".wav", JsonUtility.ToJson(entry), Labels(entry));
                var catalog = ScriptableObject.CreateInstance<TalveryDialogueCatalog>();
                catalog.manifest = new TalveryPackManifest
                {
                    schema = manifest.schema,
                    packId = "Session_" + manifest.sessionId,
                    packName = manifest.name,
                    sessionId = manifest.sessionId,
                    unityRoot = root,
                    entries = manifest.entries,
                    requested = manifest.entries.Count,
                };
                AssetDatabase.CreateAsset(catalog, root + "/DialogueCatalog.asset");
                AssetDatabase.SaveAssets();
            }
            catch (Exception)
            {
                // The folder is new (checked above): remove what this run made.
                AssetDatabase.DeleteAsset(root);
                throw;
            }
            Debug.Log("Talvery imported " + manifest.entries.Count + " session lines: " + root);
        }

        static bool SameMetadata(TalveryDialogueEntry a, TalveryDialogueEntry b)
        {
            return JsonUtility.ToJson(Detached(a)) == JsonUtility.ToJson(Detached(b));
        }

        static TalveryDialogueEntry Detached(TalveryDialogueEntry e)
        {
            var copy = JsonUtility.FromJson<TalveryDialogueEntry>(JsonUtility.ToJson(e));
            copy.clip = null;
            return copy;
        }

        public static void UpdateLines(string manifestPath, TalverySessionManifest manifest)
        {
            var folder = Path.GetDirectoryName(Path.GetFullPath(manifestPath));
            var project = TalveryDialogueImporter.ProjectFolder();
            var root = SessionRoot(manifest);
            var catalog = AssetDatabase.LoadAssetAtPath<TalveryDialogueCatalog>(root + "/DialogueCatalog.asset");
            if (catalog == null || catalog.manifest == null || catalog.manifest.schema != SessionSchema
                || catalog.manifest.sessionId != manifest.sessionId)
                throw new TalveryImportException("Import the full dialogue session before applying updates.");

            var changed = new List<KeyValuePair<TalveryDialogueEntry, int>>();
            foreach (var entry in manifest.entries)
            {
                int index = catalog.manifest.entries.FindIndex(e => e != null && e.lineId == entry.lineId);
                var old = index >= 0 ? catalog.manifest.entries[index] : null;
                var asset = root + "/Audio/" + entry.assetName + ".wav";
                var file = Path.Combine(project, asset);
                if (old == null || old.clip == null || AssetDatabase.GetAssetPath(old.clip) != asset
                    || !File.Exists(file) || TalveryDialogueImporter.Sha256Of(file) != old.sha256)
                    throw new TalveryImportException("The selected line is missing or differs from its imported version: " + entry.lineId);
                if (old.channels != entry.channels)
                    throw new TalveryImportException("Use the original mono or stereo setting for line " + entry.lineId + ".");
                if (entry.revision == old.revision && SameMetadata(entry, old))
                    continue;
                if (entry.revision <= old.revision)
                    throw new TalveryImportException("Update revision is stale or conflicts with the imported line: " + entry.lineId);
                changed.Add(new KeyValuePair<TalveryDialogueEntry, int>(entry, index));
            }
            if (changed.Count == 0)
                return;

            var staging = Path.Combine(project, "Temp/Talvery-" + Guid.NewGuid().ToString("N"));
            var replaced = new List<KeyValuePair<TalveryDialogueEntry, int>>();
            bool keepBackups = false;
            try
            {
                // The new audio is staged and verified before any line changes.
                Directory.CreateDirectory(staging);
                foreach (var item in changed)
                {
                    var staged = Path.Combine(staging, item.Key.assetName + ".new.wav");
                    File.Copy(Path.Combine(folder, item.Key.wav), staged, false);
                    if (TalveryDialogueImporter.Sha256Of(staged) != item.Key.sha256)
                        throw new TalveryImportException("Missing or modified WAV: " + item.Key.wav);
                }

                foreach (var item in changed)
                {
                    var entry = item.Key;
                    try
                    {
                        var asset = root + "/Audio/" + entry.assetName + ".wav";
                        var file = Path.Combine(project, asset);
                        var guid = AssetDatabase.AssetPathToGUID(asset);
                        File.Copy(file, Path.Combine(staging, entry.assetName + ".backup.wav"), false);
                        replaced.Add(item);
                        File.Copy(Path.Combine(staging, entry.assetName + ".new.wav"), file, true);
                        var importer = AssetImporter.GetAtPath(asset) as AudioImporter;
                        if (importer == null)
                            throw new TalveryImportException("Unity did not create an AudioImporter: " + asset);
                        TalveryDialogueImporter.ConfigureImporter(importer, JsonUtility.ToJson(Detached(entry)));
                        importer.SaveAndReimport();
                        if (AssetDatabase.AssetPathToGUID(asset) != guid)
                            throw new TalveryImportException("The AudioClip asset identity changed.");
                        entry.clip = AssetDatabase.LoadAssetAtPath<AudioClip>(asset);
                        if (entry.clip == null)
                            throw new TalveryImportException("Unity could not decode WAV: " + asset);
                        AssetDatabase.SetLabels(entry.clip, Labels(entry));
                        catalog.manifest.entries[item.Value] = entry;
                    }
                    catch (Exception error)
                    {
                        var failures = Restore(project, root, staging, replaced);
                        keepBackups = failures.Length > 0;
                        throw new TalveryImportException("Dialogue update failed at line " + entry.lineId + ": " + error.Message + " "
                            + (keepBackups ? "Restoration was incomplete. Backups retained at " + staging + " " + failures
                                           : "Previous dialogue restored."));
                    }
                }
                EditorUtility.SetDirty(catalog);
                AssetDatabase.SaveAssets();
                Debug.Log("Talvery updated " + changed.Count + " dialogue lines: " + root);
            }
            finally
            {
                if (!keepBackups)
                {
                    try
                    {
                        Directory.Delete(staging, true);
                    }
                    catch (Exception error)
                    {
                        Debug.LogWarning("Talvery staging cleanup: " + error.Message);
                    }
                }
            }
        }

        // Puts every replaced line's backup back; returns the failures, if any.
        static string Restore(string project, string root, string staging, List<KeyValuePair<TalveryDialogueEntry, int>> replaced)
        {
            var failures = new StringBuilder();
            foreach (var item in replaced)
            {
                var asset = root + "/Audio/" + item.Key.assetName + ".wav";
                try
                {
                    File.Copy(Path.Combine(staging, item.Key.assetName + ".backup.wav"), Path.Combine(project, asset), true);
                    AssetDatabase.ImportAsset(asset, ImportAssetOptions.ForceSynchronousImport | ImportAssetOptions.ForceUpdate);
                }
                catch (Exception error)
                {
                    failures.Append(item.Key.lineId).Append(": ").Append(error.Message).Append(' ');
                }
            }
            return failures.ToString().Trim();
        }
    }
}
