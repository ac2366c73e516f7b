#!/usr/bin/env python3
"""Signature version 4 test vectors, worked out from the signing rules alone.

Computes, for a handful of requests, the canonical request, the string to sign, the signature
and what the signer leaves on the request (the Authorization header or the presigned query).
The signer's unit tests hold these outputs as their expected values, so the C++ signer is
checked against an independent reading of the rules, never against itself.

Standard library only (hashlib, hmac). Run: python3 tools/sigv4_vectors.py
"""

import hashlib
import hmac
import json

ALGORITHM = "QEV4-HMAC-SHA256"
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()
UNSIGNED = "UNSIGNED-PAYLOAD"

ACCESS_KEY = "AKIDEXAMPLE"
SECRET_KEY = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"
LONG_TIME = "20150830T123600Z"  # 30 August 2015, 12:36:00 UTC
SHORT_TIME = LONG_TIME[:8]

NEVER_SIGNED = {"Authorization", "User-Agent", "X-Prvo-Trace-Id"}
ALWAYS_SIGNED = {
    "Cache-Control", "Content-Disposition", "Content-Encoding", "Content-Language",
    "Content-Md5", "Content-Type", "Expires", "If-Match", "If-Modified-Since", "If-None-Match",
    "If-Unmodified-Since", "Range", "X-Prv-Acl", "X-Prv-Copy-Source",
    "X-Prv-Copy-Source-If-Match", "X-Prv-Copy-Source-If-Modified-Since",
    "X-Prv-Copy-Source-If-None-Match", "X-Prv-Copy-Source-If-Unmodified-Since",
    "X-Prv-Copy-Source-Range", "X-Prv-Copy-Source-Server-Side-Encryption-Customer-Algorithm",
    "X-Prv-Copy-Source-Server-Side-Encryption-Customer-Key",
    "X-Prv-Copy-Source-Server-Side-Encryption-Customer-Key-Md5",
    "X-Prv-Expected-Bucket-Owner", "X-Prv-Grant-Full-Control", "X-Prv-Grant-Read",
    "X-Prv-Grant-Read-Acp", "X-Prv-Grant-Write", "X-Prv-Grant-Write-Acp",
    "X-Prv-Metadata-Directive", "X-Prv-Mfa", "X-Prv-Request-Payer",
    "X-Prv-Server-Side-Encryption", "X-Prv-Server-Side-Encryption-Qev-Kms-Key-Id",
    "X-Prv-Server-Side-Encryption-Context", "X-Prv-Server-Side-Encryption-Customer-Algorithm",
    "X-Prv-Server-Side-Encryption-Customer-Key",
    "X-Prv-Server-Side-Encryption-Customer-Key-Md5", "X-Prv-Storage-Class", "X-Prv-Tagging",
    "X-Prv-Website-Redirect-Location", "X-Prv-Content-Sha256",
}
assert len(ALWAYS_SIGNED) == 41
UNRESERVED = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")


def escape(text, keep=b""):
    """Every byte but the unreserved ones (and `keep`) as %XX with upper-case hex."""
    out = []
    for b in text.encode():
        out.append(chr(b) if b in UNRESERVED or b in keep else "%%%02X" % b)
    return "".join(out)


def form_unescape(text):
    """Form decoding: '+' is a blank, %XX decoded; None for a malformed escape."""
    out = bytearray()
    i = 0
    raw = text.encode()
    while i < len(raw):
        c = raw[i]
        if c == ord("%"):
            pair = raw[i + 1:i + 3]
            if len(pair) < 2 or any(ch not in b"0123456789abcdefABCDEF" for ch in pair):
                return None
            out.append(int(pair, 16))
            i += 3
            continue
        out.append(ord(" ") if c == ord("+") else c)
        i += 1
    return out.decode()


def parse_query(raw):
    query = {}
    for pair in raw.split("&") if raw else []:
        if pair == "" or ";" in pair:
            continue
        name, _, value = pair.partition("=")
        name, value = form_unescape(name), form_unescape(value)
        if name is None or value is None:
            continue
        query.setdefault(name, []).append(value)
    return {k: sorted(v) for k, v in query.items()}


def strip_excess_spaces(line):
    line = line.strip(" ")
    while "  " in line:
        line = line.replace("  ", " ")
    return line


def hmac_sha256(key, msg):
    return hmac.new(key, msg.encode(), hashlib.sha256).digest()


def sign(v):
    service, region = v["service"], v["region"]
    presign = v.get("expire") is not None
    headers = {name: list(values) for name, values in v["headers"]}
    query = parse_query(v.get("raw_query", ""))
    token = v.get("token", "")

    # Host without the scheme's default port.
    host = v["host"]
    if (v["scheme"], host.rpartition(":")[2]) in (("https", "443"), ("http", "80")):
        host = host.rpartition(":")[0]

    # Security token and algorithm, time, credential scope.
    scope = "/".join([SHORT_TIME, region, service, "qev4_request"])
    if presign:
        query["X-Prv-Algorithm"] = [ALGORITHM]
        if token:
            query["X-Prv-Security-Token"] = [token]
        else:
            query.pop("X-Prv-Security-Token", None)
        query["X-Prv-Date"] = [LONG_TIME]
        query["X-Prv-Expires"] = [str(int(v["expire"]))]
        query["X-Prv-Credential"] = [ACCESS_KEY + "/" + scope]
    else:
        if token:
            headers["X-Prv-Security-Token"] = [token]
        headers["X-Prv-Date"] = [LONG_TIME]

    # Body digest.
    unsigned = v.get("unsigned_payload", False)
    object_storage = service in ("z5", "z5-object-zephyl")
    want_header = unsigned or object_storage or service in ("kelvane", "z5-brackwells")
    object_presign = presign and object_storage
    if unsigned or object_presign:
        digest = UNSIGNED
        want_header = not object_presign
    elif v.get("body") is None:
        digest = EMPTY_SHA256
    else:
        digest = hashlib.sha256(v["body"].encode()).hexdigest()
    if want_header:
        headers["X-Prv-Content-Sha256"] = [digest]

    # Hoisting into the query (presigned form).
    considered = {}
    for name, values in headers.items():
        if presign and name.lower().startswith("x-prv-") and not (
                name in ALWAYS_SIGNED or name.lower().startswith(("x-prv-meta-",
                                                                  "x-prv-object-lock-"))):
            query[name] = list(values)
        else:
            considered[name] = values

    # Canonical headers.
    signed = {}
    for name, values in considered.items():
        if name in NEVER_SIGNED:
            continue
        signed.setdefault(name.lower(), []).extend(values)
    names = sorted(["host"] + list(signed))
    signed_headers = ";".join(names)
    if presign:
        query["X-Prv-SignedHeaders"] = [signed_headers]
    lines = []
    for name in names:
        value = host if name == "host" else ",".join(x.strip(" \t\n\v\f\r") for x in signed[name])
        lines.append(strip_excess_spaces(name + ":" + value))
    canonical_headers = "\n".join(lines)

    # Canonical query and path.
    canonical_query = "&".join(escape(k) + "=" + escape(x)
                               for k in sorted(query, key=lambda s: s.encode())
                               for x in query[k])
    path = v["path"] or "/"
    if not v.get("disable_path_escaping", False):
        path = escape(path, keep=b"/")

    canonical_request = "\n".join([v["method"], path, canonical_query, canonical_headers + "\n",
                                   signed_headers, digest])
    string_to_sign = "\n".join([ALGORITHM, LONG_TIME, scope,
                                hashlib.sha256(canonical_request.encode()).hexdigest()])
    key = hmac_sha256(("QEV4" + SECRET_KEY).encode(), SHORT_TIME)
    for part in (region, service, "qev4_request"):
        key = hmac_sha256(key, part)
    signature = hmac.new(key, string_to_sign.encode(), hashlib.sha256).hexdigest()

    out = {
        "canonical_request": canonical_request,
        "string_to_sign": string_to_sign,
        "signature": signature,
    }
    if presign:
        out["raw_query"] = canonical_query + "&X-Prv-Signature=" + signature
    else:
        out["authorization"] = (ALGORITHM + " Credential=" + ACCESS_KEY + "/" + scope +
                                ", SignedHeaders=" + signed_headers + ", Signature=" + signature)
    return out


VECTORS = [
    {
        "name": "query with blanks and repeated keys",
        "method": "GET", "scheme": "https", "host": "thing.qz-north-1.example.test",
        "path": "/things/a%20b",
        "raw_query": "b=2&a=y+z&a=x&c=%7e&d=&e&f;g=1&h=%zz",
        "headers": [("User-Agent", ["test-agent/1.0"]), ("X-Prvo-Trace-Id", ["Root=1"])],
        "service": "iot", "region": "qz-north-1",
    },
    {
        "name": "repeated and untrimmed headers",
        "method": "POST", "scheme": "https", "host": "svc.qz-north-1.example.test:443",
        "path": "",
        "headers": [
            ("Content-Type", ["application/json"]),
            ("X-Prv-Target", ["Svc.CreateThing"]),
            ("X-Multi", ["  first  ", "second   value"]),
            ("X-Spaces", ["  a    b  c  "]),
            ("X-Tab", ["a\tb  c"]),
        ],
        "body": '{"thing":"alpha","count":2}',
        "token": "SESSION+TOKEN/=",
        "service": "iot", "region": "qz-north-1",
    },
    {
        "name": "unsigned payload",
        "method": "PUT", "scheme": "https", "host": "store.qz-north-1.example.test",
        "path": "/bucket/key%2Fpart",
        "headers": [("Content-Type", ["text/plain"])],
        "body": "hello",
        "unsigned_payload": True,
        "service": "kelvane", "region": "qz-north-1",
    },
    {
        "name": "presigned URL",
        "method": "GET", "scheme": "https", "host": "thing.qz-north-1.example.test",
        "path": "/things/t1",
        "raw_query": "x-id=GetThing",
        "headers": [
            ("Content-Type", ["application/json"]),
            ("X-Prv-Target", ["Svc.GetThing"]),
            ("X-Prv-Meta-Color", ["blue"]),
            ("X-Prv-Grant-Full-Control", ["id=owner"]),
        ],
        "token": "TOKEN/with+chars=",
        "expire": 90.5,
        "service": "iot", "region": "qz-north-1",
    },
    {
        "name": "presigned object-storage URL",
        "method": "GET", "scheme": "https", "host": "bucket.z5.qz-north-1.example.test",
        "path": "/dir%2Ffile.txt",
        "headers": [],
        "expire": 3600,
        "disable_path_escaping": True,
        "service": "z5", "region": "qz-north-1",
    },
]


def main():
    for v in VECTORS:
        print("// " + v["name"])
        for key, value in sign(v).items():
            print("  %-18s %s" % (key + ":", json.dumps(value)))
        print()


if __name__ == "__main__":
    main()
