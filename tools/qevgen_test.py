#!/usr/bin/env python3
"""Tests of tools/qevgen.py: malformed model lines fail with their file and line, the
derivations are held against the model's marks, the template printer fails hard, and the
synthetic model of scripts/build-cost.sh passes the checks."""

import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_synthetic_model  # noqa: E402
import qevgen  # noqa: E402

SERVICE = ('service Demo namespace=demo protocol=rest-json id="Demo" api-version="1" '
           'endpoint-key="demo" signing-name="demo" json-version="" target-prefix=""\n')
GOOD = SERVICE + """operation GetThing GET "/things/{name}" body=decoded
record GetThingInput input op=GetThing validate
member Name string uri "name"
member Tags list<Tag> body "tags" nested
record GetThingOutput output op=GetThing no-validate
member Id string body "id"
record Tag nested validate
member Key string body "Key" required
"""


def run(text):
    with tempfile.NamedTemporaryFile("w", suffix=".model", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        model = qevgen.read_model(path, "demo.model")
        qevgen.run_derivations(model)
        qevgen.run_checks(model)
        return qevgen.generate(model)
    finally:
        os.unlink(path)


class FailsTest(unittest.TestCase):
    def assertFails(self, text, line, fragment):
        with self.assertRaises(qevgen.ModelError) as ctx:
            run(text)
        message = str(ctx.exception)
        self.assertTrue(message.startswith(f"demo.model:{line}: "), message)
        self.assertIn(fragment, message)


class ModelErrors(FailsTest):
    def test_a_good_model_generates_every_file(self):
        files = run(GOOD)
        self.assertEqual(sorted(files), ["api.cc", "api.h", "demoiface/interface.h",
                                         "records.cc", "records.h"])
        self.assertIn("from demo.model. DO NOT EDIT.", files["records.h"])

    def test_malformed_lines_name_their_line(self):
        cases = [
            (GOOD.replace('member Id string body "id"', 'member Id strng body "id"'), 7,
             "unknown type"),
            (GOOD.replace('member Id string body "id"', 'member Id string body id'), 7,
             "wire name is written out"),
            (GOOD.replace('member Id string body "id"', 'member Id string attic "id"'), 7,
             "unknown location"),
            (GOOD.replace('member Key string body "Key" required', 'member Key string body "Key" requird'),
             9, "unknown member rule"),
            (GOOD.replace('body=decoded', 'body=maybe'), 2, "unknown operation flag"),
            (GOOD.replace('record Tag nested validate', 'record Tag nested'), 8,
             "validate or no-validate"),
            (GOOD + 'member Extra string body "x"\nbogus line\n', 11, "unknown line kind"),
            (GOOD.replace('"/things/{name}"', '"/things/{name}'), 2, "unterminated"),
            (GOOD.replace('target-prefix=""', 'target-prefix="" endpoint-resolution=maybe'), 1,
             "endpoint-resolution is none"),
            (GOOD.replace('target-prefix=""', 'target-prefix="" signer=unsigned-payload'), 1,
             "signer is one of unescaped-path"),
            (GOOD.replace('body=decoded', 'body=decoded contentmd5=yes'), 2,
             "unknown operation flag 'contentmd5=yes'"),
            (GOOD.replace('body=decoded', 'body=decoded signer=unescaped-path'), 2,
             "unknown operation flag 'signer=unescaped-path'"),
            (GOOD.replace('body=decoded', 'body=decoded signer'), 2,
             "unknown operation flag 'signer'"),
        ]
        for text, line, fragment in cases:
            with self.subTest(fragment=fragment):
                self.assertFails(text, line, fragment)

    def test_derivations_are_held_against_the_marks(self):
        cases = [
            # The nested check follows from the target's Validate.
            (GOOD.replace('member Tags list<Tag> body "tags" nested', 'member Tags list<Tag> body "tags"'),
             5, "is not marked nested but has nested check"),
            # An output without members discards its body.
            (GOOD.replace('member Id string body "id"\n', ''), 2, "body=decoded but the output has no members"),
            # A record that only comes back has no Validate.
            (GOOD.replace('record GetThingOutput output op=GetThing no-validate',
                          'record GetThingOutput output op=GetThing validate'), 6, "has no Validate"),
            # Path labels and uri members agree.
            (GOOD.replace('member Name string uri "name"', 'member Name string uri "id"'), 2,
             "path labels"),
            (GOOD.replace('paged ', '').replace('body=decoded', 'paged body=decoded'), 2,
             "paginator"),
        ]
        for text, line, fragment in cases:
            with self.subTest(fragment=fragment):
                self.assertFails(text, line, fragment)

    def test_acceptor_paths_are_held_to_the_evaluators_grammar(self):
        waiter = GOOD + "waiter ThingReady op=GetThing attempts=3 delay=1\n"
        for path, ok in (("Id", True), ("Items[].State", True), ("a.b[0] || c[-1]", True),
                         ("Items[*].State", False), ("a[?x=='1']", False), ("length(a)", False),
                         ("a | b", False), ("a.b.", False)):
            with self.subTest(path=path):
                text = waiter + f'acceptor ThingReady success path argument="{path}" expected=true\n'
                if ok:
                    run(text)
                else:
                    self.assertFails(text, text.count("\n"), "outside the path grammar")

    def test_a_path_label_gets_a_minimum_length(self):
        files = run(GOOD)
        self.assertIn('{QEV_SHAPE_MEMBER(GetThingInput, Name), .bits = s::kInUri | s::kHasMin, '
                      '.min = 1, .wire_name = "name"}', files["records.cc"])

    def test_a_record_that_holds_its_own_kind_holds_it_in_a_box(self):
        text = GOOD + 'record Node nested no-validate\nmember Next Node body "next"\n' \
                      'member Kids list<Node> body "kids"\n'
        text = text.replace('member Id string body "id"', 'member Id string body "id"\nmember Root Node body "root"')
        files = run(text)
        self.assertIn("::qev::shape::Box<::demo::Node> Next;", files["records.h"])
        self.assertIn("std::optional<::qev::shape::List<::demo::Node>> Kids;", files["records.h"])

    def test_bodies_are_sensitive_when_a_sensitive_member_lies_at_any_depth(self):
        # GetThing reaches Tag through a list; Put reaches Secret through a map of lists of a
        # record that holds its own kind; Peek's output holds the secret itself.
        base = GOOD + """operation Put PUT "/put" body=discarded
operation Peek GET "/peek" body=decoded
record PutInput input op=Put no-validate
member Vault map<list<Vault>> body "vault"
record PutOutput output op=Put no-validate
record PeekInput input op=Peek no-validate
record PeekOutput output op=Peek no-validate
member Key string body "key" sensitive
record Vault nested no-validate
member Inner Vault body "inner"
member Secret string body "secret"
"""
        cases = [
            ("none below", base, {"GetThing": False, "Put": False, "Peek": True}),
            ("through a list", base.replace('member Key string body "Key" required',
                                            'member Key string body "Key" required sensitive'),
             {"GetThing": True, "Put": False, "Peek": True}),
            ("through a map, a list and a box",
             base.replace('member Secret string body "secret"',
                          'member Secret string body "secret" sensitive'),
             {"GetThing": False, "Put": True, "Peek": True}),
        ]
        for name, text, want in cases:
            with self.subTest(name):
                api = run(text)["api.cc"]
                for op, sensitive in want.items():
                    line = next(l for l in api.splitlines() if f'.name = "{op}"' in l)
                    self.assertEqual(".sensitive_body = true" in line, sensitive, line)

    def test_query_errors_use_the_protocols_own_step_and_the_service_name_may_differ(self):
        text = GOOD.replace("protocol=rest-json", 'protocol=query service-name="demo-svc"')
        files = run(text)
        self.assertIn("PushBackNamed(::protocol::query::UnmarshalErrorHandler());", files["api.cc"])
        self.assertNotIn("NewUnmarshalTypedError", files["api.cc"])
        self.assertIn('kServiceName = "demo-svc";', files["api.h"])
        self.assertIn("class Demo : public", files["api.h"])
        self.assertIn('kServiceName = "Demo";', run(GOOD)["api.h"])

    def test_a_client_without_resolution_asks_for_the_endpoint_free_configuration(self):
        plain = run(GOOD)["api.cc"]
        self.assertNotIn("ConfigNoResolveEndpointProvider", plain)
        self.assertIn("provider.ClientConfig(kEndpointsID, cfgs)", plain)
        text = GOOD.replace('target-prefix=""', 'target-prefix="" endpoint-resolution=none')
        api = run(text)["api.cc"]
        self.assertIn("dynamic_cast<::qev::client::ConfigNoResolveEndpointProvider*>(&provider)",
                      api)
        self.assertIn("no_resolve->ClientConfigNoResolveEndpoint(cfgs)", api)
        # A provider without that form still resolves the service's key.
        self.assertIn(": provider.ClientConfig(kEndpointsID, cfgs);", api)

    def test_content_md5_and_the_signers_reach_the_operations_and_the_client(self):
        plain = run(GOOD)["api.cc"]
        self.assertIn("::qev::signer::v4::SignRequestHandler", plain)
        self.assertNotIn(".content_md5", plain)
        self.assertNotIn(".signer", plain)
        text = GOOD.replace('target-prefix=""', 'target-prefix="" signer=unescaped-path')
        text = text.replace('body=decoded', 'body=decoded contentmd5 signer=unsigned-payload')
        api = run(text)["api.cc"]
        self.assertIn("svc->Handlers.Sign.PushBackNamed("
                      "sup::SignHandler(sup::SignerKind::kUnescapedPath));", api)
        line = next(l for l in api.splitlines() if '.name = "GetThing"' in l)
        self.assertIn(".content_md5 = true", line)
        self.assertIn(".signer = sup::SignerKind::kUnsignedPayload", line)

    def test_an_output_may_serve_several_operations_and_be_held(self):
        text = GOOD.replace('operation GetThing GET "/things/{name}" body=decoded',
                            'operation GetThing GET "/things/{name}" body=decoded\n'
                            'operation PeekThing GET "/peek/{name}" body=decoded')
        text = text.replace("record GetThingOutput output op=GetThing",
                            "record GetThingOutput output op=GetThing,PeekThing")
        text += ('record PeekThingInput input op=PeekThing validate\n'
                 'member Name string uri "name"\n'
                 'record History nested no-validate\n'
                 'member Last GetThingOutput body "last"\n'
                 'member Asked list<GetThingInput> body "asked"\n')
        text = text.replace('member Name string uri "name"\nmember Tags',
                            'member Name string body "name"\nmember Tags', 1)
        text = text.replace('operation GetThing GET "/things/{name}"', 'operation GetThing GET "/things"')
        files = run(text)
        self.assertIn("std::pair<::demo::GetThingOutput, ::errors::Error> PeekThing("
                      "::demo::PeekThingInput input = {}) const = 0;",
                      files["demoiface/interface.h"])
        self.assertIn("// GetThingOutput: output of operations GetThing and PeekThing; also member "
                      "of History; no Validate.", files["records.h"])
        self.assertIn("std::optional<::qev::shape::List<::demo::GetThingInput>> Asked;",
                      files["records.h"])
        # A held record is defined before its holder.
        self.assertLess(files["records.h"].index("struct GetThingOutput {"),
                        files["records.h"].index("struct History {"))

    def test_operations_records_and_their_holders_are_checked(self):
        shared = GOOD.replace('operation GetThing GET "/things/{name}" body=decoded',
                              'operation GetThing GET "/things/{name}" body=decoded\n'
                              'operation PeekThing GET "/peek" body=decoded')
        shared += "record PeekThingInput input op=PeekThing no-validate\n"
        cases = [
            (shared.replace("record GetThingOutput output op=GetThing",
                            "record GetThingOutput output op=GetThing,GetThing"), 7,
             "op= takes operation names separated by commas"),
            (shared.replace("record GetThingOutput output op=GetThing",
                            "record GetThingOutput output op=GetThing,"), 7,
             "op= takes operation names separated by commas"),
            (shared.replace("record GetThingInput input op=GetThing",
                            "record GetThingInput input op=GetThing,PeekThing"), 11,
             "operation PeekThing has a second input record"),
            (shared.replace("record GetThingOutput output op=GetThing",
                            "record GetThingOutput output op=GetThing,PokeThing"), 7,
             "unknown operation PokeThing"),
            (shared, 3, "operation PeekThing has no output record"),
            # Held, an operation's record travels whole in its holder's body.
            (GOOD + 'record Holder nested no-validate\nmember In GetThingInput body "in"\n', 4,
             "GetThingInput is held by another record, so its members travel in the body, "
             "not in uri"),
            (GOOD.replace("record GetThingOutput output op=GetThing no-validate",
                          "record GetThingOutput output op=GetThing payload=Id no-validate")
             + 'record Holder nested no-validate\nmember Out GetThingOutput body "out"\n', 6,
             "GetThingOutput is held by another record, so it is written whole: it takes no "
             "payload"),
            (GOOD + 'record Oops exception no-validate\nmember Message_ string body "message"\n'
                    'error Oops Oops\nrecord Holder nested no-validate\n'
                    'member Err Oops body "err"\n', 14,
             "Oops is an exception record, not one to hold"),
        ]
        for text, line, fragment in cases:
            with self.subTest(fragment=fragment):
                self.assertFails(text, line, fragment)


STREAM = GOOD.replace('operation GetThing GET "/things/{name}" body=decoded',
                      'operation GetThing GET "/things/{name}" body=decoded\n'
                      'operation Watch POST "/watch" eventstream body=decoded') + """
record WatchInput input op=Watch no-validate
record WatchOutput output op=Watch payload=events no-validate
member events eventstream<WatchStream> body "events"
member Mode string header "X-Mode"
record Chunk nested payload=Data no-validate
member Data blob body "Data"
eventstream WatchStream unknown=WatchUnknownEvent
event WatchStream "Chunk" Chunk
"""


class NewerForms(FailsTest):
    """Response event streams, validate-only minimums and deprecated records."""

    def test_an_event_stream_is_data_and_sets_up_its_request(self):
        files = run(STREAM)
        h, api = files["records.h"], files["api.cc"]
        self.assertIn("using WatchStream = ::service::support::EventStream;", h)
        self.assertIn("using WatchUnknownEvent = ::service::support::UnknownEvent;", h)
        self.assertIn("std::shared_ptr<::demo::WatchStream> events;", h)
        self.assertIn("GetStream() const { return events; }", h)
        self.assertNotIn("Setevents", h)
        self.assertIn('.bits = s::kNoJson | s::kNoXml, .wire_name = "events"', files["records.cc"])
        self.assertIn('{.type = "Chunk", .shape = &::demo::Chunk::kShape', api)
        self.assertIn('.event_stream = &kWatchStream}', api)
        self.assertIn("Handlers.UnmarshalStream.PushBackNamed(", api)
        self.assertNotIn("UnmarshalStream", run(GOOD)["api.cc"])
        self.assertNotIn("GetEventStream", h)
        # accessor= gives the output's GetStream a second name.
        h = run(STREAM.replace("unknown=WatchUnknownEvent",
                               "unknown=WatchUnknownEvent accessor=GetEventStream"))["records.h"]
        self.assertIn("GetStream() const { return events; }", h)
        self.assertIn("GetEventStream() const { return events; }", h)

    def test_a_stream_may_open_with_its_output_and_carry_exceptions(self):
        text = (STREAM.replace("protocol=rest-json", "protocol=json-rpc") +
                'event WatchStream "initial-response" WatchOutput\n'
                'event WatchStream "Gone" Gone\n'
                "record Gone exception no-validate\nmember Message_ string body \"message\"\n"
                "error Gone Gone\n")
        api = run(text)["api.cc"]
        self.assertIn('{.type = "Gone", .shape = &::demo::Gone::kShape, .record_type = '
                      '&typeid(::demo::Gone), .exception = &sup::ExceptionOf<::demo::Gone>}', api)
        self.assertIn('.record_type = &typeid(::demo::WatchOutput), .initial_response = true}', api)
        self.assertIn("Handlers.UnmarshalStream.PushBackNamed(::protocol::jsonrpc::", api)

    def test_event_stream_marks_are_held_against_the_model(self):
        cases = [
            (STREAM.replace(" eventstream body=decoded", " body=decoded"), 3,
             "says eventstream, and only it"),
            (STREAM.replace("payload=events ", ""), 13, "payload=None"),
            (STREAM.replace("event WatchStream \"Chunk\" Chunk\n", ""), 18, "has no event lines"),
            (STREAM.replace("record Chunk nested", "record Chunk output op=GetThing"), 16,
             "second output"),
            (STREAM.replace("protocol=rest-json", "protocol=query"), 1,
             "REST or JSON-RPC protocol"),
            (STREAM + 'event WatchStream "initial-response" Chunk\n', 20,
             "the event \"initial-response\" is the operation's output"),
            (STREAM + 'event WatchStream "Start" WatchOutput\n', 20,
             "the output is the event \"initial-response\" only"),
            (STREAM + "record Gone exception no-validate\nevent WatchStream \"Gone\" Gone\n", 21,
             "Gone has no error line"),
            (STREAM.replace('eventstream<WatchStream> body', 'eventstream<WatchStream> header'),
             14, "an event stream is the body"),
            (STREAM.replace("unknown=WatchUnknownEvent", "unknown=WatchUnknownEvent accessor=Mode"),
             18, "accessor=Mode is a member of WatchOutput"),
            (STREAM.replace("unknown=WatchUnknownEvent",
                            "unknown=WatchUnknownEvent accessor=GetStream"),
             18, "unknown eventstream setting 'accessor=GetStream'"),
        ]
        for text, line, fragment in cases:
            with self.subTest(fragment=fragment):
                self.assertFails(text, line, fragment)

    def test_a_validate_only_minimum_checks_without_a_tag_and_records_may_be_deprecated(self):
        text = GOOD.replace('member Name string uri "name"',
                            'member Name string uri "name"\n'
                            'member Age integer querystring "age" validate-min=-1')
        text = text.replace("record GetThingOutput output op=GetThing no-validate",
                            "record GetThingOutput output op=GetThing no-validate deprecated")
        files = run(text)
        self.assertIn(".bits = s::kInQueryString | s::kHasMin | s::kMinUntagged | s::kIntegerType, "
                      ".min = -1", files["records.cc"])
        self.assertIn("s::kRecOutput | s::kRecDeprecated", files["records.cc"])
        # A validate-only minimum alone gives the record its Validate.
        only = SERVICE + """operation GetThing GET "/things" body=decoded
record GetThingInput input op=GetThing validate
member Age integer querystring "age" validate-min=-1
record GetThingOutput output op=GetThing no-validate
member Id string body "id"
"""
        self.assertIn("Validate() const", run(only)["records.h"])
        with self.assertRaises(qevgen.ModelError):
            run(only.replace("op=GetThing validate", "op=GetThing no-validate"))
        with self.assertRaises(qevgen.ModelError):
            run(text.replace("validate-min=-1", "validate-min=-1 min=0"))


def read(text):
    with tempfile.NamedTemporaryFile("w", suffix=".model", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        return qevgen.read_model(path, "demo.model")
    finally:
        os.unlink(path)


def derived(model):
    """What the derivations set, of every record, member, operation and event stream."""
    return ([(r.name, r.sent, r.validated, [(m.boxed, m.derived_min, m.nested_check)
                                            for m in r.members])
             for r in model.records.values()],
            [(o.name, o.input, o.output, o.paginator, o.sensitive_body)
             for o in model.operations.values()],
            [(s.name, s.op, s.member, s.member_record) for s in model.streams.values()])


class Steps(unittest.TestCase):
    """The command line's steps apart: deriving fails on nothing, and leaves a model's problem
    to the checks; checking changes nothing."""

    def test_deriving_fails_on_nothing_and_the_checks_then_name_the_problem(self):
        cases = [
            (GOOD.replace("member Tags list<Tag>", "member Tags list<Tog>"), 5,
             "unknown record type Tog"),
            (GOOD + 'record Node nested no-validate\nmember Next Nope body "next"\n', 11,
             "unknown record type Nope"),
            (GOOD.replace("output op=GetThing", "output op=PokeThing"), 6,
             "unknown operation PokeThing"),
            (GOOD + 'operation PeekThing GET "/peek" body=decoded\n'
                    'record PeekThingInput input op=PeekThing no-validate\n', 10,
             "operation PeekThing has no output record"),
            (GOOD + 'paginator PokeThing input=a output=b\n', 10,
             "paginator of unknown operation PokeThing"),
            (STREAM + 'record Again output op=GetThing no-validate\n'
                      'member more eventstream<WatchStream> body "more"\n', 20,
             "operation GetThing has a second output record"),
        ]
        for text, line, fragment in cases:
            with self.subTest(fragment=fragment):
                model = read(text)
                qevgen.run_derivations(model)
                with self.assertRaises(qevgen.ModelError) as ctx:
                    qevgen.run_checks(model)
                self.assertTrue(str(ctx.exception).startswith(f"demo.model:{line}: "),
                                str(ctx.exception))
                self.assertIn(fragment, str(ctx.exception))

    def test_checking_changes_nothing(self):
        text = STREAM + 'record Node nested no-validate\nmember Next Node body "next"\n'
        text = text.replace('member Id string body "id"', 'member Id string body "id"\n'
                                                          'member Root Node body "root"')
        model = read(text)
        qevgen.run_derivations(model)
        before = derived(model)
        qevgen.run_checks(model)
        self.assertEqual(derived(model), before)
        self.assertTrue(any(m.boxed for m in model.records["Node"].members))
        self.assertIs(model.streams["WatchStream"].op, model.operations["Watch"])


class SyntheticModel(unittest.TestCase):
    """The synthetic model of scripts/build-cost.sh derives the marks as the generator does."""

    def synthetic(self, records, operations, protocol):
        syn = gen_synthetic_model.Synthesizer(records, operations, protocol)
        syn.build()
        out = io.StringIO()
        syn.write(out)
        return out.getvalue()

    def test_it_passes_the_checks_at_every_size_and_protocol(self):
        for records, operations, protocol in [(750, 250, "rest-json"), (750, 250, "query"),
                                              (40, 10, "rest-json"), (60, 20, "query")]:
            with self.subTest(records=records, operations=operations, protocol=protocol):
                text = self.synthetic(records, operations, protocol)
                lines = text.split("\n")
                self.assertEqual(sum(l.startswith("record ") for l in lines), records)
                self.assertEqual(sum(l.startswith("operation ") for l in lines), operations)
                self.assertEqual(sum(l.startswith("paginator ") for l in lines),
                                 (operations + 2) // 3)
                files = run(text)
                if protocol == "rest-json":
                    self.assertIn("::qev::shape::Box<", files["records.h"])
                self.assertEqual(text, self.synthetic(records, operations, protocol))

    def test_large_services_split_into_few_equal_files_that_hold_every_record(self):
        files = run(self.synthetic(750, 250, "rest-json"))
        records = [n for n in files if n.startswith("records") and n.endswith(".cc")]
        apis = [n for n in files if n.startswith("api") and n.endswith(".cc")]
        self.assertEqual(sorted(records), ["records.cc", "records_1.cc", "records_2.cc",
                                           "records_3.cc", "records_4.cc"])
        self.assertEqual(sorted(apis), ["api.cc", "api_1.cc"])
        tables = [files[n].count("::kShape = {") for n in sorted(records)]
        self.assertEqual(sum(tables),
                         files["records.h"].count("  static const ::qev::shape::Record kShape;"))
        self.assertLessEqual(max(tables) - min(tables), 1)
        for n, size, parts in [(0, 250, [0]), (250, 250, [250]), (251, 250, [126, 125]),
                               (7, 3, [3, 2, 2])]:
            chunks = qevgen.chunks(range(n), size)
            self.assertEqual([len(c) for c in chunks], parts)
            self.assertEqual([x for c in chunks for x in c], list(range(n)))

    def test_too_few_records_for_the_operations_fail(self):
        with self.assertRaises(ValueError):
            gen_synthetic_model.Synthesizer(500, 250, "rest-json")


class PrinterTest(unittest.TestCase):
    def test_unknown_placeholders_fail(self):
        p = qevgen.Printer()
        p("a $x$ b $$", x="1")
        self.assertEqual(p.text(), "a 1 b $")
        with self.assertRaises(qevgen.TemplateError):
            p("$missing$")
        with self.assertRaises(qevgen.TemplateError):
            p("$x$", x=["not text"])

    def test_model_text_enters_only_as_escaped_literals(self):
        self.assertEqual(qevgen.cpp_string('a"b\\c\n$x$'), '"a\\"b\\\\c\\012$x$"')


if __name__ == "__main__":
    unittest.main()
