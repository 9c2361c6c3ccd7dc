#!/usr/bin/env bash
# kestrel list on programs installed by their real installers: the per-machine,
# per-user and 32-bit-view NSIS programs and the MSI package (one entry, merged
# with its Installer data), the update hidden unless --all, the orphaned entry
# shown, non-ASCII names intact, and the edge entries of the update and
# invalid-entry filters.
set -u
. "$KESTREL_SOURCE_DIR/tools/demo/e2e-lib.bash"

e2e_install || { echo "FAIL: installing the demo programs" >&2; exit 1; }
e2e_install edges || { echo "FAIL: importing the inventory edge entries" >&2; exit 1; }

out="$KESTREL_TEST_TMP/list"
mkdir -p "$out"
kestrel="$KESTREL_BINARY_DIR/bin/kestrel.exe"
wine "$kestrel" list --json >"$out/default.json" 2>"$out/default.err" \
  || { echo "FAIL: kestrel list --json exited with $?" >&2; cat "$out/default.err" >&2; exit 1; }
wine "$kestrel" list --all --json >"$out/all.json" 2>"$out/all.err" \
  || { echo "FAIL: kestrel list --all --json exited with $?" >&2; cat "$out/all.err" >&2; exit 1; }

/usr/bin/python3 - "$out/default.json" "$out/all.json" <<'PY'
import json, sys

failures = []
def fail(msg): failures.append(msg)

def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)

listed, listed_all = load(sys.argv[1]), load(sys.argv[2])

ROOTS = {"HKLM": "HKEY_LOCAL_MACHINE", "HKCU": "HKEY_CURRENT_USER", "HKCR": "HKEY_CLASSES_ROOT"}
def root(loc): return ROOTS.get(loc["root"].upper(), loc["root"].upper())
def locs(entry): return [(root(l), l["path"].lower().rstrip("\\"), l["view"]) for l in entry["Locations"]]

def one(entries, name, where):
    found = [e for e in entries if e["DisplayName"] == name]
    if len(found) != 1:
        fail(f"{where}: expected exactly one entry named {name!r}, found {len(found)}")
        return None
    return found[0]

UNINSTALL = r"software\microsoft\windows\currentversion\uninstall"
PRODUCT_CODE = "{3F6A2C1D-7B84-4E59-A0C2-5D9E8F1B7A63}"
PACKED = "D1C2A6F348B795E40A2CD5E9F8B1A736"

# name, version, publisher, installer flag, the Uninstall location (root, key, view)
programs = [
    ("Kestrel Demo Editor", "2.4.1", "Kestrel Demo Software", False,
     ("HKEY_LOCAL_MACHINE", UNINSTALL + r"\kestreldemoeditor", 64)),
    ("Demo Notes (per-user)", "1.2.0", "Demo Notes Project", False,
     ("HKEY_CURRENT_USER", UNINSTALL + r"\demonotes", 64)),
    ("Legacy Viewer 32", "3.0.5", "Oldtown Software", False,
     ("HKEY_LOCAL_MACHINE", UNINSTALL + r"\legacy viewer 32", 32)),
    ("Demo Data Service", "1.5.0", "Demo Data Corp", True,
     ("HKEY_LOCAL_MACHINE", UNINSTALL + "\\" + PRODUCT_CODE.lower(), 64)),
    ("Leftover Lab", "3.2.1", "Kestrel Test Labs", False,
     ("HKEY_LOCAL_MACHINE", UNINSTALL + r"\leftover lab", 64)),
    ("Orphaned Tool 1.0", "1.0.7", "Vanished Software Ltd.", False,
     ("HKEY_LOCAL_MACHINE", UNINSTALL + r"\orphanedtool", 64)),
    ("さくらビューア 写真管理", "4.1.2", "Éditions Légères Société Anonyme", False,
     ("HKEY_LOCAL_MACHINE", UNINSTALL + r"\sakuraviewer", 64)),
]

for name, version, publisher, msi, uninstall_loc in programs:
    e = one(listed, name, "list")
    if e is None:
        continue
    if e["DisplayVersion"] != version:
        fail(f"{name}: DisplayVersion {e['DisplayVersion']!r}, expected {version!r}")
    if e["Publisher"] != publisher:
        fail(f"{name}: Publisher {e['Publisher']!r}, expected {publisher!r}")
    if e["IsWindowsInstaller"] is not msi:
        fail(f"{name}: IsWindowsInstaller {e['IsWindowsInstaller']!r}, expected {msi!r}")
    if uninstall_loc not in locs(e):
        fail(f"{name}: no location {uninstall_loc}; has {locs(e)}")
    if e.get("IsUpdate"):
        fail(f"{name}: marked as an update")

# The MSI product: the Uninstall key named by its product code absorbed the
# Installer's product registration (packed code) into the same entry.
svc = one(listed, "Demo Data Service", "list")
if svc is not None:
    installer_locs = [l for l in locs(svc) if PACKED.lower() in l[1]]
    if not installer_locs:
        fail(f"Demo Data Service: no Installer location with the packed code {PACKED}; has {locs(svc)}")
    if not svc["UninstallString"].upper().startswith("MSIEXEC.EXE"):
        fail(f"Demo Data Service: UninstallString {svc['UninstallString']!r}")
    for where, entries in (("list", listed), ("list --all", listed_all)):
        of_product = [e for e in entries if e["KeyName"].upper() in (PACKED, PRODUCT_CODE)
                      or e.get("ProductCode", "").upper() == PRODUCT_CODE]
        if len(of_product) != 1:
            fail(f"{where}: {len(of_product)} entries for the product {PRODUCT_CODE}: "
                 f"{[(e['DisplayName'], e['KeyName']) for e in of_product]}")

# The per-user and 32-bit entries sit only where their installers put them.
notes = one(listed, "Demo Notes (per-user)", "list")
if notes is not None and any(l[0] != "HKEY_CURRENT_USER" for l in locs(notes)):
    fail(f"Demo Notes (per-user): a location outside the current user: {locs(notes)}")
legacy = one(listed, "Legacy Viewer 32", "list")
if legacy is not None and any(l[2] != 32 for l in locs(legacy)):
    fail(f"Legacy Viewer 32: a location outside the 32-bit view: {locs(legacy)}")

# The update: hidden by default, listed and marked with --all.
update_name = "Security Update for Windows (KB2918614)"
if any(e["DisplayName"] == update_name for e in listed):
    fail("the KB2918614 update is listed although updates are hidden by default")
upd = one(listed_all, update_name, "list --all")
if upd is not None and upd.get("IsUpdate") is not True:
    fail(f"KB2918614: IsUpdate {upd.get('IsUpdate')!r} in list --all")

# Edge entries: (name, shown by default, IsUpdate, DisplayVersion or None)
edges = [
    ("Update for Windows (KB5001330)", False, True, None),             # parent in lower case
    ("Hotfix for Internet Explorer 7 (KB938127)", False, True, None),  # the other update parent
    ("System Helper Pack", True, False, None),                         # "OperatingSystem2" is no update
    ("Component Without Uninstaller", False, False, "0.9"),            # no uninstall command
    ("Old Version Fields", True, False, "3.1.0"),                      # major and minor only
]
for name, shown, is_update, version in edges:
    in_default = [e for e in listed if e["DisplayName"] == name]
    if shown and len(in_default) != 1:
        fail(f"{name!r}: expected once in list, found {len(in_default)}")
    if not shown and in_default:
        fail(f"{name!r}: listed although it should be hidden by default")
    e = one(listed_all, name, "list --all")
    if e is None:
        continue
    if e.get("IsUpdate") is not is_update:
        fail(f"{name!r}: IsUpdate {e.get('IsUpdate')!r}, expected {is_update!r}")
    if version is not None and e["DisplayVersion"] != version:
        fail(f"{name!r}: DisplayVersion {e['DisplayVersion']!r}, expected {version!r}")

# --all adds the hidden entries and drops nothing.
names_all = [e["DisplayName"] for e in listed_all]
for e in listed:
    if e["DisplayName"] not in names_all:
        fail(f"{e['DisplayName']!r} is in list but not in list --all")

for f in failures:
    print("FAIL:", f, file=sys.stderr)
if failures:
    print("list --all gave:", file=sys.stderr)
    for e in listed_all:
        print(f"  {e['DisplayName']!r} key={e['KeyName']!r} msi={e['IsWindowsInstaller']} "
              f"update={e.get('IsUpdate')} locations={locs(e)}", file=sys.stderr)
if not failures:
    print(f"{len(listed)} programs listed, {len(listed_all)} with --all")
sys.exit(1 if failures else 0)
PY
status=$?
[ $status -eq 0 ] || e2e_fail "kestrel list output does not show the demo programs as installed"
e2e_finish
