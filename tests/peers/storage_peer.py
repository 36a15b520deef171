#!/usr/bin/python3
"""A second, independent check of signed storage requests, written from the request
format alone on Python's cryptography package: what the storage service does with
every request it receives.

    storage_peer.py verify    {"publicKey": hex, "requests": [...]} on stdin

Each request is {"method", "path" (the path the signature covers), "headers" (names
in lower case), "bodyHex"}; the answer is a list of {"valid": bool, "reason": text}.
"""

import base64
import hashlib
import json
import os
import re
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sealing_peer import bech32  # noqa: E402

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


def main():
    if sys.argv[1:] != ["verify"]:
        sys.exit("usage: storage_peer.py verify")
    job = json.load(sys.stdin)
    public_key = bytes.fromhex(job["publicKey"])
    answers = []
    for request in job["requests"]:
        reason = check(public_key, request)
        answers.append({"valid": reason == "", "reason": reason})
    json.dump(answers, sys.stdout)


if __name__ == "__main__":
    main()
