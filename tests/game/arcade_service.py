"""A stand-in Voice Chase score service on 127.0.0.1, and another process
holding the local scores lock. Python standard library only.

  serve FOLDER CERT KEY SELF_CERT SELF_KEY
        serves HTTPS on three ephemeral ports of 127.0.0.1 and writes them to
        FOLDER/ports.json: "main" (CERT, signed by the test CA), "selfSigned"
        (SELF_CERT) and "stall" (listens, never accepts, so a TLS handshake
        never finishes). The first path segment names the scenario, e.g.
        /seed-0/v1/voice-chase. Every request is appended to
        FOLDER/requests.jsonl with its ticket shown as <ticket>.
  lock NAME FOLDER HOLD_MS [shared]
        holds the save lock NAME (its file in the account's lock folder, or
        with "shared" where earlier builds kept it), writes FOLDER/locked,
        lets go after HOLD_MS milliseconds, or when FOLDER/release appears if
        HOLD_MS is 0
"""
import fcntl
import http.server
import json
import os
import re
import socket
import ssl
import sys
import threading
import time

TICKET = "0123456789abcdef" * 3
BASE = {"schema": 1, "game": "voice-chase-v2", "environment": "public"}
LIMIT = 16384


def padded(reply, size):
    # The reply as JSON of exactly `size` bytes.
    text = json.dumps(dict(reply, pad=""))
    return json.dumps(dict(reply, pad="x" * (size - len(text)))).encode()


def good_reply(action):
    if action == "start":
        return dict(BASE, ticket=TICKET, seed=4294967295)
    if action == "list":
        return dict(BASE, scores=[{"nick": "Zo\u00eb", "score": 900, "level": 4},
                                  {"nick": "\U0001D400lex", "score": 800, "level": 3}])
    if action == "cancel":
        return dict(BASE, cancelled=True)
    return dict(BASE, saved=True)


# scenario -> (status, reply object or bytes, how to send)
def scenario_reply(name, action):
    rows = lambda n: [{"nick": "P%d" % i, "score": 1000 - i, "level": 1} for i in range(n)]
    table = {
        "ok": (200, good_reply(action)),
        "seed-0": (200, dict(BASE, ticket=TICKET, seed=0)),
        "seed-big": (200, dict(BASE, ticket=TICKET, seed=4294967296)),
        "seed-decimal": (200, dict(BASE, ticket=TICKET, seed=1.5)),
        "ticket-47": (200, dict(BASE, ticket=TICKET[:47], seed=7)),
        "ticket-capitals": (200, dict(BASE, ticket=TICKET.upper(), seed=7)),
        "rows-11": (200, dict(BASE, scores=rows(11))),
        "rows-empty": (200, dict(BASE, scores=[])),
        "row-not-object": (200, dict(BASE, scores=rows(2) + [[1, 2]])),
        "row-score-0": (200, dict(BASE, scores=[{"nick": "Ann", "score": 0, "level": 1}])),
        "row-level-10000": (200, dict(BASE, scores=[{"nick": "Ann", "score": 5, "level": 10000}])),
        "saved-false": (200, dict(BASE, saved=False)),
        "error-500": (500, dict(BASE, error="0123456789" * 30)),
        "no-environment": (500, {"schema": 1, "game": "voice-chase-v2", "error": "down"}),
        "length-over": (200, padded(good_reply(action), LIMIT + 1)),
        "chunked-over": (200, padded(good_reply(action), LIMIT + 1), "chunked"),
        "chunked-exact": (200, padded(good_reply(action), LIMIT), "chunked"),
        "redirect": (302, dict(BASE, error="Moved"), "redirect"),
        # Not strict JSON; JUCE's parser took the first as schema 1 and ignored the rest of the others.
        "schema-wrapped": (200, json.dumps(good_reply(action)).replace('"schema": 1', '"schema": 18446744073709551617').encode()),
        "trailing-text": (200, json.dumps(good_reply(action)).encode() + b" {}"),
        "single-quoted": (200, json.dumps(good_reply(action)).replace('"public"', "'public'").encode()),
        "nan": (200, json.dumps(dict(good_reply(action), extra=float("nan"))).encode()),
    }
    return table.get(name, (404, dict(BASE, error="Unknown scenario")))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_lock = threading.Lock()
    folder = "."

    def log_message(self, *args):
        pass

    def record(self, body):
        text = re.sub(r'"ticket": "[^"]*"', '"ticket": "<ticket>"', body.decode("utf-8", "replace"))
        entry = {"method": self.command, "path": self.path, "port": self.server.server_address[1],
                 "contentType": self.headers.get("Content-Type"), "accept": self.headers.get("Accept"),
                 "body": text}
        with Handler.log_lock, open(os.path.join(Handler.folder, "requests.jsonl"), "a") as log:
            log.write(json.dumps(entry) + "\n")

    def do_GET(self):
        self.record(b"")
        self.send_error(405)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.record(body)
        parts = self.path.split("/")
        try:
            action = json.loads(body).get("action")
        except ValueError:
            action = None
        entry = scenario_reply(parts[1] if len(parts) > 3 else "", action)
        status, reply, mode = entry[0], entry[1], (entry[2] if len(entry) > 2 else "")
        data = reply if isinstance(reply, bytes) else json.dumps(reply).encode()
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Connection", "close")
            if mode == "redirect":
                self.send_header("Location", "/ok/v1/voice-chase")
            if mode == "chunked":
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for i in range(0, len(data), 1000):
                    piece = data[i:i + 1000]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client stopped reading: that is the point of some scenarios
        self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # failed handshakes are expected (the self-signed case)


def https_server(cert, key):
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def serve(folder, cert, key, self_cert, self_key):
    Handler.folder = folder
    ports = {"main": https_server(cert, key), "selfSigned": https_server(self_cert, self_key)}
    stall = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    stall.bind(("127.0.0.1", 0))
    stall.listen(8)
    ports["stall"] = stall.getsockname()[1]
    with open(os.path.join(folder, "ports.json.tmp"), "w") as out:
        json.dump(ports, out)
    os.rename(os.path.join(folder, "ports.json.tmp"), os.path.join(folder, "ports.json"))
    while not os.path.exists(os.path.join(folder, "stop")):
        time.sleep(0.05)


def hold_lock(name, folder, hold_ms, where="account"):
    # The account's lock folder, as the plug-in's saves name it, or the folder
    # every account shares, where earlier builds kept their lock files.
    if where == "shared":
        base = "/var/tmp" if os.path.isdir("/var/tmp") else "/tmp"
    else:
        base = os.path.join(os.path.expanduser("~"), ".cache", "com.juce.locks")
        os.makedirs(base, mode=0o700, exist_ok=True)
    fd = os.open(os.path.join(base, name), os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o600)
    fcntl.lockf(fd, fcntl.LOCK_EX)
    open(os.path.join(folder, "locked"), "w").close()
    deadline = time.time() + 20
    if hold_ms > 0:
        time.sleep(hold_ms / 1000.0)
    else:
        while not os.path.exists(os.path.join(folder, "release")) and time.time() < deadline:
            time.sleep(0.005)
    fcntl.lockf(fd, fcntl.LOCK_UN)
    os.close(fd)


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(*sys.argv[2:7])
    elif sys.argv[1] == "lock":
        hold_lock(sys.argv[2], sys.argv[3], int(sys.argv[4]), *sys.argv[5:6])
    else:
        sys.exit("unknown mode")
