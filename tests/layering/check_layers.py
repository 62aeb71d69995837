#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

Each folder under src/ has a rank; a file may include headers of its own folder and of folders
ranked below it. Folders of the same rank are neighbours that know nothing of each other (the
protocol clients, the outside-service clients). Usage: check_layers.py SRC_DIR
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
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(sys.argv[1])
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) break the layer order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
