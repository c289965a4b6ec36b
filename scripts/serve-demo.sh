#!/usr/bin/env bash
# Builds the door and serves a scratch copy of the demo board to telnet callers on two
# loopback ports, one door process per connection, started the inetd way by
# systemd-socket-activate (the connection is the door's standard input and output):
#   PORT     (2323 by default) for CP437 terminals such as SyncTERM
#   PORT+1   (2324) for UTF-8 terminals (xterm, GNOME Terminal, PuTTY, ...)
# Every caller is "Guest"; ends on Ctrl-C.
set -euo pipefail
port=${1:-2323}
source "$(dirname "$0")/demo-board.sh" ballotrix-telnet
cd "$board"

# COM1 is the CP437 line, COM2 the UTF-8 one; each port's callers get a drop file naming
# their COM port (DOOR.SYS layout: port, speed code, data bits, ..., name on line 10,
# minutes on line 19, ANSI on line 39).
printf 'stdio telnet\r\nstdio telnet utf8\r\n' > plx.dev
bbs=$(head -n 1 plx.cfg | tr -d '\r')
for node in 1 2; do
  printf '%s\r\n\r\n\r\nNODE%s.SYS\r\nNO\r\n10\r\n' "$bbs" "$node" > "node$node.cfg"
  {
    printf 'COM%s:\r\n3\r\n8\r\n' "$node"
    for _ in $(seq 4 9); do printf 'Y\r\n'; done
    printf 'Guest\r\n'
    for _ in $(seq 11 18); do printf '0\r\n'; done
    printf '60\r\nGR\r\n'
    for _ in $(seq 21 38); do printf '0\r\n'; done
    printf 'Y\r\n'
  } > "NODE$node.SYS"
done

pids=()
trap 'kill "${pids[@]}" 2>/dev/null; echo "The board'"'"'s files are in $board"' EXIT
trap 'exit 0' INT TERM
systemd-socket-activate -l "127.0.0.1:$port" -a --inetd "$here/build/ballotrix" node1.cfg &
pids+=($!)
systemd-socket-activate -l "127.0.0.1:$((port + 1))" -a --inetd "$here/build/ballotrix" node2.cfg &
pids+=($!)
echo "Serving $board:"
echo "  CP437 terminals:  telnet 127.0.0.1 $port   (SyncTERM: telnet://127.0.0.1:$port)"
echo "  UTF-8 terminals:  telnet 127.0.0.1 $((port + 1))"
echo "Ctrl-C stops serving."
wait
