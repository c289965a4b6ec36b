#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang, ASan and UBSan, and runs them all in
# parallel, each for SECONDS (60 by default), starting from the committed seeds (and the
# demo board's screens for the renderer). The corpus each run grows is kept in
# build-fuzz/corpus/, so the next run goes on from it; an input that breaks a target is
# kept in build-fuzz/findings/<target>/.
#
#   scripts/fuzz.sh [SECONDS]   fuzz for that long
#   scripts/fuzz.sh --ci        what CI runs: each target over its seeds, then a fixed
#                               number of inputs from a fixed seed, so that a run's result
#                               depends on the code alone, never on the machine's speed
# FUZZ_JOBS sets how many targets run at once (all of them by default); FUZZ_TARGETS
# (names without the fuzz_ prefix) picks some; FUZZ_FORK=N runs each target in N worker
# processes that go on after a finding, so a long run collects every finding it meets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

ci=false
seconds=60
case "${1:-}" in
  --ci) ci=true ;;
  '') ;;
  *[!0-9]*) echo "usage: $0 [SECONDS | --ci]" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac

root=$PWD
build=$root/build-fuzz
# A tree configured with another compiler cannot be switched over in place.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-14$' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DBALLOTRIX_FUZZ=ON -DBALLOTRIX_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" >/dev/null
cmake --build "$build" -j"$(nproc)"

targets=()
for source in fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  [ "$name" = fuzz ] && continue
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
  targets+=("$name")
done

# Targets whose property still fails on a known fault that is being fixed: CI runs them
# over their seeds only until the fix lands, and the summary names the fault. Remove a
# line when its fix is in.
declare -A pending=()

scratch_parent=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_parent=/dev/shm
export FUZZ_SCRATCH
FUZZ_SCRATCH=$(mktemp -d "$scratch_parent/ballotrix-fuzz-XXXXXX")
if $ci; then
  work=$(mktemp -d /tmp/ballotrix-fuzz-XXXXXX)
  trap 'rm -rf "$work" "$FUZZ_SCRATCH"' EXIT
  limits=(-seed=1 -runs=2000)
else
  work=$build
  trap 'rm -rf "$FUZZ_SCRATCH"' EXIT
  limits=(-max_total_time="$seconds")
  [ -n "${FUZZ_FORK:-}" ] && limits+=(-fork="$FUZZ_FORK" -ignore_crashes=1)
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_target() {
  local name=$1
  local corpus=$work/corpus/$name findings=$work/findings/$name log=$work/logs/$name.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  rm -f "$log.result"
  local seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds+=("$root/fuzz/corpus/$name")
  [ "$name" = ansi_renderer ] && seeds+=("$root/demo")
  # The targets work in scratch directories of their own, so every path is absolute.
  local how=("${limits[@]}")
  $ci && [ -n "${pending[$name]:-}" ] && how=(-runs=0)
  "$build/fuzz/fuzz_$name" "${how[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >"$log" 2>&1 &&
    echo ok >"$log.result" || echo FAILED >"$log.result"
}

# Runs the target on every input a run kept (the first few hundred) and counts the
# failures by their first line: a property, a sanitizer report or an escaped exception.
classify() {
  local name=$1 f
  for f in $(ls "$work/findings/$name" | head -300); do
    "$build/fuzz/fuzz_$name" "$work/findings/$name/$f" 2>&1 |
      grep -m1 -E 'property failed|ERROR: [A-Za-z]+Sanitizer|runtime error|terminate called' |
      sed -E 's/==[0-9]+==//; s/0x[0-9a-f]+/0x.../g' || true
  done | sort | uniq -c | sort -rn
}

jobs=${FUZZ_JOBS:-${#targets[@]}}
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$name" &
done
wait

status=0
printf '%-16s %12s  %s\n' target executions result
for name in "${targets[@]}"; do
  log=$work/logs/$name.log
  result=$(cat "$log.result" 2>/dev/null || echo FAILED)
  # The final statistics of a plain run, or the last progress line of a forked one.
  execs=$(sed -n -e 's/^stat::number_of_executed_units: *//p' -e 's/^#\([0-9]*\): cov:.*/\1/p' "$log" | tail -1)
  note=${pending[$name]:+ (known: ${pending[$name]}$($ci && echo '; seeds only' || true))}
  printf '%-16s %12s  %s%s\n' "$name" "${execs:-?}" "$result" "$note"
  if [ "$result" != ok ]; then
    status=1
    echo "    inputs kept in $work/findings/$name/; each distinct failure, and how many show it:"
    classify "$name" | head -8 | sed 's/^/    /'
  fi
done
exit $status
