#!/usr/bin/env python3
"""A private Radicale CalDAV server for tests: 127.0.0.1 only, a free port, its own directory.

    radicale.py start --dir DIR [--user NAME:PASSWORD ...] [--names DNS,...]
        Writes DIR/config and DIR/users, makes a test CA (test_ca.sh) and a server certificate
        for localhost, 127.0.0.1 and the extra DNS names, starts the server over TLS and prints
        one JSON object on stdout: {"dir", "ca", "port", "pid"}.
    radicale.py stop --dir DIR

Run with Debian's /usr/bin/python3, which has the radicale module.
"""
import argparse
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def issue_cert(ca_dir, names):
    sans = ["DNS:localhost", "IP:127.0.0.1"] + ["DNS:" + n for n in names if n]
    key, csr, pem, ext = (os.path.join(ca_dir, "dav." + x) for x in ("key", "csr", "pem", "ext"))
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=" + ",".join(sans) + "\n")
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-sha256", "-subj", "/CN=dav", "-keyout", key, "-out", csr], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(ca_dir, "ca.pem"),
                    "-CAkey", os.path.join(ca_dir, "ca.key"), "-CAcreateserial", "-days", "2",
                    "-sha256", "-extfile", ext, "-out", pem], **quiet)
    return pem, key


def start(args):
    d = os.path.abspath(args.dir)
    os.makedirs(d, exist_ok=True)
    ca_dir = os.path.join(d, "ca")
    subprocess.run([os.path.join(HERE, "test_ca.sh"), ca_dir], check=True)
    pem, key = issue_cert(ca_dir, (args.names or "").split(","))
    users = args.user or ["alice:alice-password"]
    with open(os.path.join(d, "users"), "w") as f:
        f.write("\n".join(users) + "\n")
    config = os.path.join(d, "config")
    # A port found free can be taken before Radicale binds it; Radicale then exits, and it is
    # started again on another port, a bounded number of times.
    for attempt in range(5):
        port = free_port()
        with open(config, "w") as f:
            f.write(f"""[server]
hosts = 127.0.0.1:{port}
ssl = True
certificate = {pem}
key = {key}
max_connections = 20
timeout = 10
[auth]
type = htpasswd
htpasswd_filename = {os.path.join(d, "users")}
htpasswd_encryption = plain
delay = 0
[storage]
filesystem_folder = {os.path.join(d, "collections")}
[rights]
type = owner_only
[logging]
level = warning
""")
        log = open(os.path.join(d, "radicale.log"), "w")
        proc = subprocess.Popen([sys.executable, "-m", "radicale", "--config", config],
                                stdout=log, stderr=log, start_new_session=True)
        with open(os.path.join(d, "pid"), "w") as f:
            f.write(str(proc.pid))
        # Ready once a TLS handshake there shows this server's certificate (from this folder's
        # CA): a bare connection could be taken by another program's listener on the port.
        tls = ssl.create_default_context(cafile=os.path.join(ca_dir, "ca.pem"))
        tls.check_hostname = False
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=0.5) as raw:
                    with tls.wrap_socket(raw):
                        break
            except OSError:
                time.sleep(0.05)
        else:
            if proc.poll() is None:
                proc.kill()
                sys.exit("radicale did not start in time")
        if proc.poll() is None:
            break
        log.close()
        if "in use" not in open(os.path.join(d, "radicale.log")).read() or attempt == 4:
            sys.exit("radicale exited: " + open(os.path.join(d, "radicale.log")).read())
    print(json.dumps({"dir": d, "ca": os.path.join(ca_dir, "ca.pem"), "port": port,
                      "pid": proc.pid}))


def stop(args):
    pid_file = os.path.join(os.path.abspath(args.dir), "pid")
    try:
        pid = int(open(pid_file).read())
    except (OSError, ValueError):
        return
    try:
        os.killpg(pid, signal.SIGTERM)
    except OSError:
        return
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
            if open(f"/proc/{pid}/stat").read().split(") ")[-1][0] == "Z":
                break
        except OSError:
            break
        time.sleep(0.05)
    else:
        try:
            os.killpg(pid, signal.SIGKILL)
        except OSError:
            pass


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("start")
    s.add_argument("--dir", required=True)
    s.add_argument("--user", action="append")
    s.add_argument("--names")
    t = sub.add_parser("stop")
    t.add_argument("--dir", required=True)
    a = p.parse_args()
    start(a) if a.cmd == "start" else stop(a)


if __name__ == "__main__":
    main()
