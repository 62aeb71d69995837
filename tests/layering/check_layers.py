#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own, or writes SQL outside
the store.

Each folder under src/ has a rank; a file may include headers of its own folder and of folders
ranked below it. Folders of the same rank are neighbours that know nothing of each other (the
protocol clients, the outside-service clients). SQL statements live in src/storage alone: a
string literal elsewhere that reads as one is refused.

Usage: check_layers.py [--includes | --sql] SRC_DIR   (both checks without an option)
"""
import os
import re
import sys

# Lowest first. A folder not listed here is refused, so a new one is placed on purpose.
RANKS = [
    ["util"],
    ["json"],
    ["model"],
    ["wire", "storage"],
    ["net"],
    ["mime"],
    ["imap", "smtp", "oauth"],
    ["search", "crypto", "calendar", "ai", "smsapi", "update"],
    ["core"],
    # Services over the stores that know nothing of the engine; the engine calls the triage
    # rules and the contact upsert on new mail.
    ["core/triage", "core/contacts", "core/avatars", "core/calendar"],
    ["core/sync"],
    # The durable queue of what the user changed, carried on the engine's sessions.
    ["core/queue"],
    # What the user does to mail and sends: answered from the store, carried by the engine.
    ["core/mail", "core/send"],
    ["app"],
    ["platform"],
    ["bin"],
]
RANK = {folder: i for i, group in enumerate(RANKS) for folder in group}
# Lower folders that a folder still may not use: the transports, the parsers and the protocol
# clients know no store and no commands.
NOT_BELOW = {
    folder: {"storage", "wire"} for folder in ["net", "mime", "imap", "smtp", "oauth"]
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)

# The one folder whose files may hold SQL.
SQL_HOME = "storage"

# A literal that reads as SQL: a statement keyword followed by the shape of its statement, or a
# clause that continues one. Keywords are upper case, as the store writes them, so prose ("Select
# a folder"), protocol words (IMAP "SELECT" and "DELETE", iCalendar "BEGIN:VEVENT") and messages
# ("SELECT failed: ") pass.
_IDENT = r'[A-Za-z_][\w.]*'
SQL_SHAPES = re.compile(
    r"""^\s*(?:
        SELECT\s+(?:DISTINCT\s+)?(?:.*\bFROM\s+\w|[A-Za-z_]\w*\s*\(|\*|\d|\?\d|')
      | SELECT\s+$                       # the start of a statement put together from parts
      | (?:INSERT|REPLACE)\s+(?:OR\s+[A-Z]+\s+)?INTO\s+IDENT
      | UPDATE\s+(?:OR\s+[A-Z]+\s+)?IDENT\s+SET\s
      | DELETE\s+FROM\s+IDENT
      | CREATE\s+(?:(?:TEMP|TEMPORARY|UNIQUE|VIRTUAL)\s+)*(?:TABLE|INDEX|VIEW|TRIGGER)\s
      | DROP\s+(?:TABLE|INDEX|VIEW|TRIGGER)\s
      | ALTER\s+TABLE\s
      | PRAGMA\s+[a-z_]
      | WITH\s+(?:RECURSIVE\s+)?IDENT\s*(?:\([^)]*\))?\s+AS\s*\(
      | BEGIN(?:\s+(?:DEFERRED|IMMEDIATE|EXCLUSIVE))?(?:\s+TRANSACTION)?\s*;
      | BEGIN\s+(?:DEFERRED|IMMEDIATE|EXCLUSIVE|TRANSACTION)\b
      | (?:COMMIT|ROLLBACK)(?:\s+TRANSACTION)?\s*;?\s*$
      | ROLLBACK\s+TO\s
      | (?:SAVEPOINT|RELEASE\s+SAVEPOINT)\s+(?:\w|$)
      | (?:VACUUM|ANALYZE|REINDEX)\s*(?:;|$)
      | EXPLAIN\s+(?:QUERY\s+PLAN\s+)?(?:SELECT|INSERT|UPDATE|DELETE|WITH)\b
      | (?:,\s*IDENT(?:\s*,\s*IDENT)*\s+)?(?:FROM|JOIN)\s+[a-z_]\w*\b.*
        \b(?:WHERE|ON|ORDER\s+BY|GROUP\s+BY|LIMIT)\b
      | WHERE\s+\(?IDENT\s*(?:=|<|>|!=|<>|\bIN\b|\bIS\b|\bLIKE\b|\bBETWEEN\b)
      | (?:AND|OR)\s+\(?IDENT\s*(?:=|<|>|!=|<>)\s*\?\d
      | ORDER\s+BY\s+IDENT(?:\s+(?:ASC|DESC))?\s*(?:,|LIMIT\b|$)
      | ON\s+CONFLICT\s*\(
    )""".replace("IDENT", _IDENT),
    re.VERBOSE,
)


def is_sql(literal):
    """Whether a string literal's text reads as SQL."""
    return SQL_SHAPES.match(literal) is not None


_PREFIX = r'(?:u8|u|U|L)?'
_RAW_OPEN = re.compile(_PREFIX + r'R"([^()\\\s]{0,16})\(')
_STRING_OPEN = re.compile(_PREFIX + '"')
_CHAR_OPEN = re.compile(_PREFIX + "'")
_NUMBER = re.compile(r"\.?\d(?:'?[\w.]|[eEpP][+-])*")
_IDENTIFIER = re.compile(r'[A-Za-z_]\w*')
_INCLUDE_LINE = re.compile(r'[ \t]*#[ \t]*include\b[^\n]*')


def string_literals(text):
    """(line, text) of each string literal of C++ source, adjacent literals joined as the compiler
    joins them; comments, character literals and the names of included files are passed over.
    Escapes stay as written."""
    found = []
    pending = None  # [line, text] of the literal being joined
    i, n, line = 0, len(text), 1

    def add(start_line, value):
        nonlocal pending
        if pending is None:
            pending = [start_line, value]
        else:
            pending[1] += value

    def flush():
        nonlocal pending
        if pending is not None:
            found.append(tuple(pending))
        pending = None

    at_line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if c in " \t\r\f\v\\":
            i += 1
            continue
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
            continue
        if at_line_start and c == "#":
            m = _INCLUDE_LINE.match(text, i)
            if m:
                flush()
                i = m.end()
                continue
        at_line_start = False
        m = _RAW_OPEN.match(text, i)
        if m:
            close = ")" + m.group(1) + '"'
            end = text.find(close, m.end())
            end = n if end < 0 else end
            add(line, text[m.end():end])
            line += text.count("\n", i, end)
            i = end + len(close)
            continue
        m = _STRING_OPEN.match(text, i)
        if m:
            j = m.end()
            while j < n and text[j] not in '"\n':
                j += 2 if text[j] == "\\" else 1
            add(line, text[m.end():j])
            i = j + 1
            continue
        m = _CHAR_OPEN.match(text, i)
        if m:
            j = m.end()
            while j < n and text[j] not in "'\n":
                j += 2 if text[j] == "\\" else 1
            flush()
            i = j + 1
            continue
        flush()
        m = _NUMBER.match(text, i) or _IDENTIFIER.match(text, i)
        i = m.end() if m else i + 1
    flush()
    return found


def check_sql(src_dir):
    problems = []
    for root, _, files in os.walk(src_dir):
        for name in sorted(files):
            if not name.endswith((".h", ".cc", ".in", ".inc")):
                continue
            full = os.path.join(root, name)
            rel = os.path.relpath(full, src_dir).replace(os.sep, "/")
            if rel.split("/")[0] == SQL_HOME:
                continue
            with open(full, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for line, literal in string_literals(text):
                if is_sql(literal):
                    shown = literal if len(literal) <= 60 else literal[:57] + "..."
                    problems.append(f'{rel}:{line}: SQL outside src/{SQL_HOME}: "{shown}"')
    return problems


def layer_of(path):
    """The folder of RANK that a path under src/ belongs to: the longest listed prefix."""
    parts = path.split("/")
    for n in range(len(parts) - 1, 0, -1):
        candidate = "/".join(parts[:n])
        if candidate in RANK:
            return candidate
    return None


def check(src_dir):
    problems = []
    for root, _, files in os.walk(src_dir):
        for name in sorted(files):
            if not name.endswith((".h", ".cc", ".in")):
                continue
            full = os.path.join(root, name)
            rel = os.path.relpath(full, src_dir).replace(os.sep, "/")
            own = layer_of(rel)
            if own is None:
                problems.append(f"{rel}: folder has no place in the layer order")
                continue
            with open(full, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                target = layer_of(included)
                if target is None or target == own:
                    continue  # a generated header or a file of the folder itself
                if RANK[target] > RANK[own]:
                    problems.append(f"{rel}: includes {included} from {target}, a layer above {own}")
                elif RANK[target] == RANK[own]:
                    problems.append(f"{rel}: includes {included} from {target}, a neighbour of {own}")
                elif target in NOT_BELOW.get(own, ()):
                    problems.append(f"{rel}: includes {included} from {target}, which {own} must not know")
    return problems


def main():
    args = sys.argv[1:]
    only = args.pop(0) if args and args[0] in ("--includes", "--sql") else None
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    failed = False
    checks = [
        ("--includes", check, "include(s) break the layer order"),
        ("--sql", check_sql, f"SQL literal(s) outside src/{SQL_HOME}"),
    ]
    for option, run, what in checks:
        if only not in (None, option):
            continue
        problems = run(args[0])
        for p in problems:
            print(p)
        if problems:
            print(f"{len(problems)} {what}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
