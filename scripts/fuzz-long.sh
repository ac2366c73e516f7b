#!/usr/bin/env bash
# Long fuzzing runs, for a person to start (CI keeps the short runs of scripts/fuzz.sh).
#
#   scripts/fuzz-long.sh [-t seconds] [-w workers] [-n executions] [target ...]
#
# Builds the fuzz targets in the fuzz build folder and runs each named target (default: every
# fuzz/fuzz_*.cc), one after another, from its seeds in fuzz/corpus/<target>/ with `workers`
# parallel jobs, until `seconds` have passed or the jobs together have run `executions`
# inputs. What a run adds to the corpus is merged into fuzz/corpus/<target>/ as a minimal set
# (libFuzzer's -merge=1 over the earlier finds and this run's: only inputs that reach blocks
# the others do not are kept; hand-named seeds and reproducers always stay).
# Prints per target the executions, the coverage the kept corpus reaches (cov: edges, ft:
# features), the run time, and each finding with its reproducer, which is kept under
# <build>/findings/<target>/. Exits 1 when any target found a problem.
#   -t  run time per target in seconds (default 1200)
#   -w  parallel jobs per target (default 4)
#   -n  executions per target, all jobs together (default 10000000; 0: no limit)
#   FUZZ_BUILD_DIR the build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=1200
workers=4
runs=10000000
while getopts "t:w:n:h" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    w) workers=$OPTARG ;;
    n) runs=$OPTARG ;;
    *) sed -n '2,19p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
for v in "$seconds" "$workers" "$runs"; do
  if ! [[ $v =~ ^[0-9]+$ ]]; then echo "fuzz-long.sh: not a number: $v" >&2; exit 2; fi
done
if [ "$workers" -lt 1 ]; then echo "fuzz-long.sh: -w must be at least 1" >&2; exit 2; fi

shopt -s nullglob
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cc; do targets+=("$(basename "$src" .cc)"); done
fi
if [ ${#targets[@]} -eq 0 ]; then echo "fuzz-long.sh: no fuzz targets"; exit 0; fi
for t in "${targets[@]}"; do
  if [ ! -f "fuzz/$t.cc" ]; then echo "fuzz-long.sh: no target $t (fuzz/$t.cc)" >&2; exit 2; fi
done

build=$(realpath -m "${FUZZ_BUILD_DIR:-build-fuzz}")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMV_FUZZ=ON \
  -DQMV_BENCH=OFF >/dev/null
cmake --build "$build" -j "$workers" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1
per_job=-1
if [ "$runs" -gt 0 ]; then per_job=$(((runs + workers - 1) / workers)); fi

summary=()
status=0
for t in "${targets[@]}"; do
  bin="$build/fuzz/$t"
  seeds="$PWD/fuzz/corpus/$t"
  work="$build/fuzz-long/$t"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts" "$work/logs" "$seeds"
  cp -r "$seeds/." "$work/corpus/"
  echo "fuzz-long.sh: $t: ${seconds}s, $workers jobs, up to $runs executions"
  start=$(date +%s)
  # Each job writes fuzz-<n>.log in the folder it starts in; a job that finds a problem ends,
  # the others go on.
  (cd "$work/logs" && "$bin" -workers="$workers" -jobs="$workers" -max_total_time="$seconds" \
    -runs="$per_job" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/logs/main.log" 2>&1) || true
  elapsed=$(($(date +%s) - start))

  # Keep what the run added, as a minimal set: the hand-named seeds and reproducers always
  # stay; of the inputs found by earlier and this run (named by their SHA-1), -merge=1 keeps
  # only those that reach blocks the rest does not (-use_counters=0: hit counts do not count,
  # which keeps the set about a tenth of the size).
  mkdir -p "$work/merged"
  for f in "$seeds"/*; do
    if ! [[ $(basename "$f") =~ ^[0-9a-f]{40}$ ]]; then cp "$f" "$work/merged/"; fi
  done
  if "$bin" -merge=1 -use_counters=0 -timeout=10 -rss_limit_mb=2048 "$work/merged" "$seeds" \
      "$work/corpus" \
      >"$work/logs/merge.log" 2>&1; then
    rm -rf "$seeds"
    cp -r "$work/merged" "$seeds"
  else
    echo "fuzz-long.sh: $t: the merge failed (see $work/logs/merge.log); corpus left as it was"
    status=1
  fi
  execs=$(cat "$work"/logs/fuzz-*.log 2>/dev/null |
    awk '/^stat::number_of_executed_units:/ {n += $2} END {print n + 0}')
  # Coverage of the kept corpus: ft (libFuzzer's features) and cov (blocks reached, counted
  # by fuzz/coverage_shim.cc, since the engine has no block table from g++).
  reach=$(QMV_FUZZ_BLOCKS=1 "$bin" -runs=0 "$seeds" 2>&1 || true)
  ft=$(grep -Eo 'INITED .*ft: [0-9]+' <<<"$reach" | grep -Eo '[0-9]+$' | tail -n 1 || true)
  blocks=$(grep -Eo 'QMV-COVERAGE cov: [0-9]+' <<<"$reach" | grep -Eo '[0-9]+$' || true)
  cov="cov: ${blocks:-?} ft: ${ft:-?}"
  files=$(find "$seeds" -type f | wc -l)
  line="$t: $execs executions in ${elapsed}s, $cov, corpus $files files"

  findings=("$work"/artifacts/*)
  if [ ${#findings[@]} -gt 0 ]; then
    status=1
    mkdir -p "$build/findings/$t"
    line+=", ${#findings[@]} finding(s):"
    for f in "${findings[@]}"; do
      cp "$f" "$build/findings/$t/"
      line+=$'\n'"    $build/findings/$t/$(basename "$f")"
    done
    for log in "$work"/logs/fuzz-*.log; do
      if grep -qE '^==[0-9]+==ERROR|^SUMMARY|runtime error' "$log"; then
        cp "$log" "$build/findings/$t/"
        line+=$'\n'"    log $build/findings/$t/$(basename "$log"): $(grep -m1 -E \
          'runtime error|^==[0-9]+==ERROR|^SUMMARY' "$log" | cut -c1-160)"
        # What a failed check of the target printed before it stopped.
        what=$(grep -m1 -B1 -E '^--- first:' "$log" | head -n 1 || true)
        if [ -n "$what" ]; then line+=$'\n'"      $what"; fi
      fi
    done
  else
    line+=", no findings"
  fi
  echo "fuzz-long.sh: $line"
  summary+=("$line")
done

echo
echo "fuzz-long.sh: summary"
for line in "${summary[@]}"; do echo "  $line"; done
exit $status
