#!/usr/bin/env bash
# Soak run of the function deployment test's clean-up, not part of CI: the real executable
# runs "zephylDeploymentTest" against the harness stand-in with the sandboxed device and the
# cloud stand-in, N times, each run interrupted at a random cloud call by SIGINT, SIGTERM or a
# harness cancellation; every run is followed by a look at what the cloud and the device still
# hold. It prints one line per run and how many runs left anything behind.
#
#   bash scripts/soak.sh [-n RUNS] [-j JOBS] [-s SEED]
#     -n RUNS  interrupted runs in all (default 20)
#     -j JOBS  runs side by side, each job with its own device and cloud (default 4)
#     -s SEED  the first job's random seed (default: from the clock); job k uses SEED+k
#   QMV_SKIP_SETUP=1 skips scripts/setup.sh; QMV_BUILD_DIR names another build folder.
#
# Needs root (the sandboxed device makes namespaces). Every job first makes one full run to
# learn how many cloud calls a run makes; a run takes about two and a half minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=20 jobs=4 seed=$(date +%s)
while getopts "n:j:s:" opt; do
  case "$opt" in
    n) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    s) seed=$OPTARG ;;
    *) sed -n '2,16p' "$0" >&2; exit 2 ;;
  esac
done
if [ "$jobs" -lt 1 ] || [ "$runs" -lt 1 ]; then
  echo "soak.sh: -n and -j must be at least 1" >&2; exit 2
fi
[ "$jobs" -gt "$runs" ] && jobs=$runs

if [ "${QMV_SKIP_SETUP:-0}" != 1 ]; then
  bash scripts/setup.sh
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "soak.sh: the sandboxed device needs root (unshare makes its namespaces)" >&2
  exit 1
fi

build="${QMV_BUILD_DIR:-build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMV_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target process_cloud_cases_test
test_bin=$(find "$build" -type f -name process_cloud_cases_test -perm -u+x | head -n1)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "soak.sh: $runs interrupted runs in $jobs jobs, seeds $seed..$((seed + jobs - 1))"
pids=()
for k in $(seq 0 $((jobs - 1))); do
  n=$(( runs / jobs + (k < runs % jobs ? 1 : 0) ))
  QMV_SOAK_RUNS=$n QMV_SOAK_SEED=$((seed + k)) "$test_bin" --gtest_also_run_disabled_tests \
    --gtest_filter=CloudCasesTest.DISABLED_Soak >"$out/job$k.log" 2>&1 &
  pids+=($!)
done
failed_jobs=0
for p in "${pids[@]}"; do wait "$p" || failed_jobs=$((failed_jobs + 1)); done

grep -h '^soak: run ' "$out"/job*.log || true
done_runs=$(cat "$out"/job*.log | grep -c '^soak: run ' || true)
left=$(cat "$out"/job*.log | grep '^soak: run ' | grep -vc 'left behind: nothing$' || true)
for k in $(seq 0 $((jobs - 1))); do
  if ! grep -q '^soak: [0-9]* of [0-9]* interrupted runs' "$out/job$k.log"; then
    echo "soak.sh: job $k did not finish its runs:" >&2
    tail -n 40 "$out/job$k.log" >&2
  fi
done
echo "soak: $left of $done_runs interrupted runs left something behind"
[ "$left" -eq 0 ] && [ "$failed_jobs" -eq 0 ] && [ "$done_runs" -eq "$runs" ]
