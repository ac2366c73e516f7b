#!/usr/bin/env python3
"""Generates the built-in endpoint table of the cloud SDK.

The table (partitions, regions, services, default endpoints and endpoint entries keyed by
region and variant) is written as constant C++ data to src/qev/endpoints/defaults.cc, so that
the program builds no map and parses no text for it when it starts. The data lives in this
script: the partition table first, then one function per service that adds its rows to the
partitions that offer it. The output is deterministic; a CTest test regenerates it and
compares it with the checked-in file.

    python3 tools/gen_endpoints.py                      # rewrite src/qev/endpoints/defaults.cc
    python3 tools/gen_endpoints.py --output /tmp/x.cc   # write elsewhere
    python3 tools/gen_endpoints.py --stats              # print the table's sizes
"""

import argparse
import os
import re
import sys

FIPS = 1 << 63
DUAL = 1 << 62
PLAIN = 0

# ---------------------------------------------------------------------------------------------
# Model


class Ep:
    """One endpoint entry or default; None (or an empty list) means the field is unset."""

    FIELDS = ("hostname", "protocols", "scope_region", "scope_service", "dns_suffix",
              "signature_versions", "ssl_common_name", "deprecated")

    def __init__(self, hostname=None, protocols=None, scope_region=None, scope_service=None,
                 dns_suffix=None, signature_versions=None, ssl_common_name=None, deprecated=None):
        self.hostname = hostname
        self.protocols = list(protocols or [])
        self.scope_region = scope_region
        self.scope_service = scope_service
        self.dns_suffix = dns_suffix
        self.signature_versions = list(signature_versions or [])
        self.ssl_common_name = ssl_common_name
        self.deprecated = deprecated  # None, True or False


class Svc:
    def __init__(self, partition_endpoint=None, is_regionalized=None):
        self.partition_endpoint = partition_endpoint
        self.is_regionalized = is_regionalized  # None, True or False
        self.defaults = {}   # variant -> Ep
        self.endpoints = {}  # (region key, variant) -> Ep

    def default(self, variant, ep):
        assert variant not in self.defaults
        self.defaults[variant] = ep
        return self

    def add(self, region, variant, ep=None):
        key = (region, variant)
        assert key not in self.endpoints, key
        self.endpoints[key] = ep or Ep()
        return self


class Part:
    def __init__(self, pid, name, dns, dual_dns, pattern, regions, default_region):
        self.id = pid
        self.name = name
        self.dns = dns
        self.dual_dns = dual_dns      # None: the partition has no dual-stack defaults
        self.pattern = pattern
        self.regions = regions        # list of (id, description), in launch order
        self.default_region = default_region
        self.services = {}

    @property
    def region_ids(self):
        return [r for r, _ in self.regions]

    @property
    def global_key(self):
        return self.id + "-global"

    def service(self, sid, **kw):
        assert sid not in self.services, sid
        s = Svc(**kw)
        self.services[sid] = s
        return s

    # Host forms of the conventions: what the partition default templates give.
    def plain_host(self, sid, region):
        return "%s.%s.%s" % (sid, region, self.dns)

    def fips_host(self, sid, region):
        return "%s-fips.%s.%s" % (sid, region, self.dns)

    def dual_host(self, sid, region):
        return "%s.%s.%s" % (sid, region, self.dual_dns)

    def global_host(self, sid):
        return "%s.%s" % (sid, self.dns)


# ---------------------------------------------------------------------------------------------
# Partitions, in list order. Region lists are in launch order; services that are offered in
# only some regions of "qev" take the first regions of this order.

QEV_AREAS = ("ax", "br", "dn", "fl", "hv", "kr", "nw", "sl")

QEV_REGIONS = [
    ("kr-east-1", "Kestrel Reach (Harlowmere)"),
    ("kr-west-1", "Kestrel Reach (Tamsford)"),
    ("kr-west-2", "Kestrel Reach (Orrin Bay)"),
    ("kr-east-2", "Kestrel Reach (Caddon)"),
    ("nw-central-1", "Northwold (Ebberley)"),
    ("hv-north-1", "Havenport (Skerrow)"),
    ("hv-south-1", "Havenport (Lune Quay)"),
    ("ax-east-1", "Axmoor (Brindle)"),
    ("ax-south-1", "Axmoor (Carrick Down)"),
    ("dn-central-1", "Dunmere (Hollins)"),
    ("sl-east-1", "Saltlyn (Merrow)"),
    ("br-south-1", "Bramblecoast (Pellow)"),
    ("fl-south-1", "Fellgate (Ardle)"),
    ("hv-east-1", "Havenport (Greywick)"),
    ("nw-north-1", "Northwold (Tarn Hythe)"),
    ("dn-north-1", "Dunmere (Cobbleford)"),
    ("sl-north-1", "Saltlyn (Wenlock Sound)"),
    ("br-west-1", "Bramblecoast (Ostry)"),
    ("ax-central-1", "Axmoor (Fennick)"),
    ("nw-west-1", "Northwold (Glasby)"),
    ("kr-central-1", "Kestrel Reach (Upper Marl)"),
    ("hv-west-1", "Havenport (Saltings)"),
    ("fl-central-1", "Fellgate (Roundle)"),
    ("dn-east-1", "Dunmere (Thorne Ash)"),
    ("sl-central-1", "Saltlyn (Kittering)"),
    ("br-east-1", "Bramblecoast (Hexley)"),
    ("nw-south-1", "Northwold (Aldmoor)"),
    ("fl-west-1", "Fellgate (Pike Hollow)"),
    ("br-central-1", "Bramblecoast (Wyre)"),
]


def area_pattern(prefix):
    # Anchored at both ends: the prefix, "-", word characters, "-", digits.
    return "^" + prefix + r"\-\w+\-\d+$"


PARTITIONS = [
    Part("qev", "QEV Standard", "qevcloud.com", "qevapi.net",
         area_pattern("(" + "|".join(QEV_AREAS) + ")"), QEV_REGIONS, "kr-east-1"),
    Part("qev-cn", "QEV China", "qevcloud.com.cn", "qevapi.com.cn", area_pattern("cn"),
         [("cn-east-1", "China (Hangzhou)"), ("cn-south-1", "China (Shenzhen)")], "cn-east-1"),
    Part("qev-us-gov", "QEV Bastion (US)", "qevcloud.com", "qevapi.net", area_pattern(r"us\-gov"),
         [("us-gov-north-1", "QEV Bastion (US-North)"), ("us-gov-south-1", "QEV Bastion (US-South)")],
         "us-gov-north-1"),
    Part("qev-iso", "QEV ISO (US)", "qevsecure.net", None, area_pattern(r"us\-iso"),
         [("us-iso-central-1", "US ISO Central"), ("us-iso-north-1", "US ISO North")], "us-iso-central-1"),
    Part("qev-iso-b", "QEV ISOB (US)", "qevsecure-b.net", None, area_pattern(r"us\-isob"),
         [("us-isob-central-1", "US ISOB Central")], "us-isob-central-1"),
    Part("qev-iso-e", "QEV ISOE (Europe)", "qevsecure-e.eu", None, area_pattern(r"eu\-isoe"), [], None),
    Part("qev-iso-f", "QEV ISOF", "qevsecure-f.net", None, area_pattern(r"us\-isof"), [], None),
]
P = {p.id: p for p in PARTITIONS}
QEV, CN, GOV, ISO, ISOB = (P["qev"], P["qev-cn"], P["qev-us-gov"], P["qev-iso"], P["qev-iso-b"])
POPULATED = [QEV, CN, GOV, ISO, ISOB]

# FIPS endpoints of the standard partition are offered in the Kestrel Reach regions first, then
# in two Northwold regions.
QEV_FIPS = ["kr-east-1", "kr-west-1", "kr-west-2", "kr-east-2", "nw-central-1", "nw-west-1"]

# Legacy global regions: "sts" calls from these regions go to "qev-global" unless the regional
# choice is made; "z5" calls from the standard partition's default region likewise.
STS_LEGACY_REGIONS = QEV.region_ids[:15]
Z5_LEGACY_REGIONS = [QEV.default_region]

# Endpoint keys for which an empty region means the service's partition-wide entry.
LEGACY_EMPTY_REGION_SERVICES = [
    "iam", "sts", "calderin", "vq7metadata",
    "tallybook",    # budget service
    "costlens",     # cost-analysis service
    "casedesk",     # support-case service
    "wardwall",     # web-application firewall
    "swiftedge",    # content-delivery network
    "namewell",     # DNS service
    "parleyhub",    # communications service
    "bulkferry",    # bulk import and export service
]

# Addresses of the instance-metadata service (an IPv4 link-local address and an IPv6 address).
VQ7_METADATA_IPV4 = "169.254.169.254"
VQ7_METADATA_IPV6 = "fd00:7e7::254"

HTTPS = ["https"]
HTTP_HTTPS = ["http", "https"]


def deprecated_fips(p, sid, regions, form, host_fn, scope=True, **extra):
    """Legacy FIPS pseudo-regions ("fips-R" or "R-fips"), plain variant, deprecated."""
    s = p.services[sid]
    for r in regions:
        key = ("fips-" + r) if form == "prefix" else (r + "-fips")
        s.add(key, PLAIN, Ep(hostname=host_fn(sid, r) if host_fn else None,
                             scope_region=r if scope else None, deprecated=True, **extra))


def regions_plain(p, sid, regions, **kw):
    s = p.services[sid]
    for r in regions:
        s.add(r, PLAIN, Ep(**kw))


def fips_entries(p, sid, regions, host_fn):
    s = p.services[sid]
    for r in regions:
        s.add(r, FIPS, Ep(hostname=host_fn(sid, r)))


def dual_entries(p, sid, regions):
    s = p.services[sid]
    for r in regions:
        s.add(r, DUAL, Ep(hostname=p.dual_host(sid, r)))


def gov_plain_fips_defaults(p, sid):
    # An empty plain default and a FIPS default whose host is the plain host.
    p.services[sid].default(PLAIN, Ep()).default(FIPS, Ep(hostname=sid + ".{region}.{dnsSuffix}"))


# ---------------------------------------------------------------------------------------------
# Services. Each function adds the rows of one endpoint key.


def add_sts():
    sid = "sts"
    s = QEV.service(sid, partition_endpoint=QEV.global_key)
    regions_plain(QEV, sid, QEV.region_ids)
    s.add(QEV.global_key, PLAIN, Ep(hostname=QEV.global_host(sid), scope_region=QEV.default_region))
    fips = QEV_FIPS[:4]
    fips_entries(QEV, sid, fips, QEV.fips_host)
    deprecated_fips(QEV, sid, fips, "suffix", QEV.fips_host)

    GOV.service(sid)
    gov_plain_fips_defaults(GOV, sid)
    regions_plain(GOV, sid, GOV.region_ids)
    fips_entries(GOV, sid, GOV.region_ids, GOV.plain_host)
    deprecated_fips(GOV, sid, GOV.region_ids, "suffix", GOV.plain_host)

    for p in (CN, ISO, ISOB):
        p.service(sid)
        regions_plain(p, sid, p.region_ids)


def add_iam():
    sid = "iam"
    for p in POPULATED:
        p.service(sid, partition_endpoint=p.global_key, is_regionalized=False)
    # Standard partition: the global entry, its FIPS form and four deprecated legacy keys.
    s = QEV.services[sid]
    scope = QEV.default_region
    plain, fips = QEV.global_host(sid), QEV.global_host(sid + "-fips")
    s.add(QEV.global_key, PLAIN, Ep(hostname=plain, scope_region=scope))
    s.add(QEV.global_key, FIPS, Ep(hostname=fips, scope_region=scope))
    s.add(QEV.global_key + "-fips", PLAIN, Ep(hostname=fips, scope_region=scope, deprecated=True))
    s.add("iam-fips", PLAIN, Ep(hostname=fips, scope_region=scope, deprecated=True))
    s.add("iam", PLAIN, Ep(scope_region=scope, deprecated=True))
    s.add("iam", FIPS, Ep(hostname=fips, scope_region=scope, deprecated=True))
    # Government partition: the same kinds; plain and FIPS share one host; the service-named
    # keys carry the partition's brand.
    s = GOV.services[sid]
    scope = GOV.default_region
    host = "iam.us-gov." + GOV.dns
    s.add(GOV.global_key, PLAIN, Ep(hostname=host, scope_region=scope))
    s.add(GOV.global_key, FIPS, Ep(hostname=host, scope_region=scope))
    s.add(GOV.global_key + "-fips", PLAIN, Ep(hostname=host, scope_region=scope, deprecated=True))
    s.add("iam-bastion-fips", PLAIN, Ep(hostname=host, scope_region=scope, deprecated=True))
    s.add("iam-bastion", PLAIN, Ep(scope_region=scope, deprecated=True))
    s.add("iam-bastion", FIPS, Ep(hostname=host, scope_region=scope, deprecated=True))
    # The other partitions: the partition endpoint only, on a host in one of their regions.
    for p in (CN, ISO, ISOB):
        r = p.default_region
        p.services[sid].add(p.global_key, PLAIN, Ep(hostname=p.plain_host(sid, r), scope_region=r))


def add_iot():
    sid = "iot"
    QEV.service(sid)
    regions_plain(QEV, sid, QEV.region_ids[:19])
    fips = QEV_FIPS[:5]
    fips_entries(QEV, sid, fips, QEV.fips_host)
    deprecated_fips(QEV, sid, fips, "prefix", QEV.fips_host, scope=False)
    GOV.service(sid)
    regions_plain(GOV, sid, GOV.region_ids)
    fips_entries(GOV, sid, GOV.region_ids, GOV.fips_host)
    deprecated_fips(GOV, sid, GOV.region_ids, "prefix", GOV.fips_host, scope=False)
    CN.service(sid)
    regions_plain(CN, sid, CN.region_ids)


def add_iot_data():
    sid = "data-vxq.iot"
    for p in (QEV, CN, GOV):
        p.service(sid).default(PLAIN, Ep(protocols=HTTPS, scope_service="iotdata"))

    def fips_name(p):
        return lambda _sid, r: "data.iot-fips.%s.%s" % (r, p.dns)

    for p, regions, fips in ((QEV, QEV.region_ids[:19], QEV_FIPS[:5]), (GOV, GOV.region_ids, GOV.region_ids)):
        s = p.services[sid]
        regions_plain(p, sid, regions)
        fips_entries(p, sid, fips, fips_name(p))
        for r in fips:
            s.add("fips-" + r, PLAIN, Ep(hostname=fips_name(p)(sid, r), scope_service="iotdata", deprecated=True))
    s = CN.services[sid]
    s.add("cn-east-1", PLAIN, Ep(hostname=CN.plain_host(sid, "cn-east-1"), protocols=HTTPS))
    s.add("cn-south-1", PLAIN)


def add_iot_moorvale():
    sid = "api.iotmoorvale"
    QEV.service(sid)
    for r in QEV.region_ids[:4]:
        QEV.services[sid].add(r, PLAIN, Ep(hostname=QEV.plain_host(sid, r), scope_region=r))


def add_quillmarsh():
    sid = "quillmarsh"
    for p in (QEV, CN, GOV):
        p.service(sid, is_regionalized=True).default(PLAIN, Ep(protocols=HTTPS))
    regions_plain(QEV, sid, QEV.region_ids[:12])
    fips = QEV_FIPS[:4]
    fips_entries(QEV, sid, fips, QEV.fips_host)
    deprecated_fips(QEV, sid, fips, "prefix", QEV.fips_host)
    regions_plain(GOV, sid, GOV.region_ids)
    fips_entries(GOV, sid, GOV.region_ids, GOV.plain_host)
    deprecated_fips(GOV, sid, GOV.region_ids, "prefix", GOV.plain_host)
    for r in GOV.region_ids:
        GOV.services[sid].add("dataplane-" + r, PLAIN,
                              Ep(hostname="quillmarsh-vxq.iot.%s.%s" % (r, GOV.dns), scope_region=r))
    regions_plain(CN, sid, CN.region_ids[:1])


def add_zephyl():
    sid = "zephyl"
    QEV.service(sid)
    regions_plain(QEV, sid, QEV.region_ids)
    dual_entries(QEV, sid, QEV.region_ids)
    fips = QEV_FIPS[:4]
    fips_entries(QEV, sid, fips, QEV.fips_host)
    deprecated_fips(QEV, sid, fips, "prefix", QEV.fips_host)
    CN.service(sid)
    regions_plain(CN, sid, CN.region_ids)
    dual_entries(CN, sid, CN.region_ids)
    GOV.service(sid)
    regions_plain(GOV, sid, GOV.region_ids)
    dual_entries(GOV, sid, GOV.region_ids)
    fips_entries(GOV, sid, GOV.region_ids, GOV.fips_host)
    deprecated_fips(GOV, sid, GOV.region_ids, "prefix", GOV.fips_host)
    for p in (ISO, ISOB):
        p.service(sid)
        regions_plain(p, sid, p.region_ids)


def add_z5():
    sid = "z5"
    z5_dual = "{service}.dualstack.{region}.{dnsSuffix}"
    z5_fips_dual = "{service}-fips.dualstack.{region}.{dnsSuffix}"
    both_sigv = ["z5", "z5v4"]
    v4 = ["z5v4"]

    def dual_host(p, r):
        return "z5.dualstack.%s.%s" % (r, p.dns)

    def fips_dual_host(p, r):
        return "z5-fips.dualstack.%s.%s" % (r, p.dns)

    # Standard partition.
    s = QEV.service(sid, partition_endpoint=QEV.global_key, is_regionalized=True)
    s.default(PLAIN, Ep(protocols=HTTP_HTTPS, signature_versions=v4))
    s.default(DUAL, Ep(hostname=z5_dual, dns_suffix=QEV.dns, protocols=HTTP_HTTPS, signature_versions=v4))
    s.default(FIPS | DUAL, Ep(hostname=z5_fips_dual, dns_suffix=QEV.dns, protocols=HTTP_HTTPS,
                              signature_versions=v4))
    older = QEV.region_ids[:8]  # these regions still accept the older signature
    for r in QEV.region_ids:
        if r in older:
            s.add(r, PLAIN, Ep(hostname=QEV.plain_host(sid, r), signature_versions=both_sigv))
        else:
            s.add(r, PLAIN)
    for r in QEV.region_ids:
        s.add(r, DUAL, Ep(hostname=dual_host(QEV, r), signature_versions=both_sigv if r in older else None))
    for r in QEV_FIPS:
        sigv = both_sigv if r in older[:3] else None
        s.add(r, FIPS, Ep(hostname=QEV.fips_host(sid, r), signature_versions=sigv))
        s.add(r, FIPS | DUAL, Ep(hostname=fips_dual_host(QEV, r), signature_versions=sigv))
    deprecated_fips(QEV, sid, QEV_FIPS, "prefix", QEV.fips_host)
    s.add(QEV.global_key, PLAIN, Ep(hostname=QEV.global_host(sid), scope_region=QEV.default_region,
                                    signature_versions=both_sigv))
    s.add("z5-external-1", PLAIN, Ep(hostname="z5-external-1." + QEV.dns, scope_region=QEV.default_region,
                                     signature_versions=both_sigv))

    # Government partition.
    s = GOV.service(sid)
    s.default(PLAIN, Ep(signature_versions=both_sigv))
    s.default(DUAL, Ep(hostname=z5_dual, dns_suffix=GOV.dns, signature_versions=both_sigv))
    s.default(FIPS | DUAL, Ep(hostname=z5_fips_dual, dns_suffix=GOV.dns, signature_versions=both_sigv))
    for r in GOV.region_ids:
        s.add(r, PLAIN, Ep(hostname=GOV.plain_host(sid, r), protocols=HTTP_HTTPS))
        s.add(r, DUAL, Ep(hostname=dual_host(GOV, r), protocols=HTTP_HTTPS))
        s.add(r, FIPS, Ep(hostname=GOV.fips_host(sid, r), protocols=HTTP_HTTPS))
    deprecated_fips(GOV, sid, GOV.region_ids, "prefix", GOV.fips_host)

    # China partition.
    s = CN.service(sid)
    s.default(PLAIN, Ep(protocols=HTTP_HTTPS, signature_versions=v4))
    s.default(DUAL, Ep(hostname=z5_dual, dns_suffix=CN.dns, protocols=HTTP_HTTPS, signature_versions=v4))
    for r in CN.region_ids:
        s.add(r, PLAIN, Ep(hostname=CN.plain_host(sid, r)))
        s.add(r, DUAL, Ep(hostname=dual_host(CN, r)))

    # ISO partition.
    s = ISO.service(sid)
    s.default(PLAIN, Ep(signature_versions=v4))
    first = ISO.region_ids[0]
    for r in ISO.region_ids:
        extra = dict(protocols=HTTP_HTTPS, signature_versions=v4) if r == first else {}
        s.add(r, PLAIN, Ep(**extra))
        s.add(r, FIPS, Ep(hostname=ISO.fips_host(sid, r), **extra))
        s.add(r, FIPS | DUAL, Ep(hostname=fips_dual_host(ISO, r), **extra))
    deprecated_fips(ISO, sid, ISO.region_ids, "prefix", ISO.fips_host)

    # ISOB partition.
    s = ISOB.service(sid)
    s.default(PLAIN, Ep(protocols=HTTP_HTTPS, signature_versions=v4))
    for r in ISOB.region_ids:
        s.add(r, PLAIN)
        s.add(r, FIPS, Ep(hostname=ISOB.fips_host(sid, r)))
        s.add(r, FIPS | DUAL, Ep(hostname=fips_dual_host(ISOB, r)))
    deprecated_fips(ISOB, sid, ISOB.region_ids, "prefix", ISOB.fips_host)


def add_regional_with_fips(sid, fips_count, pseudo_form, dual=False):
    """A regional service in every region of the standard partition, with FIPS entries (and
    their deprecated pseudo-regions) in the first FIPS regions and, when asked, dual-stack
    entries in every region."""
    QEV.service(sid)
    regions_plain(QEV, sid, QEV.region_ids)
    if dual:
        dual_entries(QEV, sid, QEV.region_ids)
    fips = QEV_FIPS[:fips_count]
    fips_entries(QEV, sid, fips, QEV.fips_host)
    deprecated_fips(QEV, sid, fips, pseudo_form, QEV.fips_host)


def add_yrd():
    sid = "yrd"
    add_regional_with_fips(sid, 6, "prefix")
    GOV.service(sid)
    gov_plain_fips_defaults(GOV, sid)
    regions_plain(GOV, sid, GOV.region_ids)
    fips_entries(GOV, sid, GOV.region_ids, GOV.plain_host)
    deprecated_fips(GOV, sid, GOV.region_ids, "prefix", GOV.plain_host)
    for p in (CN, ISO, ISOB):
        p.service(sid)
        regions_plain(p, sid, p.region_ids)


def add_signer():
    sid = "signer"

    def verification(p, fips):
        return lambda _sid, r: "verification.signer%s.%s.%s" % ("-fips" if fips else "", r, p.dns)

    for p, regions, fips in ((QEV, QEV.region_ids[:20], QEV_FIPS[:4]), (GOV, GOV.region_ids, GOV.region_ids)):
        s = p.service(sid)
        regions_plain(p, sid, regions)
        fips_entries(p, sid, fips, p.fips_host)
        deprecated_fips(p, sid, fips, "prefix", p.fips_host)
        for r in regions:
            s.add("verification-" + r, PLAIN, Ep(hostname=verification(p, False)(sid, r), scope_region=r))
        for r in fips:
            s.add("fips-verification-" + r, PLAIN, Ep(hostname=verification(p, True)(sid, r), scope_region=r))
    s = CN.service(sid)
    regions_plain(CN, sid, CN.region_ids)
    for r in CN.region_ids:
        s.add("verification-" + r, PLAIN, Ep(hostname=verification(CN, False)(sid, r), scope_region=r))


def add_kjt():
    sid = "kjt"
    add_regional_with_fips(sid, 6, "suffix")
    GOV.service(sid)
    gov_plain_fips_defaults(GOV, sid)
    for r in GOV.region_ids:
        GOV.services[sid].add(r, PLAIN, Ep(hostname=GOV.plain_host(sid, r), scope_region=r))
    CN.service(sid)
    regions_plain(CN, sid, CN.region_ids)


def add_logs():
    sid = "logs"
    add_regional_with_fips(sid, 6, "prefix", dual=True)
    GOV.service(sid)
    regions_plain(GOV, sid, GOV.region_ids)
    fips_entries(GOV, sid, GOV.region_ids, GOV.plain_host)
    deprecated_fips(GOV, sid, GOV.region_ids, "prefix", GOV.plain_host)
    for p in (CN, ISO, ISOB):
        p.service(sid)
        regions_plain(p, sid, p.region_ids)


def add_sign_in():
    for sid in ("portal.sso", "oidc"):
        for p, regions in ((QEV, QEV.region_ids[:28]), (CN, CN.region_ids), (GOV, GOV.region_ids)):
            s = p.service(sid)
            for r in regions:
                s.add(r, PLAIN, Ep(hostname=p.plain_host(sid, r), scope_region=r))


def add_vq7():
    # The compute service: its request hooks resolve it by the client's service name.
    sid = "vq7"
    add_regional_with_fips(sid, 4, "prefix")
    GOV.service(sid)
    regions_plain(GOV, sid, GOV.region_ids)
    fips_entries(GOV, sid, GOV.region_ids, GOV.fips_host)
    deprecated_fips(GOV, sid, GOV.region_ids, "prefix", GOV.fips_host)
    for p in (CN, ISO, ISOB):
        p.service(sid)
        regions_plain(p, sid, p.region_ids)


def build_table():
    for add in (add_sts, add_iam, add_iot, add_iot_data, add_iot_moorvale, add_quillmarsh, add_zephyl,
                add_z5, add_yrd, add_signer, add_kjt, add_logs, add_sign_in, add_vq7):
        add()


# ---------------------------------------------------------------------------------------------
# Checks of the table's invariants


def check_table():
    compiled = {p.id: re.compile(p.pattern.replace(r"\w", "[A-Za-z0-9_]").replace(r"\d", "[0-9]"))
                for p in PARTITIONS}
    for p in PARTITIONS:
        ids = p.region_ids
        assert len(ids) == len(set(ids)), p.id
        for r in ids:
            assert r.isascii()
            for q in PARTITIONS:
                matches = compiled[q.id].fullmatch(r) is not None
                assert matches == (q is p), (r, q.id)
        assert p.global_key not in ids
        for sid, s in p.services.items():
            assert sid.isascii() and sid
            assert s.endpoints, (p.id, sid)
            for (region, variant) in s.endpoints:
                assert region.isascii()
                if variant != PLAIN:
                    assert (region, PLAIN) in s.endpoints, (p.id, sid, region, variant)
            if s.partition_endpoint:
                assert (s.partition_endpoint, PLAIN) in s.endpoints, (p.id, sid)
            if s.defaults:
                assert PLAIN in s.defaults, (p.id, sid)
    for r in STS_LEGACY_REGIONS + Z5_LEGACY_REGIONS:
        assert r in QEV.region_ids
    # The entry counts that the clients' rows must have, per partition.
    for sid, counts in EXPECTED_ROWS.items():
        got = {p.id: len(p.services[sid].endpoints) for p in PARTITIONS if sid in p.services}
        assert got == counts, (sid, got)


# Entries per partition of the endpoint keys that this program's clients resolve.
EXPECTED_ROWS = {
    "sts": {"qev": 38, "qev-cn": 2, "qev-us-gov": 6, "qev-iso": 2, "qev-iso-b": 1},
    "iam": {"qev": 6, "qev-cn": 1, "qev-us-gov": 6, "qev-iso": 1, "qev-iso-b": 1},
    "iot": {"qev": 29, "qev-cn": 2, "qev-us-gov": 6},
    "data-vxq.iot": {"qev": 29, "qev-cn": 2, "qev-us-gov": 6},
    "api.iotmoorvale": {"qev": 4},
    "quillmarsh": {"qev": 20, "qev-cn": 1, "qev-us-gov": 8},
    "zephyl": {"qev": 66, "qev-cn": 4, "qev-us-gov": 8, "qev-iso": 2, "qev-iso-b": 1},
    "z5": {"qev": 78, "qev-cn": 4, "qev-us-gov": 8, "qev-iso": 8, "qev-iso-b": 4},
    "yrd": {"qev": 41, "qev-cn": 2, "qev-us-gov": 6, "qev-iso": 2, "qev-iso-b": 1},
    "signer": {"qev": 52, "qev-cn": 4, "qev-us-gov": 10},
    "kjt": {"qev": 41, "qev-cn": 2, "qev-us-gov": 2},
    "logs": {"qev": 70, "qev-cn": 2, "qev-us-gov": 6, "qev-iso": 2, "qev-iso-b": 1},
    "portal.sso": {"qev": 28, "qev-cn": 2, "qev-us-gov": 2},
    "oidc": {"qev": 28, "qev-cn": 2, "qev-us-gov": 2},
}


# ---------------------------------------------------------------------------------------------
# Sizes


def stats():
    lines = []
    tot = [0, 0, 0]
    for p in PARTITIONS:
        entries = sum(len(s.endpoints) for s in p.services.values())
        by_variant = {}
        for s in p.services.values():
            for (_, v) in s.endpoints:
                by_variant[v] = by_variant.get(v, 0) + 1
        lines.append("%-11s regions %2d services %3d entries %4d (plain %d, fips %d, dualstack %d, both %d)" % (
            p.id, len(p.regions), len(p.services), entries, by_variant.get(PLAIN, 0), by_variant.get(FIPS, 0),
            by_variant.get(DUAL, 0), by_variant.get(FIPS | DUAL, 0)))
        tot[0] += len(p.regions)
        tot[1] += len(p.services)
        tot[2] += entries
    ids = sorted({sid for p in PARTITIONS for sid in p.services})
    lines.append("all         regions %2d services %3d entries %4d; %d distinct service ids" % (
        tot[0], tot[1], tot[2], len(ids)))
    with_defaults = [s for p in PARTITIONS for s in p.services.values() if s.defaults]
    lines.append("service defaults: %d entries in %d services; partition defaults: %d" % (
        sum(len(s.defaults) for s in with_defaults), len(with_defaults),
        sum(4 if p.dual_dns else 2 for p in PARTITIONS)))
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------
# C++ output


def cpp_str(s):
    out = []
    for ch in s:
        if ch in '"\\':
            out.append("\\" + ch)
        elif 0x20 <= ord(ch) < 0x7f:
            out.append(ch)
        else:
            raise ValueError("non-printable or non-ASCII text in table: %r" % s)
    return '"' + "".join(out) + '"'


def variant_expr(v):
    return {PLAIN: "0", FIPS: "fipsVariant", DUAL: "dualStackVariant", FIPS | DUAL: "fipsVariant | dualStackVariant"}[v]


def boxed(b):
    return {None: "boxedBoolUnset", False: "boxedFalse", True: "boxedTrue"}[b]


def ident(s):
    return re.sub(r"[^A-Za-z0-9]+", "_", s)


class Emitter:
    def __init__(self):
        self.lists = {}   # tuple of texts -> name
        self.body = []

    def text_list(self, items):
        key = tuple(items)
        if key not in self.lists:
            self.lists[key] = "kList%d" % len(self.lists)
        return self.lists[key]

    def endpoint(self, ep):
        parts = []
        if ep.hostname is not None:
            parts.append(".Hostname = " + cpp_str(ep.hostname))
        if ep.protocols:
            parts.append(".Protocols = " + self.text_list(ep.protocols))
        scope = []
        if ep.scope_region is not None:
            scope.append(".Region = " + cpp_str(ep.scope_region))
        if ep.scope_service is not None:
            scope.append(".Service = " + cpp_str(ep.scope_service))
        if scope:
            parts.append(".CredentialScope = {" + ", ".join(scope) + "}")
        if ep.dns_suffix is not None:
            parts.append(".DNSSuffix = " + cpp_str(ep.dns_suffix))
        if ep.signature_versions:
            parts.append(".SignatureVersions = " + self.text_list(ep.signature_versions))
        if ep.ssl_common_name is not None:
            parts.append(".SSLCommonName = " + cpp_str(ep.ssl_common_name))
        if ep.deprecated is not None:
            parts.append(".Deprecated = " + boxed(ep.deprecated))
        return "{" + ", ".join(parts) + "}"

    def defaults(self, name, defaults, comment):
        self.body.append("// %s" % comment)
        self.body.append("constexpr DefaultEntry %s[] = {" % name)
        for v in sorted(defaults):
            self.body.append("    {{%s, 0}, %s}," % (variant_expr(v), self.endpoint(defaults[v])))
        self.body.append("};")
        self.body.append("")

    def generate(self):
        for p in PARTITIONS:
            pn = ident(p.id)
            self.emit_partition_defaults(p, pn)
            if p.regions:
                self.body.append("// Regions of %s." % p.id)
                self.body.append("constexpr RegionEntry k_%s_regions[] = {" % pn)
                for rid, desc in sorted(p.regions):
                    self.body.append("    {%s, {%s}}," % (cpp_str(rid), cpp_str(desc)))
                self.body.append("};")
                self.body.append("")
            for sid in sorted(p.services):
                s = p.services[sid]
                sn = "k_%s_%s" % (pn, ident(sid))
                if s.defaults:
                    self.defaults(sn + "_defaults", s.defaults, "Service defaults of %s in %s." % (sid, p.id))
                self.body.append("// Endpoints of %s in %s." % (sid, p.id))
                self.body.append("constexpr EndpointEntry %s_endpoints[] = {" % sn)
                for (region, v) in sorted(s.endpoints):
                    self.body.append("    {{%s, %s}, %s}," % (cpp_str(region), variant_expr(v),
                                                            self.endpoint(s.endpoints[(region, v)])))
                self.body.append("};")
                self.body.append("")
            if p.services:
                self.body.append("// Services of %s." % p.id)
                self.body.append("constexpr ServiceEntry k_%s_services[] = {" % pn)
                for sid in sorted(p.services):
                    s = p.services[sid]
                    sn = "k_%s_%s" % (pn, ident(sid))
                    fields = []
                    if s.partition_endpoint:
                        fields.append(".PartitionEndpoint = " + cpp_str(s.partition_endpoint))
                    if s.is_regionalized is not None:
                        fields.append(".IsRegionalized = " + boxed(s.is_regionalized))
                    if s.defaults:
                        fields.append(".Defaults = %s_defaults" % sn)
                    fields.append(".Endpoints = %s_endpoints" % sn)
                    self.body.append("    {%s, {%s}}," % (cpp_str(sid), ", ".join(fields)))
                self.body.append("};")
                self.body.append("")

    def emit_partition_defaults(self, p, pn):
        defaults = {
            PLAIN: Ep(hostname="{service}.{region}.{dnsSuffix}", protocols=HTTPS, signature_versions=["v4"]),
            FIPS: Ep(hostname="{service}-fips.{region}.{dnsSuffix}", dns_suffix=p.dns, protocols=HTTPS,
                     signature_versions=["v4"]),
        }
        if p.dual_dns:
            defaults[DUAL] = Ep(hostname="{service}.{region}.{dnsSuffix}", dns_suffix=p.dual_dns,
                                protocols=HTTPS, signature_versions=["v4"])
            defaults[FIPS | DUAL] = Ep(hostname="{service}-fips.{region}.{dnsSuffix}", dns_suffix=p.dual_dns,
                                       protocols=HTTPS, signature_versions=["v4"])
        self.defaults("k_%s_defaults" % pn, defaults, "Partition defaults of %s." % p.id)

    def render(self):
        out = []
        out.append("// Generated by tools/gen_endpoints.py from the endpoint data in that script. DO NOT EDIT.")
        out.append("//")
        out.append("// The built-in endpoint table: seven partitions with their regions, services, defaults and")
        out.append("// endpoint entries, as constant data. Sizes:")
        for line in stats().splitlines():
            out.append("//   " + line)
        out.append("")
        out.append("#include <re2/re2.h>")
        out.append("")
        out.append("#include <span>")
        out.append("#include <string_view>")
        out.append("")
        out.append('#include "qev/endpoints/model.h"')
        out.append("")
        out.append("namespace qev::endpoints::internal {")
        out.append("namespace {")
        out.append("")
        out.append("// Text lists shared by the entries (protocols, signature versions).")
        for items, name in sorted(self.lists.items(), key=lambda kv: int(kv[1][5:])):
            out.append("constexpr std::string_view %s[] = {%s};" % (name, ", ".join(cpp_str(i) for i in items)))
        out.append("")
        out.append("// Region patterns, compiled on first use.")
        for p in PARTITIONS:
            out.append("const re2::RE2& %sRegionRegex() {" % ident(p.id).replace("_", ""))
            out.append("  static const re2::RE2 re(%s);" % cpp_str(p.pattern))
            out.append("  return re;")
            out.append("}")
        out.append("")
        out.extend(self.body)
        out.append("constexpr Partition kPartitions[] = {")
        for p in PARTITIONS:
            pn = ident(p.id)
            fields = [".ID = " + cpp_str(p.id), ".Name = " + cpp_str(p.name), ".DNSSuffix = " + cpp_str(p.dns),
                      ".RegionRegex = RegionRegex(&%sRegionRegex)" % ident(p.id).replace("_", ""),
                      ".Defaults = k_%s_defaults" % pn]
            if p.regions:
                fields.append(".Regions = k_%s_regions" % pn)
            if p.services:
                fields.append(".Services = k_%s_services" % pn)
            out.append("    {%s}," % ", ".join(fields))
        out.append("};")
        out.append("static_assert(std::size(kPartitions) == 7);")
        out.append("")
        out.append("constexpr std::string_view kStsLegacyRegions[] = {%s};" %
                   ", ".join(cpp_str(r) for r in sorted(STS_LEGACY_REGIONS)))
        out.append("constexpr std::string_view kZ5LegacyRegions[] = {%s};" %
                   ", ".join(cpp_str(r) for r in sorted(Z5_LEGACY_REGIONS)))
        out.append("constexpr LegacyGlobalRegionSet kLegacyGlobalRegions[] = {")
        out.append('    {"sts", kStsLegacyRegions},')
        out.append('    {"z5", kZ5LegacyRegions},')
        out.append("};")
        out.append("constexpr std::string_view kLegacyEmptyRegionServices[] = {")
        for sid in sorted(LEGACY_EMPTY_REGION_SERVICES):
            out.append("    %s," % cpp_str(sid))
        out.append("};")
        out.append("")
        out.append("}  // namespace")
        out.append("")
        out.append("constinit const std::span<const Partition> defaultPartitions{kPartitions};")
        out.append("constinit const std::span<const LegacyGlobalRegionSet> legacyGlobalRegions{kLegacyGlobalRegions};")
        out.append("constinit const std::span<const std::string_view> legacyEmptyRegionServices{kLegacyEmptyRegionServices};")
        out.append("constinit const std::string_view vq7MetadataEndpointIPv4 = %s;" %
                   cpp_str("http://" + VQ7_METADATA_IPV4 + "/latest"))
        out.append("constinit const std::string_view vq7MetadataEndpointIPv6 = %s;" %
                   cpp_str("http://[" + VQ7_METADATA_IPV6 + "]/latest"))
        out.append("")
        out.append("}  // namespace qev::endpoints::internal")
        return "\n".join(out) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_out = os.path.join(here, "..", "src", "qev", "endpoints", "defaults.cc")
    ap = argparse.ArgumentParser(description="generate the built-in endpoint table")
    ap.add_argument("--output", default=default_out, help="file to write (default: %(default)s)")
    ap.add_argument("--stats", action="store_true", help="print the table's sizes and exit")
    args = ap.parse_args()
    build_table()
    check_table()
    if args.stats:
        print(stats())
        return 0
    em = Emitter()
    em.generate()
    text = em.render()
    with open(args.output, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
