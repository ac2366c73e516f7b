#!/usr/bin/env python3
"""The include check: every hand-written file includes only what its target may use.

    python3 tools/include_check.py [ROOT]

ROOT is the source tree (default: the folder above tools/). The check reads the CMakeLists.txt
files below src/, testing/, bench/ and fuzz/ and every .h/.cc file there (not
testing/kitchensink/golden/, which the generator writes), and prints one line per finding:

    FILE:LINE: includes "PATH" of package TARGET (FOLDER), which is not in the DEPS of OWN (LISTFILE)

The rule. A file may include, with #include "...", only headers of its own target and of the
targets named in its target's DEPS, directly: what a DEPS target itself uses does not count,
so every package names all that it uses. Angle-bracket includes (third-party and standard
libraries) are not checked.

- The target of a source: the qmv_library, qmv_test, qmv_service, add_library or
  add_executable whose SOURCES list it (a file of two targets is checked for each). A bench/
  bench_*.cc or fuzz/fuzz_*.cc file is a target of its own whose DEPS are its
  "// bench-deps:" or "// fuzz-deps:" lines.
- The target of a header, among the targets of the folder of the nearest CMakeLists.txt
  above it: the library whose SOURCES or HEADERS list it; else the library one of whose
  sources has its stem (a.h and a.cc); else the folder's only library; else the only library
  of the folder whose sources include it. A folder without a library lends the rules to its
  other targets (tests, executables). A header none of these rules decides is a finding.
- DEPS of a target: the DEPS of qmv_library/qmv_test/qmv_service (with what qmv_service adds
  to both of its libraries), and every target_link_libraries of the target.
- A generated header belongs to the target that generates it: service/<name>/records*.h to
  <target>_records of qmv_service(<name>), the rest of service/<name>/ to <target>; a
  file(CONFIGURE OUTPUT) header to the target of its folder whose include folder holds it.
- "PATH" is looked up as the compiler does: beside the including file, then below src/,
  testing/ and the generated folder. A quoted include found nowhere is a finding too.

Exit status 0 when there is no finding, 1 otherwise.
"""
import os
import re
import sys
from dataclasses import dataclass, field

SCANNED = ("src", "testing", "bench", "fuzz")
SKIPPED = ("testing/kitchensink/golden",)
CODE_SUFFIXES = (".h", ".hh", ".hpp", ".cc", ".cpp", ".cxx", ".inc", ".ipp")
HEADER_SUFFIXES = (".h", ".hh", ".hpp", ".inc", ".ipp")
GENERATED = "<generated>"
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
MARKER_RE = {"bench": re.compile(r"^// bench-deps:(.*)$"), "fuzz": re.compile(r"^// fuzz-deps:(.*)$")}
TARGET_COMMANDS = ("qmv_library", "qmv_test", "qmv_service", "add_library", "add_executable")


@dataclass
class Target:
    name: str
    kind: str  # "library", "test" or "executable"
    listfile: str  # relative to the root
    folder: str  # relative to the root: the folder of its CMakeLists.txt
    sources: list = field(default_factory=list)  # relative paths
    headers: list = field(default_factory=list)  # relative paths (HEADERS)
    deps: set = field(default_factory=set)
    include_dirs: list = field(default_factory=list)  # absolute or GENERATED-relative


# ---- reading CMake ---------------------------------------------------------------------------

def _strip_comment(line):
    out, quoted = [], False
    for i, ch in enumerate(line):
        if ch == '"' and (i == 0 or line[i - 1] != "\\"):
            quoted = not quoted
        if ch == "#" and not quoted:
            break
        out.append(ch)
    return "".join(out)


def cmake_commands(text):
    """Yields (name, [arguments], line) of every command call of a CMake file."""
    text = "\n".join(_strip_comment(l) for l in text.split("\n"))
    pos, line = 0, 1
    call = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(")
    while True:
        m = call.search(text, pos)
        if not m:
            return
        start_line = line + text.count("\n", pos, m.start())
        depth, i, quoted = 1, m.end(), False
        while i < len(text) and depth:
            ch = text[i]
            if ch == '"' and text[i - 1] != "\\":
                quoted = not quoted
            elif not quoted and ch == "(":
                depth += 1
            elif not quoted and ch == ")":
                depth -= 1
            i += 1
        body = text[m.end():i - 1]
        args = [a[1:-1] if a.startswith('"') else a
                for a in re.findall(r'"(?:[^"\\]|\\.)*"|[^\s()"]+', body)]
        line = start_line + text.count("\n", m.start(), i)
        pos = i
        yield m.group(1), args, start_line


def _read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def _split(args, keywords):
    """The arguments after each keyword, up to the next keyword; key None: the leading ones."""
    out, key = {None: []}, None
    for a in args:
        if a in keywords:
            key = a
            out.setdefault(key, [])
        else:
            out[key].append(a)
    return out


class Project:
    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.targets = {}
        self.generated = {}  # path below the generated folder -> target name
        self.generated_prefixes = []  # (prefix below generated, target of records, of the rest)
        self.folders = {}  # folder -> [target names] in that folder's CMakeLists.txt
        self.service_body = self._service_function()
        for top in SCANNED:
            for dirpath, dirnames, filenames in os.walk(os.path.join(self.root, top)):
                dirnames.sort()
                if "CMakeLists.txt" in filenames:
                    self._read_listfile(os.path.join(dirpath, "CMakeLists.txt"))
        self._marker_targets()

    def rel(self, path):
        return os.path.relpath(path, self.root).replace(os.sep, "/")

    def _service_function(self):
        """The qmv_library calls of function(qmv_service) in src/service/CMakeLists.txt, with
        the lists its foreach loops build."""
        path = os.path.join(self.root, "src/service/CMakeLists.txt")
        if not os.path.exists(path):
            return []
        calls, inside, lists, loops = [], False, {}, []
        for name, args, _ in cmake_commands(_read(path)):
            if name == "function" and args and args[0] == "qmv_service":
                inside = True
            elif name == "endfunction" and inside:
                break
            elif not inside:
                continue
            elif name == "foreach":
                loops.append((args[0], [a for a in args[1:] if a not in ("IN", "LISTS", "ITEMS")]))
            elif name == "endforeach" and loops:
                loops.pop()
            elif name == "list" and len(args) >= 3 and args[0] == "APPEND":
                for a in args[2:]:
                    for var, items in loops:
                        if a == "${%s}" % var:
                            lists.setdefault(args[1], []).extend(items)
            elif name == "qmv_library":
                calls.append((args, dict(lists)))
        return calls

    def _expand(self, value, variables):
        return re.sub(r"\$\{([A-Za-z0-9_]+)\}", lambda m: " ".join(variables.get(m.group(1), [])), value)

    def _add(self, target):
        if "${" in target.name or target.name in self.targets:
            return
        self.targets[target.name] = target
        self.folders.setdefault(target.folder, []).append(target.name)

    def _sources(self, items, here, variables):
        out = []
        for item in items:
            for v in self._expand(item, variables).split():
                if v.startswith(GENERATED):
                    continue
                path = v if os.path.isabs(v) else os.path.join(here, v)
                path = os.path.normpath(path)
                if path.startswith(self.root + os.sep):
                    out.append(self.rel(path))
        return out

    def _read_listfile(self, path):
        here = os.path.dirname(path)
        folder, listfile = self.rel(here), self.rel(path)
        variables = {
            "CMAKE_CURRENT_SOURCE_DIR": [here],
            "PROJECT_SOURCE_DIR": [self.root],
            "QMV_SRC_ROOT": [os.path.join(self.root, "src")],
            "CMAKE_CURRENT_BINARY_DIR": [GENERATED + "/" + folder],
            "PROJECT_BINARY_DIR": [GENERATED + "/.."],
        }
        configured = []
        for name, args, _ in cmake_commands(_read(path)):
            if not args:
                continue
            if name == "set" and len(args) >= 2 and "CACHE" not in args:
                variables[args[0]] = [self._expand(a, variables) for a in args[1:]]
            elif name in ("qmv_library", "qmv_test"):
                parts = _split(args[1:], ("SOURCES", "HEADERS", "DEPS"))
                t = Target(args[0], "library" if name == "qmv_library" else "test", listfile, folder)
                t.sources = self._sources(parts.get("SOURCES", []), here, variables)
                t.headers = self._sources(parts.get("HEADERS", []), here, variables)
                t.deps = set(parts.get("DEPS", []))
                self._add(t)
            elif name == "qmv_service":
                self._service(args, here, folder, listfile, variables)
            elif name in ("add_library", "add_executable"):
                kinds = ("STATIC", "SHARED", "OBJECT", "INTERFACE", "MODULE", "EXCLUDE_FROM_ALL")
                t = Target(args[0], "library" if name == "add_library" else "executable",
                           listfile, folder)
                t.sources = self._sources([a for a in args[1:] if a not in kinds], here, variables)
                self._add(t)
            elif name == "target_link_libraries" and args[0] in self.targets:
                scopes = ("PUBLIC", "PRIVATE", "INTERFACE")
                self.targets[args[0]].deps |= {a for a in args[1:] if a not in scopes}
            elif name == "target_include_directories" and args[0] in self.targets:
                scopes = ("PUBLIC", "PRIVATE", "INTERFACE", "SYSTEM", "BEFORE", "AFTER")
                self.targets[args[0]].include_dirs += [
                    self._expand(a, variables) for a in args[1:] if a not in scopes]
            elif name == "file" and args[0] == "CONFIGURE" and len(args) > 2 and args[1] == "OUTPUT":
                configured.append(self._expand(args[2], variables))
        for out in configured:
            for tname in self.folders.get(folder, []):
                for inc in self.targets[tname].include_dirs:
                    if inc.startswith(GENERATED) and out.startswith(inc.rstrip("/") + "/"):
                        self.generated[out[len(inc.rstrip("/")) + 1:]] = tname

    def _service(self, args, here, folder, listfile, variables):
        parts = _split(args[1:], ("MODEL", "TARGET", "SOURCES", "DEPS"))
        service = args[0]
        tname = (parts.get("TARGET") or ["service_" + service])[0]
        given = {"ARG_TARGET": [tname], "ARG_DEPS": parts.get("DEPS", [])}
        for call, lists in self.service_body:
            name = self._expand(call[0], given)
            sub = _split(call[1:], ("SOURCES", "DEPS"))
            t = Target(name, "library", listfile, folder)
            if name == tname:
                t.sources = self._sources(parts.get("SOURCES", []), here, variables)
            deps = []
            for d in sub.get("DEPS", []):
                deps += self._expand(d, {**given, **lists}).split()
            t.deps = set(deps)
            self._add(t)
        self.generated_prefixes.append(("service/%s/" % service, tname + "_records", tname))

    def _marker_targets(self):
        for top, marker in MARKER_RE.items():
            folder = os.path.join(self.root, top)
            if not os.path.isdir(folder):
                continue
            for fname in sorted(os.listdir(folder)):
                if not (fname.startswith(top + "_") and fname.endswith(".cc")):
                    continue
                path = os.path.join(folder, fname)
                t = Target(fname[:-3], "executable", self.rel(path), top, [top + "/" + fname])
                for line in _read(path).split("\n"):
                    m = marker.match(line)
                    if m:
                        t.deps |= set(m.group(1).split())
                self._add(t)

    def generated_owner(self, include):
        if include in self.generated:
            return self.generated[include]
        for prefix, records, rest in self.generated_prefixes:
            if include.startswith(prefix):
                return records if re.match(r"records(_[0-9]+)?\.h$", include[len(prefix):]) else rest
        return None


# ---- reading the code ------------------------------------------------------------------------

def includes(path):
    """(line number, quoted path) of every #include "..." of a file."""
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f, 1):
            m = INCLUDE_RE.match(line)
            if m:
                out.append((n, m.group(1)))
    return out


def code_files(root):
    for top in SCANNED:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
            dirnames[:] = sorted(d for d in dirnames
                                 if not any((rel + "/" + d).startswith(s) for s in SKIPPED))
            for f in sorted(filenames):
                if f.endswith(CODE_SUFFIXES):
                    yield (rel + "/" + f) if rel != "." else f


class Checker:
    def __init__(self, root):
        self.project = Project(root)
        self.root = self.project.root
        self.files = list(code_files(self.root))
        self.file_set = set(self.files)
        self.source_targets = {}
        for t in self.project.targets.values():
            for s in t.sources + t.headers:
                self.source_targets.setdefault(s, []).append(t.name)
        self.includes = {f: includes(os.path.join(self.root, f)) for f in self.files}
        self.findings = []
        self.header_owner = {}
        for f in self.files:
            if f.endswith(HEADER_SUFFIXES):
                self.header_owner[f] = self._own_header(f)

    def _listfile_folder(self, path):
        d = os.path.dirname(path)
        while d and d not in self.project.folders:
            if os.path.exists(os.path.join(self.root, d, "CMakeLists.txt")) or "/" not in d:
                break
            d = os.path.dirname(d)
        return d

    def _resolve(self, including, include):
        """The file an include names: a tree path, ("generated", owner) or None."""
        candidates = [os.path.dirname(including) + "/" + include]
        candidates += [top + "/" + include for top in ("src", "testing")]
        for c in candidates:
            c = os.path.normpath(c).replace(os.sep, "/")
            if c in self.file_set:
                return c
            if os.path.exists(os.path.join(self.root, c)) and not c.endswith(CODE_SUFFIXES):
                return c
        owner = self.project.generated_owner(include)
        if owner:
            return (GENERATED, owner)
        return None

    def _own_header(self, header):
        """The target a header belongs to, or None (a finding is noted)."""
        if header in self.source_targets:
            return self.source_targets[header]
        folder = self._listfile_folder(header)
        if folder in MARKER_RE:
            # A helper header of the benchmarks or fuzz targets: a header of each that includes it.
            users = [t.name for t in self.project.targets.values()
                     if t.listfile.startswith(folder + "/")
                     and any(self._names(t.listfile, inc, header) for _, inc in self.includes.get(t.listfile, []))]
            return users or None
        names = self.project.folders.get(folder, [])
        targets = [self.project.targets[n] for n in names]
        libs = [t for t in targets if t.kind == "library"]
        pool = libs or targets
        stem = os.path.splitext(os.path.basename(header))[0]
        by_stem = [t for t in pool
                   if any(os.path.splitext(os.path.basename(s))[0] == stem for s in t.sources)]
        if len(by_stem) == 1:
            return [by_stem[0].name]
        if len(pool) == 1:
            return [pool[0].name]
        base = os.path.basename(header)
        users = [t for t in pool
                 if any(self._names(s, inc, header) for s in t.sources
                        for _, inc in self.includes.get(s, []))]
        if len(users) == 1:
            return [users[0].name]
        if not pool:
            why = "no target is defined in %s/CMakeLists.txt" % folder if folder else "no target"
        else:
            why = "none of %s lists it in SOURCES or HEADERS, shares its stem or alone includes it" % (
                ", ".join(t.name for t in pool))
        self.findings.append((header, 0, "header %s belongs to no target: %s" % (base, why)))
        return None

    def _names(self, including, include, header):
        return self._resolve(including, include) == header

    def _package(self, name):
        t = self.project.targets.get(name)
        return "%s (%s)" % (name, t.folder) if t else name

    def run(self):
        owners = {}
        for f in self.files:
            if f.endswith(HEADER_SUFFIXES):
                if self.header_owner.get(f):
                    owners[f] = self.header_owner[f]
            elif f in self.source_targets:
                owners[f] = self.source_targets[f]
        for f in self.files:
            for tname in owners.get(f, []):
                target = self.project.targets[tname]
                for line, include in self.includes[f]:
                    self._check(f, line, include, target)
        self.findings.sort()
        return self.findings

    def _check(self, f, line, include, target):
        found = self._resolve(f, include)
        if found is None:
            self.findings.append((f, line, 'includes "%s", which names no file of the tree '
                                  "nor a generated header" % include))
            return
        if isinstance(found, tuple):
            owners = [found[1]]
        elif found.endswith(HEADER_SUFFIXES):
            owners = self.header_owner.get(found)
        elif found.endswith(CODE_SUFFIXES):
            owners = self.source_targets.get(found)
        else:
            return  # a data file (.def, .txt) of the tree
        if not owners:
            return  # the header's own finding says why
        if target.name in owners or any(o in target.deps for o in owners):
            return
        self.findings.append((f, line, 'includes "%s" of package %s, which is not in the DEPS of %s (%s)'
                              % (include, " or ".join(self._package(o) for o in owners),
                                 target.name, target.listfile)))


def main(argv):
    root = argv[0] if argv else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    findings = Checker(root).run()
    for f, line, message in findings:
        print("%s:%d: %s" % (f, line, message))
    print("include check: %d finding(s)" % len(findings))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
