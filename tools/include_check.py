#!/usr/bin/env python3
"""The include check: every object includes only what its target may use, and the targets keep
to their layers. It reads the build's own record, never the CMake files as text.

    python3 tools/include_check.py BUILD

BUILD is a configured and built Ninja build folder of this project. The check reads there:

- the code model of CMake's file API (.cmake/api/v1/reply/, asked for by cmake/record.cmake):
  every target, the sources it lists (target_sources too, headers included), its include
  folders and the CMakeLists.txt line that defines it;
- qmv_record.json (cmake/record.cmake): for every target the project defines (the root
  CMakeLists.txt's and those of every folder it adds, whatever its name), its link libraries
  with variables and generator expressions resolved, its DEPS as written (QMV_DEPS), the
  entries kept for linking alone (QMV_LINK_ONLY, QMV_LINK_ONLY_WHY), whether it is test code
  (QMV_TEST_CODE); the ALIAS names those lists use, with their targets; and the layers and
  exceptions of cmake/layers.cmake. An ALIAS name in a DEPS or a link is judged everywhere
  below as the target it stands for;
- the compiler's dependency record (`ninja -C BUILD -t deps`): the headers each object really
  read, those named through a macro, generated headers and unity batches included;
- BUILD/build.ninja: the command of every custom build rule, which tells the generator's own
  outputs (those of the rules that run tools/qevgen.py and nothing else).

It prints one line per finding, FILE:LINE: message, FILE relative to the source tree:

- An include outside the DEPS. A hand-written file may include headers of its own target and
  of the targets in its target's DEPS (QMV_DEPS; a target that no qmv_* helper made: of the
  targets it links directly); what a DEPS target itself uses does not count. The headers of a
  target are the headers it lists. Only the generator's own outputs (what a build rule that runs
  tools/qevgen.py alone writes) are exempt: a file configured into the build folder, or written
  there by another rule, BUILD/generated/ too, is held as a hand-written one.
- A link outside the DEPS: a package (QMV_PACKAGE) that links a target of the project which its
  DEPS and LINK_ONLY do not name, reported at the line of that target_link_libraries.
  Which file includes a header is read from the text of the files the object read; a header
  that no such text names (an include through a macro) is charged to the file with an include
  through a macro, else to the sources of the object (a unity batch: all of them).
- A header that no target lists, a header that two targets list, a header below testing/ that
  a production target lists, and a header that a production target lists but only test code
  includes (it belongs to a test-support target). A header is, whatever its suffix, a file of
  the tree or the build folder (not CMake's own, in CMakeFiles/) that an object read and that
  no object compiles (the compiled file, or a source of a unity batch), and any file with a
  header's suffix (.h, .hh, .hpp, .hxx, .inc, .ipp, .inl, .tcc, .tpp) in a top folder of the
  tree that holds a target's files. Test code: every target with QMV_TEST_CODE and every
  target below testing/, bench/ and fuzz/.
- A DEPS entry whose headers no file of the target includes, unless it is in QMV_LINK_ONLY,
  which then needs its reason (QMV_LINK_ONLY_WHY). A target with no files of its own that
  links only what the project does not define stands for third-party code, as the names of
  cmake/deps.cmake do: its headers are not the project's, and a DEPS entry of it is no such
  finding.
- A quoted include that names no file, and an angle-bracket include of a header of this
  project (it is included with quotes). These two read the text of every code file below the
  top folders of the tree that hold a target's files (its CMakeLists.txt and the files it
  lists; for the root CMakeLists.txt or a file at the top, the files at the top of the tree,
  not below) and below src/, testing/, bench/ and fuzz/, configured or not; not those of a
  build folder (one that holds a CMakeCache.txt), of .git or of the generator's golden/ output.
  They read too the files of the build folder that objects read but the generator did not
  write.
- The layers. Every package (target) is in the layer whose TARGETS name it (for the targets of
  the root CMakeLists.txt), else in that of the longest layer folder that holds its
  CMakeLists.txt; test code is in the top layer, "testing". Findings, at the line of the
  target: a package in no layer; a link to a higher layer that no exception lets through (test
  code is the top layer: a production target that links it, through a variable or a generator
  expression too, is reported where the link is written; the objects of another target that a
  target lists, $<TARGET_OBJECTS:...>, are a link); a production target that needs test code
  through a link the record does not name (an imported target, or an alias that only such a
  target names: the code model lists every target a target needs); a cycle between folders
  (over the links of the targets, but those of test code in a product folder); a cycle between
  two targets of one folder. An exception names the packages it lets through (FROM and TO)
  with its reason: one that names something other than a package, or one as wide as a layer
  (every package of it), is a finding at its line of cmake/layers.cmake.

Exit status 0 when there is no finding, 1 with findings, 2 when BUILD is not a configured and
built folder (the message says what it needs), 77 (CTest's SKIP_RETURN_CODE) when BUILD
is a build folder of another generator than Ninja: the check says so and is skipped.
"""
import glob
import json
import os
import re
import shlex
import subprocess
import sys
from dataclasses import dataclass, field

SCANNED = ("src", "testing", "bench", "fuzz")  # walked in every build, configured or not
TEST_FOLDERS = ("testing", "bench", "fuzz")
SKIPPED = ("testing/kitchensink/golden", "testing/querysink/golden")
HEADER_SUFFIXES = (".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp", ".inl", ".tcc", ".tpp")
CODE_SUFFIXES = HEADER_SUFFIXES + (".cc", ".cpp", ".cxx")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>|([A-Za-z_]\w*))')
OBJECT_RE = re.compile(r"^(?:(.*)/)?CMakeFiles/([^/]+)\.dir/")
UNITY_RE = re.compile(r"/CMakeFiles/[^/]+\.dir/Unity/[^/]+$")  # a unity batch CMake writes
GENERATOR = "tools/qevgen.py"  # the project's code generator, below the source tree
SKIP = 77
LAYERS_FILE = "cmake/layers.cmake"
TEST_LAYER = "testing"
NEEDS = ("needs a configured and built Ninja build folder: run cmake -S . -B build -G Ninja && "
         "cmake --build build, then include_check.py build")


class NeedsBuild(Exception):
    pass


class OtherGenerator(NeedsBuild):
    """A build folder of another generator: no dependency record to read."""


@dataclass
class Target:
    name: str
    type: str
    folder: str  # the folder of its CMakeLists.txt, relative to the source tree
    package: str = ""  # the qmv_* helper that made it (QMV_PACKAGE), else ""
    listfile: str = ""
    line: int = 0
    sources: set = field(default_factory=set)  # absolute paths
    include_dirs: list = field(default_factory=list)  # absolute, in the compiler's order
    links: list = field(default_factory=list)  # direct link libraries, resolved
    interface_links: list = field(default_factory=list)
    deps: list = field(default_factory=list)  # QMV_DEPS
    link_only: list = field(default_factory=list)
    link_only_why: str = ""
    test_code: bool = False
    objects: list = field(default_factory=list)  # object paths of the dependency record
    build_deps: list = field(default_factory=list)  # every target it needs, as the code model says
    link_at: dict = field(default_factory=dict)  # target it needs -> (file, line) of the link
    object_keys: list = field(default_factory=list)  # (build folder, target) of objects it lists


def _below(path, top):
    return path == top or path.startswith(top + "/")


def _list(value):
    out = []
    for item in (value or "").split(";"):
        m = re.fullmatch(r"\$<LINK_ONLY:(.*)>", item)
        item = m.group(1) if m else item
        if item:
            out.append(item)
    return out


def read_cache(path):
    """{name: value} of a CMakeCache.txt, or None when there is none."""
    if not os.path.exists(path):
        return None
    out = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"([A-Za-z_][\w-]*):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                out[m.group(1)] = m.group(2)
    return out


def parse_deps(text):
    """{object: [paths]} of the text of `ninja -t deps`."""
    out, current = {}, None
    for line in text.split("\n"):
        if not line.strip():
            current = None
        elif line[0] not in " \t":
            current = line.split(": #deps", 1)[0]
            out[current] = []
        elif current is not None:
            out[current].append(line.strip())
    return out


class Build:
    """The record of one build folder."""

    def __init__(self, build, deps_text=None):
        self.build = os.path.realpath(build)
        reply = os.path.join(self.build, ".cmake", "api", "v1", "reply")
        record_path = os.path.join(self.build, "qmv_record.json")
        cache = read_cache(os.path.join(self.build, "CMakeCache.txt"))
        if cache is None:
            raise NeedsBuild("%s is no build folder: the include check %s" % (build, NEEDS))
        if deps_text is None and "Ninja" not in cache.get("CMAKE_GENERATOR", "Ninja"):
            raise OtherGenerator("%s is a %s build folder, not a Ninja one: the include check %s"
                             % (build, cache["CMAKE_GENERATOR"], NEEDS))
        if not glob.glob(os.path.join(reply, "index-*.json")) and deps_text is None:
            # The configure step that first asked for the code model could not write it yet.
            subprocess.run([cache.get("CMAKE_COMMAND", "cmake"), self.build],
                           stdout=subprocess.DEVNULL, check=False)
        indexes = sorted(glob.glob(os.path.join(reply, "index-*.json")))
        if not indexes or not os.path.exists(record_path):
            raise NeedsBuild("%s has no code model or no qmv_record.json (cmake/record.cmake): the "
                             "include check %s" % (build, NEEDS))
        with open(record_path, encoding="utf-8") as f:
            self.record = json.load(f)
        self.root = os.path.realpath(self.record["source"])
        self.targets = {}
        self.aliases = self.record.get("aliases", {})  # ALIAS name -> the target it stands for
        self._read_code_model(reply, indexes[-1])
        # The generator's outputs: what the build rules that run the generator alone write.
        self.generated = generator_outputs(self.build, os.path.join(self.root, GENERATOR))
        if deps_text is None:
            ninja = cache.get("CMAKE_MAKE_PROGRAM", "ninja")
            run = subprocess.run([ninja, "-C", self.build, "-t", "deps"], capture_output=True,
                                 text=True)
            if run.returncode != 0:
                raise NeedsBuild("%s: ninja -t deps failed (%s): the include check %s"
                                 % (build, run.stderr.strip(), NEEDS))
            deps_text = run.stdout
        self.objects = {}
        self.units = {}  # object -> the files it compiles: its source, or a unity batch's
        for obj, paths in parse_deps(deps_text).items():
            m = OBJECT_RE.match(obj)
            target = m and self.by_build_dir.get((m.group(1) or ".", m.group(2)))
            if target:
                target.objects.append(obj)
                self.objects[obj] = [self.abs(p) for p in paths]
                self.units[obj] = self._units(self.objects[obj])
        if not self.objects:
            raise NeedsBuild("%s: the dependency record holds no object of the project: the "
                             "include check %s" % (build, NEEDS))
        self.layers = [(l["name"], l["folders"]) for l in self.record.get("layers", [])]
        self.layer_targets = {n: l["name"] for l in self.record.get("layers", [])
                              for n in l.get("targets", [])}
        self.exceptions = self.record.get("exceptions", [])

    def _units(self, paths):
        """The files an object compiles: the first file it read, and for a unity batch the
        sources that the batch includes."""
        if not paths:
            return set()
        if not UNITY_RE.search(paths[0]):
            return {paths[0]}
        where = os.path.dirname(paths[0])
        return {os.path.normpath(os.path.join(where, name))
                for _, name, kind in includes(paths[0]) if kind == '"'}

    def abs(self, path):
        return os.path.normpath(path if os.path.isabs(path) else os.path.join(self.build, path))

    def rel(self, path):
        """A path as findings name it: relative to the source tree where it is below it."""
        if _below(path, self.root):
            return os.path.relpath(path, self.root)
        return path

    def _read_code_model(self, reply, index_path):
        with open(index_path, encoding="utf-8") as f:
            index = json.load(f)
        model = index["reply"]["codemodel-v2"]
        with open(os.path.join(reply, model["jsonFile"]), encoding="utf-8") as f:
            codemodel = json.load(f)
        self.by_build_dir = {}
        record = self.record.get("targets", {})
        datas = []
        for entry in codemodel["configurations"][0]["targets"]:
            with open(os.path.join(reply, entry["jsonFile"]), encoding="utf-8") as f:
                datas.append(json.load(f))
        # An interface library without sources is in the record alone.
        modelled = {d["name"] for d in datas}
        for name, props in record.items():
            if name not in modelled and props.get("SOURCE_DIR"):
                folder = os.path.relpath(os.path.realpath(props["SOURCE_DIR"]), self.root)
                datas.append({"name": name, "type": "INTERFACE_LIBRARY",
                              "paths": {"source": folder, "build": folder}})
        for data in datas:
            name = data["name"]
            if name not in record:
                continue
            props = record[name]
            folder = data["paths"]["source"]
            t = Target(name, data["type"], folder)
            t.listfile, t.line = self._defined_at(data, folder)
            for s in data.get("sources", []):
                path = os.path.normpath(os.path.join(self.root, s["path"]))
                m = OBJECT_RE.match(os.path.relpath(path, self.build))
                if s.get("isGenerated") and m and path.endswith(".o"):
                    t.object_keys.append((m.group(1) or ".", m.group(2)))
                    continue  # the objects of another target: a link
                t.sources.add(path)
            for group in data.get("compileGroups", []):
                for inc in group.get("includes", []):
                    if inc["path"] not in t.include_dirs:
                        t.include_dirs.append(os.path.normpath(inc["path"]))
            t.build_deps = [d["id"].split("::@")[0] for d in data.get("dependencies", [])]
            for d in data.get("dependencies", []):
                at = self._link_line(data, d.get("backtrace"))
                if at:
                    t.link_at[d["id"].split("::@")[0]] = at
            t.interface_links = self._named(props.get("INTERFACE_LINK_LIBRARIES"))
            t.links = self._named(props.get("LINK_LIBRARIES"))
            t.links += [l for l in t.interface_links if l not in t.links]
            t.deps = self._named(props.get("QMV_DEPS"))
            t.package = props.get("QMV_PACKAGE", "")
            t.link_only = self._named(props.get("QMV_LINK_ONLY"))
            t.link_only_why = props.get("QMV_LINK_ONLY_WHY", "")
            t.test_code = (props.get("QMV_TEST_CODE", "").upper() in ("1", "ON", "TRUE", "YES")
                           or any(_below(folder, top) for top in TEST_FOLDERS))
            self.targets[name] = t
            self.by_build_dir[(data["paths"]["build"], name)] = t
        for t in self.targets.values():
            for key in t.object_keys:
                d = self.by_build_dir.get(key)
                if d and d.name not in t.links:
                    t.links.append(d.name)

    def _named(self, value):
        """The names of a recorded list, an ALIAS name as the target it stands for."""
        out = []
        for name in _list(value):
            name = self.aliases.get(name, name)
            if name not in out:
                out.append(name)
        return out

    def _link_line(self, data, node):
        """The file and line of the target_link_libraries call that a backtrace goes through."""
        graph = data.get("backtraceGraph", {})
        nodes, commands = graph.get("nodes", []), graph.get("commands", [])
        while node is not None and node < len(nodes):
            n = nodes[node]
            if "command" in n and n["command"] < len(commands) and "line" in n \
                    and commands[n["command"]] == "target_link_libraries":
                path = graph["files"][n["file"]]
                return (self.rel(path) if os.path.isabs(path) else path), n["line"]
            node = n.get("parent")
        return None

    def _defined_at(self, data, folder):
        """The CMakeLists.txt and line of the call that defines a target: the frame in its own
        folder's CMakeLists.txt, else the outermost frame."""
        graph = data.get("backtraceGraph", {})
        nodes, files = graph.get("nodes", []), graph.get("files", [])
        own = (folder + "/CMakeLists.txt") if folder != "." else "CMakeLists.txt"
        node, outer = data.get("backtrace"), None
        while node is not None and node < len(nodes):
            n = nodes[node]
            path = files[n["file"]]
            path = self.rel(path) if os.path.isabs(path) else path
            if "line" in n:
                if path == own:
                    return path, n["line"]
                outer = (path, n["line"])
            node = n.get("parent")
        if outer is None and os.path.exists(os.path.join(self.root, own)):
            # Not in the code model: the line of the call that names it first.
            with open(os.path.join(self.root, own), encoding="utf-8", errors="replace") as f:
                for n, text in enumerate(f, 1):
                    if re.search(r"\(\s*%s(\s|\)|$)" % re.escape(data["name"]), text):
                        return own, n
        return outer or (own, 0)


# ---- reading the code ------------------------------------------------------------------------

_include_cache = {}


def includes(path):
    """(line, name, kind) of every #include of a file; kind '"', '<' or 'macro'."""
    if path not in _include_cache:
        out = []
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                for n, line in enumerate(f, 1):
                    if "include" not in line:
                        continue
                    m = INCLUDE_RE.match(line)
                    if m:
                        kind = '"' if m.group(1) else "<" if m.group(2) else "macro"
                        out.append((n, m.group(1) or m.group(2) or m.group(3), kind))
        except OSError:
            pass
        _include_cache[path] = out
    return _include_cache[path]


def top_of(rel):
    """The top folder of the tree that holds a path relative to it; "" for a file at the top."""
    rel = rel.replace(os.sep, "/")
    return rel.split("/")[0] if "/" in rel else ""


def code_files(root, tops):
    """The code files of the tree in the given top folders ("": the files at the top of the
    tree itself), not those of a build folder (one that holds a CMakeCache.txt), of .git or of
    the generator's golden/ copies."""
    for top in sorted(tops):
        if top == "":
            for f in sorted(os.listdir(root)):
                if f.endswith(CODE_SUFFIXES) and os.path.isfile(os.path.join(root, f)):
                    yield os.path.join(root, f)
            continue
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            if "CMakeCache.txt" in filenames:
                dirnames[:] = []
                continue
            rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
            dirnames[:] = sorted(d for d in dirnames if d != ".git"
                                 and not any(_below(rel + "/" + d, s) for s in SKIPPED))
            for f in sorted(filenames):
                if f.endswith(CODE_SUFFIXES):
                    yield os.path.join(root, rel, f)


def _ninja_unescape(text, variables):
    """A ninja path or value with its escapes ($$, "$ ", $:, $<newline>) and its ${name} and
    $name references to top-level variables resolved."""
    def one(m):
        token = m.group(1)
        if token in ("$", " ", ":"):
            return token
        if token == "\n":
            return ""
        return variables.get(token.strip("{}"), "")
    return re.sub(r"\$(\$| |:|\n|\{[\w.-]+\}|[\w-]+)", one, text)


def _ninja_paths(text, variables):
    return [_ninja_unescape(p, variables) for p in re.split(r"(?<!\$) +", text.strip()) if p]


def ninja_custom_commands(build):
    """(outputs, COMMAND) of every CUSTOM_COMMAND build statement of BUILD/build.ninja and the
    files it includes; outputs absolute, explicit and implicit ones."""
    out, variables, todo, seen = [], {}, [os.path.join(build, "build.ninja")], set()
    while todo:
        path = todo.pop(0)
        if path in seen or not os.path.exists(path):
            continue
        seen.add(path)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = re.sub(r"(?<!\$)((?:\$\$)*)\$\n[ \t]*", r"\1", f.read())  # continued lines
        current = None
        for line in text.split("\n"):
            if line.startswith((" ", "\t")):
                m = re.match(r"\s+COMMAND = (.*)$", line)
                if current is not None and m:
                    out.append((current, _ninja_unescape(m.group(1), variables)))
                    current = None
                continue
            current = None
            m = re.match(r"build (.*?)(?<!\$): CUSTOM_COMMAND(?: |$)", line)
            if m:
                outputs = _ninja_paths(m.group(1).replace(" | ", " "), variables)
                current = [os.path.normpath(os.path.join(build, p)) for p in outputs if p != "|"]
                continue
            m = re.match(r"(include|subninja) (.*)$", line)
            if m:
                todo.append(os.path.join(build, _ninja_unescape(m.group(2).strip(), variables)))
                continue
            m = re.match(r"([\w.-]+) = (.*)$", line)
            if m:
                variables[m.group(1)] = _ninja_unescape(m.group(2), variables)
    return out


def runs_only(command, program, where):
    """Whether a shell command line, as CMake writes a custom command's (cd DIR && a && b), runs
    the script program and nothing else: every step is the script, run itself or by a Python
    interpreter, and nothing is redirected. where: the folder the line starts in."""
    try:
        lexer = shlex.shlex(command, posix=True, punctuation_chars=True)
        lexer.whitespace_split = True
        words = list(lexer)
    except ValueError:
        return False
    steps, step = [], []
    for w in words + ["&&"]:
        if w == "&&":
            steps.append(step)
            step = []
        elif set(w) <= set("&|;<>()"):
            return False  # another joint, a pipe or a redirection
        else:
            step.append(w)
    ran = False
    for step in steps:
        if len(step) == 2 and step[0] == "cd":
            where = os.path.join(where, step[1])
            continue
        if step and re.fullmatch(r"python[\d.]*", os.path.basename(step[0])):
            step = step[1:]
        script = step[0] if step else ""
        if not script or os.path.realpath(os.path.join(where, script)) != program:
            return False
        ran = True
    return ran


def generator_outputs(build, generator):
    """The files that the build statements running the code generator alone write."""
    generator = os.path.realpath(generator)
    return {p for outputs, command in ninja_custom_commands(build)
            if runs_only(command, generator, build) for p in outputs}


def strongly_connected(edges):
    """The strongly connected groups of more than one node, each as one shortest cycle from
    its smallest node: [a, b, ...], which b, ... close back to a."""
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

    sys.setrecursionlimit(max(10000, sys.getrecursionlimit()))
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


folder_cycles = strongly_connected


class Checker:
    def __init__(self, build, deps_text=None):
        self.b = Build(build, deps_text)
        self.root = self.b.root
        self.targets = self.b.targets
        self.findings = set()
        self.listed = {}  # absolute path -> names of the targets that list it
        for t in self.targets.values():
            for s in t.sources:
                self.listed.setdefault(s, []).append(t.name)
        self.users = {}  # header -> names of the targets whose objects read it
        self.used = {name: set() for name in self.targets}  # target -> DEPS entries it includes
        self.seen = set()  # targets whose files were read by some object
        self.built = set()  # files of the build folder that objects read
        self._resolved = {}
        self.tops = self._tops()
        # The hand-written files, walked once.
        self.files = list(code_files(self.root, self.tops | set(SCANNED)))

    def _tops(self):
        """The top folders of the tree that hold the targets' files: the folders of their
        CMakeLists.txt and of the files they list ("" for the top of the tree itself), not the
        build folder."""
        tops = set()
        for t in self.targets.values():
            tops.add(top_of(os.path.normpath(os.path.join(t.folder, "CMakeLists.txt"))))
            for s in t.sources:
                if _below(s, self.root) and not _below(s, self.b.build):
                    tops.add(top_of(os.path.relpath(s, self.root)))
        return {top for top in tops
                if not os.path.exists(os.path.join(self.root, top, "CMakeCache.txt"))}

    def add(self, path, line, message):
        self.findings.add((self.b.rel(path) if os.path.isabs(path) else path, line, message))

    def package(self, name):
        t = self.targets.get(name)
        return "%s (%s)" % (name, t.folder) if t else name

    def run(self):
        for t in sorted(self.targets.values(), key=lambda t: t.name):
            for obj in t.objects:
                self._check_object(t, obj)
        self._check_headers()
        self._check_unused_deps()
        self._check_text()
        self._check_layers()
        return sorted(self.findings)

    # ---- includes of each object --------------------------------------------------------------

    def _resolve(self, including, name, kind, target, read):
        key = (including, name, kind, tuple(target.include_dirs))
        if key not in self._resolved:
            dirs = ([os.path.dirname(including)] if kind == '"' else []) + target.include_dirs
            self._resolved[key] = [os.path.normpath(os.path.join(d, name)) for d in dirs]
        for c in self._resolved[key]:
            if c in read:
                return c
        return None

    def _project_file(self, path):
        inside = _below(path, self.root) or _below(path, self.b.build)
        return inside and "/CMakeFiles/" not in path

    def _check_object(self, target, obj):
        paths = self.b.objects[obj]
        read = set(paths)
        mine = [p for p in paths if self._project_file(p)]
        units = self.b.units[obj]
        batch = [p for p in mine if p in units]
        for p in mine:
            for name in self.listed.get(p, ()):
                self.seen.add(name)
            if _below(p, self.b.build):
                self.built.add(p)
            if p not in units:
                self.users.setdefault(p, set()).add(target.name)
        named, macro_lines = set(batch), []
        for f in mine:
            for line, name, kind in includes(f):
                if kind == "macro":
                    macro_lines.append((f, line))
                    continue
                found = self._resolve(f, name, kind, target, read)
                if found is None or not self._project_file(found):
                    continue
                named.add(found)
                # An angle-bracket include of the project's header has its own finding, for its
                # form (_check_text); it is a use of the DEPS entry all the same.
                self._check_include(target, f, line, '"%s"' % name, found, judged=kind == '"')
        for h in mine:
            if h in named:
                continue
            # Read but named by no text: an include through a macro, else (a forced include)
            # the sources of the object stand for it.
            how = "through a macro" if macro_lines else "read, named by no include line"
            for f, line in (macro_lines or [(s, 0) for s in batch]):
                self._check_include(target, f, line, "%s (%s)" % (self.b.rel(h), how), h)

    def _owners_of(self, target, f):
        if f in target.sources:
            return [target.name]
        return self.listed.get(f, [])

    def _check_include(self, target, f, line, written, found, judged=True):
        """Counts the include of found as a use of the DEPS entries that let it through; one
        that none lets through is a finding when judged."""
        owners = self.listed.get(found)
        if not owners:
            return  # the header's own finding says why
        for own in self._owners_of(target, f):
            t = self.targets[own]
            if own in owners:
                continue
            allowed = [o for o in owners if o in (t.deps if t.package else t.links)]
            self.used[own].update(allowed)
            if allowed or not judged or f in self.b.generated:
                continue  # generated code is held to its generator's tests, not to the DEPS
            self.add(f, line, "includes %s of package %s, which is not in the DEPS of %s (%s)"
                     % (written, " or ".join(self.package(o) for o in owners), own,
                        t.listfile or t.folder))

    # ---- headers, DEPS ------------------------------------------------------------------------

    def _check_headers(self):
        # The files an object read that no object compiles, whatever their suffix; and the
        # files with a header's suffix in the top folders this build configures (a build
        # without benchmarks lists no header of bench/).
        units = set().union(*self.b.units.values()) if self.b.units else set()
        headers = {p for p in self.users if p not in units}
        headers |= {p for p in self.files if p.endswith(HEADER_SUFFIXES)
                    and top_of(os.path.relpath(p, self.root)) in self.tops}
        testing = os.path.join(self.root, "testing")
        for h in sorted(headers):
            owners = self.listed.get(h)
            if not owners:
                self.add(h, 0, "header %s is listed by no target: list it in the HEADERS of the "
                               "target it belongs to" % os.path.basename(h))
                continue
            if len(owners) > 1:
                self.add(h, 0, "header %s is listed by %s: a header belongs to the one target that "
                               "lists it" % (os.path.basename(h), " and ".join(sorted(owners))))
            product = [o for o in owners if not self.targets[o].test_code]
            if product and _below(h, testing):
                self.add(h, 0, "header %s of testing/ is listed by %s, a production target: it "
                               "belongs to test code" % (os.path.basename(h), ", ".join(product)))
            users = self.users.get(h, set())
            if product and users and all(self.targets[u].test_code for u in users):
                self.add(h, 0, "header %s is listed by %s, a production target, but only test code "
                               "includes it (%s): it belongs to a test-support target"
                         % (os.path.basename(h), ", ".join(product), ", ".join(sorted(users))))

    def _check_unused_deps(self):
        for name in sorted(self.targets):
            t = self.targets[name]
            if t.package:
                self._check_links(t)
            if t.link_only and not t.link_only_why.strip():
                self.add(t.listfile, t.line, "%s keeps %s in its DEPS for linking alone without a "
                         "reason: LINK_ONLY needs WHY" % (name, " ".join(t.link_only)))
            if name not in self.seen:
                continue  # no object read its files: nothing tells what they include
            for dep in t.deps:
                d = self.targets.get(dep)
                if d is None or dep in self.used[name] or dep in t.link_only or self._outside(d):
                    continue
                self.add(t.listfile, t.line, "%s names %s in its DEPS, but no file of %s includes "
                         "a header of it: drop it, or keep it as LINK_ONLY with its reason"
                         % (name, self.package(dep), name))

    def _outside(self, t):
        """A name for code outside the project (cmake/deps.cmake): a target with no files of its
        own that links only what the project does not define. Its headers are not the project's:
        what includes them is not read, as for the third-party targets it links."""
        return (not t.sources and not t.object_keys and bool(t.links)
                and all(l not in self.targets for l in t.links))

    def _check_links(self, t):
        """A package links what its DEPS and LINK_ONLY name: a target of the project linked
        otherwise (a target_link_libraries of its own) is a finding where that link is written."""
        named = set(t.deps) | set(t.link_only)
        objects = {self.b.by_build_dir[k].name for k in t.object_keys if k in self.b.by_build_dir}
        for dep in t.links:
            if dep in named or dep in objects or dep not in self.targets:
                continue
            f, line = t.link_at.get(dep, (t.listfile, t.line))
            self.add(f, line, "%s links %s outside its DEPS: a %s target links what its DEPS and "
                     "LINK_ONLY name" % (t.name, self.package(dep), t.package))

    # ---- text of every file -------------------------------------------------------------------

    def _check_text(self):
        # Where the compiler looks: the include folders of the targets below the tree or the
        # build folder.
        tops = [os.path.join(self.root, "src"), os.path.join(self.root, "testing")]
        for t in self.targets.values():
            tops += [d for d in t.include_dirs if self._project_file(d) and d not in tops]
        built = sorted(p for p in self.built if p not in self.b.generated)
        for f in self.files + built:
            for line, name, kind in includes(f):
                if kind == "macro":
                    continue
                ours = any(os.path.isfile(os.path.join(d, name)) for d in tops)
                if kind == "<":
                    if ours:
                        self.add(f, line, 'includes <%s>, a header of this project: include it '
                                 'as "%s"' % (name, name))
                elif not ours and not os.path.isfile(os.path.join(os.path.dirname(f), name)):
                    self.add(f, line, 'includes "%s", which names no file of the tree nor a '
                                      "generated header" % name)

    # ---- layers -------------------------------------------------------------------------------

    def layer_of(self, t):
        if t.test_code:
            return TEST_LAYER
        if t.name in self.b.layer_targets:
            return self.b.layer_targets[t.name]
        best = None
        for layer, folders in self.b.layers:
            for folder in folders:
                folder = folder.rstrip("/")
                if _below(t.folder, folder) and (best is None or len(folder) > len(best[0])):
                    best = (folder, layer)
        return best[1] if best else None

    def _exception_lines(self):
        path = os.path.join(self.root, LAYERS_FILE)
        lines = []
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                for n, text in enumerate(f, 1):
                    if re.match(r"\s*qmv_layer_exception\s*\(", text):
                        lines.append(n)
        return lines

    def _check_exceptions(self, of):
        lines = self._exception_lines()
        members = {}
        for name, layer in of.items():
            members.setdefault(layer, set()).add(name)
        allowed = set()
        for i, e in enumerate(self.b.exceptions):
            line = lines[i] if i < len(lines) else 0
            wrong = [n for n in e.get("FROM", []) + e.get("TO", []) if n not in self.targets]
            for n in wrong:
                self.add(LAYERS_FILE, line, "exception %d names %s, which is not a package: an "
                                            "exception names the packages it lets through" % (i, n))
            if not e.get("FROM") or not e.get("TO") or not e.get("WHY", "").strip():
                self.add(LAYERS_FILE, line,
                         "exception %d needs FROM packages, TO packages and WHY" % i)
            for side in ("FROM", "TO"):
                names = set(e.get(side, []))
                for layer in sorted(l for l in members if l):
                    if len(members[layer]) > 1 and members[layer] <= names:
                        self.add(LAYERS_FILE, line, "exception %d is as wide as a layer: its %s "
                                 "names every package of layer %s" % (i, side, layer))
            for a in e.get("FROM", []):
                for b in e.get("TO", []):
                    allowed.add((a, b))
        return allowed

    def _check_layers(self):
        names = [l for l, _ in self.b.layers]
        if TEST_LAYER not in names:
            self.add(LAYERS_FILE, 0, 'no layer "%s" for the test code' % TEST_LAYER)
            return
        targets = self.targets
        of = {name: self.layer_of(t) for name, t in targets.items()}
        allowed = self._check_exceptions(of)
        folders, inner = {}, {}
        why = {}
        for name in sorted(targets):
            t = targets[name]
            if of[name] is None:
                self.add(t.listfile, t.line or 1,
                         "%s (%s) is in no layer of %s" % (name, t.folder, LAYERS_FILE))
                continue
            for dep in t.links:
                d = targets.get(dep)
                if d is None or of[dep] is None:
                    continue
                if names.index(of[dep]) > names.index(of[name]) and (name, dep) not in allowed:
                    self.add(t.listfile, t.line or 1, "%s (%s, layer %s) uses %s (%s, layer %s), a "
                             "higher layer" % (name, t.folder, of[name], dep, d.folder, of[dep]))
                if d.folder == t.folder:
                    inner.setdefault(name, set()).add(dep)
                    inner.setdefault(dep, set())
                elif not (_below(t.folder, "src") and (t.test_code or d.test_code)):
                    # Test code in a product folder makes no edge between folders; the folders
                    # of testing/, bench/ and fuzz/ keep to no cycle among themselves either.
                    folders.setdefault(t.folder, set()).add(d.folder)
                    folders.setdefault(d.folder, set())
                    why.setdefault((t.folder, d.folder), (t, dep))
            if not t.test_code:
                self._check_interface_reach(t)
        for cycle in strongly_connected(folders):
            steps = list(zip(cycle, cycle[1:] + cycle[:1]))
            first = why[steps[0]][0]
            uses = "; ".join("%s uses %s" % (why[s][0].name, why[s][1]) for s in steps)
            self.add(first.listfile, first.line or 1, "cycle between folders: %s (%s)"
                     % (" -> ".join(cycle + cycle[:1]), uses))
        for cycle in strongly_connected(inner):
            first = targets[cycle[0]]
            self.add(first.listfile, first.line or 1, "cycle between targets of folder %s: %s"
                     % (first.folder, " -> ".join(cycle + cycle[:1])))

    def _check_interface_reach(self, t):
        """A production target that needs test code through a link the record does not name (an
        alias, an imported target): the code model lists every target it needs. Links that the
        record names are reported where they are written."""
        named, todo = set(), list(t.links)
        while todo:
            n = todo.pop()
            if n not in named and n in self.targets:
                named.add(n)
                todo += self.targets[n].links
        for dep in t.build_deps:
            d = self.targets.get(dep)
            if d is not None and d.test_code and dep not in named:
                self.add(t.listfile, t.line or 1, "%s (%s) links test code %s through another "
                         "target's interface" % (t.name, t.folder, self.package(dep)))


def main(argv):
    if len(argv) != 1:
        print("usage: include_check.py BUILD\nThe include check %s" % NEEDS, file=sys.stderr)
        return 2
    try:
        findings = Checker(argv[0]).run()
    except OtherGenerator as e:
        print("include_check.py: skipped: %s" % e)
        return SKIP
    except NeedsBuild as e:
        print("include_check.py: %s" % e, file=sys.stderr)
        return 2
    for f, line, message in findings:
        print("%s:%d: %s" % (f, line, message))
    print("include check: %d finding(s)" % len(findings))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
