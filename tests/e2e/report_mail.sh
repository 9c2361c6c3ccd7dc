#!/usr/bin/env bash
# kestrel report send against local aiosmtpd servers: with STARTTLS the report
# arrives whole (subject, Reply-To, the sender servers accept, a "." detail line,
# the attachment's bytes) and the stored login is used inside TLS only; a server
# without TLS that offers AUTH gets neither the password nor the report; implicit
# TLS works; a certificate for another host name or from no trusted authority
# is refused before AUTH.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
server="$KESTREL_SOURCE_DIR/tests/e2e/report_smtpd.py"
base=$((20000 + $$ % 20000))

# A test CA, a certificate for localhost and one for another host name.
(
  cd "$work" &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Kestrel Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" &&
  for host in localhost otherhost.test; do
    openssl req -newkey rsa:2048 -nodes -keyout "$host.key" -out "$host.csr" -subj "/CN=$host" &&
    printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$host" > "$host.ext" &&
    openssl x509 -req -in "$host.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$host.pem" -days 2 \
      -extfile "$host.ext" || exit 1
  done &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout selfsigned.key -out selfsigned.pem -days 2 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost"
) >/dev/null 2>&1 || { e2e_fail "setup: openssl could not make the certificates"; e2e_finish; }

# The CA goes into the prefix's machine root store (a registry store of
# serialized certificates: property 32 holds the encoded certificate).
/usr/bin/python3 - "$work/ca.pem" "$work/ca.reg" <<'PY'
import hashlib, ssl, struct, sys
der = ssl.PEM_cert_to_DER_cert(open(sys.argv[1]).read())
thumb = hashlib.sha1(der).hexdigest().upper()
blob = struct.pack("<III", 32, 1, len(der)) + der
hexs = ",".join(f"{b:02x}" for b in blob)
text = ("Windows Registry Editor Version 5.00\r\n\r\n"
        f"[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\{thumb}]\r\n"
        f"\"Blob\"=hex:{hexs}\r\n")
open(sys.argv[2], "wb").write(b"\xff\xfe" + text.encode("utf-16-le"))
PY
wine regedit /s "$(kestrel_winpath "$work/ca.reg")" >/dev/null 2>&1

start_server() {   # NAME MODE PORT HOST
  mkdir -p "$work/$1"
  /usr/bin/python3 "$server" "$2" "$3" "$work/$1" "$work/$4.pem" "$work/$4.key" >"$work/$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do [ -e "$work/$1/ready" ] && return 0; sleep 0.1; done
  e2e_fail "setup: the $1 server did not start: $(cat "$work/$1.log")"
}
start_server starttls starttls $((base)) localhost
start_server plain plain $((base + 1)) localhost
start_server implicit implicit $((base + 2)) localhost
start_server wrongname starttls $((base + 3)) otherhost.test
start_server untrusted starttls $((base + 4)) selfsigned

# The report's parts: a detail with a lone "." line and one that starts with a dot.
printf 'It will not go away.\r\n.\r\n..hidden folder\r\nlast line\r\n' > "$work/detail.txt"
head -c 70000 /dev/urandom > "$work/trace.bin"
detail=$(kestrel_winpath "$work/detail.txt")
attach=$(kestrel_winpath "$work/trace.bin")
ini=$(kestrel_winpath "$work/Set.ini")
secret='S3cret-for-the-test'

printf '%s\n' "$secret" | wine "$kestrel" report set-credentials --password-stdin --user 'reports@kestrel.test' \
  >"$work/creds.out" 2>"$work/creds.err"
[ $? -eq 0 ] || e2e_fail "set-credentials failed: $(cat "$work/creds.err")"
wine reg query 'HKLM\SOFTWARE\KestrelUninstaller\Mail' /v Credentials >"$work/reg.txt" 2>/dev/null ||
  e2e_fail "the login was not stored"

send() {   # NAME PORT TLS -> exit code; JSON in $work/NAME.json
  wine "$kestrel" report send --name 'Ann Example' --email 'ann@example.test' --program 'Stubborn Tool' \
    --version 2.1 --os 'Windows 11' --detail-file "$detail" --attach "$attach" \
    --server "localhost:$2" --tls "$3" --ini "$ini" --json >"$work/$1.json" 2>"$work/$1.err" </dev/null
}

send starttls $((base)) starttls; rc=$?
[ "$rc" -eq 0 ] || e2e_fail "STARTTLS send exited $rc: $(cat "$work/starttls.json" "$work/starttls.err")"
/usr/bin/python3 - "$work/starttls" "$work/trace.bin" "$secret" <<'PY' || e2e_fail "STARTTLS report: see above"
import email, email.policy, glob, hashlib, sys
d, attach, secret = sys.argv[1:4]
msgs = sorted(glob.glob(d + "/msg-*.eml"))
assert len(msgs) == 1, msgs
m = email.message_from_bytes(open(msgs[0], "rb").read(), policy=email.policy.default)
assert m["Subject"] == "Stubborn Tool: Completely Remove Help Requests", m["Subject"]
assert m["Reply-To"].addresses[0].addr_spec == "ann@example.test", m["Reply-To"]
assert m["Reply-To"].addresses[0].display_name == "Ann Example", m["Reply-To"]
assert m["From"].addresses[0].addr_spec == "support@kestrel-uninstaller.example", m["From"]
assert open(d + "/from-1.txt").read() == "support@kestrel-uninstaller.example"
body = m.get_body(("plain",)).get_content()
lines = body.replace("\r\n", "\n").split("\n")
assert "It will not go away." in lines and "." in lines and "..hidden folder" in lines and "last line" in lines, lines
assert "Version: 2.1" in lines and "OS: Windows 11" in lines, lines
parts = [p for p in m.iter_attachments()]
assert len(parts) == 1 and parts[0].get_filename() == "trace.bin", [p.get_filename() for p in parts]
got = hashlib.sha256(parts[0].get_content()).hexdigest()
assert got == hashlib.sha256(open(attach, "rb").read()).hexdigest(), "attachment differs"
auths = glob.glob(d + "/auth-*.txt")
assert len(auths) == 1, auths
mech, login, password = open(auths[0]).read().split(" ", 2)
assert login == "reports@kestrel.test" and password == secret, (mech, login)
PY
wine "$kestrel" report status --ini "$ini" --json >"$work/status.json" 2>/dev/null
grep -q '"waiting": true' "$work/status.json" || e2e_fail "the waiting period did not start: $(cat "$work/status.json")"

# No TLS offered: nothing goes, not the password, not the report.
send plain $((base + 1)) starttls; rc=$?
[ "$rc" -eq 1 ] || e2e_fail "a server without TLS: exit $rc"
ls "$work/plain"/auth-* >/dev/null 2>&1 && e2e_fail "the login went to a server without TLS"
ls "$work/plain"/msg-* >/dev/null 2>&1 && e2e_fail "the report went to a server without TLS"
grep -q '"auth": false' "$work/plain.json" || e2e_fail "plain: $(cat "$work/plain.json")"

send implicit $((base + 2)) implicit; rc=$?
[ "$rc" -eq 0 ] || e2e_fail "implicit TLS send exited $rc: $(cat "$work/implicit.json" "$work/implicit.err")"
[ "$(ls "$work/implicit"/msg-* 2>/dev/null | wc -l)" -eq 1 ] || e2e_fail "implicit TLS: no message arrived"
[ "$(ls "$work/implicit"/auth-* 2>/dev/null | wc -l)" -eq 1 ] || e2e_fail "implicit TLS: the login was not used"

# A certificate for another host name: refused before any AUTH.
send wrongname $((base + 3)) starttls; rc=$?
[ "$rc" -eq 1 ] || e2e_fail "a certificate for another host was accepted (exit $rc)"
grep -q 'certificate does not belong to localhost' "$work/wrongname.json" || e2e_fail "wrong name: $(cat "$work/wrongname.json")"
ls "$work/wrongname"/auth-* >/dev/null 2>&1 && e2e_fail "the login went to a server with another host's certificate"
ls "$work/wrongname"/msg-* >/dev/null 2>&1 && e2e_fail "the report went to a server with another host's certificate"

# A certificate no trusted authority issued: refused too.
send untrusted $((base + 4)) starttls; rc=$?
[ "$rc" -eq 1 ] || e2e_fail "a self-signed certificate was accepted (exit $rc)"
grep -q 'certificate is not trusted' "$work/untrusted.json" || e2e_fail "untrusted: $(cat "$work/untrusted.json")"
ls "$work/untrusted"/auth-* "$work/untrusted"/msg-* >/dev/null 2>&1 && e2e_fail "something went to an untrusted server"

# A line break in the name is refused before anything is sent.
printf 'Ann\r\nBcc: all@example.test' > "$work/name.txt"
wine "$kestrel" report send --name "$(cat "$work/name.txt")" --email 'ann@example.test' --program 'Stubborn Tool' \
  --detail-file "$detail" --server "localhost:$base" --tls starttls --ini "$ini" >/dev/null 2>"$work/inject.err" </dev/null
rc=$?
[ "$rc" -eq 2 ] || e2e_fail "a name with a line break was not refused (exit $rc)"
[ "$(ls "$work/starttls"/msg-* 2>/dev/null | wc -l)" -eq 1 ] || e2e_fail "a report with a line break in the name went out"

# The password appears nowhere we write.
for f in "$work"/*.json "$work"/*.err "$work"/creds.out "$work/reg.txt" "$work/Set.ini"; do
  [ -e "$f" ] || continue
  if grep -aq "$secret" "$f" || iconv -f UTF-16LE -t UTF-8 "$f" 2>/dev/null | grep -aq "$secret"; then
    e2e_fail "the password shows in $(basename "$f")"
  fi
done
e2e_finish
