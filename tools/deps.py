#!/usr/bin/env python3
"""Prints what one package uses, as the build lists it.

    python3 tools/deps.py TARGET|FOLDER [ROOT]

TARGET is a target name (qev_shape); FOLDER a package folder (src/qev/shape), for every target
of its CMakeLists.txt. For each target: its folder and layer (cmake/layers.cmake), then each
entry of its DEPS with the folder and layer of that package (third-party libraries as they are
named). The same reading of the CMake files as the include check (tools/include_check.py).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_check  # noqa: E402


def describe(project, layers, name):
    t = project.targets[name]
    lines = ["%s (%s, layer %s, %s)" % (name, t.folder, layers.of(t), t.listfile)]
    for dep in sorted(t.deps):
        d = project.targets.get(dep)
        lines.append("  %s" % dep if d is None else "  %s (%s, layer %s)" % (dep, d.folder, layers.of(d)))
    return lines


def main(argv):
    if not argv or len(argv) > 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    project = include_check.Project(root)
    layers = include_check.Layers(project.root)
    wanted = argv[0].rstrip("/")
    names = [wanted] if wanted in project.targets else sorted(project.folders.get(wanted, []))
    if not names:
        print("deps.py: no target or package folder %s" % wanted, file=sys.stderr)
        return 1
    for name in names:
        print("\n".join(describe(project, layers, name)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
