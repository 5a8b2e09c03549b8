// Talvery dialogue catalog: the data an engine bundle or a session export
// carries, as a Unity asset. Keep this file in a Runtime folder (for example
// Assets/TalveryTools/Unity/Runtime); the importers create the assets.
using System;
using System.Collections.Generic;
using UnityEngine;

namespace FenwoodMarkHouse.Talvery
{
    [Serializable]
    public class TalveryScenario
    {
        public string schema;
        public string name;
        public int type;
        public float amount;
        public float distance;
        public float occlusion;
        public float room;
        public float signal;
    }

    [Serializable]
    public class TalveryDialogueEntry
    {
        public string assetName;
        public string wav;
        public string voicePreset;
        public string sha256;
        public string source;
        public string lineId;
        public string characterId;
        public string presetUuid;
        public string characterName;
        public string family;
        public string baseRecipe;
        public string locale;
        public string text;
        public string productionId;
        public int revision;
        public bool approved;
        public TalveryScenario scenario;
        public int line;
        public int variant;
        public int sampleRate;
        public int channels;
        public int bits;
        public int sourceSampleRate;
        public long ditherSeed;
        public double duration;
        public float appliedGain;
        public AudioClip clip;
    }

    [Serializable]
    public class TalveryPackManifest
    {
        public string schema;
        public string packId;
        public string packName;
        public string characterId;
        public string characterName;
        public string family;
        public string baseRecipe;
        public string locale;
        public string unityRoot;
        public string unrealRoot;
        public string sessionId;
        public long seed;
        public bool cancelled;
        public bool partial;
        public int requested;
        public TalveryScenario scenario;
        public List<TalveryDialogueEntry> entries = new List<TalveryDialogueEntry>();
    }

    public class TalveryDialogueCatalog : ScriptableObject
    {
        public TalveryPackManifest manifest = new TalveryPackManifest();

        public IList<TalveryDialogueEntry> Entries
        {
            get
            {
                if (manifest == null || manifest.entries == null)
                    return new List<TalveryDialogueEntry>();
                return manifest.entries;
            }
        }

        // The entry of one line and variant; variants count from 1.
        public TalveryDialogueEntry FindEntry(string lineId, int variant)
        {
            if (variant < 1 || string.IsNullOrEmpty(lineId))
                return null;
            foreach (var entry in Entries)
                if (entry != null && entry.lineId == lineId && entry.variant == variant)
                    return entry;
            return null;
        }

        public AudioClip FindClip(string lineId, int variant)
        {
            var entry = FindEntry(lineId, variant);
            return entry != null ? entry.clip : null;
        }

        // The variant of the same line that follows `after`: the smallest one
        // above it, else the line's smallest (variant numbers may have gaps,
        // and the order wraps within the line). 0 when the line has none.
        public int NextVariant(string lineId, int after)
        {
            int smallest = int.MaxValue;
            int next = int.MaxValue;
            foreach (var entry in Entries)
            {
                if (entry == null || entry.lineId != lineId || entry.variant < 1)
                    continue;
                smallest = Math.Min(smallest, entry.variant);
                if (entry.variant > after)
                    next = Math.Min(next, entry.variant);
            }
            if (next != int.MaxValue)
                return next;
            return smallest != int.MaxValue ? smallest : 0;
        }
    }
}
