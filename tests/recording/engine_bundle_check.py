"""Checks an engine bundle the way a game project and a shell would read it.

Usage: python3 engine_bundle_check.py BUNDLE TARGET PACK_NAME IMPORTERS TESTS SOXI [--dialogue-pack]

BUNDLE     the bundle folder written by the plug-in
TARGET     1 Unity, 2 Unreal, 3 both
PACK_NAME  the pack name the bundle was written with
IMPORTERS  resources/importers (the files the bundle must hold byte for byte)
TESTS      the tests folder (for the fake `unreal` module of the importer checks)
SOXI       path of soxi
--dialogue-pack  the bundle is a studio dialogue pack: it also holds "manifest.json",
           "character.tvcharacter", "scenario.json" and each entry's preset, and the
           manifest's complete outputs are the catalog's entries

Prints "ok: ..." and exits 0, or prints every failure and exits 1.
"""

import csv
import hashlib
import importlib.util
import io
import json
import os
import re
import subprocess
import sys

CATALOG_KEYS = ["schema", "packId", "packName", "characterId", "characterName", "family", "baseRecipe", "locale",
                "seed", "scenario", "entries", "cancelled", "requested", "partial", "unityRoot", "unrealRoot"]
ENTRY_KEYS = ["source", "line", "variant", "characterId", "presetUuid", "wav", "voicePreset", "sampleRate",
              "selectionStart", "selectionEnd", "assetName", "lineId", "sourceSampleRate", "bits", "ditherSeed",
              "channels", "duration", "appliedGain", "sha256", "status", "error"]
HEADER = ("Name,Audio,CharacterId,CharacterName,Family,BaseRecipe,LineId,SourceName,Variant,Locale,Seed,Scenario,"
          "SceneAmount,Distance,Occlusion,Room,Signal,Duration,SampleRate,Channels,Sha256")
UNITY = [("TalveryDialogueCatalog.cs", "Unity/Runtime/TalveryDialogueCatalog.cs"),
         ("TalveryDialogueImporter.cs", "Unity/Editor/TalveryDialogueImporter.cs"),
         ("TalveryDialoguePlayer.cs", "Unity/Runtime/TalveryDialoguePlayer.cs"),
         ("TalveryDialogueDemoBuilder.cs", "Unity/Editor/TalveryDialogueDemoBuilder.cs")]
UNREAL = [("import_talvery_dialogue.py", "Unreal/import_talvery_dialogue.py"),
          ("TalveryDialogueRow.h", "Unreal/TalveryDialogueRow.h"),
          ("TalveryDialoguePlayerComponent.h", "Unreal/Runtime/TalveryDialoguePlayerComponent.h"),
          ("TalveryDialoguePlayerComponent.cpp", "Unreal/Runtime/TalveryDialoguePlayerComponent.cpp")]
QUOTED_LINE = re.compile(r'^"(?:[^"]|"")*"(?:,"(?:[^"]|"")*")*$')

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def read_bytes(path):
    with open(path, "rb") as stream:
        return stream.read()


def table_records(text):
    """The table's records: every line end outside a quoted cell must be CR LF
    and the text must end with one; inside a quoted cell any byte may stand."""
    records, start, quoted, i = [], 0, False, 0
    while i < len(text):
        c = text[i]
        if c == '"':
            quoted = not quoted
        elif not quoted and c in "\r\n":
            check(text[i:i + 2] == "\r\n", "table line end other than CR LF at offset %d" % i)
            records.append(text[start:i])
            i += 2 if text[i:i + 2] == "\r\n" else 1
            start = i
            continue
        i += 1
    check(start == len(text) and not quoted, "table does not end with CR LF")
    return records


def main():
    bundle, target, pack_name, importers, tests, soxi = sys.argv[1:7]
    dialogue_pack = "--dialogue-pack" in sys.argv[7:]
    target = int(target)

    raw = read_bytes(os.path.join(bundle, "engine_catalog.json"))
    check(b"\n" not in raw.replace(b"\r\n", b""), "catalog has a line end other than CR LF")
    pairs = json.loads(raw.decode("utf-8"), object_pairs_hook=lambda p: p)
    check([k for k, _ in pairs] == CATALOG_KEYS, "catalog keys: %s" % [k for k, _ in pairs])
    catalog = dict(pairs)
    entries = [dict(e) for e in catalog["entries"]]
    catalog["entries"] = entries
    catalog["scenario"] = dict(catalog["scenario"])
    for entry, pairs_of_entry in zip(entries, dict(pairs)["entries"]):
        check([k for k, _ in pairs_of_entry] == ENTRY_KEYS, "entry keys: %s" % [k for k, _ in pairs_of_entry])

    pack = catalog["packId"]
    check(catalog["schema"] == "talvery.engine-dialogue.v1", "schema")
    check(re.fullmatch(r"tv_[a-z0-9_]{1,20}_[0-9a-f]{12}", pack) is not None, "packId " + pack)
    check(catalog["packName"] == pack_name, "packName read back as %r" % catalog["packName"])
    check(catalog["partial"] is (catalog["requested"] != len(entries)), "partial")
    check(catalog["unityRoot"] == "Assets/Talvery/" + pack, "unityRoot")
    check(catalog["unrealRoot"] == "/Game/Talvery/" + pack, "unrealRoot")

    # The tree holds exactly the bundle's files.
    expected = {"engine_catalog.json", "IMPORT-ENGINES.txt"} | {e["wav"] for e in entries}
    if dialogue_pack:
        expected |= {"manifest.json", "character.tvcharacter", "scenario.json"} | {e["voicePreset"] for e in entries}
        with open(os.path.join(bundle, "manifest.json"), encoding="utf-8") as stream:
            manifest = json.load(stream)
        complete = [o for o in manifest["outputs"] if o.get("status") == "complete"]
        check(complete == entries, "manifest's complete outputs differ from the catalog's entries")
        check(manifest["seed"] == catalog["seed"] and manifest["requested"] == catalog["requested"]
              and manifest["cancelled"] == catalog["cancelled"], "manifest head differs from the catalog")
    if target in (1, 3):
        expected |= {path for _, path in UNITY}
    if target in (2, 3):
        expected |= {path for _, path in UNREAL} | {"Unreal/dialogue_table.csv"}
    found = set()
    for folder, _, files in os.walk(bundle):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), bundle).replace(os.sep, "/"))
    check(found == expected, "tree: extra %s, missing %s" % (sorted(found - expected), sorted(expected - found)))

    for name, path in (UNITY if target in (1, 3) else []) + (UNREAL if target in (2, 3) else []):
        check(read_bytes(os.path.join(bundle, path)) == read_bytes(os.path.join(importers, name)), path + " differs")

    # Every WAV: the checksum a shell computes, and the format soxi reads.
    for entry in entries:
        wav = os.path.join(bundle, entry["wav"])
        shell = subprocess.run(["sha256sum", wav], capture_output=True, text=True).stdout.split()
        check(shell and shell[0] == entry["sha256"], "sha256sum of " + entry["wav"])
        rate = subprocess.run([soxi, "-r", wav], capture_output=True, text=True).stdout.strip()
        bits = subprocess.run([soxi, "-b", wav], capture_output=True, text=True).stdout.strip()
        channels = subprocess.run([soxi, "-c", wav], capture_output=True, text=True).stdout.strip()
        check((rate, bits, channels) == ("48000", "16", str(entry["channels"])),
              "soxi %s: %s Hz, %s bits, %s channels" % (entry["wav"], rate, bits, channels))

    if target in (2, 3):
        table = read_bytes(os.path.join(bundle, "Unreal", "dialogue_table.csv"))
        lines = table_records(table.decode("utf-8"))
        check(lines[0] == HEADER, "table header")
        check(len(lines) == len(entries) + 1, "table rows")
        for line in lines[1:]:
            check(QUOTED_LINE.match(line) is not None, "unquoted field in " + line)
        rows = list(csv.reader(io.StringIO(table.decode("utf-8"), newline="")))
        for row, entry in zip(rows[1:], entries):
            check(len(row) == 21, "row width")
            check(row[0] == entry["assetName"] and row[3] == catalog["characterName"] and row[7] == entry["source"],
                  "row read back: %s" % row[:8])
            check(row[10] == str(catalog["seed"]), "seed column " + row[10])

    readme = read_bytes(os.path.join(bundle, "IMPORT-ENGINES.txt")).decode("utf-8")
    check(b"\n" not in readme.encode().replace(b"\r\n", b""), "readme line ends")
    mode = "mono" if all(e["channels"] == 1 for e in entries) else "stereo"
    check(readme.split("\r\n")[:3] == ["Talvery engine dialogue bundle", "",
                                       "Audio: 48 kHz / PCM16 / deterministic TPDF; " + mode + "."],
          "readme head: %r" % readme.split("\r\n")[:3])

    # The Unreal importer's own checks accept the bundle (and import it into a fake editor).
    if not catalog["partial"] and not catalog["cancelled"]:
        sys.path.insert(0, os.path.join(tests, "importers", "unreal"))
        import test_importers
        fake = test_importers.FakeUnreal()
        sys.modules["unreal"] = fake
        script = os.path.join(bundle, "Unreal", "import_talvery_dialogue.py") if target in (2, 3) \
            else os.path.join(importers, "import_talvery_dialogue.py")
        spec = importlib.util.spec_from_file_location("import_talvery_dialogue", script)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        try:
            row_path = "/Script/MyGame.TalveryDialogueRow" if target in (2, 3) else None
            paths = module.import_bundle(bundle, row_path)
            check(len(paths) == len(entries) + (1 if row_path else 0), "imported %d paths" % len(paths))
            check(fake.logs == ["Talvery imported %d dialogue SoundWaves under /Game/Talvery/%s" % (len(entries), pack)],
                  "importer log %s" % fake.logs)
        except module.TalveryImportError as error:
            failures.append("importer refused the bundle: " + str(error))

    if failures:
        for failure in failures:
            print("FAIL:", failure)
        return 1
    print("ok: target %d, %d entries, pack %s" % (target, len(entries), pack))
    return 0


if __name__ == "__main__":
    sys.exit(main())
