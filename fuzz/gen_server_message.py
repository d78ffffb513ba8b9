#!/usr/bin/env python3
"""Writes the server-message fuzz target's dictionary and one seed per message variant, both
read from the protocol headers, so that they stay in step with the messages.

    fuzz/gen_server_message.py            rewrite fuzz/corpus/server_message.dict and the gen-* seeds
    fuzz/gen_server_message.py --check    fail when either is out of date

The dictionary holds every message tag and every field name as a quoted JSON key, every enum
value as a quoted string, and the JSON punctuation the reader meets. A seed is the message in
object form with every field given a value of its type (a record's fields filled the same way,
one element in each list), so the fuzzer starts inside each variant's reader rather than having
to guess the tag, which the reader compares eight bytes at a time.
"""
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
HEADERS = ROOT / "zuvo-protocol" / "include" / "zuvo" / "protocol"
DICT = ROOT / "fuzz" / "corpus" / "server_message.dict"
SEEDS = ROOT / "fuzz" / "corpus" / "server_message"
PREFIX = "gen-"

STRUCT = re.compile(r"^struct (\w+)(?: : [^{]*)? \{\n(.*?)^\};", re.S | re.M)
ALT = re.compile(r"^    struct (\w+) \{\n(.*?)^    \};", re.S | re.M)
UNION = re.compile(r'union_info\{"\w+", "(\w+)"\}')
MACRO = re.compile(r"^#define (ZUVO_\w+)\(Name, Index, Tag\) *\\\n((?:.*\\\n)*.*)$", re.M)
VARIANTS = re.compile(r"\bmsg::(\w+)")
MEMBER = re.compile(r"^ +((?:[\w:]+)(?:<[\w:<>, ]+>)?) (\w+)(?: = [^;]*|\{\})?;(?: *//.*)?$", re.M)
FIELD = re.compile(r'\b(?:req|dflt|opt)\("(\w+)", &\w+::(\w+)')
TAG = re.compile(r'static constexpr std::string_view tag = "(\w*)";')
ENUM = re.compile(
    r"struct EnumTraits<(\w+)> \{.*?names\{(.*?)\};", re.S)

UUID = "0b7c4a8e-2f0e-4c39-9a55-3f1c8f6b1d2e"
SCALARS = {
    "std::string": "x",
    "Uuid": UUID,
    "Timestamp": "2026-12-01T10:00:00Z",
    "bool": True,
    "double": 1.5,
    "float": 1.5,
    "int": 1,
    "std::int32_t": 1,
    "std::int64_t": 1,
    "std::uint8_t": 1,
    "std::uint16_t": 1,
    "std::uint32_t": 1,
    "std::uint64_t": 1,
    "std::size_t": 1,
    "Bytes": "eA==",
    "Base64Bytes": "eA==",
    "boost::json::value": {"k": [1, "v", None]},
    "boost::json::object": {"k": 1},
}


def expand_macros(text):
    """Appends the records that a file declares with its message macros, written out."""
    for macro, body in MACRO.findall(text):
        lines = [line.rstrip().rstrip("\\").rstrip()[4:] for line in body.split("\n")]
        template = "\n".join(lines) + ";\n"
        for name, index, tag in re.findall(
                r"^%s\((\w+), (\d+), (\"\w+\")\);" % macro, text, re.M):
            text += "\n" + (template.replace("#Name", '"%s"' % name).replace("Name", name)
                             .replace("Index", index).replace("Tag", tag))
    return text


def read_headers():
    """Records by name: (members, fields, union tag key or None, first alternative's tag)."""
    records, enums, tags = {}, {}, []
    variants = set(VARIANTS.findall((HEADERS / "messages.hpp").read_text()))
    for path in sorted(HEADERS.rglob("*.hpp")):
        # Requests are what this side writes, not what the reader reads.
        if "request" in path.name or path.parent.name == "requests":
            continue
        text = expand_macros(path.read_text())
        for name, values in ENUM.findall(text):
            enums[name] = re.findall(r'"([^"]*)"', values)
        for name, body in STRUCT.findall(text):
            union = UNION.search(body)
            if union:
                # A tagged union: its alternatives are records of their own, with the tag
                # member's value naming the alternative; the seeds use the first.
                alts = ALT.findall(body)
                for alt, alt_body in alts:
                    alt_tag = TAG.search(alt_body).group(1)
                    records[name + "::" + alt] = (
                        {m: t for t, m in MEMBER.findall(alt_body)}, FIELD.findall(alt_body),
                        (union.group(1), alt_tag))
                records[name] = ({}, [], name + "::" + alts[0][0])
                continue
            tag = TAG.search(body)
            if tag and name in variants and "std::size_t index =" in body:
                # A message may share its name with the record it carries.
                name = "msg::" + name
                tags.append((tag.group(1), name))
            records[name] = ({m: t for t, m in MEMBER.findall(body)}, FIELD.findall(body), None)
    return records, enums, tags


def sample(type_name, records, enums, depth=0):
    t = type_name.replace("::zuvo::protocol::", "").replace("protocol::", "")
    inner = re.fullmatch(r"std::(optional|vector|map)<(.*)>", t)
    if inner:
        kind, arg = inner.groups()
        if kind == "optional":
            return sample(arg, records, enums, depth)
        if kind == "vector":
            return [sample(arg, records, enums, depth)]
        return {"k": sample(arg.split(",", 1)[1].strip(), records, enums, depth)}
    if t in SCALARS:
        return SCALARS[t]
    if t in enums:
        return enums[t][0]
    if t in records and depth < 6:
        return record(t, records, enums, depth + 1)
    return None


def record(name, records, enums, depth=0):
    members, fields, union = records[name]
    if isinstance(union, str):
        return record(union, records, enums, depth)
    out = {union[0]: union[1]} if union else {}
    for key, member in fields:
        if member in members:
            out[key] = sample(members[member], records, enums, depth)
    return out


def dictionary(records, enums, tags):
    words = set()
    for tag, _ in tags:
        if tag:
            words.add('"%s"' % tag)
    for _, fields, union in records.values():
        for key, _ in fields:
            words.add('"%s"' % key)
        if isinstance(union, tuple):
            words.update(['"%s"' % union[0], '"%s"' % union[1]])
    for values in enums.values():
        for v in values:
            words.add('"%s"' % v)
    words.update(['"type"', '{"type":"', '":', '":[', '":{', '":null', '":true', '":false',
                  '"' + UUID + '"', '"2026-12-01T10:00:00Z"'])
    lines = []
    for w in sorted(words):
        escaped = w.replace("\\", "\\\\").replace('"', '\\"')
        lines.append('"%s"' % escaped)
    return "".join(line + "\n" for line in lines)


def seeds(records, enums, tags):
    out = {}
    for tag, name in tags:
        if not tag:
            continue
        body = {"type": tag}
        body.update(record(name, records, enums))
        out[PREFIX + tag] = json.dumps(body, separators=(",", ":"))
    return out


def main():
    check = "--check" in sys.argv[1:]
    records, enums, tags = read_headers()
    want_dict = dictionary(records, enums, tags)
    want_seeds = seeds(records, enums, tags)
    have_seeds = {p.name: p.read_text() for p in SEEDS.glob(PREFIX + "*")}
    if check:
        stale = DICT.read_text() != want_dict if DICT.exists() else True
        if stale or have_seeds != want_seeds:
            print("fuzz/corpus/server_message.dict or the gen-* seeds are out of date: "
                  "run fuzz/gen_server_message.py", file=sys.stderr)
            return 1
        return 0
    DICT.write_text(want_dict)
    for name in set(have_seeds) - set(want_seeds):
        (SEEDS / name).unlink()
    for name, text in want_seeds.items():
        (SEEDS / name).write_text(text)
    print("%d tags, %d dictionary entries" % (len(want_seeds), want_dict.count("\n")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
