#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ (g++ with ASan, UBSan and coverage, linked with libFuzzer)
# in build-fuzz and runs each for a short time from its seeds in fuzz/corpus/<target>/
# (scripts/fuzz-long.sh is the long run that grows those corpora).
# Fails when a build fails or a target finds a crash, a leak or undefined behaviour; does
# nothing when there are no fuzz targets yet.
#   FUZZ_SECONDS   run time per target (default: FUZZ_TOTAL_SECONDS shared out among the
#                  targets, at least 5 s each)
#   FUZZ_TOTAL_SECONDS the fuzzing time of a whole run when FUZZ_SECONDS is not given
#                  (default 80)
#   FUZZ_TARGETS   space-separated target names to run (default: all)
#   FUZZ_BUILD_DIR the build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

shopt -s nullglob
sources=(fuzz/fuzz_*.cc)
if [ ${#sources[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz targets"
  exit 0
fi

build=${FUZZ_BUILD_DIR:-build-fuzz}
targets=()
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  for src in "${sources[@]}"; do targets+=("$(basename "$src" .cc)"); done
fi
seconds=${FUZZ_SECONDS:-$(( ${FUZZ_TOTAL_SECONDS:-80} / ${#targets[@]} ))}
if [ "$seconds" -lt 5 ]; then seconds=5; fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMV_FUZZ=ON \
  -DQMV_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for t in "${targets[@]}"; do
  corpus="$work/$t"
  mkdir -p "$corpus" "$work/artifacts-$t"
  if [ -d "fuzz/corpus/$t" ]; then cp -r "fuzz/corpus/$t/." "$corpus/"; fi
  echo "fuzz.sh: $t for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1 \
      "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts-$t/" "$corpus" \
      >"$work/$t.log" 2>&1; then
    status=1
    echo "fuzz.sh: $t FOUND A PROBLEM ($(grep -E -m1 "^INFO: Seed:" "$work/$t.log" || echo "no seed printed")):"
    tail -n 60 "$work/$t.log"
    mkdir -p "$build/findings"
    cp -r "$work/artifacts-$t/." "$build/findings/" 2>/dev/null || true
    cp "$work/$t.log" "$build/findings/$t.log"
    echo "fuzz.sh: the log and any reproducer are in $build/findings/"
  else
    grep -E "^INFO: Seed:" "$work/$t.log" | head -n 1 || true
    grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units)" "$work/$t.log" | tail -n 2 || true
  fi
done
exit $status
