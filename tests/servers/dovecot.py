#!/usr/bin/env python3
"""A private Dovecot IMAP server for tests: 127.0.0.1 only, free ports, its own directory.

    dovecot.py start --dir DIR [--user NAME:PASSWORD ...] [--cert server|other|selfsigned]
                     [--capability "IMAP4rev1 IDLE ..."] [--bare] [--separator /]
                     [--plaintext] [--ports IMAPS,IMAP]
        Writes DIR/dovecot.conf, starts the server and prints one JSON object on stdout:
        {"dir", "config", "ca", "imaps_port", "imap_port", "users": {name: password}}.
        imaps_port speaks TLS at once; imap_port is plain text with STARTTLS (and, with
        --plaintext, also login without TLS). The CA is DIR/ca/ca.pem, made by test_ca.sh.
        The mail is in Dovecot's default Maildir layout, whose hierarchy separator is "."
        (--separator / makes it a slash, as some servers have it). --bare is a server as older
        ones are: no MOVE, UIDPLUS, CONDSTORE/QRESYNC or SPECIAL-USE, and no special-use
        attributes on the special folders (their names alone tell them).
    dovecot.py stop --dir DIR
    dovecot.py doveadm --dir DIR ARGS...    runs doveadm against that server

Also importable: `with Dovecot(dir, users={...}) as d: ...` for Python tests.
Needs root: the login processes run as dovenull and the mail as the dovecot user.
"""
import argparse
import json
import os
import pwd
import grp
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_USERS = {"alice": "alice-password"}
# What Dovecot 2.3 announces after login, less the extensions a bare server lacks (QRESYNC goes
# with CONDSTORE, which it needs).
BARE_CAPABILITY = ("IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY "
                   "THREAD=REFERENCES THREAD=REFS THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL "
                   "CATENATE UNSELECT CHILDREN NAMESPACE LIST-EXTENDED I18NLEVEL=1 ESEARCH ESORT "
                   "SEARCHRES WITHIN CONTEXT=SEARCH LIST-STATUS BINARY SNIPPET=FUZZY PREVIEW=FUZZY PREVIEW "
                   "STATUS=SIZE SAVEDATE LITERAL+ NOTIFY")
SPECIAL_FOLDERS = ("Sent", "Drafts", "Trash", "Junk", "Archive")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _children(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout
    return [int(x) for x in out.split()]


def _signal(pid, sig):
    try:
        os.kill(pid, sig)
    except OSError:
        pass


def _alive(pid):
    try:
        os.kill(pid, 0)
    except OSError:
        return False
    # a zombie child of ours counts as gone
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


def make_ca(ca_dir):
    subprocess.run([os.path.join(HERE, "test_ca.sh"), ca_dir], check=True)


class Dovecot:
    def __init__(self, directory, users=None, cert="server", capability=None, plaintext=False,
                 ca_dir=None, ports=None, bare=False, separator=None):
        self.dir = os.path.abspath(directory)
        self.users = dict(users or DEFAULT_USERS)
        self.cert = cert
        self.capability = capability or (BARE_CAPABILITY if bare else None)
        self.bare = bare
        self.separator = separator
        self.plaintext = plaintext
        self.ca_dir = ca_dir or os.path.join(self.dir, "ca")
        self.config = os.path.join(self.dir, "dovecot.conf")
        self.imaps_port = 0
        self.imap_port = 0
        self.ports = ports  # (imaps, imap) to listen on again, e.g. after a stop

    # -- set-up ----------------------------------------------------------------------------
    def _write_users(self):
        vmail = pwd.getpwnam("dovecot")
        lines = []
        for name, password in self.users.items():
            if ":" in name or ":" in password or "\n" in password:
                raise ValueError("user names and passwords may not hold ':' or line breaks")
            home = os.path.join(self.dir, "home", name)
            os.makedirs(home, exist_ok=True)
            lines.append(f"{name}:{{PLAIN}}{password}:{vmail.pw_uid}:{vmail.pw_gid}::{home}\n")
        with open(os.path.join(self.dir, "users"), "w") as f:
            f.writelines(lines)
        os.chmod(os.path.join(self.dir, "users"), 0o644)

    def _write_config(self):
        d = self.dir
        extra = ""
        separator = f"  separator = {self.separator}\n" if self.separator else ""
        mailboxes = ""
        for name in SPECIAL_FOLDERS:
            mailboxes += f"  mailbox {name} {{\n"
            if not self.bare:
                mailboxes += f"    special_use = \\{name}\n"
            mailboxes += "    auto = subscribe\n  }\n"
        if self.capability:
            extra += f"  imap_capability = {self.capability}\n"
        conf = f"""
base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
info_log_path = {d}/dovecot.log
listen = 127.0.0.1
protocols = imap
ssl = {'yes' if self.plaintext else 'required'}
disable_plaintext_auth = {'no' if self.plaintext else 'yes'}
ssl_cert = <{self.ca_dir}/{self.cert}.pem
ssl_key = <{self.ca_dir}/{self.cert}.key
default_login_user = dovenull
default_internal_user = dovecot
default_internal_group = dovecot
first_valid_uid = 1
auth_mechanisms = plain login
auth_failure_delay = 0
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/users
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {d}/users
}}
mail_location = maildir:~/Maildir
namespace inbox {{
  inbox = yes
{separator}{mailboxes}}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {self.imap_port}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {self.imaps_port}
    ssl = yes
  }}
}}
# No growing delay for an address that keeps failing to log in: tests count the attempts a client
# makes, not the server's pace.
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
protocol imap {{
  mail_max_userip_connections = 200
{extra}}}
"""
        with open(self.config, "w") as f:
            f.write(conf)

    def _wait_listening(self, deadline):
        for port in (self.imaps_port, self.imap_port):
            while True:
                try:
                    with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                        break
                except OSError:
                    if time.monotonic() > deadline:
                        return False
                    time.sleep(0.02)
        return True

    def start(self):
        os.makedirs(self.dir, exist_ok=True)
        os.chmod(self.dir, 0o755)
        if not os.path.exists(os.path.join(self.ca_dir, "ca.pem")):
            make_ca(self.ca_dir)
        self._write_users()
        vmail = pwd.getpwnam("dovecot")
        group = grp.getgrnam("dovecot")
        for sub in ("home", "state"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        for root, dirs, _files in os.walk(os.path.join(self.dir, "home")):
            os.chown(root, vmail.pw_uid, group.gr_gid)
            for name in dirs:
                os.chown(os.path.join(root, name), vmail.pw_uid, group.gr_gid)
        last_error = ""
        for _attempt in range(1 if self.ports else 5):  # a free port can go between probe and bind
            self.imaps_port, self.imap_port = self.ports or (free_port(), free_port())
            if self.imaps_port == self.imap_port:
                continue
            self._write_config()
            shutil.rmtree(os.path.join(self.dir, "run"), ignore_errors=True)
            # The daemon inherits our descriptors: give it a file, never a pipe we wait on.
            err_path = os.path.join(self.dir, "start.err")
            with open(err_path, "w") as err:
                proc = subprocess.run(["dovecot", "-c", self.config], stdin=subprocess.DEVNULL,
                                      stdout=err, stderr=err)
            if proc.returncode == 0 and self._wait_listening(time.monotonic() + 10):
                return self
            with open(err_path) as err:
                last_error = err.read() + self.log_tail()
            self.stop()
        raise RuntimeError("dovecot did not start: " + last_error)

    def stop(self):
        if not os.path.exists(self.config):
            return
        pid_file = os.path.join(self.dir, "run", "master.pid")
        pid = None
        try:
            with open(pid_file) as f:
                pid = int(f.read().strip())
        except (OSError, ValueError):
            pass
        if not pid:
            return
        # A polite stop waits seconds for the auth and login children; tests need no grace,
        # and every process of the instance goes with the master.
        victims = [pid]
        i = 0
        while i < len(victims):
            victims.extend(c for c in _children(victims[i]) if c not in victims)
            i += 1
        for p in victims:
            _signal(p, 9)
        deadline = time.monotonic() + 5.0
        while time.monotonic() < deadline and any(_alive(p) for p in victims):
            time.sleep(0.01)

    def doveadm(self, *args, input=None):
        return subprocess.run(["doveadm", "-c", self.config, *args], input=input,
                              capture_output=True, check=True)

    def log_tail(self):
        try:
            with open(os.path.join(self.dir, "dovecot.log")) as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def info(self):
        return {"dir": self.dir, "config": self.config,
                "ca": os.path.join(self.ca_dir, "ca.pem"),
                "imaps_port": self.imaps_port, "imap_port": self.imap_port,
                "users": self.users}

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("start")
    s.add_argument("--dir", required=True)
    s.add_argument("--user", action="append", default=[], help="NAME:PASSWORD")
    s.add_argument("--cert", default="server", choices=["server", "other", "selfsigned"])
    s.add_argument("--capability")
    s.add_argument("--bare", action="store_true")
    s.add_argument("--separator", choices=["/", "."])
    s.add_argument("--plaintext", action="store_true")
    s.add_argument("--ca-dir")
    s.add_argument("--ports", help="IMAPS,IMAP: listen on these again (a restart)")
    t = sub.add_parser("stop")
    t.add_argument("--dir", required=True)
    a = sub.add_parser("doveadm")
    a.add_argument("--dir", required=True)
    a.add_argument("args", nargs=argparse.REMAINDER)
    args = p.parse_args(argv)

    if args.cmd == "start":
        users = {}
        for spec in args.user:
            name, sep, password = spec.partition(":")
            if not sep:
                p.error("--user wants NAME:PASSWORD")
            users[name] = password
        ports = tuple(int(x) for x in args.ports.split(",")) if args.ports else None
        d = Dovecot(args.dir, users=users or None, cert=args.cert, capability=args.capability,
                    plaintext=args.plaintext, ca_dir=args.ca_dir, ports=ports, bare=args.bare,
                    separator=args.separator)
        d.start()
        json.dump(d.info(), sys.stdout)
        sys.stdout.write("\n")
    elif args.cmd == "stop":
        Dovecot(args.dir).stop()
    else:
        d = Dovecot(args.dir)
        r = subprocess.run(["doveadm", "-c", d.config, *args.args])
        return r.returncode
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
