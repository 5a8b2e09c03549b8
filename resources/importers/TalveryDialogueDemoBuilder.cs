// Talvery playback demo builder for the Unity editor.
// Select an imported DialogueCatalog.asset, then run Tools > Talvery >
// Create playback demo from selected catalog; open PlaybackDemo and press Play.
using System.IO;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace FenwoodMarkHouse.Talvery
{
    public static class TalveryDialogueDemoBuilder
    {
        [MenuItem("Tools/Talvery/Create playback demo from selected catalog")]
        static void CreateFromMenu()
        {
            var message = Create(Selection.activeObject as TalveryDialogueCatalog);
            if (message != null)
                EditorUtility.DisplayDialog("Talvery", message, "OK");
        }

        // Builds the demo scene beside the catalog; returns null on success,
        // else the reason.
        public static string Create(TalveryDialogueCatalog catalog)
        {
            if (catalog == null)
                return "Select DialogueCatalog.asset first.";
            if (catalog.Entries.Count == 0)
                return "A populated dialogue catalog is required.";
            var folder = Path.GetDirectoryName(AssetDatabase.GetAssetPath(catalog)).Replace('\\', '/');
            var scenePath = folder + "/PlaybackDemo.unity";
            if (File.Exists(Path.Combine(TalveryDialogueImporter.ProjectFolder(), scenePath)))
                return "PlaybackDemo already exists. Open the saved scene.";
            if (!EditorSceneManager.SaveCurrentModifiedScenesIfUserWantsTo())
                return null;

            var scene = EditorSceneManager.NewScene(NewSceneSetup.EmptyScene, NewSceneMode.Single);

            var cameraObject = new GameObject("Main Camera");
            var camera = cameraObject.AddComponent<Camera>();
            camera.clearFlags = CameraClearFlags.SolidColor;
            camera.backgroundColor = new Color(0.035f, 0.065f, 0.09f);
            cameraObject.AddComponent<AudioListener>();
            cameraObject.tag = "MainCamera";

            var character = new GameObject("Dialogue character");
            var source = character.AddComponent<AudioSource>();
            source.spatialBlend = 0f;
            source.volume = 0.35f;
            source.loop = false;
            source.playOnAwake = false;
            var player = character.AddComponent<TalveryDialoguePlayer>();
            player.catalog = catalog;

            if (!EditorSceneManager.SaveScene(scene, scenePath))
                return "Could not save playback scene.";
            AssetDatabase.Refresh();
            return null;
        }
    }
}
