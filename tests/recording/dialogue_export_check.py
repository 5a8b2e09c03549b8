"""Checks a dialogue session export the way a game project and a shell would read it.

Usage:
  python3 dialogue_export_check.py manifest EXPORT IMPORTERS SOXI
      Checks the folder; prints one JSON line {"mode", "entries": [{lineId, productionId,
      text, channels, revision}]} or FAIL lines and exits 1.
  python3 dialogue_export_check.py import INITIAL UPDATE TESTS
      Runs the export's own Unreal session importer on a fake editor: import_session
      of INITIAL, then update_lines of UPDATE; prints the updated line ids as JSON.
"""

import hashlib
import importlib.util
import json
import os
import subprocess
import sys
import wave

TOP_KEYS = ["schema", "sessionId", "name", "mode", "entries"]
ENTRY_KEYS = ["lineId", "productionId", "assetName", "wav", "sha256", "revision", "text", "locale", "approved",
              "characterId", "characterName", "family", "baseRecipe", "scenario", "duration", "channels",
              "sampleRate", "bits", "variant"]
IMPORTERS = [("TalveryDialogueCatalog.cs", "Unity/Runtime/TalveryDialogueCatalog.cs"),
             ("TalveryDialogueImporter.cs", "Unity/Editor/TalveryDialogueImporter.cs"),
             ("TalverySessionImporter.cs", "Unity/Editor/TalverySessionImporter.cs"),
             ("import_talvery_session.py", "Unreal/import_talvery_session.py")]
START_HERE = (b"Unity: copy Unity/ into Assets/TalveryTools (replace the same Talvery scripts if already installed).\r\n"
              b"Use Tools > Talvery > Import dialogue session or Update dialogue lines. Pick session_export.json.\r\n"
              b"Unreal: run Unreal/import_talvery_session.py in the editor and call import_session or update_lines "
              b"with the export folder. Read the script header for a console example.\r\n")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def check_manifest(folder, importers, soxi):
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)

    manifest = json.loads(read_bytes(os.path.join(folder, "session_export.json")).decode("utf-8"),
                          object_pairs_hook=lambda pairs: pairs)
    top = dict(manifest)
    check([k for k, _ in manifest] == TOP_KEYS, "top keys %r" % [k for k, _ in manifest])
    check(top["schema"] == "talvery.session-export.v1", "schema")
    entries = []
    for pairs in top["entries"]:
        entry = dict(pairs)
        check([k for k, _ in pairs] == ENTRY_KEYS, "entry keys %r" % [k for k, _ in pairs])
        wav_path = os.path.join(folder, entry["wav"])
        check(entry["wav"] == "Audio/" + entry["assetName"] + ".wav", "wav name")
        check(entry["assetName"] == "tv_l_" + entry["lineId"], "asset name")
        check(hashlib.sha256(read_bytes(wav_path)).hexdigest() == entry["sha256"], "sha256 of " + entry["wav"])
        digest = subprocess.run(["sha256sum", wav_path], capture_output=True, text=True).stdout.split()[0]
        check(digest == entry["sha256"], "sha256sum of " + entry["wav"])
        with wave.open(wav_path, "rb") as w:
            check(w.getframerate() == 48000 and w.getsampwidth() == 2, "wave format")
            check(w.getnchannels() == entry["channels"], "wave channels")
            check(entry["duration"] == w.getnframes() / 48000, "duration %r vs %d frames" % (entry["duration"], w.getnframes()))
        info = subprocess.run([soxi, wav_path], capture_output=True, text=True).stdout
        check("Sample Rate    : 48000" in info and "16-bit" in info and
              ("Channels       : %d" % entry["channels"]) in info, "soxi: " + info)
        check(entry["sampleRate"] == 48000 and entry["bits"] == 16 and entry["variant"] == 1, "fixed fields")
        check(isinstance(entry["approved"], bool) and isinstance(entry["revision"], int), "types")
        check(dict(entry["scenario"])["schema"] == "talvery.scenario.v1", "scenario")
        entries.append({"lineId": entry["lineId"], "productionId": entry["productionId"], "text": entry["text"],
                        "channels": entry["channels"], "revision": entry["revision"]})
    check(sorted(os.listdir(os.path.join(folder, "Audio"))) == sorted(e["assetName"] + ".wav" for e in map(dict, top["entries"])),
          "Audio folder holds exactly the entries")
    for resource, path in IMPORTERS:
        check(read_bytes(os.path.join(importers, resource)) == read_bytes(os.path.join(folder, path)), path)
    check(read_bytes(os.path.join(folder, "START-HERE.txt")) == START_HERE, "START-HERE.txt")
    if failures:
        for failure in failures:
            print("FAIL:", failure)
        return 1
    print(json.dumps({"mode": top["mode"], "entries": entries}))
    return 0


def run_importer(initial, update, tests):
    sys.path.insert(0, os.path.join(tests, "importers", "unreal"))
    import test_importers
    fake = test_importers.FakeUnreal()
    sys.modules["unreal"] = fake
    spec = importlib.util.spec_from_file_location("import_talvery_session",
                                                  os.path.join(initial, "Unreal", "import_talvery_session.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    try:
        imported = module.import_session(initial)
        updated = module.update_lines(update)
    except module.TalverySessionError as error:
        print("FAIL: importer refused: " + str(error))
        return 1
    print(json.dumps({"imported": len(imported), "updated": updated}))
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "manifest":
        sys.exit(check_manifest(sys.argv[2], sys.argv[3], sys.argv[4]))
    sys.exit(run_importer(sys.argv[2], sys.argv[3], sys.argv[4]))
