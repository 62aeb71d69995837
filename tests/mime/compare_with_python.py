#!/usr/bin/env python3
"""Our MIME parser beside Python's email package (policy default) on a held-out generated
corpus and on the fixtures: subject, sender name and address, date, plain-text body.

usage: compare_with_python.py --dump PATH/mime_parse_dump [--count N] [--seed S] [--fixtures DIR]

Prints the agreement per field and every difference; fails when the generated corpus differs
anywhere, or when a fixture differs in a way not listed in ACCEPTED below."""
import argparse
import email
import email.policy
import json
import pathlib
import subprocess
import sys
import tempfile

# Differences judged acceptable, by fixture and field, with the reason.
ACCEPTED = {
    # Raw 8-bit header text: Python's default policy keeps the bytes it cannot decode as
    # surrogate escapes or U+FFFD; we decode UTF-8, else ISO-8859-1, as GMime does.
    ("raw_latin1_headers.eml", "subject"): "8-bit latin-1 Subject decoded, not replaced",
    ("raw_latin1_headers.eml", "from"): "8-bit latin-1 From name decoded, not escaped",
    ("raw_utf8_headers.eml", "from"): "8-bit UTF-8 From name decoded, not escaped",
}

SKIP_FIXTURES = {"garbage.bin"}


def project_root():
    return pathlib.Path(__file__).resolve().parents[2]


def python_view(raw):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    view = {"subject": None, "from": None, "date": None, "body": None}
    try:
        view["subject"] = str(msg["subject"]) if msg["subject"] is not None else ""
    except Exception:  # noqa: BLE001 - a header Python cannot read is "no view"
        pass
    try:
        addrs = msg["from"].addresses if msg["from"] is not None else ()
        if addrs:
            view["from"] = (addrs[0].display_name or "", addrs[0].addr_spec)
    except Exception:  # noqa: BLE001
        pass
    try:
        d = msg["date"]
        view["date"] = int(d.datetime.timestamp()) if d is not None and d.datetime else None
    except Exception:  # noqa: BLE001
        pass
    try:
        part = msg.get_body(preferencelist=("plain",))
        if part is not None:
            view["body"] = part.get_content()
    except Exception:  # noqa: BLE001
        pass
    return view


def ours_view(line):
    return {
        "subject": line["subject"],
        "from": (line["from_name"] or "", line["from_email"]),
        "date": line["date"],
        "body": line["body_text"],
    }


def norm_body(text):
    if text is None:
        return None
    return text.replace("\r\n", "\n").rstrip("\n")


def compare(ours, theirs):
    diffs = {}
    for field in ("subject", "from", "date", "body"):
        a, b = ours[field], theirs[field]
        if field == "body":
            if b is None:  # no plain body in Python's reading: nothing to compare
                continue
            a, b = norm_body(a), norm_body(b)
        if field in ("from", "date") and b is None:
            continue
        if a != b:
            diffs[field] = (a, b)
    return diffs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump", required=True)
    ap.add_argument("--count", type=int, default=600)
    ap.add_argument("--seed", type=int, default=4242)  # held out: the benchmarks use 7
    ap.add_argument("--fixtures", default=str(pathlib.Path(__file__).parent / "fixtures"))
    a = ap.parse_args()
    gen = project_root().parent / "shared" / "tools" / "gen_corpus.py"
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, str(gen), tmp, str(a.count), "--seed", str(a.seed)],
                       check=True, timeout=60)
        generated = sorted((pathlib.Path(tmp) / "cur").iterdir())
        fixtures = sorted(p for p in pathlib.Path(a.fixtures).iterdir()
                          if p.is_file() and p.name not in SKIP_FIXTURES)
        files = generated + fixtures
        out = subprocess.run([a.dump] + [str(p) for p in files], check=True, timeout=120,
                             capture_output=True, text=True).stdout
        lines = {pathlib.Path(j["file"]).name: j for j in map(json.loads, out.splitlines())}
        for label, group in (("generated", generated), ("fixtures", fixtures)):
            agree = {f: 0 for f in ("subject", "from", "date", "body")}
            for p in group:
                line = lines[p.name]
                if not line["ok"]:
                    print(f"{label} {p.name}: our parser failed")
                    failed = True
                    continue
                diffs = compare(ours_view(line), python_view(p.read_bytes()))
                for f in agree:
                    if f not in diffs:
                        agree[f] += 1
                for f, (ours, theirs) in diffs.items():
                    reason = ACCEPTED.get((p.name, f)) if label == "fixtures" else None
                    mark = f"accepted ({reason})" if reason else "DIFFERS"
                    print(f"{label} {p.name} {f}: {mark}\n  ours:   {ours!r:.160}\n"
                          f"  python: {theirs!r:.160}")
                    if not reason:
                        failed = True
            n = len(group)
            print(f"{label}: {n} messages; agreement " +
                  ", ".join(f"{f} {agree[f]}/{n} ({100.0 * agree[f] / max(n, 1):.1f}%)"
                            for f in agree))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
