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
# The cloud: the cloud stand-in (testing/cloud_standin, program cloud_standin) stands in for
# the IoT, IAM, function, edge-runtime v2 and IoT data-plane services and the harness
# backend's version check, behind a CONNECT proxy on 127.0.0.1 with a throw-away CA that the
# executable trusts through QEV_CA_BUNDLE; it checks every request's signature and writes what
# the cloud pushes to a device into a mailbox inside the device's root. The runtime: the fake
# runtime archive the build makes (testing/fake_runtime), whose loader delivers published
# messages to the deployed function.
#
# The test cases, in this order: "preTestValidation" (sudo and basic commands on the device),
# "javaVersion" (Java 1.8.0 or later; setup.sh installs one), "versionCompatibility" (the
# signed backend call; the stand-in supports the fake runtime's version) and
# "zephylDeploymentTest" (install, provision, start, deploy a function, publish, find the
# event in the component's log, remove everything; about two and a half minutes of the
# test's own pauses). Each test case's output shows as it is written (and is kept as
# <test>.out in the run's folder). At the end it prints what the cloud stand-in still holds
# (only the shared thing group, which it keeps in build/run-local/cloud-state.json between
# runs) and a verdict: the test cases that passed, the failed ones with their results'
# messages, and what the cloud stand-in (the shared thing group aside) or the device still
# holds of the runs. It exits with 1 when a test case failed or something was left behind.
# Nothing leaves this machine.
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
cmake --build "$build" --target qmv2-testcase harness_standin cloud_standin qmv_fake_runtime_archive
build=$(cd "$build" && pwd)

find_program() {
  find "$build" -path "$build/run-local" -prune -o -type f -name "$1" -perm -u+x -print | head -n1
}
testcase=$(find_program qmv2-testcase)
standin=$(find_program harness_standin)
cloud=$(find_program cloud_standin)
archive=$(find "$build/testing/fake_runtime" -maxdepth 1 -name 'quillmarsh-corvane-*.zip' | head -n1)

arch=$(uname -m)
run_dir="$build/run-local/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$run_dir" "$run_dir/artifacts"

# The suite as the harness installs it: "<harness>/tests/<type>_<version>/" with the
# executable (a hard link where the file system allows) and the resource files the build placed
# beside it, and the harness's version file "<harness>/version". The busybox is the sandboxed
# device's (testing/device_sandbox/device_busybox.sh: Debian's busybox plus the account applets
# it lacks).
harness_dir="$run_dir/xrb"
suite_dir="$harness_dir/tests/QMV2Q_2.5.4"
mkdir -p "$suite_dir"
echo "4.2.0" >"$harness_dir/version"
ln -f "$testcase" "$suite_dir/" 2>/dev/null || cp "$testcase" "$suite_dir/"
cp -R "$(dirname "$testcase")/suite" "$suite_dir/"
cp testing/device_sandbox/device_busybox.sh "$suite_dir/suite/resources/busybox/busybox-$arch"
chmod 0755 "$suite_dir/suite/resources/busybox/busybox-$arch"
testcase="$suite_dir/$(basename "$testcase")"
secret="local-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
unique_id="run-local-1"
install_root=/opt/quillmarsh/v2

# The device's architecture comes from the stand-in (this machine's), not from this file.
cat >"$run_dir/context.json" <<JSON
{
  "userData": {
    "TempResourcesDirOnDevice": "/tmp/qmv-local-dut/",
    "InstallationDirRootOnDevice": "$install_root",
    "PreInstalled": "No",
    "QuillmarshCorvaneZip": "$archive"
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
# wait_started <pid> <file> <log> <what>: waits until the program writes its file, or ends.
wait_started() {
  for _ in $(seq 1 200); do
    [ -s "$2" ] && return 0
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$2" ] && return 0
  echo "run-local.sh: the $4 did not start:" >&2
  cat "$3" >&2
  exit 1
}
wait_started "$standin_pid" "$run_dir/port" "$run_dir/standin.log" "harness stand-in"
port=$(cat "$run_dir/port")
echo "== harness stand-in listening on 127.0.0.1:$port; device root: $run_dir/device/root"

# The cloud: keys of this run, the mailbox inside the device's root, the shared thing group
# kept between runs.
access_key="AKIDLOCAL$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n' | tr a-f A-F)"
secret_key_file="$run_dir/cloud-secret"
(umask 077 && od -An -N24 -tx1 /dev/urandom | tr -d ' \n' >"$secret_key_file")
region="us-test-1"
fake_version=$(basename "$archive" .zip); fake_version=${fake_version#quillmarsh-corvane-}
mkdir -p "$run_dir/device/root/var/lib/xrb-cloud"
"$cloud" --port-file "$run_dir/cloud-proxy" --ca-out "$run_dir/cloud-ca.pem" \
  --mailbox "$run_dir/device/root/var/lib/xrb-cloud" \
  --state-file "$build/run-local/cloud-state.json" \
  --inventory-out "$run_dir/cloud-inventory.json" \
  --leftovers-out "$run_dir/cloud-leftovers.txt" --access-key "$access_key" \
  --secret-key-file "$secret_key_file" --region "$region" \
  --supported-version "$fake_version" 2>"$run_dir/cloud.log" &
cloud_pid=$!
trap 'kill -TERM "$cloud_pid" 2>/dev/null || true; wait "$cloud_pid" 2>/dev/null || true
      kill -TERM "$standin_pid" 2>/dev/null || true; wait "$standin_pid" 2>/dev/null || true
      rm -rf "$run_dir/device" "$secret_key_file"' EXIT
wait_started "$cloud_pid" "$run_dir/cloud-proxy" "$run_dir/cloud.log" "cloud stand-in"
proxy=$(cat "$run_dir/cloud-proxy")
echo "== cloud stand-in behind the proxy $proxy; runtime archive: $archive"

# result_of <line> <test> <exit code>: shows the results recorded after that line of the
# record and adds the test case's verdict to verdict.jsonl: passed when its last result says
# so and it exited with 0; otherwise why not.
result_of() {
  python3 - "$run_dir/record.jsonl" "$1" "$2" "$3" "$run_dir/verdict.jsonl" <<'PY'
import json, sys
record, after, test, rc, verdict = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]
results = []
for n, line in enumerate(open(record), 1):
    rec = json.loads(line)
    if n > after and rec["path"] == "/sendResult/v1" and rec["status"] == 200:
        results.append(json.loads(rec["body"])["testResult"])
for r in results:
    print("   " + json.dumps(r, sort_keys=True))
if not results:
    print("   (none)")
why = []
if not results:
    why.append("no result delivered")
elif not results[-1].get("passed"):
    last = results[-1]
    for kind in ("error", "failure", "skipped"):
        if last.get(kind):
            text = " ".join(str(last[kind].get("message", "")).split())
            why.append(f"{last[kind].get('type') or kind}: {text}")
    why = why or ["not passed"]
if rc != 0:
    why.append(f"exit code {rc}")
with open(verdict, "a") as out:
    out.write(json.dumps({"test": test, "passed": not why, "why": "; ".join(why)}) + "\n")
PY
}

run() {  # run <binary> <test> : one test case as the harness starts it
  local rc=0 before
  before=$(wc -l <"$run_dir/record.jsonl" 2>/dev/null || echo 0)
  echo
  echo "== $(basename "$1") -testGroup localDemo -test $2 (device: linux, $arch)"
  (cd "$run_dir" && env -i PATH=/usr/bin:/bin \
      XRB_SERVER_PORT="$port" XRB_SECRET="$secret" XRB_UNIQUE_ID="$unique_id" \
      DUT_OPERATING_SYSTEM=linux LOG_FOLDER_PATH="$run_dir/logs" \
      QEV_ACCESS_KEY_ID="$access_key" QEV_SECRET_ACCESS_KEY="$(cat "$secret_key_file")" \
      QEV_REGION="$region" HTTPS_PROXY="$proxy" QEV_CA_BUNDLE="$run_dir/cloud-ca.pem" \
      "$1" -testGroup localDemo -test "$2" -test-artifacts-path "$run_dir/artifacts") \
      2>&1 | tee "$run_dir/$2.out" || rc=$?
  echo "== exit code $rc"
  echo "== log file: $run_dir/logs/localDemo/$2/$2.log"
  echo "== result delivered to the harness:"
  result_of "$before" "$2" "$rc"
}

# device_holds: what the device still holds of the runs, one "<kind> <name>" a line: users and
# groups added to its copy of this machine's /etc, the install root, and processes still
# running in it (its init aside); the loader start script the suite leaves in the working
# folder is not counted. Read while the harness stand-in runs: its end ends the device.
device_holds() {
  python3 - "$run_dir/device/root" "$standin_pid" "$install_root" <<'PY'
import os, sys
root, standin, install_root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def names(path):
    with open(path) as f:
        return [line.split(":", 1)[0] for line in f if ":" in line]
for kind, name in (("user", "passwd"), ("group", "group")):
    host = set(names("/etc/" + name))
    for n in names(f"{root}/etc/{name}"):
        if n not in host:
            print(kind, n)
if os.path.lexists(root + install_root):
    print("install-root", install_root)
# The device's processes descend from the harness stand-in and number themselves in the
# device's own PID namespace (the last NSpid entry; the init is 1 there).
status = {}
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            cmd = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        continue
    status[int(pid)] = (int(fields["PPid"]), fields.get("NSpid", "").split(), cmd)
def descends(pid):
    seen = set()
    while pid in status and pid not in seen:
        seen.add(pid)
        pid = status[pid][0]
        if pid == standin:
            return True
    return False
for pid, (ppid, nspid, cmd) in sorted(status.items()):
    if len(nspid) > 1 and nspid[-1] != "1" and descends(pid):
        print("process", nspid[-1], cmd)
PY
}

run "$testcase" preTestValidation
run "$testcase" javaVersion
run "$testcase" versionCompatibility
echo "== product-version file: $run_dir/artifacts/product_version.json"
cat "$run_dir/artifacts/product_version.json" 2>/dev/null && echo || echo "   (none)"
run "$testcase" zephylDeploymentTest
echo "== logs pulled from the device: $run_dir/logs/localDemo/zephylDeploymentTest/"
device_holds >"$run_dir/device-leftovers.txt"

kill -TERM "$cloud_pid" 2>/dev/null || true
wait "$cloud_pid" 2>/dev/null || true
echo
echo "== what the cloud stand-in still holds ($run_dir/cloud-inventory.json):"
cat "$run_dir/cloud-inventory.json" 2>/dev/null || echo "   (no inventory written)"
echo
echo "== every request the harness stand-in received: $run_dir/record.jsonl"
echo "== the stand-ins' own logs: $run_dir/standin.log, $run_dir/cloud.log"

# The verdict.
echo
echo "== verdict"
python3 - "$run_dir/verdict.jsonl" "$run_dir/cloud-leftovers.txt" "$run_dir/device-leftovers.txt" <<'PY'
import json, os, sys
cases = [json.loads(line) for line in open(sys.argv[1])]
passed = [c["test"] for c in cases if c["passed"]]
print(f"   {len(passed)} of {len(cases)} test cases passed" + (": " + ", ".join(passed) if passed else ""))
for c in cases:
    if not c["passed"]:
        print(f"   FAILED {c['test']}: {c['why']}")
clean = len(passed) == len(cases)
for what, path in (("the cloud stand-in (the shared thing group aside)", sys.argv[2]),
                   ("the device", sys.argv[3])):
    if not os.path.exists(path):
        print(f"   {what}: not known ({os.path.basename(path)} was not written)")
        clean = False
        continue
    held = [line.rstrip("\n") for line in open(path) if line.strip()]
    print(f"   {what}: " + ("holds nothing of the runs" if not held else "still holds " + ", ".join(held)))
    clean = clean and not held
sys.exit(0 if clean else 1)
PY
