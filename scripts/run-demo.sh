#!/usr/bin/env bash
# Builds the door and runs it for the sysop alone (LOCAL) on a scratch copy of the
# bundled demo board, so the demo itself stays clean.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target ballotrix
board=$(mktemp -d /tmp/ballotrix-demo-XXXXXX)
cp -r "$here/demo/." "$board/"
echo "Demo board copied to $board"
cd "$board"
"$here/build/ballotrix" LOCAL
echo "The board's files after the session are in $board"
