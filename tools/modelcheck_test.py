#!/usr/bin/env python3
"""Tests of tools/modelcheck.py and its package tools/transcription: the dialects of the
reference documents read alike, a model that matches them has no difference, each kind of
transcription slip is reported, and so are documents that disagree with each other; a dialect
added to the table is read through its interface."""

import io
import os
import sys
import tempfile
import unittest
import unittest.mock
from contextlib import redirect_stderr, redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import modelcheck  # noqa: E402
from transcription import common, reading  # noqa: E402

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


# A second service in the dialects of the record-frame documents: record heads with a colon,
# "Value | Constraints" tables, tables of several records, prose lists of records without
# members, operation tables that name the records, the operation record's and paginator's
# defaults, waiters, the client information and the neighbouring sections' prose lists.
DOC_D = """# Section A.1: Widget records

`CreateWidgetInput`: input of `CreateWidget`; has `Validate`.

| Member | Value | Constraints |
|---|---|---|
| `Name` | text | required; length at least 1 |
| `Size` | integer | value at least 3600 |
| `Kind` | text | enumeration `WidgetKind` |
| `Secret` | text | sensitive |
| `Labels` | list of `Label` | each element validated |
| `Ids` | list of text | at least 1 element |
| `Counts` | map of text to integer | |

`ListWidgetsInput`: input of `ListWidgets`; has `Validate`.

| Member | Value | Constraints |
|---|---|---|
| `Marker` | text | length at least 1 |
| `MaxItems` | integer | value at least 1 |

`ListOldWidgetsInput`: input of `ListOldWidgets`; has `Validate`.

| Member | Value | Constraints |
|---|---|---|
| `Marker` | text | length at least 1 |
| `MaxItems` | integer | value at least 1 |

`ListWidgetsResponse`: output of `ListWidgets` and `ListOldWidgets`.

| Member | Value | Constraints |
|---|---|---|
| `IsTruncated` | boolean | |
| `Marker` | text | |
| `Made` | time | |
| `Owner` | `Owner` | required |

`Label`: nested in `CreateWidgetInput` and `TagWidgetInput`; has `Validate`.

| Member | Value | Constraints |
|---|---|---|
| `Key` | text | required |

These records have no members: `CreateWidgetOutput` (output of `CreateWidget`).

`Validate` exists on exactly these records: `CreateWidgetInput`, `Label`, `ListOldWidgetsInput` and `ListWidgetsInput`.
"""

DOC_E = """# Section 0.1: Services of widget shapes

- `CreateWidgetInput`: input record of `CreateWidget` (Section B.1); its `Validate` returns an error. Members named here: `Name` (text, required, min 1), `Labels` (list of `Label`).
- `ListWidgetsResponse`: output record of `ListWidgets` (Section B.1); output record of `ListOldWidgets` (Section B.1); filled by the query decoder; the page walk reads `IsTruncated` and `Marker`. Members named here: `Owner` (record `Owner` (Section B.1), required).

# Section B.1: Widget operations

Input records of the tag operations:

| Record | Operation (Section) | Member | Type | Tag constraints |
|---|---|---|---|---|
| `TagWidgetInput` | `TagWidget` (B.1) | `WidgetName` | text | required, min 1 |
| | | `Labels` | list of `Label` records | required |

`Validate` of these records reports, in this order:

- `TagWidgetInput`: `WidgetName` unset; `WidgetName` empty; `Labels` unset; then the problems of each set element of `Labels`.

Input records of the untag operations:

| Record | Operation (Section) | Members in order: type, tag constraints | `Validate` reports, in this order |
|---|---|---|---|
| `UntagWidgetInput` | `UntagWidget` (B.1) | `WidgetName`: text, required, min 3; `Keys`: list of text, required | `WidgetName` unset; `WidgetName` shorter than 3 bytes; `Keys` unset |

Output records: they have no members and no `Validate`.

| Record | Operation (Section) |
|---|---|
| `TagWidgetOutput` | `TagWidget` (B.1) |
| `UntagWidgetOutput` | `UntagWidget` (B.1) |

`RenameWidgetInput` (input of `RenameWidget`: a new name):

| Member | Type | Tags | `Validate` |
|---|---|---|---|
| `NewName` | text | required, min 1 | required; length at least 1 |
| `Retries` | 64-bit integer | min 1 | value at least 1 |

`DeleteWidgetInput`, the input record of `DeleteWidget` (Section B.1):

| Member | Type | Tag constraints |
|---|---|---|
| `WidgetName` | text | required, min 1 |
| `When` | timestamp | none |

`Validate` reports, in this order: `WidgetName` unset; `WidgetName` empty.

The two output records without members: `RenameWidgetOutput` and `DeleteWidgetOutput`.

| Record | Held by (record, member; Section) | Operations (Section) |
|---|---|---|
| `Owner` | `ListWidgetsResponse`, `Owner` (Section A.1) | `ListWidgets` (B.1) |

`Owner` (no `Validate`):

| Member | Type | Tag constraints |
|---|---|---|
| `Id` | text | min 16 |
| `Seed` | byte list | sensitive |

- Operation record:

| Member | Value |
|---|---|
| `Name` | the operation's name |
| `HTTPMethod` | "POST" |
| `HTTPPath` | "/" |

- Paginator of a paged operation:

| Member | Value |
|---|---|
| `InputTokens` | one entry, "Marker" |
| `OutputTokens` | one entry, "Marker" |
| `LimitToken` | "MaxItems" |
| `TruncationToken` | "IsTruncated" |

- Client information:

| Member | Value |
|---|---|
| `ServiceName` | "widgets" |
| `ServiceID` | "Widgets" |
| `APIVersion` | "2020-01-01" |
| `JSONVersion` | empty |
| `TargetPrefix` | empty |

The provider configures the client for the endpoint key "widgets"; it signs under the signing name "widgets".

| Operation | Input record | Output record | Operation in Section |
|---|---|---|---|
| `RenameWidget` | `RenameWidgetInput` | `RenameWidgetOutput` (empty, body discarded) | B.1 |

| Operation | Input record | Output record | Paged | Records specified in |
|---|---|---|---|---|
| `CreateWidget` | `CreateWidgetInput` | `CreateWidgetOutput` (empty, body discarded) | - | Section A.1 |
| `DeleteWidget` | `DeleteWidgetInput` | `DeleteWidgetOutput` (empty, body discarded) | - | Section B.1 |
| `ListOldWidgets` | `ListOldWidgetsInput` | `ListWidgetsResponse` | yes | Section A.1 |
| `ListWidgets` | `ListWidgetsInput` | `ListWidgetsResponse` | yes | Section A.1 |
| `RenameWidget` | `RenameWidgetInput` | `RenameWidgetOutput` (empty, body discarded) | - | Section B.1 |
| `TagWidget` | `TagWidgetInput` | `TagWidgetOutput` (empty, body discarded) | - | Section B.1 |
| `UntagWidget` | `UntagWidgetInput` | `UntagWidgetOutput` (empty, body discarded) | - | Section B.1 |

| Paged operation | Input members copied (all members, in record order) | List member of each page |
|---|---|---|
| `ListWidgets` | `Marker`, `MaxItems` | `Owner` |

| Waiter | Operation polled | Input record | Members of the input record |
|---|---|---|---|
| `WaitUntilWidgetExists` | `ListWidgets` (Section B.1) | `ListWidgetsInput` | `Marker` |

| Member | `WaitUntilWidgetExists` |
|---|---|
| `MaxAttempts` | 20 |
| `Delay` | a constant delay of 1 second for every attempt |

| Waiter | Order | `State` | `Matcher` | `Expected` |
|---|---|---|---|---|
| `WaitUntilWidgetExists` | 1 | `SuccessWaiterState` | `StatusWaiterMatch` | the integer 200 |
| `WaitUntilWidgetExists` | 2 | `RetryWaiterState` | `ErrorWaiterMatch` | the text "NoSuchEntity" |
"""

MODEL_2 = """service Widgets namespace=widgets protocol=query service-name="widgets" id="Widgets" api-version="2020-01-01" endpoint-key="widgets" signing-name="widgets" json-version="" target-prefix=""
operation CreateWidget POST "/" body=discarded
operation DeleteWidget POST "/" body=discarded
operation ListOldWidgets POST "/" paged body=decoded
operation ListWidgets POST "/" paged body=decoded
operation RenameWidget POST "/" body=discarded
operation TagWidget POST "/" body=discarded
operation UntagWidget POST "/" body=discarded
paginator ListOldWidgets input=Marker output=Marker limit=MaxItems truncation=IsTruncated
paginator ListWidgets input=Marker output=Marker limit=MaxItems truncation=IsTruncated
waiter WidgetExists op=ListWidgets attempts=20 delay=1
acceptor WidgetExists success status expected=200
acceptor WidgetExists retry error expected="NoSuchEntity"
record CreateWidgetInput input op=CreateWidget validate
member Name string body "Name" required min=1
member Size integer body "Size" min=3600
member Kind string body "Kind" enum=WidgetKind
member Secret string body "Secret" sensitive
member Labels list<Label> body "Labels" nested
member Ids list<string> body "Ids" min=1
member Counts map<integer> body "Counts"
record ListWidgetsInput input op=ListWidgets validate
member Marker string body "Marker" min=1
member MaxItems integer body "MaxItems" min=1
record ListOldWidgetsInput input op=ListOldWidgets validate
member Marker string body "Marker" min=1
member MaxItems integer body "MaxItems" min=1
record ListWidgetsResponse output op=ListWidgets,ListOldWidgets no-validate
member IsTruncated boolean body "IsTruncated"
member Marker string body "Marker"
member Made timestamp body "Made"
member Owner Owner body "Owner" required
record Label nested validate
member Key string body "Key" required
record CreateWidgetOutput output op=CreateWidget no-validate
record TagWidgetInput input op=TagWidget validate
member WidgetName string body "WidgetName" required min=1
member Labels list<Label> body "Labels" required nested
record UntagWidgetInput input op=UntagWidget validate
member WidgetName string body "WidgetName" required min=3
member Keys list<string> body "Keys" required
record TagWidgetOutput output op=TagWidget no-validate
record UntagWidgetOutput output op=UntagWidget no-validate
record RenameWidgetInput input op=RenameWidget validate
member NewName string body "NewName" required min=1
member Retries integer body "Retries" min=1
record DeleteWidgetInput input op=DeleteWidget validate
member WidgetName string body "WidgetName" required min=1
member When timestamp body "When"
record RenameWidgetOutput output op=RenameWidget no-validate
record DeleteWidgetOutput output op=DeleteWidget no-validate
record Owner nested no-validate
member Id string body "Id" min=16
member Seed blob body "Seed" sensitive
"""


# One small service in the dialects of the data-plane documents ("Record `X` (...):" heads,
# "Place and wire name" columns, rules in words, an operation table with records, an error-code
# table, the paginator in prose, a table of checks) ...
DOC_F = """# Gadgets

Client information:

| Member | Value |
|---|---|
| `ServiceName` | "data.gadgets" |
| `ServiceID` | "Gadget Data" |
| `APIVersion` | "2021-01-01" |
| `JSONVersion` | empty |
| `TargetPrefix` | empty |

It is made with the endpoint key "data.gadgets" and signs under the signing name "gadgetdata".

| Error code in `exceptionFromCode` | Exception record |
|---|---|
| "BusyException" | `BusyException` |

Record `SendInput` (input of `Send`; payload member `Payload`):

| Member | Type | Place and wire name | Rules |
|---|---|---|---|
| `Expiry` | 64-bit integer ("long") | query key "expiry" | decimal text |
| `Payload` | byte list | the request body (wire name "payload") | sent as given |
| `Props` | text | header "x-props" | marked "suppressedJSONValue": a JSON value carried as text; sent base64-encoded |
| `Topic` | text | path label "topic" | required; minimum length 1 |

Record `SendOutput` (output of `Send`): no members.

Record `ListInput` (input of `List`; marked "nopayload": the request has no body):

| Member | Type | Place and wire name | Rules |
|---|---|---|---|
| `MaxResults` | 64-bit integer ("integer") | query key "maxResults" | minimum value 1 |
| `NextToken` | text | query key "nextToken" | |

Record `ListOutput` (output of `List`; no payload member: the response is a JSON object):

| Member | Type | Place and wire name | Rules |
|---|---|---|---|
| `Items` | list of `Item` | JSON member "items" (array of objects) | |
| `NextToken` | text | JSON member "nextToken" | |

Record `Item` (nested: one element of `Items`; JSON object):

| Member | Type | Place and wire name | Rules |
|---|---|---|---|
| `Kind` | text | JSON member "kind" | enumeration `ItemKind`, not checked |

| Operation | Method | Path template | Input record | Output record | Request body | Response handling |
|---|---|---|---|---|---|---|
| `List` | "GET" | "/items" | `ListInput` | `ListOutput` | none ("nopayload") | JSON body decoded into the output |
| `Send` | "POST" | "/send/{topic}" | `SendInput` | `SendOutput` | the `Payload` bytes | the body is read to its end and discarded |

Only `List` is paged: its paginator has the input token "nextToken", the output token "nextToken", the limit token "maxResults" and no truncation token.

| Record | Checks in order |
|---|---|
| `ListInput` | `MaxResults` set and below 1 |
| `SendInput` | `Topic` absent; `Topic` set and shorter than 1 |

# Not part of the service

Record `Stray` (nested: of another service):

| Member | Type | Place and wire name | Rules |
|---|---|---|---|
| `Name` | text | JSON member "name" | |
"""

MODEL_3 = """service Gadgets namespace=gadgets protocol=rest-json id="Gadget Data" api-version="2021-01-01" endpoint-key="data.gadgets" signing-name="gadgetdata" json-version="" target-prefix="" service-name="data.gadgets" endpoint-resolution=none
operation List GET "/items" paged body=decoded
operation Send POST "/send/{topic}" body=discarded
paginator List input=nextToken output=nextToken limit=maxResults
error BusyException BusyException
record SendInput input op=Send validate payload=Payload
member Expiry long querystring "expiry"
member Payload blob body "payload"
member Props string header "x-props" suppressedJSONValue
member Topic string uri "topic" required min=1
record SendOutput output op=Send no-validate
record ListInput input op=List validate nopayload
member MaxResults integer querystring "maxResults" min=1
member NextToken string querystring "nextToken"
record ListOutput output op=List no-validate
member Items list<Item> body "items"
member NextToken string body "nextToken"
record Item nested no-validate
member Kind string body "kind" enum=ItemKind
record BusyException exception no-validate
member Message_ string body "message"
"""

# ... and in the lower-case dialect of the advisory documents ("`X`, input of `Op`; no body.",
# "`X`: one ...; has `Validate`.", one table for several exception records, the client
# information and the paginator in prose).
DOC_G = """# Suites

Client information: service name "Suites", service id "Suites", API version "2022-02-02".

New asks for the endpoint key "api.suites"; the client's signing name is "suites".

A paginator (`Paginator`): input token "nextToken", output token "nextToken", limit token "maxResults", no truncation token.

| error code | exception record |
|---|---|
| "ValidationException" | `ValidationException` |

| operation | method | path template | input / output | paging, output |
|---|---|---|---|---|
| `ListSuites` | "GET" | "/suites" | `ListSuitesInput` / `ListSuitesOutput` | paged |
| `StopSuite` | "POST" | "/suites/{suiteId}/stop" | `StopSuiteInput` / `StopSuiteOutput` | empty output, body discarded |

`ListSuitesInput`, input of `ListSuites`; no body.

| member | type | wire | rules |
|---|---|---|---|
| `MaxResults` | integer | query key "maxResults" | min value 1 |
| `NextToken` | text | query key "nextToken" | - |

`StopSuiteInput`, input of `StopSuite`; JSON body of the body members.

| member | type | wire | rules |
|---|---|---|---|
| `Device` | `Device` | body member "device" | required |
| `SuiteId` | text | path label "suiteId" | required, min length 12 |

`StopSuiteOutput` has no members; its operation discards the body.

`ListSuitesOutput`, output of `ListSuites`.

| member | type | wire | rules |
|---|---|---|---|
| `NextToken` | text | body member "nextToken" | - |
| `Tags` | map of text to text | body member "tags" | - |

`Device`: one device of a suite: element of nothing else; has `Validate`.

| member | type | wire | rules |
|---|---|---|---|
| `ThingQrn` | text | member "thingQrn" | min length 20 |

Exception records: `ValidationException` and `ConflictException` have the same two members.

| member | type | wire | rules |
|---|---|---|---|
| `RespMetadata` | response metadata (status code and request id) | not in the body; set by the constructor | - |
| `Message_` | text | body member "message" of the JSON error body | min length 1 (declared) |
"""

MODEL_4 = """service Suites namespace=suites protocol=rest-json id="Suites" api-version="2022-02-02" endpoint-key="api.suites" signing-name="suites" json-version="" target-prefix="" service-name="Suites"
operation ListSuites GET "/suites" paged body=decoded
operation StopSuite POST "/suites/{suiteId}/stop" body=discarded
paginator ListSuites input=nextToken output=nextToken limit=maxResults
error ConflictException ConflictException
error ValidationException ValidationException
record ListSuitesInput input op=ListSuites validate nopayload
member MaxResults integer querystring "maxResults" min=1
member NextToken string querystring "nextToken"
record StopSuiteInput input op=StopSuite validate
member Device Device body "device" required nested
member SuiteId string uri "suiteId" required min=12
record StopSuiteOutput output op=StopSuite no-validate
record ListSuitesOutput output op=ListSuites no-validate
member NextToken string body "nextToken"
member Tags map<string> body "tags"
record Device nested validate
member ThingQrn string body "thingQrn" min=20
record ValidationException exception no-validate
member Message_ string body "message" min=1
record ConflictException exception no-validate
member Message_ string body "message" min=1
"""

class DocumentsTest(unittest.TestCase):
    """Writes reference documents and a model into a temporary folder and runs the checker."""

    DOCS = {}  # file name -> text
    MODEL = ""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, docs):
        paths = []
        for name, text in docs.items():
            path = os.path.join(self.dir.name, name)
            with open(path, "w") as f:
                f.write(text)
            paths.append(path)
        return paths

    def run_main(self, args):
        out = io.StringIO()
        with redirect_stdout(out), redirect_stderr(out):
            rc = modelcheck.main(args)
        return rc, out.getvalue()

    def check(self, model_text, docs=None, extra=()):
        paths = self.write(docs or self.DOCS)
        path = os.path.join(self.dir.name, "demo.model")
        with open(path, "w") as f:
            f.write(model_text)
        return self.run_main([*extra, "--model", path, *paths])

    def draft_model(self):
        """The service line of the model and the draft of the documents."""
        _, text = self.run_main(["--draft", *self.write(self.DOCS)])
        return self.MODEL.split("\n")[0] + "\n" + text

    def assertFaithful(self, summary):
        rc, out = self.check(self.MODEL)
        self.assertEqual(rc, 0, out)
        self.assertIn(f"0 difference(s); {summary}", out)

    def assertEachSlipReported(self, cases):
        for old, new, want in cases:
            with self.subTest(want=want):
                self.assertIn(old, self.MODEL)
                rc, out = self.check(self.MODEL.replace(old, new, 1))
                self.assertEqual(rc, 1, out)
                self.assertIn(want, out)


class ModelCheck(DocumentsTest):
    DOCS = {"a.md": DOC_A, "b.md": DOC_B, "c.md": DOC_C}
    MODEL = MODEL

    def test_a_faithful_model_has_no_difference(self):
        self.assertFaithful("7 records and 2 operations")

    def test_the_draft_of_the_tables_is_the_model(self):
        rc, text = self.check(self.draft_model().replace(
            'operation ListThings GET "/things" paged body=decoded',
            'operation ListThings GET "/things" paged body=decoded deprecated'))
        self.assertEqual(rc, 0, text)

    def test_each_slip_is_reported(self):
        self.assertEachSlipReported([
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
        ])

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
            rc, out = self.check(MODEL, extra=["--interface", iface])
            self.assertEqual(rc, want_rc, out)


class RecordFrameDialects(DocumentsTest):
    """The dialects of the record-frame documents, read into the same vocabulary."""

    DOCS = {"d.md": DOC_D, "e.md": DOC_E}
    MODEL = MODEL_2

    def test_a_faithful_model_has_no_difference(self):
        self.assertFaithful("15 records and 7 operations")

    def test_the_draft_of_the_tables_is_the_model(self):
        text = self.draft_model()
        self.assertIn("record ListWidgetsResponse output op=ListOldWidgets,ListWidgets", text)
        self.assertIn('acceptor WidgetExists retry error expected="NoSuchEntity"', text)
        rc, out = self.check(text)
        self.assertEqual(rc, 0, out)

    def test_the_records_given_only_in_prose_are_listed(self):
        rc, out = self.check(MODEL_2, extra=["--prose"])
        self.assertEqual(rc, 0)
        names = [line.split()[1] for line in out.strip().split("\n")]
        self.assertEqual(names, ["CreateWidgetOutput", "RenameWidgetOutput", "DeleteWidgetOutput"])

    def test_each_slip_is_reported(self):
        self.assertEachSlipReported([
            ("op=ListWidgets,ListOldWidgets", "op=ListWidgets",
             "ListWidgetsResponse: op=ListWidgets in the model, ListOldWidgets,ListWidgets here"),
            ("min=3600", "min=360", "CreateWidgetInput.Size: rules [min=360]"),
            ('"Labels" nested\n', '"Labels"\n', "CreateWidgetInput.Labels: rules []"),
            ("map<integer>", "map<string>", "CreateWidgetInput.Counts: type map<string>"),
            ('"Labels" required nested', '"Labels" nested',
             "TagWidgetInput.Labels: rules [] in the model, [required] here"),
            ('"WidgetName" required min=3', '"WidgetName" required min=1',
             "UntagWidgetInput: Validate reports"),
            ("RenameWidget POST \"/\" body=discarded", "RenameWidget POST \"/\" body=decoded",
             "RenameWidget: body=decoded in the model, discarded here"),
            ("operation TagWidget POST", "operation TagWidget GET", "TagWidget: method GET"),
            ("paginator ListWidgets input=Marker output=Marker limit=MaxItems truncation=IsTruncated",
             "paginator ListWidgets input=Marker output=Marker limit=MaxItems",
             "ListWidgets: paging"),
            ("attempts=20", "attempts=2", "WidgetExists: attempts=2 in the model, 20 here"),
            ('expected="NoSuchEntity"', 'expected="NoSuch"', "WidgetExists: acceptors"),
            ('api-version="2020-01-01"', 'api-version="2020"', "service api-version='2020'"),
            ('signing-name="widgets"', 'signing-name="widget"', "service signing-name='widget'"),
            ("member MaxItems integer body \"MaxItems\" min=1\nrecord ListOldWidgetsInput",
             "record ListOldWidgetsInput",
             "ListWidgets: a page walk copies ['Marker'] in the model"),
            (' "Seed" sensitive', ' "Seed"', "Owner.Seed: rules []"),
            ("record Owner nested no-validate", "record Owner nested validate",
             "Owner: Validate mark differs"),
        ])

    def test_documents_that_disagree_are_reported(self):
        cases = [
            (DOC_D, DOC_E.replace("| required, min 1 | required; length at least 1 |",
                                  "| required, min 1 | required |"),
             "RenameWidgetInput.NewName: the Tags say [min=1 required], the `Validate` column"),
            (DOC_D.replace("`CreateWidgetInput`, `Label`, ", "`CreateWidgetInput`, "), DOC_E,
             "Label has no `Validate` here"),
            (DOC_D, DOC_E.replace("`Name` (text, required, min 1)", "`Name` (text, required, min 2)"),
             "CreateWidgetInput.Name: rules [min=1 required] in the model, [min=2 required] here"),
            (DOC_D, DOC_E.replace("| `ListOldWidgets` | `ListOldWidgetsInput` | `ListWidgetsResponse`",
                                  "| `ListOldWidgets` | `ListOldWidgetsInput` | `ListOldWidgetsOutput`"),
             "ListOldWidgetsOutput, the output of ListOldWidgets, has no table"),
        ]
        for doc_d, doc_e, want in cases:
            with self.subTest(want=want):
                rc, out = self.check(MODEL_2, {"d.md": doc_d, "e.md": doc_e})
                self.assertEqual(rc, 1, out)
                self.assertIn(want, out)


class ClientPartDialects(DocumentsTest):
    """The data-plane documents' dialects; the range "doc.md@N-M" leaves a later table out."""

    DOCS = {"f.md": DOC_F}
    MODEL = MODEL_3

    def check(self, model_text, docs=None, extra=()):
        paths = self.write(docs or self.DOCS)
        last = (docs or self.DOCS)["f.md"].split("\n").index("# Not part of the service")
        path = os.path.join(self.dir.name, "demo.model")
        with open(path, "w") as f:
            f.write(model_text)
        return self.run_main([*extra, "--model", path, f"{paths[0]}@1-{last}"])

    def test_a_faithful_model_has_no_difference(self):
        self.assertFaithful("6 records and 2 operations")
        rc, out = self.run_main(["--model", os.path.join(self.dir.name, "demo.model"),
                                 os.path.join(self.dir.name, "f.md")])
        self.assertIn("record Stray is not in the model", out)  # the whole document

    def test_each_slip_is_reported(self):
        self.assertEachSlipReported([
            ("member Expiry long", "member Expiry integer", "SendInput.Expiry: type integer"),
            (' "x-props" suppressedJSONValue', ' "x-props"', "SendInput.Props: rules []"),
            ("validate payload=Payload", "validate", "SendInput: payload None in the model"),
            ("validate nopayload", "validate", "ListInput: no-body mark differs"),
            ("paginator List input=nextToken output=nextToken limit=maxResults",
             "paginator List input=nextToken output=nextToken", "List: paging"),
            ('"/send/{topic}" body=discarded', '"/send/{topic}" body=decoded',
             "Send: body=decoded in the model, discarded here"),
            ('"Gadget Data"', '"Gadgets"', "service id='Gadgets'"),
            ('uri "topic" required min=1', 'uri "topic" min=1', "SendInput: Validate reports"),
            ("error BusyException BusyException\n", "",
             "error code BusyException is not in the error-code table"),
        ])


class AdvisoryDialects(DocumentsTest):
    """The advisory documents' lower-case dialect."""

    DOCS = {"g.md": DOC_G}
    MODEL = MODEL_4

    def test_a_faithful_model_has_no_difference(self):
        self.assertFaithful("7 records and 2 operations")

    def test_each_slip_is_reported(self):
        self.assertEachSlipReported([
            ('member Message_ string body "message" min=1\nrecord ConflictException',
             'member Message_ string body "message"\nrecord ConflictException',
             "ValidationException.Message_: rules []"),
            ("error ConflictException ConflictException\n", "",
             "error code ConflictException is not in the error-code table"),
            ('"device" required nested', '"device" nested', "StopSuiteInput.Device: rules []"),
            ('"thingQrn" min=20', '"thingQrn" min=2', "Device.ThingQrn: rules [min=2]"),
            ("map<string>", "map<integer>", "ListSuitesOutput.Tags: type map<integer>"),
            ("validate nopayload", "validate", "ListSuitesInput: no-body mark differs"),
            ('"/suites" paged', '"/suites/" paged', "ListSuites: path /suites/"),
            ("limit=maxResults", "limit=pageSize", "ListSuites: paging"),
            ('signing-name="suites"', 'signing-name="suite"', "service signing-name='suite'"),
            ('api-version="2022-02-02"', 'api-version="2022"', "service api-version='2022'"),
            ("record StopSuiteOutput output op=StopSuite no-validate\n", "",
             "record StopSuiteOutput is not in the model"),
        ])


# The function-service dialect: head lines of record names, roles from the operation table,
# the service errors over common members, response events, waiters and the client's constants.
DOC_FS = """# Section 1: Things

| Item | Value |
|---|---|
| service name, also the endpoint key passed to the provider | "things" |
| service id | "Things" |
| API version | "2020-01-01" |
| default signing name | "things" |
| protocol | REST-JSON (Section 0.4), no JSON version, no target prefix |

| Member | Value |
|---|---|
| `ServiceName` | "things" |
| `JSONVersion` | empty |

`GetThingInput` and `DeleteThingInput` (two records with the same members; no body)

| Member | Type | Wire | Constraints |
|---|---|---|---|
| `Name` | text | label "Name" | required; min 1 |
| `Age` | integer | query "Age" | min -1 (not in the tag) |

`ThingConfiguration` (no `Validate`): the answer of both.

| Member | Type | Wire | Constraints |
|---|---|---|---|
| `Name` | text | body | tagged min 1, not validated |
| `Segments` | list of `Segment` (Section 1) | body | |

`Segment` (no `Validate`)

| Member | Type | Wire | Constraints |
|---|---|---|---|
| `Size` | long | body | required |

`WatchThingInput` (payload member `Data`; deprecated tag):

| Member | Type | Wire | Constraints |
|---|---|---|---|
| `Data` | bytes | payload | sensitive |
| `Name` | text | label "Name" | required; min 1 |

`WatchThingOutput` (payload: the event stream; no `Validate`):

| Member | Type | Wire | Constraints |
|---|---|---|---|
| `eventStream` | `WatchStream` | none: attached when the request is built | |
| `Code` | integer | status code | |

`PutThingOutput`: no members, no `Validate`.

`PutThingInput`: no members, no `Validate`, no body.

| Operation | Method | Path | Input | Output | Notes |
|---|---|---|---|---|---|
| `GetThing` | GET | "/things/{Name}" | `GetThingInput` | `ThingConfiguration` | paged: Marker -> NextMarker, limit MaxItems |
| `DeleteThing` | DELETE | "/things/{Name}" | `DeleteThingInput` | `ThingConfiguration` (Section 1) | |
| `WatchThing` | POST | "/things/{Name}/watch" | `WatchThingInput` | `WatchThingOutput` | response event stream |
| `PutThing` | PUT | "/things" | `PutThingInput` | `PutThingOutput` | answer body discarded |

| Event type (":event-type" header) | Record | Members |
|---|---|---|
| "Chunk" | `ThingChunk` | `Bytes` (bytes, sensitive): a piece |
| any other name | `WatchUnknownEvent` | `Type` (text), `Message` (the message) |

| Waiter | Input | Operation polled | Pause between attempts | Max attempts |
|---|---|---|---|---|
| `WaitUntilThingReady` | `GetThingInput` | `GetThing` | 2 s | 10 |

| Waiter | # | Matcher | Argument | Expected | State |
|---|---|---|---|---|---|
| `WaitUntilThingReady` | 1 | path | "Name" | "x" | success |
| | 2 | status | | 404 | retry |

| Member | Type | Wire | Meaning |
|---|---|---|---|
| `RespMetadata` | `ResponseMetadata` | none | metadata |
| `Message_` | text, optional | body "Message" or "message", per record (table below) | message |
| `Type` | text, optional | body "Type" | type |

| Record | Members in declared order | Further member's type and wire |
|---|---|---|
| `ThrottledException` | `RespMetadata`, `Message_`, `Retry`, `Type` | `Retry`: text, optional, header "Retry-After", as sent |

| Error code and record | Body key of `Message_` | Further members | Notes |
|---|---|---|---|
| `MissingException` | "Message" | none | |
| `ThrottledException` | "message" | `Retry` | |

# Section 2: Keys

The operations come in two path families:

- the keys themselves, under "/keys": get;
- the attachment of one key to one thing, under "/things/key": put and get.

`KeyInfo`: a key as the service describes it. Output only: no `Validate`.

| Member | Type | Wire | Constraints |
|---|---|---|---|
| `KeyQrn` | text | body | none |
| `KeyId` | text | body | none |
| `Note` | text | body | none |

`GetKeyOutput`: output of `GetKey`.

| Member | Type | Wire | Constraints |
|---|---|---|---|
| `KeyInfo` | record `KeyInfo` | body | none |

`PutThingKeyOutput` and `GetThingKeyOutput`: two records with the same members.

| Member | Type | Wire | Constraints |
|---|---|---|---|
| `KeyQrn` | text | body | none |
| `Name` | text | body | none |

`KeyItem`: one key in a list; no `Validate`.

| Member | Type | Wire | Constraints |
|---|---|---|---|
| `KeyQrn` | text | body | |
| `Alias` | text | body | |

The service declares a minimum length of 1 for `Alias` here; nothing tests it.

Output records and the records nested in them have no `Validate`, and the minimum-length tags (1) that they carry on `KeyId` and the `KeyQrn` of `KeyItem` are never tested on answers.

`GetKeyInput`, `GetThingKeyInput` and `PutThingKeyInput`: no members, no `Validate`, no body.

| Operation | Method | Path | Input | Output | Notes |
|---|---|---|---|---|---|
| `GetKey` | GET | "/keys" | `GetKeyInput` | `GetKeyOutput` | |
| `GetThingKey` | GET | "/things/key" | `GetThingKeyInput` | `GetThingKeyOutput` | |
| `PutThingKey` | PUT | "/things/key" | `PutThingKeyInput` | `PutThingKeyOutput` | |

- Answers are never validated. The service declares as always present every member of `KeyInfo` but `Note`, `KeyInfo` in the one wrapping output and both members of the two attachment outputs, and a minimum length of 1 for `Name` in those two; nothing tests any of it.
"""

MODEL_FS = """service Things namespace=things protocol=rest-json id="Things" api-version="2020-01-01" endpoint-key="things" signing-name="things" json-version="" target-prefix="" service-name="things"
operation DeleteThing DELETE "/things/{Name}" body=decoded
operation GetKey GET "/keys" body=decoded
operation GetThing GET "/things/{Name}" paged body=decoded
operation GetThingKey GET "/things/key" body=decoded
operation PutThing PUT "/things" body=discarded
operation PutThingKey PUT "/things/key" body=decoded
operation WatchThing POST "/things/{Name}/watch" eventstream body=decoded
paginator GetThing input=Marker output=NextMarker limit=MaxItems
waiter ThingReady op=GetThing attempts=10 delay=2
acceptor ThingReady success path argument="Name" expected="x"
acceptor ThingReady retry status expected=404
eventstream WatchStream unknown=WatchUnknownEvent
event WatchStream "Chunk" ThingChunk
error MissingException MissingException
error ThrottledException ThrottledException
record GetThingInput input op=GetThing validate nopayload
member Name string uri "Name" required min=1
member Age integer querystring "Age" validate-min=-1
record DeleteThingInput input op=DeleteThing validate nopayload
member Name string uri "Name" required min=1
member Age integer querystring "Age" validate-min=-1
record ThingConfiguration output op=DeleteThing,GetThing no-validate
member Name string body "Name" min=1
member Segments list<Segment> body "Segments"
record Segment nested no-validate
member Size long body "Size" required
record WatchThingInput input op=WatchThing validate payload=Data deprecated
member Data blob body "Data" sensitive
member Name string uri "Name" required min=1
record WatchThingOutput output op=WatchThing no-validate payload=eventStream
member eventStream eventstream<WatchStream> body "eventStream"
member Code integer statusCode "Code"
record PutThingOutput output op=PutThing no-validate
record PutThingInput input op=PutThing no-validate nopayload
record ThingChunk nested no-validate payload=Bytes
member Bytes blob body "Bytes" sensitive
record MissingException exception no-validate
member Message_ string body "Message"
member Type string body "Type"
record ThrottledException exception no-validate
member Message_ string body "message"
member Retry string header "Retry-After"
member Type string body "Type"
record KeyInfo nested no-validate
member KeyQrn string body "KeyQrn" required
member KeyId string body "KeyId" required min=1
member Note string body "Note"
record GetKeyOutput output op=GetKey no-validate
member KeyInfo KeyInfo body "KeyInfo" required
record PutThingKeyOutput output op=PutThingKey no-validate
member KeyQrn string body "KeyQrn" required
member Name string body "Name" required min=1
record GetThingKeyOutput output op=GetThingKey no-validate
member KeyQrn string body "KeyQrn" required
member Name string body "Name" required min=1
record KeyItem nested no-validate
member KeyQrn string body "KeyQrn" min=1
member Alias string body "Alias" min=1
record GetKeyInput input op=GetKey no-validate nopayload
record GetThingKeyInput input op=GetThingKey no-validate nopayload
record PutThingKeyInput input op=PutThingKey no-validate nopayload
"""


# The definition-kinds dialect: templates over the kinds, the tables of how the kinds differ.
DOC_KINDS = """# Overview

| {Kind} | {segment} | version record | {Items} (entry record) |
|---|---|---|---|
| Core | cores | `CoreDefinitionVersion` | `Cores` (`Core`) |
| Logger | loggers | `LoggerDefinitionVersion` | `Loggers` (`Logger`) |

# Part 1: Client

`Things` is a REST-JSON service; the endpoint key "things" and the signing name "things".

| Field | Value |
|---|---|
| `ServiceName` | "things" |
| `ServiceID` | "Things" |
| `APIVersion` | "2020-01-01" |
| `JSONVersion` | empty |
| `TargetPrefix` | empty |

| Error code | Constructor | Record made |
|---|---|---|
| "BadRequestException" | `newErrorBadRequestException` | `BadRequestException` |

The two exception records have the same members, in this order:

| Member | Type | Wire | Checks |
|---|---|---|---|
| `RespMetadata` | `ResponseMetadata`: status and id | none: set from the response | - |
| `Message_` | text | JSON "Message" | - |

# Part 2: Definitions

| Operation | Method | Path | Input | Output | Response body |
|---|---|---|---|---|---|
| `Get{Kind}Definition` | GET | `/definition/{segment}/{{Kind}DefinitionId}` | `Get{Kind}DefinitionInput` | `Get{Kind}DefinitionOutput` | decoded |
| `Delete{Kind}Definition` | DELETE | "/definition/{segment}/{{Kind}DefinitionId}" | `Delete{Kind}DefinitionInput` | `Delete{Kind}DefinitionOutput` | discarded |

`Get{Kind}DefinitionInput`, the input of `Get{Kind}Definition`. It is marked as having no payload.

| Member | Type | Wire | Checks |
|---|---|---|---|
| `NextToken` (some kinds; place by the table of differences) | text | query "NextToken" | - |
| `{Kind}DefinitionId` | text | path label `{Kind}DefinitionId` | required; length at least 1 |
| `Name` | text | query "Name" | - |
| `Tag` (Core kind only) | text | query "Tag" | - |

`Get{Kind}DefinitionOutput`, the output: a record whose members are exactly those of `Info`.

`Delete{Kind}DefinitionInput`, the input of `Delete{Kind}Definition`:

| Member | Type | Wire | Checks |
|---|---|---|---|
| `{Kind}DefinitionId` | text | path label `{Kind}DefinitionId` | required; length at least 1 |
| `Version` | `{Kind}DefinitionVersion` | JSON "Version" | nested record checked |

`Delete{Kind}DefinitionOutput`: no members.

`Info` and `Other`: one definition.

| Member | Type | Wire | Checks |
|---|---|---|---|
| `Qrn` | text | JSON "Qrn" | - |
| `Entries` | list of text | JSON "Entries" | - |
| `Count` | 64-bit integer | JSON "Count" | - |
| `Z` (in `Other`) | boolean | JSON "Z" | - |

| {Kind} | `NextToken` in `Get{Kind}DefinitionInput` |
|---|---|
| Core | no |
| Logger | yes, last member |

| Record | Core | Logger |
|---|---|---|
| `Get{Kind}DefinitionInput` | `{Kind}DefinitionId`, `Name`, `Tag` | `Name`, `{Kind}DefinitionId`, `NextToken` |

# Part 3: Entries

| {Kind} | version record | {Items} | entry record | JSON key of {Items} |
|---|---|---|---|---|
| Core | `CoreDefinitionVersion` | `Cores` | `Core` | "Cores" |
| Logger | `LoggerDefinitionVersion` | `Loggers` | `Logger` | "loggers" |

`{Kind}DefinitionVersion`: the content of one version.

| Member | Type | Wire | Checks |
|---|---|---|---|
| `{Items}` | list of the kind's entry record | JSON, the key in the table above | each element checked |

`Core` and `Logger`: one entry.

| Member | Type | Wire | Checks |
|---|---|---|---|
| `Id` | text | JSON "Id" | required |
"""

MODEL_KINDS = """service Things namespace=things protocol=rest-json id="Things" api-version="2020-01-01" endpoint-key="things" signing-name="things" json-version="" target-prefix="" service-name="things"

operation DeleteCoreDefinition DELETE "/definition/cores/{CoreDefinitionId}" body=discarded
operation DeleteLoggerDefinition DELETE "/definition/loggers/{LoggerDefinitionId}" body=discarded
operation GetCoreDefinition GET "/definition/cores/{CoreDefinitionId}" body=decoded
operation GetLoggerDefinition GET "/definition/loggers/{LoggerDefinitionId}" body=decoded

error BadRequestException BadRequestException

record BadRequestException exception no-validate
member Message_ string body "Message"

record GetCoreDefinitionInput input op=GetCoreDefinition validate nopayload
member CoreDefinitionId string uri "CoreDefinitionId" required min=1
member Name string querystring "Name"
member Tag string querystring "Tag"

record GetLoggerDefinitionInput input op=GetLoggerDefinition validate nopayload
member Name string querystring "Name"
member LoggerDefinitionId string uri "LoggerDefinitionId" required min=1
member NextToken string querystring "NextToken"

record GetCoreDefinitionOutput output op=GetCoreDefinition no-validate
member Qrn string body "Qrn"
member Entries list<string> body "Entries"
member Count integer body "Count"

record GetLoggerDefinitionOutput output op=GetLoggerDefinition no-validate
member Qrn string body "Qrn"
member Entries list<string> body "Entries"
member Count integer body "Count"

record DeleteCoreDefinitionInput input op=DeleteCoreDefinition validate
member CoreDefinitionId string uri "CoreDefinitionId" required min=1
member Version CoreDefinitionVersion body "Version" nested

record DeleteLoggerDefinitionInput input op=DeleteLoggerDefinition validate
member LoggerDefinitionId string uri "LoggerDefinitionId" required min=1
member Version LoggerDefinitionVersion body "Version" nested

record DeleteCoreDefinitionOutput output op=DeleteCoreDefinition no-validate

record DeleteLoggerDefinitionOutput output op=DeleteLoggerDefinition no-validate

record Info nested no-validate
member Qrn string body "Qrn"
member Entries list<string> body "Entries"
member Count integer body "Count"

record Other nested no-validate
member Qrn string body "Qrn"
member Entries list<string> body "Entries"
member Count integer body "Count"
member Z boolean body "Z"

record CoreDefinitionVersion nested validate
member Cores list<Core> body "Cores" nested

record LoggerDefinitionVersion nested validate
member Loggers list<Logger> body "loggers" nested

record Core nested validate
member Id string body "Id" required

record Logger nested validate
member Id string body "Id" required
"""


class KindsDialect(DocumentsTest):
    DOCS = {"kinds.md": DOC_KINDS}
    MODEL = MODEL_KINDS

    def test_a_faithful_model_has_no_difference(self):
        self.assertFaithful("15 records and 4 operations")

    def test_each_slip_is_reported(self):
        self.assertEachSlipReported([
            ('GET "/definition/loggers/{LoggerDefinitionId}"',
             'GET "/definition/logger/{LoggerDefinitionId}"', "GetLoggerDefinition: path"),
            ('member Name string querystring "Name"\nmember LoggerDefinitionId',
             'member LoggerDefinitionId', "GetLoggerDefinitionInput: members"),
            ('member Tag string querystring "Tag"\n', '',
             "GetCoreDefinitionInput: members"),
            ('member Loggers list<Logger> body "loggers"', 'member Loggers list<Logger> body "Loggers"',
             "LoggerDefinitionVersion.Loggers: wire name"),
            ('uri "LoggerDefinitionId" required min=1\nmember Version',
             'uri "LoggerDefinitionId" required min=1\nmember Version2',
             "DeleteLoggerDefinitionInput: members"),
            ('member Count integer body "Count"\n\nrecord DeleteCore',
             'member Count string body "Count"\n\nrecord DeleteCore',
             "GetLoggerDefinitionOutput.Count: type string"),
            ('record DeleteCoreDefinitionInput input op=DeleteCoreDefinition validate\n',
             'record DeleteCoreDefinitionInput input op=DeleteCoreDefinition validate nopayload\n',
             "DeleteCoreDefinitionInput: no-body mark differs"),
            ('member Message_ string body "Message"', 'member Message_ string body "message"',
             "BadRequestException.Message_: wire name"),
            ('service-name="things"', 'service-name="thing"', "service service-name"),
        ])


class FunctionServiceDialect(DocumentsTest):
    DOCS = {"fs.md": DOC_FS}
    MODEL = MODEL_FS

    def test_a_faithful_model_has_no_difference(self):
        self.assertFaithful("19 records and 7 operations")

    def test_the_draft_holds_what_the_tables_give(self):
        _, text = self.run_main(["--draft", *self.write(self.DOCS)])
        for line in ('service Things namespace=things protocol=rest-json id="Things"',
                     "record ThingConfiguration output op=DeleteThing,GetThing no-validate",
                     'member Age integer querystring "Age" validate-min=-1',
                     "record WatchThingInput input op=WatchThing validate payload=Data deprecated",
                     'member eventStream eventstream<WatchStream> body "eventStream"',
                     'operation WatchThing POST "/things/{Name}/watch" eventstream body=decoded',
                     'acceptor ThingReady retry status expected=404',
                     'event WatchStream "Chunk" ThingChunk',
                     'member Retry string header "Retry-After"',
                     "record PutThingOutput output op=PutThing no-validate"):
            self.assertIn(line, text)

    def test_each_slip_is_reported(self):
        self.assertEachSlipReported([
            ("delay=2", "delay=3", "ThingReady: delay 3 s in the model, 2 s here"),
            ('expected="x"', 'expected="y"', "ThingReady: acceptors"),
            ('"Chunk" ThingChunk', '"Bit" ThingChunk', "event types"),
            ("op=DeleteThing,GetThing", "op=GetThing", "ThingConfiguration: op=GetThing"),
            (" eventstream body", " body", "WatchThing: eventstream False"),
            (' validate-min=-1\nrecord Delete', '\nrecord Delete', "GetThingInput.Age: rules []"),
            (" deprecated\n", "\n", "WatchThingInput: deprecated False"),
            ('api-version="2020-01-01"', 'api-version="2021-01-01"', "service api-version"),
            ('member Message_ string body "Message"', 'member Message_ string body "message"',
             "MissingException.Message_: wire name"),
            ('member Name string body "Name" min=1', 'member Name string body "Name"',
             "ThingConfiguration.Name: rules []"),
            # the payload mark of an output and of an event record
            ("record ThingConfiguration output op=DeleteThing,GetThing no-validate",
             "record ThingConfiguration output op=DeleteThing,GetThing no-validate payload=Name",
             "ThingConfiguration: payload Name in the model, None here"),
            ("record ThingChunk nested no-validate payload=Bytes",
             "record ThingChunk nested no-validate",
             "ThingChunk: payload None in the model, Bytes here"),
        ])

    def test_the_tags_of_answer_records_given_in_prose(self):
        """Each form of the prose: a minimum for the record above, the minimum-length tags
        that the answers carry, the members declared always present ("every member of `R`
        but `X`", "`M` in the one wrapping output", "both members of the two attachment
        outputs"), and a minimum "in those two"."""
        self.assertEachSlipReported([
            ('member KeyId string body "KeyId" required min=1',
             'member KeyId string body "KeyId" min=1',
             "KeyInfo.KeyId: rules [min=1] in the model, [min=1 required] here"),
            ('member Note string body "Note"', 'member Note string body "Note" required',
             "KeyInfo.Note: rules [required] in the model, [] here"),
            ('member KeyInfo KeyInfo body "KeyInfo" required',
             'member KeyInfo KeyInfo body "KeyInfo"', "GetKeyOutput.KeyInfo: rules []"),
            ('member Alias string body "Alias" min=1', 'member Alias string body "Alias" min=2',
             "KeyItem.Alias: rules [min=2] in the model, [min=1] here"),
            ('member KeyQrn string body "KeyQrn" min=1', 'member KeyQrn string body "KeyQrn"',
             "KeyItem.KeyQrn: rules [] in the model, [min=1] here"),
            ('member Name string body "Name" required min=1\nrecord GetThingKeyOutput',
             'member Name string body "Name" required\nrecord GetThingKeyOutput',
             "PutThingKeyOutput.Name: rules [required] in the model, [min=1 required] here"),
        ])

    def test_prose_that_names_no_member_is_an_error(self):
        for old, new, want in (
                ("in the one wrapping output", "in the two wrapping outputs",
                 "'`KeyInfo` in the two wrapping outputs': 1 records, not 2"),
                ("every member of `KeyInfo` but `Note`", "every member of the key",
                 "cannot tell which members 'every member of the key' names"),
                ("carry on `KeyId` and", "carry on `KeyName` and",
                 "'`KeyName`' names no member of this section")):
            with self.subTest(want=want):
                rc, out = self.check(MODEL_FS, {"fs.md": DOC_FS.replace(old, new)})
                self.assertEqual(rc, 2, out)
                self.assertIn(want, out)


# Error codes and the exception records they make, in the forms the documents give them: a
# table of error records listing their members by name over the tables of the members every
# record has and of one record's further members; the list of the further members beside each
# code; a section's shared members given as a list; a table of codes and constructors, and the
# error texts in a table of their own.
DOC_ERR = """# Section 1: Errors

Every error record has no `Validate`. Members of every error record, in declared order:

| Member | Value | Wire | Checks |
|---|---|---|---|
| `RespMetadata` | response metadata (`ResponseMetadata`) | - |  |
| `Message_` | text | "message" |  |

`TakenException` alone has two further members, after these two:

| Member | Value | Wire | Checks |
|---|---|---|---|
| `OwnerQrn` | text | "ownerQrn" |  |
| `OwnerId` | text | "ownerId" |  |

| Error record | Members | Error text |
|---|---|---|
| `BusyException` | `RespMetadata`, `Message_` | "%s: %s" |
| `TakenException` | `RespMetadata`, `Message_`, `OwnerQrn`, `OwnerId` | "%s: %s\\n%s" |

| Error code and exception record | Further members (wire key) | Record in |
|---|---|---|
| `BusyException` | - | Section 1 |
| `TakenException` | `OwnerQrn` ("ownerQrn"), `OwnerId` ("ownerId") | Section 1 |

# Section 2: Data errors

Exception records. Each of the two has the same two members and one behaviour:
- `RespMetadata`: the response metadata; never read from or written to a body.
- `Message_`: optional text, JSON body member "message".

| Error code in `exceptionFromCode` | Exception record |
|---|---|
| "GoneException" | `GoneException` |
| "LostException" | `LostException` |

# Section 3: Other errors

| Error code | Constructor |
|---|---|
| "Slow" | `newErrorSlowException` |
| "Late" | `newErrorLateException` |

**`SlowException`**: exception; no `Validate`

| Member | Type | Wire | Rules |
|---|---|---|---|
| `Message_` | text | body "message" |  |

**`LateException`**: exception; no `Validate`

| Member | Type | Wire | Rules |
|---|---|---|---|
| `Message_` | text | body "message" |  |

| Exception | `Error` |
|---|---|
| `SlowException` | "%s: %s" (code and message) |
| `LateException` | "%s: %s" (code and message) |
"""

MODEL_ERR = """service Errs namespace=errs protocol=rest-json id="Errs" api-version="1" endpoint-key="errs" signing-name="errs" json-version="" target-prefix=""
error BusyException BusyException
error GoneException GoneException
error Late LateException
error LostException LostException
error Slow SlowException
error TakenException TakenException
record BusyException exception no-validate
member Message_ string body "message"
record TakenException exception no-validate
member Message_ string body "message"
member OwnerQrn string body "ownerQrn"
member OwnerId string body "ownerId"
record GoneException exception no-validate
member Message_ string body "message"
record LostException exception no-validate
member Message_ string body "message"
record SlowException exception no-validate
member Message_ string body "message"
record LateException exception no-validate
member Message_ string body "message"
"""


class ErrorCodesAndExceptionMembers(DocumentsTest):
    DOCS = {"err.md": DOC_ERR}
    MODEL = MODEL_ERR

    def test_a_faithful_model_has_no_difference(self):
        self.assertFaithful("6 records and 0 operations")

    def test_each_slip_is_reported(self):
        self.assertEachSlipReported([
            ("error Late LateException\nerror LostException LostException\n"
             "error Slow SlowException",
             "error Late SlowException\nerror LostException LostException\n"
             "error Slow LateException",
             "error code Late makes SlowException in the model, LateException at err.md:"),
            ('member OwnerId string body "ownerId"', 'member OwnerId string body "ownerID"',
             "TakenException.OwnerId: wire name 'ownerID' in the model, 'ownerId' here"),
            ('member OwnerId string body "ownerId"', 'member OwnerId string body "ownerID"',
             "TakenException: further members [('OwnerQrn', 'ownerQrn'), ('OwnerId', "
             "'ownerID')] in the model"),
            ('member OwnerQrn string body "ownerQrn"\n', "",
             "TakenException: members ['Message_', 'OwnerId'] in the model, ['Message_', "
             "'OwnerQrn', 'OwnerId'] here"),
            ('record BusyException exception no-validate\nmember Message_ string body "message"',
             'record BusyException exception no-validate\nmember Message_ string body "msg"',
             "BusyException.Message_: wire name 'msg' in the model, 'message' here"),
            ('record LateException exception no-validate\nmember Message_ string body "message"',
             'record LateException exception no-validate\nmember Message_ string body "message"'
             '\nmember Cause string body "cause"', "LateException: error text form differs"),
            ('record GoneException exception no-validate\nmember Message_ string body "message"',
             'record GoneException exception no-validate\nmember Message_ blob body "message"',
             "GoneException.Message_: type blob in the model, string here"),
        ])



class DialectTable(DocumentsTest):
    """A dialect added to the table is asked first or after the others in table order, keeps one
    reader over all its documents, is finished once, and is named in the messages of a line it
    cannot read."""

    class Marked:
        """A dialect of documents that hold the line "MARKED": each "- `X`" line is a record."""

        DIALECT = "marked"
        readers = []

        @staticmethod
        def claims(lines, first):
            return "MARKED" in lines[first - 1:]

        class Reader:
            def __init__(self, ref):
                self.ref, self.docs, self.finished = ref, [], 0
                DialectTable.Marked.readers.append(self)

            def read(self, lines, first, doc, reading):
                self.docs.append(doc)
                for _, line, where, _ in common.doc_lines(lines, first, doc, reading.deprecated,
                                                           reading):
                    if line.startswith("- `"):
                        r = common.Ref(common.NAME.search(line).group(1), where)
                        r.role = "nested"
                        self.ref.add_record(r)
                    elif line == "BROKEN":
                        {}["no rule"]

            def finish(self):
                self.finished += 1

    def read(self, docs):
        self.Marked.readers = []
        table = [self.Marked] + reading.DIALECTS
        with unittest.mock.patch.object(reading, "DIALECTS", table):
            return reading.read_documents(self.write(docs))

    def test_new_dialect_reads_its_documents(self):
        ref = self.read({"a.md": "# A\n\nMARKED\n\n- `Alpha`\n",
                         "b.md": "# B\n\nMARKED\n\n- `Beta`\n",
                         "c.md": DOC_A})
        self.assertEqual([r.docs for r in self.Marked.readers], [["a.md", "b.md"]])
        self.assertEqual([r.finished for r in self.Marked.readers], [1])
        self.assertEqual(ref.records["Alpha"].where, "a.md:5")
        self.assertEqual(ref.records["Beta"].where, "b.md:5")
        self.assertIn("CreateThingInput", ref.records)

    def test_unreadable_line_names_the_dialect(self):
        with self.assertRaises(ValueError) as e:
            self.read({"a.md": "# A\n\nMARKED\n\n- `Alpha`\nBROKEN\n"})
        self.assertEqual(str(e.exception),
                         "a.md:6: a line the marked dialect cannot read (KeyError: 'no rule')")

class UnreadableDocuments(DocumentsTest):
    """What the script cannot read ends with its place and a message, never a traceback."""

    def test_unreadable_documents_ranges_and_lines(self):
        paths = self.write({"err.md": DOC_ERR, "notes.md": "# Notes\n\nOnly prose here.\n"})
        err, notes = paths
        bad_table = DOC_ERR.replace("| Member | Type | Wire | Rules |",
                                    "| Member | Kind | Where | Rules |", 1)
        bad_place = DOC_ERR.replace('| `Message_` | text | body "message" |  |',
                                    '| `Message_` | text | nowhere "message" |  |', 1)
        bad_report = ("# R\n\n`Thing`: nested in `Box`; has `Validate`.\n\n"
                      "`Validate` reports, in this order: `A` above 900.\n")
        for args, want in (
                ([err + "@5-2"], "err.md@5-2: lines 5 to 2 are not in err.md"),
                ([err + "@9999"], "lines 9999 to the end are not in err.md"),
                ([err + "@x"], "unreadable line range 'x'"),
                ([notes], "notes.md: nothing in it that this script reads"),
                ([self.write({"t.md": bad_table})[0]],
                 "t.md:49: a member table of columns Member | Kind | Where | Rules"),
                ([self.write({"p.md": bad_place})[0]], "p.md:49: unknown place"),
                ([self.write({"r.md": bad_report})[0]],
                 "r.md:5: unreadable report '`A` above 900'")):
            with self.subTest(want=want):
                model = os.path.join(self.dir.name, "m.model")
                with open(model, "w") as f:
                    f.write(MODEL_ERR)
                rc, out = self.run_main(["--model", model, *args])
                self.assertEqual(rc, 2, out)
                self.assertIn(want, out)
                self.assertNotIn("Traceback", out)


# The records of a service that has no client here: heads 'Record `X` (input of "Op"):' and
# "(element of `L`)", "| Member | Type | Wire name | Rules |" tables that name the elements of
# lists, and the one sentence that says which of them has `Validate`.
DOC_HOOK = """# Copies

Record `CopyThingInput` (input of "CopyThing"):

| Member | Type | Wire name | Rules |
|---|---|---|---|
| `Source` | text | "Source" | required |
| `Url` | text | "url" | sensitive (printed as "<sensitive>"); filled by the copy step |
| `Labels` | list of `Label` | "Label", each element named "item" | |

Record `Label` (element of `Labels`):

| Member | Type | Wire name | Rules |
|---|---|---|---|
| `Key` | text | "key" | enumeration `LabelKey`, not checked |

`Validate` exists on `CopyThingInput` only: it reports an absent `Source`.
"""

MODEL_HOOK = """service Copies namespace=copies protocol=query id="Copies" api-version="1" endpoint-key="copies" signing-name="copies" json-version="" target-prefix=""
operation CopyThing POST "/" body=discarded
record CopyThingInput input op=CopyThing validate
member Source string body "Source" required
member Url string body "url" sensitive
member Labels list<Label> body "Label" locationNameList="item"
record CopyThingOutput output op=CopyThing no-validate
record Label nested no-validate
member Key string body "key" enum=LabelKey
"""


class HookRecordsDialect(DocumentsTest):
    DOCS = {"hook.md": DOC_HOOK}
    MODEL = MODEL_HOOK

    def test_only_the_output_the_documents_leave_out_differs(self):
        rc, out = self.check(MODEL_HOOK)
        self.assertIn("record CopyThingOutput is not in the tables (check it by hand)", out)
        self.assertIn("1 difference(s); 2 records and 1 operations in the tables", out)

    def test_each_slip_is_reported(self):
        self.assertEachSlipReported([
            ('locationNameList="item"', 'locationNameList="member"',
             "CopyThingInput.Labels: rules [locationNameList=member] in the model, "
             "[locationNameList=item] here"),
            ("op=CopyThing validate", "op=CopyThing no-validate",
             "CopyThingInput: Validate mark differs"),
            ('"url" sensitive', '"url"', "CopyThingInput.Url: rules []"),
            ("enum=LabelKey", "enum=Key", "Label.Key: rules [enum=Key]"),
        ])


# The token-service dialect: the operation table of methods and paths, tables of several
# records with "Required | Minimum | Other" or "Tags" columns, a record's one sensitive member
# given in prose, and the table of the checks in order.
DOC_TOKEN = """# Tokens

The operations (none is paged, none is deprecated, every output has members):

| Operation | Method and path | Input | Output | Credentials |
|---|---|---|---|---|
| `GetToken` | POST "/" | `GetTokenInput` | `GetTokenOutput` | signed |

Input records, one per operation:

| Record | Member | Type | Required | Minimum | Other |
|---|---|---|---|---|---|
| `GetTokenInput` | `Duration` | integer | | value 900 | |
| | `Name` | text | yes | length 2 | sensitive |
| | `Keys` | list of `Key` | | | |

Output records:

| Record | Member | Type | Tags |
|---|---|---|---|
| `GetTokenOutput` | `Key` | `Key` record | |

Nested records:

| Record | Member | Type | Tags | Used in |
|---|---|---|---|---|
| `Key` | `Qrn` | text | required, minimum length 20; wire name "qrn" | `GetTokenOutput` |
| | `Secret` | text | required | |
| | `Id` | text | | |

Of `Key`, `Secret` alone is sensitive: `Qrn` and `Id` print in full.

| Record | Checks in order |
|---|---|
| `GetTokenInput` | `Duration` at least 900; `Name` required, at least 2; then the elements of `Keys` |
| `Key` | `Qrn` required, at least 20; `Secret` required |
"""

MODEL_TOKEN = """service Tokens namespace=tokens protocol=query id="Tokens" api-version="1" endpoint-key="tokens" signing-name="tokens" json-version="" target-prefix=""
operation GetToken POST "/" body=decoded
record GetTokenInput input op=GetToken validate
member Duration integer body "Duration" min=900
member Name string body "Name" required min=2 sensitive
member Keys list<Key> body "Keys" nested
record GetTokenOutput output op=GetToken no-validate
member Key Key body "Key"
record Key nested validate
member Qrn string body "qrn" required min=20
member Secret string body "Secret" required sensitive
member Id string body "Id"
"""


class TokenServiceDialect(DocumentsTest):
    DOCS = {"token.md": DOC_TOKEN}
    MODEL = MODEL_TOKEN

    def test_a_faithful_model_has_no_difference(self):
        self.assertFaithful("3 records and 1 operations")

    def test_each_slip_is_reported(self):
        self.assertEachSlipReported([
            ('"Secret" required sensitive', '"Secret" required',
             "Key.Secret: rules [required] in the model, [required sensitive] here"),
            ('"Id"', '"Id" sensitive', "Key.Id: rules [sensitive] in the model, [] here"),
            ('"qrn"', '"Qrn"', "Key.Qrn: wire name 'Qrn' in the model, 'qrn' here"),
            ("min=900", "min=90", "GetTokenInput.Duration: rules [min=90]"),
            ("min=900", "min=90", "GetTokenInput: Validate reports"),
            ('POST "/"', 'GET "/"', "GetToken: method GET in the model, POST here"),
            ("record Key nested validate", "record Key nested no-validate",
             "Key: Validate mark differs"),
        ])

    def test_a_difference_the_model_accepts(self):
        """A model's comment names a difference it makes on purpose: the check shows it and
        does not count it; one that the check no longer finds is a difference."""
        accept = ('# modelcheck accepts "Key.Id: rules [sensitive] in the model, [] here": '
                  'an id is a secret here\n')
        slipped = MODEL_TOKEN.replace('"Id"', '"Id" sensitive')
        rc, out = self.check(slipped + accept)
        self.assertEqual(rc, 0, out)
        self.assertIn("accepted by", out)
        self.assertIn("Key.Id: rules [sensitive] in the model, [] here (an id is a secret here)",
                      out)
        rc, out = self.check(MODEL_TOKEN + accept)
        self.assertEqual(rc, 1, out)
        self.assertIn('the accepted difference "Key.Id: rules [sensitive] in the model, [] here"'
                      ' is not found', out)


# The sign-in portal's dialect: the "| Code | Exception |" table, operations with their paging
# in one column, "`X`:" heads over "Location | Wire name | Constraints" and "JSON name | Notes"
# tables, records given in one line of prose, the exceptions' shared members in a list, the
# records with `Validate` in a bullet and "| Record | Context | Tests in order |".
DOC_PORTAL = """# Section 1: Portal client

| Code | Exception |
|---|---|
| "NoSuchException" | `NoSuchException` |

| Operation | Method | Path | Input | Output | Paging (input token, output token, limit) |
|---|---|---|---|---|---|
| `ListRoles` | GET | "/roles" | `ListRolesInput` | `ListRolesOutput` | "nextToken", "nextToken", "maxResults"; no truncation token |
| `Logout` | POST | "/logout" | `LogoutInput` | `LogoutOutput` (no members; the body is discarded) | none |

`New`:
1. Make the client.

# Section 2: Portal records

All inputs have no body: each member travels in the URL query or in a header, as tagged.

`ListRolesInput`:

| Member | Type | Location | Wire name | Constraints |
|---|---|---|---|---|
| `Token` | text | header | "x-token" | required, sensitive |
| `MaxResults` | signed 64-bit integer (tag type "integer") | query | "max_result" | minimum value 1 |

`ListRolesOutput`: `NextToken` (text, "nextToken"), `Roles` (list of `RoleKeys`, "roles").

`RoleKeys`:

| Member | Type | JSON name | Notes |
|---|---|---|---|
| `Expiration` | signed 64-bit integer (tag type "long") | "expiration" | milliseconds since the epoch |
| `Secret` | text | "secret" | sensitive |

`LogoutInput`: `Token` (text; header "x-token"; required, sensitive).

`LogoutOutput`: no members.

Exceptions `NoSuchException`, each with the same two members:
- `RespMetadata`: the response metadata; never read from or written to a body.
- `Message_`: text, JSON name "message".

- `Validate` of `ListRolesInput` and `LogoutInput`: gives none or one error.

| Record | Context | Tests in order |
|---|---|---|
| `ListRolesInput` | "ListRolesInput" | `Token` set; `MaxResults`, when set, at least 1 |
| `LogoutInput` | "LogoutInput" | `Token` set |
"""

MODEL_PORTAL = """service Portal namespace=portal protocol=rest-json id="Portal" api-version="1" endpoint-key="portal" signing-name="portal" json-version="" target-prefix=""
operation ListRoles GET "/roles" paged body=decoded
operation Logout POST "/logout" body=discarded
paginator ListRoles input=nextToken output=nextToken limit=maxResults
error NoSuchException NoSuchException
record ListRolesInput input op=ListRoles nopayload validate
member Token string header "x-token" required sensitive
member MaxResults integer querystring "max_result" min=1
record ListRolesOutput output op=ListRoles no-validate
member NextToken string body "nextToken"
member Roles list<RoleKeys> body "roles"
record RoleKeys nested no-validate
member Expiration long body "expiration"
member Secret string body "secret" sensitive
record LogoutInput input op=Logout nopayload validate
member Token string header "x-token" required sensitive
record LogoutOutput output op=Logout no-validate
record NoSuchException exception no-validate
member Message_ string body "message"
"""


class PortalDialect(DocumentsTest):
    DOCS = {"portal.md": DOC_PORTAL}
    MODEL = MODEL_PORTAL

    def test_a_faithful_model_has_no_difference(self):
        self.assertFaithful("6 records and 2 operations")

    def test_each_slip_is_reported(self):
        self.assertEachSlipReported([
            ('header "x-token" required sensitive\nmember MaxResults',
             'header "x-token" required\nmember MaxResults',
             "ListRolesInput.Token: rules [required] in the model, [required sensitive] here"),
            ('"max_result" min=1', '"max_result" min=2', "ListRolesInput: Validate reports"),
            ("member Expiration long", "member Expiration integer",
             "RoleKeys.Expiration: type integer in the model, long here"),
            ('"secret" sensitive', '"secret"', "RoleKeys.Secret: rules []"),
            ('body "roles"', 'body "Roles"', "ListRolesOutput.Roles: wire name 'Roles'"),
            ("op=ListRoles nopayload validate", "op=ListRoles validate",
             "ListRolesInput: no-body mark differs"),
            ("op=Logout nopayload validate", "op=Logout nopayload no-validate",
             "LogoutInput: Validate mark differs"),
            ('member Message_ string body "message"', 'member Message_ string body "Message"',
             "NoSuchException.Message_: wire name 'Message' in the model, 'message' here"),
            ("limit=maxResults", "limit=max", "ListRoles: paging"),
            ('POST "/logout" body=discarded', 'POST "/logout" body=decoded',
             "Logout: body=decoded in the model, discarded here"),
        ])


# The sign-in token service's dialect: the client's table of fields, the codes listed in prose,
# the operation table of paths with the method in the line before it, heads with the role in
# parentheses before a colon, "JSON key" tables with required and sensitive columns, the
# exceptions' shared members, one exception's own order, the list of the exceptions, the
# inputs' `Validate` and its order.
DOC_OIDC = """# Section 1: Token client

| field | value |
|---|---|
| `ServiceName` | "OIDC" |
| `APIVersion` | "2019-06-10" |

The key under which the client asks for its endpoint (the service's key) is "oidc".

The table holds exactly these 2 codes: "SlowException", "RegionException". Each code maps to the constructor of the exception of the same name.

Operation table. Every operation has a name, the HTTP method "POST", a fixed path and no paginator. No operation has an event stream, or a deprecation note.

| operation | path | input | output | credentials |
|---|---|---|---|---|
| `CreateToken` | "/token" | `CreateTokenInput` | `CreateTokenOutput` | unsigned |

# Section 2: Token records

`CreateTokenInput` (input of `CreateToken`), members in declared order:

| member | type | JSON key | required | sensitive |
|---|---|---|---|---|
| `ClientId` | text | "clientId" | yes | no |
| `Secret` | text | "secret" | yes | yes |
| `Scope` | list of texts | "scope" | no | no |

`CreateTokenOutput` (output of `CreateToken`):

| member | type | JSON key | sensitive |
|---|---|---|---|
| `AccessToken` | text | "accessToken" | yes |
| `ExpiresIn` | integer, shape type "long" (seconds) | "expiresIn" | no |

Exceptions. Two record types, one per error code. One of them has the same members, in this order:

| member | type | JSON key | meaning |
|---|---|---|---|
| `RespMetadata` | `ResponseMetadata` (Section 0): status and request id | no key of its own (JSON tag "-") | set by the constructor |
| `Error_` | text | "error" | the error |
| `Message_` | text | "message" | the message |

`RegionException` has four members, in this order: `RespMetadata`, `Error_`, `Message_`, `Region` (text, "region"); the two shared ones as above.

The two exceptions, in the order of the client's error table: `RegionException` (with `Region`), `SlowException`.

- `Validate` (the one input records only): returns no error or one error.

| input record | required members, in check order |
|---|---|
| `CreateTokenInput` | `ClientId`, `Secret` |
"""

MODEL_OIDC = """service OIDC namespace=oidc protocol=rest-json id="OIDC" api-version="2019-06-10" endpoint-key="oidc" signing-name="oidc" json-version="" target-prefix=""
operation CreateToken POST "/token" body=decoded
error RegionException RegionException
error SlowException SlowException
record CreateTokenInput input op=CreateToken validate
member ClientId string body "clientId" required
member Secret string body "secret" required sensitive
member Scope list<string> body "scope"
record CreateTokenOutput output op=CreateToken no-validate
member AccessToken string body "accessToken" sensitive
member ExpiresIn long body "expiresIn"
record RegionException exception no-validate
member Error_ string body "error"
member Message_ string body "message"
member Region string body "region"
record SlowException exception no-validate
member Error_ string body "error"
member Message_ string body "message"
"""


class SignInTokenDialect(DocumentsTest):
    DOCS = {"oidc.md": DOC_OIDC}
    MODEL = MODEL_OIDC

    def test_a_faithful_model_has_no_difference(self):
        self.assertFaithful("4 records and 1 operations")

    def test_each_slip_is_reported(self):
        self.assertEachSlipReported([
            ('"secret" required sensitive', '"secret" sensitive',
             "CreateTokenInput.Secret: rules [sensitive] in the model, [required sensitive] here"),
            ('"secret" required sensitive', '"secret" sensitive', "CreateTokenInput: Validate "
             "reports [('ClientId', 'required')] by the model"),
            ("member ExpiresIn long", "member ExpiresIn integer",
             "CreateTokenOutput.ExpiresIn: type integer in the model, long here"),
            ('"accessToken" sensitive', '"accessToken"', "CreateTokenOutput.AccessToken: rules []"),
            ('member Region string body "region"', 'member Region string body "Region"',
             "RegionException.Region: wire name 'Region' in the model, 'region' here"),
            ('record SlowException exception no-validate\nmember Error_ string body "error"\n',
             'record SlowException exception no-validate\n',
             "SlowException: members ['Message_'] in the model, ['Error_', 'Message_'] here"),
            ('POST "/token"', 'PUT "/token"', "CreateToken: method PUT in the model, POST here"),
            ('endpoint-key="oidc"', 'endpoint-key="token"', "service endpoint-key='token'"),
            ("op=CreateToken validate", "op=CreateToken no-validate",
             "CreateTokenInput: Validate mark differs"),
        ])


# The edge-runtime v2 management dialect: the operation table with "Paged" and "Response body"
# columns and the paginator in prose.
DOC_RUNTIME = """# Section 1: Operations

- The `Paginator` of every paged operation: input token "nextToken", output token "nextToken", limit token "maxResults", no truncation token.

| Operation | Method | Path template | Paged | Response body |
|---|---|---|---|---|
| `ListParts` | GET | "/parts" | yes | decoded |
| `DropPart` | DELETE | "/parts/{name}" | no | discarded |

"""

MODEL_RUNTIME = """service Runtime namespace=runtime protocol=rest-json id="Runtime" api-version="1" endpoint-key="runtime" signing-name="runtime" json-version="" target-prefix=""
operation DropPart DELETE "/parts/{name}" body=discarded
operation ListParts GET "/parts" paged body=decoded
paginator ListParts input=nextToken output=nextToken limit=maxResults
"""


class RuntimeDialect(DocumentsTest):
    DOCS = {"runtime.md": DOC_RUNTIME}
    MODEL = MODEL_RUNTIME

    def test_a_faithful_model_has_no_difference(self):
        self.assertFaithful("0 records and 2 operations")

    def test_each_slip_is_reported(self):
        self.assertEachSlipReported([
            ("paginator ListParts input=nextToken", "paginator ListParts input=token",
             "ListParts: paging ('token'"),
            ('DELETE "/parts/{name}" body=discarded', 'DELETE "/parts/{name}" body=decoded',
             "DropPart: body=decoded in the model, discarded here"),
        ])


# The systems-manager documents: records in three dialects, errors in tables and prose, the
# operations, the waiter and the client's constants.
DOC_SM1 = """# Section 1.1: Thing records

**`Boom`**: member record, held by `Booms` of `GetThingInput`.

| Member | Type | Constraints and wire form |
|---|---|---|
| `Key` | string | required; min 1; JSON key "key" |
| `Counts` | map of string to integer | - |

Validation: `Key` required; `Key` min 1.

**`GetThingInput`**: input of operation `GetThing`.

| Member | Type | Constraints and wire form |
|---|---|---|
| `Booms` | list of `Boom` | min 1 |
| `MaxResults` | integer | min 5 |
| `NextToken` | string | - |
| `Rows` | list of maps of string to list of string | sensitive |

Validation: `Booms` min 1; `MaxResults` min 5; then each element of `Booms`.

# Section 1.2: Errors

| Record and error code | JSON key of `Message_` |
|---|---|
| `AlreadyThere` | "message" |
"""

DOC_SM2 = """# Section 2.1: More records

`GetThingOutput`: output of the paged operation `GetThing`. Not validated.

| Member | Type | Rules |
|---|---|---|
| `NextToken` | text | |
| `Size` | long | min value 1 |
| `Token` | text | idempotency token; wire name "token" |

`DropThingOutput`: output of the operation `DropThing`. Not validated. No members.

# Section 2.2: Exceptions

The exceptions, each with the members `RespMetadata` and `Message_`: `Gone`, `Full`.

The wire name of `Message_` is "message" in `Gone`, and "Message" in all the others.

| Exception | Member | Type | Rules |
|---|---|---|---|
| `Full` | `RespMetadata` | `ResponseMetadata` | never on the wire |
| | `Limit` | integer | |
| | `Message_` | text | wire name "Message" |
"""

DOC_SM3 = """# Section 0.1: What the operations need of the records

- `Full`: service-error record of the code "Full"; members after `RespMetadata`, in declared order: `Limit` (64-bit integer), `Message_` (JSON key "Message").
- `Gone`: service-error record of the code "Gone"; message key "message"; no further members.
- `GetThingOutput`: output record of `GetThing`, filled from the response body.
- `Boom`: nested record, element of `Booms` of `GetThingInput`; `Validate` checks: `Key` required; `Key` min 1.

# Section 3.1: Drop records

`DropThingInput`, in declared order:

| Member | Type (wire type) | Required | Minimum | Enumeration |
|---|---|---|---|---|
| `Id` | text (string): the thing | yes | 36 bytes | - |
| `Version` | 64-bit integer (long) | no | - | `Kind` |

The checks of `DropThingInput`:

| Step | Member | Problem when | Code | Message, value |
|---|---|---|---|---|
| 1 | `Id` | absent | "ParamRequiredError" | "missing required field" |
| 2 | `Id` | present and under 36 bytes | "ParamMinLenError" | "minimum field size of %v", 36 |

# Section 3.2: Client

The client adds the three JSON-RPC 1.1 protocol steps for the endpoint key "things"; when the
signing name is marked as derived, or is empty, it becomes "things".

| member | value |
|---|---|
| `ServiceName` | "things" |
| `ServiceID` | "Things" |
| `APIVersion` | "2020-01-01" |
| `JSONVersion` | "1.1" |
| `TargetPrefix` | "ThingService" |

- Operations without output: 1 operations have an output record without members: `DropThing`.
- The 4 codes, in name order: "AlreadyThere", "Full", "Gone", "Late".
- Codes whose record keeps the message under the lower-case JSON key "message" (all others use "Message"): `AlreadyThere`, `Gone`.

| Record (= its code) | Wire key of `Message_` | Extra members | `Error` text |
|---|---|---|---|
| `Late` | "Message" | `When`: optional text, wire key "When", wire type "string", minimum length 1 in its tag (never enforced) | "%s: %s\\n%s" |

| Operation | Input record | Output record | Paging (input / output / limit) | What the call does |
|---|---|---|---|---|
| `DropThing` | `DropThingInput` | `DropThingOutput` (empty, body discarded) | - | drops |
| `GetThing` | `GetThingInput` | `GetThingOutput` | NextToken / NextToken / MaxResults | reads |

The waiter sends `GetThing` once per attempt.

| member | value |
|---|---|
| `Name` | "WaitUntilThingThere" |
| `MaxAttempts` | 7 |
| `Delay` | a constant delay: 3 seconds for every attempt |

| order | state | matcher | argument | expected |
|---|---|---|---|---|
| 1 | success (`SuccessWaiterState`) | path (`PathWaiterMatch`) | "Token" | "x" |
| 2 | retry | error (`ErrorWaiterMatch`) | none | "Gone" |
"""

MODEL_SM = """service Things namespace=things protocol=json-rpc id="Things" api-version="2020-01-01" endpoint-key="things" signing-name="things" json-version="1.1" target-prefix="ThingService" service-name="things"
operation DropThing POST "/" body=discarded
operation GetThing POST "/" paged body=decoded
paginator GetThing input=NextToken output=NextToken limit=MaxResults
waiter ThingThere op=GetThing attempts=7 delay=3
acceptor ThingThere success path argument="Token" expected="x"
acceptor ThingThere retry error expected="Gone"
error AlreadyThere AlreadyThere
error Full Full
error Gone Gone
error Late Late
record Boom nested validate
member Key string body "key" required min=1
member Counts map<integer> body "Counts"
record GetThingInput input op=GetThing validate
member Booms list<Boom> body "Booms" min=1 nested
member MaxResults integer body "MaxResults" min=5
member NextToken string body "NextToken"
member Rows list<map<list<string>>> body "Rows" sensitive
record AlreadyThere exception no-validate
member Message_ string body "message"
record GetThingOutput output op=GetThing no-validate
member NextToken string body "NextToken"
member Size long body "Size" min=1
member Token string body "token" idempotency
record DropThingOutput output op=DropThing no-validate
record Gone exception no-validate
member Message_ string body "message"
record Full exception no-validate
member Limit integer body "Limit"
member Message_ string body "Message"
record DropThingInput input op=DropThing validate
member Id string body "Id" required min=36
member Version long body "Version" enum=Kind
record Late exception no-validate
member Message_ string body "Message"
member When string body "When" min=1
"""


class SystemsManagerDialects(DocumentsTest):
    DOCS = {"sm1.md": DOC_SM1, "sm2.md": DOC_SM2, "sm3.md": DOC_SM3}
    MODEL = MODEL_SM

    def test_a_faithful_model_has_no_difference(self):
        self.assertFaithful("9 records and 2 operations")

    def test_the_draft_of_the_tables_is_the_model(self):
        _, draft = self.run_main(["--draft", *self.write(self.DOCS)])
        rc, text = self.check(draft)
        self.assertEqual(rc, 0, text)

    def test_each_slip_is_reported(self):
        self.assertEachSlipReported([
            ('body "key"', 'body "Key"', "Boom.Key: wire name 'Key'"),
            ("map<integer>", "map<long>", "Boom.Counts: type map<long>"),
            (' sensitive\n', '\n', "GetThingInput.Rows: rules []"),
            ("min=5", "min=1", "GetThingInput.MaxResults: rules [min=1]"),
            ('Size long', 'Size integer', "GetThingOutput.Size: type integer"),
            (' idempotency\n', '\n', "GetThingOutput.Token: rules []"),
            ('member Limit integer body "Limit"\n', '', "Full: members"),
            ('record Gone exception no-validate\nmember Message_ string body "message"',
             'record Gone exception no-validate\nmember Message_ string body "Message"',
             "Gone.Message_: wire name 'Message'"),
            ('Version long', 'Version integer', "DropThingInput.Version: type integer"),
            ("required min=36", "min=36", "DropThingInput.Id: rules [min=36]"),
            ("required min=36", "required min=35",
             "DropThingInput: Validate reports [('Id', 'required'), ('Id', 'min 35')]"),
            ('member Booms list<Boom> body "Booms" min=1 nested\n', 'member Booms list<Boom> body "Booms" min=1\n',
             "GetThingInput: Validate reports"),
            ("DropThing POST \"/\" body=discarded", "DropThing POST \"/\" body=decoded",
             "DropThing: body=decoded"),
            ("attempts=7", "attempts=8", "ThingThere: attempts=8"),
            ('expected="Gone"', 'expected="Late"', "ThingThere: acceptors"),
            ('target-prefix="ThingService"', 'target-prefix="Things"', "service target-prefix"),
            ('member When string body "When" min=1\n', '', "Late: members"),
            ("error Late Late\n", "", "error code Late is not in the error-code table"),
        ])

    def test_checks_and_lists_that_disagree_with_the_tables_are_reported(self):
        for old, new, want in (
                ("`Booms` min 1; `MaxResults`", "`MaxResults`", "GetThingInput: Validate reports"),
                ("without members: `DropThing`.", "without members: `GetThing`.",
                 "DropThing: body=discarded in the operation tables, not listed"),
                ("`Limit` (64-bit integer), `Message_`", "`Limit` (text), `Message_`",
                 "Full has the members [('Limit', 'string'"),
                ('`Gone`: service-error record of the code "Gone"; message key "message"',
                 '`Gone`: service-error record of the code "Gone"; message key "Message"',
                 "Gone has the members [('Message_', 'string', 'Message'"),
                ("`GetThingOutput`: output record", "`GetThingOutput`: nested record",
                 "GetThingOutput: role nested here, output at"),
                ("`Key` required; `Key` min 1.\n\n# Section 3.1", "`Key` required.\n\n# Section 3.1",
                 "Boom: Validate reports [('Key', 'required')] here")):
            with self.subTest(want=want):
                docs = {k: v.replace(old, new) for k, v in self.DOCS.items()}
                rc, out = self.check(self.MODEL, docs)
                self.assertEqual(rc, 1, out)
                self.assertIn(want, out)

    def test_a_message_key_that_the_code_list_contradicts_is_reported(self):
        docs = dict(self.DOCS)
        docs["sm3.md"] = docs["sm3.md"].replace("`AlreadyThere`, `Gone`.", "`Gone`.")
        rc, out = self.check(self.MODEL, docs)
        self.assertEqual(rc, 1, out)
        self.assertIn("AlreadyThere keeps its message under 'message'", out)


# The object-storage dialects: member tables with the place in words and with the binding in
# its own column, record heads with the role and the root element in prose, a table of inputs
# with their root elements, the operation table with its extra steps, the paging table with an
# or-expression given below it, the waiters and the events.
DOC_XML_A = """# Part 1: Bucket records

The client sends each operation as a signed REST-XML request.

`PutBinInput`: input of the operation `PutBin` (PUT "/{Bin}"); root element name "PutBinRequest"; payload member `BinConfiguration`. `Validate`: `Bin` required, `Bin` not empty, in that order.

| Member | Kind | Place and wire name | Rules |
|---|---|---|---|
| `Bin` | text | path label "Bin" | required, min length 1 |
| `BinConfiguration` | record `BinConfiguration` | body (payload), element "BinConfiguration", service namespace | - |
| `Meta` | map of text | header map, prefix "x-prv-meta-" | - |

`PutBinOutput`: output of `PutBin`; it has no body member.

| Member | Kind | Place and wire name | Rules |
|---|---|---|---|
| `Expires` | timestamp (RFC 822) | header "Expires" | - |

`BinConfiguration`: the payload member `BinConfiguration` of `PutBinInput`. No checks.

| Member | Kind | Place and wire name | Rules |
|---|---|---|---|
| `Event` | text | element "Event" | - |
| `Events` | list of text | element "Event", flattened | - |
| `Tags` | list of text | element "Tags", items "Tag" | - |

*Empty outputs.* `DropBinOutput` are the outputs of operations whose answer body is discarded.

| Record | Input of the operation | Root element name | Members |
|---|---|---|---|
| `DropBinInput` | `DropBin` (DELETE "/{Bin}") | "DropBinRequest" | `Bin` |

| Member | Kind | Place and wire name | Rules |
|---|---|---|---|
| `Bin` | text | path label "Bin" | required, min length 1 |
"""

DOC_XML_B = """# Part 2: Listing records

`ListBinInput`: input of `ListBin`; request element "ListBinRequest".

| Member | Type | Bound to | Wire name | Rules |
|---|---|---|---|---|
| `Bin` | text | path | "Bin" | required; min 1 |
| `Marker` | text | query | "marker" | |

`ListBinOutput`: output of `ListBin`.

| Member | Type | Bound to | Wire name | Rules |
|---|---|---|---|---|
| `Contents` | list of `Item` | element | "Contents" | flattened |
| `IsTruncated` | boolean | element | "IsTruncated" | |
| `NextMarker` | text | element | "NextMarker" | |

`Item`: an entry of `Contents` of `ListBinOutput`.

| Member | Type | Bound to | Wire name | Rules |
|---|---|---|---|---|
| `Key` | text | element | "Key" | |
| `Stamp` | timestamp | element | "Stamp" | |

`ScanBinInput`: input of `ScanBin`; request element "ScanBinRequest", which carries the service namespace.

| Member | Type | Bound to | Wire name | Rules |
|---|---|---|---|---|
| `Bin` | text | path | "Bin" | required; min 1 |
| `Query` | text | element | — | required |
| `Settings` | record `BinConfiguration` | element | — | service namespace |

`ScanBinOutput`: output of `ScanBin`.

| Member | Type | Bound to | Wire name | Rules |
|---|---|---|---|---|
| `EventStream` | event stream `ScanStream` | none | | |

`RowsEvent`: event record; body member `Payload`.

| Member | Type | Bound to | Wire name | Rules |
|---|---|---|---|---|
| `Payload` | bytes | body | "Payload" | |
"""

DOC_XML_C = """# Part 3: Bin client

| Operation | Method | Path template | Input record | Output record | Extra steps |
|---|---|---|---|---|---|
| DropBin | "DELETE" | "/{Bin}" | `DropBinInput` | `DropBinOutput` | body discarded |
| ListBin | "GET" | "/{Bin}" | `ListBinInput` | `ListBinOutput` | paged |
| PutBin | "PUT" | "/{Bin}" | `PutBinInput` | `PutBinOutput` | discard, MD5, route signer |
| ScanBin | "POST" | "/{Bin}?scan" | `ScanBinInput` | `ScanBinOutput` | event stream |

| operation | input tokens | output tokens | limit token | truncation token |
|---|---|---|---|---|
| ListBin | "Marker" | one or-expression, given below | none | "IsTruncated" |

The output token of ListBin is the JMESPath or-expression "NextMarker || Contents[-1].Key": the marker, else the last key.

| waiter | polled operation | input record | delay | attempts | acceptors, in order |
|---|---|---|---|---|---|
| `WaitUntilBinGone` | ListBin | `ListBinInput` | 5 s | 20 | status 404: success; status 200: retry |

| event name | event record | what its `UnmarshalEvent` keeps |
|---|---|---|
| "Rows" | `RowsEvent` | `Payload`, a copy of the payload bytes |
| any other name | `ScanStreamUnknownEvent` | a copy of the whole message |
"""

MODEL_XML = """service Bin namespace=bin protocol=rest-xml id="Bin" api-version="1" endpoint-key="bin" signing-name="bin" json-version="" target-prefix=""
operation DropBin DELETE "/{Bin}" body=discarded
operation ListBin GET "/{Bin}" paged body=decoded
operation PutBin PUT "/{Bin}" body=discarded contentmd5 signer=unsigned-payload
operation ScanBin POST "/{Bin}?scan" eventstream body=decoded
paginator ListBin input=Marker output="NextMarker || Contents[-1].Key" truncation=IsTruncated
waiter BinGone op=ListBin attempts=20 delay=5
acceptor BinGone success status expected=404
acceptor BinGone retry status expected=200
eventstream ScanStream unknown=ScanStreamUnknownEvent
event ScanStream "Rows" RowsEvent
record PutBinInput input op=PutBin validate payload=BinConfiguration locationName="PutBinRequest"
member Bin string uri "Bin" required min=1
member BinConfiguration BinConfiguration body "BinConfiguration" xmlURI="https://bin.example/doc/"
member Meta map<string> headers "x-prv-meta-"
record PutBinOutput output op=PutBin no-validate
member Expires timestamp header "Expires" ts=rfc822
record BinConfiguration nested no-validate
member Event string body "Event"
member Events list<string> body "Event" flattened
member Tags list<string> body "Tags" locationNameList=Tag
record DropBinInput input op=DropBin validate nopayload locationName="DropBinRequest"
member Bin string uri "Bin" required min=1
record DropBinOutput output op=DropBin no-validate
record ListBinInput input op=ListBin validate nopayload locationName="ListBinRequest"
member Bin string uri "Bin" required min=1
member Marker string querystring "marker"
record ListBinOutput output op=ListBin no-validate
member Contents list<Item> body "Contents" flattened
member IsTruncated boolean body "IsTruncated"
member NextMarker string body "NextMarker"
record Item nested no-validate
member Key string body "Key"
member Stamp timestamp body "Stamp"
record ScanBinInput input op=ScanBin validate locationName="ScanBinRequest" xmlURI="https://bin.example/doc/"
member Bin string uri "Bin" required min=1
member Query string body "Query" required
member Settings BinConfiguration body "Settings" xmlURI="https://bin.example/doc/"
record ScanBinOutput output op=ScanBin no-validate payload=EventStream
member EventStream eventstream<ScanStream> body "EventStream"
record RowsEvent nested no-validate payload=Payload
member Payload blob body "Payload"
"""


class ObjectStorageDialects(DocumentsTest):
    DOCS = {"a.md": DOC_XML_A, "b.md": DOC_XML_B, "c.md": DOC_XML_C}
    MODEL = MODEL_XML

    def test_a_faithful_model_has_no_difference(self):
        self.assertFaithful("11 records and 4 operations")
        self.assertIn("in the model; 4 root elements read", self.check(self.MODEL)[1])

    def test_each_slip_is_reported(self):
        self.assertEachSlipReported([
            (" contentmd5", "", "PutBin: contentmd5 None in the model, True here"),
            (" signer=unsigned-payload", "", "PutBin: signer None in the model"),
            ("body=discarded contentmd5", "body=decoded contentmd5", "PutBin: body"),
            ('output="NextMarker || Contents[-1].Key"', "output=NextMarker", "ListBin: paging"),
            ('member Events list<string> body "Event" flattened',
             'member Events list<string> body "Event"', "BinConfiguration.Events: rules []"),
            ("locationNameList=Tag", "locationNameList=Item", "BinConfiguration.Tags: rules"),
            (' xmlURI="https://bin.example/doc/"', "", "PutBinInput.BinConfiguration: rules []"),
            ("ts=rfc822", "ts=iso8601", "PutBinOutput.Expires: rules [ts=iso8601]"),
            ('member Marker string querystring "marker"',
             'member Marker string querystring "Marker"', "ListBinInput.Marker: wire name"),
            ("delay=5", "delay=2", "BinGone: delay 2 s in the model, 5 s here"),
            ('"Rows" RowsEvent', '"Row" RowsEvent', "event types"),
            ("DropBinInput input op=DropBin validate", "DropBinInput input op=DropBin no-validate",
             "DropBinInput"),
        ])

    def test_each_slip_of_a_root_element_is_reported(self):
        self.assertEachSlipReported([
            ('locationName="ScanBinRequest"', 'locationName="ScanBin"',
             "b.md:25: ScanBinInput: root element 'ScanBin' in the model, 'ScanBinRequest' here"),
            (' locationName="PutBinRequest"', "",
             "a.md:5: PutBinInput: root element 'none' in the model, 'PutBinRequest' here"),
            ('locationName="DropBinRequest"', 'locationName="DropBinRequests"',
             "DropBinInput: root element 'DropBinRequests' in the model, 'DropBinRequest' here"),
            (' xmlURI="https://bin.example/doc/"\nmember Bin', "\nmember Bin",
             "ScanBinInput: root element namespace 'none' in the model, the service namespace "
             "('https://bin.example/doc/') here"),
            ('Request" xmlURI="https://bin.example/doc/"', 'Request" xmlURI="https://bin.example/"',
             "ScanBinInput: root element namespace 'https://bin.example/' in the model"),
            ('locationName="ListBinRequest"',
             'locationName="ListBinRequest" xmlURI="https://bin.example/doc/"',
             "ListBinInput: root element namespace 'https://bin.example/doc/' in the model, none"),
            ("record Item nested no-validate", 'record Item nested no-validate locationName="Item"',
             "Item: root element 'Item' in the model, 'none' here"),
            ('body "Settings" xmlURI="https://bin.example/doc/"',
             'body "Settings" xmlURI="https://bin.example/doc"',
             "the model gives the service namespace as several URIs: "
             "'https://bin.example/doc' on ScanBinInput.Settings (b.md:31), "
             "'https://bin.example/doc/' on PutBinInput.BinConfiguration (a.md:10)"),
        ])


# The record-list dialect: records as bullets of members, a problem table per Part.
DOC_L = """# Gadget client

It speaks JSON-RPC 1.1: every operation is a POST.

| Field | Value |
|---|---|
| service name | "gadget" |
| service id | "Gadget" |
| API version | "2020-01-01" |
| JSON version | "1.1" |
| target prefix | "GadgetService" |
| signing name | given by `New`, or "gadget" |

The endpoints key of the service, passed to the configuration provider, is "gadget".

| Error code | Exception record | Part |
|---|---|---|
| "BusyException" | `BusyException` | 1.2 |

| Operation | Input record | Output record | Notes |
|---|---|---|---|
| `ListGadgets` | `ListGadgetsInput` | `ListGadgetsOutput` | paged |
| `DropGadget` | `DropGadgetInput` | `DropGadgetOutput` | output without members: body discarded |

Every operation uses the HTTP method "POST" and the path "/".

Its paginator has the input token "Next", the output token "Next", the limit token "Max" and no truncation token.

- name "WaitUntilGadgetGone";
- at most 5 attempts;
- a constant delay of 3 seconds between attempts;
- a request maker that builds the `ListGadgets` request from the copy;

| # | Matcher | Argument | Expected | State |
|---|---|---|---|---|
| 1 | any value at the path equals the expected value | "Gadgets[].State" | "GONE" | success |
| 2 | the attempt's error has the code | (none) | "BusyException" | retry |

# Gadget records

Records of this Part, members in declared order:
- `BusyException` (exception): `RespMetadata`; `Message_` text, wire name "Message".
- `DropGadgetInput` (input of `DropGadget`): `Id` text, required, min 3; `Key` byte list, sensitive.
- `DropGadgetOutput` (output of `DropGadget`): no members.
- `Gadget` (elements of `Gadgets` in `ListGadgetsOutput`): `State` text, enum GadgetState; `Tags` list of `Tag` (all below).
- `ListGadgetsInput` (input of `ListGadgets`): `Max` integer, min 1; `Next` text.
- `ListGadgetsOutput` (output of `ListGadgets`): `Gadgets` list of `Gadget`; `Next` text. The waiter reads `Gadgets`.
- `Tag` (elements of `Tags` in `Gadget`): `Key` text, required.

| Record | Problems looked for, in order |
|---|---|
| `DropGadgetInput` | `Id` missing; `Id` shorter than 3 |
| `ListGadgetsInput` | `Max` below 1 |
"""

MODEL_L = """service Gadget namespace=gadget protocol=json-rpc id="Gadget" api-version="2020-01-01" endpoint-key="gadget" signing-name="gadget" json-version="1.1" target-prefix="GadgetService" service-name="gadget"
operation DropGadget POST "/" body=discarded
operation ListGadgets POST "/" paged body=decoded
paginator ListGadgets input=Next output=Next limit=Max
waiter GadgetGone op=ListGadgets attempts=5 delay=3
acceptor GadgetGone success pathAny argument="Gadgets[].State" expected="GONE"
acceptor GadgetGone retry error expected="BusyException"
error BusyException BusyException
record BusyException exception no-validate
member Message_ string body "Message"
record DropGadgetInput input op=DropGadget validate
member Id string body "Id" required min=3
member Key blob body "Key" sensitive
record DropGadgetOutput output op=DropGadget no-validate
record Gadget nested no-validate
member State string body "State" enum=GadgetState
member Tags list<Tag> body "Tags"
record ListGadgetsInput input op=ListGadgets validate
member Max integer body "Max" min=1
member Next string body "Next"
record ListGadgetsOutput output op=ListGadgets no-validate
member Gadgets list<Gadget> body "Gadgets"
member Next string body "Next"
record Tag nested no-validate
member Key string body "Key" required
"""


class RecordListDialect(DocumentsTest):
    """Records as bullets of members; the problem tables give `Validate` and its order."""

    DOCS = {"l.md": DOC_L}
    MODEL = MODEL_L

    def test_a_faithful_model_has_no_difference(self):
        self.assertFaithful("7 records and 2 operations")

    def test_the_draft_of_the_tables_is_the_model(self):
        _, draft = self.run_main(["--draft", *self.write(self.DOCS)])
        self.assertTrue(draft.startswith(self.MODEL.split("\n")[0]), draft)
        rc, text = self.check(draft)
        self.assertEqual(rc, 0, text)

    def test_each_slip_is_reported(self):
        self.assertEachSlipReported([
            ('"Id" required min=3', '"Id" required min=2', "DropGadgetInput.Id: rules"),
            ('"Key" sensitive', '"Key"', "DropGadgetInput.Key: rules []"),
            ('body "Message"', 'body "message"', "BusyException.Message_: wire name"),
            ("limit=Max", "limit=Next", "ListGadgets: paging"),
            ("pathAny", "pathAll", "GadgetGone: acceptors"),
            ("attempts=5", "attempts=6", "GadgetGone: attempts=6"),
            ('target-prefix="GadgetService"', 'target-prefix="Gadget"', "service target-prefix"),
            ("body=discarded", "body=decoded", "DropGadget: body=decoded"),
            ("record Tag nested no-validate", "record Tag nested validate",
             "Tag: Validate mark differs"),
        ])


# The JSON-key dialect: members that name their JSON key, the log service's tables.
DOC_K = """# Tail client

It turns each operation into a signed JSON-RPC 1.1 call.

| Field | Value |
|---|---|
| `ServiceName` | "tail" |
| `ServiceID` | "Tail" |
| `APIVersion` | "2020-01-01" |
| `JSONVersion` | "1.1" |
| `TargetPrefix` | "Tail_1" |

The service name "tail" is also the endpoints id. If the name is derived, take "tail" as the signing name.

| Operation | Part | Request form |
|---|---|---|
| `DropTail` | 1.2 | empty output; deprecated |
| `ListTails` | 1.2 | paged, output token "nextForward" |
| `Tail` | 1.3 | response event stream; own request form |

| Code and record | Members after `RespMetadata`, in declared order | `Error` text |
|---|---|---|
| `BusyException` | `Token`, `Message_` | "%s: %s\\n%s" |
| `GoneException` | `Message_` | "%s: %s" |

- `Token` of `BusyException` (JSON key "token"; text; minimum 1), declared before `Message_`.

# Tail records

The one memberless output record, with only `String`: `DropTailOutput`.

`DropTailInput` (input of `DropTail`; carries the deprecation mark)

| Member | JSON key | Type | Constraints |
|---|---|---|---|
| `Name` | "name" | text | required; minimum length 1 |
| `Counts` | "counts" | map from text to 64-bit integer, tag "long" | |

`ListTailsInput`: `Limit` ("limit"; 64-bit integer, tag "integer"; minimum value 1); `NextToken` ("nextToken"; text).

| Record | Members |
|---|---|
| `ListTailsOutput` | `NextForward` ("nextForward"; text); `Rows` ("rows"; list of lists of record `Row`) |
| `Row` | `Cell` ("cell"; text; tag minimum length 1, not validated) |

| Operation | Input record | Output record | Response body | Paging | Notes |
|---|---|---|---|---|---|
| `Tail` | `TailInput` | `TailOutput` | an event stream | none | host prefix "live-" |

- `TailInput` (input of `Tail`; has `Validate`): `Groups` (JSON key "groups"; list of text; required; minimum size 1).
- `TailOutput` (output of `Tail`): no member on the wire.
- `TailStart` (event type "start"): `Id` ("id"; text).
- `GoneException` and `BusyException` (exception types "GoneException" and "BusyException"): each has `RespMetadata` and `Message_`.
- `TailUnknownEvent` (any other type name): `Type` (text) and `Message` (a whole message).

| Record (error context) | Checks, in this order |
|---|---|
| `DropTailInput` ("DropTailInput") | 1. `Name` absent: required. 2. `Name` present and empty: minimum length 1. |
| `ListTailsInput` | value `Limit` |
| `TailInput` | `Groups` required; `Groups` minimum size 1 (the elements are not validated) |
"""

MODEL_K = """service Tail namespace=tail protocol=json-rpc id="Tail" api-version="2020-01-01" endpoint-key="tail" signing-name="tail" json-version="1.1" target-prefix="Tail_1" service-name="tail"
operation DropTail POST "/" body=discarded deprecated
operation ListTails POST "/" paged body=decoded
operation Tail POST "/" eventstream body=decoded hostprefix="live-"
paginator ListTails input=nextToken output=nextForward limit=limit
eventstream TailEventStream unknown=TailUnknownEvent
event TailEventStream "start" TailStart
event TailEventStream "GoneException" GoneException
event TailEventStream "BusyException" BusyException
event TailEventStream "initial-response" TailOutput
error BusyException BusyException
error GoneException GoneException
record BusyException exception no-validate
member Token string body "token" min=1
member Message_ string body "message"
record GoneException exception no-validate
member Message_ string body "message"
record DropTailOutput output op=DropTail no-validate
record DropTailInput input op=DropTail validate deprecated
member Name string body "name" required min=1
member Counts map<long> body "counts"
record ListTailsInput input op=ListTails validate
member Limit integer body "limit" min=1
member NextToken string body "nextToken"
record ListTailsOutput output op=ListTails no-validate
member NextForward string body "nextForward"
member Rows list<list<Row>> body "rows"
record Row nested no-validate
member Cell string body "cell" min=1
record TailInput input op=Tail validate
member Groups list<string> body "groups" required min=1
record TailOutput output op=Tail payload=eventStream no-validate
member eventStream eventstream<TailEventStream> body "eventStream"
record TailStart nested no-validate
member Id string body "id"
"""


class JsonKeyDialect(DocumentsTest):
    """Members that name their JSON key, in tables, lines and bullets; the live-tail events."""

    DOCS = {"k.md": DOC_K}
    MODEL = MODEL_K

    def test_a_faithful_model_has_no_difference(self):
        self.assertFaithful("10 records and 3 operations")

    def test_each_slip_is_reported(self):
        self.assertEachSlipReported([
            ("map<long>", "map<integer>", "DropTailInput.Counts: type map<integer>"),
            ("list<list<Row>>", "list<Row>", "ListTailsOutput.Rows: type list<Row>"),
            ('"cell" min=1', '"cell"', "Row.Cell: rules []"),
            ("output=nextForward", "output=nextToken", "ListTails: paging"),
            (' hostprefix="live-"', "", "Tail: host prefix None"),
            ("body=discarded deprecated", "body=discarded", "DropTail: deprecated False"),
            ("validate deprecated", "validate", "DropTailInput: deprecated False"),
            ('"BusyException" BusyException\nevent', '"Busy" BusyException\nevent', "event types"),
            ('member Token string body "token" min=1\n', "", "BusyException: members"),
            ('target-prefix="Tail_1"', 'target-prefix="Tail"', "service target-prefix"),
            ('"groups" required min=1', '"groups" min=1', "TailInput: Validate reports"),
        ])


if __name__ == "__main__":
    unittest.main()
