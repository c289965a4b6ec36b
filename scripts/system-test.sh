#!/usr/bin/env bash
# The Debian package as a sysop meets it, on a clean Debian 12 booted by systemd in a
# container (systemd-nspawn): apt installs the .deb (the packages it adds are counted and
# must be the door's libraries only), both telnet sockets are enabled, and each port is
# called with Debian's telnet from 127.0.0.1 and from 127.0.0.2, each address voting once;
# the container is rebooted and called again; `apt-get purge` must leave nothing but
# the sysop's own folders. The units run as they are, under the real systemd.
#
#   scripts/system-test.sh [--deb FILE] [--keep]
#
# Without --deb the package is made with cpack from the build tree `build/` (built
# first). The pristine root (debootstrap --variant=minbase, from the Debian mirror this
# machine's apt uses) is cached as a tarball in /var/cache/ballotrix-system-test/ and
# unpacked afresh for every run; the packages apt fetches are kept there too. The
# container has a network of its own (only loopback), so its ports never meet the
# machine's, and several runs may go at once. It needs root; without it, or without a
# kernel that lets root make namespaces, it says why and skips.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

deb=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --deb) deb=$(realpath "$2"); shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--deb FILE] [--keep]" >&2; exit 2 ;;
  esac
done

say() { printf 'system-test: %s\n' "$*"; }
started=${EPOCHREALTIME/./}
elapsed() { local us=$(( ${EPOCHREALTIME/./} - started )); printf '%d.%d s' $((us / 1000000)) $((us / 100000 % 10)); }

if [ "$(id -u)" -ne 0 ]; then
  say "SKIPPED: booting a container needs root"
  exit 0
fi
if ! unshare --pid --mount --fork true 2>/dev/null; then
  say "SKIPPED: this kernel does not let root make PID and mount namespaces, so no container can boot"
  exit 0
fi
for tool in debootstrap systemd-nspawn nsenter telnet python3; do
  command -v "$tool" >/dev/null || { say "FAILED: $tool is missing (scripts/deps.sh installs it)"; exit 1; }
done

cache=/var/cache/ballotrix-system-test
mkdir -p "$cache/archives"
work=$(mktemp -d /var/tmp/ballotrix-system-test.XXXXXX)
root=$work/root
nspawn_pid=""
leader_pid=""
failed=1

cgroups=()
remove_cgroups() {
  local c
  for c in "${cgroups[@]}"; do
    [ -d "$c" ] && find "$c" -depth -type d -exec rmdir {} + 2>/dev/null || true
  done
}
stop_container() {
  [ -n "$nspawn_pid" ] || return 0
  if kill -0 "$nspawn_pid" 2>/dev/null; then
    kill -TERM "$nspawn_pid" 2>/dev/null || true  # nspawn powers the container off
    for _ in $(seq 100); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn_pid" 2>/dev/null || true
  fi
  wait "$nspawn_pid" 2>/dev/null || true
  nspawn_pid=""
}
finish() {
  local status=$?
  if [ "$failed" -ne 0 ] && [ -n "$leader_pid" ] && [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    say "the container's journal of the ballotrix units:"
    inside journalctl --no-pager -o short-monotonic -u 'ballotrix*' 2>/dev/null | tail -n 60 | sed 's/^/  /' || true
  fi
  stop_container
  remove_cgroups
  if [ "$failed" -ne 0 ]; then
    say "FAILED after $(elapsed)"
  fi
  if [ "$keep" -eq 1 ]; then say "kept $work"; else rm -rf "$work"; fi
  exit "$status"
}
trap finish EXIT

fail() { say "FAILED: $*"; exit 1; }

# The mirror of Debian 12 that this machine's apt uses, in either sources format.
mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN{RS=""; FS="\n"}
         { uri=""; suites=""; types="";
           for (i=1;i<=NF;i++) { if ($i ~ /^URIs:/) uri=$i; if ($i ~ /^Suites:/) suites=$i; if ($i ~ /^Types:/) types=$i }
           if (types ~ /(^|[ :])deb( |$)/ && suites ~ /[ :]bookworm( |$)/) { sub(/^URIs:[ \t]*/, "", uri); split(uri, u, " "); print u[1]; exit } }' "$f"
  done
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | grep -v '^[[:space:]]*#' |
    awk '$1=="deb" { i=2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ } if ($(i+1)=="bookworm") { print $i; exit } }'
}

# The pristine root: made once (under a lock, so that two runs make it once) and kept.
pristine=$cache/bookworm-minbase.tar
(
  flock 9
  if [ ! -s "$pristine" ]; then
    url=$(mirror | head -n1 || true)
    [ -n "$url" ] || fail "no Debian bookworm mirror in /etc/apt/sources.list*"
    say "making the pristine Debian 12 root from $url (once; cached in $pristine)"
    made=$cache/make.$$
    rm -rf "$made"
    debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm "$made" "$url" \
      >"$cache/debootstrap.log" 2>&1 || { tail -n 20 "$cache/debootstrap.log"; fail "debootstrap failed (log: $cache/debootstrap.log)"; }
    chroot "$made" apt-get clean
    # A fixed machine id would make every copy the same machine; each boot makes its own.
    : >"$made/etc/machine-id"
    tar -C "$made" -cf "$pristine.new" . && mv "$pristine.new" "$pristine"
    rm -rf "$made"
  fi
) 9>"$cache/lock"
[ -s "$pristine" ] || fail "no pristine root in $pristine"

if [ -z "$deb" ]; then
  say "making the package from build/"
  if [ ! -f build/CPackConfig.cmake ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build build -j"$(nproc)" --target ballotrix ballotrix-admin >/dev/null
  cpack -G DEB --config build/CPackConfig.cmake -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack could not make the package"; }
  deb=$(ls "$work"/package/ballotrix_*.deb)
fi
[ -f "$deb" ] || fail "no package at $deb"

mkdir "$root"
tar -C "$root" -xf "$pristine"
cp "$deb" "$root/root/"
debname=$(basename "$deb")

# A cgroup of this run's own, below ours in each hierarchy systemd uses (the named v1
# one and the unified one): with --keep-unit the container's systemd keeps its units
# below the cgroup nspawn runs in, and two containers in one cgroup would remove each
# other's.
cgroup_name=$(basename "$work")
while IFS=: read -r _ controllers path; do
  case "$controllers" in
    name=systemd) base=/sys/fs/cgroup/systemd ;;
    "") base=/sys/fs/cgroup; [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ] || base=/sys/fs/cgroup/unified ;;
    *) continue ;;
  esac
  [ -d "$base$path" ] || continue
  mkdir "$base${path%/}/$cgroup_name" && cgroups+=("$base${path%/}/$cgroup_name")
done </proc/self/cgroup

# Boots the root; returns once systemd in it says the system is up.
boot() {
  # shellcheck disable=SC2016
  setsid sh -c 'r=$1; shift; for c in "$@"; do echo $$ >"$c/cgroup.procs"; done
      exec "$0" -D "$r" --boot --register=no --keep-unit --private-network --console=passive' \
    systemd-nspawn "$root" "${cgroups[@]}" \
    >>"$work/nspawn.log" 2>&1 &
  nspawn_pid=$!
  local leader="" i
  for i in $(seq 400); do
    # The container's PID 1, once it is systemd (before that, it is nspawn's own child).
    leader=$(pgrep -P "$nspawn_pid" | head -n1 || true)
    [ -n "$leader" ] && [ "$(cat "/proc/$leader/comm" 2>/dev/null)" = systemd ] && break
    leader=""
    kill -0 "$nspawn_pid" 2>/dev/null || fail "systemd-nspawn ended at once"
    sleep 0.05
  done
  [ -n "$leader" ] || { tail -n 20 "$work/nspawn.log"; fail "the container's init did not start"; }
  leader_pid=$leader
  # systemctl answers once systemd in the container listens on its socket, then waits
  # for the boot to finish.
  local state=""
  for i in $(seq 600); do
    state=$(timeout 60 nsenter -t "$leader_pid" -a systemctl is-system-running --wait 2>&1 || true)
    case "$state" in *"Failed to connect"*) sleep 0.1 ;; *) break ;; esac
  done
  case "$state" in
    running) ;;
    *) inside systemctl --failed --no-pager 2>&1 | sed 's/^/  /'; inside journalctl -b -p warning --no-pager 2>&1 | tail -n 20 | sed 's/^/  /'; fail "the container booted to '$state', not 'running'" ;;
  esac
}
inside() { nsenter -t "$leader_pid" -a "$@"; }
# A command in the container as root, said first.
run() {
  say "# $*"
  inside sh -c "$*" 2>&1 | sed 's/^/  /'
  return "${PIPESTATUS[0]}"
}
call() {
  local port=$1 from=$2; shift 2
  if ! nsenter --net="/proc/$leader_pid/ns/net" python3 "$src/scripts/system-test-caller.py" --port "$port" \
      --from "$from" "$@" 2>&1 | sed 's/^/  /'; then
    fail "the call to port $port from $from went wrong (above)"
  fi
}
# journald takes a service's stderr on its own time: wait for the line (30 s only catches a hang).
journal_line() {
  local units=$1 pattern=$2 line
  for _ in $(seq 300); do
    line=$(inside journalctl --no-pager -o cat -u "$units" 2>/dev/null | grep -m1 -- "$pattern" || true)
    [ -n "$line" ] && { printf '%s\n' "$line"; return 0; }
    sleep 0.1
  done
  return 1
}
board_file() { inside cat "/var/lib/ballotrix/$1" | tr -d '\r' | paste -sd' '; }
expect_file() {
  local got
  got=$(board_file "$1")
  [ "$got" = "$2" ] || fail "/var/lib/ballotrix/$1 holds '$got', not '$2'"
  say "/var/lib/ballotrix/$1: $got"
}
# Every name on the root's own file system outside the places that change by running
# (logs, caches, apt's and dpkg's records, systemd's state).
names() {
  inside find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /var/tmp \
    -o -path /var/log -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/lib/systemd \
    -o -path /root \) -prune -o -print | sort
}

say "booting a clean Debian 12 ($(elapsed))"
boot
names >"$work/names.before"

inside dpkg-query -W -f '${Package}\n' | sort >"$work/packages.before"
# The container's network is its loopback alone: what apt needs from the mirror is
# fetched first from outside it (its files, the machine's network), then installed.
say "# apt-get install /root/$debname"
# The packages fetched by earlier runs are copied in, and what this one fetched is kept.
(flock 9; cp -p "$cache"/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true) 9>"$cache/lock"
nsenter -t "$leader_pid" -m -u -i -p -C env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --download-only "/root/$debname" >"$work/apt-download.log" 2>&1 ||
  { sed 's/^/  /' "$work/apt-download.log"; fail "apt-get could not fetch what the package needs"; }
(flock 9; cp -p -n "$root"/var/cache/apt/archives/*.deb "$cache/archives/" 2>/dev/null || true) 9>"$cache/lock"
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "/root/$debname" >"$work/apt.log" 2>&1 ||
  { sed 's/^/  /' "$work/apt.log"; fail "apt-get could not install the package"; }
inside dpkg-query -W -f '${Package}\n' | sort >"$work/packages.after"
added=$(comm -13 "$work/packages.before" "$work/packages.after" | paste -sd' ')
say "apt added $(comm -13 "$work/packages.before" "$work/packages.after" | wc -l) packages: $added" \
    "($(grep -o '[0-9]* newly installed' "$work/apt.log"); $(grep -o 'After this operation.*' "$work/apt.log"))"
for p in $added; do
  case "$p" in
    # curses and the C/C++ runtime; libgpm2 is what libncursesw6 recommends (the mouse).
    ballotrix|libncursesw6|libtinfo6|libgpm2|libstdc++6|libgcc-s1|libc6) ;;
    *) fail "apt added $p, which is not one of the door's libraries" ;;
  esac
done
inside rm "/root/$debname"

run "systemctl enable --now ballotrix.socket ballotrix-utf8.socket" || fail "the sockets could not be enabled"

say "each port, from two addresses ($(elapsed))"
# Each address votes once, on either port: the two ports share one board.
call 2323 127.0.0.1 --vote 3
call 2324 127.0.0.2 --vote 5
call 2324 127.0.0.1 --voted
call 2323 127.0.0.2 --voted
expect_file voters.dat "127.0.0.1 127.0.0.2"
expect_file plx.vot "0 0 1 0 1 0 0 0 0 0"
made=$(journal_line 'ballotrix*' 'made the board' || true)
case "$made" in
  *" in /var/lib/private/ballotrix/: "*"check /var/lib/private/ballotrix'") say "journal: $made" ;;
  *) fail "the journal does not say in which folder the board was made: '$made'" ;;
esac

say "one address holds at most 4 doors a port ($(elapsed))"
call 2323 127.0.0.3 --crowd 4
call 2324 127.0.0.3 --crowd 4

say "reset as root ($(elapsed))"
owners() { inside sh -c 'cd /var/lib/ballotrix && stat -c "%u:%g %a %n" plx.vot voters.dat plx.lst' | paste -sd' '; }
before=$(owners)
run "ballotrix-admin reset /var/lib/ballotrix" || fail "reset failed"
after=$(owners)
[ "$after" = "$before" ] || fail "reset changed the owners or modes: '$before' became '$after'"
say "owners and modes kept: $after"
call 2324 127.0.0.2 --vote 7
expect_file voters.dat "127.0.0.2"
expect_file plx.vot "0 0 0 0 0 0 1 0 0 0"

say "a file the service's user may not read ($(elapsed))"
run "chown root:root /var/lib/ballotrix/plx.vot && chmod 600 /var/lib/ballotrix/plx.vot"
call 2323 127.0.0.1 --fails "Error  70 in line  0"
refused="error 70: open plx.vot: Permission denied for the user the door runs as"
inside grep -q "$refused" /var/lib/ballotrix/plx.err || fail "plx.err does not name plx.vot: $(board_file plx.err)"
journaled=$(journal_line 'ballotrix@*' "$refused") || fail "the journal does not name plx.vot"
say "journal: $journaled"
run "chown --reference=/var/lib/ballotrix/plx.lst /var/lib/ballotrix/plx.vot && chmod 640 /var/lib/ballotrix/plx.vot"

say "a reboot ($(elapsed))"
inside systemctl reboot 2>/dev/null || true  # the reply may be cut off by the reboot
wait "$nspawn_pid" && rebooted=0 || rebooted=$?
nspawn_pid=""
# systemd-nspawn ends with 133 when the container asks to be rebooted.
[ "$rebooted" -eq 133 ] || fail "systemd-nspawn ended with $rebooted after the reboot, not 133"
boot
call 2323 127.0.0.2 --voted
call 2323 127.0.0.1 --vote 2
expect_file voters.dat "127.0.0.2 127.0.0.1"
expect_file plx.vot "0 1 0 0 0 0 1 0 0 0"

say "the gallery without its image library ($(elapsed))"
run "ballotrix-admin gallery /var/lib/ballotrix /root/site; echo exit status \$?" >"$work/gallery.log" || true
cat "$work/gallery.log"
grep -q "install the Debian package libansilove1" "$work/gallery.log" || fail "gallery did not name the package to install"
grep -q "exit status 1" "$work/gallery.log" || fail "gallery did not fail"

say "the sysop's own board, in folders that are not there yet ($(elapsed))"
run "ballotrix-admin init /srv/bbs/ballotrix --name 'Night Owl BBS'" || fail "init could not make /srv/bbs/ballotrix"
run "ballotrix-admin check /srv/bbs/ballotrix node1.cfg" || fail "check does not accept the board init made"

say "purge ($(elapsed))"
run "DEBIAN_FRONTEND=noninteractive apt-get purge -y -q --autoremove ballotrix >/root/purge.log 2>&1 || { cat /root/purge.log; exit 1; }" ||
  fail "apt-get could not purge the package"
inside dpkg-query -W -f '${Package}\n' | sort >"$work/packages.purged"
cmp -s "$work/packages.before" "$work/packages.purged" ||
  fail "after the purge the packages differ from before: $(diff "$work/packages.before" "$work/packages.purged" | grep '^[<>]' | paste -sd' ')"
names >"$work/names.after"
# systemd makes /var/lib/private for any service with DynamicUser= and keeps it; the
# sysop's own board stays.
left=$(comm -13 "$work/names.before" "$work/names.after" | grep -vx '/var/lib/private' |
  grep -v '^/srv/bbs' || true)
inside test -f /srv/bbs/ballotrix/plx.cfg || fail "the purge took the sysop's own board"
[ -z "$left" ] || fail "the purge left: $(echo "$left" | paste -sd' ')"
gone=$(comm -23 "$work/names.before" "$work/names.after" || true)
[ -z "$gone" ] || fail "the purge took away what was there before: $(echo "$gone" | paste -sd' ')"
say "after the purge: the packages as before, and nothing left but the sysop's board in /srv/bbs/ballotrix"

failed=0
say "PASSED in $(elapsed)"
