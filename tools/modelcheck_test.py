#!/usr/bin/env python3
"""Tests of tools/modelcheck.py: the three dialects of the reference tables read alike, a model
that matches them has no difference, and each kind of transcription slip is reported."""

import io
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import modelcheck  # noqa: E402

# One service written in the three dialects, split over three documents.
DOC_A = """# Things

**`CreateThingInput`**: input of operation `CreateThing`; checked by `Validate`

| Member | Type | Wire | Rules |
|---|---|---|---|
| `Tags` | list of `Tag` | body "tags" | nested check |
| `ThingName` | text | path label "thingName" | required, min length 1 |
| `Principal` | text | header "x-prvo-principal" | required |

**`CreateThingOutput`**: output of operation `CreateThing`; no `Validate`

| Member | Type | Wire | Rules |
|---|---|---|---|
| `ThingQrn` | text | body "thingQrn" |  |
| `Key` | text | body "PrivateKey" | sensitive |

| Exception | Error code in the error table | Members |
|---|---|---|
| `CertificateStateException` | "CertificateStateException" | `Message_`: text, body "message" |
"""

DOC_B = """# Lists

**`ListThingsInput`**: input of `ListThings`; no body; checked by `Validate`.

| Member | Wire name | Type | Place | Rules |
|---|---|---|---|---|
| `MaxResults` | "maxResults" | integer | query | min value 1 |
| `NextToken` | "nextToken" | string | query |  |
| `Kind` | "kind" | string | query | required; min length 1; enum `ThingKind` |

**`ListThingsOutput`**: output of `ListThings`; no `Validate`.

| Member | Wire name | Type | Place | Rules |
|---|---|---|---|---|
| `NextToken` | "nextToken" | string | body |  |
| `Ratio` | "ratio" | double | body | min value 1.1 |

**`DeleteConflictException`**: service exception; no `Validate`.

| Member | Wire name | Type | Place | Rules |
|---|---|---|---|---|
| `RespMetadata` | (none) | `ResponseMetadata` | not on the wire | |
| `Message_` | "message" | string | body |  |
"""

DOC_C = """# Tags

**`Tag`**: held by `CreateThingInput.Tags`; has `Validate`.

| Member | Value | Wire | Checks |
|---|---|---|---|
| `Key` | text | "Key" | required; at least 1 byte |
| `Values` | map of text to list of text | "values" |  |

# Operations

| Operation | Method | Path template | Output | Paging (input / output / limit) |
|---|---|---|---|---|
| `CreateThing` | POST | "/things/{thingName}" | decoded | - |
| `ListThings` | GET | "/things" | decoded | "nextToken" / "nextToken" / "maxResults" |

- `ListThings`: "This operation, ListThings, has been deprecated"
"""

MODEL = """service Demo namespace=demo protocol=rest-json id="Demo" api-version="1" endpoint-key="demo" signing-name="demo" json-version="" target-prefix=""
operation CreateThing POST "/things/{thingName}" body=decoded
operation ListThings GET "/things" paged body=decoded deprecated
paginator ListThings input=nextToken output=nextToken limit=maxResults
error CertificateStateException CertificateStateException
error DeleteConflictException DeleteConflictException
record CreateThingInput input op=CreateThing validate
member Tags list<Tag> body "tags" nested
member ThingName string uri "thingName" required
member Principal string header "x-prvo-principal" required
record CreateThingOutput output op=CreateThing no-validate
member ThingQrn string body "thingQrn"
member Key string body "PrivateKey" sensitive
record ListThingsInput input op=ListThings nopayload validate
member MaxResults integer querystring "maxResults" min=1
member NextToken string querystring "nextToken"
member Kind string querystring "kind" required min=1 enum=ThingKind
record ListThingsOutput output op=ListThings no-validate
member NextToken string body "nextToken"
member Ratio double body "ratio" min=1.1
record Tag nested validate
member Key string body "Key" required min=1
member Values map<list<string>> body "values"
record CertificateStateException exception no-validate
member Message_ string body "message"
record DeleteConflictException exception no-validate
member Message_ string body "message"
"""


class ModelCheck(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.docs = []
        for name, text in (("a.md", DOC_A), ("b.md", DOC_B), ("c.md", DOC_C)):
            path = os.path.join(self.dir.name, name)
            with open(path, "w") as f:
                f.write(text)
            self.docs.append(path)

    def tearDown(self):
        self.dir.cleanup()

    def check(self, model_text, extra=()):
        path = os.path.join(self.dir.name, "demo.model")
        with open(path, "w") as f:
            f.write(model_text)
        out = io.StringIO()
        with redirect_stdout(out):
            rc = modelcheck.main(["--model", path, *extra, *self.docs])
        return rc, out.getvalue()

    def test_a_faithful_model_has_no_difference(self):
        rc, out = self.check(MODEL)
        self.assertEqual(rc, 0, out)
        self.assertIn("0 difference(s); 7 records and 2 operations", out)

    def test_the_draft_of_the_tables_is_the_model(self):
        out = io.StringIO()
        with redirect_stdout(out):
            modelcheck.main(["--draft", *self.docs])
        rc, text = self.check(MODEL.split("\n")[0] + "\n" + out.getvalue().replace(
            'operation ListThings GET "/things" paged body=decoded',
            'operation ListThings GET "/things" paged body=decoded deprecated'))
        self.assertEqual(rc, 0, text)

    def test_each_slip_is_reported(self):
        cases = [
            ('"thingQrn"', '"thingqrn"', "CreateThingOutput.ThingQrn: wire name 'thingqrn'"),
            ("uri \"thingName\"", "querystring \"thingName\"", "place querystring"),
            ("min=1.1", "min=1", "ListThingsOutput.Ratio: rules [min=1]"),
            (" sensitive\n", "\n", "CreateThingOutput.Key: rules []"),
            ("enum=ThingKind", "enum=Kind", "rules [enum=Kind min=1 required]"),
            ("map<list<string>>", "map<string>", "Tag.Values: type map<string>"),
            ("POST \"/things/{thingName}\"", "PUT \"/things/{thingName}\"", "method PUT"),
            (" deprecated\n", "\n", "ListThings: deprecated False"),
            ("limit=maxResults", "limit=pageSize", "ListThings: paging"),
            ("member NextToken string querystring \"nextToken\"\n", "",
             "ListThingsInput: members"),
            ("error CertificateStateException CertificateStateException\n", "",
             "error code CertificateStateException is not in the error-code table"),
        ]
        for old, new, want in cases:
            with self.subTest(want=want):
                self.assertIn(old, MODEL)
                rc, out = self.check(MODEL.replace(old, new, 1))
                self.assertEqual(rc, 1, out)
                self.assertIn(want, out)

    def test_interface_order(self):
        iface = os.path.join(self.dir.name, "interface.h")
        forms = ["CreateThing", "CreateThingRequest", "CreateThingWithContext", "ListThings",
                 "ListThingsPages", "ListThingsPagesWithContext", "ListThingsRequest",
                 "ListThingsWithContext"]
        for order, want_rc in ((forms, 0), (forms[1:] + forms[:1], 1)):
            with open(iface, "w") as f:
                f.write("class DemoAPI {\n  virtual ~DemoAPI() = default;\n")
                for name in order:
                    f.write(f"  virtual int {name}(int input) const = 0;\n")
                f.write("};\n")
            rc, out = self.check(MODEL, ["--interface", iface])
            self.assertEqual(rc, want_rc, out)


if __name__ == "__main__":
    unittest.main()
