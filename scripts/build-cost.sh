#!/usr/bin/env bash
# Measures what generated service clients cost to compile: the synthetic model of
# tools/gen_synthetic_model.py (a large control-plane client) and the tree's real generated
# clients. Every generated translation unit is compiled with the flags and include paths of
# the normal build (its compile_commands.json entry for a generated file), and the script
# prints per unit its CPU seconds (user + system of the compiler and its children) and peak
# compiler memory (max RSS), then the CPU per record (records*.cc over the record count) and
# per operation (the other .cc files over the operation count). It measures; it never gates
# the build: the exit status is 0 unless a unit failed to compile.
#
#   bash scripts/build-cost.sh [-j N] [--query]
#
#   -j N      compile N units at a time (default: nproc); CPU seconds are counted per
#             compiler process, so N changes the wall time, hardly the figures
#   --query   also measure the synthetic model in the Query protocol
#
# The normal build's flags come from its own build folder, build-cost/ (configured here as
# scripts/test.sh configures build/: Ninja, RelWithDebInfo); the synthetic client is
# generated into a temporary folder that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=$(nproc)
query=0
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs=${2:?-j takes a number}; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --query) query=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "build-cost.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
case "$jobs" in ''|*[!0-9]*|0) echo "build-cost.sh: -j takes a positive number" >&2; exit 2 ;; esac

build="$root/build-cost"
# Every client that has a model under src/service/, and the kitchen sink.
clients=(quillmarshv2 quillmarsh iam iot zephyl z5 sts sso ssooidc iotdataplane iotmoorvale vq7 yrd kjt signer duskharrowlogs kitchensink)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "build-cost: configuring $build (Ninja, RelWithDebInfo)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$tmp/configure.log" 2>&1 || {
  cat "$tmp/configure.log" >&2; exit 1; }

# The real clients' generated sources, made by the build's own rules.
mapfile -t real_sources < <(python3 - "$build" "${clients[@]}" <<'PY'
import json, sys
build, names = sys.argv[1], sys.argv[2:]
for e in json.load(open(f"{build}/compile_commands.json")):
    for n in names:
        if e["file"].startswith(f"{build}/generated/service/{n}/"):
            print(e["file"])
PY
)
if [ ${#real_sources[@]} -eq 0 ]; then
  echo "build-cost: no generated sources in $build/compile_commands.json" >&2
  exit 1
fi
# The precompiled header that the normal build's generated files use, so that they are
# measured as that build compiles them.
pch=()
if ninja -C "$build" -t targets all 2>/dev/null | grep -q '^CMakeFiles/qmv_lib_pch.dir/cmake_pch.hxx.gch:'; then
  pch=(CMakeFiles/qmv_lib_pch.dir/cmake_pch.hxx.gch)
fi
ninja -C "$build" "${real_sources[@]}" "${pch[@]}" >/dev/null

# The synthetic models and their generated clients.
synthetic=()
gen_model() {  # protocol namespace
  python3 tools/gen_synthetic_model.py --protocol "$1" --out "$tmp/$2.model"
  python3 tools/qevgen.py --model "$tmp/$2.model" --source-name "synthetic/$2.model" \
    --out "$tmp/generated/service/$2"
  synthetic+=("$2")
}
gen_model rest-json synthetic
if [ "$query" -eq 1 ]; then
  gen_model query syntheticquery
fi

python3 - "$root" "$build" "$tmp" "$jobs" "${#synthetic[@]}" "${synthetic[@]}" "${clients[@]}" <<'PY'
import glob
import json
import os
import shlex
import sys

root, build, tmp, jobs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
n_syn = int(sys.argv[5])
synthetic = sys.argv[6:6 + n_syn]
clients = sys.argv[6 + n_syn:]

entries = json.load(open(f"{build}/compile_commands.json"))
by_file = {e["file"]: e for e in entries}


def command(e):
    return e["arguments"] if "arguments" in e else shlex.split(e["command"])


def without_output(args):
    """The compile command without its output and dependency-file options."""
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-MD", "-MMD"):
            continue
        out.append(a)
    return out


def count(model, word):
    with open(model, encoding="utf-8") as f:
        return sum(1 for line in f if line.startswith(word + " "))


# The template: the normal build's command for an existing generated file of each kind.
template_dir = f"{build}/generated/service/quillmarshv2"
templates = {}
for kind in ("records", "api"):
    e = by_file.get(f"{template_dir}/{kind}.cc")
    if e is None:
        sys.exit(f"build-cost: {template_dir}/{kind}.cc is not in compile_commands.json")
    templates[kind] = e
directory = templates["records"]["directory"]

# Jobs: (group, unit, kind, argv).
todo = []
groups = []  # (group, model file)
os.makedirs(f"{tmp}/obj", exist_ok=True)
for ns in synthetic:
    out_dir = f"{tmp}/generated/service/{ns}"
    groups.append((ns, f"{tmp}/{ns}.model"))
    for src in sorted(glob.glob(f"{out_dir}/**/*.cc", recursive=True)):
        kind = "records" if os.path.basename(src).startswith("records") else "api"
        t = templates[kind]
        args = []
        for a in without_output(command(t)):
            if a == t["file"]:
                a = src
            elif a == f"-I{build}/generated":
                a = f"-I{tmp}/generated"
            args.append(a)
        if src not in args:
            sys.exit(f"build-cost: the template command does not name its file {t['file']}")
        unit = os.path.relpath(src, out_dir)
        todo.append((ns, unit, kind, args + ["-o", f"{tmp}/obj/{ns}-{unit.replace('/', '_')}.o"]))
for name in clients:
    model = (f"{root}/testing/kitchensink/kitchensink.model" if name == "kitchensink"
             else f"{root}/src/service/{name}/{name}.model")
    groups.append((name, model))
    out_dir = f"{build}/generated/service/{name}"
    for e in sorted((e for e in entries if e["file"].startswith(out_dir + "/")),
                    key=lambda e: e["file"]):
        unit = os.path.relpath(e["file"], out_dir)
        kind = "records" if os.path.basename(e["file"]).startswith("records") else "api"
        todo.append((name, unit, kind, without_output(command(e)) +
                     ["-o", f"{tmp}/obj/{name}-{unit.replace('/', '_')}.o"]))

print("build-cost: flags of the normal build (" +
      os.path.relpath(templates["records"]["file"], build) + "):")
print("  " + " ".join(a for a in without_output(command(templates["records"]))[1:]
                      if a not in ("-c", templates["records"]["file"])))
print(f"build-cost: compiling {len(todo)} translation units, {jobs} at a time")
sys.stdout.flush()

# Compile, `jobs` at a time; each compiler's resource use comes from wait4.
os.chdir(directory)
results = {}
running = {}
queue = list(todo)
while queue or running:
    while queue and len(running) < jobs:
        job = queue.pop(0)
        log = f"{tmp}/obj/{job[0]}-{job[1].replace('/', '_')}.log"
        actions = [(os.POSIX_SPAWN_OPEN, 1, log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
                   (os.POSIX_SPAWN_DUP2, 1, 2)]
        pid = os.posix_spawnp(job[3][0], job[3], os.environ, file_actions=actions)
        running[pid] = (job, log)
    pid, status, ru = os.wait4(-1, 0)
    job, log = running.pop(pid)
    with open(log, encoding="utf-8", errors="replace") as f:
        text = f.read()
    results[(job[0], job[1])] = (os.waitstatus_to_exitcode(status), ru.ru_utime + ru.ru_stime,
                                 ru.ru_maxrss / 1024.0, text)

failed = []
print()
print(f"{'client':<16} {'translation unit':<28} {'CPU s':>8} {'max RSS MB':>11}")
for group, _ in groups:
    for g, unit, kind, _ in todo:
        if g != group:
            continue
        rc, cpu, mb, text = results[(g, unit)]
        mark = "" if rc == 0 else "  FAILED"
        print(f"{g:<16} {unit:<28} {cpu:8.2f} {mb:11.0f}{mark}")
        if rc != 0:
            failed.append((g, unit, text))

print()
print(f"{'client':<16} {'records':>7} {'ops':>5} {'records s':>10} {'ms/record':>10} "
      f"{'api s':>8} {'ms/op':>8} {'peak MB':>8}")
for group, model in groups:
    n_rec, n_op = count(model, "record"), count(model, "operation")
    rec_cpu = sum(results[(g, u)][1] for g, u, k, _ in todo if g == group and k == "records")
    api_cpu = sum(results[(g, u)][1] for g, u, k, _ in todo if g == group and k == "api")
    peak = max(results[(g, u)][2] for g, u, _, _ in todo if g == group)
    per_rec = f"{1000 * rec_cpu / n_rec:10.1f}" if n_rec else f"{'-':>10}"
    per_op = f"{1000 * api_cpu / n_op:8.1f}" if n_op else f"{'-':>8}"
    print(f"{group:<16} {n_rec:7d} {n_op:5d} {rec_cpu:10.2f} {per_rec} {api_cpu:8.2f} {per_op} "
          f"{peak:8.0f}")

for g, unit, text in failed:
    print(f"\nbuild-cost: {g}/{unit} failed to compile:\n{text[-4000:]}", file=sys.stderr)
sys.exit(1 if failed else 0)
PY
