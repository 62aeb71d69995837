#!/usr/bin/env python3
"""The layer check itself: a planted upward or sideways include fails it, SQL written outside the
store fails it, prose and protocol words that look like SQL pass, a clean tree passes."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_layers.py")
sys.path.insert(0, HERE)
import check_layers  # noqa: E402

CASES = [
    # (files of the tree, expected exit status, text the report must hold)
    ({"app/a.cc": '#include "core/x.h"\n#include "app/b.h"\n', "core/x.h": ""}, 0, ""),
    ({"app/a.cc": '#include "platform/shell/w.h"\n'}, 1, "app/a.cc: includes platform/shell/w.h"),
    ({"core/x.cc": '#include "app/commands.h"\n'}, 1, "a layer above core"),
    ({"storage/r.cc": '#include "imap/client.h"\n'}, 1, "a layer above storage"),
    ({"imap/c.cc": '#include "storage/repo_email.h"\n'}, 1, "which imap must not know"),
    ({"oauth/g.cc": '#include "wire/decode/account.h"\n'}, 1, "which oauth must not know"),
    ({"imap/c.cc": '#include "net/tls_transport.h"\n#include "model/email.h"\n'}, 0, ""),
    ({"imap/c.cc": '#include "smtp/client.h"\n'}, 1, "a neighbour of imap"),
    ({"core/sync/p.cc": '#include "core/accounts/accounts.h"\n'}, 0, ""),
    ({"core/a.cc": '#  include "core/sync/pass.h"\n'}, 1, "a layer above core"),
    ({"newfolder/x.cc": ""}, 1, "has no place in the layer order"),
    ({"app/a.cc": "#include <gtk/gtk.h>\n"}, 0, ""),  # system headers are not layers
    # SQL: refused outside storage with its place, let pass inside it and in comments.
    ({"core/t.cc": 'auto n = run(db, "SELECT COUNT(*) FROM emails");\n'}, 1,
     'core/t.cc:1: SQL outside src/storage: "SELECT COUNT(*) FROM emails"'),
    ({"storage/repo.cc": 'run(db, "DELETE FROM emails WHERE id = ?1", {id});\n'}, 0, ""),
    ({"app/c.cc": '// runs "UPDATE folders SET total_count = 0"\n/* "PRAGMA x" */\n'}, 0, ""),
    ({"core/b.cc": 'int a;\nconst char* q =\n    "UPDATE folders "\n    "SET n = 1";\n'}, 1,
     "core/b.cc:3: SQL outside"),
]

# String literals and whether they read as SQL.
SQL_LITERALS = [
    ("SELECT id FROM emails WHERE id = ?1", True),
    ("SELECT COUNT(*)", True),
    ("SELECT 1", True),
    ("SELECT ", True),  # the start of a statement put together from parts
    ("SELECT DISTINCT e.id FROM emails e", True),
    ("INSERT OR IGNORE INTO emails (id) VALUES (?1)", True),
    ("REPLACE INTO t (a) VALUES (1)", True),
    ("UPDATE folders SET total_count = total_count + 1 WHERE id = ?1", True),
    ("DELETE FROM emails", True),
    ("CREATE TEMP TABLE IF NOT EXISTS _rows (id INTEGER)", True),
    ("DROP TABLE IF EXISTS _rows", True),
    ("ALTER TABLE emails ADD COLUMN x TEXT", True),
    ("PRAGMA synchronous=NORMAL;", True),
    ("WITH RECURSIVE t(x) AS (SELECT 1) SELECT x FROM t", True),
    ("BEGIN IMMEDIATE", True),
    ("BEGIN;", True),
    ("COMMIT", True),
    ("ROLLBACK TO sp; RELEASE sp", True),
    ("SAVEPOINT ", True),
    ("ANALYZE", True),
    ("EXPLAIN QUERY PLAN SELECT 1", True),
    (", rowid FROM emails ORDER BY date DESC LIMIT ?1", True),
    (" WHERE date <= ?1 AND rowid > ?2", True),
    (" AND folder_id = ?2", True),
    (" ORDER BY date DESC", True),
    # Protocol words, messages and prose.
    ("SELECT", False),  # the IMAP command
    ("DELETE", False),
    ("CREATE", False),
    ("DELETE ALL", False),
    ("SELECT failed: ", False),
    ("SELECT after APPEND failed: ", False),
    ("SELECT timed out for folder '{}'", False),
    ("CREATE fallback failed: ", False),
    ('SELECT "INBOX" (CONDSTORE)', False),
    ("UID SEARCH", False),
    ("MAIL FROM:<", False),
    ("BEGIN", False),  # an iCalendar property name
    ("END", False),
    ("BEGIN:VCALENDAR", False),
    ("Select a folder from the list", False),
    ("Update the app to continue", False),
    ("From the desk of", False),
    ("where the messages go", False),
]

# C++ text and the literals it holds, joined as the compiler joins them.
SOURCES = [
    ('f("a" "b");', ["ab"]),
    ('f("a"\n  // note\n  "b", "c");', ["ab", "c"]),
    ('f(R"x(SELECT "1" FROM t)x");', ['SELECT "1" FROM t']),
    ('f(u8"é", L"w");', ["é", "w"]),
    ("char q = '\"'; f(\"z\");", ["z"]),
    ("int n = 1'000; f(\"y\");", ["y"]),
    ('#include "storage/x.h"\nf("v");', ["v"]),
    ('f("esc\\"aped");', ['esc\\"aped']),
]


def run(files):
    with tempfile.TemporaryDirectory() as src:
        for rel, text in files.items():
            path = os.path.join(src, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        p = subprocess.run([sys.executable, CHECK, src], capture_output=True, text=True,
                           timeout=60)
        return p.returncode, p.stdout


def main():
    failures = 0
    for files, status, text in CASES:
        got_status, out = run(files)
        if got_status != status or text not in out:
            failures += 1
            print(f"FAIL {sorted(files)}: status {got_status} (want {status}), output {out!r}")
    for literal, sql in SQL_LITERALS:
        if check_layers.is_sql(literal) != sql:
            failures += 1
            print(f"FAIL {literal!r}: read as SQL {not sql} (want {sql})")
    for source, literals in SOURCES:
        got = [text for _, text in check_layers.string_literals(source)]
        if got != literals:
            failures += 1
            print(f"FAIL {source!r}: literals {got!r} (want {literals!r})")
    if failures:
        return 1
    print(f"{len(CASES) + len(SQL_LITERALS) + len(SOURCES)} cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
