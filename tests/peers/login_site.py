#!/usr/bin/python3
"""A web site's side of the sign-in and data-request exchange, written from the
exchange's description alone: HTTPS under a certificate authority it makes for
itself, envelopes by sealing_peer.py.

    login_site.py <folder> <scenarios JSON>

Writes the authority's certificate as "ca.pem" into the folder, prints
"ready <port> <address>", then one JSON line per request it receives:
{"path", "acceptLanguage", "contentType", "type", "data", "text", "sender"} (the
opened envelope), or {"path", "error"} when the body did not open.

The scenarios are an object keyed by the exchange's "sid", so that one site serves
every case of a test. A scenario's members (each optional):
  "first", "second": the answer to the first and second POST: {"status", "body",
      "contentType", "location", "bodyBytes" (a body of that many "x"), "hold" (no answer)};
      by default the first carries the challenge, the second is 200 {"sent": true}.
  "challenge": {"version": 1, 2 or null (no "challenge" member), "code", "items",
      "sender": "site" or "other", "type", "sid"}.
"""

import datetime
import json
import os
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sealing_peer import Identity, open_envelope, seal_envelope  # noqa: E402

HOST = "site.test"
SITE = Identity(bytes([0x5E]) * 64)
OTHER = Identity(bytes([0x07]) * 64)
FIRST_TYPES = {"qv-login": "qv-login-challenge", "qv-data-request": "qv-data-challenge"}
SECOND_TYPES = {"qv-login-code", "qv-data"}


def certificates(folder):
    """The authority's certificate in ca.pem; the site's chain and key as file paths."""
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "login site test authority")])
    ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name).public_key(ca_key.public_key())
          .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))
          .not_valid_after(now + datetime.timedelta(days=2))
          .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = ec.generate_private_key(ec.SECP256R1())
    leaf = (x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, HOST)]))
            .issuer_name(ca_name).public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.SubjectAlternativeName([x509.DNSName(HOST)]), critical=False)
            .sign(ca_key, hashes.SHA256()))
    pem = serialization.Encoding.PEM
    with open(os.path.join(folder, "ca.pem"), "wb") as f:
        f.write(ca.public_bytes(pem))
    chain = os.path.join(folder, "site.pem")
    with open(chain, "wb") as f:
        f.write(leaf.public_bytes(pem))
    key_path = os.path.join(folder, "site.key")
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(pem, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    return chain, key_path


def challenge_answer(scenario, opened, meta):
    spec = scenario.get("challenge", {})
    version = spec.get("version", 2)
    code = spec.get("code", "4711")
    if version == 2:
        text = json.dumps({"code": code, "items": spec.get("items", [])})
    else:
        text = code
    data = {"target": meta["data"]["target"], "sid": spec.get("sid", meta["data"]["sid"])}
    if "kind" in meta["data"]:
        data["kind"] = meta["data"]["kind"]
    if version is not None:
        data["challenge"] = version
    reply_meta = {"type": spec.get("type", FIRST_TYPES[meta["type"]]), "data": data}
    sender = OTHER if spec.get("sender") == "other" else SITE
    armor = seal_envelope(sender, opened["sender"], text, json.dumps(reply_meta), int(time.time() * 1000))
    return {"status": 200, "body": "Your challenge:\n" + armor + "\n"}


class Handler(BaseHTTPRequestHandler):
    scenarios = {}

    def log_message(self, *args):
        pass

    def answer(self, spec):
        if spec.get("hold"):
            time.sleep(60)
            return
        body = spec.get("body", "")
        if "bodyBytes" in spec:
            body = "x" * spec["bodyBytes"]
        data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
        self.send_response(spec.get("status", 200))
        self.send_header("Content-Type", spec.get("contentType", "text/plain; charset=utf-8"))
        if "location" in spec:
            self.send_header("Location", spec["location"])
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        line = {"path": self.path, "acceptLanguage": self.headers.get("accept-language"),
                "contentType": self.headers.get("Content-Type")}
        try:
            opened = open_envelope(SITE, body)
            meta = json.loads(opened["meta"])
            line.update({"type": meta["type"], "data": meta["data"], "text": opened["text"],
                         "sender": opened["sender"]})
        except Exception as e:  # noqa: BLE001 - anything that does not open is reported as such
            line["error"] = str(e)
            meta = None
        print(json.dumps(line), flush=True)
        if meta is None:
            self.answer({"status": 400, "body": {"error": "bad-envelope"}})
            return
        scenario = self.scenarios.get(meta["data"].get("sid"), {})
        if meta["type"] in FIRST_TYPES:
            self.answer(scenario.get("first") or challenge_answer(scenario, opened, meta))
        elif meta["type"] in SECOND_TYPES:
            self.answer(scenario.get("second", {"status": 200, "body": {"sent": True}}))
        else:
            self.answer({"status": 200})


def main():
    folder, scenarios = sys.argv[1], json.loads(sys.argv[2])
    chain, key = certificates(folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(chain, key)
    Handler.scenarios = scenarios
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", server.server_address[1], SITE.address, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
