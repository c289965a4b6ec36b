#!/usr/bin/env bash
# The door folder on GlusterFS, nodes on several hosts, all on this machine: glusterd, one
# replica-3 volume of three bricks, and separate FUSE clients, each a host of its own (its
# own caches and lock owner): host A and host B run the built door, C is the checking
# view, D a reader on GlusterFS's default mount. Then:
#   many callers on A and B at once, while D reads the standings over and over;
#   the same caller on both hosts at once;
#   a reset on A while both hosts vote;
#   host A's client killed while its door is stopped inside a vote, after its commit;
# and every result is checked through C. With --partition it runs instead the case of a
# host cut off: host A's door is stopped inside its vote (at its registry line, after the
# vote's commit), A's client is cut off from the bricks (nftables, by its cgroup) until
# the servers let go of A's lock, ten doors on B vote meanwhile, then A comes back and
# its door goes on: it must not be thanked, its late line in the registry must be taken
# back out by the next vote, and the figures (how long B waited, what A's late write did
# to the board) are printed. Each mode takes about half a minute; CI runs both.
#
# With --measure it times instead what the mount options the README asks for cost: votes
# through two hosts and reads of the standings on the strict mounts against the default
# ones, and both with stat-prefetch on and off, in alternate rounds (not run by CI).
#
# Usage: scripts/cluster-test.sh [--partition | --measure] [BUILD_DIR]   (BUILD_DIR: build)
# Needs root, /dev/fuse, strace and Debian's glusterfs-server, glusterfs-client and
# nftables; without root or FUSE it says why and exits 0 (skipped). One run at a time on
# a machine (glusterd has one port): a second waits for the first.
set -euo pipefail
cd "$(dirname "$0")/.."
partition=0 measure=0
if [ "${1:-}" = "--partition" ]; then partition=1; shift; fi
if [ "${1:-}" = "--measure" ]; then measure=1; shift; fi
build=$(realpath "${1:-build}")
door=$build/ballotrix
admin=$build/ballotrix-admin
callers="python3 $PWD/scripts/cluster_callers.py --door $door"

skip() { echo "cluster test skipped: $*"; exit 0; }
[ "$(id -u)" -eq 0 ] || skip "it needs root (glusterd, FUSE mounts)"
[ -c /dev/fuse ] || skip "there is no /dev/fuse"
for tool in glusterd glusterfs gluster strace nft; do
  command -v "$tool" >/dev/null || { echo "cluster test: $tool is missing (apt-get install glusterfs-server glusterfs-client nftables strace)" >&2; exit 1; }
done
[ -x "$door" ] && [ -x "$admin" ] || { echo "cluster test: no built door in $build" >&2; exit 1; }

exec 9>/run/lock/ballotrix-cluster-test.lock
flock 9

W=$(mktemp -d /tmp/ballotrix-cluster-XXXXXX)
vol=bxtest$$
host=$(hostname)
mounts=()
jobs_started=()
nft_table=""
cleanup() {
  local status=$?
  trap - EXIT
  set +e
  for pid in "${jobs_started[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${jobs_started[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "$nft_table" ] && nft delete table inet "$nft_table" 2>/dev/null
  [ -n "${cgroup:-}" ] && [ -d "$cgroup" ] && rmdir "$cgroup" 2>/dev/null
  for m in "${mounts[@]}"; do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
  done
  if [ -s "$W/glusterd.pid" ]; then
    gluster --mode=script volume stop "$vol" force >/dev/null 2>&1
    # Whatever glusterd started for the volume (bricks, self-heal daemon) named its pid file.
    for f in "$W"/run/vols/"$vol"/*.pid "$W"/run/shd/"$vol"/*.pid; do
      [ -s "$f" ] && kill -KILL "$(cat "$f")" 2>/dev/null
    done
    kill -TERM "$(cat "$W/glusterd.pid")" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$(cat "$W/glusterd.pid")" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$(cat "$W/glusterd.pid")" 2>/dev/null
  fi
  [ -n "${cgroup:-}" ] && [ -d "$cgroup" ] && rmdir "$cgroup" 2>/dev/null
  [ "$status" -eq 0 ] || { echo "cluster test FAILED; glusterd's log:" >&2; tail -20 "$W/glusterd.log" >&2; }
  rm -rf "$W"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() { echo "cluster test FAILED: $*" >&2; exit 1; }
# Waits for a condition on the board, which another process's write makes true (the time
# only catches a hang).
wait_for() {
  local what=$1; shift
  local deadline=$((SECONDS + 30))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || fail "waited 30 s for $what"
    sleep 0.05
  done
}

# ---------------------------------------------------------------- GlusterFS on this machine
t0=$SECONDS
mkdir -p "$W"/{state,run,b1,b2,b3,mnt/a,mnt/b,mnt/c,mnt/d,scratch}
# A glusterd of the test's own: its state and pid files in the scratch folder.
sed -e "s|option working-directory .*|option working-directory $W/state\n    option run-directory $W/run|" \
  /etc/glusterfs/glusterd.vol >"$W/glusterd.vol"
# The daemons do not inherit the run's lock (fd 9), which would outlive a failed cleanup.
glusterd -f "$W/glusterd.vol" -p "$W/glusterd.pid" -l "$W/glusterd.log" 9>&-
wait_for "glusterd to answer" gluster --mode=script pool list >/dev/null 2>&1
gluster --mode=script volume create "$vol" replica 3 "$host:$W/b1" "$host:$W/b2" "$host:$W/b3" force >/dev/null
gluster --mode=script volume start "$vol" >/dev/null
# What a sysop needs for the door: another client's append seen at once (see the README).
gluster --mode=script volume set "$vol" performance.stat-prefetch off >/dev/null
# A locked descriptor fails once the servers let go of its lock (see the README).
gluster --mode=script volume set "$vol" client.strict-locks on >/dev/null
if [ $partition -eq 1 ]; then
  # The servers let go of a silent host after 10 s instead of 42.
  gluster --mode=script volume set "$vol" network.ping-timeout 10 >/dev/null
  gluster --mode=script volume set "$vol" server.tcp-user-timeout 10 >/dev/null
fi
# Host A's client runs in a cgroup of its own, which nftables can cut off (the sockets a
# process opens belong to its cgroup then).
cgroup_root=$(findmnt -n -t cgroup2 -o TARGET | head -1)
cgroup=""
if [ $partition -eq 1 ]; then
  [ -n "$cgroup_root" ] || fail "no cgroup2 file system is mounted"
  cgroup=$cgroup_root/ballotrix-cluster-$$
  mkdir "$cgroup"
fi
mount_client() {  # name [strict | checking]
  local opts=()
  [ "${2:-}" = strict ] && opts=(--attribute-timeout=0 --entry-timeout=0 --negative-timeout=0)
  # The checks read with the shell's tools, through the page cache, which keeps what a
  # door wrote in place from before: the checking view's reads go past it.
  [ "${2:-}" = checking ] && opts=(--attribute-timeout=0 --entry-timeout=0 --negative-timeout=0 --direct-io-mode=enable)
  local join=""
  [ "$1" = a ] && [ -n "$cgroup" ] && join="echo \$\$ >$cgroup/cgroup.procs;"
  sh -c "$join exec glusterfs --volfile-server=$host --volfile-id=$vol ${opts[*]} --pid-file=$W/client-$1.pid \
    --log-file=$W/client-$1.log $W/mnt/$1" 9>&-
  mounts+=("$W/mnt/$1")
  wait_for "the mount of $1" mountpoint -q "$W/mnt/$1"
}
for m in a b; do mount_client $m strict; done
mount_client c checking
mount_client d
A=$W/mnt/a/board B=$W/mnt/b/board C=$W/mnt/c/board D=$W/mnt/d/board
"$admin" init "$A" --name "Cluster BBS" >/dev/null
echo "GlusterFS volume of 3 bricks and 4 clients up in $((SECONDS - t0)) s"

# ---------------------------------------------------------------- checks through C
registry_lines() { tr -d '\r' <"$C/voters.dat" | grep -c . || true; }
registry_count() { tr -d '\r' <"$C/voters.dat" | grep -cxF "$1" || true; }
tally_sum() { tr -d '\r' <"$1" | awk '{ s += $1 } END { print s + 0 }'; }
tally_of() { tr -d '\r' <"$C/plx.vot" | sed -n "$1p"; }
no_leftovers() {
  local left
  left=$(cd "$C" && ls -A | grep -E '^plx\.pnd$|\.new\.' || true)
  [ -z "$left" ] || fail "left in the board folder: $left"
}
# The tally holds as many votes as the registry holds names, each name once.
board_whole() {
  local names dups
  names=$(registry_lines)
  dups=$(tr -d '\r' <"$C/voters.dat" | sort | uniq -d | head -3)
  [ -z "$dups" ] || fail "registered twice: $dups"
  [ "$(tally_sum "$C/plx.vot")" -eq "$names" ] || fail "the tally holds $(tally_sum "$C/plx.vot") votes, the registry $names names"
  no_leftovers
}
# Runs callers on a host: host file-for-results NAME:SCREEN...
run_callers() {
  local board=$1 out=$2; shift 2
  $callers --board "$board" --scratch "$W/scratch" "$@" >"$out"
}
# Starts a caller's door on host A (name, deadline in s) and waits until strace holds it
# at its registry line, after its vote's commit; held is then the callers script's pid,
# which SIGUSR1 makes let the door go on, and $W/held its result once it has ended.
hold_door_on_a() {
  rm -f "$W/held-now"
  $callers --board "$A" --scratch "$W/scratch" --hold 1 --held "$W/held-now" --deadline "$2" "$1:7" >"$W/held" &
  held=$!
  jobs_started+=("$held")
  wait_for "A's door stopped at its registry line" test -e "$W/held-now"
}
expect_all() {  # file what: every line of the file says what
  local bad
  bad=$(awk -F'\t' -v want="$2" '$3 != 0 || $4 != want' "$1")
  [ -z "$bad" ] || fail "callers that did not end '$2': $(echo "$bad" | head -3 | tr '\t\n' ' ')"
}

# ---------------------------------------------------------------- the mount options' cost (--measure)
if [ $measure -eq 1 ]; then
  mkdir -p "$W/mnt/e"
  mount_client e
  E=$W/mnt/e/board
  ms() { date +%s%N | cut -c1-13; }
  votes() {  # two boards (hosts) and a round: the ms for 10 votes on each at once
    local start round=$3 tag=$4
    start=$(ms)
    local one=() two=()
    for i in $(seq 1 10); do one+=("$tag one $round $i:$(( i % 10 + 1 ))"); two+=("$tag two $round $i:$(( i % 10 + 1 ))"); done
    run_callers "$1" "$W/m1" "${one[@]}" &
    local p=$!
    run_callers "$2" "$W/m2" "${two[@]}"
    wait "$p"
    echo $(( $(ms) - start ))
  }
  reads() {  # a view: the ms for 30 runs of results
    local start
    start=$(ms)
    for _ in $(seq 30); do "$admin" results "$1" >/dev/null; done
    echo $(( $(ms) - start ))
  }
  for prefetch in off on; do
    gluster --mode=script volume set "$vol" performance.stat-prefetch $prefetch >/dev/null
    # A client takes the new setting into its graph a moment later: a first round warms up.
    votes "$A" "$B" 0 "warm $prefetch" >/dev/null
    votes "$D" "$E" 0 "warm $prefetch" >/dev/null
    sv=0 dv=0 sr=0 dr=0
    for round in 1 2 3; do
      sv=$((sv + $(votes "$A" "$B" "$round" "strict $prefetch")))
      dv=$((dv + $(votes "$D" "$E" "$round" "default $prefetch")))
      sr=$((sr + $(reads "$A")))
      dr=$((dr + $(reads "$D")))
    done
    echo "stat-prefetch $prefetch: a vote $((sv / 60)) ms on the strict mounts, $((dv / 60)) ms on the default ones" \
      "(x$(awk -v a=$sv -v b=$dv 'BEGIN { printf "%.2f", a / b }')); 'results' $((sr / 90)) ms against $((dr / 90)) ms" \
      "(x$(awk -v a=$sr -v b=$dr 'BEGIN { printf "%.2f", a / b }'))"
  done
  exit 0
fi

# ---------------------------------------------------------------- a host cut off (--partition)
if [ $partition -eq 1 ]; then
  run_callers "$B" "$W/first" "First Caller:1"
  expect_all "$W/first" thanked
  nft_table=ballotrix_cluster_$$
  rel=${cgroup#/sys/fs/cgroup/}
  # A's door is stopped at its registry line, after its vote's commit (the record's slot).
  t=$SECONDS
  name="Cut Off"
  hold_door_on_a "$name" 600
  # Everything host A's client sends or receives is dropped; its reconnections are
  # refused at once, so that it is back as soon as the cut ends.
  nft add table inet "$nft_table"
  nft add chain inet "$nft_table" out '{ type filter hook output priority 0; }'
  nft add chain inet "$nft_table" in '{ type filter hook input priority 0; }'
  nft add rule inet "$nft_table" out socket cgroupv2 level 1 "$rel" tcp flags \& \(syn \| ack\) == syn reject with tcp reset
  nft add rule inet "$nft_table" out socket cgroupv2 level 1 "$rel" drop
  nft add rule inet "$nft_table" in socket cgroupv2 level 1 "$rel" drop
  cut_at=$SECONDS
  b_callers=()
  for i in $(seq 1 10); do b_callers+=("Meanwhile B$i:$(( i % 10 + 1 ))"); done
  run_callers "$B" "$W/meanwhile" "${b_callers[@]}"
  b_waited=$((SECONDS - cut_at))
  expect_all "$W/meanwhile" thanked
  tally_meanwhile=$(tally_sum "$C/plx.vot")
  names_meanwhile=$(registry_lines)
  nft delete table inet "$nft_table"
  back_at=$SECONDS
  a_answers() { timeout 2 stat "$A/plx.cfg" >/dev/null 2>&1; }
  wait_for "host A to answer again" a_answers
  a_back=$((SECONDS - back_at))
  kill -USR1 "$held"  # A's door goes on with its vote
  wait "$held" || true
  a_said=$(cut -f4 "$W/held")
  tally_after=$(tally_sum "$C/plx.vot")
  run_callers "$B" "$W/next" "Next Caller:4"
  expect_all "$W/next" thanked
  names=$(registry_lines)
  tally_next=$(tally_sum "$C/plx.vot")
  echo "a host cut off at its registry line: B's 10 doors waited $b_waited s for the servers to let go of A's lock" \
    "and were thanked (tally $tally_meanwhile for $names_meanwhile names); A answered $a_back s after the cut" \
    "ended; A's door then went on and said '$a_said'; the tally held $tally_after votes after it and" \
    "$tally_next after the next vote, for $names names ($((SECONDS - t)) s)"
  [ "$a_said" != thanked ] || fail "A's door thanked its caller for a vote stored after its lock was lost"
  # A's late line is taken back out by the next vote's recovery: each name once, counted once.
  [ "$(registry_count "$name")" -eq 1 ] || fail "after A's late write $name is registered $(registry_count "$name") times"
  [ "$names" -eq 13 ] || fail "the registry holds $names names, not 13"
  board_whole
  echo "cluster test (partition) passed in $((SECONDS - t0)) s"
  exit 0
fi

# ---------------------------------------------------------------- many callers, a reader
t=$SECONDS
per_host=30
a_callers=() b_callers=()
for i in $(seq 1 $per_host); do
  a_callers+=("Caller A$i:$(( i % 10 + 1 ))")
  b_callers+=("Caller B$i:$(( (i + 3) % 10 + 1 ))")
done
# The reader on the default mount reads the standings while both hosts vote.
reader() {
  local runs=0 fails=0
  while [ ! -e "$W/voting-done" ]; do
    if ! "$admin" results "$D" >/dev/null 2>>"$W/reader.err"; then fails=$((fails + 1)); fi
    runs=$((runs + 1))
  done
  echo "$runs $fails" >"$W/reader.out"
}
reader &
reader_pid=$!
jobs_started+=("$reader_pid")
run_callers "$A" "$W/many-a" "${a_callers[@]}" &
pa=$!
jobs_started+=("$pa")
run_callers "$B" "$W/many-b" "${b_callers[@]}"
wait "$pa"
touch "$W/voting-done"
wait "$reader_pid"
expect_all "$W/many-a" thanked
expect_all "$W/many-b" thanked
[ "$(registry_lines)" -eq $((2 * per_host)) ] || fail "registry holds $(registry_lines) names, not $((2 * per_host))"
for k in $(seq 1 10); do
  want=$(cat "$W/many-a" "$W/many-b" | awk -F'\t' -v k="$k" '$2 == k' | wc -l)
  [ "$(tally_of "$k")" = "$want" ] || fail "screen $k has $(tally_of "$k") votes, not $want"
done
board_whole
read -r reader_runs reader_fails <"$W/reader.out"
[ "$reader_fails" -eq 0 ] || fail "the reader on the default mount failed $reader_fails of $reader_runs times: $(sort "$W/reader.err" | uniq -c | head -3)"
echo "many callers: $((2 * per_host)) doors through two hosts at once, $((2 * per_host)) counted, 0 lost, 0 doubled ($((SECONDS - t)) s); 'results' on the default mount: $reader_runs runs, 0 failed"

# ---------------------------------------------------------------- the same caller on both hosts
t=$SECONDS
trials=5
for i in $(seq 1 $trials); do
  run_callers "$A" "$W/twin-a" "Twin $i:$(( i % 10 + 1 ))" &
  pa=$!
  jobs_started+=("$pa")
  run_callers "$B" "$W/twin-b" "Twin $i:$(( (i + 5) % 10 + 1 ))"
  wait "$pa"
  said=$(cut -f4 "$W/twin-a" "$W/twin-b" | sort | tr '\n' ' ')
  [ "$said" = "already thanked " ] || fail "Twin $i on both hosts: $said"
  [ "$(registry_count "Twin $i")" -eq 1 ] || fail "Twin $i registered $(registry_count "Twin $i") times"
done
board_whole
echo "same caller on both hosts: $trials trials, each thanked once and counted once ($((SECONDS - t)) s)"

# ---------------------------------------------------------------- a reset while both vote
t=$SECONDS
before=$(registry_lines)
a_callers=() b_callers=()
for i in $(seq 1 20); do
  a_callers+=("Late A$i:$(( i % 10 + 1 ))")
  b_callers+=("Late B$i:$(( (i + 1) % 10 + 1 ))")
done
run_callers "$A" "$W/late-a" "${a_callers[@]}" &
pa=$!
jobs_started+=("$pa")
run_callers "$B" "$W/late-b" "${b_callers[@]}" &
pb=$!
jobs_started+=("$pb")
registered_at_least() { [ "$(registry_lines)" -ge "$1" ]; }
wait_for "the first late votes" registered_at_least $((before + 4))
(cd "$W/mnt/a" && "$admin" reset board) >"$W/reset.out" 2>&1 || fail "reset while both hosts vote: $(cat "$W/reset.out")"
wait "$pa" "$pb"
expect_all "$W/late-a" thanked
expect_all "$W/late-b" thanked
archives=$(ls "$C/archive")
[ "$(echo "$archives" | wc -l)" -eq 1 ] || fail "archive/ holds: $archives"
archived=$C/archive/$archives
[ -s "$archived/voters.dat" ] && [ -s "$archived/plx.vot" ] || fail "the archive $archives is not whole"
old=$(tr -d '\r' <"$archived/voters.dat" | grep -c .)
[ "$(tally_sum "$archived/plx.vot")" -eq "$old" ] || fail "the archived tally holds $(tally_sum "$archived/plx.vot") votes for $old names"
new=$(registry_lines)
[ $((old + new)) -eq $((before + 40)) ] || fail "$old archived and $new new names, not $((before + 40))"
while IFS=$'\t' read -r name _; do
  in_old=$(tr -d '\r' <"$archived/voters.dat" | grep -cxF "$name" || true)
  [ $((in_old + $(registry_count "$name"))) -eq 1 ] || fail "$name is in the archive $in_old times and on the board $(registry_count "$name")"
done < <(cat "$W/late-a" "$W/late-b")
board_whole
echo "reset while both hosts vote: reset succeeded; $((old - before)) late votes archived, $new in the new contest, none lost ($((SECONDS - t)) s)"

# ---------------------------------------------------------------- host A's client killed mid-vote
# Host A's door is stopped at the entry of its registry line's write, after its vote's
# commit (the record's slot); then A's client dies, which lets go of A's lock on the
# bricks, and the next vote on B finishes A's from the record.
t=$SECONDS
tally_before=$(tally_sum "$C/plx.vot")
name="Held"
hold_door_on_a "$name" 120
kill -KILL "$(cat "$W/client-a.pid")"
run_callers "$B" "$W/settler" "Settler:2"
expect_all "$W/settler" thanked
# The held door is alive still, so B left its temporary file; once it is gone, the
# next vote's sweep removes it.
kill -TERM "$held" 2>/dev/null || true
wait "$held" || true
[ "$(cut -f3 "$W/held")" = hung ] || fail "A's held door ended by itself: $(cat "$W/held")"
run_callers "$B" "$W/settler" "After:3"
expect_all "$W/settler" thanked
umount -l "$W/mnt/a"
mount_client a strict
[ "$(registry_count "$name")" -eq 1 ] || fail "the vote held after its registry step is not registered once"
[ "$(tally_sum "$C/plx.vot")" -eq $((tally_before + 3)) ] || fail "the tally went from $tally_before to $(tally_sum "$C/plx.vot")"
board_whole
echo "host A's client killed inside a vote, at its registry line: finished by B's next vote ($((SECONDS - t)) s)"

echo "cluster test passed in $((SECONDS - t0)) s"
