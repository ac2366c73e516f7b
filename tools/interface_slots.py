#!/usr/bin/env python3
"""Checks a generated service interface (<ns>iface/interface.h): the number of its methods,
their byte order by name, and the methods that stand in given slots.

    python3 tools/interface_slots.py INTERFACE.h COUNT [SLOT=NAME[,NAME...] ...]

"SLOT=A,B,C" says that A stands in slot SLOT (from 0; negative counts from the end), B in the
next and C in the one after. Exit status 0 when everything holds, 1 otherwise.
"""
import re
import sys


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    text = open(argv[0], encoding="utf-8").read()
    names = re.findall(r"virtual (?!~)[^;]*?\b([A-Z][A-Za-z0-9_]*)\(", text)
    fails = []
    if len(names) != int(argv[1]):
        fails.append(f"{len(names)} methods, not {argv[1]}")
    if names != sorted(names, key=lambda n: n.encode()):
        fails.append("the methods are not in byte order of their names")
    for arg in argv[2:]:
        slot, _, run = arg.partition("=")
        start = int(slot) % len(names) if names else 0
        for k, want in enumerate(run.split(",")):
            i = start + k
            have = names[i] if i < len(names) else None
            if have != want:
                fails.append(f"slot {i} holds {have}, not {want}")
    for f in fails:
        print(f)
    print(f"{len(names)} methods; {len(fails)} problem(s)")
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
