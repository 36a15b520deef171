# Decodes each hex line of CBOR with cbor2: whether its canonical re-encoding is
# the same bytes, and the value as compact JSON (bytes as "h:<hex>").
import json
import sys

import cbor2


def plain(value):
    if isinstance(value, bytes):
        return "h:" + value.hex()
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plain(v) for v in value]
    return value


for line in sys.stdin.read().split():
    raw = bytes.fromhex(line)
    value = cbor2.loads(raw)
    same = cbor2.dumps(value, canonical=True) == raw
    print(("canonical " if same else "NOT-CANONICAL ") + json.dumps(plain(value), separators=(",", ":")))
