#!/usr/bin/env bash
# Runs the test-case executable against the local harness stand-in, the way the XRB harness
# would start it, and shows what happened.
#
#   bash scripts/setup.sh && bash scripts/run-local.sh
#
# The product's test-case table holds no test case yet, so two runs are shown:
#   1. the product qmv2-testcase, asked for "javaVersion": it starts, loads the device settings
#      from the stand-in and stops with "specified test case was not found" (exit code 1, no
#      result), as it does for any name its table does not hold;
#   2. its test twin qmv2-testcase-fakes (the same sources plus fake test cases, built only for
#      the process tests) with the fake test case "fakePassed" on a Linux device: the whole
#      lifecycle: device set-up through the harness (busybox copy), set-up, run, one result
#      delivered, clean-up, exit code 0.
# Nothing leaves this machine: the stand-in listens on 127.0.0.1 and answers the device
# commands from a script; no device command runs anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build="${QMV_BUILD_DIR:-build}"   # another build folder may be named here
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

run_dir="$build/run-local/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$run_dir"
secret="local-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
unique_id="run-local-1"

cat >"$run_dir/context.json" <<JSON
{
  "userData": {
    "TempResourcesDirOnDevice": "/tmp/qmv-local-dut/",
    "InstallationDirRootOnDevice": "/opt/quillmarsh/v2",
    "PreInstalled": "No"
  },
  "devicePool.features[?(@.name == 'arch')][0].value": "x86_64"
}
JSON
cat >"$run_dir/script.json" <<'JSON'
[
  {"command": "sudo rm -rf /tmp/qmv-local-dut"},
  {"command": "mkdir -p /tmp/qmv-local-dut", "repeat": true},
  {"operation": "copyToDevice", "command": "/tmp/qmv-local-dut/busybox"},
  {"command": "chmod +x /tmp/qmv-local-dut/busybox"},
  {"command": "sudo rm -rf /tmp/qmv-local-dut"}
]
JSON

"$standin" --port-file "$run_dir/port" --context "$run_dir/context.json" \
  --script "$run_dir/script.json" --record "$run_dir/record.jsonl" \
  --secret "$secret" --unique-id "$unique_id" 2>"$run_dir/standin.log" &
standin_pid=$!
trap 'kill -TERM "$standin_pid" 2>/dev/null || true; wait "$standin_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 200); do
  [ -s "$run_dir/port" ] && break
  sleep 0.05
done
port=$(cat "$run_dir/port")
echo "== harness stand-in listening on 127.0.0.1:$port"

run() {  # run <binary> <os> <test> : one test case as the harness starts it
  local rc=0
  echo
  echo "== $(basename "$1") -testGroup localDemo -test $3 (device: $2)"
  (cd "$run_dir" && env -i PATH=/usr/bin:/bin \
      XRB_SERVER_PORT="$port" XRB_SECRET="$secret" XRB_UNIQUE_ID="$unique_id" \
      DUT_OPERATING_SYSTEM="$2" LOG_FOLDER_PATH="$run_dir/logs" \
      "$1" -testGroup localDemo -test "$3" -test-artifacts-path "$run_dir/artifacts") || rc=$?
  echo "== exit code $rc; log file: $run_dir/logs/localDemo/$3/$3.log"
}

run "$testcase" linux javaVersion
run "$fakes" linux fakePassed

echo
echo "== requests the stand-in recorded: $run_dir/record.jsonl"
echo "== delivered results (the testResult of each accepted /sendResult/v1 request):"
python3 - "$run_dir/record.jsonl" <<'PY'
import json, sys
shown = 0
for line in open(sys.argv[1]):
    rec = json.loads(line)
    if rec["path"] == "/sendResult/v1" and rec["status"] == 200:
        print(json.dumps(json.loads(rec["body"])["testResult"], sort_keys=True))
        shown += 1
if not shown:
    print("(none)")
PY
