#!/usr/bin/python3
"""A second, independent implementation of envelopes and sealed files (".qvf"),
written from the formats alone on Python's cryptography package. The tests use it
to check our bytes both ways, and it writes the committed fixtures.

    sealing_peer.py run              JSON list of operations on stdin, results on stdout
    sealing_peer.py fixtures <dir>   writes the fixture files and cases.json

Operations: {"op": "sealEnvelope" | "openEnvelope" | "sealQvf" | "openQvf", ...};
keys are given as the hex of a 64-byte phrase seed.
"""

import base64
import json
import os
import random
import struct
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

BEGIN = "-----BEGIN SECRET MESSAGE V1-----"
END = "-----END SECRET MESSAGE V1-----"
CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"
CHUNK = 1048576

rng = os.urandom  # replaced by a seeded source when fixtures are written


# --- XChaCha20-Poly1305: HChaCha20 for the subkey, then the IETF construction ---

def _quarter(s, a, b, c, d):
    def rotl(v, n):
        return ((v << n) & 0xFFFFFFFF) | (v >> (32 - n))
    s[a] = (s[a] + s[b]) & 0xFFFFFFFF; s[d] = rotl(s[d] ^ s[a], 16)
    s[c] = (s[c] + s[d]) & 0xFFFFFFFF; s[b] = rotl(s[b] ^ s[c], 12)
    s[a] = (s[a] + s[b]) & 0xFFFFFFFF; s[d] = rotl(s[d] ^ s[a], 8)
    s[c] = (s[c] + s[d]) & 0xFFFFFFFF; s[b] = rotl(s[b] ^ s[c], 7)


def hchacha20(key, nonce16):
    s = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574]
    s += list(struct.unpack("<8I", key)) + list(struct.unpack("<4I", nonce16))
    for _ in range(10):
        _quarter(s, 0, 4, 8, 12); _quarter(s, 1, 5, 9, 13); _quarter(s, 2, 6, 10, 14); _quarter(s, 3, 7, 11, 15)
        _quarter(s, 0, 5, 10, 15); _quarter(s, 1, 6, 11, 12); _quarter(s, 2, 7, 8, 13); _quarter(s, 3, 4, 9, 14)
    return struct.pack("<8I", *(s[0:4] + s[12:16]))


def xseal(key, nonce, plain):
    return ChaCha20Poly1305(hchacha20(key, nonce[:16])).encrypt(b"\0" * 4 + nonce[16:], plain, None)


def xopen(key, nonce, sealed):
    return ChaCha20Poly1305(hchacha20(key, nonce[:16])).decrypt(b"\0" * 4 + nonce[16:], sealed, None)


# --- keys and addresses ---

def hkdf(ikm, label, salt=None):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=label.encode()).derive(ikm)


def raw_public(private):
    return private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


class Identity:
    def __init__(self, seed):
        k = bytearray(hkdf(seed, "quillvane/x25519/v1"))
        k[0] &= 0xF8
        k[31] = (k[31] | 0x40) & 0x7F
        self.private = X25519PrivateKey.from_private_bytes(bytes(k))
        self.public = raw_public(self.private)
        self.address = bech32("qv", self.public)


def _polymod(values):
    gen = [0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3]
    chk = 1
    for v in values:
        top = chk >> 25
        chk = (chk & 0x1FFFFFF) << 5 ^ v
        for i in range(5):
            chk ^= gen[i] if ((top >> i) & 1) else 0
    return chk


def bech32(hrp, data):
    acc, bits, values = 0, 0, []
    for b in data:
        acc = (acc << 8) | b
        bits += 8
        while bits >= 5:
            bits -= 5
            values.append((acc >> bits) & 31)
    if bits:
        values.append((acc << (5 - bits)) & 31)
    expanded = [ord(c) >> 5 for c in hrp] + [0] + [ord(c) & 31 for c in hrp]
    mod = _polymod(expanded + values + [0] * 6) ^ 1
    checksum = [(mod >> 5 * (5 - i)) & 31 for i in range(6)]
    return hrp + "1" + "".join(CHARSET[v] for v in values + checksum)


def decode_address(text):
    text = text.lower()
    pos = text.rfind("1")
    values = [CHARSET.index(c) for c in text[pos + 1:]]
    acc, bits, out = 0, 0, bytearray()
    for v in values[:-6]:
        acc = (acc << 5) | v
        bits += 5
        if bits >= 8:
            bits -= 8
            out.append((acc >> bits) & 0xFF)
    assert len(out) == 32
    return bytes(out)


# --- key slots ---

def kek(first_private, first_public, second_private, second_public):
    a = first_private.exchange(X25519PublicKey.from_public_bytes(first_public))
    b = second_private.exchange(X25519PublicKey.from_public_bytes(second_public))
    return hkdf(a + b, "quillvane/kek/v1")


def wrap_slots(content_key, publics, sender):
    eph = X25519PrivateKey.from_private_bytes(rng(32))
    slots = [xseal(kek(eph, p, sender.private, p), b"\0" * 24, content_key) for p in publics]
    order = list(range(len(slots)))
    random.Random(rng(8)).shuffle(order)
    return raw_public(eph), [slots[i] for i in order]


def unwrap_slots(eph_pub, me, sender_pub, slots):
    key = kek(me.private, eph_pub, me.private, sender_pub)
    for slot in slots:
        try:
            return xopen(key, b"\0" * 24, slot)
        except InvalidTag:
            pass
    return None


def slot_publics(addresses, sender):
    publics = []
    for a in addresses + [sender.address]:
        p = decode_address(a)
        if p not in publics:
            publics.append(p)
    return publics


def listed(addresses, sender):
    out = []
    for a in addresses:
        if a != sender.address and a not in out:
            out.append(a)
    return out


# --- envelopes ---

def payload(text, meta, sent_at, recipients):
    flags = (1 if meta is not None else 0) | (2 if recipients else 0)
    out = struct.pack(">Bq", flags, sent_at)
    if meta is not None:
        m = meta.encode()
        out += struct.pack(">I", len(m)) + m
    if recipients:
        out += bytes([len(recipients)])
        for r in recipients:
            out += bytes([len(r.encode())]) + r.encode()
    return out + text.encode()


def envelope_bytes(sender, eph_pub, slots, content_key, plain):
    nonce = rng(24)
    return (bytes([2]) + sender.public + eph_pub + bytes([len(slots)]) + b"".join(slots) + nonce +
            xseal(content_key, nonce, plain))


def armor(binary):
    return BEGIN + "\n" + base64.b64encode(binary).decode() + "\n" + END


def seal_envelope(sender, to, text, meta=None, sent_at=0, plain=None):
    content_key = rng(32)
    eph_pub, slots = wrap_slots(content_key, slot_publics([to], sender), sender)
    if plain is None:
        plain = payload(text, meta, sent_at, listed([to], sender))
    return armor(envelope_bytes(sender, eph_pub, slots, content_key, plain))


def open_envelope(me, text):
    block = text[text.index(BEGIN):text.index(END) + len(END)]
    binary = base64.b64decode("".join(block[len(BEGIN):-len(END)].split()), validate=True)
    assert binary[0] == 2
    n = binary[65]
    slots = [binary[66 + 48 * i:66 + 48 * (i + 1)] for i in range(n)]
    key = unwrap_slots(binary[33:65], me, binary[1:33], slots)
    if key is None:
        raise ValueError("no slot opens")
    rest = binary[66 + 48 * n:]
    plain = xopen(key, rest[:24], rest[24:])
    flags, sent_at = struct.unpack(">Bq", plain[:9])
    pos, meta, recipients = 9, None, None
    if flags & 1:
        (m,) = struct.unpack(">I", plain[9:13])
        meta = plain[13:13 + m].decode()
        pos = 13 + m
    if flags & 2:
        recipients = []
        count = plain[pos]
        pos += 1
        for _ in range(count):
            length = plain[pos]
            recipients.append(plain[pos + 1:pos + 1 + length].decode())
            pos += 1 + length
    return {"text": plain[pos:].decode(), "meta": meta, "sentAt": sent_at, "recipients": recipients,
            "sender": bech32("qv", binary[1:33])}


# --- sealed files ---

def qvf_bytes(sender, to, data, header, chunk=CHUNK):
    """A whole sealed file; `header` is the JSON text (so that fixtures can break it)."""
    file_key = rng(32)
    eph_pub, slots = wrap_slots(file_key, slot_publics(to, sender), sender)
    out = b"QVF1" + bytes([1]) + sender.public + eph_pub + bytes([len(slots)]) + b"".join(slots)
    return out + stream_bytes(file_key, header.encode(), data, chunk)


def stream_chunks(key, prefix, data, chunk):
    count = 1 if not data else -(-len(data) // chunk)
    chunks = []
    for i in range(count):
        nonce = prefix + struct.pack(">IB", i, 1 if i == count - 1 else 0)
        chunks.append(xseal(key, nonce, data[i * chunk:(i + 1) * chunk]))
    return chunks


def stream_bytes(key, header, data, chunk):
    prefix, header_nonce = rng(19), rng(24)
    box = xseal(key, header_nonce, header)
    return prefix + struct.pack(">I", len(box)) + header_nonce + box + b"".join(stream_chunks(key, prefix, data, chunk))


def qvf_header(name, size, sent_at, note=None, to=None, chunk=CHUNK):
    h = {"name": name, "size": size, "chunk": chunk, "sentAt": sent_at}
    if note:
        h["note"] = note
    if to:
        h["to"] = to
    return json.dumps(h, separators=(",", ":"), ensure_ascii=False)


def open_qvf(me, blob):
    assert blob[:5] == b"QVF1\x01", "not a sealed file"
    sender_pub, eph_pub, n = blob[5:37], blob[37:69], blob[69]
    slots = [blob[70 + 48 * i:70 + 48 * (i + 1)] for i in range(n)]
    key = unwrap_slots(eph_pub, me, sender_pub, slots)
    if key is None:
        raise ValueError("no slot opens")
    pos = 70 + 48 * n
    prefix = blob[pos:pos + 19]
    (box_len,) = struct.unpack(">I", blob[pos + 19:pos + 23])
    header_nonce = blob[pos + 23:pos + 47]
    header = json.loads(xopen(key, header_nonce, blob[pos + 47:pos + 47 + box_len]))
    pos += 47 + box_len
    size, chunk = header["size"], header["chunk"]
    count = 1 if size == 0 else -(-size // chunk)
    out = b""
    for i in range(count):
        length = chunk if i < count - 1 else size - chunk * i
        nonce = prefix + struct.pack(">IB", i, 1 if i == count - 1 else 0)
        out += xopen(key, nonce, blob[pos:pos + length + 16])
        pos += length + 16
    assert pos == len(blob), "trailing data"
    header["sender"] = bech32("qv", sender_pub)
    return header, out


# --- the two modes ---

def run(op):
    if op["op"] == "sealEnvelope":
        return {"armor": seal_envelope(Identity(bytes.fromhex(op["seed"])), op["to"], op["text"], op.get("meta"),
                                       op["sentAt"])}
    if op["op"] == "openEnvelope":
        return open_envelope(Identity(bytes.fromhex(op["seed"])), op["armor"])
    if op["op"] == "sealQvf":
        sender = Identity(bytes.fromhex(op["seed"]))
        with open(op["source"], "rb") as f:
            data = f.read()
        to = listed(op["to"], sender)
        header = qvf_header(op["name"], len(data), op["sentAt"], op.get("note"), to)
        with open(op["output"], "wb") as f:
            f.write(qvf_bytes(sender, op["to"], data, header))
        return {}
    if op["op"] == "openQvf":
        with open(op["input"], "rb") as f:
            header, data = open_qvf(Identity(bytes.fromhex(op["seed"])), f.read())
        with open(op["output"], "wb") as f:
            f.write(data)
        return header
    raise ValueError("unknown operation")


def seed_of(byte):
    return bytes([byte]) * 64


def write_fixtures(folder):
    """Small files: the sealed files use a 64-byte chunk (readers take the chunk size
    from the header), so four chunks take a few hundred bytes."""
    global rng
    source = random.Random(104)
    rng = lambda n: source.randbytes(n)
    alice, bob = Identity(seed_of(0xA1)), Identity(seed_of(0xB2))
    cases = []

    def put(name, data, **case):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        cases.append(dict(file=name, **case))

    # Envelopes from Alice to Bob, opened with Bob's keys.
    good = seal_envelope(alice, bob.address, "Hi Bob \u2014 caf\u00e9", '{"type":"qv-test"}', 1700000000123)
    put("envelope-good.txt", good, kind="envelope", valid=True)
    binary = bytearray(base64.b64decode(good.split("\n")[1]))

    def broken(name, data, error, message):
        put(name, armor(bytes(data)) if isinstance(data, (bytes, bytearray)) else data, kind="envelope",
            error=error, message=message)

    v1 = bytearray(binary); v1[0] = 1
    broken("envelope-version-1.txt", v1, "FormatError", "Unsupported envelope version: 1")
    none = bytearray(binary); none[65] = 0
    broken("envelope-no-slots.txt", none, "FormatError", "Envelope too short")
    broken("envelope-cut.txt", binary[:66 + 2 * 48 + 39], "FormatError", "Envelope too short")
    broken("envelope-header-only.txt", binary[:60], "FormatError", "Envelope too short")
    broken("envelope-empty.txt", armor(b""), "FormatError", "Envelope too short")
    flipped = bytearray(binary); flipped[66 + 2 * 48 + 24] ^= 1
    broken("envelope-flipped-bit.txt", flipped, "AuthenticationError", "Authentication failed")
    tag = bytearray(binary); tag[-1] ^= 0x80
    broken("envelope-flipped-tag.txt", tag, "AuthenticationError", "Authentication failed")
    slot = bytearray(binary); slot[66] ^= 1; slot[66 + 48] ^= 1
    broken("envelope-damaged-slots.txt", slot, "AuthenticationError", "Authentication failed")
    broken("envelope-end-first.txt", END + "\n" + good, "FormatError", "Missing armor markers")
    broken("envelope-no-end.txt", good[:-len(END)], "FormatError", "Missing armor markers")
    broken("envelope-bad-base64.txt", BEGIN + "\nAg*=\n" + END, "FormatError", "Invalid base64")

    def resealed(plain):
        return seal_envelope(alice, bob.address, "", plain=plain)

    broken("envelope-payload-flags.txt", resealed(struct.pack(">Bq", 4, 0)), "FormatError",
           "Unsupported payload flags: 4")
    broken("envelope-payload-8-bytes.txt", resealed(struct.pack(">Bq", 0, 0)[:8]), "FormatError",
           "Envelope payload too short")
    broken("envelope-payload-meta-length.txt", resealed(struct.pack(">BqI", 1, 0, 6) + b"abc"), "FormatError",
           "Envelope payload too short")
    broken("envelope-payload-no-count.txt", resealed(struct.pack(">Bq", 2, 0)), "FormatError",
           "Envelope payload too short")
    broken("envelope-payload-recipient-cut.txt", resealed(struct.pack(">Bq", 2, 0) + b"\x01\x3dqv1"),
           "FormatError", "Envelope payload too short")
    broken("envelope-payload-utf8.txt", resealed(struct.pack(">Bq", 0, 0) + b"\xc3\x28"), "FormatError",
           "Malformed UTF-8 in envelope payload")
    broken("envelope-payload-time.txt", resealed(struct.pack(">Bq", 0, 8640000000000001)), "TimeRangeError",
           "sentAt: time out of range")
    put("envelope-payload-minimal.txt", resealed(struct.pack(">Bq", 0, -8640000000000000)), kind="envelope",
        valid=True)

    # A slot that "opens" for anyone: sender and ephemeral keys of low order make both
    # agreements zero, so the key-encryption key is HKDF of 64 zero bytes.
    content_key = rng(32)
    zero_slot = xseal(hkdf(b"\0" * 64, "quillvane/kek/v1"), b"\0" * 24, content_key)
    nonce = rng(24)
    forged = (bytes([2]) + b"\0" * 32 + b"\0" * 32 + b"\x01" + zero_slot + nonce +
              xseal(content_key, nonce, payload("forged", None, 0, [])))
    broken("envelope-low-order.txt", forged, "AuthenticationError", "Authentication failed")

    # Sealed files from Alice to Bob: 200 bytes in chunks of 64 (64, 64, 64, 8).
    data = bytes(range(200))
    put("plain.bin", data, kind="plain")
    header = qvf_header("notes.txt", len(data), 1700000000456, "see you", [bob.address], chunk=64)
    good_qvf = qvf_bytes(alice, [bob.address], data, header, chunk=64)
    put("qvf-good.qvf", good_qvf, kind="qvf", valid=True)
    slots_end = 70 + 2 * 48
    (box_len,) = struct.unpack(">I", good_qvf[slots_end + 19:slots_end + 23])
    first_chunk = slots_end + 47 + box_len
    sealed_chunk = 64 + 16

    def qbroken(name, blob, error, message, released=0):
        put(name, bytes(blob), kind="qvf", error=error, message=message, released=released)

    qbroken("qvf-cut-inside-chunk.qvf", good_qvf[:first_chunk + sealed_chunk + 30], "FormatError",
            "Truncated .qvf body", 64)
    qbroken("qvf-cut-at-boundary.qvf", good_qvf[:first_chunk + 2 * sealed_chunk], "FormatError",
            "Truncated .qvf body", 128)
    qbroken("qvf-appended-byte.qvf", good_qvf + b"\0", "FormatError", "Trailing data after .qvf body", 200)
    c = first_chunk
    swapped = (good_qvf[:c + sealed_chunk] + good_qvf[c + 2 * sealed_chunk:c + 3 * sealed_chunk] +
               good_qvf[c + sealed_chunk:c + 2 * sealed_chunk] + good_qvf[c + 3 * sealed_chunk:])
    qbroken("qvf-swapped-chunks.qvf", swapped, "AuthenticationError", "Authentication failed", 64)
    second_tag = bytearray(good_qvf); second_tag[c + 2 * sealed_chunk - 1] ^= 1
    qbroken("qvf-flipped-tag-second-chunk.qvf", second_tag, "AuthenticationError", "Authentication failed", 64)
    for length in (15, 65537):
        bad = bytearray(good_qvf); bad[slots_end + 19:slots_end + 23] = struct.pack(">I", length)
        qbroken("qvf-header-length-%d.qvf" % length, bad, "FormatError", "Bad .qvf header length")
    v2 = bytearray(good_qvf); v2[4] = 2
    qbroken("qvf-version-2.qvf", v2, "FormatError", "Unsupported .qvf version: 2")
    no_slots = bytearray(good_qvf); no_slots[69] = 0
    qbroken("qvf-no-slots.qvf", no_slots, "FormatError", "No slots in .qvf")
    qbroken("qvf-not-qvf.qvf", b"PK\x03\x04" + good_qvf[4:], "FormatError", "Not a .qvf file")
    qbroken("qvf-cut-in-slots.qvf", good_qvf[:70 + 48 + 10], "FormatError", "Truncated .qvf")
    qbroken("qvf-cut-in-header.qvf", good_qvf[:slots_end + 47 + 5], "FormatError", "Truncated .qvf")
    qbroken("qvf-tiny.qvf", b"QVF", "FormatError", "Truncated .qvf")
    header_box = bytearray(good_qvf); header_box[slots_end + 47] ^= 1
    qbroken("qvf-changed-header.qvf", header_box, "AuthenticationError", "Authentication failed")

    def with_header(name, text, error, message, payload_bytes=data, chunk=64):
        qbroken(name, qvf_bytes(alice, [bob.address], payload_bytes, text, chunk=chunk), error, message)

    with_header("qvf-negative-size.qvf", '{"name":"a","size":-1,"chunk":64,"sentAt":0}', "FormatError",
                "Bad .qvf size")
    with_header("qvf-fraction-size.qvf", '{"name":"a","size":1.5,"chunk":64,"sentAt":0}', "FormatError",
                "Bad .qvf size")
    with_header("qvf-chunk-zero.qvf", '{"name":"a","size":200,"chunk":0,"sentAt":0}', "FormatError",
                "Bad chunk size")
    with_header("qvf-chunk-huge.qvf", '{"name":"a","size":200,"chunk":16777217,"sentAt":0}', "FormatError",
                "Bad chunk size")
    with_header("qvf-chunk-count.qvf", '{"name":"a","size":4294967296,"chunk":1,"sentAt":0}', "FormatError",
                "Bad chunk size")
    with_header("qvf-size-huge.qvf", '{"name":"a","size":1099511627776,"chunk":16777216,"sentAt":0}',
                "FormatError", "Truncated .qvf body")
    with_header("qvf-name-number.qvf", '{"name":7,"size":200,"chunk":64,"sentAt":0}', "FormatError",
                "name: expected a string")
    with_header("qvf-header-array.qvf", '[1,2]', "FormatError", "sealed header: expected an object")
    with_header("qvf-sent-at.qvf", '{"name":"a","size":200,"chunk":64,"sentAt":8640000000000001}', "TimeRangeError",
                "sentAt: time out of range")
    # A reader given another chunk size than the writer's fails at the first chunk.
    other = qvf_header("a", len(data), 0, chunk=100)
    mixed = qvf_bytes(alice, [bob.address], data, other, chunk=64)
    qbroken("qvf-other-chunk-size.qvf", mixed, "AuthenticationError", "Authentication failed")

    empty = qvf_bytes(alice, [alice.address], b"", qvf_header("empty", 0, 0))
    put("qvf-empty.qvf", empty, kind="qvf", valid=True, reader="alice")

    with open(os.path.join(folder, "cases.json"), "w") as f:
        json.dump({"alice": seed_of(0xA1).hex(), "bob": seed_of(0xB2).hex(), "cases": cases}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    if sys.argv[1] == "fixtures":
        write_fixtures(sys.argv[2])
    else:
        results = []
        for op in json.load(sys.stdin):
            try:
                results.append(run(op))
            except Exception as e:  # the test reports it
                results.append({"error": "%s: %s" % (type(e).__name__, e)})
        print(json.dumps(results))
