#!/usr/bin/env bash
# The launchd property list of the fan daemon, read as launchd reads it:
# plistutil must take it (converted to the binary form and back), and the
# members a first start relies on must hold what the docs say.
#   scripts/check-launchd.sh [PLIST]
set -euo pipefail
cd "$(dirname "$0")/.."
plist=${1:-examples/launchd/org.pendra.fan-helper.plist}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
refused() { echo "check-launchd: $plist: not a property list" >&2; exit 1; }
if command -v plistutil >/dev/null; then
  plistutil -i "$plist" -f bin -o "$work/binary" || refused
  plistutil -i "$work/binary" -f xml -o "$work/again.xml" || refused
elif command -v plutil >/dev/null; then  # a Mac's own
  plutil -convert binary1 -o "$work/binary" "$plist" || refused
  plutil -convert xml1 -o "$work/again.xml" "$work/binary" || refused
else
  echo "check-launchd: plistutil is missing (Debian: libplist-utils)" >&2
  exit 1
fi
# The strict reader of Python's standard library must read the original and
# plistutil's round trip alike: plistutil alone lets some damage through.
python3 - "$plist" "$work/again.xml" <<'PY'
import plistlib, sys

def fail(message):
    print(f"check-launchd: {sys.argv[1]}: {message}", file=sys.stderr)
    sys.exit(1)

try:
    with open(sys.argv[1], "rb") as f:
        p = plistlib.load(f)
    with open(sys.argv[2], "rb") as f:
        again = plistlib.load(f)
except Exception as e:  # any damage the reader finds
    fail(f"not a property list ({e})")
if p != again:
    fail("plistutil reads it otherwise than a strict reader")
if not isinstance(p, dict):
    fail("not a dictionary")
want = {"Label": str, "ProgramArguments": list, "UserName": str, "RunAtLoad": bool, "KeepAlive": bool,
        "ThrottleInterval": int, "StandardErrorPath": str}
for key, kind in want.items():
    if not isinstance(p.get(key), kind) or (kind is int and isinstance(p.get(key), bool)):
        fail(f"{key} missing or not a {kind.__name__}")
args = p["ProgramArguments"]
if not args or not all(isinstance(a, str) for a in args) or not args[0].startswith("/"):
    fail("ProgramArguments must start with the daemon's absolute path")
if "--uid" not in args or args.index("--uid") + 1 >= len(args) or not args[args.index("--uid") + 1].isdigit():
    fail("ProgramArguments must give --uid and a user id")
if p["UserName"] != "root":
    fail("the daemon runs as root")
if not (p["RunAtLoad"] and p["KeepAlive"]):
    fail("RunAtLoad and KeepAlive must be true: the daemon starts at boot and again after any exit")
if not 5 <= p["ThrottleInterval"] <= 60:
    fail(f"ThrottleInterval {p['ThrottleInterval']}: a failing start would be retried too often or too late")
if not p["StandardErrorPath"].startswith("/var/log/"):
    fail("StandardErrorPath must be a file under /var/log/, as the docs say")
print(f"check-launchd: {sys.argv[1]}: a property list launchd can load, with its log file and throttle")
PY
