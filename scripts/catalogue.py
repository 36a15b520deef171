#!/usr/bin/env python3
"""The message catalogue's tables and the C++ made from them.

The tables live in app/generated/catalogue/: one <language>.json per language
(key -> text, or key -> {form: text} for plurals), parameters.json, which
gives the values of every key that takes any, and aliases.json, second names
under which some keys are also reached. See the README there.

    catalogue.py check    [--tables DIR]            validate the tables
    catalogue.py generate [--tables DIR] --out DIR  validate, then write the C++
    catalogue.py add      [--tables DIR] FILE...    merge new keys from bulk files
    catalogue.py format   [--tables DIR]            rewrite the tables in canonical form

A bulk file holds whole keys, each with its parameters (if any) and its text in
every language:

    {"vaultRecordsCount": {"parameters": {"recordCount": "count"},
                           "en": {"one": "{recordCount} record", "other": "{recordCount} records"},
                           "ru": {...}, ...}}

Only the standard library is used: the build runs this with the interpreter CMake finds.
"""

import argparse
import json
import os
import re
import sys

LANGUAGES = ("ar", "bn", "en", "es", "fa", "fr", "pt", "ru", "tr")
SOURCE_LANGUAGE = "en"
FORMS = ("zero", "one", "two", "few", "many", "other")
PARAMETERS_FILE = "parameters.json"
ALIASES_FILE = "aliases.json"
TYPES = ("text", "integer", "count")
OPTIONAL = "optional"

# Invisible characters that change how a text reads; the tables spell them as
# \\u escapes so that a reviewer can see them.
VISIBLE_ESCAPES = {0x00A0, 0x061C, 0x200B, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x202F,
                   0x2060, 0x2066, 0x2067, 0x2068, 0x2069, 0xFEFF}

CPP_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield
decltype default delete do double dynamic_cast else enum explicit export extern false float for friend goto if
inline int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public
register reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch
template this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
wchar_t while xor xor_eq""".split())
# Members of the catalogue class itself, which no key may shadow.
RESERVED_KEYS = {"canonicalLocale", "of", "delegate", "AppLocalizations"}


class CatalogueError(Exception):
    pass


# ---------------------------------------------------------------- plural rules

def plural_category(language, n):
    """CLDR plural category of a whole number n >= 0 in one of the nine languages."""
    if language == "ar":
        r = n % 100
        if n == 0:
            return "zero"
        if n == 1:
            return "one"
        if n == 2:
            return "two"
        if 3 <= r <= 10:
            return "few"
        if 11 <= r <= 99:
            return "many"
        return "other"
    if language in ("bn", "fa"):
        return "one" if n in (0, 1) else "other"
    if language in ("en", "tr"):
        return "one" if n == 1 else "other"
    if language == "es":
        if n == 1:
            return "one"
        return "many" if n != 0 and n % 1000000 == 0 else "other"
    if language in ("fr", "pt"):
        if n in (0, 1):
            return "one"
        return "many" if n != 0 and n % 1000000 == 0 else "other"
    if language == "ru":
        if n % 10 == 1 and n % 100 != 11:
            return "one"
        if 2 <= n % 10 <= 4 and not 12 <= n % 100 <= 14:
            return "few"
        return "many"
    raise CatalogueError(f"no plural rules for language {language!r}")


def choose_form(language, n, forms):
    """The form a plural message with `forms` shows for n (the rule the C++ follows too)."""
    exact = {0: "zero", 1: "one", 2: "two"}.get(n)
    if exact in forms:
        return exact
    category = plural_category(language, n)
    if category == "two" and "two" not in forms:
        category = "few"
    return category if category in forms else "other"


# Every category of the nine languages repeats within the last two digits, apart
# from the multiples of a million; these counts reach every form that can be reached.
SAMPLE_COUNTS = list(range(0, 1200)) + [1000000, 2000000, 1000001, 1000021, 1000102]


def forms_reached(language, forms):
    """form -> the sample counts that select it."""
    reached = {form: [] for form in forms}
    for n in SAMPLE_COUNTS:
        reached[choose_form(language, n, forms)].append(n)
    return reached


# ---------------------------------------------------------------- reading

def reject_duplicates(pairs):
    result = {}
    for key, value in pairs:
        if key in result:
            raise CatalogueError(f"duplicate key {key!r}")
        result[key] = value
    return result


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f, object_pairs_hook=reject_duplicates)
    except CatalogueError as e:
        raise CatalogueError(f"{path}: {e}") from None
    except (OSError, ValueError) as e:
        raise CatalogueError(f"{path}: {e}") from None


def read_tables(tables_dir):
    parameters = read_json(os.path.join(tables_dir, PARAMETERS_FILE))
    texts = {lang: read_json(os.path.join(tables_dir, f"{lang}.json")) for lang in LANGUAGES}
    aliases_path = os.path.join(tables_dir, ALIASES_FILE)
    aliases = read_json(aliases_path) if os.path.exists(aliases_path) else {}
    return parameters, texts, aliases


# ---------------------------------------------------------------- checking

PLACEHOLDER = re.compile(r"\{\{|\}\}|\{([A-Za-z_][A-Za-z0-9_]*)\}|[{}]")


def parse_text(text):
    """A text as a list of segments: str for fixed text, ("param", name) for a placeholder.
    "{{" and "}}" stand for literal braces; any other brace is an error."""
    segments = []
    fixed = []
    pos = 0
    for m in PLACEHOLDER.finditer(text):
        fixed.append(text[pos:m.start()])
        pos = m.end()
        token = m.group(0)
        if token in ("{{", "}}"):
            fixed.append(token[0])
        elif m.group(1):
            if "".join(fixed):
                segments.append("".join(fixed))
            fixed = []
            segments.append(("param", m.group(1)))
        else:
            raise ValueError(f"stray {token!r} at {m.start()} (write {token * 2} for a literal brace)")
    fixed.append(text[pos:])
    if "".join(fixed):
        segments.append("".join(fixed))
    return segments


def parse_signature(key, spec):
    """parameters.json entry -> list of (name, type, optional)."""
    if not isinstance(spec, dict) or not spec:
        raise CatalogueError(f"{PARAMETERS_FILE}: {key}: expected an object of parameter name -> type")
    result = []
    for name, declared in spec.items():
        if not isinstance(declared, str):
            raise CatalogueError(f"{PARAMETERS_FILE}: {key}.{name}: the type must be a text")
        words = [w.strip() for w in declared.split(",")]
        kind, modifiers = words[0], words[1:]
        if kind not in TYPES or any(m != OPTIONAL for m in modifiers):
            raise CatalogueError(f"{PARAMETERS_FILE}: {key}.{name}: unknown type {declared!r} "
                                 f"(one of {', '.join(TYPES)}, optionally followed by \", {OPTIONAL}\")")
        if not re.fullmatch(r"[a-z][A-Za-z0-9]*", name) or name in CPP_KEYWORDS:
            raise CatalogueError(f"{PARAMETERS_FILE}: {key}.{name}: not a usable parameter name")
        result.append((name, kind, OPTIONAL in modifiers))
    counts = [i for i, (_, kind, _) in enumerate(result) if kind == "count"]
    if counts and counts != [0]:
        raise CatalogueError(f"{PARAMETERS_FILE}: {key}: a plural has one count, and it comes first")
    # An optional count still chooses the form; its texts may all leave the number out.
    return result


def usable_name(name):
    return bool(re.fullmatch(r"[a-z][A-Za-z0-9]*", name)) and name not in CPP_KEYWORDS and name not in RESERVED_KEYS


def check_aliases(aliases, keys):
    """aliases.json: alias -> key. Each alias is one more name of an existing key's text."""
    problems = []
    if not isinstance(aliases, dict):
        return [f"{ALIASES_FILE}: expected an object of alias -> key"]
    lowered = {key.lower(): key for key in keys}
    for alias, key in aliases.items():
        where = f"{ALIASES_FILE}: {alias}"
        if not usable_name(alias):
            problems.append(f"{where}: not a usable key name")
        elif alias.lower() in lowered:
            problems.append(f"{where}: is already a key ({lowered[alias.lower()]})")
        elif not isinstance(key, str) or key not in keys:
            problems.append(f"{where}: names {key!r}, which is not a key of {SOURCE_LANGUAGE}.json")
    seen = {}
    for alias in aliases:
        if alias.lower() in seen:
            problems.append(f"{ALIASES_FILE}: {alias} and {seen[alias.lower()]} differ only in letter case")
        seen[alias.lower()] = alias
    return problems


def check(parameters, texts, aliases=None):
    """Validates the tables; returns the model the generator writes, or raises
    CatalogueError listing every problem found."""
    problems = []
    keys = list(texts[SOURCE_LANGUAGE].keys())
    key_set = set(keys)

    for key in keys:
        if not usable_name(key):
            problems.append(f"{SOURCE_LANGUAGE}: {key!r} is not a usable key name")
    problems += check_aliases(aliases or {}, key_set)
    lowered = {}
    for key in keys:
        if key.lower() in lowered:
            problems.append(f"{SOURCE_LANGUAGE}: {key} and {lowered[key.lower()]} differ only in letter case")
        lowered[key.lower()] = key

    signatures = {}
    for key, spec in parameters.items():
        if key not in key_set:
            problems.append(f"{PARAMETERS_FILE}: {key} is not a key of {SOURCE_LANGUAGE}.json")
            continue
        try:
            signatures[key] = parse_signature(key, spec)
        except CatalogueError as e:
            problems.append(str(e))

    for lang in LANGUAGES:
        table = texts[lang]
        if not isinstance(table, dict):
            problems.append(f"{lang}.json: expected an object of key -> text")
            continue
        for key in keys:
            if key not in table:
                problems.append(f"{lang}: missing key {key}")
        for key in table:
            if key not in key_set:
                problems.append(f"{lang}: {key} is not a key of {SOURCE_LANGUAGE}.json")

    if problems:
        raise CatalogueError("\n".join(problems))

    model = []
    for key in keys:
        signature = signatures.get(key, [])
        declared = {name: (kind, optional) for name, kind, optional in signature}
        plural = bool(signature) and signature[0][1] == "count"
        entry = {"key": key, "signature": signature, "plural": plural, "texts": {}}
        for lang in LANGUAGES:
            value = texts[lang][key]
            where = f"{lang}: {key}"
            if plural:
                if not isinstance(value, dict):
                    problems.append(f"{where}: a plural needs an object of forms ({', '.join(FORMS)})")
                    continue
                unknown = [f for f in value if f not in FORMS]
                if unknown:
                    problems.append(f"{where}: unknown plural form {', '.join(unknown)}")
                    continue
                if "other" not in value:
                    problems.append(f"{where}: a plural needs the form other")
                    continue
                reached = forms_reached(lang, value.keys())
                parsed = {}
                for form in FORMS:
                    if form not in value:
                        continue
                    segments = check_text(where + "." + form, value[form], declared, problems)
                    if segments is None:
                        continue
                    parsed[form] = segments
                    if not reached[form] and form != "other":
                        problems.append(f"{where}.{form}: no count ever selects this form in {lang}")
                    # A form that many numbers reach must say which one; one that only an
                    # exact 0, 1 or 2 reaches may leave the count out.
                    count_name, _, count_optional = signature[0]
                    many = form == "other" or any(n > 2 for n in reached[form])
                    if many and not count_optional and ("param", count_name) not in segments:
                        problems.append(f"{where}.{form}: lacks {{{count_name}}}, though this form serves "
                                        f"many counts ({', '.join(map(str, reached[form][:4]))}, …)")
                entry["texts"][lang] = parsed
            else:
                if not isinstance(value, str):
                    problems.append(f"{where}: expected a text")
                    continue
                segments = check_text(where, value, declared, problems)
                if segments is None:
                    continue
                for name, (kind, optional) in declared.items():
                    if not optional and ("param", name) not in segments:
                        problems.append(f"{where}: lacks {{{name}}}")
                entry["texts"][lang] = segments
        model.append(entry)

    if problems:
        raise CatalogueError("\n".join(problems))
    return model


def check_text(where, text, declared, problems):
    if not isinstance(text, str):
        problems.append(f"{where}: expected a text")
        return None
    if not text:
        problems.append(f"{where}: empty text")
        return None
    try:
        segments = parse_text(text)
    except ValueError as e:
        problems.append(f"{where}: {e}")
        return None
    for segment in segments:
        if isinstance(segment, tuple) and segment[1] not in declared:
            problems.append(f"{where}: adds {{{segment[1]}}}, which the key does not take")
            return None
    return segments


# ---------------------------------------------------------------- writing the tables

def json_string(text):
    out = json.dumps(text, ensure_ascii=False)
    return "".join(f"\\u{ord(c):04x}" if ord(c) in VISIBLE_ESCAPES else c for c in out)


def sort_keys(keys):
    return sorted(keys, key=lambda k: (k.lower(), k))


def dump_texts(table):
    lines = []
    for key in sort_keys(table):
        value = table[key]
        if isinstance(value, dict):
            forms = [f for f in FORMS if f in value] + [f for f in value if f not in FORMS]
            inner = ",\n".join(f"    {json_string(f)}: {json_string(value[f])}" for f in forms)
            lines.append(f"  {json_string(key)}: {{\n{inner}\n  }}")
        else:
            lines.append(f"  {json_string(key)}: {json_string(value)}")
    return "{\n" + ",\n".join(lines) + "\n}\n"


def dump_parameters(parameters):
    lines = []
    for key in sort_keys(parameters):
        inner = ", ".join(f"{json_string(n)}: {json_string(t)}" for n, t in parameters[key].items())
        lines.append(f"  {json_string(key)}: {{{inner}}}")
    return "{\n" + ",\n".join(lines) + "\n}\n"


def write_file(path, content):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(content)
    os.replace(tmp, path)


def write_file_if_changed(path, content):
    # An unchanged file keeps its time, so the build compiles nothing again for a
    # change to the tables that leaves a file's text as it was.
    try:
        with open(path, encoding="utf-8", newline="") as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    write_file(path, content)


def dump_aliases(aliases):
    lines = [f"  {json_string(alias)}: {json_string(aliases[alias])}" for alias in sort_keys(aliases)]
    return "{\n" + ",\n".join(lines) + "\n}\n" if lines else "{}\n"


def write_tables(tables_dir, parameters, texts, aliases=None):
    write_file(os.path.join(tables_dir, PARAMETERS_FILE), dump_parameters(parameters))
    for lang in LANGUAGES:
        write_file(os.path.join(tables_dir, f"{lang}.json"), dump_texts(texts[lang]))
    if aliases:
        write_file(os.path.join(tables_dir, ALIASES_FILE), dump_aliases(aliases))


def merge_bulk(parameters, texts, bulk, replace, origin):
    for key, entry in bulk.items():
        if not isinstance(entry, dict):
            raise CatalogueError(f"{origin}: {key}: expected an object with the parameters and the nine texts")
        extra = [k for k in entry if k not in LANGUAGES and k != "parameters"]
        if extra:
            raise CatalogueError(f"{origin}: {key}: unknown member {', '.join(extra)}")
        if key in texts[SOURCE_LANGUAGE] and not replace:
            raise CatalogueError(f"{origin}: {key} is already in the catalogue (use --replace to change it)")
        missing = [lang for lang in LANGUAGES if lang not in entry]
        if missing:
            raise CatalogueError(f"{origin}: {key}: missing language {', '.join(missing)}")
        parameters.pop(key, None)
        if "parameters" in entry:
            parameters[key] = entry["parameters"]
        for lang in LANGUAGES:
            texts[lang][key] = entry[lang]


# ---------------------------------------------------------------- generating C++

def cpp_string(text):
    out = ['u"']
    for c in text:
        o = ord(c)
        if c == '"':
            out.append('\\"')
        elif c == "\\":
            out.append("\\\\")
        elif c == "\n":
            out.append("\\n")
        elif o < 0x20 or o == 0x7F:
            out.append(f"\\{o:03o}")  # octal: never runs into the next character
        elif o in VISIBLE_ESCAPES or 0x200B <= o <= 0x200F:
            out.append(f"\\u{o:04X}")
        elif o > 0xFFFF:
            out.append(f"\\U{o:08X}")
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def comment_text(text):
    shown = text.replace("\\", "\\\\").replace("\n", "\\n")
    return f'"{shown}"'


CLASS_NAMES = {lang: "AppLocalizations" + lang.capitalize() for lang in LANGUAGES}
HEADER_NOTE = "// Generated by scripts/catalogue.py from app/generated/catalogue/. Do not edit: change the tables."


def cpp_parameters(signature):
    out = []
    for name, kind, _ in signature:
        out.append(f"const QString& {name}" if kind == "text" else f"std::int64_t {name}")
    return ", ".join(out)


def cpp_values(signature):
    out = []
    for name, kind, _ in signature:
        out.append(name if kind == "text" else f"QString::number({name})")
    return "{" + ", ".join(out) + "}"


def describe(entry):
    english = entry["texts"][SOURCE_LANGUAGE]
    if entry["plural"]:
        return "; ".join(f"{form}: {comment_text(render(segments))}" for form, segments in english.items())
    return comment_text(render(english))


def render(segments):
    return "".join(p if isinstance(p, str) else "{" + p[1] + "}" for p in segments)


def alias_entries(model, aliases):
    """(alias, entry of its key) in alias order."""
    by_key = {e["key"]: e for e in model}
    return [(alias, by_key[aliases[alias]]) for alias in sort_keys(aliases or {})]


def generate_header(model, aliases=None):
    plain = [e for e in model if not e["signature"]]
    formatted = [e for e in model if e["signature"]]
    out = [HEADER_NOTE, "#pragma once", "",
           "#include <QList>", "#include <QString>", "#include <QStringList>", "#include <QVariant>", "",
           "#include <cstddef>", "#include <cstdint>", "#include <memory>", "#include <utility>", "",
           "class QObject;", "", "namespace app {", "",
           "class AppLocalizations;", "",
           "namespace detail {", "struct CatalogueTable;", "class AppLocalizationsDelegate;", "",
           "// Every key of the catalogue by name, in table order. For tests and tools only:",
           "// screens call the members, never a key by its name.",
           "[[nodiscard]] QStringList catalogueKeys();",
           "// The text of `key` with `values` (integers for counts and whole numbers, texts",
           "// otherwise) in the key's order; a null text for an unknown key or wrong values.",
           "[[nodiscard]] QString catalogueText(const AppLocalizations& catalogue, const QString& key,",
           "                                    const QVariantList& values = {});",
           "// Second names of keys, as (alias, key) in alias order; catalogueText takes them too.",
           "[[nodiscard]] QList<std::pair<QString, QString>> catalogueAliases();",
           "} // namespace detail", "",
           "// The message catalogue of one language: a member per key, a plain text as a",
           "// property and a text with values as an operation taking them in order. An",
           "// instance holds only its locale and its language's constant table.",
           "class AppLocalizations",
           "{",
           "public:",
           "    AppLocalizations(const AppLocalizations&) = delete;",
           "    AppLocalizations& operator=(const AppLocalizations&) = delete;",
           "    virtual ~AppLocalizations();",
           "",
           "    // The bare language code (\"ar\" … \"tr\") under which plural forms are chosen.",
           "    [[nodiscard]] const QString& canonicalLocale() const noexcept { return _canonicalLocale; }",
           "",
           "    // The catalogue of the nearest localizations scope at or above `context`;",
           "    // throws MissingLocalizationsError when there is none (a programming error).",
           "    [[nodiscard]] static std::shared_ptr<const AppLocalizations> of(const QObject* context);",
           "    [[nodiscard]] static const detail::AppLocalizationsDelegate& delegate();",
           ""]
    for e in plain:
        out.append(f"    // {describe(e)}")
        out.append(f"    [[nodiscard]] QString {e['key']}() const;")
    out.append("")
    for e in formatted:
        out.append(f"    // {describe(e)}")
        out.append(f"    [[nodiscard]] QString {e['key']}({cpp_parameters(e['signature'])}) const;")
    entries = alias_entries(model, aliases)
    if entries:
        out += ["", "    // Second names: each returns exactly the text of the key it names."]
    for alias, e in entries:
        out.append(f"    // The text of {e['key']}.")
        out.append(f"    [[nodiscard]] QString {alias}({cpp_parameters(e['signature'])}) const;")
    out += ["",
            "protected:",
            "    AppLocalizations(QString canonicalLocale, const detail::CatalogueTable& table);",
            "",
            "private:",
            "    QString _canonicalLocale;",
            "    const detail::CatalogueTable* _table;",
            "};", ""]
    for lang in LANGUAGES:
        out += [f"class {CLASS_NAMES[lang]} final : public AppLocalizations",
                "{", "public:", f"    {CLASS_NAMES[lang]}();", "};", ""]
    out += ["} // namespace app", ""]
    return "\n".join(out)


def generate_members(model, aliases=None):
    plain_index = {}
    message_index = {}
    plural_index = {}
    for e in model:
        if not e["signature"]:
            plain_index[e["key"]] = len(plain_index)
        elif e["plural"]:
            plural_index[e["key"]] = len(plural_index)
        else:
            message_index[e["key"]] = len(message_index)
    out = [HEADER_NOTE,
           '#include "app/generated/app_localizations.h"', "",
           '#include "app/generated/catalogue_table.h"', "",
           "#include <array>", "#include <utility>", "",
           "namespace app {", "",
           "AppLocalizations::AppLocalizations(QString canonicalLocale, const detail::CatalogueTable& table)",
           "    : _canonicalLocale(std::move(canonicalLocale))", "    , _table(&table)", "{", "}", "",
           "AppLocalizations::~AppLocalizations() = default;", ""]
    for e in model:
        key, sig = e["key"], e["signature"]
        if not sig:
            body = f"return detail::plainText(*_table, {plain_index[key]});"
            out.append(f"QString AppLocalizations::{key}() const\n{{\n    {body}\n}}\n")
        elif e["plural"]:
            body = (f"return detail::formatPlural(*_table, _canonicalLocale, {plural_index[key]}, {sig[0][0]}, "
                    f"{cpp_values(sig)});")
            out.append(f"QString AppLocalizations::{key}({cpp_parameters(sig)}) const\n{{\n    {body}\n}}\n")
        else:
            body = f"return detail::formatMessage(*_table, {message_index[key]}, {cpp_values(sig)});"
            out.append(f"QString AppLocalizations::{key}({cpp_parameters(sig)}) const\n{{\n    {body}\n}}\n")

    entries = alias_entries(model, aliases)
    for alias, e in entries:
        sig = e["signature"]
        args = ", ".join(name for name, _, _ in sig)
        out.append(f"QString AppLocalizations::{alias}({cpp_parameters(sig)}) const\n{{\n"
                   f"    return {e['key']}({args});\n}}\n")

    # The by-name access for tests and tools.
    out += ["namespace detail {", "namespace {", "",
            "using Caller = QString (*)(const AppLocalizations&, const QVariantList&);", "",
            "bool isInteger(const QVariant& value)", "{",
            "    switch (value.metaType().id()) {",
            "    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:",
            "        return true;",
            "    default:", "        return false;", "    }", "}", "",
            "const std::array<std::pair<const char16_t*, Caller>, %d> kCallers{{" % len(model)]
    for e in model:
        key, sig = e["key"], e["signature"]
        checks = [f"values.size() == {len(sig)}"]
        args = []
        for i, (name, kind, _) in enumerate(sig):
            if kind == "text":
                checks.append(f"values[{i}].metaType().id() == QMetaType::QString")
                args.append(f"values[{i}].toString()")
            else:
                checks.append(f"isInteger(values[{i}])")
                args.append(f"values[{i}].toLongLong()")
        call = f"c.{key}({', '.join(args)})" if sig else f"c.{key}()"
        cond = " && ".join(checks)
        out.append(f"    {{u\"{key}\", [](const AppLocalizations& c, const QVariantList& values) "
                   f"{{ return {cond} ? {call} : QString(); }}}},")
    out += ["}};", ""]
    out.append("const std::array<std::pair<const char16_t*, const char16_t*>, %d> kAliases{{" % len(entries))
    for alias, e in entries:
        out.append(f"    {{u\"{alias}\", u\"{e['key']}\"}},")
    out += ["}};", "", "} // namespace", "",
            "QList<std::pair<QString, QString>> catalogueAliases()", "{",
            "    QList<std::pair<QString, QString>> aliases;",
            "    for (const auto& [alias, key] : kAliases)",
            "        aliases.append({QString::fromUtf16(alias), QString::fromUtf16(key)});",
            "    return aliases;", "}", "",
            "QStringList catalogueKeys()", "{", "    QStringList keys;",
            "    keys.reserve(static_cast<qsizetype>(kCallers.size()));",
            "    for (const auto& entry : kCallers)",
            "        keys.append(QString::fromUtf16(entry.first));", "    return keys;", "}", "",
            "QString catalogueText(const AppLocalizations& catalogue, const QString& key, const QVariantList& values)",
            "{",
            "    QStringView name = key;",
            "    for (const auto& [alias, target] : kAliases) {",
            "        if (name == QStringView(alias))",
            "            name = QStringView(target);",
            "    }",
            "    for (const auto& entry : kCallers) {",
            "        if (name == QStringView(entry.first))",
            "            return entry.second(catalogue, values);",
            "    }",
            "    return {};", "}", "",
            "} // namespace detail", "} // namespace app", ""]
    return "\n".join(out)


def generate_language(model, lang):
    plain, segments, messages, plurals = [], [], [], []

    def add_message(parsed, names):
        first = len(segments)
        for p in parsed:
            if isinstance(p, str):
                segments.append(f"    {{-1, text({cpp_string(p)})}},")
            else:
                segments.append(f"    {{{names.index(p[1])}, {{}}}},")
        messages.append((first, len(parsed)))
        return len(messages) - 1

    plural_entries = []
    for e in model:
        if not e["signature"]:
            plain.append(f"    text({cpp_string(e['texts'][lang][0] if e['texts'][lang] else '')}), // {e['key']}")
    for e in model:
        if e["signature"] and not e["plural"]:
            names = [n for n, _, _ in e["signature"]]
            add_message(e["texts"][lang], names)
            messages[-1] += (e["key"],)
    for e in model:
        if e["plural"]:
            names = [n for n, _, _ in e["signature"]]
            indexes = []
            for form in FORMS:
                if form in e["texts"][lang]:
                    indexes.append(str(add_message(e["texts"][lang][form], names)))
                    messages[-1] += (f"{e['key']}.{form}",)
                else:
                    indexes.append("-1")
            plural_entries.append(f"    {{{{{', '.join(indexes)}}}}}, // {e['key']}")

    def or_dummy(rows, dummy):
        return rows if rows else [dummy]

    message_rows = [f"    {{{first}, {count}}}, // {name}" for first, count, name in messages]
    out = [HEADER_NOTE,
           '#include "app/generated/app_localizations.h"', "",
           '#include "app/generated/catalogue_table.h"', "",
           "namespace app {", "namespace {", "",
           "using detail::text;", "",
           "constexpr detail::TextRef kPlain[] = {"] + or_dummy(plain, "    {},") + ["};", "",
           "constexpr detail::MessageSegment kSegments[] = {"] + or_dummy(segments, "    {},") + ["};", "",
           "constexpr detail::MessageRange kMessages[] = {"] + or_dummy(message_rows, "    {},") + ["};", "",
           "constexpr detail::PluralForms kPlurals[] = {"] + or_dummy(plural_entries, "    {},") + ["};", "",
           "constexpr detail::CatalogueTable kTable{kPlain, kSegments, kMessages, kPlurals};", "",
           "} // namespace", "",
           f"{CLASS_NAMES[lang]}::{CLASS_NAMES[lang]}()",
           f"    : AppLocalizations(QStringLiteral(\"{lang}\"), kTable)",
           "{", "}", "", "} // namespace app", ""]
    return "\n".join(out)


def generated_files(out_dir):
    return [os.path.join(out_dir, "app_localizations.h"), os.path.join(out_dir, "app_localizations.cpp")] + [
        os.path.join(out_dir, f"app_localizations_{lang}.cpp") for lang in LANGUAGES]


def generate(model, out_dir, aliases=None):
    os.makedirs(out_dir, exist_ok=True)
    files = generated_files(out_dir)
    contents = [generate_header(model, aliases), generate_members(model, aliases)] + [generate_language(model, lang)
                                                                    for lang in LANGUAGES]
    for path, content in zip(files, contents):
        write_file_if_changed(path, content)


# ---------------------------------------------------------------- command line

def main(argv):
    default_tables = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "generated", "catalogue")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tables", default=default_tables, help="folder of the language tables")
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("check")
    gen = sub.add_parser("generate")
    gen.add_argument("--out", required=True, help="folder for the generated C++")
    add = sub.add_parser("add")
    add.add_argument("files", nargs="+", help="bulk files of new keys")
    add.add_argument("--replace", action="store_true", help="let a bulk file change keys that exist")
    sub.add_parser("format")
    args = parser.parse_args(argv)

    try:
        parameters, texts, aliases = read_tables(args.tables)
        if args.command == "add":
            for path in args.files:
                merge_bulk(parameters, texts, read_json(path), args.replace, path)
        model = check(parameters, texts, aliases)
        if args.command == "generate":
            generate(model, args.out, aliases)
        elif args.command in ("add", "format"):
            write_tables(args.tables, parameters, texts, aliases)
        print(f"catalogue: {len(model)} keys in {len(LANGUAGES)} languages", file=sys.stderr)
    except CatalogueError as e:
        print(f"catalogue: {e}".replace("\n", "\ncatalogue: "), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
