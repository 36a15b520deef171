#!/usr/bin/python3
"""A second, independent implementation of sealed containers ("QVC1"), the backup
and storage keys and the signature of storage requests, written from the formats
alone on Python's cryptography package (the stream itself comes from sealing_peer).

    backup_peer.py run    JSON list of operations on stdin, results on stdout

Operations: {"op": "derive" | "sealQvc" | "openQvc" | "verifyEd25519", ...}; seeds
and keys are given in hex.
"""

import hashlib
import hmac
import json
import os
import struct
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sealing_peer import CHUNK, bech32, hkdf, stream_bytes, xopen  # noqa: E402


def storage_public(seed, label):
    private = Ed25519PrivateKey.from_private_bytes(hkdf(seed, label))
    return private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def derive(op):
    seed = bytes.fromhex(op["seed"])
    names_key = hkdf(seed, "quillvane/backup-names/v1")
    return {
        "backupKey": hkdf(seed, "quillvane/backup-key/v1").hex(),
        "namesKey": names_key.hex(),
        "objectNames": [hmac.new(names_key, n.encode(), hashlib.sha256).digest()[:16].hex() for n in op["names"]],
        "storageIdV1": bech32("qvs", storage_public(seed, "quillvane/storage-ed25519/v1")),
        "storageIdV2": bech32("qvs", storage_public(seed, "quillvane/storage-ed25519/v2")),
    }


def seal_qvc(key, data, name, created_at):
    salt = os.urandom(16)
    header = json.dumps({"name": name, "size": len(data), "chunk": CHUNK, "createdAt": created_at},
                        separators=(",", ":"), ensure_ascii=False)
    return b"QVC1\x01" + salt + stream_bytes(hkdf(key, "quillvane/backup/file/v1", salt), header.encode(), data, CHUNK)


def open_qvc(key, blob):
    assert blob[:5] == b"QVC1\x01", "not a backup container"
    file_key = hkdf(key, "quillvane/backup/file/v1", blob[5:21])
    pos = 21
    prefix = blob[pos:pos + 19]
    (box_len,) = struct.unpack(">I", blob[pos + 19:pos + 23])
    header_nonce = blob[pos + 23:pos + 47]
    header_text = xopen(file_key, header_nonce, blob[pos + 47:pos + 47 + box_len])
    header = json.loads(header_text)
    pos += 47 + box_len
    size, chunk = header["size"], header["chunk"]
    count = 1 if size == 0 else -(-size // chunk)
    out = bytearray()
    for i in range(count):
        length = chunk if i < count - 1 else size - chunk * i
        nonce = prefix + struct.pack(">IB", i, 1 if i == count - 1 else 0)
        out += xopen(file_key, nonce, blob[pos:pos + length + 16])
        pos += length + 16
    assert pos == len(blob), "trailing data"
    return {"header": header_text.decode()}, bytes(out)


def run(op):
    if op["op"] == "derive":
        return derive(op)
    if op["op"] == "sealQvc":
        with open(op["source"], "rb") as f:
            data = f.read()
        with open(op["output"], "wb") as f:
            f.write(seal_qvc(bytes.fromhex(op["key"]), data, op["name"], op["createdAt"]))
        return {}
    if op["op"] == "openQvc":
        with open(op["input"], "rb") as f:
            result, data = open_qvc(bytes.fromhex(op["key"]), f.read())
        with open(op["output"], "wb") as f:
            f.write(data)
        return result
    if op["op"] == "verifyEd25519":
        key = Ed25519PublicKey.from_public_bytes(bytes.fromhex(op["publicKey"]))
        try:
            key.verify(bytes.fromhex(op["signature"]), op["message"].encode())
            return {"valid": True}
        except InvalidSignature:
            return {"valid": False}
    raise ValueError("unknown operation")


def main():
    if sys.argv[1:] != ["run"]:
        sys.exit(__doc__)
    results = []
    for op in json.load(sys.stdin):
        try:
            results.append(run(op))
        except Exception as e:  # reported per operation, so one failure does not hide the rest
            results.append({"error": type(e).__name__ + ": " + str(e)})
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main()
