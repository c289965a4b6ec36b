#!/usr/bin/env bash
# Builds the door and runs it for the sysop alone (LOCAL) on a scratch copy of the
# bundled demo board, so the demo itself stays clean.
set -euo pipefail
source "$(dirname "$0")/demo-board.sh" ballotrix-demo
echo "Demo board copied to $board"
cd "$board"
before=$(stat -c %s plx.err 2>/dev/null || echo 0)
"$here/build/ballotrix" LOCAL
# The door always ends with status 0; what went wrong is what it added to plx.err.
if [ "$(stat -c %s plx.err 2>/dev/null || echo 0)" -gt "$before" ]; then
  echo "The session ended on an error; plx.err says:" >&2
  tail -c +"$((before + 1))" plx.err | tr -d '\r' | sed 's/^/  /' >&2
  echo "The board's files are in $board" >&2
  exit 1
fi
echo "The board's files after the session are in $board"
