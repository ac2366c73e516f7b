#!/usr/bin/env bash
# Runs the test-case executable against the local harness stand-in, the way the XRB harness
# would start it, on a sandboxed local device, and shows what happened.
#
#   bash scripts/run-local.sh        (runs scripts/setup.sh first; QMV_SKIP_SETUP=1 skips it;
#                                     QMV_BUILD_DIR names another build folder)
#
# The device: the stand-in (--sandbox) runs every device command for real, as root, with
# /bin/sh inside new mount and PID namespaces, chrooted into a throw-away folder of this run
# (this machine's /usr read-only, a private copy of /etc, its own /tmp, /opt and /root), so
# the suite's "sudo rm -rf", "mkdir -p", "chmod +x" and busybox calls cannot touch the
# machine. The device's architecture is this machine's; its busybox is the sandboxed device's
# (Debian's /bin/busybox with the account applets it lacks), placed as
# suite/resources/busybox/busybox-<arch> beside the run's links to the executables, where the
# suite looks for it. Needs root (unshare), as setup does.
#
# The test cases: "preTestValidation" (sudo and basic commands on the device) and
# "javaVersion" (Java 1.8.0 or later on the device; setup.sh installs one). While the
# product's test-case table does not hold them yet (the product answers "specified test case
# was not found"), the demo falls back to the test twin qmv2-testcase-fakes, the same sources
# plus fake test cases, with "fakePassed": the whole lifecycle on the sandboxed device.
# Nothing leaves this machine: the stand-in listens on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${QMV_SKIP_SETUP:-0}" != 1 ]; then
  bash scripts/setup.sh
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "run-local.sh: the sandboxed device needs root (unshare makes its namespaces)" >&2
  exit 1
fi

build="${QMV_BUILD_DIR:-build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DQMV_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target qmv2-testcase qmv2-testcase-fakes harness_standin
build=$(cd "$build" && pwd)

find_program() {
  find "$build" -path "$build/run-local" -prune -o -type f -name "$1" -perm -u+x -print | head -n1
}
testcase=$(find_program qmv2-testcase)
fakes=$(find_program qmv2-testcase-fakes)
standin=$(find_program harness_standin)

arch=$(uname -m)
run_dir="$build/run-local/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$run_dir"

# The suite as this run installs it: both executables (hard links where the file system
# allows) with the resource files the build placed beside them, except the busybox: the
# sandboxed device gets its own (testing/device_sandbox/device_busybox.sh, Debian's busybox
# plus the account applets it lacks).
suite_dir="$run_dir/suite-bin"
mkdir -p "$suite_dir"
for program in "$testcase" "$fakes"; do
  ln -f "$program" "$suite_dir/" 2>/dev/null || cp "$program" "$suite_dir/"
done
cp -R "$(dirname "$testcase")/suite" "$suite_dir/"
cp testing/device_sandbox/device_busybox.sh "$suite_dir/suite/resources/busybox/busybox-$arch"
chmod 0755 "$suite_dir/suite/resources/busybox/busybox-$arch"
testcase="$suite_dir/$(basename "$testcase")"
fakes="$suite_dir/$(basename "$fakes")"
secret="local-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
unique_id="run-local-1"

# The device's architecture comes from the stand-in (this machine's), not from this file.
cat >"$run_dir/context.json" <<JSON
{
  "userData": {
    "TempResourcesDirOnDevice": "/tmp/qmv-local-dut/",
    "InstallationDirRootOnDevice": "/opt/quillmarsh/v2",
    "PreInstalled": "No"
  }
}
JSON

"$standin" --port-file "$run_dir/port" --context "$run_dir/context.json" \
  --sandbox "$run_dir/device" --record "$run_dir/record.jsonl" \
  --secret "$secret" --unique-id "$unique_id" 2>"$run_dir/standin.log" &
standin_pid=$!
# At the end the device goes (it holds a copy of this machine's /etc); the logs stay.
trap 'kill -TERM "$standin_pid" 2>/dev/null || true; wait "$standin_pid" 2>/dev/null || true
      rm -rf "$run_dir/device"' EXIT
for _ in $(seq 1 200); do
  [ -s "$run_dir/port" ] && break
  kill -0 "$standin_pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$run_dir/port" ]; then
  echo "run-local.sh: the harness stand-in did not start:" >&2
  cat "$run_dir/standin.log" >&2
  exit 1
fi
port=$(cat "$run_dir/port")
echo "== harness stand-in listening on 127.0.0.1:$port; device root: $run_dir/device/root"

results_since() {  # results_since <line>: the results recorded after that line of the record
  python3 - "$run_dir/record.jsonl" "$1" <<'PY'
import json, sys
shown = 0
for n, line in enumerate(open(sys.argv[1]), 1):
    rec = json.loads(line)
    if n > int(sys.argv[2]) and rec["path"] == "/sendResult/v1" and rec["status"] == 200:
        print("   " + json.dumps(json.loads(rec["body"])["testResult"], sort_keys=True))
        shown += 1
if not shown:
    print("   (none)")
PY
}

not_found=0
run() {  # run <binary> <test> : one test case as the harness starts it
  local rc=0 before
  before=$(wc -l <"$run_dir/record.jsonl" 2>/dev/null || echo 0)
  echo
  echo "== $(basename "$1") -testGroup localDemo -test $2 (device: linux, $arch)"
  (cd "$run_dir" && env -i PATH=/usr/bin:/bin \
      XRB_SERVER_PORT="$port" XRB_SECRET="$secret" XRB_UNIQUE_ID="$unique_id" \
      DUT_OPERATING_SYSTEM=linux LOG_FOLDER_PATH="$run_dir/logs" \
      "$1" -testGroup localDemo -test "$2" -test-artifacts-path "$run_dir/artifacts") \
      >"$run_dir/$2.out" 2>&1 || rc=$?
  cat "$run_dir/$2.out"
  grep -q "specified test case was not found" "$run_dir/$2.out" && not_found=1
  echo "== exit code $rc"
  echo "== log file: $run_dir/logs/localDemo/$2/$2.log"
  echo "== result delivered to the harness:"
  results_since "$before"
}

run "$testcase" preTestValidation
run "$testcase" javaVersion
if [ "$not_found" = 1 ]; then
  echo
  echo "== the product's test-case table does not hold these test cases yet;"
  echo "== the demo runs the test twin's fake test case on the same sandboxed device instead"
  run "$fakes" fakePassed
fi

echo
echo "== every request the stand-in received: $run_dir/record.jsonl"
echo "== the stand-in's own log: $run_dir/standin.log"
