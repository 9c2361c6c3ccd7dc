"""A local mail server for the report tests (aiosmtpd on 127.0.0.1).

    report_smtpd.py MODE PORT OUTDIR [CERT KEY]

MODE: starttls  STARTTLS offered and required before anything else; AUTH after it
      plain     no TLS at all, AUTH offered in the clear (a client must not use it)
      implicit  TLS from the first byte (port 465 style); AUTH offered
Each message is written to OUTDIR/msg-N.eml, each AUTH attempt to
OUTDIR/auth-N.txt (mechanism and login), each envelope sender to
OUTDIR/from-N.txt. OUTDIR/ready appears once the server listens.
"""
import asyncio
import itertools
import os
import ssl
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

mode, port, outdir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
cert, key = (sys.argv[4], sys.argv[5]) if len(sys.argv) > 5 else (None, None)
counter = itertools.count(1)


def write(name, data):
    with open(os.path.join(outdir, name), "wb") as f:
        f.write(data)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        n = next(counter)
        write(f"msg-{n}.eml", envelope.original_content or envelope.content)
        write(f"from-{n}.txt", envelope.mail_from.encode())
        return "250 Message accepted"


def authenticator(server, session, envelope, mechanism, auth_data):
    login = ""
    if isinstance(auth_data, LoginPassword):
        login = auth_data.login.decode(errors="replace")
        password = auth_data.password.decode(errors="replace")
    else:
        password = ""
    write(f"auth-{time.time_ns()}.txt", f"{mechanism} {login} {password}".encode())
    return AuthResult(success=True)


context = None
if cert:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)

kwargs = dict(hostname="127.0.0.1", port=port, authenticator=authenticator)
if mode == "starttls":
    controller = Controller(Handler(), tls_context=context, require_starttls=True, **kwargs)
elif mode == "plain":
    controller = Controller(Handler(), auth_require_tls=False, **kwargs)
elif mode == "implicit":
    # aiosmtpd counts only STARTTLS as TLS; this session is TLS from the start.
    controller = Controller(Handler(), ssl_context=context, auth_require_tls=False, **kwargs)
else:
    sys.exit(f"unknown mode {mode}")
controller.start()
write("ready", b"")
try:
    while True:
        time.sleep(1)
finally:
    controller.stop()
