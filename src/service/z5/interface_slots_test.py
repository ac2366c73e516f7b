#!/usr/bin/env python3
"""The generated Z5API: 317 methods in byte order of their names, with the slots the
interface fixes (the first and last method, GetObjectRequest, the listings, the waiters)."""
import re
import sys

text = open(sys.argv[1], encoding="utf-8").read()
names = re.findall(r"virtual (?!~)[^;]*?\b([A-Z][A-Za-z0-9_]*)\(", text)
fails = []
if len(names) != 317:
    fails.append(f"{len(names)} methods, not 317")
if names != sorted(names, key=lambda n: n.encode()):
    fails.append("the methods are not in byte order of their names")
slots = {0: "AbortMultipartUpload", 135: "GetObject", 148: "GetObjectRequest",
         158: "GetObjectWithContext", 193: "ListObjectVersions", 198: "ListObjects",
         202: "ListObjectsV2", 207: "ListObjectsWithContext",
         306: "WaitUntilBucketExists", 313: "WaitUntilObjectNotExistsWithContext",
         316: "WriteGetObjectResponseWithContext"}
for slot, want in slots.items():
    have = names[slot] if slot < len(names) else None
    if have != want:
        fails.append(f"slot {slot} holds {have}, not {want}")
for f in fails:
    print(f)
print(f"{len(names)} methods; {len(fails)} problem(s)")
sys.exit(1 if fails else 0)
