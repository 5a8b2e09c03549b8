// Talvery dialogue player: plays the clips of an imported dialogue catalog.
// Add it to a GameObject with an AudioSource and assign a DialogueCatalog.asset
// (Tools > Talvery > Create playback demo from selected catalog does this).
using System;
using System.Globalization;
using UnityEngine;

namespace FenwoodMarkHouse.Talvery
{
    [RequireComponent(typeof(AudioSource))]
    public class TalveryDialoguePlayer : MonoBehaviour
    {
        public const string NoCatalogError = "Select a catalog with a valid imported clip and AudioSource.";

        public TalveryDialogueCatalog catalog;
        public bool playOnStart = false;
        public bool showPanel = true;

        public event Action<TalveryPackManifest, TalveryDialogueEntry> DialogueStarted;

        public string LastError { get; private set; } = "";
        public TalveryDialogueEntry Current { get; private set; }

        readonly object meterLock = new object();
        long framesProcessed;
        float playbackPeak;
        AudioSource source;
        Vector2 scroll;

        // Evidence that playback ran: frames seen on the audio thread and
        // their peak since the last clip started.
        public long FramesProcessed { get { lock (meterLock) return framesProcessed; } }
        public float PlaybackPeak { get { lock (meterLock) return playbackPeak; } }

        void Reset()
        {
            ConfigureSource();
        }

        void Awake()
        {
            ConfigureSource();
        }

        void Start()
        {
            if (playOnStart)
                PlayNext();
        }

        void ConfigureSource()
        {
            source = GetComponent<AudioSource>();
            if (source != null)
            {
                source.loop = false;
                source.playOnAwake = false;
            }
        }

        public bool Play(string lineId, int variant)
        {
            return PlayEntry(catalog != null ? catalog.FindEntry(lineId, variant) : null);
        }

        public bool PlayEntry(TalveryDialogueEntry entry)
        {
            if (source == null)
                ConfigureSource();
            if (catalog == null || entry == null || entry.clip == null || source == null)
            {
                LastError = NoCatalogError;
                return false;
            }
            source.Stop();
            lock (meterLock)
            {
                framesProcessed = 0;
                playbackPeak = 0;
            }
            source.clip = entry.clip;
            source.Play();
            Current = entry;
            LastError = "";
            if (DialogueStarted != null)
                DialogueStarted(catalog.manifest, entry);
            return true;
        }

        // The entry after the current one, wrapping to the first.
        public bool PlayNext()
        {
            if (catalog == null || catalog.Entries.Count == 0)
            {
                LastError = NoCatalogError;
                return false;
            }
            var entries = catalog.Entries;
            int index = Current != null ? entries.IndexOf(Current) : -1;
            return PlayEntry(entries[(index + 1) % entries.Count]);
        }

        // The next variant of the current line, else the next entry.
        public bool PlayNextVariant()
        {
            if (catalog != null && Current != null)
            {
                int next = catalog.NextVariant(Current.lineId, Current.variant);
                if (next != 0 && next != Current.variant)
                    return Play(Current.lineId, next);
            }
            return PlayNext();
        }

        public void Stop()
        {
            if (source != null)
                source.Stop();
        }

        public bool IsPlaying
        {
            get { return source != null && source.isPlaying; }
        }

        public string MetadataText
        {
            get
            {
                if (catalog == null || catalog.manifest == null)
                    return "Import a Talvery dialogue catalog.";
                var m = catalog.manifest;
                var text = m.characterName + " | " + m.family + " | " + m.locale + "\n"
                         + "Character " + m.characterId + "\n";
                if (Current != null)
                    text += "Line " + Current.lineId + " / v" + Current.variant + " / " + Current.source + "\n";
                var s = m.scenario;
                if (s != null)
                    text += s.name + ": amount " + Percent(s.amount) + ", distance " + Percent(s.distance)
                          + ", occlusion " + Percent(s.occlusion) + ", room " + Percent(s.room)
                          + ", signal " + Percent(s.signal) + "\n";
                text += "Seed " + m.seed + " | " + m.baseRecipe;
                return text;
            }
        }

        static string Percent(float value)
        {
            return value.ToString("0", CultureInfo.InvariantCulture) + " %";
        }

        void OnAudioFilterRead(float[] data, int channels)
        {
            float peak = 0;
            for (int i = 0; i < data.Length; ++i)
                peak = Math.Max(peak, Math.Abs(data[i]));
            lock (meterLock)
            {
                framesProcessed += channels > 0 ? data.Length / channels : 0;
                playbackPeak = Math.Max(playbackPeak, peak);
            }
        }

        void OnGUI()
        {
            if (!showPanel)
                return;
            GUILayout.BeginArea(new Rect(16, 16, 460, Screen.height - 32), "Talvery Dialogue Lab | Fenwood Mark House", GUI.skin.window);
            GUILayout.Label(MetadataText);
            if (GUILayout.Button("Play next line / variant"))
                PlayNext();
            if (GUILayout.Button("Next variant of this line"))
                PlayNextVariant();
            if (GUILayout.Button("Stop"))
                Stop();
            GUILayout.Label(IsPlaying ? "Playing" : "Stopped");
            if (!string.IsNullOrEmpty(LastError))
                GUILayout.Label(LastError);
            if (catalog != null)
            {
                scroll = GUILayout.BeginScrollView(scroll);
                foreach (var entry in catalog.Entries)
                    if (GUILayout.Button(entry.lineId + " / v" + entry.variant + " " + entry.source))
                        PlayEntry(entry);
                GUILayout.EndScrollView();
            }
            GUILayout.EndArea();
        }
    }
}
