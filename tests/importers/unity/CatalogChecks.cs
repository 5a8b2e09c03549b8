// Runs the catalog lookups of the Unity scripts under mono, on the stubs.
using System;
using FenwoodMarkHouse.Talvery;
using UnityEngine;

static class CatalogChecks
{
    static int failures;

    static void Expect(bool condition, string what)
    {
        if (!condition)
        {
            Console.Error.WriteLine("FAILED: " + what);
            ++failures;
        }
    }

    static TalveryDialogueEntry Entry(string line, int variant)
    {
        return new TalveryDialogueEntry { lineId = line, variant = variant, clip = new AudioClip() };
    }

    static int Main()
    {
        var catalog = ScriptableObject.CreateInstance<TalveryDialogueCatalog>();
        var a1 = Entry("a", 1);
        var a3 = Entry("a", 3);
        var a7 = Entry("a", 7);
        catalog.manifest.entries.AddRange(new[] { Entry("b", 2), a7, Entry("b", 5), a1, a3, Entry("b", 9) });

        Expect(catalog.NextVariant("a", 1) == 3, "3 follows 1");
        Expect(catalog.NextVariant("a", 3) == 7, "7 follows 3");
        Expect(catalog.NextVariant("a", 7) == 1, "1 follows 7 (wraps within the line)");
        Expect(catalog.NextVariant("a", 2) == 3, "the next above a gap");
        Expect(catalog.NextVariant("b", 9) == 2, "other lines wrap on their own");
        Expect(catalog.NextVariant("c", 1) == 0, "no variants of an unknown line");

        Expect(catalog.FindEntry("a", 0) == null, "variant 0 finds nothing");
        Expect(catalog.FindEntry("a", -1) == null, "a negative variant finds nothing");
        Expect(catalog.FindEntry("a", 3) == a3, "line a variant 3");
        Expect(catalog.FindEntry("a", 2) == null, "a missing variant");
        Expect(catalog.FindClip("a", 7) == a7.clip, "the clip of line a variant 7");
        Expect(catalog.FindClip("a", 0) == null, "no clip for variant 0");

        var empty = ScriptableObject.CreateInstance<TalveryDialogueCatalog>();
        empty.manifest = null;
        Expect(empty.FindEntry("a", 1) == null && empty.NextVariant("a", 1) == 0, "a catalog without a manifest");

        Console.WriteLine(failures == 0 ? "catalog checks passed" : failures + " catalog checks failed");
        return failures == 0 ? 0 : 1;
    }
}
