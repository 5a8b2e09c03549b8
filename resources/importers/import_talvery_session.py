"""Talvery dialogue session importer and updater for the Unreal editor.

Needs the Python Editor Script Plugin and Editor Scripting Utilities.
Run this file in the editor's Python console, then, with the export folder
that holds session_export.json:

    import_session(r"D:/Exports/Session 2026-12-01")   # first export
    update_lines(r"D:/Exports/Session update")          # revised lines
    update_line(r"D:/Exports/One line update")          # a single revised line

Every line, file and checksum is checked before anything is imported. An
import never replaces an asset; an update reimports only the audio of this
session's own SoundWaves, keeping each asset and its volume.
"""

import hashlib
import json
import math
import os
import re
import struct

import unreal

MANIFEST_NAME = "session_export.json"
MANIFEST_LIMIT = 8388608
NESTING_LIMIT = 32
SCHEMA = "talvery.session-export.v1"
SCENARIO_SCHEMA = "talvery.scenario.v1"
DURATION_TOLERANCE = 0.000022

HEX32 = re.compile(r"[0-9a-f]{32}")
SHA256 = re.compile(r"[0-9a-f]{64}")
LOCALE = re.compile(r"[A-Za-z0-9]+(-[A-Za-z0-9]+)*")
PRODUCTION_ID = re.compile(r"[A-Za-z0-9._-]{0,80}")
SCENARIO_VALUES = ("amount", "distance", "occlusion", "room", "signal")
_JSON_TOKEN = re.compile(r'"[^"\\]*(?:\\.[^"\\]*)*"|[][{}]', re.DOTALL)


class TalverySessionError(RuntimeError):
    """An export or project state that fails a check."""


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


def _non_blank(value, limit=None):
    return isinstance(value, str) and value.strip() != "" and (limit is None or len(value) <= limit)


def _valid_scenario(scenario):
    return (isinstance(scenario, dict)
            and scenario.get("schema") == SCENARIO_SCHEMA
            and _is_int(scenario.get("type")) and 0 <= scenario["type"] <= 9
            and all(_is_number(scenario.get(key)) and 0 <= scenario[key] <= 100
                    for key in SCENARIO_VALUES))


def _valid_line(entry):
    if not isinstance(entry, dict):
        return False
    line_id = entry.get("lineId")
    if not (isinstance(line_id, str) and HEX32.fullmatch(line_id)):
        return False
    asset = "tv_l_" + line_id
    character_id = entry.get("characterId")
    text = entry.get("text")
    locale = entry.get("locale")
    production = entry.get("productionId")
    duration = entry.get("duration")
    return (isinstance(character_id, str) and HEX32.fullmatch(character_id) is not None
            and entry.get("assetName") == asset
            and entry.get("wav") == "Audio/" + asset + ".wav"
            and isinstance(entry.get("sha256"), str) and SHA256.fullmatch(entry["sha256"]) is not None
            and isinstance(locale, str) and len(locale) <= 24 and LOCALE.fullmatch(locale) is not None
            and _non_blank(entry.get("characterName"))
            and _non_blank(entry.get("family"))
            and _non_blank(entry.get("baseRecipe"))
            and isinstance(text, str) and len(text) <= 4000
            and isinstance(production, str) and PRODUCTION_ID.fullmatch(production) is not None
            and _is_int(entry.get("revision")) and entry["revision"] >= 1
            and _is_int(entry.get("variant")) and entry["variant"] == 1
            and _is_int(entry.get("sampleRate")) and entry["sampleRate"] == 48000
            and _is_int(entry.get("bits")) and entry["bits"] == 16
            and _is_int(entry.get("channels")) and entry["channels"] in (1, 2)
            and _is_number(duration) and 0 < duration <= 3600
            and isinstance(entry.get("approved"), bool)
            and _valid_scenario(entry.get("scenario")))


def _refuse_links(folder, relative):
    """Refuses a path any component of which, below the folder, is a link."""
    path = folder
    for part in [p for p in relative.split("/") if p]:
        path = os.path.join(path, part)
        if os.path.islink(path):
            raise TalverySessionError("Linked paths are unsupported: " + path)


def check_wav_header(path, channels, duration):
    """Checks a 48 kHz 16-bit PCM RIFF header against the manifest."""
    with open(path, "rb") as stream:
        data = stream.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise TalverySessionError("Expected RIFF WAV")
    if struct.unpack_from("<I", data, 4)[0] + 8 > len(data):
        raise TalverySessionError("Truncated WAV chunk")
    position = 12
    fmt = None
    data_length = None
    while position + 8 <= len(data):
        chunk_id = data[position:position + 4]
        size = struct.unpack_from("<I", data, position + 4)[0]
        body = position + 8
        if body + size > len(data):
            raise TalverySessionError("Truncated WAV chunk")
        if chunk_id == b"fmt ":
            if size < 16:
                raise TalverySessionError("Invalid WAV container")
            fmt = struct.unpack_from("<HHIIHH", data, body)
        elif chunk_id == b"data":
            data_length = size
        position = body + size + (size & 1)
    if fmt is None or data_length is None:
        raise TalverySessionError("Invalid WAV container")
    tag, wav_channels, rate, byte_rate, block_align, bits = fmt
    frame = wav_channels * 2
    if (tag != 1 or wav_channels != channels or rate != 48000 or bits != 16
            or block_align != frame or byte_rate != 48000 * frame
            or data_length % frame != 0
            or abs(data_length / frame / 48000.0 - duration) > DURATION_TOLERANCE):
        raise TalverySessionError("WAV format differs from manifest")


def _sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def read_export(folder, mode, single=False):
    """Reads and checks session_export.json and every WAV it names."""
    folder = os.path.abspath(folder)
    path = os.path.join(folder, MANIFEST_NAME)
    if not os.path.isfile(path) or os.path.getsize(path) > MANIFEST_LIMIT:
        raise TalverySessionError("Missing or oversized session_export.json")
    _refuse_links(folder, MANIFEST_NAME)
    count_message = ("Select a single-line update export" if single
                     else "Select an initial or update export with 1 to 256 lines")
    try:
        with open(path, "rb") as stream:
            text = stream.read().decode("utf-8")
        if not _nesting_within(text, NESTING_LIMIT):
            raise ValueError("nested too deeply")
        manifest = json.loads(text)
    except (ValueError, UnicodeDecodeError):
        raise TalverySessionError(count_message)
    entries = manifest.get("entries") if isinstance(manifest, dict) else None
    if (not isinstance(manifest, dict)
            or manifest.get("schema") != SCHEMA
            or manifest.get("mode") != mode
            or not (isinstance(manifest.get("sessionId"), str) and HEX32.fullmatch(manifest["sessionId"]))
            or not _non_blank(manifest.get("name"), 80)
            or not isinstance(entries, list)
            or not 1 <= len(entries) <= (1 if single else 256)):
        raise TalverySessionError(count_message)

    seen = set()
    for entry in entries:
        if not _valid_line(entry) or entry["lineId"] in seen:
            raise TalverySessionError("Invalid session line metadata")
        seen.add(entry["lineId"])

    for entry in entries:
        wav = entry["wav"]
        _refuse_links(folder, wav)
        wav_path = os.path.join(folder, *wav.split("/"))
        if not os.path.isfile(wav_path) or _sha256_of(wav_path) != entry["sha256"]:
            raise TalverySessionError("Missing or modified WAV: " + wav)
        check_wav_header(wav_path, entry["channels"], entry["duration"])
    manifest["folder"] = folder
    return manifest


def _session_root(manifest):
    return "/Game/Talvery/Session_" + manifest["sessionId"]


def _tags(manifest, entry):
    return [
        ("Talvery.SessionId", manifest["sessionId"]),
        ("Talvery.LineId", entry["lineId"]),
        ("Talvery.Revision", str(entry["revision"])),
        ("Talvery.Sha256", entry["sha256"]),
        ("Talvery.CharacterId", entry["characterId"]),
        ("Talvery.CharacterName", entry["characterName"]),
        ("Talvery.Family", entry["family"]),
        ("Talvery.BaseRecipe", entry["baseRecipe"]),
        ("Talvery.Locale", entry["locale"]),
        ("Talvery.DialogueText", entry["text"]),
        ("Talvery.Approved", "true" if entry["approved"] else "false"),
        ("Talvery.ProductionId", entry["productionId"]),
        ("Talvery.Channels", str(entry["channels"])),
        ("Talvery.Scenario", json.dumps(entry["scenario"], sort_keys=True, ensure_ascii=False)),
    ]


def _import_wav(manifest, entry, replace):
    audio = _session_root(manifest) + "/Audio"
    name = entry["assetName"]
    task = unreal.AssetImportTask()
    task.set_editor_property("filename", os.path.join(manifest["folder"], *entry["wav"].split("/")))
    task.set_editor_property("destination_path", audio)
    task.set_editor_property("destination_name", name)
    task.set_editor_property("replace_existing", replace)
    task.set_editor_property("automated", True)
    task.set_editor_property("save", False)
    unreal.AssetToolsHelpers.get_asset_tools().import_asset_tasks([task])
    expected = audio + "/" + name + "." + name
    if list(task.get_editor_property("imported_object_paths") or []) != [expected]:
        raise TalverySessionError("Unexpected import result for " + name)
    sound = unreal.EditorAssetLibrary.load_asset(expected)
    if not isinstance(sound, unreal.SoundWave):
        raise TalverySessionError("Expected SoundWave for " + name)
    return sound


def _tag_and_save(manifest, entry, sound):
    library = unreal.EditorAssetLibrary
    for tag, value in _tags(manifest, entry):
        library.set_metadata_tag(sound, tag, value)
    if not library.save_loaded_asset(sound, False):
        raise TalverySessionError("Could not save SoundWave " + entry["assetName"])


def import_session(folder):
    """Imports an initial session export; returns the SoundWave paths."""
    manifest = read_export(folder, "initial")
    library = unreal.EditorAssetLibrary
    root = _session_root(manifest)
    paths = [root + "/Audio/" + e["assetName"] for e in manifest["entries"]]
    if library.does_directory_exist(root) or any(library.does_asset_exist(p) for p in paths):
        raise TalverySessionError("This session already exists. Use update_lines for corrections.")
    created = []
    try:
        for entry, path in zip(manifest["entries"], paths):
            sound = _import_wav(manifest, entry, False)
            created.append(path)
            _tag_and_save(manifest, entry, sound)
    except Exception:
        # Only what this run created goes; nothing else in the project is touched.
        for path in created:
            library.delete_asset(path)
        raise
    unreal.log("Talvery imported " + str(len(created)) + " session lines under " + root)
    return created


def _check_update(manifest):
    """Checks every line against the project; returns the lines to change."""
    library = unreal.EditorAssetLibrary
    root = _session_root(manifest)
    changed = []
    for entry in manifest["entries"]:
        line_id = entry["lineId"]
        path = root + "/Audio/" + entry["assetName"]
        sound = library.load_asset(path) if library.does_asset_exist(path) else None
        if (not isinstance(sound, unreal.SoundWave)
                or library.get_metadata_tag(sound, "Talvery.SessionId") != manifest["sessionId"]
                or library.get_metadata_tag(sound, "Talvery.LineId") != line_id):
            raise TalverySessionError("The selected line is missing or differs from its imported version: " + line_id)
        if library.get_metadata_tag(sound, "Talvery.Channels") != str(entry["channels"]):
            raise TalverySessionError("Use the original mono or stereo setting for line " + line_id)
        try:
            revision = int(library.get_metadata_tag(sound, "Talvery.Revision"))
        except (TypeError, ValueError):
            raise TalverySessionError("The selected line is missing or differs from its imported version: " + line_id)
        current = dict(_tags(manifest, entry))
        same = all(library.get_metadata_tag(sound, tag) == value for tag, value in current.items())
        if entry["revision"] == revision and same:
            continue
        if entry["revision"] <= revision:
            raise TalverySessionError("Update revision is stale or conflicts with the imported line: " + line_id)
        changed.append((entry, sound))
    return changed


def _update(folder, single):
    manifest = read_export(folder, "update", single)
    changed = _check_update(manifest)
    saved = []
    for entry, sound in changed:
        line_id = entry["lineId"]
        try:
            volume = sound.get_editor_property("volume")
            sound = _import_wav(manifest, entry, True)
            sound.set_editor_property("volume", volume)
            _tag_and_save(manifest, entry, sound)
        except Exception as error:
            raise TalverySessionError(
                "Update stopped at line " + line_id + ". Saved by this run: "
                + (", ".join(saved) if saved else "none") + ". "
                + "Review the failed line before retrying. Remaining lines were not changed. "
                + str(error))
        saved.append(line_id)
        unreal.log("Talvery updated " + line_id + " in place to revision " + str(entry["revision"]))
    return saved


def update_lines(folder):
    """Applies an update export; returns the ids of the lines updated."""
    return _update(folder, False)


def update_line(folder):
    """Applies a single-line update export; returns the id if it changed."""
    return _update(folder, True)
