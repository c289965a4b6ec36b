#!/usr/bin/env bash
# Builds the door and serves the booth to telnet callers on two loopback ports, one door
# process per connection, exactly as the systemd units of the package do: each port runs
# its service's own ExecStartPre and ExecStart (read from the units as they install) in
# an empty scratch folder standing for /var/lib/ballotrix, started the inetd way by
# systemd-socket-activate (the connection is their standard input and output):
#   PORT     (2323 by default, ballotrix.socket) for CP437 terminals such as SyncTERM
#   PORT+1   (2324, ballotrix-utf8.socket) for UTF-8 terminals (xterm, GNOME Terminal, PuTTY)
# The first call makes the board from the demo board. Each caller is named by their address
# and votes once; ends on Ctrl-C.
set -euo pipefail
port=${1:-2323}
source "$(dirname "$0")/demo-board.sh" ballotrix-telnet empty
prefix=$(mktemp -d /tmp/ballotrix-prefix-XXXXXX)
cmake --install "$here/build" --prefix "$prefix" >/dev/null
units=$prefix/lib/systemd/system

# What systemd runs for one connection of the service: ExecStartPre, then ExecStart.
service_command() {
  local pre start
  pre=$(sed -n 's/^ExecStartPre=//p' "$units/$1")
  start=$(sed -n 's/^ExecStart=//p' "$units/$1")
  echo "$pre && exec $start"
}

pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$prefix"; echo "The board'"'"'s files are in $board"' EXIT
trap 'exit 0' INT TERM
cd "$board"
systemd-socket-activate -l "127.0.0.1:$port" -a --inetd sh -c "$(service_command ballotrix@.service)" &
pids+=($!)
systemd-socket-activate -l "127.0.0.1:$((port + 1))" -a --inetd sh -c "$(service_command ballotrix-utf8@.service)" &
pids+=($!)
echo "Serving $board:"
echo "  CP437 terminals:  telnet 127.0.0.1 $port   (SyncTERM: telnet://127.0.0.1:$port)"
echo "  UTF-8 terminals:  telnet 127.0.0.1 $((port + 1))"
echo "Ctrl-C stops serving."
wait
