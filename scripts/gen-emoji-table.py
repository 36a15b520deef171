#!/usr/bin/python3
"""Writes mosswick/src/emoji/emoji_catalogue_table.inc, the compiled-in emoji catalogue.

Sources (Debian packages, see scripts/install-deps):
  unicode-data        /usr/share/unicode/emoji/emoji-test.txt: which emoji, their order,
                      group, English name and skin-toned forms;
  unicode-cldr-core   /usr/share/unicode/cldr/common/annotations{,Derived}/<lang>.xml:
                      keywords in English, Russian, Spanish, French and Portuguese.

Only fully-qualified emoji without a skin-tone modifier are listed; the skin-toned forms
are attached to their plain emoji. The build never runs this: run it once after a data
update and commit the result:

    /usr/bin/python3 scripts/gen-emoji-table.py
"""
import os
import sys
import xml.etree.ElementTree as ET

EMOJI_TEST = "/usr/share/unicode/emoji/emoji-test.txt"
CLDR = "/usr/share/unicode/cldr/common"
LANGUAGES = ["en", "ru", "es", "fr", "pt"]
MODIFIERS = [0x1F3FB, 0x1F3FC, 0x1F3FD, 0x1F3FE, 0x1F3FF]
VS16 = 0xFE0F

# The catalogue's categories in its own order; people share the smileys.
CATEGORY_OF_GROUP = {
    "Smileys & Emotion": "smileys",
    "People & Body": "smileys",
    "Animals & Nature": "animals",
    "Food & Drink": "foods",
    "Activities": "activities",
    "Travel & Places": "travel",
    "Objects": "objects",
    "Symbols": "symbols",
    "Flags": "flags",
}
CATEGORY_ORDER = ["smileys", "animals", "foods", "activities", "travel", "objects", "symbols", "flags"]


def fail(message):
    sys.exit("gen-emoji-table: " + message)


def plain_key(text):
    """The text without variation selector 16 and skin-tone modifiers: how the
    annotations name an emoji, and how a toned form finds its plain emoji."""
    return "".join(c for c in text if ord(c) != VS16 and ord(c) not in MODIFIERS)


def read_emoji_test():
    if not os.path.exists(EMOJI_TEST):
        fail("missing " + EMOJI_TEST + " (install unicode-data)")
    version = None
    group = None
    plain = []  # (category, emoji, name) in file order
    toned = []  # toned emoji in file order
    with open(EMOJI_TEST, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("# Version:"):
                version = line.split(":", 1)[1].strip()
            if line.startswith("# group:"):
                group = line.split(":", 1)[1].strip()
                continue
            if not line or line.startswith("#"):
                continue
            codes, rest = line.split(";", 1)
            status, comment = rest.split("#", 1)
            if status.strip() != "fully-qualified" or group == "Component":
                continue
            if group not in CATEGORY_OF_GROUP:
                fail("unknown group " + repr(group))
            points = [int(c, 16) for c in codes.split()]
            emoji = "".join(chr(p) for p in points)
            # The comment is "<emoji> E<version> <name>".
            parts = comment.strip().split(" ", 2)
            if len(parts) != 3 or parts[0] != emoji or not parts[1].startswith("E"):
                fail("unexpected line " + repr(line))
            if any(p in MODIFIERS for p in points):
                toned.append(emoji)
            else:
                plain.append((CATEGORY_OF_GROUP[group], emoji, parts[2]))
    return version, plain, toned


def read_annotations(lang):
    """Keyword text (" | "-separated) per plain key: the keywords and, where they lack
    it, the emoji's name in that language. The hand-written file first, the derived one
    (sequences, flags) for what it lacks, so that a flag is found by its country."""
    keywords = {}
    names = {}
    for folder in ("annotations", "annotationsDerived"):
        path = os.path.join(CLDR, folder, lang + ".xml")
        if not os.path.exists(path):
            fail("missing " + path + " (install unicode-cldr-core)")
        root = ET.parse(path).getroot()
        for node in root.iter("annotation"):
            if node.text is None:
                continue
            pieces = [p.strip() for p in node.text.split("|")]
            pieces = [p for p in pieces if p and p != "↑↑↑"]
            key = plain_key(node.get("cp"))
            target = names if node.get("type") == "tts" else keywords
            if pieces and key not in target:
                target[key] = pieces
    texts = {}
    for key in set(keywords) | set(names):
        pieces = list(keywords.get(key, []))
        for name in names.get(key, []):
            if name not in pieces:
                pieces.append(name)
        texts[key] = " | ".join(pieces)
    return texts


def cldr_version():
    # ElementTree does not apply the DTD's fixed attribute, so read it from the DTD.
    with open(os.path.join(CLDR, "dtd", "ldml.dtd"), encoding="utf-8") as f:
        for line in f:
            if "cldrVersion" in line and "#FIXED" in line:
                return line.split('"')[1]
    return "?"


def literal(text):
    """A C++ narrow string literal holding the text in UTF-8."""
    out = []
    for c in text:
        p = ord(c)
        if c in '"\\':
            out.append("\\" + c)
        elif p < 0x20 or p == 0x7F:
            fail("control character in " + repr(text))
        elif p < 0x80:
            out.append(c)
        elif p >= 0x2000 or p in (0x200D, 0xFE0F, 0x20E3):
            # Emoji, joiners and selectors as escapes, so the file shows no invisible text.
            out.append("\\U%08X" % p if p > 0xFFFF else "\\u%04X" % p)
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def main():
    version, plain, toned = read_emoji_test()
    annotations = {lang: read_annotations(lang) for lang in LANGUAGES}

    seen = set()
    by_key = {}
    for _, emoji, _ in plain:
        if emoji in seen:
            fail("emoji listed twice: " + repr(emoji))
        seen.add(emoji)
        key = plain_key(emoji)
        if key in by_key:
            fail("two plain emoji share the key of " + repr(emoji))
        by_key[key] = emoji

    # Toned forms by their plain emoji; the uniform form of each tone (every modifier
    # the same) is what applying one tone gives.
    has_tone = set()
    uniform = {}
    for emoji in toned:
        base = by_key.get(plain_key(emoji))
        if base is None:
            continue  # a mixed form with no plain emoji of its own (handshake halves)
        has_tone.add(base)
        mods = [ord(c) for c in emoji if ord(c) in MODIFIERS]
        if len(set(mods)) == 1:
            uniform.setdefault(base, {})[MODIFIERS.index(mods[0])] = emoji

    rows = []
    for category in CATEGORY_ORDER:
        for cat, emoji, name in plain:
            if cat != category:
                continue
            key = plain_key(emoji)
            texts = []
            for lang in LANGUAGES:
                text = annotations[lang].get(key)
                texts.append(literal(text) if text else "nullptr")
            forms = uniform.get(emoji, {})
            if emoji in has_tone and len(forms) == len(MODIFIERS):
                tones = literal(" ".join(forms[i] for i in range(len(MODIFIERS))))
            else:
                tones = "nullptr"
            rows.append("    {EmojiCategory::%s, %s, %s, %s, %s, %s}," % (
                category, literal(emoji), literal(name), "true" if emoji in has_tone else "false",
                ", ".join(texts), tones))

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_path = os.path.join(root, "mosswick", "src", "emoji", "emoji_catalogue_table.inc")
    header = [
        "// Generated by scripts/gen-emoji-table.py from Debian's unicode-data (emoji-test.txt, Emoji %s)" % version,
        "// and unicode-cldr-core (annotations, CLDR %s). Do not edit." % cldr_version(),
        "// Each row: category, emoji, English name, takes a skin tone, keywords in en ru es fr pt",
        "// (\" | \"-separated, the name last where the keywords lack it, nullptr where the data has",
        "// none), the five one-tone forms light to dark.",
    ]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(header + rows) + "\n")
    print("gen-emoji-table: %d emoji, %d take a skin tone -> %s" % (len(rows), len(has_tone), out_path))


main()
