#!/usr/bin/env python3
"""Tests of tools/include_check.py on small trees written into a temporary folder."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_check  # noqa: E402

# A clean tree: base below, top over base, a test of top, a service client with generated
# headers, a header-only fakes library, a benchmark and a folder of two libraries, in two layers
# and the test code's.
CLEAN = {
    "cmake/layers.cmake":
        "qmv_layer(low FOLDERS src/base src/two src/proto)\n"
        "qmv_layer(high FOLDERS src/top\n"
        "          src/service)\n"
        "qmv_layer(testing FOLDERS testing bench fuzz)\n",
    "src/base/CMakeLists.txt": "qmv_library(base SOURCES base.cc DEPS fmt::fmt)\n",
    "src/base/base.h": "#pragma once\n#include <string>\n",
    "src/base/base.cc": '#include "base/base.h"\n#include <fmt/format.h>\n',
    "src/top/CMakeLists.txt":
        "# top over base\n"
        "qmv_library(top SOURCES top.cc part/inner.cc\n"
        "            DEPS base)\n"
        "qmv_test(top_test SOURCES top_test.cc DEPS top base fakes)\n",
    "src/top/top.h": '#pragma once\n#include "base/base.h"\n',
    "src/top/top.cc": '#include "top/top.h"\n#include "local.h"\n',
    "src/top/local.h": "#pragma once\n",
    "src/top/part/inner.cc": '#include "top/top.h"\n',
    "src/top/top_test.cc": '#include "top/top.h"\n#include "fakes/fake.h"\n#include <gtest/gtest.h>\n',
    "src/two/CMakeLists.txt":
        "qmv_library(two_api HEADERS api.h DEPS base)\n"
        "qmv_library(two SOURCES impl.cc DEPS two_api)\n",
    "src/two/api.h": '#pragma once\n#include "base/base.h"\n',
    "src/two/impl.h": '#pragma once\n#include "two/api.h"\n',
    "src/two/impl.cc": '#include "two/impl.h"\n',
    "src/service/CMakeLists.txt":
        "function(qmv_service name)\n"
        '  cmake_parse_arguments(ARG "" "MODEL;TARGET" "SOURCES;DEPS" ${ARGN})\n'
        "  set(protocol_deps)\n"
        "  foreach(t proto_extra)\n"
        "    if(TARGET ${t})\n"
        "      list(APPEND protocol_deps ${t})\n"
        "    endif()\n"
        "  endforeach()\n"
        "  qmv_library(${ARG_TARGET}_records SOURCES ${records_sources} DEPS base)\n"
        "  qmv_library(${ARG_TARGET} SOURCES ${api_sources} ${ARG_SOURCES}\n"
        "              DEPS ${ARG_TARGET}_records ${protocol_deps} ${ARG_DEPS})\n"
        "endfunction()\n",
    "src/service/svc/CMakeLists.txt": "qmv_service(svc SOURCES custom.cc DEPS top)\n",
    "src/service/svc/custom.cc":
        '#include "service/svc/api.h"\n#include "service/svc/records.h"\n#include "top/top.h"\n',
    "src/proto/CMakeLists.txt": "qmv_library(proto_extra SOURCES extra.cc)\n",
    "src/proto/extra.h": "#pragma once\n",
    "src/proto/extra.cc": '#include "proto/extra.h"\n',
    "testing/CMakeLists.txt": "# adds every sub-folder\n",
    "testing/fakes/CMakeLists.txt": "qmv_library(fakes DEPS base)\n",
    "testing/fakes/fake.h": '#pragma once\n#include "base/base.h"\n',
    "bench/CMakeLists.txt": "# one executable per bench_*.cc\n",
    "bench/paired.h": "#pragma once\n",
    "bench/bench_top.cc": '// bench-deps: top base::x\n#include "paired.h"\n#include "top/top.h"\n',
    # The generator's checked-in output is not hand-written: never read.
    "testing/kitchensink/golden/api.cc": '#include "nowhere/at_all.h"\n',
}


def write(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class IncludeCheckTest(unittest.TestCase):
    def findings(self, changes):
        with tempfile.TemporaryDirectory() as root:
            write(root, {**CLEAN, **changes})
            return [f"{f}:{line}: {message}" for f, line, message in include_check.Checker(root).run()]

    def test_clean_tree_passes(self):
        self.assertEqual(self.findings({}), [])

    def test_main_reports_and_fails(self):
        with tempfile.TemporaryDirectory() as root:
            write(root, {**CLEAN, "src/base/base.cc": '#include "base/base.h"\n#include "top/top.h"\n'})
            self.assertEqual(include_check.main([root]), 1)
            write(root, CLEAN)
            self.assertEqual(include_check.main([root]), 0)

    def test_outside_deps(self):
        # (file, text, expected line, package, own target) per case.
        cases = [
            # A library reaching up a layer.
            ("src/base/base.cc", '#include "base/base.h"\n\n#include "top/top.h"\n', 3,
             "top (src/top)", "base"),
            # A header is checked against its own target's DEPS.
            ("src/base/base.h", '#pragma once\n#include "two/impl.h"\n', 2, "two (src/two)", "base"),
            # What a DEPS target uses does not count: top_test names base, not two_api.
            ("src/top/top_test.cc", '#include "top/top.h"\n#include "two/api.h"\n', 2,
             "two_api (src/two)", "top_test"),
            # A header-only library of a folder of two, named by HEADERS.
            ("src/top/top.cc", '#include "two/api.h"\n', 1, "two_api (src/two)", "top"),
            # A source in a sub-folder belongs to the target whose SOURCES list it.
            ("src/top/part/inner.cc", '#include "proto/extra.h"\n', 1, "proto_extra (src/proto)", "top"),
            # Generated headers belong to the target that generates them.
            ("src/top/top.cc", '#include "service/svc/records.h"\n', 1,
             "service_svc_records (src/service/svc)", "top"),
            ("src/top/top.cc", '#include "service/svc/svciface/interface.h"\n', 1,
             "service_svc (src/service/svc)", "top"),
            # A test helper below testing/.
            ("src/top/top.cc", '#include "fakes/fake.h"\n', 1, "fakes (testing/fakes)", "top"),
            # A benchmark's DEPS are its marker lines.
            ("bench/bench_top.cc", '// bench-deps: top\n#include "two/impl.h"\n', 2, "two (src/two)",
             "bench_top"),
        ]
        for path, text, line, package, own in cases:
            with self.subTest(path=path, text=text):
                found = self.findings({path: text})
                self.assertEqual(len(found), 1, found)
                self.assertTrue(found[0].startswith(f"{path}:{line}: "), found[0])
                self.assertIn(f"of package {package}", found[0])
                self.assertIn(f"DEPS of {own} ", found[0])

    def test_allowed(self):
        cases = [
            # A service's hand-written source may use its records (qmv_service's own DEPS), the
            # protocol library the function adds, and what its DEPS name.
            ("src/service/svc/custom.cc", '#include "service/svc/records.h"\n#include "proto/extra.h"\n'),
            # Beside the including file, as the compiler looks first.
            ("src/top/top.cc", '#include "local.h"\n'),
            # Angle brackets name headers of other libraries.
            ("src/base/base.cc", "#include <fmt/format.h>\n#include <string>\n"),
            # A commented-out include is no include.
            ("src/base/base.cc", '// #include "top/top.h"\n'),
        ]
        for path, text in cases:
            with self.subTest(path=path, text=text):
                self.assertEqual(self.findings({path: text}), [])

    def test_unknown_include_and_unowned_header(self):
        found = self.findings({"src/top/top.cc": '#include "top/gone.h"\n'})
        self.assertEqual(len(found), 1, found)
        self.assertTrue(found[0].startswith('src/top/top.cc:1: includes "top/gone.h", which names no file'))
        # Two libraries, no stem, no HEADERS, both sources include it: nothing decides.
        found = self.findings({
            "src/two/CMakeLists.txt": "qmv_library(two_api SOURCES a.cc)\nqmv_library(two SOURCES impl.cc)\n",
            "src/two/a.cc": '#include "two/api.h"\n',
            "src/two/impl.cc": '#include "two/api.h"\n',
            "src/two/impl.h": "#pragma once\n",
            "src/top/top.cc": '#include "top/top.h"\n',
        })
        self.assertEqual(len(found), 1, found)
        self.assertTrue(found[0].startswith("src/two/api.h:0: header api.h belongs to no target"), found[0])


class LayerCheckTest(unittest.TestCase):
    findings = IncludeCheckTest.findings

    def test_planted_faults(self):
        # (what is planted, the files, the one finding expected).
        cases = [
            ("an upward DEPS edge",
             {"src/two/CMakeLists.txt": "qmv_library(two_api HEADERS api.h DEPS base top)\n"
                                        "qmv_library(two SOURCES impl.cc DEPS two_api)\n"},
             "src/two/CMakeLists.txt:1: two_api (src/two, layer low) uses top (src/top, layer high), "
             "a higher layer"),
            ("a cycle between two folders of one layer",
             {"src/base/CMakeLists.txt": "qmv_library(base SOURCES base.cc DEPS fmt::fmt two_api)\n"},
             "src/base/CMakeLists.txt:1: cycle between folders: src/base -> src/two -> src/base "
             "(base uses two_api; two_api uses base)"),
            ("an angle-bracket include of a project header",
             {"src/base/base.cc": '#include "base/base.h"\n#include <base/base.h>\n'},
             'src/base/base.cc:2: includes <base/base.h>, a header of this project: include it as '
             '"base/base.h"'),
            ("an angle-bracket include of a generated header",
             {"src/top/top.cc": "#include <service/svc/api.h>\n"},
             'src/top/top.cc:1: includes <service/svc/api.h>, a header of this project: include it '
             'as "service/svc/api.h"'),
            ("a product package that links a fake",
             {"src/top/CMakeLists.txt": "qmv_library(top SOURCES top.cc part/inner.cc DEPS base fakes)\n"
                                        "qmv_test(top_test SOURCES top_test.cc DEPS top base fakes)\n"},
             "src/top/CMakeLists.txt:1: top (src/top, layer high) uses fakes (testing/fakes, layer "
             "testing), a higher layer"),
            ("a product package that links test support in a product folder",
             {"src/base/CMakeLists.txt": "qmv_library(base SOURCES base.cc)\n"
                                         "qmv_test_support(base_testutil HEADERS util.h DEPS base)\n",
              "src/base/util.h": "#pragma once\n",
              "src/two/CMakeLists.txt": "qmv_library(two_api HEADERS api.h DEPS base base_testutil)\n"
                                        "qmv_library(two SOURCES impl.cc DEPS two_api)\n"},
             "src/two/CMakeLists.txt:1: two_api (src/two, layer low) uses base_testutil (src/base, "
             "layer testing), a higher layer"),
            ("a package in no layer",
             {"src/new/CMakeLists.txt": "qmv_library(new SOURCES new.cc DEPS base)\n",
              "src/new/new.cc": '#include "base/base.h"\n'},
             "src/new/CMakeLists.txt:1: new (src/new) is in no layer of cmake/layers.cmake"),
        ]
        for what, files, want in cases:
            with self.subTest(what):
                self.assertEqual(self.findings(files), [want])

    def test_allowed(self):
        cases = [
            ("an exception of the table lets an edge go up",
             {"src/two/CMakeLists.txt": "qmv_library(two_api HEADERS api.h DEPS base top)\n"
                                        "qmv_library(two SOURCES impl.cc DEPS two_api)\n",
              "cmake/layers.cmake": CLEAN["cmake/layers.cmake"]
              + 'qmv_layer_exception(FROM src/two TO src/top WHY "two calls top")\n'}),
            # A test is test code: it may link what it checks from any layer, and it makes no
            # edge between folders.
            ("a test in a low folder linking a high package",
             {"src/base/CMakeLists.txt": "qmv_library(base SOURCES base.cc DEPS fmt::fmt)\n"
                                         "qmv_test(base_test SOURCES base_test.cc DEPS base top)\n",
              "src/base/base_test.cc": '#include "top/top.h"\n'}),
            ("test support in a product folder linking a fake and its folder's users",
             {"src/base/CMakeLists.txt": "qmv_library(base SOURCES base.cc DEPS fmt::fmt)\n"
                                         "qmv_test_support(base_testutil HEADERS util.h DEPS base top fakes)\n",
              "src/base/util.h": '#pragma once\n#include "top/top.h"\n'}),
        ]
        for what, files in cases:
            with self.subTest(what):
                self.assertEqual(self.findings(files), [])

    def test_the_table_itself(self):
        found = self.findings({"cmake/layers.cmake": "qmv_layer(low FOLDERS src)\n"})
        self.assertEqual(found, ['cmake/layers.cmake:0: no layer "testing" for the test code'])
        with tempfile.TemporaryDirectory() as root:
            files = dict(CLEAN)
            del files["cmake/layers.cmake"]
            write(root, files)
            found = include_check.Checker(root).run()
            self.assertEqual(found, [("cmake/layers.cmake", 0, "the layer table is missing")])


if __name__ == "__main__":
    unittest.main()
