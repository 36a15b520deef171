#!/usr/bin/python3
"""A second, independent check of signed storage requests, written from the request
format alone on Python's cryptography package: what the storage service does with
every request it receives.

    storage_peer.py verify    {"publicKey": hex, "requests": [...]} on stdin
    storage_peer.py serve     a storage service on 127.0.0.1; prints "ready <port>"

Each request is {"method", "path" (the path the signature covers), "headers" (names
in lower case), "bodyHex"}; the answer is a list of {"valid": bool, "reason": text}.

The service keeps one namespace of objects per storage id, checks every signature
with the same check (401 "auth-bad-signature"), refuses a nonce it saw before (401
"auth-replay") and a time more than 5 minutes off (401 "auth-clock-skew" with its own
time in "x-qv-server-time"), and gives each object the etag SHA-256 of its body. A
test steers it over unsigned requests under /control (JSON bodies):

    POST /control/faults    {"idsLimit": [storage id, ...], "quota": [storage id, ...],
                             "tooLarge": bytes, "badGateway": bool, "delayMs": ms,
                             "dropUpload": n, "dropDownload": n}  (from the n-th on
                             from now, each breaks off inside its body; 0: none)
    POST /control/replace   {"storage", "path", "bodyHex"}: an object's body replaced
    POST /control/clock     {"offsetMs": ms}: the service's clock moved
    GET  /control/log       every signed request so far: {"method", "path", "storage", "status"}
    GET  /control/objects   {storage id: {path: bodyHex}}
"""

import base64
import hashlib
import json
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sealing_peer import bech32, decode_address  # noqa: E402

NONCE = re.compile(r"^[A-Za-z0-9_-]{22}$")
TIME = re.compile(r"^[0-9]+$")


def check(public_key, request):
    headers = request["headers"]
    for name in ("x-qv-storage", "x-qv-time", "x-qv-nonce", "x-qv-sig"):
        if name not in headers:
            return "missing " + name
    if headers["x-qv-storage"] != bech32("qvs", public_key):
        return "storage id is not the key's"
    if not TIME.match(headers["x-qv-time"]):
        return "time is not decimal"
    nonce = headers["x-qv-nonce"]
    if not NONCE.match(nonce) or len(base64.urlsafe_b64decode(nonce + "==")) != 16:
        return "nonce is not 16 bytes of URL-safe base64"
    sig_text = headers["x-qv-sig"]
    if len(sig_text) != 88:
        return "signature is not padded base64 of 64 bytes"
    signature = base64.b64decode(sig_text, validate=True)
    body_hash = hashlib.sha256(bytes.fromhex(request["bodyHex"])).hexdigest()
    text = "\n".join(["QVS1", request["method"], request["path"], headers["x-qv-time"], nonce, body_hash])
    try:
        Ed25519PublicKey.from_public_bytes(public_key).verify(signature, text.encode("utf-8"))
    except InvalidSignature:
        return "signature does not verify"
    return ""


SKEW_MS = 5 * 60 * 1000


class Service:
    def __init__(self):
        self.lock = threading.Lock()
        self.objects = {}  # storage id -> {path: bytes}
        self.nonces = set()
        self.log = []
        self.faults = {}
        self.uploads = 0
        self.downloads = 0
        self.clock_offset = 0

    def now(self):
        return int(time.time() * 1000) + self.clock_offset


SERVICE = Service()


def storage_key(storage_id):
    try:
        key = decode_address(storage_id)
    except (ValueError, AssertionError):
        return None
    return key if bech32("qvs", key) == storage_id else None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", headers=(), content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def refuse(self, status, code, message, headers=()):
        self.send(status, json.dumps({"error": code, "message": message}).encode(), headers)
        return status

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def control(self, method):
        route = self.path[len("/control"):]
        if method == "POST":
            job = json.loads(self.body() or b"{}")
            with SERVICE.lock:
                if route == "/faults":
                    SERVICE.faults = job
                    SERVICE.uploads = 0
                    SERVICE.downloads = 0
                elif route == "/replace":
                    SERVICE.objects.setdefault(job["storage"], {})[job["path"]] = bytes.fromhex(job["bodyHex"])
                elif route == "/clock":
                    SERVICE.clock_offset = int(job["offsetMs"])
            return self.send(200, b"{}")
        with SERVICE.lock:
            if route == "/log":
                return self.send(200, json.dumps(SERVICE.log).encode())
            if route == "/objects":
                dump = {sid: {p: b.hex() for p, b in objs.items()} for sid, objs in SERVICE.objects.items()}
                return self.send(200, json.dumps(dump).encode())
        return self.send(404, b"{}")

    def signed(self, method):
        body = self.body() if method == "PUT" else b""
        headers = {k.lower(): v for k, v in self.headers.items()}
        storage = headers.get("x-qv-storage", "")
        entry = {"method": method, "path": self.path, "storage": storage, "status": 0}
        with SERVICE.lock:
            SERVICE.log.append(entry)
            faults = dict(SERVICE.faults)
        entry["status"] = self.answer(method, body, headers, storage, faults)

    def answer(self, method, body, headers, storage, faults):
        if faults.get("delayMs"):
            time.sleep(faults["delayMs"] / 1000.0)
        if faults.get("badGateway"):
            page = b"<html><body><h1>502 Bad Gateway</h1></body></html>"
            self.send(502, page, content_type="text/html")
            return 502
        key = storage_key(storage)
        if key is None:
            return self.refuse(401, "auth-bad-storage", "unknown storage id")
        reason = check(key, {"method": method, "path": self.path, "headers": headers, "bodyHex": body.hex()})
        if reason:
            return self.refuse(401, "auth-bad-signature", reason)
        now = SERVICE.now()
        if abs(int(headers["x-qv-time"]) - now) > SKEW_MS:
            return self.refuse(401, "auth-clock-skew", "clock skew", [("x-qv-server-time", str(now))])
        with SERVICE.lock:
            nonce = storage + " " + headers["x-qv-nonce"]
            if nonce in SERVICE.nonces:
                return self.refuse(401, "auth-replay", "nonce already used")
            SERVICE.nonces.add(nonce)
            if storage in faults.get("idsLimit", []) and storage not in SERVICE.objects:
                return self.refuse(403, "ids-limit", "no more storage ids")
            objects = SERVICE.objects.setdefault(storage, {})
        if method == "GET" and self.path == "/v1/list":
            with SERVICE.lock:
                listing = [{"path": p, "size": len(b), "etag": hashlib.sha256(b).hexdigest(), "mtime": 1700000000000}
                           for p, b in objects.items()]
            self.send(200, json.dumps(listing).encode())
            return 200
        if method == "DELETE" and self.path == "/v1/all":
            with SERVICE.lock:
                objects.clear()
            self.send(200, b"{}")
            return 200
        if not self.path.startswith("/v1/o/"):
            return self.refuse(404, "not-found", "no such route")
        path = "/".join(unquote(segment) for segment in self.path[len("/v1/o/"):].split("/"))
        if method == "PUT":
            if storage in faults.get("quota", []):
                return self.refuse(507, "quota", "quota used up")
            if faults.get("tooLarge") and len(body) > faults["tooLarge"]:
                return self.refuse(413, "too-large", "object too large")
            with SERVICE.lock:
                SERVICE.uploads += 1
                drop = 0 < faults.get("dropUpload", 0) <= SERVICE.uploads
                if not drop:
                    objects[path] = body
            if drop:
                self.connection.shutdown(2)
                self.close_connection = True
                return -1
            self.send(200, json.dumps({"etag": hashlib.sha256(body).hexdigest()}).encode())
            return 200
        if method == "GET":
            with SERVICE.lock:
                stored = objects.get(path)
                SERVICE.downloads += 1
                drop = 0 < faults.get("dropDownload", 0) <= SERVICE.downloads
            if stored is None:
                return self.refuse(404, "not-found", "no such object")
            if drop:
                self.send_response(200)
                self.send_header("Content-Length", str(len(stored)))
                self.end_headers()
                self.wfile.write(stored[: len(stored) // 2])
                self.wfile.flush()
                self.connection.shutdown(2)
                self.close_connection = True
                return -1
            self.send(200, stored, content_type="application/octet-stream")
            return 200
        return self.refuse(405, "bad-method", "method not allowed")

    def route(self, method):
        if self.path == "/healthz" and method == "GET":
            return self.send(200, b"ok", content_type="text/plain")
        if self.path.startswith("/control/"):
            return self.control(method)
        return self.signed(method)

    def do_GET(self):
        self.route("GET")

    def do_PUT(self):
        self.route("PUT")

    def do_POST(self):
        self.route("POST")

    def do_DELETE(self):
        self.route("DELETE")


def serve():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("ready", server.server_address[1], flush=True)
    # The test's end closes stdin; the service ends with it.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


def main():
    if sys.argv[1:] == ["serve"]:
        serve()
        return
    if sys.argv[1:] != ["verify"]:
        sys.exit("usage: storage_peer.py verify | serve")
    job = json.load(sys.stdin)
    public_key = bytes.fromhex(job["publicKey"])
    answers = []
    for request in job["requests"]:
        reason = check(public_key, request)
        answers.append({"valid": reason == "", "reason": reason})
    json.dump(answers, sys.stdout)


if __name__ == "__main__":
    main()
