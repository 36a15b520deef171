#!/usr/bin/python3
"""Writes the known-answer vectors of the seed phrase, bech32 and identity-key tests.

Every value comes from an implementation other than ours: Debian's python3-mnemonic
for phrases and seeds, hashlib for PBKDF2, python3-cryptography for HKDF, X25519 and
Ed25519, and the reference bech32 algorithm of BIP-173 written out below. Run with
the system Python and commit the output:

    /usr/bin/python3 scripts/gen-key-vectors.py
"""
import hashlib
import json
import os

import mnemonic
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ed25519, x25519
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"
RAW = serialization.Encoding.Raw, serialization.PublicFormat.Raw


def bech32_polymod(values):
    generators = [0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3]
    chk = 1
    for v in values:
        top = chk >> 25
        chk = (chk & 0x1FFFFFF) << 5 ^ v
        for i in range(5):
            chk ^= generators[i] if (top >> i) & 1 else 0
    return chk


def bech32_hrp_expand(hrp):
    return [ord(c) >> 5 for c in hrp] + [0] + [ord(c) & 31 for c in hrp]


def bech32_from_values(hrp, data):
    mod = bech32_polymod(bech32_hrp_expand(hrp) + data + [0] * 6) ^ 1
    checksum = [(mod >> 5 * (5 - i)) & 31 for i in range(6)]
    return hrp + "1" + "".join(CHARSET[d] for d in data + checksum)


def to_5bit(data):
    acc, bits, out = 0, 0, []
    for b in data:
        acc = acc << 8 | b
        bits += 8
        while bits >= 5:
            bits -= 5
            out.append(acc >> bits & 31)
    if bits:
        out.append(acc << (5 - bits) & 31)
    return out


def bech32_encode(hrp, data):
    return bech32_from_values(hrp, to_5bit(data))


def hkdf32(ikm, label):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=label.encode()).derive(ikm)


def digest_digits(public_key):
    number = int.from_bytes(hashlib.sha256(public_key).digest()[:10], "big")
    digits = "%025d" % number
    return " ".join(digits[i:i + 5] for i in range(0, 25, 5))


def write(relative, value):
    path = os.path.join(ROOT, "tests", "data", relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=1, ensure_ascii=False)
        f.write("\n")
    print("wrote", path)


def main():
    m = mnemonic.Mnemonic("english")
    entropies = [bytes(16), b"\xff" * 16, b"\x7f" * 16, b"\x80" * 16, b"\x55" * 16, b"\xaa" * 16,
                 bytes(range(1, 17))]
    entropies += [hashlib.sha256(b"quillvane bip39 vector %d" % i).digest()[:16] for i in range(17)]
    phrases = []
    for e in entropies:
        words = m.to_mnemonic(e)
        phrases.append({"entropy": e.hex(), "words": words, "seed": m.to_seed(words, "").hex()})

    # Seeds of text that is no valid phrase: taken as it is, without normalisation.
    unchecked = []
    for words in (["Abandon"], ["caf\u00e9", "zoo"], [], ["  ", "about"]):
        seed = hashlib.pbkdf2_hmac("sha512", " ".join(words).encode("utf-8"), b"mnemonic", 2048, 64)
        unchecked.append({"words": words, "seed": seed.hex()})
    write("hollin/bip39_vectors.json", {"source": "python3-mnemonic and hashlib", "phrases": phrases,
                                        "unchecked": unchecked})

    keys = [bytes(32), b"\xff" * 32, bytes(range(32)), hashlib.sha256(b"quillvane address").digest()]
    addresses = [{"key": k.hex(), "address": bech32_encode("qv", k)} for k in keys]
    storage = bech32_encode("qvs", keys[3])
    errors = [
        {"text": bech32_from_values("qv", [0] * 51), "error": "Invalid bit padding"},
        {"text": bech32_from_values("qv", [0] * 51 + [1]), "error": "Invalid bit padding"},
        {"text": bech32_from_values("qv", [0] * 3), "error": "Invalid bit padding"},
        {"text": bech32_from_values("qv", []), "error": "Expected 32-byte pubkey, got 0"},
        {"text": bech32_encode("qv", bytes(20)), "error": "Expected 32-byte pubkey, got 20"},
        {"text": bech32_encode("qv", bytes(31)), "error": "Expected 32-byte pubkey, got 31"},
        {"text": bech32_encode("qv", bytes(33)), "error": "Expected 32-byte pubkey, got 33"},
        {"text": storage, "error": "Expected HRP qv, got qvs"},
    ]
    write("jessamor/bech32_vectors.json", {"source": "BIP-173 reference algorithm", "addresses": addresses,
                                           "errors": errors})

    identities = []
    for p in phrases[:6]:
        seed = bytes.fromhex(p["seed"])
        xpriv = bytearray(hkdf32(seed, "quillvane/x25519/v1"))
        xpriv[0] &= 0xF8
        xpriv[31] = (xpriv[31] | 0x40) & 0x7F
        xpub = x25519.X25519PrivateKey.from_private_bytes(bytes(xpriv)).public_key().public_bytes(*RAW)
        edseed = hkdf32(seed, "quillvane/ed25519/v1")
        edpub = ed25519.Ed25519PrivateKey.from_private_bytes(edseed).public_key().public_bytes(*RAW)
        identities.append({"words": p["words"], "x25519Private": bytes(xpriv).hex(), "x25519Public": xpub.hex(),
                           "ed25519Private": edseed.hex(), "ed25519Public": edpub.hex(),
                           "address": bech32_encode("qv", xpub), "digestDigits": digest_digits(xpub)})
    write("app/identity_vectors.json", {"source": "python3-cryptography, hashlib and python3-mnemonic",
                                        "identities": identities})


main()
