#!/usr/bin/env python3
"""Prints what one package uses, as the build records it.

    python3 tools/deps.py TARGET|FOLDER [BUILD]

TARGET is a target name (qev_shape); FOLDER a package folder (src/qev/shape), for every target
of its CMakeLists.txt. BUILD is a configured and built Ninja build folder (default: build/ of
the source tree). For each target: its folder and layer (cmake/layers.cmake), then each entry
of its DEPS (the link libraries where the target names no DEPS) with the folder and layer of
that package (third-party libraries as they are named), and "link only" for an entry kept for
linking alone. The same record as the include check (tools/include_check.py).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_check  # noqa: E402


def describe(checker, name):
    t = checker.targets[name]
    lines = ["%s (%s, layer %s, %s:%d)" % (name, t.folder, checker.layer_of(t), t.listfile, t.line)]
    for dep in sorted(t.deps or t.links):
        d = checker.targets.get(dep)
        note = ", link only" if dep in t.link_only else ""
        lines.append("  %s%s" % (dep, note) if d is None
                     else "  %s (%s, layer %s%s)" % (dep, d.folder, checker.layer_of(d), note))
    return lines


def main(argv):
    if not argv or len(argv) > 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    build = argv[1] if len(argv) > 1 else os.path.join(here, "..", "build")
    try:
        checker = include_check.Checker(build)
    except include_check.NeedsBuild as e:
        print("deps.py: %s" % e, file=sys.stderr)
        return 2
    wanted = argv[0].rstrip("/")
    names = [wanted] if wanted in checker.targets else sorted(
        n for n, t in checker.targets.items() if t.folder == wanted)
    if not names:
        print("deps.py: no target or package folder %s" % wanted, file=sys.stderr)
        return 1
    for name in names:
        print("\n".join(describe(checker, name)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
