#!/usr/bin/env python3
"""The include check: every hand-written file includes only what its target may use.

    python3 tools/include_check.py [ROOT]

ROOT is the source tree (default: the folder above tools/). The check reads the CMakeLists.txt
files below src/, testing/, bench/ and fuzz/ and every .h/.cc file there (not the golden/
folders of testing/kitchensink and testing/querysink, which the generator writes), and prints
one line per finding:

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

The layers (cmake/layers.cmake, read here and nowhere else). Every package is in the layer of
the longest folder of a qmv_layer(NAME FOLDERS ...) line that holds its CMakeLists.txt; every
qmv_test and qmv_test_support target is in the top layer, "testing", wherever it stands. The
check also reports, at the CMakeLists.txt line of the target:

    LISTFILE:LINE: OWN (FOLDER, layer L) uses TARGET (FOLDER, layer M), a higher layer

unless a qmv_layer_exception(FROM f TO g... WHY reason) line allows edges from below f to below
g; a package in no layer; and every cycle between folders, over the DEPS edges of the targets
that are not test code:

    LISTFILE:LINE: cycle between folders: A -> B -> A (A_TARGET uses B_TARGET, ...)

And it reports an angle-bracket include of a header of this project: such headers are included
with quotes, so that this check sees them.

    FILE:LINE: includes <PATH>, a header of this project: include it as "PATH"

Exit status 0 when there is no finding, 1 otherwise.
"""
import os
import re
import sys
from dataclasses import dataclass, field

SCANNED = ("src", "testing", "bench", "fuzz")
SKIPPED = ("testing/kitchensink/golden", "testing/querysink/golden")
CODE_SUFFIXES = (".h", ".hh", ".hpp", ".cc", ".cpp", ".cxx", ".inc", ".ipp")
HEADER_SUFFIXES = (".h", ".hh", ".hpp", ".inc", ".ipp")
GENERATED = "<generated>"
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ANGLE_INCLUDE_RE = re.compile(r"^\s*#\s*include\s*<([^>]+)>")
LAYERS_FILE = "cmake/layers.cmake"
TEST_LAYER = "testing"
MARKER_RE = {"bench": re.compile(r"^// bench-deps:(.*)$"), "fuzz": re.compile(r"^// fuzz-deps:(.*)$")}
TARGET_COMMANDS = ("qmv_library", "qmv_test_support", "qmv_test", "qmv_service", "add_library",
                   "add_executable")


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
    line: int = 0  # the line of the command that defines it
    test_support: bool = False  # qmv_test_support: a library that only tests link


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
        for name, args, line in cmake_commands(_read(path)):
            if not args:
                continue
            if name == "set" and len(args) >= 2 and "CACHE" not in args:
                variables[args[0]] = [self._expand(a, variables) for a in args[1:]]
            elif name in ("qmv_library", "qmv_test_support", "qmv_test"):
                parts = _split(args[1:], ("SOURCES", "HEADERS", "DEPS"))
                t = Target(args[0], "test" if name == "qmv_test" else "library", listfile, folder,
                           line=line, test_support=name == "qmv_test_support")
                t.sources = self._sources(parts.get("SOURCES", []), here, variables)
                t.headers = self._sources(parts.get("HEADERS", []), here, variables)
                t.deps = set(parts.get("DEPS", []))
                self._add(t)
            elif name == "qmv_service":
                self._service(args, here, folder, listfile, variables, line)
            elif name in ("add_library", "add_executable"):
                kinds = ("STATIC", "SHARED", "OBJECT", "INTERFACE", "MODULE", "EXCLUDE_FROM_ALL")
                t = Target(args[0], "library" if name == "add_library" else "executable",
                           listfile, folder, line=line)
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

    def _service(self, args, here, folder, listfile, variables, line):
        parts = _split(args[1:], ("MODEL", "TARGET", "SOURCES", "DEPS"))
        service = args[0]
        tname = (parts.get("TARGET") or ["service_" + service])[0]
        given = {"ARG_TARGET": [tname], "ARG_DEPS": parts.get("DEPS", [])}
        for call, lists in self.service_body:
            name = self._expand(call[0], given)
            sub = _split(call[1:], ("SOURCES", "DEPS"))
            t = Target(name, "library", listfile, folder, line=line)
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


def _below(folder, top):
    return folder == top or folder.startswith(top + "/")


class Layers:
    """The table of cmake/layers.cmake: the layers lowest first, the folders of each and the
    allowed exceptions."""

    def __init__(self, root):
        self.names = []
        self.folders = {}  # folder -> layer name
        self.exceptions = []  # (from folder, [to folders], reason)
        self.problems = []  # (line, message) of the table itself
        path = os.path.join(root, LAYERS_FILE)
        if not os.path.exists(path):
            self.problems.append((0, "the layer table is missing"))
            return
        for name, args, line in cmake_commands(_read(path)):
            if name == "qmv_layer" and args:
                self.names.append(args[0])
                for f in _split(args[1:], ("FOLDERS",)).get("FOLDERS", []):
                    if f in self.folders:
                        self.problems.append((line, "folder %s is in two layers" % f))
                    self.folders[f.rstrip("/")] = args[0]
            elif name == "qmv_layer_exception":
                parts = _split(args, ("FROM", "TO", "WHY"))
                if len(parts.get("FROM", [])) != 1 or not parts.get("TO") or not parts.get("WHY"):
                    self.problems.append((line, "an exception names one FROM folder, TO folders and WHY"))
                    continue
                self.exceptions.append((parts["FROM"][0], parts["TO"], " ".join(parts["WHY"])))
        if TEST_LAYER not in self.names:
            self.problems.append((0, 'no layer "%s" for the test code' % TEST_LAYER))

    def rank(self, layer):
        return self.names.index(layer)

    def of(self, target):
        if target.kind == "test" or target.test_support:
            return TEST_LAYER
        best = None
        for folder, layer in self.folders.items():
            if _below(target.folder, folder) and (best is None or len(folder) > len(best[0])):
                best = (folder, layer)
        return best[1] if best else None

    def allowed(self, src_folder, dst_folder):
        return any(_below(src_folder, f) and any(_below(dst_folder, t) for t in to)
                   for f, to, _ in self.exceptions)


def folder_cycles(edges):
    """The strongly connected groups of more than one folder, each as one shortest cycle from
    its smallest folder: [a, b, ...], which b, ... close back to a."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = set()
            while True:
                m = stack.pop()
                on_stack.discard(m)
                group.add(m)
                if m == node:
                    break
            if len(group) > 1:
                groups.append(group)

    for node in sorted(edges):
        if node not in index:
            visit(node)
    cycles = []
    for group in groups:
        start = min(group)
        came = {start: None}
        queue, found = [start], None
        while queue and found is None:
            node = queue.pop(0)
            for nxt in sorted(edges[node]):
                if nxt == start:
                    found = node
                    break
                if nxt in group and nxt not in came:
                    came[nxt] = node
                    queue.append(nxt)
        path = []
        while found is not None:
            path.append(found)
            found = came[found]
        path.reverse()
        cycles.append(path)
    return sorted(cycles)


# ---- reading the code ------------------------------------------------------------------------

def includes(path, pattern=INCLUDE_RE):
    """(line number, path) of every #include "..." (or, with ANGLE_INCLUDE_RE, #include <...>)
    of a file."""
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f, 1):
            m = pattern.match(line)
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
        self._check_angle_includes()
        self._check_layers()
        self.findings.sort()
        return self.findings

    def _check_angle_includes(self):
        for f in self.files:
            for line, include in includes(os.path.join(self.root, f), ANGLE_INCLUDE_RE):
                in_tree = any(os.path.normpath(top + "/" + include).replace(os.sep, "/") in self.file_set
                              for top in ("src", "testing"))
                if in_tree or self.project.generated_owner(include):
                    self.findings.append((f, line, 'includes <%s>, a header of this project: include '
                                          'it as "%s"' % (include, include)))

    def _check_layers(self):
        layers = Layers(self.root)
        for line, message in layers.problems:
            self.findings.append((LAYERS_FILE, line, message))
        if layers.problems:
            return
        targets = self.project.targets
        of = {name: layers.of(t) for name, t in targets.items()}
        edges, why = {}, {}
        for name in sorted(targets):
            t = targets[name]
            if of[name] is None:
                self.findings.append((t.listfile, t.line or 1, "%s (%s) is in no layer of %s"
                                      % (name, t.folder, LAYERS_FILE)))
                continue
            for dep in sorted(d for d in t.deps if d in targets):
                d = targets[dep]
                if of[dep] is None:
                    continue
                if (layers.rank(of[dep]) > layers.rank(of[name])
                        and not layers.allowed(t.folder, d.folder)):
                    self.findings.append((t.listfile, t.line or 1,
                                          "%s (%s, layer %s) uses %s (%s, layer %s), a higher layer"
                                          % (name, t.folder, of[name], dep, d.folder, of[dep])))
                if of[name] != TEST_LAYER or _below(t.folder, "src"):
                    # Test code in a product folder makes no edge between folders.
                    if t.kind == "test" or t.test_support or d.kind == "test" or d.test_support:
                        continue
                if d.folder != t.folder:
                    edges.setdefault(t.folder, set()).add(d.folder)
                    edges.setdefault(d.folder, set())
                    why.setdefault((t.folder, d.folder), (t, dep))
        for cycle in folder_cycles(edges):
            steps = list(zip(cycle, cycle[1:] + cycle[:1]))
            first = why[steps[0]][0]
            uses = "; ".join("%s uses %s" % (why[s][0].name, why[s][1]) for s in steps)
            self.findings.append((first.listfile, first.line or 1, "cycle between folders: %s (%s)"
                                  % (" -> ".join(cycle + cycle[:1]), uses)))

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
