#!/usr/bin/env python3
"""Tests of tools/include_check.py on small build records written into a temporary folder: a
source tree, a code model reply, a qmv_record.json and the dependency record that a compiler
would write (each object reads its sources and, round the include folders, what they include;
includes through a macro are named by the fixture)."""
import contextlib
import copy
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import deps  # noqa: E402
import include_check  # noqa: E402

LAYERS = ["low", "high", "testing"]
LAYER_FOLDERS = {"low": ["src/base", "src/two", "src/proto"], "high": ["src/top", "src/service"],
                 "testing": ["testing", "bench", "fuzz"]}

# A clean build: base below, top over base, a test of top, a generated client, a header-only
# fakes library, a benchmark and a folder of two libraries, in two layers and the test code's.
# Per target: its folder, sources (headers listed too; "@" is the build folder, "@/generated"
# the generator's), links, DEPS (a target with DEPS is a package of qmv_library).
TARGETS = {
    "base": {"folder": "src/base", "sources": ["src/base/base.cc", "src/base/base.h"],
             "links": ["fmt::fmt"], "deps": ["fmt::fmt"]},
    "top": {"folder": "src/top", "sources": ["src/top/top.cc", "src/top/part/inner.cc",
                                             "src/top/top.h", "src/top/local.h"],
            "links": ["base"], "deps": ["base"]},
    "top_test": {"folder": "src/top", "sources": ["src/top/top_test.cc"], "test": True,
                 "links": ["top", "base", "fakes", "GTest::gtest_main"]},
    "two_api": {"folder": "src/two", "type": "INTERFACE_LIBRARY", "sources": ["src/two/api.h"],
                "interface": ["base"], "deps": ["base"]},
    "two": {"folder": "src/two", "sources": ["src/two/impl.cc", "src/two/impl.h"],
            "links": ["two_api"], "deps": ["two_api"]},
    "svc_records": {"folder": "src/service/svc", "sources": ["@/generated/service/svc/records.cc",
                                                             "@/generated/service/svc/records.h"],
                    "links": ["base"], "deps": ["base"]},
    "svc": {"folder": "src/service/svc", "sources": ["@/generated/service/svc/api.cc",
                                                     "@/generated/service/svc/api.h",
                                                     "src/service/svc/custom.cc"],
            "links": ["svc_records", "top"], "deps": ["svc_records", "top"]},
    "fakes": {"folder": "testing/fakes", "type": "INTERFACE_LIBRARY", "test": True,
              "sources": ["testing/fakes/fake.h"], "interface": ["base"], "deps": ["base"]},
    "bench_top": {"folder": "bench", "type": "EXECUTABLE", "sources": ["bench/bench_top.cc",
                                                                        "bench/paired.h"],
                  "links": ["top", "base", "benchmark::benchmark_main"]},
}
FILES = {
    "src/base/base.h": "#pragma once\n#include <string>\n",
    "src/base/base.cc": '#include "base/base.h"\n#include <fmt/format.h>\n',
    "src/top/top.h": '#pragma once\n#include "base/base.h"\n',
    "src/top/top.cc": '#include "top/top.h"\n#include "local.h"\n',
    "src/top/local.h": "#pragma once\n",
    "src/top/part/inner.cc": '#include "top/top.h"\n',
    "src/top/top_test.cc": '#include "top/top.h"\n#include "fakes/fake.h"\n#include <gtest/gtest.h>\n',
    "src/two/api.h": '#pragma once\n#include "base/base.h"\n',
    "src/two/impl.h": '#pragma once\n#include "two/api.h"\n',
    "src/two/impl.cc": '#include "two/impl.h"\n',
    "src/service/svc/custom.cc":
        '#include "service/svc/api.h"\n#include "service/svc/records.h"\n#include "top/top.h"\n',
    "@/generated/service/svc/records.h": '#pragma once\n#include "base/base.h"\n',
    "@/generated/service/svc/records.cc": '#include "service/svc/records.h"\n',
    "@/generated/service/svc/api.h": '#pragma once\n#include "service/svc/records.h"\n',
    "@/generated/service/svc/api.cc": '#include "service/svc/api.h"\n',
    "testing/fakes/fake.h": '#pragma once\n#include "base/base.h"\n',
    "bench/paired.h": "#pragma once\n",
    "bench/bench_top.cc": '#include "paired.h"\n#include "top/top.h"\n',
    "cmake/layers.cmake": "# the layers\n",
    # The generator's checked-in output is not hand-written: never read.
    "testing/kitchensink/golden/api.cc": '#include "nowhere/at_all.h"\n',
}


# What the compiler compiles, as CMake tells it by the suffix; every other file is read through
# an include.
COMPILED = (".cc", ".cpp", ".cxx")
# The project's code generator, as a build rule runs it.
GENERATOR_RUN = "/usr/bin/python3 %s/tools/qevgen.py --model %s --out %s"


def write_file(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def write(root, files):
    """Writes {path below root: text} (tools/home_check_test.py writes its trees so too)."""
    for rel, text in files.items():
        write_file(os.path.join(root, rel), text)


class Fixture:
    """A source tree and its build folder, as cmake/record.cmake, the file API and ninja leave
    them."""

    def __init__(self, base, targets, files, layers, exceptions, macro_reads, aliases=None):
        self.root = os.path.join(base, "tree")
        self.build = os.path.join(self.root, "build")
        here = lambda p: p.replace("@", self.build) if p.startswith("@") else os.path.join(self.root, p)
        for rel, text in files.items():
            write_file(here(rel), text)
        write_file(os.path.join(self.build, "CMakeCache.txt"), "")
        reply = os.path.join(self.build, ".cmake/api/v1/reply")
        record = {"source": self.root, "targets": {}, "aliases": aliases or {}, "layers": layers,
                  "exceptions": exceptions}
        entries, deps_lines, ninja = [], [], []
        for name, t in targets.items():
            # build.ninja: the generator writes the sources of @/generated/, other rules
            # ("rule_outputs") the rest of theirs.
            made = t.get("rule_outputs", [])
            rules = [([s for s in t["sources"] if s.startswith("@/generated/") and s not in made],
                      GENERATOR_RUN % (self.root, t["folder"] + "/x.model", os.path.join(self.build, "generated"))),
                     (made, "/usr/bin/cmake -E copy %s/in.cc %s/out.cc" % (self.root, self.build))]
            for outputs, command in rules:
                if outputs:
                    ninja += ["build %s: CUSTOM_COMMAND %s/x.model" % (
                                  " ".join(os.path.relpath(here(o), self.build) for o in outputs), t["folder"]),
                              "  COMMAND = cd %s && %s" % (os.path.join(self.build, t["folder"]), command), ""]
            kind = t.get("type", "EXECUTABLE" if t.get("test") else "STATIC_LIBRARY")
            includes = [os.path.join(self.root, "src"), os.path.join(self.build, "generated")]
            if t["folder"].split("/")[0] != "src" or t.get("test") or t.get("sees_testing"):
                includes.append(os.path.join(self.root, "testing"))
            # What a build rule writes is marked generated: the generator's outputs, and those of
            # other rules ("rule_outputs").
            sources = [{"path": here(s) if s.startswith("@") else s,
                        "isGenerated": s.startswith("@/generated/") or s in t.get("rule_outputs", [])}
                       for s in t["sources"]]
            # The objects of another target ($<TARGET_OBJECTS:...>), as the code model lists them.
            sources += [{"path": os.path.join(self.build, targets[o]["folder"],
                                              "CMakeFiles/%s.dir/x.cc.o" % o), "isGenerated": True}
                        for o in t.get("objects_of", [])]
            # A link written with target_link_libraries at a line of the target's CMakeLists.txt.
            nodes = [{"file": 1, "line": t.get("line", 1)}, {"file": 0, "line": 40, "parent": 0}]
            dependencies = [{"id": d + "::@1"} for d in t.get("build_deps", [])]
            for d, line in t.get("link_lines", {}).items():
                dependencies.append({"id": d + "::@1", "backtrace": len(nodes)})
                nodes.append({"command": 0, "file": 1, "line": line, "parent": 0})
            data = {
                "name": name, "type": kind, "paths": {"source": t["folder"], "build": t["folder"]},
                "sources": sources,
                "compileGroups": [{"includes": [{"path": p} for p in includes]}],
                "dependencies": dependencies,
                "backtrace": 1,
                "backtraceGraph": {"files": ["cmake/qmv.cmake",
                                             os.path.normpath(t["folder"] + "/CMakeLists.txt")],
                                   "commands": ["target_link_libraries"], "nodes": nodes},
            }
            if t.get("modelled", True):
                entries.append({"name": name, "jsonFile": "target-%s.json" % name})
                write_file(os.path.join(reply, "target-%s.json" % name), json.dumps(data))
            record["targets"][name] = {
                "SOURCE_DIR": os.path.join(self.root, t["folder"]),
                "QMV_PACKAGE": t.get("package", "qmv_library" if "deps" in t else ""),
                "QMV_TEST_CODE": "TRUE" if t.get("test") else "",
                "QMV_DEPS": ";".join(t.get("deps", [])),
                "QMV_LINK_ONLY": ";".join(t.get("link_only", [])),
                "QMV_LINK_ONLY_WHY": t.get("why", ""),
                "LINK_LIBRARIES": ";".join(t.get("links", [])),
                "INTERFACE_LINK_LIBRARIES": ";".join(t.get("interface", t.get("links", []))),
            }
            sources = [here(s) for s in t["sources"] if s.endswith(COMPILED)]
            if sources:
                # A unity batch, as CMake writes one: it includes the target's sources.
                unity = os.path.join(self.build, t["folder"], "CMakeFiles/%s.dir/Unity/unity_0_cxx.cxx" % name)
                write_file(unity, "".join('#include "%s"\n' % s for s in sources))
                read = [unity]
                for s in sources:
                    self._read(s, includes, read, macro_reads)
                # What the compiler read that no line names (a forced include, say).
                for extra in t.get("forced", []):
                    self._read(here(extra), includes, read, macro_reads)
                deps_lines.append("%s/CMakeFiles/%s.dir/Unity/unity_0_cxx.cxx.o: #deps %d, deps mtime 1 (VALID)"
                                  % (t["folder"], name, len(read)))
                deps_lines += ["    " + p for p in read] + [""]
        write_file(os.path.join(reply, "codemodel-v2-1.json"),
              json.dumps({"configurations": [{"targets": entries}]}))
        write_file(os.path.join(reply, "index-1.json"),
              json.dumps({"reply": {"codemodel-v2": {"jsonFile": "codemodel-v2-1.json"}}}))
        write_file(os.path.join(self.build, "qmv_record.json"), json.dumps(record))
        write_file(os.path.join(self.build, "build.ninja"), "\n".join(ninja))
        self.deps_text = "\n".join(deps_lines)

    def _read(self, path, includes, read, macro_reads):
        """What the preprocessor reads of a file, in order, as the compiler's record lists it."""
        if path in read:
            return
        read.append(path)
        if not os.path.exists(path):
            return
        rel = os.path.relpath(path, self.root)
        with open(path, encoding="utf-8") as f:
            for line in f:
                # A quoted name is looked for beside the file first, an angle-bracket one in the
                # include folders alone.
                m = re.match(r'\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', line)
                names = [m.group(1) or m.group(2)] if m else []
                beside = [os.path.dirname(path)] if m and m.group(1) else []
                if re.match(r"\s*#\s*include\s+[A-Z_]+", line):
                    names, beside = macro_reads.get(rel, []), [os.path.dirname(path)]
                for name in names:
                    for d in beside + includes:
                        if os.path.exists(os.path.join(d, name)):
                            self._read(os.path.normpath(os.path.join(d, name)), includes, read, macro_reads)
                            break


def fixture(base, targets=None, files=None, exceptions=(), macro_reads=None, layer_folders=None,
            aliases=None, layer_targets=None):
    """The clean build with the given changes, in the folder base; a target or file set to None
    is removed. aliases: {ALIAS name: target}; layer_targets: {layer: targets it names}."""
    t = copy.deepcopy(TARGETS)
    for name, spec in (targets or {}).items():
        if spec is None:
            del t[name]
        else:
            t[name] = {**t.get(name, {}), **spec}
            # A target whose links a case changes but not its DEPS is linked by hand, as no
            # qmv_* helper links one, unless the case names its package.
            if ("links" in spec or "interface" in spec) and "deps" not in spec:
                t[name].setdefault("package", "")
    f = {k: v for k, v in {**FILES, **(files or {})}.items() if v is not None}
    folders = layer_folders or LAYER_FOLDERS
    layers = [{"name": n, "folders": folders[n], "targets": (layer_targets or {}).get(n, [])}
              for n in LAYERS if n in folders]
    return Fixture(base, t, f, layers, list(exceptions), macro_reads or {}, aliases)


def findings(*changes, **named):
    """The findings of the check on the clean build with the changes of fixture()."""
    with tempfile.TemporaryDirectory() as base:
        fx = fixture(base, *changes, **named)
        return ["%s:%d: %s" % row for row in include_check.Checker(fx.build, fx.deps_text).run()]


class IncludeCheckTest(unittest.TestCase):
    def test_clean_build_passes(self):
        self.assertEqual(findings(), [])

    def test_outside_deps(self):
        # (what, target changes, file changes, macro reads, where, include as written, its
        # package, the target whose DEPS lack it).
        cases = [
            ("a library reaching up a layer", {},
             {"src/base/base.cc": '#include "base/base.h"\n\n#include "top/top.h"\n'}, {},
             "src/base/base.cc:3", '"top/top.h"', "top (src/top)", "base (src/base"),
            ("a header is checked against its own target's DEPS", {},
             {"src/base/base.h": '#pragma once\n#include "two/impl.h"\n'}, {},
             "src/base/base.h:2", '"two/impl.h"', "two (src/two)", "base (src/base"),
            ("what a DEPS target uses does not count", {},
             {"src/top/top_test.cc": '#include "top/top.h"\n#include "two/api.h"\n'}, {},
             "src/top/top_test.cc:2", '"two/api.h"', "two_api (src/two)", "top_test (src/top"),
            ("a source in a sub-folder", {}, {"src/top/part/inner.cc": '#include "two/impl.h"\n'}, {},
             "src/top/part/inner.cc:1", '"two/impl.h"', "two (src/two)", "top (src/top"),
            ("a generated header", {}, {"src/top/top.cc": '#include "service/svc/records.h"\n'}, {},
             "src/top/top.cc:1", '"service/svc/records.h"', "svc_records (src/service/svc)", "top (src/top"),
            ("a product file including a fake", {"top": {"sees_testing": True}},
             {"src/top/top.cc": '#include "fakes/fake.h"\n'}, {},
             "src/top/top.cc:1", '"fakes/fake.h"', "fakes (testing/fakes)", "top (src/top"),
            ("a file added with target_sources",
             {"top": {"sources": TARGETS["top"]["sources"] + ["src/top/extra.cc"]}},
             {"src/top/extra.cc": '#include "two/api.h"\n'}, {},
             "src/top/extra.cc:1", '"two/api.h"', "two_api (src/two)", "top (src/top"),
            ("an include through a macro", {},
             {"src/top/top.cc": '#include "top/top.h"\n#define TWO "two/impl.h"\n#include TWO\n'},
             {"src/top/top.cc": ["two/impl.h"]},
             "src/top/top.cc:3", "src/two/impl.h (through a macro)", "two (src/two)", "top (src/top"),
            ("a benchmark links what it includes", {}, {"bench/bench_top.cc": '#include "two/impl.h"\n'}, {},
             "bench/bench_top.cc:1", '"two/impl.h"', "two (src/two)", "bench_top (bench"),
            ("an indented include", {}, {"src/base/base.cc": '#include "base/base.h"\n  #include "top/top.h"\n'},
             {}, "src/base/base.cc:2", '"top/top.h"', "top (src/top)", "base (src/base"),
            ("blanks after the hash", {}, {"src/base/base.cc": '#include "base/base.h"\n#  include "top/top.h"\n'},
             {}, "src/base/base.cc:2", '"top/top.h"', "top (src/top)", "base (src/base"),
            # Only the generator's outputs are exempt: a source configured into the build folder
            # is held as a hand-written one.
            ("a source configured into the build folder",
             {"top": {"sources": TARGETS["top"]["sources"] + ["@/top/config.cc"]}},
             {"@/top/config.cc": '#include "top/top.h"\n#include "two/impl.h"\n'}, {},
             "build/top/config.cc:2", '"two/impl.h"', "two (src/two)", "top (src/top"),
            ("a source that another build rule writes",
             {"top": {"sources": TARGETS["top"]["sources"] + ["@/top/made.cc"], "rule_outputs": ["@/top/made.cc"]}},
             {"@/top/made.cc": '#include "top/top.h"\n#include "two/impl.h"\n'}, {},
             "build/top/made.cc:2", '"two/impl.h"', "two (src/two)", "top (src/top"),
            ("an include beside the file, of another target's header",
             {"top_util": {"folder": "src/top", "type": "INTERFACE_LIBRARY", "test": True,
                           "sources": ["src/top/fake.h"], "interface": ["base"]}},
             {"src/top/fake.h": "#pragma once\n", "src/top/top.cc": '#include "top/top.h"\n#include "fake.h"\n'},
             {}, "src/top/top.cc:2", '"fake.h"', "top_util (src/top)", "top (src/top"),
            ("a hand-written folder named generated",
             {"top": {"sources": TARGETS["top"]["sources"] + ["src/top/generated/gen.cc"]}},
             {"src/top/generated/gen.cc": '#include "two/impl.h"\n'}, {},
             "src/top/generated/gen.cc:1", '"two/impl.h"', "two (src/two)", "top (src/top"),
            # The generator's folder is no exemption: what another command writes there is held.
            ("a source that a hand-added command writes into the generator's folder",
             {"top": {"sources": TARGETS["top"]["sources"] + ["@/generated/top/made.cc"],
                      "rule_outputs": ["@/generated/top/made.cc"]}},
             {"@/generated/top/made.cc": '#include "top/top.h"\n#include "two/impl.h"\n'}, {},
             "build/generated/top/made.cc:2", '"two/impl.h"', "two (src/two)", "top (src/top"),
        ]
        for what, targets, files, macro, where, written, package, own in cases:
            with self.subTest(what):
                self.assertEqual(findings(targets, files, macro_reads=macro),
                                 ["%s: includes %s of package %s, which is not in the DEPS of %s/CMakeLists.txt)"
                                  % (where, written, package, own)])

    def test_links_outside_the_deps(self):
        # A package links what its DEPS name; top links two with a target_link_libraries of
        # its own at line 7 of its CMakeLists.txt.
        linked = {"top": {"package": "qmv_library", "links": ["base", "two"], "link_lines": {"two": 7}}}
        link = ("src/top/CMakeLists.txt:7: top links two (src/two) outside its DEPS: a qmv_library "
                "target links what its DEPS and LINK_ONLY name")
        cases = [
            ("a target_link_libraries beside qmv_library", linked, {}, [link]),
            ("an include is judged against the DEPS, not against the links", linked,
             {"src/top/top.cc": '#include "top/top.h"\n#include "local.h"\n#include "two/impl.h"\n'},
             [link, 'src/top/top.cc:3: includes "two/impl.h" of package two (src/two), which is not in '
                    "the DEPS of top (src/top/CMakeLists.txt)"]),
            ("beside qmv_test: the helper's own links are no finding",
             {"top_test": {"package": "qmv_test", "deps": ["top", "fakes"],
                           "links": ["top", "fakes", "two", "GTest::gtest_main"],
                           "link_lines": {"two": 4}}}, {},
             ["src/top/CMakeLists.txt:4: top_test links two (src/two) outside its DEPS: a qmv_test "
              "target links what its DEPS and LINK_ONLY name"]),
        ]
        for what, targets, files, want in cases:
            with self.subTest(what):
                self.assertEqual(findings(targets, files), want)

    def test_a_read_no_line_names_is_charged_to_the_batch(self):
        # top's object is a unity batch of top.cc and part/inner.cc: both stand for it.
        found = findings({"top": {"forced": ["src/two/impl.h"]}})
        self.assertEqual(found, [
            "%s:0: includes src/two/impl.h (read, named by no include line) of package two (src/two), which is not "
            "in the DEPS of top (src/top/CMakeLists.txt)" % f for f in ("src/top/part/inner.cc", "src/top/top.cc")])

    def test_allowed(self):
        cases = [
            ("a service's custom source uses its records and its DEPS", {},
             {"src/service/svc/custom.cc": '#include "service/svc/records.h"\n#include "top/top.h"\n'}),
            ("beside the including file", {}, {"src/top/top.cc": '#include "top/top.h"\n#include "local.h"\n'}),
            ("angle brackets name other libraries' headers", {},
             {"src/base/base.cc": '#include "base/base.h"\n#include <fmt/format.h>\n#include <string>\n'}),
            ("a commented-out include is no include", {},
             {"src/base/base.cc": '#include "base/base.h"\n// #include "top/top.h"\n'}),
            ("generated code is held to its generator's tests, not to the DEPS", {},
             {"@/generated/service/svc/api.h": '#pragma once\n#include "service/svc/records.h"\n#include "two/api.h"\n'}),
            ("a DEPS entry kept for linking alone, with its reason",
             {"two": {"deps": ["two_api", "base"], "links": ["two_api", "base"], "link_only": ["base"],
                      "why": "registers its codecs"}}, {}),
            ("a header of another suffix that its target lists",
             {"top": {"sources": TARGETS["top"]["sources"] + ["src/top/top.tcc"]}},
             {"src/top/top.h": '#pragma once\n#include "base/base.h"\n#include "top/top.tcc"\n',
              "src/top/top.tcc": "#pragma once\n"}),
        ]
        for what, targets, files in cases:
            with self.subTest(what):
                self.assertEqual(findings(targets, files), [])

    def test_headers(self):
        cases = [
            ("a header no target lists", {}, {"src/top/stray.h": "#pragma once\n"},
             ["src/top/stray.h:0: header stray.h is listed by no target: list it in the HEADERS of "
              "the target it belongs to"]),
            ("a fake's header copied into a product folder and included by product code", {},
             {"src/top/fake.h": "#pragma once\n", "src/top/top.cc": '#include "top/top.h"\n#include "top/fake.h"\n'},
             ["src/top/fake.h:0: header fake.h is listed by no target: list it in the HEADERS of "
              "the target it belongs to"]),
            ("a product target lists a header that only tests include",
             {"top": {"sources": TARGETS["top"]["sources"] + ["src/top/fake.h"]}},
             {"src/top/fake.h": "#pragma once\n",
              "src/top/top_test.cc": '#include "top/top.h"\n#include "top/fake.h"\n'},
             ["src/top/fake.h:0: header fake.h is listed by top, a production target, but only test "
              "code includes it (top_test): it belongs to a test-support target"]),
            ("a header listed by test support in a product folder, included by product code",
             {"top_util": {"folder": "src/top", "type": "INTERFACE_LIBRARY", "test": True,
                           "sources": ["src/top/fake.h"], "interface": ["base"]}},
             {"src/top/fake.h": "#pragma once\n", "src/top/top.cc": '#include "top/top.h"\n#include "top/fake.h"\n'},
             ['src/top/top.cc:2: includes "top/fake.h" of package top_util (src/top), which is not in '
              "the DEPS of top (src/top/CMakeLists.txt)"]),
            ("a quoted include of no file", {}, {"src/top/stray.h": None, "src/top/top.cc": '#include "top/gone.h"\n'},
             ['src/top/top.cc:1: includes "top/gone.h", which names no file of the tree nor a generated header']),
            ("an angle-bracket include of a project header", {},
             {"src/base/base.cc": '#include "base/base.h"\n#include <base/base.h>\n'},
             ['src/base/base.cc:2: includes <base/base.h>, a header of this project: include it as "base/base.h"']),
            # The include is a use of the DEPS entry all the same: its form is the one finding.
            ("an angle-bracket include, a target's one use of a DEPS entry", {},
             {"src/top/top.h": "#pragma once\n#include <base/base.h>\n"},
             ['src/top/top.h:2: includes <base/base.h>, a header of this project: include it as "base/base.h"']),
            ("a generated header no target lists", {},
             {"@/generated/service/svc/extra.h": "#pragma once\n",
              "@/generated/service/svc/api.h": '#pragma once\n#include "service/svc/extra.h"\n'},
             ["build/generated/service/svc/extra.h:0: header extra.h is listed by no target: list it "
              "in the HEADERS of the target it belongs to"]),
            ("a header in a hand-written folder named generated", {}, {"src/top/generated/stray.h": ""},
             ["src/top/generated/stray.h:0: header stray.h is listed by no target: list it in the "
              "HEADERS of the target it belongs to"]),
            ("a header listed by two targets", {"two": {"sources": TARGETS["two"]["sources"] + ["src/top/local.h"]}},
             {}, ["src/top/local.h:0: header local.h is listed by top and two: a header belongs to the "
                  "one target that lists it"]),
            ("a production target lists a header of testing/",
             {"top": {"sources": TARGETS["top"]["sources"] + ["testing/fakes/extra.h"]}},
             {"testing/fakes/extra.h": "#pragma once\n"},
             ["testing/fakes/extra.h:0: header extra.h of testing/ is listed by top, a production "
              "target: it belongs to test code"]),
            ("a configured header's include of no file",
             {"top": {"sources": TARGETS["top"]["sources"] + ["@/top/config.cc", "@/top/config.h"]}},
             {"@/top/config.cc": '#include "config.h"\n', "@/top/config.h": '#pragma once\n#include "top/gone.h"\n'},
             ['build/top/config.h:2: includes "top/gone.h", which names no file of the tree nor a generated '
              "header"]),
            # Whatever its suffix: a file that an object reads but does not compile, or a file
            # of a header's suffix that nothing reads.
            ("headers of other suffixes that an object reads", {},
             {"src/top/top.h": '#pragma once\n#include "base/base.h"\n#include "top/top.tcc"\n',
              "src/top/top.tcc": '#pragma once\n#include "top/codes.def"\n', "src/top/codes.def": "",
              "src/top/top.cc": '#include "top/top.h"\n#include "top/part.cc"\n', "src/top/part.cc": ""},
             ["src/top/codes.def:0: header codes.def is listed by no target: list it in the HEADERS of "
              "the target it belongs to",
              "src/top/part.cc:0: header part.cc is listed by no target: list it in the HEADERS of the "
              "target it belongs to",
              "src/top/top.tcc:0: header top.tcc is listed by no target: list it in the HEADERS of the "
              "target it belongs to"]),
            ("headers of other suffixes that nothing reads", {},
             {"src/top/a.hxx": "", "src/top/b.inl": "", "src/top/c.tpp": "", "src/top/d.tcc": ""},
             ["src/top/%s:0: header %s is listed by no target: list it in the HEADERS of the target it "
              "belongs to" % (f, f) for f in ("a.hxx", "b.inl", "c.tpp", "d.tcc")]),
            ("an angle-bracket include of a generated header", {},
             {"src/service/svc/custom.cc": '#include "service/svc/records.h"\n#include <service/svc/api.h>\n#include "top/top.h"\n'},
             ['src/service/svc/custom.cc:2: includes <service/svc/api.h>, a header of this project: '
              'include it as "service/svc/api.h"']),
        ]
        for what, targets, files, want in cases:
            with self.subTest(what):
                self.assertEqual(findings(targets, files), want)

    def test_deps(self):
        cases = [
            ("an unused DEPS entry", {"top": {"deps": ["base", "two_api"], "links": ["base", "two_api"]}},
             ["src/top/CMakeLists.txt:1: top names two_api (src/two) in its DEPS, but no file of top "
              "includes a header of it: drop it, or keep it as LINK_ONLY with its reason"]),
            ("a DEPS entry used only by a header of the target counts",
             {"two_api": {"deps": ["base"]}}, []),
            ("LINK_ONLY without its reason",
             {"two": {"deps": ["two_api", "base"], "links": ["two_api", "base"], "link_only": ["base"]}},
             ["src/two/CMakeLists.txt:1: two keeps base in its DEPS for linking alone without a reason: "
              "LINK_ONLY needs WHY"]),
        ]
        for what, targets, want in cases:
            with self.subTest(what):
                self.assertEqual(findings(targets), want)


class LayerCheckTest(unittest.TestCase):
    def test_planted_faults(self):
        # (what is planted, target changes, exceptions, the findings expected).
        cases = [
            ("an upward link", {"two_api": {"interface": ["base", "top"]}}, [],
             ["src/two/CMakeLists.txt:1: two_api (src/two, layer low) uses top (src/top, layer high), "
              "a higher layer"]),
            ("a cycle between two folders of one layer",
             {"base": {"links": ["fmt::fmt", "two_api"]}}, [],
             ["src/base/CMakeLists.txt:1: cycle between folders: src/base -> src/two -> src/base "
              "(base uses two_api; two_api uses base)"]),
            ("a cycle between two folders of test code",
             {"fakes": {"interface": ["base", "standin"]},
              "standin": {"folder": "testing/standin", "type": "INTERFACE_LIBRARY", "test": True,
                          "sources": [], "interface": ["fakes"]}}, [],
             ["testing/fakes/CMakeLists.txt:1: cycle between folders: testing/fakes -> testing/standin "
              "-> testing/fakes (fakes uses standin; standin uses fakes)"]),
            ("a cycle between two targets of one folder",
             {"two_api": {"interface": ["base", "two"]}}, [],
             ["src/two/CMakeLists.txt:1: cycle between targets of folder src/two: two -> two_api -> two"]),
            # What the CMake text wrote through a variable or a generator expression is resolved
            # in the record: the check sees the name.
            ("a product package that links a fake (through a variable or a generator expression)",
             {"top": {"links": ["base", "fakes"]}}, [],
             ["src/top/CMakeLists.txt:1: top (src/top, layer high) uses fakes (testing/fakes, layer "
              "testing), a higher layer"]),
            ("a product package that links test support in a product folder",
             {"base_util": {"folder": "src/base", "type": "INTERFACE_LIBRARY", "test": True,
                            "sources": [], "interface": ["base"]},
              "two_api": {"interface": ["base", "base_util"]}}, [],
             ["src/two/CMakeLists.txt:1: two_api (src/two, layer low) uses base_util (src/base, layer "
              "testing), a higher layer"]),
            # The code model leaves out an interface library without sources: the record
            # holds it, and its line is that of the call that names it.
            ("an upward link of an interface library without sources",
             {"two_links": {"folder": "src/two", "type": "INTERFACE_LIBRARY", "sources": [],
                            "modelled": False, "interface": ["top"]}}, [],
             ["src/two/CMakeLists.txt:2: two_links (src/two, layer low) uses top (src/top, layer high), "
              "a higher layer"]),
            # A link the record does not name as a target (an alias, an imported target) that
            # brings test code: the code model lists every target a target needs.
            ("a link to test code through a name the record does not know",
             {"top": {"links": ["base", "qmv::fakes"], "build_deps": ["base", "fakes"]}}, [],
             ["src/top/CMakeLists.txt:1: top (src/top) links test code fakes (testing/fakes) through "
              "another target's interface"]),
            ("a package in no layer",
             {"new": {"folder": "src/new", "sources": ["src/new/new.cc"], "links": ["base"], "deps": ["base"]}},
             [], ["src/new/CMakeLists.txt:1: new (src/new) is in no layer of cmake/layers.cmake"]),
            ("a package in no layer whose folder begins with a layer folder's name",
             {"new": {"folder": "src/topping", "sources": ["src/new/new.cc"], "links": ["base"],
                      "deps": ["base"]}},
             [], ["src/topping/CMakeLists.txt:1: new (src/topping) is in no layer of cmake/layers.cmake"]),
            ("an exception from src to src", {},
             [{"FROM": ["src"], "TO": ["src"], "WHY": "everything"}],
             ["cmake/layers.cmake:2: exception 0 names src, which is not a package: an exception "
              "names the packages it lets through"]),
            ("an exception from every package of a layer", {"two_api": {"interface": ["base", "top"]}},
             [{"FROM": ["base", "two_api", "two"], "TO": ["top"], "WHY": "all of low"}],
             ["cmake/layers.cmake:2: exception 0 is as wide as a layer: its FROM names every package "
              "of layer low"]),
            ("an exception without TO packages", {"two_api": {"interface": ["base", "top"]}},
             [{"FROM": ["two_api"], "TO": [], "WHY": "two calls top"}],
             ["cmake/layers.cmake:2: exception 0 needs FROM packages, TO packages and WHY",
              "src/two/CMakeLists.txt:1: two_api (src/two, layer low) uses top (src/top, layer high), "
              "a higher layer"]),
            # $<TARGET_OBJECTS:top> in the sources of two: the code model lists top's objects.
            ("the objects of a higher target", {"two": {"objects_of": ["top"]}}, [],
             ["src/two/CMakeLists.txt:1: two (src/two, layer low) uses top (src/top, layer high), a "
              "higher layer"]),
            ("an exception without its reason", {"two_api": {"interface": ["base", "top"]}},
             [{"FROM": ["two_api"], "TO": ["top"], "WHY": ""}],
             ["cmake/layers.cmake:2: exception 0 needs FROM packages, TO packages and WHY"]),
        ]
        for what, targets, exceptions, want in cases:
            with self.subTest(what):
                files = {"src/new/new.cc": '#include "base/base.h"\n',
                         "src/two/CMakeLists.txt": "qmv_library(two SOURCES impl.cc)\nqmv_library(two_links DEPS top)\n",
                         "cmake/layers.cmake": "# the layers\n"
                                               + "qmv_layer_exception(...)\n" * len(exceptions)}
                self.assertEqual(findings(targets, files, exceptions), want)

    def test_allowed(self):
        cases = [
            ("an exception lets a link go up", {"two_api": {"interface": ["base", "top"]}},
             [{"FROM": ["two_api"], "TO": ["top"], "WHY": "two calls top"}]),
            ("a test in a low folder linking a high package",
             {"base_test": {"folder": "src/base", "test": True, "sources": ["src/base/base_test.cc"],
                            "links": ["base", "top"]}}, []),
            ("test support in a product folder linking a fake and its folder's users",
             {"base_util": {"folder": "src/base", "type": "INTERFACE_LIBRARY", "test": True,
                            "sources": [], "interface": ["base", "top", "fakes"]}}, []),
        ]
        for what, targets, exceptions in cases:
            with self.subTest(what):
                files = {"src/base/base_test.cc": '#include "top/top.h"\n',
                         "cmake/layers.cmake": "#\n" + "qmv_layer_exception(...)\n" * len(exceptions)}
                self.assertEqual(findings(targets, files, exceptions), [])

    def test_a_top_folder_of_its_own(self):
        # A package in common/, a folder beside src/: its files are walked as src/'s are.
        common = {"common": {"folder": "common", "sources": ["common/c.cc", "common/c.h"],
                             "links": ["base"], "deps": ["base"]}}
        files = {"common/c.h": "#pragma once\n", "common/c.cc": '#include "c.h"\n#include "base/base.h"\n'}
        no_layer = "common/CMakeLists.txt:1: common (common) is in no layer of cmake/layers.cmake"
        cases = [
            ("in no layer, with a header that no target lists", {"common/stray.h": "#pragma once\n"},
             None, [no_layer, "common/stray.h:0: header stray.h is listed by no target: list it in the "
                              "HEADERS of the target it belongs to"]),
            ("in no layer, with a quoted include of no file",
             {"common/c.cc": '#include "c.h"\n#include "base/base.h"\n#include "c/gone.h"\n'}, None,
             [no_layer, 'common/c.cc:3: includes "c/gone.h", which names no file of the tree nor a '
                        "generated header"]),
            ("in a layer, used from below", {}, {**LAYER_FOLDERS, "high": ["src/top", "src/service", "common"]},
             ["src/two/CMakeLists.txt:1: two_api (src/two, layer low) uses common (common, layer high), "
              "a higher layer"]),
        ]
        for what, changes, layer_folders, want in cases:
            with self.subTest(what):
                targets = {**common, "two_api": {"interface": ["base", "common"]}}
                self.assertEqual(findings(targets, {**files, **changes}, layer_folders=layer_folders), want)

    def test_targets_of_the_root_folder(self):
        # The root CMakeLists.txt's own targets: a name for third-party code (as cmake/deps.cmake
        # makes) and a header-less target that links one of the project's.
        dep = {"folder": ".", "type": "INTERFACE_LIBRARY", "sources": [], "interface": ["fmt::fmt"]}
        agg = {"folder": ".", "type": "INTERFACE_LIBRARY", "sources": [], "interface": ["base"]}
        placed = {"low": ["rootdep", "rootagg"]}
        cases = [
            ("in no layer", {"rootdep": dep, "rootagg": agg}, None,
             ["CMakeLists.txt:1: rootagg (.) is in no layer of cmake/layers.cmake",
              "CMakeLists.txt:1: rootdep (.) is in no layer of cmake/layers.cmake"]),
            ("placed by a layer's TARGETS, linking up", {"rootagg": {**agg, "interface": ["base", "top"]}},
             placed, ["CMakeLists.txt:1: rootagg (., layer low) uses top (src/top, layer high), a higher layer"]),
            # What includes a third-party header is not read: a DEPS entry of such a name is used
            # as the names it links are.
            ("a DEPS entry naming third-party code",
             {"rootdep": dep, "base": {"deps": ["fmt::fmt", "rootdep"], "links": ["fmt::fmt", "rootdep"]}},
             placed, []),
            ("an unused DEPS entry naming a target of the project without headers",
             {"rootagg": agg, "two": {"deps": ["two_api", "rootagg"], "links": ["two_api", "rootagg"]}}, placed,
             ["src/two/CMakeLists.txt:1: two names rootagg (.) in its DEPS, but no file of two includes a "
              "header of it: drop it, or keep it as LINK_ONLY with its reason"]),
            # Third-party code links only what the project does not define: one name of the
            # project among its links makes it the project's.
            ("an unused DEPS entry naming a target without headers that links third-party code too",
             {"rootagg": {**agg, "interface": ["fmt::fmt", "base"]},
              "two": {"deps": ["two_api", "rootagg"], "links": ["two_api", "rootagg"]}}, placed,
             ["src/two/CMakeLists.txt:1: two names rootagg (.) in its DEPS, but no file of two includes a "
              "header of it: drop it, or keep it as LINK_ONLY with its reason"]),
        ]
        for what, targets, layer_targets, want in cases:
            with self.subTest(what):
                self.assertEqual(findings(targets, layer_targets=layer_targets), want)

    def test_alias_names(self):
        # An ALIAS name in the DEPS or a link is judged as the target it stands for.
        aliases = {"qmv::top": "top", "qmv::two_api": "two_api"}
        cases = [
            ("an upward link", {"two_api": {"interface": ["base", "qmv::top"]}},
             ["src/two/CMakeLists.txt:1: two_api (src/two, layer low) uses top (src/top, layer high), "
              "a higher layer"]),
            ("an upward DEPS entry kept for linking alone",
             {"base": {"deps": ["fmt::fmt", "qmv::top"], "links": ["fmt::fmt", "qmv::top"],
                       "link_only": ["qmv::top"], "why": "registers its codecs"}},
             ["src/base/CMakeLists.txt:1: base (src/base, layer low) uses top (src/top, layer high), a "
              "higher layer",
              "src/base/CMakeLists.txt:1: cycle between folders: src/base -> src/top -> src/base (base "
              "uses top; top uses base)"]),
            ("a DEPS entry whose headers are included", {"two": {"deps": ["qmv::two_api"],
                                                                "links": ["qmv::two_api"]}}, []),
            ("an unused DEPS entry", {"top": {"deps": ["base", "qmv::two_api"], "links": ["base", "qmv::two_api"]}},
             ["src/top/CMakeLists.txt:1: top names two_api (src/two) in its DEPS, but no file of top "
              "includes a header of it: drop it, or keep it as LINK_ONLY with its reason"]),
        ]
        for what, targets, want in cases:
            with self.subTest(what):
                self.assertEqual(findings(targets, aliases=aliases), want)

    def test_no_test_layer(self):
        self.assertEqual(findings(layer_folders={"low": ["src"]}),
                         ['cmake/layers.cmake:0: no layer "testing" for the test code'])


class GeneratorOutputsTest(unittest.TestCase):
    def test_what_the_generator_writes(self):
        # (what, the COMMAND of a CUSTOM_COMMAND statement, whether its outputs are the
        # generator's); "%(gen)s" is the generator below the tree, "%(root)s" the tree.
        cases = [
            ("run by a Python interpreter", "cd %(build)s/src/x && /usr/bin/python3 %(gen)s --out x", True),
            ("run itself", "cd %(build)s && %(gen)s --model a.model", True),
            ("named from the folder it runs in", "cd %(root)s && python3.11 tools/qevgen.py --out x", True),
            ("then another step", "cd %(build)s && python3 %(gen)s --out x && /usr/bin/sed -i s/a/b/ x/api.h", False),
            ("its output redirected", "cd %(build)s && python3 %(gen)s > x/api.h", False),
            ("a script of the same name elsewhere", "cd %(build)s && python3 %(root)s/x/tools/qevgen.py", False),
            ("another program", "cd %(build)s && /usr/bin/cmake -E copy in.cc x/api.cc", False),
        ]
        for what, command, exempt in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                build = os.path.join(root, "build")
                names = {"root": root, "build": build, "gen": os.path.join(root, "tools", "qevgen.py")}
                # Outputs explicit and implicit (through a variable), one with an escaped blank;
                # a statement continued on the next line.
                write(build, {"build.ninja": "cmake_ninja_workdir = %s/\n" % build
                              + "build generated/x/api.cc generated/x/a$ b.h | ${cmake_ninja_workdir}generated/x/"
                                "more.h: CUSTOM_COMMAND $\n    src/x/x.model\n"
                              + "  COMMAND = %s\n  DESC = Generating x\n" % (command % names)})
                want = {os.path.join(build, "generated/x", f) for f in ("api.cc", "a b.h", "more.h")}
                self.assertEqual(include_check.generator_outputs(build, names["gen"]),
                                 want if exempt else set())

    def test_included_ninja_files(self):
        with tempfile.TemporaryDirectory() as build:
            gen = os.path.join(build, "tools", "qevgen.py")
            write(build, {"build.ninja": "include rules.ninja\nsubninja sub/more.ninja\n",
                          "sub/more.ninja": "build generated/y.h: CUSTOM_COMMAND\n  COMMAND = cd %s && python3 %s\n"
                                            % (build, gen)})
            self.assertEqual(include_check.generator_outputs(build, gen), {os.path.join(build, "generated/y.h")})


class CommandTest(unittest.TestCase):
    def test_outside_a_build_folder(self):
        with tempfile.TemporaryDirectory() as base:
            with self.assertRaises(include_check.NeedsBuild) as caught:
                include_check.Checker(base)
            self.assertIn("needs a configured and built Ninja build folder", str(caught.exception))
            self.assertEqual(include_check.main([base]), 2)
            self.assertEqual(include_check.main([]), 2)

    def test_not_a_ninja_folder(self):
        with tempfile.TemporaryDirectory() as base:
            write_file(os.path.join(base, "CMakeCache.txt"), "CMAKE_GENERATOR:INTERNAL=Unix Makefiles\n")
            with self.assertRaises(include_check.NeedsBuild) as caught:
                include_check.Checker(base)
            self.assertIn("a Unix Makefiles build folder, not a Ninja one", str(caught.exception))
            # CTest shows the check skipped (the SKIP_RETURN_CODE of CMakeLists.txt), with the
            # reason it prints.
            with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt"),
                      encoding="utf-8") as f:
                skip = int(re.search(r"qmv_include_check PROPERTIES .*SKIP_RETURN_CODE (\d+)", f.read()).group(1))
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(include_check.main([base]), skip)
            self.assertIn("skipped: %s is a Unix Makefiles build folder" % base, out.getvalue())

    def test_exit_status(self):
        # main on a build folder whose ninja prints the fixture's dependency record: 1 with
        # findings (CTest fails), 0 without.
        cases = [
            ("findings", {"src/base/base.cc": '#include "base/base.h"\n#include "top/top.h"\n'}, 1,
             ['src/base/base.cc:2: includes "top/top.h" of package top (src/top), which is not in the '
              "DEPS of base (src/base/CMakeLists.txt)", "include check: 1 finding(s)"]),
            ("none", {}, 0, ["include check: 0 finding(s)"]),
        ]
        for what, files, status, printed in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as base:
                fx = fixture(base, files=files)
                write(fx.build, {"deps.txt": fx.deps_text, "ninja": "#!/bin/sh\ncat %s/deps.txt\n" % fx.build,
                                 "CMakeCache.txt": "CMAKE_GENERATOR:INTERNAL=Ninja\n"
                                                   "CMAKE_MAKE_PROGRAM:FILEPATH=%s/ninja\n" % fx.build})
                os.chmod(os.path.join(fx.build, "ninja"), 0o755)
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    self.assertEqual(include_check.main([fx.build]), status)
                self.assertEqual(out.getvalue().splitlines(), printed)

    def test_deps_prints_a_package(self):
        targets = copy.deepcopy(TARGETS)
        targets["two"].update(deps=["two_api", "base"], links=["two_api", "base"], link_only=["base"],
                              why="registers its codecs")
        layers = [{"name": n, "folders": LAYER_FOLDERS[n]} for n in LAYERS]
        with tempfile.TemporaryDirectory() as base:
            fx = Fixture(base, targets, FILES, layers, [], {})
            checker = include_check.Checker(fx.build, fx.deps_text)
            self.assertEqual(deps.describe(checker, "two"), [
                "two (src/two, layer low, src/two/CMakeLists.txt:1)",
                "  base (src/base, layer low, link only)",
                "  two_api (src/two, layer low)",
            ])
            self.assertEqual(deps.describe(checker, "top_test")[1:], [
                "  GTest::gtest_main", "  base (src/base, layer low)", "  fakes (testing/fakes, layer testing)",
                "  top (src/top, layer high)"])
            self.assertEqual(deps.main(["two", base]), 2)  # not a build folder

    def test_deps_record(self):
        text = ("a/CMakeFiles/t.dir/x.cc.o: #deps 2, deps mtime 1 (VALID)\n    /s/x.cc\n    /s/x.h\n\n"
                "b.o: #deps 0, deps mtime 1 (STALE)\n")
        self.assertEqual(include_check.parse_deps(text),
                         {"a/CMakeFiles/t.dir/x.cc.o": ["/s/x.cc", "/s/x.h"], "b.o": []})


# A tiny project that includes cmake/record.cmake, configured and built with Ninja: the record,
# the code model, build.ninja and the compiler's dependency record are the real ones. Planted: a
# link to a fake through a variable, through a generator expression and through an ALIAS name,
# a file added with target_sources that includes a header outside the DEPS, an include through a
# macro, a package in a top folder of its own (common/) that no layer holds, beside a header
# that no target lists, an upward link of a target of the root CMakeLists.txt, a header of
# another suffix that no target lists, and a source that a hand-added command writes into the
# generator's folder (the generator's own output, which includes as much, is exempt).
REAL = {
    "CMakeLists.txt":
        "cmake_minimum_required(VERSION 3.25)\n"
        "project(tiny CXX)\n"
        "set(CMAKE_UNITY_BUILD ON)\n"
        "include(cmake/record.cmake)\n"
        "set_property(GLOBAL PROPERTY QMV_LAYERS low testing)\n"
        "set_property(GLOBAL PROPERTY QMV_LAYER_low_FOLDERS src)\n"
        "set_property(GLOBAL PROPERTY QMV_LAYER_testing_FOLDERS testing)\n"
        "add_subdirectory(src)\n"
        "add_subdirectory(testing)\n"
        "add_subdirectory(common)\n"
        "set_property(GLOBAL PROPERTY QMV_LAYER_low_TARGETS rootlib)\n"
        "add_library(rootlib INTERFACE)\n"
        "target_link_libraries(rootlib INTERFACE fakes)\n",
    "src/CMakeLists.txt":
        "add_library(base STATIC base/base.cc base/base.h)\n"
        "target_include_directories(base PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})\n"
        "add_library(two STATIC two/two.cc two/two.h)\n"
        "target_link_libraries(two PUBLIC base)\n"
        "set(helpers fakes)\n"
        "add_library(top STATIC top/top.cc top/top.h)\n"
        "target_sources(top PRIVATE top/extra.cc)\n"
        "target_link_libraries(top PUBLIC base ${helpers})\n"
        "add_library(other STATIC top/other.cc)\n"
        "target_link_libraries(other PRIVATE base $<$<BOOL:1>:fakes>)\n"
        "add_library(three STATIC three/three.cc)\n"
        "target_link_libraries(three PRIVATE base qmv::fakes)\n"
        "target_link_libraries(base PUBLIC common)\n"
        "set(gen ${PROJECT_BINARY_DIR}/generated)\n"
        "add_custom_command(OUTPUT ${gen}/made.cc DEPENDS top/made.cc.in\n"
        "                   COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/top/made.cc.in ${gen}/made.cc)\n"
        "add_custom_command(OUTPUT ${gen}/gen.cc DEPENDS ${PROJECT_SOURCE_DIR}/tools/qevgen.py\n"
        "                   COMMAND ${PYTHON} ${PROJECT_SOURCE_DIR}/tools/qevgen.py ${gen}/gen.cc)\n"
        "target_sources(top PRIVATE ${gen}/made.cc ${gen}/gen.cc)\n",
    "src/three/three.cc": '#include "base/base.h"\n',
    "src/top/made.cc.in": '#include "top/top.h"\n#include "two/two.h"\nint Made() { return Two(); }\n',
    # The generator's stand-in: it writes the one file it is given.
    "tools/qevgen.py": "import sys\nwith open(sys.argv[1], 'w') as f:\n"
                       "    f.write('#include \"two/two.h\"\\nint Gen() { return Two(); }\\n')\n",
    "common/CMakeLists.txt":
        "add_library(common STATIC common.cc common.h)\n"
        "target_include_directories(common PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})\n",
    "common/common.h": "#pragma once\ninline int Common() { return 4; }\n",
    "common/common.cc": '#include "common.h"\n',
    "common/stray.h": "#pragma once\n",
    "src/base/base.h": "#pragma once\ninline int Base() { return 1; }\n",
    "src/base/base.cc": '#include "base/base.h"\n',
    "src/two/two.h": "#pragma once\ninline int Two() { return 2; }\n",
    "src/two/two.cc": '#include "two/two.h"\n',
    "src/top/top.h": '#pragma once\n#include "base/base.h"\n#include "top/top.tcc"\n',
    "src/top/top.tcc": "#pragma once\n",
    "src/top/top.cc": '#include "top/top.h"\n',
    "src/top/extra.cc": '#include "top/top.h"\n#include "two/two.h"\n',
    "src/top/other.cc": '#include "base/base.h"\n#define TWO_HEADER "two/two.h"\n#include TWO_HEADER\n',
    "testing/CMakeLists.txt":
        "add_library(fakes STATIC fakes/fake.cc fakes/fake.h)\n"
        "set_target_properties(fakes PROPERTIES QMV_TEST_CODE TRUE)\n"
        "target_include_directories(fakes PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})\n"
        "target_link_libraries(fakes PUBLIC base)\n"
        "add_library(qmv::fakes ALIAS fakes)\n",
    "testing/fakes/fake.h": "#pragma once\ninline int Fake() { return 3; }\n",
    "testing/fakes/fake.cc": '#include "fakes/fake.h"\n',
}


@unittest.skipUnless(shutil.which("cmake") and shutil.which("ninja") and shutil.which("c++"),
                     "needs cmake, ninja and a C++ compiler")
class RealBuildTest(unittest.TestCase):
    def test_planted_in_a_real_build(self):
        with tempfile.TemporaryDirectory() as root:
            write(root, REAL)
            cmake_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake")
            os.makedirs(os.path.join(root, "cmake"))
            for name in ("record.cmake", "targets.cmake"):
                shutil.copy(os.path.join(cmake_dir, name), os.path.join(root, "cmake", name))
            build = os.path.join(root, "build")
            for command in (["cmake", "-S", root, "-B", build, "-G", "Ninja", "-DPYTHON=" + sys.executable],
                            ["cmake", "--build", build]):
                subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
            found = ["%s:%d: %s" % row for row in include_check.Checker(build).run()]
        self.assertEqual(found, [
            "CMakeLists.txt:12: rootlib (., layer low) uses fakes (testing, layer testing), a higher layer",
            'build/generated/made.cc:2: includes "two/two.h" of package two (src), which is not in the DEPS '
            "of top (src/CMakeLists.txt)",
            "common/CMakeLists.txt:1: common (common) is in no layer of cmake/layers.cmake",
            "common/stray.h:0: header stray.h is listed by no target: list it in the HEADERS of the target "
            "it belongs to",
            "src/CMakeLists.txt:6: top (src, layer low) uses fakes (testing, layer testing), a higher layer",
            "src/CMakeLists.txt:9: other (src, layer low) uses fakes (testing, layer testing), a higher layer",
            "src/CMakeLists.txt:11: three (src, layer low) uses fakes (testing, layer testing), a higher layer",
            'src/top/extra.cc:2: includes "two/two.h" of package two (src), which is not in the DEPS of '
            "top (src/CMakeLists.txt)",
            "src/top/other.cc:3: includes src/two/two.h (through a macro) of package two (src), which "
            "is not in the DEPS of other (src/CMakeLists.txt)",
            "src/top/top.tcc:0: header top.tcc is listed by no target: list it in the HEADERS of the "
            "target it belongs to",
        ])


if __name__ == "__main__":
    unittest.main()
