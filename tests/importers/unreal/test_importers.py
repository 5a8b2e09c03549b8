"""Checks the Unreal Python importers against a fake `unreal` module.

Usage: python3 test_importers.py <folder holding the two importer scripts>
"""

import copy
import csv
import hashlib
import importlib.util
import io
import json
import os
import shutil
import struct
import sys
import tempfile
import types
import unittest
import wave

SCRIPTS = None


class FakeUnreal(types.ModuleType):
    """Records every call into the editor; answers as an empty project would."""

    def __init__(self):
        super().__init__("unreal")
        self.calls = []
        self.existing_assets = set()
        self.existing_folders = set()
        self.row_struct = object()
        fake = self

        class Recorder:
            def __init__(self, owner):
                self._owner = owner

            def __getattr__(self, name):
                def call(*args, **kwargs):
                    fake.calls.append((self._owner + "." + name, args))
                    return fake.answer(self._owner + "." + name, args)
                return call

        class SoundWave:
            def __init__(self, path):
                self.path = path
                self.properties = {"volume": 0.8}

            def get_editor_property(self, name):
                return self.properties[name]

            def set_editor_property(self, name, value):
                self.properties[name] = value

        class AssetImportTask:
            def __init__(self):
                self.properties = {}
                fake.calls.append(("AssetImportTask", ()))

            def set_editor_property(self, name, value):
                self.properties[name] = value

            def get_editor_property(self, name):
                return self.properties.get(name)

        class AssetTools:
            def import_asset_tasks(self, tasks):
                fake.calls.append(("import_asset_tasks", (tasks,)))
                for task in tasks:
                    folder = task.properties["destination_path"]
                    name = task.properties["destination_name"]
                    path = folder + "/" + name + "." + name
                    fake.sounds[path] = fake.sounds.get(path) or SoundWave(path)
                    fake.existing_assets.add(folder + "/" + name)
                    task.properties["imported_object_paths"] = [path]

            def create_asset(self, name, folder, cls, factory):
                fake.calls.append(("create_asset", (name, folder)))
                return object()

        self.sounds = {}
        self.tags = {}
        self.logs = []
        self.EditorAssetLibrary = Recorder("EditorAssetLibrary")
        self.DataTableFunctionLibrary = Recorder("DataTableFunctionLibrary")
        self.SoundWave = SoundWave
        self.AssetImportTask = AssetImportTask
        self.DataTable = object
        self._tools = AssetTools()
        self.AssetToolsHelpers = types.SimpleNamespace(get_asset_tools=lambda: self._tools)

        class DataTableFactory:
            def set_editor_property(self, name, value):
                pass
        self.DataTableFactory = DataTableFactory

    def load_object(self, outer, path):
        self.calls.append(("load_object", (path,)))
        return self.row_struct

    def log(self, text):
        self.logs.append(text)

    def answer(self, name, args):
        if name == "EditorAssetLibrary.does_directory_exist":
            return args[0] in self.existing_folders
        if name == "EditorAssetLibrary.does_asset_exist":
            return args[0] in self.existing_assets
        if name == "EditorAssetLibrary.load_asset":
            path = args[0]
            if "." not in path.rsplit("/", 1)[-1]:
                leaf = path.rsplit("/", 1)[-1]
                path = path + "." + leaf
            return self.sounds.get(path)
        if name == "EditorAssetLibrary.set_metadata_tag":
            self.tags[(args[0].path, args[1])] = args[2]
            return None
        if name == "EditorAssetLibrary.get_metadata_tag":
            return self.tags.get((args[0].path, args[1]), "")
        if name in ("EditorAssetLibrary.save_loaded_asset",
                    "DataTableFunctionLibrary.fill_data_table_from_csv_file",
                    "EditorAssetLibrary.delete_asset"):
            return True
        return None


def load_script(name, fake):
    sys.modules["unreal"] = fake
    spec = importlib.util.spec_from_file_location(name, os.path.join(SCRIPTS, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def write_wav(path, channels=1, frames=4800, rate=48000):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(b"".join(struct.pack("<h", (i * 37) % 2000 - 1000) for i in range(frames * channels)))


def sha256(path):
    with open(path, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


SCENARIO = {"schema": "talvery.scenario.v1", "type": 4, "name": "Cave",
            "amount": 80, "distance": 10, "occlusion": 0, "room": 70, "signal": 100}
TABLE_HEADER = ("Name,Audio,CharacterId,CharacterName,Family,BaseRecipe,LineId,SourceName,Variant,"
                "Locale,Seed,Scenario,SceneAmount,Distance,Occlusion,Room,Signal,Duration,SampleRate,Channels,Sha256")


class Bundle:
    """A valid engine bundle in a temporary folder, with knobs for faults."""

    def __init__(self, root):
        self.root = root
        self.pack = "tv_guard_0123456789ab"
        self.catalog = {
            "schema": "talvery.engine-dialogue.v1", "packId": self.pack, "packName": "Guard",
            "characterId": "c" * 32, "characterName": "Gate \"Guard\"", "family": "Guards",
            "baseRecipe": "Iron Voice", "locale": "en-GB", "seed": 4242, "scenario": dict(SCENARIO),
            "entries": [], "cancelled": False, "requested": 2, "partial": False,
            "unityRoot": "Assets/Talvery/" + self.pack, "unrealRoot": "/Game/Talvery/" + self.pack,
        }
        for line, variant in (("gate_l001", 1), ("gate_l001", 2)):
            name = "tv_guard_" + line + "_v" + str(variant)
            wav = "Audio/" + name + ".wav"
            write_wav(os.path.join(root, wav), frames=4800 * variant)
            self.catalog["entries"].append({
                "source": "gate.wav", "line": 1, "variant": variant, "characterId": "c" * 32,
                "presetUuid": "p", "wav": wav, "voicePreset": "Presets/x.tvpreset", "sampleRate": 48000,
                "selectionStart": 0, "selectionEnd": 100, "assetName": name, "lineId": line,
                "sourceSampleRate": 44100, "bits": 16, "ditherSeed": 7, "channels": 1,
                "duration": 0.1 * variant, "appliedGain": 1.0, "sha256": sha256(os.path.join(root, wav)),
                "status": "complete", "error": ""})

    def write(self, rows=None):
        with open(os.path.join(self.root, "engine_catalog.json"), "w", encoding="utf-8", newline="\r\n") as out:
            json.dump(self.catalog, out, indent=2, ensure_ascii=False)
        os.makedirs(os.path.join(self.root, "Unreal"), exist_ok=True)
        lines = [TABLE_HEADER]
        for entry in self.catalog["entries"][:rows]:
            s = self.catalog["scenario"]
            name = entry["assetName"]
            fields = [name, "SoundWave'/Game/Talvery/" + self.pack + "/Audio/" + name + "." + name + "'",
                      self.catalog["characterId"], self.catalog["characterName"], self.catalog["family"],
                      self.catalog["baseRecipe"], entry["lineId"], entry["source"], str(entry["variant"]),
                      self.catalog["locale"], str(self.catalog["seed"]), s["name"], str(s["amount"]),
                      str(s["distance"]), str(s["occlusion"]), str(s["room"]), str(s["signal"]),
                      repr(entry["duration"]), "48000", str(entry["channels"]), entry["sha256"]]
            lines.append(",".join('"' + f.replace('"', '""') + '"' for f in fields))
        with open(os.path.join(self.root, "Unreal", "dialogue_table.csv"), "wb") as out:
            out.write(("\r\n".join(lines) + "\r\n").encode("utf-8"))


class BundleImporterTests(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.fake = FakeUnreal()
        self.module = load_script("import_talvery_dialogue", self.fake)
        self.bundle = Bundle(os.path.join(self.folder, "bundle"))

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_good_bundle_imports_with_tags_and_table(self):
        self.bundle.write()
        paths = self.module.import_bundle(self.bundle.root, "/Script/MyGame.TalveryDialogueRow")
        first = self.bundle.catalog["entries"][0]["assetName"]
        audio = "/Game/Talvery/" + self.bundle.pack + "/Audio/"
        self.assertEqual(paths[0], audio + first + "." + first)
        self.assertEqual(len(paths), 3)
        self.assertEqual(self.fake.tags[(paths[0], "Talvery.Variant")], "1")
        self.assertEqual(self.fake.tags[(paths[0], "Talvery.Seed")], "4242")
        self.assertEqual(json.loads(self.fake.tags[(paths[0], "Talvery.Scenario")]), SCENARIO)
        self.assertTrue(self.fake.tags[(paths[0], "Talvery.Scenario")].startswith('{"amount"'))
        self.assertEqual(self.fake.logs, ["Talvery imported 2 dialogue SoundWaves under /Game/Talvery/" + self.bundle.pack])

    def test_faults_stop_before_the_editor_is_touched(self):
        def oversized(b):
            b.write()
            with open(os.path.join(b.root, "engine_catalog.json"), "ab") as out:
                out.write(b" " * (2097153 - os.path.getsize(os.path.join(b.root, "engine_catalog.json"))))

        def catalog(change):
            def apply(b):
                change(b.catalog)
                b.write()
            return apply

        def linked_wav(b):
            entry = b.catalog["entries"][0]
            outside = os.path.join(self.folder, "outside.wav")
            shutil.copy(os.path.join(b.root, entry["wav"]), outside)
            os.remove(os.path.join(b.root, entry["wav"]))
            os.symlink(outside, os.path.join(b.root, entry["wav"]))
            b.write()

        def modified_wav(b):
            b.write()
            with open(os.path.join(b.root, b.catalog["entries"][1]["wav"]), "r+b") as out:
                out.seek(100)
                out.write(b"\x01")

        second = self.bundle.catalog["entries"][1]
        cases = [
            ("oversized catalog", oversized, None, "Missing or oversized engine catalog"),
            ("cancelled", catalog(lambda c: c.update(cancelled=True)), None,
             "Unsupported, cancelled or incomplete dialogue catalog"),
            ("wrong unrealRoot", catalog(lambda c: c.update(unrealRoot="/Game/Elsewhere")), None,
             "Catalog destination mismatch"),
            ("duplicate asset name", catalog(lambda c: c["entries"][1].update(
                assetName=c["entries"][0]["assetName"].upper(), wav="Audio/" + c["entries"][0]["assetName"].upper() + ".wav")),
             None, "Invalid asset name/metadata or duplicate dialogue"),
            ("wav path", catalog(lambda c: c["entries"][0].update(wav="Other/" + c["entries"][0]["assetName"] + ".wav")),
             None, "Invalid asset name/metadata or duplicate dialogue"),
            ("linked wav", linked_wav, None, "Missing WAV or path outside bundle"),
            ("modified wav", modified_wav, None, "Modified WAV: " + second["wav"]),
            ("row path", lambda b: b.write(), "/Script/My-Module.TalveryDialogueRow",
             "Expected /Script/YourModule.TalveryDialogueRow"),
            ("short table", lambda b: b.write(rows=1), "/Script/MyGame.TalveryDialogueRow",
             "DataTable row count does not match catalog"),
        ]
        for label, fault, row_path, message in cases:
            with self.subTest(label):
                root = os.path.join(self.folder, label.replace(" ", "_"))
                bundle = Bundle(root)
                fault(bundle)
                self.fake.calls.clear()
                with self.assertRaises(self.module.TalveryImportError) as raised:
                    self.module.import_bundle(root, row_path)
                self.assertEqual(str(raised.exception), message)
                self.assertEqual(self.fake.calls, [])

    def test_nesting_is_refused_by_the_importer_not_by_python(self):
        # json.dump itself recurses, so the deep member is spliced into the written text.
        def with_member(b, member):
            b.write()
            path = os.path.join(b.root, "engine_catalog.json")
            with open(path, "rb") as stream:
                text = stream.read().decode("utf-8").rstrip().rstrip("}")
            with open(path, "wb") as out:
                out.write((text + ', "note": ' + member + "}").encode("utf-8"))

        with_member(self.bundle, json.dumps("[{" * 5000 + "\"]"))
        self.assertEqual(len(self.module.import_bundle(self.bundle.root)), 2)

        for label, member in (("arrays", "[" * 10000 + "]" * 10000), ("objects", '{"a":' * 10000 + "1" + "}" * 10000),
                              ("one past the limit", "[" * 32 + "]" * 32)):
            with self.subTest(label):
                bundle = Bundle(os.path.join(self.folder, label.replace(" ", "_")))
                with_member(bundle, member)
                self.fake.calls.clear()
                with self.assertRaises(self.module.TalveryImportError) as raised:
                    self.module.read_catalog(bundle.root)
                self.assertEqual(str(raised.exception), "Unsupported, cancelled or incomplete dialogue catalog")
                self.assertEqual(self.fake.calls, [])

    def test_existing_destination_is_refused(self):
        self.bundle.write()
        self.fake.existing_folders.add("/Game/Talvery/" + self.bundle.pack)
        with self.assertRaises(self.module.TalveryImportError) as raised:
            self.module.import_bundle(self.bundle.root)
        self.assertEqual(str(raised.exception),
                         "Destination already exists; no assets overwritten: /Game/Talvery/" + self.bundle.pack)
        self.assertNotIn("import_asset_tasks", [c[0] for c in self.fake.calls])


class Session:
    """A valid session export in a temporary folder."""

    def __init__(self, root, mode="initial", lines=2):
        self.root = root
        self.manifest = {"schema": "talvery.session-export.v1", "sessionId": "a" * 32,
                         "name": "Castle gate", "mode": mode, "entries": []}
        for i in range(lines):
            line_id = "%032x" % (i + 1)
            asset = "tv_l_" + line_id
            wav = "Audio/" + asset + ".wav"
            write_wav(os.path.join(root, wav), channels=1, frames=4800)
            self.manifest["entries"].append({
                "lineId": line_id, "productionId": "GATE_%03d" % i, "assetName": asset, "wav": wav,
                "sha256": sha256(os.path.join(root, wav)), "revision": 1, "text": "Halt!", "locale": "en-GB",
                "approved": True, "characterId": "c" * 32, "characterName": "Guard", "family": "Guards",
                "baseRecipe": "Iron Voice", "scenario": dict(SCENARIO), "duration": 0.1, "channels": 1,
                "sampleRate": 48000, "bits": 16, "variant": 1})

    def write(self):
        with open(os.path.join(self.root, "session_export.json"), "w", encoding="utf-8") as out:
            json.dump(self.manifest, out, indent=2)


class SessionImporterTests(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.fake = FakeUnreal()
        self.module = load_script("import_talvery_session", self.fake)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def session(self, name, mode="initial", lines=2):
        return Session(os.path.join(self.folder, name), mode, lines)

    def test_import_then_update_in_place(self):
        first = self.session("initial")
        first.write()
        paths = self.module.import_session(first.root)
        self.assertEqual(len(paths), 2)
        sound = self.fake.sounds[paths[0] + "." + paths[0].rsplit("/", 1)[-1]]
        self.assertEqual(self.fake.tags[(sound.path, "Talvery.Approved")], "true")
        self.assertEqual(self.fake.tags[(sound.path, "Talvery.Revision")], "1")
        sound.properties["volume"] = 0.4

        update = self.session("update", mode="update", lines=2)
        update.manifest["entries"][0]["revision"] = 2
        update.manifest["entries"][0]["text"] = "Halt, who goes there?"
        update.write()
        self.assertEqual(self.module.update_lines(update.root), ["%032x" % 1])
        self.assertEqual(self.fake.tags[(sound.path, "Talvery.Revision")], "2")
        self.assertEqual(sound.properties["volume"], 0.4)
        self.assertIn("Talvery updated " + "%032x" % 1 + " in place to revision 2", self.fake.logs)

        stale = self.session("stale", mode="update", lines=1)
        stale.manifest["entries"][0]["text"] = "Different words, same revision"
        stale.write()
        with self.assertRaises(self.module.TalverySessionError) as raised:
            self.module.update_line(stale.root)
        self.assertEqual(str(raised.exception),
                         "Update revision is stale or conflicts with the imported line: " + "%032x" % 1)

    def test_faults(self):
        def approved_text(s):
            s.manifest["entries"][0]["approved"] = "true"

        def duration_off(s):
            s.manifest["entries"][1]["duration"] = 0.1 + 0.000023

        cases = [
            ("approved as text", "initial", approved_text, "import_session", "Invalid session line metadata"),
            ("duration off", "initial", duration_off, "import_session", "WAV format differs from manifest"),
            ("two lines for one", "update", lambda s: None, "update_line", "Select a single-line update export"),
        ]
        for label, mode, fault, call, message in cases:
            with self.subTest(label):
                s = self.session(label.replace(" ", "_"), mode)
                fault(s)
                s.write()
                self.fake.calls.clear()
                with self.assertRaises(self.module.TalverySessionError) as raised:
                    getattr(self.module, call)(s.root)
                self.assertEqual(str(raised.exception), message)
                self.assertEqual(self.fake.calls, [])

    def test_nesting_is_refused_by_the_importer_not_by_python(self):
        for label, call, message in (("initial", "import_session", "Select an initial or update export with 1 to 256 lines"),
                                     ("update", "update_line", "Select a single-line update export")):
            with self.subTest(label):
                s = self.session(label, label, lines=1)
                s.write()
                path = os.path.join(s.root, "session_export.json")
                with open(path, "rb") as stream:
                    text = stream.read().decode("utf-8").rstrip().rstrip("}")
                with open(path, "wb") as out:
                    out.write((text + ', "note": ' + "[" * 10000 + "]" * 10000 + "}").encode("utf-8"))
                self.fake.calls.clear()
                with self.assertRaises(self.module.TalverySessionError) as raised:
                    getattr(self.module, call)(s.root)
                self.assertEqual(str(raised.exception), message)
                self.assertEqual(self.fake.calls, [])

    def test_existing_session_is_refused(self):
        s = self.session("again")
        s.write()
        self.fake.existing_folders.add("/Game/Talvery/Session_" + "a" * 32)
        with self.assertRaises(self.module.TalverySessionError) as raised:
            self.module.import_session(s.root)
        self.assertEqual(str(raised.exception), "This session already exists. Use update_lines for corrections.")
        self.assertNotIn("import_asset_tasks", [c[0] for c in self.fake.calls])


if __name__ == "__main__":
    SCRIPTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
