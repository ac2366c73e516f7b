#!/usr/bin/env bash
# Builds everything and runs every test: a normal build, then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, then short fuzzing runs where fuzz
# targets exist. Fails when any build or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
log_dir=$(mktemp -d)
trap 'rm -rf "$log_dir"' EXIT
ctest --test-dir build --output-on-failure -j "$jobs" | tee "$log_dir/ctest.log"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQMV_SANITIZE=ON -DQMV_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" | tee "$log_dir/ctest-asan.log"

if [ -f scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi

# One closing line over both test runs: "N passed, N failed".
total=0
failed=0
for f in "$log_dir/ctest.log" "$log_dir/ctest-asan.log"; do
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$f" | tail -n 1)
  n=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  k=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$((total + n))
  failed=$((failed + k))
done
echo "tests: $((total - failed)) passed, $failed failed"
