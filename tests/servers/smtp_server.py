#!/usr/bin/env python3
"""A private SMTP server for tests (aiosmtpd): 127.0.0.1 only, free ports, its own directory.

    smtp_server.py start --dir DIR [--user NAME:PASSWORD ...] [--token NAME:TOKEN ...]
                         [--cert server|other|selfsigned] [--exclude PLAIN ...]
                         [--noop-reply "550 5.0.0 no"] [--no-starttls] [--refuse-data N]
                         [--size-limit BYTES]
        Starts the server in the background and prints one JSON object on stdout:
        {"dir", "ca", "smtps_port", "starttls_port", "plain_port", "pid"}.
          smtps_port     TLS from the first byte
          starttls_port  plain greeting, STARTTLS required before AUTH and MAIL
                         (with --no-starttls it offers no STARTTLS at all)
          plain_port     no TLS; AUTH allowed over plain text
        --refuse-data N answers the first N messages "451 4.3.0 Try again later" (not stored).
        --size-limit BYTES announces SIZE BYTES and refuses larger messages (aiosmtpd's own
        limit otherwise). Every MAIL command the server takes is appended to DIR/mail.log as
        "ADDRESS OPTION ...".
        AUTH PLAIN and LOGIN check the users; XOAUTH2 checks the tokens (a refused token gets a
        334 challenge with an error document, then 535). --exclude hides mechanisms.
        Every accepted message is written to DIR/messages/NNNN.json with "mail_from",
        "mail_options", "rcpt_tos", "data", "login" and "tls"; every AUTH attempt is appended to DIR/auth.log
        as "MECHANISM LOGIN OK|FAIL TLS|PLAIN".
        The CA is DIR/ca/ca.pem, made by test_ca.sh, or the one in --ca-dir (another test
        server's, so that one SSL_CERT_FILE trusts both).
    smtp_server.py stop --dir DIR
"""
import argparse
import asyncio
import base64
import errno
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


def alive(pid):
    try:
        os.kill(pid, 0)
    except OSError:
        return False
    try:  # a zombie waiting for its reaper counts as gone
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


def serve(args):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword

    users = dict(u.split(":", 1) for u in args.user)
    tokens = dict(t.split(":", 1) for t in args.token)
    messages_dir = os.path.join(args.dir, "messages")
    os.makedirs(messages_dir, exist_ok=True)
    auth_log = os.path.join(args.dir, "auth.log")

    def is_tls(server, session):
        # STARTTLS sets session.ssl; TLS from the first byte shows only on the transport.
        transport = getattr(server, "transport", None)
        return session.ssl is not None or (
            transport is not None and transport.get_extra_info("ssl_object") is not None)

    def note_auth(mechanism, login, ok, server, session):
        with open(auth_log, "a") as f:
            tls = "TLS" if is_tls(server, session) else "PLAIN"
            f.write(f"{mechanism} {login} {'OK' if ok else 'FAIL'} {tls}\n")

    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        login = auth_data.login.decode("utf-8", "replace")
        password = auth_data.password.decode("utf-8", "replace")
        ok = users.get(login) == password
        note_auth(mechanism, login, ok, server, session)
        return AuthResult(success=ok, handled=False, auth_data=login if ok else None)

    mail_log = os.path.join(args.dir, "mail.log")

    class Handler:
        counter = 0
        refused = 0

        async def handle_MAIL(self, server, session, envelope, address, mail_options):
            with open(mail_log, "a") as f:
                f.write(" ".join([address, *mail_options]) + "\n")
            envelope.mail_from = address
            envelope.mail_options.extend(mail_options)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            if Handler.refused < args.refuse_data:
                Handler.refused += 1
                return "451 4.3.0 Try again later"
            Handler.counter += 1
            record = {
                "mail_from": envelope.mail_from,
                "mail_options": envelope.mail_options,
                "rcpt_tos": envelope.rcpt_tos,
                "data": envelope.content.decode("utf-8", "surrogateescape")
                if isinstance(envelope.content, bytes) else envelope.content,
                "login": session.auth_data if isinstance(session.auth_data, str) else None,
                "tls": is_tls(server, session),
            }
            path = os.path.join(messages_dir, f"{Handler.counter:04d}.json")
            with open(path + ".tmp", "w") as f:
                json.dump(record, f, ensure_ascii=False, default=str)
            os.replace(path + ".tmp", path)
            return "250 2.0.0 Message accepted"

        async def handle_NOOP(self, server, session, envelope, arg):
            return args.noop_reply or "250 2.0.0 OK"

        async def auth_XOAUTH2(self, server, params):
            if len(params) >= 2:
                raw = params[1]
            else:
                raw = await server.challenge_auth("", encode_to_b64=False)
                raw = raw.decode() if isinstance(raw, bytes) else raw
            try:
                text = base64.b64decode(raw).decode("utf-8")
                fields = dict(p.split("=", 1) for p in text.split("\x01") if "=" in p)
                login = fields.get("user", "")
                token = fields.get("auth", "").removeprefix("Bearer ")
            except Exception:
                login, token = "", None
            ok = login in tokens and tokens[login] == token
            note_auth("XOAUTH2", login, ok, server, server.session)
            if ok:
                return AuthResult(success=True, handled=False, auth_data=login)
            error = base64.b64encode(json.dumps(
                {"status": "401", "schemes": "bearer", "scope": "https://mail.google.com/"}).encode())
            await server.challenge_auth(error.decode(), encode_to_b64=False)
            return AuthResult(success=False, handled=False)

    ca_dir = args.ca_dir or os.path.join(args.dir, "ca")
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(os.path.join(ca_dir, f"{args.cert}.pem"), os.path.join(ca_dir, f"{args.cert}.key"))

    common = dict(authenticator=authenticator, auth_exclude_mechanism=args.exclude,
                  server_hostname="wrenfold-test-smtp")
    if args.size_limit > 0:
        common["data_size_limit"] = args.size_limit
    handler = Handler()
    # A port found free can be taken (by another test's server or an outgoing connection) before
    # the listener binds it: such a listener is made again on another port, a bounded number of
    # times.
    makers = {
        # TLS from the first byte is the transport's: aiosmtpd only counts STARTTLS as TLS.
        "smtps_port": lambda port: Controller(handler, hostname="127.0.0.1", port=port,
                                              ssl_context=tls, auth_require_tls=False, **common),
        "starttls_port": lambda port: Controller(
            handler, hostname="127.0.0.1", port=port,
            tls_context=None if args.no_starttls else tls,
            require_starttls=not args.no_starttls, **common),
        "plain_port": lambda port: Controller(handler, hostname="127.0.0.1", port=port,
                                              auth_require_tls=False, **common),
    }
    ports, controllers = {}, []
    for name, make in makers.items():
        for _ in range(20):
            port = free_port()
            controller = make(port)
            try:
                controller.start()
            except OSError as e:
                if e.errno != errno.EADDRINUSE:
                    raise
                continue
            ports[name] = port
            controllers.append(controller)
            break
        else:
            raise RuntimeError(f"no free port for the {name} listener in 20 tries")
    info = dict(ports, dir=args.dir, ca=os.path.join(ca_dir, "ca.pem"), pid=os.getpid())
    with open(os.path.join(args.dir, "ports.json.tmp"), "w") as f:
        json.dump(info, f)
    os.replace(os.path.join(args.dir, "ports.json.tmp"), os.path.join(args.dir, "ports.json"))

    # Messages are written whole as they arrive: there is nothing to wind down.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    while True:
        time.sleep(3600)


def start(args):
    os.makedirs(args.dir, exist_ok=True)
    subprocess.run([os.path.join(HERE, "test_ca.sh"), args.ca_dir or os.path.join(args.dir, "ca")],
                   check=True)
    ports_file = os.path.join(args.dir, "ports.json")
    if os.path.exists(ports_file):
        os.remove(ports_file)
    argv = [sys.executable, os.path.abspath(__file__), "serve"] + sys.argv[2:]
    log = open(os.path.join(args.dir, "server.log"), "w")
    proc = subprocess.Popen(argv, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                            start_new_session=True)
    deadline = time.time() + 20
    while time.time() < deadline:
        if os.path.exists(ports_file):
            with open(ports_file) as f:
                print(f.read())
            return 0
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    proc.kill()
    with open(os.path.join(args.dir, "server.log")) as f:
        sys.stderr.write(f.read())
    return 1


def stop(args):
    ports_file = os.path.join(args.dir, "ports.json")
    try:
        with open(ports_file) as f:
            pid = json.load(f)["pid"]
    except (OSError, ValueError, KeyError):
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
    except OSError:
        return 0
    deadline = time.time() + 5
    while time.time() < deadline:
        if not alive(pid):
            return 0
        time.sleep(0.02)
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("action", choices=["start", "serve", "stop"])
    p.add_argument("--dir", required=True)
    p.add_argument("--user", action="append", default=[])
    p.add_argument("--token", action="append", default=[])
    p.add_argument("--cert", default="server", choices=["server", "other", "selfsigned"])
    p.add_argument("--exclude", action="append", default=[])
    p.add_argument("--noop-reply", default="")
    p.add_argument("--no-starttls", action="store_true")
    p.add_argument("--refuse-data", type=int, default=0)
    p.add_argument("--size-limit", type=int, default=0)
    p.add_argument("--ca-dir", default="")
    args = p.parse_args()
    args.dir = os.path.abspath(args.dir)
    if args.ca_dir:
        args.ca_dir = os.path.abspath(args.ca_dir)
    return {"start": start, "serve": lambda a: serve(a) or 0, "stop": stop}[args.action](args)


if __name__ == "__main__":
    sys.exit(main())
