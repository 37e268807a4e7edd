#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the Python package's, the dissector's and the C++ header's protocol tables.

The tables have one source each: the constants of the public header
(every ``#define NAME number`` of include/korvane.h), the X-macro tables of
protocol/ (results with their names and meanings, message classes and codes,
unit and secured operations, password types, reply kinds, track codes,
planes, status words, channels and ports, the PrinterInfo layout, the
sizes and fields of the messages of fixed form) and the
Winsock error numbers of platform/winsock_errors.inc. The library, the
simulated printer and the command-line program include those tables; this
script writes the copies that Python and Lua cannot include:

- python/korvane/_tables.py, whole;
- the block of tools/wireshark/korvane.lua between the lines
  ``-- BEGIN generated protocol tables`` and ``-- END generated protocol
  tables``; the rest of the dissector is left as it is;
- include/korvane_tables.hpp, whole: the result and Winsock names that
  korvane.hpp's error categories give and the password types, installed
  beside it (an installed header cannot include lib/).

A test runs this script with ``--check`` so that no copy drifts.

    python3 scripts/generate_tables.py          # rewrite them all
    python3 scripts/generate_tables.py --check  # exit 1 if one is stale

Other generators import :func:`load_tables` for the parsed tables.
"""
import argparse
import pathlib
import pprint
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
HEADER = ROOT / "include" / "korvane.h"
PROTOCOL = ROOT / "lib" / "protocol"
WINSOCK_ERRORS = ROOT / "lib" / "platform" / "winsock_errors.inc"
PYTHON_OUTPUT = ROOT / "python" / "korvane" / "_tables.py"
CPP_OUTPUT = ROOT / "include" / "korvane_tables.hpp"
LUA_OUTPUT = ROOT / "tools" / "wireshark" / "korvane.lua"
LUA_BEGIN = "-- BEGIN generated protocol tables"
LUA_END = "-- END generated protocol tables"

_DEFINE = re.compile(r"^#define\s+([A-Z][A-Z0-9_]*)\s+(.+?)\s*(?:/\*.*)?$")
_NUMBER = re.compile(r"^\(*(?:\(\s*u?int32_t\s*\))?\s*(-?)\s*(0x[0-9A-Fa-f]+|\d+)[uU]?\)*$")
_TABLE_START = re.compile(r"^#define\s+(KORVANE_[A-Z0-9_]+)\(X\)\s*\\$")
_LITERAL = re.compile(r"^(0x[0-9A-Fa-f]+|\d+)[uU]?$")


def _int32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def header_constants(text):
    """Every object-like #define of the header whose value is a number or a
    string, in the header's order."""
    constants = {}
    for line in text.splitlines():
        match = _DEFINE.match(line.strip())
        if not match or match.group(1).startswith("KORVANE_"):
            continue
        name, value = match.groups()
        if value.startswith('"'):
            constants[name] = value.strip('"')
            continue
        number = _NUMBER.match(value.replace(" ", ""))
        if number:
            sign, digits = number.groups()
            parsed = int(digits, 0) * (-1 if sign else 1)
            # (int32_t) casts and negative values are int32; unsigned
            # literals (the fixed sequence numbers) stay unsigned.
            constants[name] = _int32(parsed) if "int32_t" in value or sign else parsed
    return constants


def _arguments(text, at):
    """The comma-separated arguments of the ``X(`` row whose arguments start
    at `at`, and the index after its closing parenthesis; commas inside
    strings and nested parentheses do not split."""
    args, current, depth, quoted, escaped = [], "", 0, False, False
    for i in range(at, len(text)):
        c = text[i]
        if quoted:
            escaped, quoted = (False, quoted) if escaped else (c == "\\", c != '"')
        elif c == '"':
            quoted = True
        elif c == "(":
            depth += 1
        elif c == ")" and depth == 0:
            args.append(current.strip())
            return args, i + 1
        elif c == ")":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(current.strip())
            current = ""
            continue
        current += c
    raise SystemExit(f"an X( row without its closing parenthesis: {text[at:at + 60]!r}")


def _value(token, constants):
    """A row's argument: a string literal as its text, a number as an int,
    a constant of the public header as its value, any other name as
    itself."""
    if token.startswith('"'):
        return bytes(token[1:-1], "utf-8").decode("unicode_escape")
    literal = _LITERAL.match(token)
    if literal:
        return int(literal.group(1), 0)
    return constants.get(token, token)


def _rows(body):
    """The ``X(...)`` rows of a table's body, each as its raw arguments."""
    rows, at = [], body.find("X(")
    while at >= 0:
        args, after = _arguments(body, at + 2)
        rows.append(args)
        at = body.find("X(", after)
    return rows


def xmacro_tables(text, constants):
    """Every ``#define KORVANE_NAME(X) \\`` table of an .inc file, as
    {NAME: [tuple of row values]}, and the file's plain ``#define
    KORVANE_NAME value`` numbers as {NAME: value}."""
    tables, scalars = {}, {}
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        start = _TABLE_START.match(lines[i].strip())
        if start:
            body = []
            i += 1
            while i < len(lines):
                body.append(lines[i].rstrip().rstrip("\\"))
                if not lines[i].rstrip().endswith("\\"):
                    break
                i += 1
            tables[start.group(1)] = [tuple(_value(a, constants) for a in row) for row in _rows("\n".join(body))]
        else:
            plain = _DEFINE.match(lines[i].strip())
            if plain and plain.group(1).startswith("KORVANE_") and _LITERAL.match(plain.group(2)):
                scalars[plain.group(1)] = int(_LITERAL.match(plain.group(2)).group(1), 0)
        i += 1
    return tables, scalars


def _need(tables, name, source):
    if not tables.get(name):
        raise SystemExit(f"{source}: table {name} not found or empty")
    return tables[name]


def load_tables():
    """Parses the sources and returns the protocol's tables as one dict:

    - ``constants``: {name: int or str}, every numeric or string #define of
      include/korvane.h in its order (RC_, XRC_, SESSION_, REPLY_KIND_,
      MG_TRACK, PLANE_, DISCOVERY_, sizes ...), int32 results signed;
    - ``session_results``, ``list_results``, ``extended_results``:
      [(code, name, meaning)] in table order (code an int);
    - ``extended_families``: [(marker, name, meaning)] for XRC_DEVICE_ERROR
      and XRC_SOCKET_ERROR, whose values carry a 24-bit detail;
    - ``check_reply_results``: [(code, name)], what P_CheckReply returns;
    - ``winsock_errors``: [(number, name, meaning)];
    - ``winsock_rows``: [(constant, number, name, meaning)], the constant
      being the platform layer's (kConnectionRefused);
    - ``message_classes``: [(name, value)];
    - ``message_codes``: [(class name, namespace, constant, code, name)],
      the class given by its name (a key of message_classes);
    - ``go_ahead_answers``: [(control reply code, P_CheckGoAhead result)];
    - ``unit_operations``: [(constant, code, name, size)], size the
      command's (the magnetic write's shortest);
    - ``secure_operations``: [(constant, code, name, answer body size)];
    - ``secured_answers``: [(request code, answer code)], the command reply
      that answers each request of the secured family;
    - ``unit_fixed_part``, ``transfer_fixed_part``: int, the bytes of a unit
      command before its parameters and of a transfer before its data;
    - ``password_types``: [(type, carries, what)], carries one of
      "kNothing", "kShort", "kLong";
    - ``reply_kinds``: [(value, name, carries)];
    - ``track_codes``: [(code, track 1-3, bits per character, most
      characters)];
    - ``planes``: [(code, has a look-up table)];
    - ``busy_statuses``: [(word, mask)];
    - ``printer_statuses``: [(constant, word, meaning)], the simulated
      printer's error statuses and 0;
    - ``channels``: [(session kind, port, "TCP" or "UDP", name)];
    - ``printer_info_fields``: [(constant, offset, size, name)];
    - ``printer_info_layout_version``: int;
    - ``reply_kind_sources``: [(class name, code, unit operation code or
      None for any, kind value)], the ReplyKind of a reply with a body;
    - ``receive_capacity``, ``largest_printer_message``: the bounds on one
      message, in bytes;
    - ``message_sizes``: {name: int}, the header's and the fixed messages'
      sizes, the print job's time bases and the unit flag byte's masks
      (KORVANE_HEADER_SIZE ... with the prefix dropped);
    - ``message_fields``: {name: [(constant, offset, size, name)]}, the
      field tables of protocol/message_layouts.inc by their names less
      KORVANE_ and _FIELDS ("TRANSFER", "PASSWORD" ...).
    """
    constants = header_constants(HEADER.read_text())
    tables, scalars = {}, {}
    for source in sorted(PROTOCOL.glob("*.inc")) + [WINSOCK_ERRORS]:
        found, plain = xmacro_tables(source.read_text(), constants)
        tables.update(found)
        scalars.update(plain)
    src = "lib/protocol/*.inc"
    names = {
        "session_results": "KORVANE_SESSION_RESULTS",
        "list_results": "KORVANE_LIST_RESULTS",
        "extended_results": "KORVANE_EXTENDED_RESULTS",
        "extended_families": "KORVANE_EXTENDED_FAMILIES",
        "check_reply_results": "KORVANE_CHECK_REPLY_RESULTS",
        "message_classes": "KORVANE_MESSAGE_CLASSES",
        "go_ahead_answers": "KORVANE_GO_AHEAD_ANSWERS",
        "unit_operations": "KORVANE_UNIT_OPERATIONS",
        "secure_operations": "KORVANE_SECURE_OPERATIONS",
        "password_types": "KORVANE_PASSWORD_TYPES",
        "busy_statuses": "KORVANE_BUSY_STATUSES",
        "printer_statuses": "KORVANE_PRINTER_STATUSES",
        "printer_info_fields": "KORVANE_PRINTER_INFO_FIELDS",
    }
    out = {"constants": constants}
    for key, macro in names.items():
        out[key] = _need(tables, macro, src)
    out["winsock_rows"] = list(_need(tables, "KORVANE_WINSOCK_ERRORS", WINSOCK_ERRORS))
    out["winsock_errors"] = [(n, name, meaning) for _, n, name, meaning in out["winsock_rows"]]
    # The class comes as the value of the C++ constant; name it.
    class_names = {value: name for name, value in out["message_classes"]}
    out["message_classes"] = [(name, value) for name, value in out["message_classes"]]
    out["message_codes"] = [(cls, space, constant, code, name) for cls, space, constant, code, name in
                            _need(tables, "KORVANE_MESSAGE_CODES", src)]
    for row in out["message_codes"]:
        if row[0] not in class_names.values():
            raise SystemExit(f"{src}: code {row[2]} of unknown class {row[0]}")
    # A kind's constant comes resolved to its value; name it again.
    by_value = {v: k for k, v in constants.items() if k.startswith("REPLY_KIND_")}
    out["reply_kinds"] = []
    for value, carries in _need(tables, "KORVANE_REPLY_KINDS", src):
        if value not in by_value:
            raise SystemExit(f"{src}: reply kind {value} is not a REPLY_KIND_ constant of the header")
        out["reply_kinds"].append((value, by_value[value], carries))
    out["track_codes"] = list(_need(tables, "KORVANE_TRACK_CODES", src))
    out["planes"] = [(code, bool(lut)) for code, lut in _need(tables, "KORVANE_PLANES", src)]
    out["channels"] = list(_need(tables, "KORVANE_CHANNELS", src))
    for word, mask in out["busy_statuses"]:
        low = (~mask & 0xFFFFFFFF) + 1
        if low & (low - 1) or word & ~mask:
            raise SystemExit(f"{src}: busy mask 0x{mask:08X} must keep high bits only, and cover 0x{word:08X}")
    out["printer_info_layout_version"] = scalars["KORVANE_PRINTER_INFO_LAYOUT_VERSION"]
    out["receive_capacity"] = scalars["KORVANE_RECEIVE_CAPACITY"]
    out["largest_printer_message"] = scalars["KORVANE_LARGEST_PRINTER_MESSAGE"]
    # A row names its code and operation by their constants; give their values.
    code_of = {(space, constant): code for _, space, constant, code, _ in out["message_codes"]}
    operation_of = {constant: code for constant, code, *_ in out["unit_operations"]}
    out["reply_kind_sources"] = []
    for cls, space, constant, operation, kind in _need(tables, "KORVANE_REPLY_KIND_SOURCES", src):
        if (space, constant) not in code_of or not isinstance(kind, int):
            raise SystemExit(f"{src}: reply kind row {cls} {space}::{constant} names an unknown code or kind")
        if operation != "kAnyOperation" and operation not in operation_of:
            raise SystemExit(f"{src}: reply kind row {space}::{constant} names an unknown unit operation {operation}")
        out["reply_kind_sources"].append((cls, code_of[(space, constant)], operation_of.get(operation), kind))
    layouts = PROTOCOL / "message_layouts.inc"
    fields, sizes = xmacro_tables(layouts.read_text(), constants)
    if not fields or not sizes:
        raise SystemExit(f"{layouts}: no field tables or sizes found")
    out["message_sizes"] = {name[len("KORVANE_"):]: value for name, value in sizes.items()}
    out["message_fields"] = {}
    for name, rows in fields.items():
        for row in rows:
            if len(row) != 4 or not all(isinstance(v, int) for v in row[1:3]):
                raise SystemExit(f"{layouts}: {name} row {row} is not (constant, offset, size, name)")
        out["message_fields"][name[len("KORVANE_"):-len("_FIELDS")]] = rows
    out["unit_fixed_part"] = scalars["KORVANE_UNIT_FIXED_PART"]
    out["transfer_fixed_part"] = scalars["KORVANE_TRANSFER_FIXED_PART"]
    # The secured answers name a request's and a reply's code constant.
    requests = {constant: code for cls, _, constant, code, _ in out["message_codes"] if cls == "MSG_COMMAND"}
    replies = {constant: code for cls, _, constant, code, _ in out["message_codes"] if cls == "MSG_COMMAND_REPLY"}
    out["secured_answers"] = []
    for request, answer in _need(tables, "KORVANE_SECURED_ANSWERS", src):
        if request not in requests or answer not in replies:
            raise SystemExit(f"{src}: secured answer row ({request}, {answer}) names an unknown code")
        out["secured_answers"].append((requests[request], replies[answer]))
    # These tables' first column names a constant of the public header.
    for name in ("session_results", "list_results", "extended_results", "extended_families",
                 "check_reply_results", "track_codes", "planes", "channels"):
        for row in out[name]:
            if not isinstance(row[0], int):
                raise SystemExit(f"{src}: {name} row {row} names a constant that the header does not define")
    return out


def render_python(t):
    fmt = lambda value: pprint.pformat(value, width=100, sort_dicts=False)  # noqa: E731
    markers = {name: meaning for _, name, meaning in t["extended_families"]}
    codes = {}
    for cls, _, _, code, name in t["message_codes"]:
        codes.setdefault(cls, {})[code] = name
    return (
        "# SPDX-License-Identifier: MIT\n"
        '"""Constants and protocol tables of the C library.\n\n'
        "Generated by scripts/generate_tables.py from include/korvane.h,\n"
        "lib/protocol/*.inc and lib/platform/winsock_errors.inc: do not edit; run that\n"
        'script instead."""\n'
        "from typing import Dict, List, Tuple, Union\n\n"
        f"CONSTANTS: Dict[str, Union[int, str]] = {fmt(t['constants'])}\n\n"
        "# (code, name, meaning)\n"
        f"SESSION_RESULTS: List[Tuple[int, str, str]] = {fmt(t['session_results'])}\n\n"
        f"LIST_RESULTS: List[Tuple[int, str, str]] = {fmt(t['list_results'])}\n\n"
        f"EXTENDED_RESULTS: List[Tuple[int, str, str]] = {fmt(t['extended_results'])}\n\n"
        f"EXTENDED_MARKERS: Dict[str, str] = {fmt(markers)}\n\n"
        "# (number, name, meaning)\n"
        f"WINSOCK_ERRORS: List[Tuple[int, str, str]] = {fmt(t['winsock_errors'])}\n\n"
        "# class name -> class byte; class name -> {code: message name}\n"
        f"MESSAGE_CLASSES: Dict[str, int] = {fmt(dict(t['message_classes']))}\n\n"
        f"MESSAGE_CODES: Dict[str, Dict[int, str]] = {fmt(codes)}\n\n"
        "# unit operation code -> name; -> the command's size (the magnetic write's shortest)\n"
        f"UNIT_OPERATIONS: Dict[int, str] = {fmt({code: name for _, code, name, _ in t['unit_operations']})}\n\n"
        f"UNIT_OPERATION_SIZES: Dict[int, int] = {fmt({code: size for _, code, _, size in t['unit_operations']})}\n\n"
        "# the bytes of a unit command before its parameters, of a transfer before its data\n"
        f"UNIT_FIXED_PART: int = {t['unit_fixed_part']}\n\n"
        f"TRANSFER_FIXED_PART: int = {t['transfer_fixed_part']}\n\n"
        "# secured operation code -> (name, body size of its secured answer)\n"
        f"SECURE_OPERATIONS: Dict[int, Tuple[str, int]] = "
        f"{fmt({code: (name, body) for _, code, name, body in t['secure_operations']})}\n\n"
        "# request code of the secured family -> the command reply code that answers it\n"
        f"SECURED_ANSWERS: Dict[int, int] = {fmt(dict(t['secured_answers']))}\n\n"
        "# ReplyKind -> (name, what the body holds)\n"
        f"REPLY_KINDS: Dict[int, Tuple[str, str]] = {fmt({v: (n, c) for v, n, c in t['reply_kinds']})}\n\n"
        "# track code -> (track 1-3, bits per character, most characters)\n"
        f"TRACK_CODES: Dict[int, Tuple[int, int, int]] = {fmt({c: (tr, b, m) for c, tr, b, m in t['track_codes']})}\n\n"
        "# SessionKind -> (port, transport, name)\n"
        f"CHANNELS: Dict[int, Tuple[int, str, str]] = {fmt({k: (p, tr, n) for k, p, tr, n in t['channels']})}\n\n"
        "# PrinterInfo field -> (offset, size) in bytes, as the simulated printer lays it out\n"
        f"PRINTER_INFO_FIELDS: Dict[str, Tuple[int, int]] = "
        f"{fmt({n: (o, s) for _, o, s, n in t['printer_info_fields']})}\n\n"
        f"PRINTER_INFO_LAYOUT_VERSION: int = {t['printer_info_layout_version']}\n"
    )


def _lua_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _lua_map(name, rows, key=lambda k: f"[{k}]", indent="    "):
    body = "".join(f"{indent}{key(k)} = {v},\n" for k, v in rows)
    return f"local {name} = {{\n{body}}}\n"


# The meaning of a status word: its own row, or a masked busy range.
_LUA_STATUS_NAME = """local function status_name(status)
    local name = status_names[status]
    if name then return name end
    -- The masks keep high bits only, so the bits under one are the word
    -- less its remainder below them (Lua 5.2 has no bit operators).
    for _, busy in ipairs(busy_masks) do
        if status - status % (0x100000000 - busy.mask) == busy.word then return busy.name end
    end
    return nil
end
"""


def render_lua(t):
    """The dissector's block, the marker lines included."""
    constants = t["constants"]
    classes = t["message_classes"]
    out = [LUA_BEGIN + "\n",
           "-- Written by scripts/generate_tables.py from lib/protocol/*.inc and\n"
           "-- include/korvane.h: do not edit this block; run that script instead.\n\n"]
    out.append(f"local {', '.join(n for n, _ in classes)} = {', '.join(f'0x{v:02X}' for _, v in classes)}\n\n")
    out.append(_lua_map("class_names", [(n, _lua_string(n)) for n, _ in classes]))
    out.append("\nlocal code_names = {\n")
    for cls, _ in classes:
        rows = [(code, name) for c, _, _, code, name in t["message_codes"] if c == cls]
        out.append(f"    [{cls}] = {{\n")
        out.extend(f"        [{code}] = {_lua_string(name)},\n" for code, name in rows)
        out.append("    },\n")
    out.append("}\n\n")
    out.append("-- The codes of each class by their names (command_reply.kError ...).\n")
    spaces = []
    for _, space, _, _, _ in t["message_codes"]:
        if space not in spaces:
            spaces.append(space)
    for space in spaces:
        out.append(_lua_map(space, [(constant, code) for _, sp, constant, code, _ in t["message_codes"] if sp == space],
                            key=lambda k: k))
    out.append("\n")
    out.append(_lua_map("unit_code", [(k, c) for k, c, *_ in t["unit_operations"]], key=lambda k: k))
    out.append(_lua_map("secure_code", [(k, c) for k, c, *_ in t["secure_operations"]], key=lambda k: k))
    out.append("\n")
    out.append(_lua_map("unit_op_names", [(c, _lua_string(n)) for _, c, n, *_ in t["unit_operations"]]))
    out.append("-- The size of each unit command (the magnetic write's shortest), and the\n"
               "-- bytes of a unit command before its parameters and of a transfer before\n"
               "-- its data.\n")
    out.append(_lua_map("unit_op_sizes", [(c, s) for _, c, _, s in t["unit_operations"]]))
    out.append(f"local UNIT_SHORTEST = {min(s for _, _, _, s in t['unit_operations'])}\n")
    out.append(f"local UNIT_FIXED_PART = {t['unit_fixed_part']}\n")
    out.append(f"local TRANSFER_FIXED_PART = {t['transfer_fixed_part']}\n")
    out.append("\n")
    out.append(_lua_map("reply_kind_names", [(v, _lua_string(n)) for v, n, _ in t["reply_kinds"]]))
    out.append("\n-- The ReplyKind of a reply with a body, by class and code: a kind, or for\n"
               "-- a unit answer a table by the unit operation that it answers.\n")
    out.append("local reply_kind_of = {\n")
    for cls, _ in classes:
        rows = [(code, op, kind) for c, code, op, kind in t["reply_kind_sources"] if c == cls]
        if not rows:
            continue
        out.append(f"    [{cls}] = {{\n")
        for code in dict.fromkeys(code for code, _, _ in rows):
            mine = [(op, kind) for c, op, kind in rows if c == code]
            if len(mine) == 1 and mine[0][0] is None:
                out.append(f"        [{code}] = {mine[0][1]},\n")
            else:
                out.append(f"        [{code}] = {{ {', '.join(f'[{op}] = {kind}' for op, kind in mine)} }},\n")
        out.append("    },\n")
    out.append("}\n\n")
    out.append("-- The bounds on one message: the library's receive buffer, and what the\n"
               "-- bundled simulator takes in whole.\n")
    out.append(f"local RECEIVE_CAPACITY = {t['receive_capacity']}\n")
    out.append(f"local LARGEST_MESSAGE = {t['largest_printer_message']}\n\n")
    check = t["check_reply_results"]
    results = ("RC_OK", "RC_ERROR_REPLY", "RC_SOCKET_ERROR", "RC_BAD_REPLY")
    out.append(f"local {', '.join(results)} = {', '.join(str(constants[r]) for r in results)}\n")
    msgsize = next(n for n, name, _ in t["winsock_errors"] if name == "WSAEMSGSIZE")
    out.append(f"-- The error word of a datagram larger than the receive buffer.\nlocal WSAEMSGSIZE = {msgsize}\n")
    out.append(_lua_map("check_result_names", [(c, _lua_string(n)) for c, n in check]))
    out.append("\n-- Status words: the busy conditions (the confirmed exchange resends) and\n"
               "-- those of the bundled simulator's error replies. A busy row with a mask\n"
               "-- covers every word whose bits under the mask equal its word.\n")
    busy = "busy (the confirmed exchange resends)"
    words = [(w, busy) for w, m in t["busy_statuses"] if m == 0xFFFFFFFF]
    words += [(w, meaning) for _, w, meaning in t["printer_statuses"]]
    out.append(_lua_map("status_names", [(f"0x{w:08X}", _lua_string(m)) for w, m in sorted(words)]))
    out.append("local busy_masks = {\n")
    out.extend(f"    {{ word = 0x{w:08X}, mask = 0x{m:08X}, name = {_lua_string(busy)} }},\n"
               for w, m in t["busy_statuses"] if m != 0xFFFFFFFF)
    out.append("}\n\n")
    out.append(_LUA_STATUS_NAME)
    out.append("\n")
    out.append(_lua_map("plane_names", [(c, _lua_string(f"plane {c}")) for c, _ in t["planes"]]))
    out.append("-- The plane codes, single bits, as the planes byte of a film print holds them.\n")
    out.append(f"local PLANE_BITS = {{{', '.join(str(c) for c, _ in t['planes'])}}}\n")
    out.append("\n")
    out.append(_lua_map("password_type_names",
                        [(ty, _lua_string(f"type {ty} ({what})")) for ty, _, what in t["password_types"]]))
    out.append("\n")
    out.append(_lua_map("secure_op_names", [(c, _lua_string(n)) for _, c, n, _ in t["secure_operations"]]))
    out.append("-- The body size of the secured answer to each operation (0: the printer's own).\n")
    out.append(_lua_map("secure_answer_bodies", [(c, b) for _, c, _, b in t["secure_operations"]]))
    out.append("\n-- Magnetic track codes: track, character set (bits) and maximum characters.\n")
    out.append(_lua_map("track_codes", [(f"0x{c:02X}", f"{{{tr}, {b}, {m}}}") for c, tr, b, m in t["track_codes"]]))
    names = [("0", _lua_string("not used"))]
    names += [(f"0x{c:02X}", _lua_string(f"track {tr}, {b}-bit, at most {m} characters"))
              for c, tr, b, m in t["track_codes"]]
    out.append(_lua_map("track_code_names", names))
    out.append("\n")
    codes = {constant: code for cls, _, constant, code, _ in t["message_codes"] if cls == "MSG_CONTROL_REPLY"}
    out.append(_lua_map("goahead_names",
                        [(r, _lua_string(f"{r} (code {codes[c]})")) for c, r in t["go_ahead_answers"]]))
    out.append("-- What P_CheckGoAhead returns, by the go-ahead's code.\n")
    out.append(_lua_map("goahead_results", [(codes[c], r) for c, r in t["go_ahead_answers"]]))
    out.append("\n-- The printer's ports by channel name.\n")
    out.append(_lua_map("DEFAULT_PORTS", [(n, p) for _, p, _, n in t["channels"]], key=lambda k: k))
    out.append("\n-- PrinterInfo: its size and the fields as the bundled simulator lays them out.\n")
    out.append(f"local PRINTER_INFO_SIZE = {constants['PRINTER_INFO_SIZE']}\n")
    out.append(f"local PRINTER_IDENTITY_OFFSET = {constants['PRINTER_IDENTITY_OFFSET']}\n")
    out.append(f"local PRINTER_IDENTITY_SIZE = {constants['PRINTER_IDENTITY_SIZE']}\n")
    out.append(f"local PRINTER_INFO_LAYOUT_VERSION = {t['printer_info_layout_version']}\n")
    out.append(_lua_map("info_fields", [(n, f"{{ offset = {o}, size = {s} }}") for _, o, s, n in
                                        t["printer_info_fields"]], key=lambda k: k))
    out.append("\n-- The header and the messages of fixed form: their sizes, the masks of a\n"
               "-- unit command's flag byte, and their fields by offset and size (a\n"
               "-- secured data block's and a track entry's from their start, a secured,\n"
               "-- log or magnetic read answer's from its body's).\n")
    # The masks of a unit command's flag byte make one table (the main chunk
    # may hold 200 locals at most), in hex.
    flag = "UNIT_FLAG_"
    out.extend(f"local {name} = {value}\n" for name, value in t["message_sizes"].items() if not name.startswith(flag))
    out.append(_lua_map("unit_flag", [(n[len(flag):].lower(), f"0x{v:02X}") for n, v in t["message_sizes"].items()
                                      if n.startswith(flag)], key=lambda k: k))
    for name in ("DISCOVERY_SEQUENCE", "LOG_DATA_MAX"):
        value = constants[name]
        out.append(f"local {name} = {f'0x{value:08X}' if value > 0xFFFF else value}\n")
    for table, rows in t["message_fields"].items():
        out.append(_lua_map(f"{table.lower()}_fields", [(n, f"{{ offset = {o}, size = {s} }}") for _, o, s, n in rows],
                            key=lambda k: k))
    out.append("-- The field of the value that each password type carries.\n")
    value_field = {"kShort": "short_value", "kLong": "long_value"}
    for _, carries, _ in t["password_types"]:
        if carries != "kNothing" and value_field.get(carries) not in {n for *_, n in t["message_fields"]["PASSWORD"]}:
            raise SystemExit(f"lib/protocol/message_layouts.inc: no password field for a type that carries {carries}")
    out.append(_lua_map("password_value_fields", [(ty, f"password_fields.{value_field[c]}")
                                                  for ty, c, _ in t["password_types"] if c != "kNothing"]))
    out.append(LUA_END + "\n")
    return "".join(out)


def lua_with_block(current, block):
    """`current` (the dissector's text) with its generated block replaced."""
    begin = current.find(LUA_BEGIN + "\n")
    end = current.find(LUA_END + "\n")
    if begin < 0 or end < begin:
        raise SystemExit(f"{LUA_OUTPUT}: the lines {LUA_BEGIN!r} and {LUA_END!r} not found")
    return current[:begin] + block + current[end + len(LUA_END) + 1:]


def _cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _cpp_enumerator(name, prefix):
    """RC_TIMEOUT as timeout, XRC_NO_ANSWER as no_answer."""
    return name[len(prefix):].lower()


def _snake(constant):
    """kConnectionRefused as connection_refused."""
    return re.sub(r"(?<!^)([A-Z])", r"_\1", constant[1:]).lower()


def render_cpp(t):
    """include/korvane_tables.hpp: the names and meanings of every
    result, family and Winsock number, the enumerations that name them for
    std::error_code, and the value each password type carries."""
    def rows(name, entries):
        body = "".join(f"    {{{code}, {_cpp_string(n)}, {_cpp_string(m)}}},\n" for code, n, m in entries)
        return f"inline constexpr result_name {name}[] = {{\n{body}}};\n"

    def enum(name, entries, prefix, comment):
        body = "".join(f"    {_cpp_enumerator(n, prefix)} = {code},\n" for code, n, _ in entries
                       if n.startswith(prefix) and n != "RC_OK")
        return f"// {comment}\nenum class {name} : std::int32_t {{\n{body}}};\n"

    winsock = [(_snake(c), n, name, meaning) for c, n, name, meaning in t["winsock_rows"]]
    constants = t["constants"]
    sizes = {"kNothing": 0, "kShort": constants["PASSWORD_SHORT_SIZE"], "kLong": constants["PASSWORD_LONG_SIZE"]}
    out = [
        "// SPDX-License-Identifier: MIT\n",
        "// The library's tables that korvane.hpp needs: the names and meanings of\n",
        "// its results and of the Winsock error numbers, for its error categories,\n",
        "// and the value that each password type carries. Generated by\n",
        "// scripts/generate_tables.py from lib/protocol/*.inc and\n",
        "// lib/platform/winsock_errors.inc: do not edit; run that script instead.\n",
        "#ifndef KORVANE_TABLES_HPP\n#define KORVANE_TABLES_HPP\n\n",
        "#include <cstdint>\n\n",
        "namespace korvane {\n\n",
        enum("errc", t["session_results"], "RC_", "The failures of the P_ calls and of P_CheckReply."),
        "\n",
        enum("xerrc", t["extended_results"] + t["extended_families"], "XRC_",
             "The fixed failures of the Px_ calls and the markers of their two families."),
        "\n",
        enum("list_errc", t["list_results"], "RC_",
             "The failures of the request-list utilities, whose -1 and -2 are their own."),
        "\n// The Winsock error numbers that the library reports, on every host.\n",
        "enum class winsock_error : std::int32_t {\n",
        "".join(f"    {name} = {n},\n" for name, n, _, _ in winsock),
        "};\n\nnamespace names {\n\n",
        "struct result_name {\n    std::int32_t code;\n    const char* name;\n    const char* meaning;\n};\n\n",
        "// Rows of (code, name, meaning), in the order of the library's table.\n",
        rows("session_results", t["session_results"]),
        rows("list_results", t["list_results"]),
        rows("extended_results", t["extended_results"]),
        "// (marker, name, meaning): a value of a family carries a detail in its low 24 bits.\n",
        rows("extended_families", t["extended_families"]),
        "// (number, name, meaning)\n",
        rows("winsock_errors", [(n, name, meaning) for _, n, name, meaning in winsock]),
        "\n// (type, bytes of the value it carries: 0, PASSWORD_SHORT_SIZE or PASSWORD_LONG_SIZE)\n",
        "struct password_type {\n    std::int32_t type;\n    std::int32_t value_size;\n};\n",
        "inline constexpr password_type password_types[] = {\n",
        "".join(f"    {{{ty}, {sizes[carries]}}},\n" for ty, carries, _ in t["password_types"]),
        "};\n",
        "\n}  // namespace names\n}  // namespace korvane\n\n#endif  // KORVANE_TABLES_HPP\n",
    ]
    return "".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="only check that the files are current")
    args = parser.parse_args()
    tables = load_tables()
    wanted = {
        PYTHON_OUTPUT: render_python(tables),
        LUA_OUTPUT: lua_with_block(LUA_OUTPUT.read_text(), render_lua(tables)),
        CPP_OUTPUT: render_cpp(tables),
    }
    stale = [path for path, text in wanted.items() if not path.exists() or path.read_text() != text]
    if args.check:
        for path in stale:
            print(f"{path} is stale: run python3 {pathlib.Path(__file__).relative_to(ROOT)}", file=sys.stderr)
        return 1 if stale else 0
    for path in stale:
        path.write_text(wanted[path])
    return 0


if __name__ == "__main__":
    sys.exit(main())
