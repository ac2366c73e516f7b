#!/usr/bin/env python3
"""Runs a command and measures its whole process tree: wall time, CPU time, the peak of the
summed resident memory of every process of the tree (shared pages counted in each process, as
the kernel's VmRSS counts them), and the most processes of the tree at once whose command line
holds a given text.

    python3 bench/tree_memory.py [--count TEXT] [--every SECONDS] -- COMMAND...

The tree is read from /proc every SECONDS (default 0.1): each process whose parent is in the
tree belongs to it. CPU time is the user and system time of the command and every process it
waited for. The command's exit status is this script's own. Linux only.
"""
import argparse
import os
import resource
import subprocess
import sys
import time


def processes():
    """{pid: (ppid, resident bytes, command line)} of every process /proc shows."""
    page = os.sysconf("SC_PAGE_SIZE")
    out = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                stat = f.read()
            with open(f"/proc/{name}/statm", "rb") as f:
                resident = int(f.read().split()[1]) * page
            with open(f"/proc/{name}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except (OSError, IndexError, ValueError):
            continue  # gone meanwhile
        ppid = int(stat[stat.rindex(b")") + 2:].split()[1])
        out[int(name)] = (ppid, resident, cmdline)
    return out


def tree(root, table):
    """The pids of `root` and its descendants."""
    children = {}
    for pid, (ppid, _, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    seen, todo = set(), [root]
    while todo:
        pid = todo.pop()
        if pid in seen or pid not in table:
            continue
        seen.add(pid)
        todo += children.get(pid, [])
    return seen


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", default="", help="count the processes whose command line "
                        "holds this text")
    parser.add_argument("--every", type=float, default=0.1)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    start = time.monotonic()
    child = subprocess.Popen(command)
    peak_bytes, peak_count = 0, 0
    while child.poll() is None:
        table = processes()
        pids = tree(child.pid, table)
        peak_bytes = max(peak_bytes, sum(table[p][1] for p in pids))
        if args.count:
            peak_count = max(peak_count, sum(1 for p in pids if args.count in table[p][2]))
        time.sleep(args.every)
    wall = time.monotonic() - start
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    print(f"tree_memory: wall {wall:.1f} s, CPU {usage.ru_utime + usage.ru_stime:.1f} s, "
          f"peak summed RSS {peak_bytes / 2**30:.2f} GiB"
          + (f", at most {peak_count} processes holding {args.count!r}" if args.count else ""),
          file=sys.stderr)
    return child.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
