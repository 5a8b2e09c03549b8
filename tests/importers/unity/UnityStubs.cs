// Compile-only stand-ins for the parts of Unity's scripting interface that
// the importer scripts use, declared as Unity's public scripting reference
// declares them. Bodies do the least a check needs: nothing here runs Unity.
using System;
using System.Collections.Generic;

namespace UnityEngine
{
    public class Object
    {
        public string name { get; set; }
        public static implicit operator bool(Object exists) { return !ReferenceEquals(exists, null); }
    }

    public class ScriptableObject : Object
    {
        public static T CreateInstance<T>() where T : ScriptableObject, new() { return new T(); }
    }

    public class AudioClip : Object
    {
        public int channels { get { return 0; } }
        public int frequency { get { return 0; } }
        public float length { get { return 0; } }
    }

    public class Component : Object
    {
        public GameObject gameObject { get { return null; } }
        public string tag { get; set; }
        public T GetComponent<T>() { return default(T); }
    }

    public class Behaviour : Component
    {
        public bool enabled { get; set; }
    }

    public class MonoBehaviour : Behaviour {}

    public class GameObject : Object
    {
        public GameObject(string name) { this.name = name; }
        public string tag { get; set; }
        public T AddComponent<T>() where T : Component, new() { return new T(); }
        public T GetComponent<T>() { return default(T); }
    }

    public sealed class AudioSource : Behaviour
    {
        public AudioClip clip { get; set; }
        public bool loop { get; set; }
        public bool playOnAwake { get; set; }
        public float volume { get; set; }
        public float spatialBlend { get; set; }
        public bool isPlaying { get { return false; } }
        public void Play() {}
        public void Stop() {}
    }

    public sealed class AudioListener : Behaviour {}

    public enum CameraClearFlags { Skybox = 1, Color = 2, SolidColor = 2, Depth = 3, Nothing = 4 }

    public sealed class Camera : Behaviour
    {
        public CameraClearFlags clearFlags { get; set; }
        public Color backgroundColor { get; set; }
    }

    public struct Color
    {
        public float r, g, b, a;
        public Color(float r, float g, float b) { this.r = r; this.g = g; this.b = b; a = 1f; }
        public Color(float r, float g, float b, float a) { this.r = r; this.g = g; this.b = b; this.a = a; }
    }

    public struct Vector2
    {
        public float x, y;
        public Vector2(float x, float y) { this.x = x; this.y = y; }
    }

    public struct Rect
    {
        public Rect(float x, float y, float width, float height) {}
    }

    public enum AudioClipLoadType { DecompressOnLoad = 0, CompressedInMemory = 1, Streaming = 2 }
    public enum AudioCompressionFormat { PCM = 0, Vorbis = 1, ADPCM = 2, MP3 = 3 }

    public static class Debug
    {
        public static void Log(object message) {}
        public static void LogWarning(object message) {}
        public static void LogError(object message) {}
    }

    public static class JsonUtility
    {
        public static T FromJson<T>(string json) { throw new NotSupportedException("JsonUtility is Unity's"); }
        public static string ToJson(object obj) { return ""; }
    }

    public static class Application
    {
        public static string dataPath { get { return ""; } }
    }

    public static class Screen
    {
        public static int height { get { return 0; } }
        public static int width { get { return 0; } }
    }

    [AttributeUsage(AttributeTargets.Class, AllowMultiple = true)]
    public sealed class RequireComponent : Attribute
    {
        public RequireComponent(Type requiredComponent) {}
    }

    public sealed class GUIStyle {}
    public sealed class GUISkin : Object
    {
        public GUIStyle window { get { return null; } }
    }
    public sealed class GUILayoutOption {}

    public class GUI
    {
        public static GUISkin skin { get { return null; } }
    }

    public class GUILayout
    {
        public static void BeginArea(Rect screenRect, string text, GUIStyle style) {}
        public static void EndArea() {}
        public static void Label(string text, params GUILayoutOption[] options) {}
        public static bool Button(string text, params GUILayoutOption[] options) { return false; }
        public static Vector2 BeginScrollView(Vector2 scrollPosition, params GUILayoutOption[] options) { return scrollPosition; }
        public static void EndScrollView() {}
    }
}

namespace UnityEngine.SceneManagement
{
    public struct Scene
    {
        public string path { get { return ""; } }
    }
}

namespace UnityEditor
{
    using UnityEngine;

    [AttributeUsage(AttributeTargets.Method, AllowMultiple = true)]
    public sealed class MenuItem : Attribute
    {
        public MenuItem(string itemName) {}
    }

    [Flags]
    public enum ImportAssetOptions
    {
        Default = 0, ForceUpdate = 1, ForceSynchronousImport = 8, ImportRecursive = 256,
        DontDownloadFromCacheServer = 8192, ForceUncompressedImport = 16384
    }

    public class AssetImporter : Object
    {
        public string userData { get; set; }
        public string assetPath { get { return ""; } }
        public void SaveAndReimport() {}
        public static AssetImporter GetAtPath(string path) { return null; }
    }

    public enum AudioSampleRateSetting { PreserveSampleRate = 0, OptimizeSampleRate = 1, OverrideSampleRate = 2 }

    public struct AudioImporterSampleSettings
    {
        public AudioClipLoadType loadType;
        public AudioSampleRateSetting sampleRateSetting;
        public uint sampleRateOverride;
        public AudioCompressionFormat compressionFormat;
        public float quality;
    }

    public sealed class AudioImporter : AssetImporter
    {
        public bool forceToMono { get; set; }
        public AudioImporterSampleSettings defaultSampleSettings { get; set; }
    }

    public static class AssetDatabase
    {
        public static bool IsValidFolder(string path) { return false; }
        public static string CreateFolder(string parentFolder, string newFolderName) { return ""; }
        public static void ImportAsset(string path, ImportAssetOptions options) {}
        public static T LoadAssetAtPath<T>(string assetPath) where T : Object { return null; }
        public static void SetLabels(Object obj, string[] labels) {}
        public static void CreateAsset(Object asset, string path) {}
        public static void SaveAssets() {}
        public static void Refresh() {}
        public static bool DeleteAsset(string path) { return false; }
        public static string GetAssetPath(Object assetObject) { return ""; }
        public static string AssetPathToGUID(string path) { return ""; }
    }

    public static class EditorUtility
    {
        public static string OpenFilePanel(string title, string directory, string extension) { return ""; }
        public static bool DisplayDialog(string title, string message, string ok) { return true; }
        public static bool DisplayDialog(string title, string message, string ok, string cancel) { return true; }
        public static void SetDirty(Object target) {}
    }

    public sealed class Selection
    {
        public static Object activeObject { get; set; }
    }
}

namespace UnityEditor.SceneManagement
{
    using UnityEngine.SceneManagement;

    public enum NewSceneSetup { EmptyScene = 0, DefaultGameObjects = 1 }
    public enum NewSceneMode { Single = 0, Additive = 1 }

    public sealed class EditorSceneManager
    {
        public static bool SaveCurrentModifiedScenesIfUserWantsTo() { return true; }
        public static Scene NewScene(NewSceneSetup setup, NewSceneMode mode) { return new Scene(); }
        public static bool SaveScene(Scene scene, string dstScenePath = "", bool saveAsCopy = false) { return false; }
    }
}
