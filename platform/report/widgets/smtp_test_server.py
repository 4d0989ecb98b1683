#!/usr/bin/python3
"""A mail server on loopback for the report e-mail tests: aiosmtpd's Controller with its Mailbox handler.

Usage: smtp_test_server.py PORT MAILDIR MODE CERT KEY USER PASSWORD
MODE plain: no TLS, AUTH offered in the clear but not required (a client that logs in anyway shows in the
log). starttls: STARTTLS required before anything else, AUTH after TLS only.
tls: TLS from the first byte, AUTH required. Prints "ready" once it accepts connections and runs until its
input ends or it is stopped by a signal. Every AUTH attempt is appended to MAILDIR/../auth.log as
"user ok|refused", so that a test can tell whether a login was sent at all.
"""
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import AuthResult, LoginPassword


def main():
    port, maildir, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    auth_log = os.path.join(os.path.dirname(os.path.abspath(maildir)), "auth.log")
    cert, key, user, password = sys.argv[4:8]

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user \
            and auth_data.password.decode() == password
        with open(auth_log, "a") as log:
            log.write("%s %s\n" % (auth_data.login.decode() if isinstance(auth_data, LoginPassword) else "?",
                                   "ok" if ok else "refused"))
        return AuthResult(success=ok, handled=False)

    kwargs = {"authenticator": authenticator}
    if mode == "plain":
        kwargs.update(auth_required=False, auth_require_tls=False)
    else:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
        kwargs.update(auth_required=True)
        if mode == "starttls":
            kwargs.update(tls_context=context, require_starttls=True, auth_require_tls=True)
        else:
            kwargs.update(ssl_context=context, auth_require_tls=False)
    controller = Controller(Mailbox(maildir), hostname="127.0.0.1", port=port, **kwargs)
    if mode == "tls":
        # The controller's own start-up probe cannot verify the test certificate; skip it.
        controller._trigger_server = lambda: None
    controller.start()
    print("ready", flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait()
    controller.stop()


if __name__ == "__main__":
    main()
