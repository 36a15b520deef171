# The independent peer of the passkey tests: run by tests/hollin/webauthn_test.cpp with
# the system Python, one JSON case a line on its standard input; prints "ok".
import base64, hashlib, io, json, sys
import cbor2
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551

def b64(b):
    return base64.urlsafe_b64encode(b).rstrip(b"=").decode()

def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)

def strict_cbor(data):
    fp = io.BytesIO(data)
    value = cbor2.CBORDecoder(fp).decode()
    if fp.read():
        raise SystemExit("trailing bytes after CBOR")
    return value

def check(ok, what):
    if not ok:
        raise SystemExit("mismatch: " + what)

for n, line in enumerate(sys.stdin):
    c = json.loads(line)
    seed = bytes.fromhex(c["seed"])
    rp = c["rpId"].strip().lower()
    site = ("%s/%d" % (rp, c["index"])).encode()
    hkdf = lambda info, size: HKDF(hashes.SHA256(), size, None, info + site).derive(seed)
    d = int.from_bytes(hkdf(b"quillvane/webauthn/v1/", 48), "big") % (N - 1) + 1
    public = ec.derive_private_key(d, ec.SECP256R1()).public_key()
    point = public.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    x, y = point[1:33], point[33:]
    cred = b"\x01" + hkdf(b"quillvane/webauthn-id/v1/", 16)
    where = " (case %d)" % n
    check(c["rpIdOut"] == rp, "relying party" + where)
    check(bytes.fromhex(c["scalar"]) == d.to_bytes(32, "big"), "scalar" + where)
    check(bytes.fromhex(c["x"]) == x and bytes.fromhex(c["y"]) == y, "public point" + where)
    check(bytes.fromhex(c["credentialId"]) == cred, "credential id" + where)
    check(c["credentialIdB64"] == b64(cred), "credential id text" + where)
    spki = public.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    check(bytes.fromhex(c["spki"]) == spki, "SubjectPublicKeyInfo" + where)

    cose_value = {1: 2, 3: -7, -1: 1, -2: x, -3: y}
    cose = bytes.fromhex(c["cose"])
    check(strict_cbor(cose) == cose_value, "COSE key content" + where)
    check(cbor2.dumps(cose_value, canonical=True) == cose, "COSE key encoding" + where)

    rp_hash = hashlib.sha256(rp.encode()).digest()
    aaguid = bytes.fromhex(c["aaguid"])
    auth = rp_hash + b"\x5d" + bytes(4) + aaguid + len(cred).to_bytes(2, "big") + cred + cose
    check(bytes.fromhex(c["attestationAuthData"]) == auth, "creation authenticator data" + where)
    att_bytes = bytes.fromhex(c["attestationObject"])
    att = strict_cbor(att_bytes)
    check(att == {"fmt": "none", "attStmt": {}, "authData": auth}, "attestation object content" + where)
    check(cbor2.dumps(att, canonical=True) == att_bytes, "attestation object encoding" + where)

    assertion = rp_hash + b"\x1d" + bytes(4)
    check(bytes.fromhex(c["assertionAuthData"]) == assertion, "assertion authenticator data" + where)
    client_hash = bytes.fromhex(c["clientDataHash"])
    signature = bytes.fromhex(c["signature"])
    public.verify(signature, assertion + client_hash, ec.ECDSA(hashes.SHA256()))  # raises when bad
    r, s = decode_dss_signature(signature)
    check(s <= N // 2, "low S" + where)
    check(encode_dss_signature(r, s) == signature, "DER form" + where)

    create = compact({"type": "webauthn.create", "challenge": c["challenge"], "origin": c["origin"],
                      "crossOrigin": False})
    get = compact({"type": "webauthn.get", "challenge": c["challenge"], "origin": c["origin"], "crossOrigin": False})
    check(c["clientDataCreate"] == create, "creation client data" + where)
    check(c["clientDataGet"] == get, "assertion client data" + where)
    head = {"id": b64(cred), "rawId": b64(cred), "type": "public-key", "authenticatorAttachment": "platform"}
    registration = dict(head, response={
        "clientDataJSON": b64(create.encode()), "attestationObject": b64(att_bytes),
        "authenticatorData": b64(auth), "publicKey": b64(spki), "publicKeyAlgorithm": -7,
        "transports": ["internal", "hybrid"]}, clientExtensionResults={"credProps": {"rk": True}})
    check(c["registrationJson"] == compact(registration), "registration response" + where)
    answer = dict(head, response={
        "clientDataJSON": b64(get.encode()), "authenticatorData": b64(assertion),
        "signature": b64(signature), "userHandle": c["userHandle"]}, clientExtensionResults={})
    check(c["assertionJson"] == compact(answer), "assertion response" + where)
print("ok")
