#!/usr/bin/env python3
"""The layer check itself: a planted upward or sideways include fails it, a clean tree passes."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_layers.py")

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
    ({"core/sync/p.cc": '#include "core/accounts.h"\n'}, 0, ""),
    ({"core/a.cc": '#  include "core/sync/pass.h"\n'}, 1, "a layer above core"),
    ({"newfolder/x.cc": ""}, 1, "has no place in the layer order"),
    ({"app/a.cc": "#include <gtk/gtk.h>\n"}, 0, ""),  # system headers are not layers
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
    if failures:
        return 1
    print(f"{len(CASES)} cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
