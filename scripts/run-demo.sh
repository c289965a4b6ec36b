#!/usr/bin/env bash
# Builds the door and runs it for the sysop alone (LOCAL) on a scratch copy of the
# bundled demo board, so the demo itself stays clean.
set -euo pipefail
source "$(dirname "$0")/demo-board.sh" ballotrix-demo
echo "Demo board copied to $board"
cd "$board"
"$here/build/ballotrix" LOCAL
echo "The board's files after the session are in $board"
