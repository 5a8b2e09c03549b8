// Talvery engine bundle importer for the Unity editor.
// Keep this file in an Editor folder (for example
// Assets/TalveryTools/Unity/Editor), then run Tools > Talvery > Import dialogue
// bundle and pick the bundle's engine_catalog.json. Every name, file and
// checksum is checked before anything is created; existing assets are never
// overwritten or deleted.
using System;
using System.Collections.Generic;
using System.IO;
using System.Security.Cryptography;
using System.Text;
using System.Text.RegularExpressions;
using UnityEditor;
using UnityEngine;

namespace FenwoodMarkHouse.Talvery
{
    public class TalveryImportException : Exception
    {
        public TalveryImportException(string message) : base(message) {}
    }

    public static class TalveryDialogueImporter
    {
        public const string CatalogSchema = "talvery.engine-dialogue.v1";
        public const long CatalogLimit = 2097152;

        static readonly Regex PackId = new Regex("^tv_[a-z0-9_]{1,60}$");
        static readonly Regex AssetName = new Regex("^tv_[a-z0-9_]{1,100}$");
        static readonly Regex Sha256Digits = new Regex("^[0-9a-f]{64}$");

        [MenuItem("Tools/Talvery/Import dialogue bundle")]
        static void ImportFromMenu()
        {
            var path = EditorUtility.OpenFilePanel("Talvery engine_catalog.json", "", "json");
            if (string.IsNullOrEmpty(path))
                return;
            try
            {
                Import(path);
            }
            catch (Exception error)
            {
                Debug.LogError("Talvery import stopped: " + error.Message);
            }
        }

        // Reads and checks a catalog and its WAVs; creates nothing.
        public static TalveryPackManifest ReadCatalog(string catalogPath)
        {
            var info = new FileInfo(catalogPath);
            if (!info.Exists || info.Length > CatalogLimit)
                throw new TalveryImportException("Missing or oversized engine catalog.");

            TalveryPackManifest manifest = null;
            try
            {
                manifest = JsonUtility.FromJson<TalveryPackManifest>(File.ReadAllText(catalogPath, Encoding.UTF8));
            }
            catch (Exception)
            {
                manifest = null;
            }
            if (manifest == null || manifest.schema != CatalogSchema || manifest.cancelled || manifest.partial
                || manifest.packId == null || !PackId.IsMatch(manifest.packId)
                || manifest.entries == null || manifest.entries.Count < 1 || manifest.entries.Count > 256
                || manifest.scenario == null || string.IsNullOrEmpty(manifest.characterId))
                throw new TalveryImportException("Unsupported, cancelled or incomplete dialogue catalog.");

            var bundle = Path.GetDirectoryName(Path.GetFullPath(catalogPath));
            var seen = new HashSet<string>(StringComparer.OrdinalIgnoreCase);
            foreach (var entry in manifest.entries)
            {
                if (!ValidEntry(manifest, entry) || !seen.Add(entry.assetName))
                    throw new TalveryImportException("Invalid dialogue filename, metadata or duplicate asset.");
            }
            foreach (var entry in manifest.entries)
            {
                var wav = ResolveInside(bundle, entry.wav);
                if (wav == null || !File.Exists(wav) || Sha256Of(wav) != entry.sha256)
                    throw new TalveryImportException("Missing or modified WAV: " + entry.wav);
            }
            return manifest;
        }

        static bool ValidEntry(TalveryPackManifest manifest, TalveryDialogueEntry entry)
        {
            return entry != null
                && entry.assetName != null && AssetName.IsMatch(entry.assetName)
                && entry.wav == "Audio/" + entry.assetName + ".wav"
                && entry.sampleRate == 48000 && entry.bits == 16
                && (entry.channels == 1 || entry.channels == 2)
                && entry.variant >= 1 && entry.variant <= 100
                && entry.characterId == manifest.characterId
                && entry.sha256 != null && Sha256Digits.IsMatch(entry.sha256);
        }

        public static void Import(string catalogPath)
        {
            var manifest = ReadCatalog(catalogPath);
            var bundle = Path.GetDirectoryName(Path.GetFullPath(catalogPath));
            var root = "Assets/Talvery/" + manifest.packId;
            if (manifest.unityRoot != root)
                throw new TalveryImportException("Catalog destination mismatch.");
            CheckDestination(root, "Destination already exists; no assets overwritten: " + root);

            EnsureFolder("Assets", "Talvery");
            EnsureFolder("Assets/Talvery", manifest.packId);
            EnsureFolder(root, "Audio");

            foreach (var entry in manifest.entries)
            {
                var asset = root + "/Audio/" + entry.assetName + ".wav";
                entry.clip = ImportClip(ResolveInside(bundle, entry.wav), asset, JsonUtility.ToJson(entry),
                    new[] { "Talvery", "character:" + manifest.characterId,
                            "scenario:" + manifest.scenario.type, "locale:" + manifest.locale });
            }

            var catalogAsset = root + "/DialogueCatalog.asset";
            if (AssetExists(catalogAsset))
                throw new TalveryImportException("Catalog destination appeared during import; partial import retained.");
            var catalog = ScriptableObject.CreateInstance<TalveryDialogueCatalog>();
            catalog.manifest = manifest;
            AssetDatabase.CreateAsset(catalog, catalogAsset);
            AssetDatabase.SaveAssets();
            Debug.Log("Talvery imported " + manifest.entries.Count + " dialogue clips: " + catalogAsset);
        }

        // Refuses an existing destination (folder, file or .meta) and linked
        // Assets or Assets/Talvery folders.
        public static void CheckDestination(string root, string existsMessage)
        {
            var project = ProjectFolder();
            var full = Path.Combine(project, root);
            if (Directory.Exists(full) || File.Exists(full) || File.Exists(full + ".meta") || AssetDatabase.IsValidFolder(root))
                throw new TalveryImportException(existsMessage);
            if (IsLink(Path.Combine(project, "Assets")) || IsLink(Path.Combine(project, "Assets/Talvery")))
                throw new TalveryImportException("Symlink/reparse destinations are not supported.");
        }

        public static string ProjectFolder()
        {
            return Directory.GetParent(Application.dataPath).FullName;
        }

        public static bool IsLink(string path)
        {
            if (!File.Exists(path) && !Directory.Exists(path))
                return false;
            return (File.GetAttributes(path) & FileAttributes.ReparsePoint) != 0;
        }

        public static void EnsureFolder(string parent, string name)
        {
            if (!AssetDatabase.IsValidFolder(parent + "/" + name))
                AssetDatabase.CreateFolder(parent, name);
        }

        public static bool AssetExists(string asset)
        {
            return File.Exists(Path.Combine(ProjectFolder(), asset))
                || AssetDatabase.LoadAssetAtPath<UnityEngine.Object>(asset) != null;
        }

        // A path of the bundle, or null when it leaves the bundle folder or
        // passes through a link.
        public static string ResolveInside(string bundle, string relative)
        {
            if (string.IsNullOrEmpty(relative))
                return null;
            var root = Path.GetFullPath(bundle).TrimEnd(Path.DirectorySeparatorChar) + Path.DirectorySeparatorChar;
            var full = Path.GetFullPath(Path.Combine(root, relative));
            if (!full.StartsWith(root, StringComparison.Ordinal))
                return null;
            var walk = root;
            foreach (var part in full.Substring(root.Length).Split(Path.DirectorySeparatorChar))
            {
                walk = Path.Combine(walk, part);
                if (IsLink(walk))
                    return null;
            }
            return full;
        }

        public static string Sha256Of(string path)
        {
            using (var sha = SHA256.Create())
            using (var stream = File.OpenRead(path))
            {
                var digest = sha.ComputeHash(stream);
                var text = new StringBuilder(64);
                foreach (var b in digest)
                    text.Append(b.ToString("x2"));
                return text.ToString();
            }
        }

        // Copies a WAV into the project without overwriting and imports it as
        // an uncompressed clip that keeps its channels and sample rate.
        public static AudioClip ImportClip(string source, string asset, string userData, string[] labels)
        {
            File.Copy(source, Path.Combine(ProjectFolder(), asset), false);
            AssetDatabase.ImportAsset(asset, ImportAssetOptions.ForceSynchronousImport);
            var importer = AssetImporter.GetAtPath(asset) as AudioImporter;
            if (importer == null)
                throw new TalveryImportException("Unity did not create an AudioImporter: " + asset);
            ConfigureImporter(importer, userData);
            importer.SaveAndReimport();
            var clip = AssetDatabase.LoadAssetAtPath<AudioClip>(asset);
            if (clip == null)
                throw new TalveryImportException("Unity could not decode WAV: " + asset);
            AssetDatabase.SetLabels(clip, labels);
            return clip;
        }

        public static void ConfigureImporter(AudioImporter importer, string userData)
        {
            importer.forceToMono = false;
            importer.userData = userData;
            var settings = importer.defaultSampleSettings;
            settings.loadType = AudioClipLoadType.DecompressOnLoad;
            settings.compressionFormat = AudioCompressionFormat.PCM;
            settings.sampleRateSetting = AudioSampleRateSetting.PreserveSampleRate;
            importer.defaultSampleSettings = settings;
        }
    }
}
