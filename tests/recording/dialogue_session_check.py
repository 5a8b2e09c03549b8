"""A dialogue session file as another program sees it, and another process
holding the session's save lock.

  check FILE            prints "ok" when FILE is a session as the tests save it
  rewrite SOURCE TARGET writes SOURCE again with python's json (ensure_ascii),
                        with the free text of the second line and character
  lock PATH FOLDER [SESSION]
                        holds the save lock of PATH (matched without regard to
                        case), writes FOLDER/locked, waits for FOLDER/release,
                        then, given SESSION, saves it at the next generation
                        before letting go
"""
import fcntl
import json
import os
import sys
import time

# The free text the tests save: control characters and a character above U+FFFF.
TEXT = "Stop\x01 right\x07 there \U0001F600!"
NAME = "Vale\x07 \U0001F600\x01"

SESSION_KEYS = ["schema", "id", "name", "generation", "characters", "lines"]
LINE_KEYS = ["id", "characterId", "text", "locale", "productionId", "scene", "takes", "selectedTake", "revision", "approved"]


def fail(message):
    print(message)
    sys.exit(1)


def check(path):
    data = open(path, "rb").read()
    if data.startswith(b"\xef\xbb\xbf"):
        fail("byte-order mark")
    if data.replace(b"\r\n", b"").count(b"\n") or data.replace(b"\r\n", b"").count(b"\r"):
        fail("a line end that is not CR LF")
    if b"\r\n" not in data:
        fail("not multi-line")
    doc = json.loads(data.decode("utf-8"), object_pairs_hook=lambda pairs: pairs)
    if [k for k, _ in doc] != SESSION_KEYS:
        fail("session keys %r" % [k for k, _ in doc])
    doc = dict(doc)
    if doc["schema"] != "talvery.dialogue-session.v1":
        fail("schema")
    if type(doc["generation"]) is not int or doc["generation"] < 1:
        fail("generation %r" % doc["generation"])
    names = []
    for profile in doc["characters"]:
        if not isinstance(profile, str):
            fail("character is not a string")
        character = json.loads(profile)
        if character["schema"] != "talvery.character.v1" or not isinstance(character["voicePreset"], str):
            fail("character profile")
        names.append(character["name"])
    lines = [dict(pairs) for pairs in doc["lines"]]
    for pairs in doc["lines"]:
        keys = [k for k, _ in pairs]
        expected = [k for k in LINE_KEYS if k != "productionId" or k in keys]
        if keys != expected:
            fail("line keys %r" % keys)
    if lines[0]["text"] != TEXT or names[0] != NAME:
        fail("free text changed: %r / %r" % (lines[0]["text"], names[0]))
    if "productionId" not in lines[0] or "productionId" in lines[1]:
        fail("productionId written for an empty one, or left out")
    for line in lines:
        if type(line["selectedTake"]) is not int or type(line["revision"]) is not int or type(line["approved"]) is not bool:
            fail("line value types")
        scene = dict(line["scene"])
        if scene["schema"] != "talvery.scenario.v1":
            fail("scene")
    print("ok")


def rewrite(source, target):
    doc = json.loads(open(source, encoding="utf-8").read())
    doc["lines"][1]["text"] = TEXT
    profile = json.loads(doc["characters"][1])
    profile["name"] = NAME
    doc["characters"][1] = json.dumps(profile, ensure_ascii=True, indent=1)
    with open(target, "w", encoding="ascii", newline="\n") as out:
        out.write(json.dumps(doc, ensure_ascii=True, indent=2))
    print("ok")


def lock_name(path):
    # The framework's 64-bit string hash of the lower-case path: h * 101 + code point.
    h = 0
    for ch in path.lower():
        h = (h * 101 + ord(ch)) % (1 << 64)
    return "TalveryDialogue-%x" % h


def hold_lock(path, folder, session, earlier=False):
    # The lock file beside the session, as the plug-in's saves take it; or,
    # as the last earlier build took it, in the account's lock folder.
    if earlier:
        base = os.path.join(os.path.expanduser("~"), ".cache", "com.juce.locks")
        os.makedirs(base, mode=0o700, exist_ok=True)
        lock = os.path.join(base, lock_name(path))
    else:
        lock = os.path.join(os.path.dirname(path), "." + os.path.basename(path) + ".lock")
    fd = os.open(lock, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o600)
    fcntl.lockf(fd, fcntl.LOCK_EX)
    open(os.path.join(folder, "locked"), "w").close()
    deadline = time.time() + 20
    while not os.path.exists(os.path.join(folder, "release")):
        if time.time() > deadline:
            fail("never released")
        time.sleep(0.005)
    if session:
        doc = json.loads(open(session, encoding="utf-8").read())
        doc["generation"] += 1
        with open(session, "w", encoding="ascii", newline="\r\n") as out:
            out.write(json.dumps(doc, ensure_ascii=True, indent=2))
    fcntl.lockf(fd, fcntl.LOCK_UN)
    os.close(fd)
    print("ok")


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "check":
        check(sys.argv[2])
    elif mode == "rewrite":
        rewrite(sys.argv[2], sys.argv[3])
    elif mode in ("lock", "lock-earlier"):
        hold_lock(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None, mode == "lock-earlier")
    else:
        fail("unknown mode")
