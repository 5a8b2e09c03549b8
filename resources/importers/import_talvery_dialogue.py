"""Talvery engine dialogue bundle importer for the Unreal editor.

Needs the Python Editor Script Plugin and Editor Scripting Utilities.
Run this file in the editor's Python console, then:

    import_bundle(r"D:/Exports/MyPack")
    import_bundle(r"D:/Exports/MyPack", "/Script/MyGame.TalveryDialogueRow")

The second form also builds the DataTable "DialogueTable" from
Unreal/dialogue_table.csv; compile TalveryDialogueRow.h into the named module
first. Every file, name and checksum is checked before anything is imported,
and existing assets are never replaced or deleted.
"""

import csv
import hashlib
import json
import math
import os
import re

import unreal

CATALOG_NAME = "engine_catalog.json"
CATALOG_LIMIT = 2097152
NESTING_LIMIT = 32
SCHEMA = "talvery.engine-dialogue.v1"
TABLE_HEADER = [
    "Name", "Audio", "CharacterId", "CharacterName", "Family", "BaseRecipe",
    "LineId", "SourceName", "Variant", "Locale", "Seed", "Scenario",
    "SceneAmount", "Distance", "Occlusion", "Room", "Signal", "Duration",
    "SampleRate", "Channels", "Sha256",
]
NUMERIC_COLUMNS = ("SceneAmount", "Distance", "Occlusion", "Room", "Signal", "Duration")

PACK_ID = re.compile(r"tv_[a-z0-9_]{1,60}")
ASSET_NAME = re.compile(r"tv_[a-z0-9_]{1,100}")
SHA256 = re.compile(r"[0-9a-f]{64}")
ROW_STRUCT = re.compile(r"/Script/[A-Za-z0-9_]+\.TalveryDialogueRow")
_JSON_TOKEN = re.compile(r'"[^"\\]*(?:\\.[^"\\]*)*"|[][{}]', re.DOTALL)


class TalveryImportError(RuntimeError):
    """A bundle that fails a check; nothing has been imported."""


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _is_number(value):
    return (_is_int(value) or isinstance(value, float)) and math.isfinite(value)


def _nesting_within(text, limit):
    """True when no array or object in the JSON text lies deeper than limit.

    Python's json module recurses for each level, so a deep text would end in
    RecursionError; brackets inside strings do not count.
    """
    depth = 0
    for token in _JSON_TOKEN.finditer(text):
        mark = token.group()
        if mark in "[{":
            depth += 1
            if depth > limit:
                return False
        elif mark in "]}":
            depth -= 1
    return True


def _sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def _inside(root, path):
    root = os.path.realpath(root)
    path = os.path.realpath(path)
    return os.path.commonpath([root, path]) == root and path != root


def read_catalog(bundle_root):
    """Reads and checks engine_catalog.json and every WAV it names.

    Returns the catalog as a dict; raises TalveryImportError with the
    reason otherwise. Touches nothing in the project.
    """
    path = os.path.join(bundle_root, CATALOG_NAME)
    if not os.path.isfile(path) or os.path.getsize(path) > CATALOG_LIMIT:
        raise TalveryImportError("Missing or oversized engine catalog")
    try:
        with open(path, "rb") as stream:
            text = stream.read().decode("utf-8")
        if not _nesting_within(text, NESTING_LIMIT):
            raise ValueError("nested too deeply")
        catalog = json.loads(text)
    except (ValueError, UnicodeDecodeError):
        raise TalveryImportError("Unsupported, cancelled or incomplete dialogue catalog")

    if not isinstance(catalog, dict):
        raise TalveryImportError("Unsupported, cancelled or incomplete dialogue catalog")
    entries = catalog.get("entries")
    pack_id = catalog.get("packId")
    character_id = catalog.get("characterId")
    if (catalog.get("schema") != SCHEMA
            or catalog.get("cancelled") is not False
            or catalog.get("partial") is not False
            or not isinstance(pack_id, str) or not PACK_ID.fullmatch(pack_id)
            or not isinstance(entries, list) or not 1 <= len(entries) <= 256
            or not isinstance(catalog.get("scenario"), dict)
            or not isinstance(character_id, str) or character_id == ""):
        raise TalveryImportError("Unsupported, cancelled or incomplete dialogue catalog")

    if catalog.get("unrealRoot") != "/Game/Talvery/" + pack_id:
        raise TalveryImportError("Catalog destination mismatch")

    seen = set()
    for entry in entries:
        if not isinstance(entry, dict):
            raise TalveryImportError("Invalid asset name/metadata or duplicate dialogue")
        name = entry.get("assetName")
        sha = entry.get("sha256")
        variant = entry.get("variant")
        channels = entry.get("channels")
        valid = (isinstance(name, str) and ASSET_NAME.fullmatch(name)
                 and name.lower() not in seen
                 and entry.get("wav") == "Audio/" + name + ".wav"
                 and _is_int(entry.get("sampleRate")) and entry.get("sampleRate") == 48000
                 and _is_int(entry.get("bits")) and entry.get("bits") == 16
                 and _is_int(channels) and channels in (1, 2)
                 and _is_int(variant) and 1 <= variant <= 100
                 and entry.get("characterId") == character_id
                 and isinstance(sha, str) and SHA256.fullmatch(sha))
        if not valid:
            raise TalveryImportError("Invalid asset name/metadata or duplicate dialogue")
        seen.add(name.lower())

    for entry in entries:
        wav = entry["wav"]
        wav_path = os.path.join(bundle_root, *wav.split("/"))
        if not _inside(bundle_root, wav_path) or not os.path.isfile(wav_path):
            raise TalveryImportError("Missing WAV or path outside bundle")
        if _sha256_of(wav_path) != entry["sha256"]:
            raise TalveryImportError("Modified WAV: " + wav)
    return catalog


def expected_table_row(catalog, entry):
    """The dialogue_table.csv row the bundle writer makes for one entry."""
    pack_id = catalog["packId"]
    name = entry["assetName"]
    scenario = catalog["scenario"]
    return {
        "Name": name,
        "Audio": "SoundWave'/Game/Talvery/" + pack_id + "/Audio/" + name + "." + name + "'",
        "CharacterId": catalog.get("characterId"),
        "CharacterName": catalog.get("characterName"),
        "Family": catalog.get("family"),
        "BaseRecipe": catalog.get("baseRecipe"),
        "LineId": entry.get("lineId"),
        "SourceName": entry.get("source"),
        "Variant": entry.get("variant"),
        "Locale": catalog.get("locale"),
        "Seed": catalog.get("seed"),
        "Scenario": scenario.get("name"),
        "SceneAmount": scenario.get("amount"),
        "Distance": scenario.get("distance"),
        "Occlusion": scenario.get("occlusion"),
        "Room": scenario.get("room"),
        "Signal": scenario.get("signal"),
        "Duration": entry.get("duration"),
        "SampleRate": 48000,
        "Channels": entry.get("channels"),
        "Sha256": entry.get("sha256"),
    }


def _cell_matches(column, text, value):
    if column in NUMERIC_COLUMNS:
        if not _is_number(value):
            return False
        try:
            number = float(text)
        except ValueError:
            return False
        return math.isfinite(number) and abs(number - float(value)) <= 1e-5
    if isinstance(value, bool) or value is None:
        return False
    if _is_int(value):
        return text == str(value)
    return isinstance(value, str) and text == value


def check_table(bundle_root, catalog):
    """Checks Unreal/dialogue_table.csv against the catalog; returns its path."""
    path = os.path.join(bundle_root, "Unreal", "dialogue_table.csv")
    if not os.path.isfile(path):
        raise TalveryImportError("DataTable CSV missing")
    with open(path, "r", encoding="utf-8", newline="") as stream:
        rows = list(csv.reader(stream))
    if not rows or rows[0] != TABLE_HEADER:
        raise TalveryImportError("DataTable references or metadata do not match catalog")
    data = rows[1:]
    entries = catalog["entries"]
    if len(data) != len(entries):
        raise TalveryImportError("DataTable row count does not match catalog")
    for row, entry in zip(data, entries):
        if len(row) != len(TABLE_HEADER):
            raise TalveryImportError("DataTable references or metadata do not match catalog")
        expected = expected_table_row(catalog, entry)
        for column, text in zip(TABLE_HEADER, row):
            if not _cell_matches(column, text, expected[column]):
                raise TalveryImportError("DataTable references or metadata do not match catalog")
    return path


def _metadata_tags(catalog, entry):
    scenario = json.dumps(catalog["scenario"], sort_keys=True, ensure_ascii=False)
    return [
        ("Talvery.CharacterId", catalog.get("characterId")),
        ("Talvery.CharacterName", catalog.get("characterName")),
        ("Talvery.Family", catalog.get("family")),
        ("Talvery.BaseRecipe", catalog.get("baseRecipe")),
        ("Talvery.LineId", entry.get("lineId")),
        ("Talvery.Source", entry.get("source")),
        ("Talvery.Variant", entry.get("variant")),
        ("Talvery.Locale", catalog.get("locale")),
        ("Talvery.Seed", catalog.get("seed")),
        ("Talvery.Sha256", entry.get("sha256")),
        ("Talvery.Scenario", scenario),
    ]


def import_bundle(bundle_root, row_struct_path=None):
    """Imports an engine dialogue bundle; returns the imported object paths."""
    bundle_root = os.path.abspath(bundle_root)
    catalog = read_catalog(bundle_root)
    table_path = None
    if row_struct_path is not None:
        if not isinstance(row_struct_path, str) or not ROW_STRUCT.fullmatch(row_struct_path):
            raise TalveryImportError("Expected /Script/YourModule.TalveryDialogueRow")
        table_path = check_table(bundle_root, catalog)

    library = unreal.EditorAssetLibrary
    destination = catalog["unrealRoot"]
    audio_folder = destination + "/Audio"
    if library.does_directory_exist(destination):
        raise TalveryImportError("Destination already exists; no assets overwritten: " + destination)
    owned = [audio_folder + "/" + entry["assetName"] for entry in catalog["entries"]]
    if row_struct_path is not None:
        owned.append(destination + "/DialogueTable")
    for asset in owned:
        if library.does_asset_exist(asset):
            raise TalveryImportError("Destination asset already exists")

    row_struct = None
    if row_struct_path is not None:
        row_struct = unreal.load_object(None, row_struct_path)
        if row_struct is None:
            raise TalveryImportError("Compile TalveryDialogueRow.h in your project module before table import")

    tools = unreal.AssetToolsHelpers.get_asset_tools()
    imported = []
    for entry in catalog["entries"]:
        name = entry["assetName"]
        task = unreal.AssetImportTask()
        task.set_editor_property("filename", os.path.join(bundle_root, *entry["wav"].split("/")))
        task.set_editor_property("destination_path", audio_folder)
        task.set_editor_property("destination_name", name)
        task.set_editor_property("replace_existing", False)
        task.set_editor_property("automated", True)
        task.set_editor_property("save", False)
        tools.import_asset_tasks([task])

        expected = audio_folder + "/" + name + "." + name
        paths = list(task.get_editor_property("imported_object_paths") or [])
        if paths != [expected]:
            raise TalveryImportError("Unexpected import result; partial owned import retained")
        sound = library.load_asset(expected)
        if not isinstance(sound, unreal.SoundWave):
            raise TalveryImportError("Expected SoundWave; partial owned import retained")
        for tag, value in _metadata_tags(catalog, entry):
            library.set_metadata_tag(sound, tag, str(value))
        if not library.save_loaded_asset(sound, False):
            raise TalveryImportError("Could not save imported SoundWave")
        imported.append(expected)

    if row_struct is not None:
        factory = unreal.DataTableFactory()
        factory.set_editor_property("struct", row_struct)
        table = tools.create_asset("DialogueTable", destination, unreal.DataTable, factory)
        if table is None:
            raise TalveryImportError("Could not create runtime dialogue table")
        if not unreal.DataTableFunctionLibrary.fill_data_table_from_csv_file(table, table_path):
            raise TalveryImportError("DataTable CSV import failed; partial import retained")
        if not library.save_loaded_asset(table, False):
            raise TalveryImportError("Could not save dialogue DataTable")
        imported.append(destination + "/DialogueTable.DialogueTable")

    unreal.log("Talvery imported " + str(len(catalog["entries"])) + " dialogue SoundWaves under " + destination)
    return imported
