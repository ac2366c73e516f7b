/*
 * Checks the REST binding in both directions on the kitchensink records. For requests, a filled
 * input record goes through Build and the tests compare the escaped path, raw query, headers, body
 * or error. For responses, a canned reply goes through UnmarshalMeta or Unmarshal and the tests
 * look at the output record they still share with the request. BuildPutSink and MetaFor hold the
 * common setup, and most tests loop over a table whose trace text names the failing case.
 */
#include "private/protocol/rest/rest.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kitchensink/request_util.h"
#include "qev/qeverr/qeverr.h"
#include "service/kitchensink/records.h"

namespace {

namespace ks = ::kitchensink;
using ks::testutil::BodyText;
using ks::testutil::NewRequest;
using ks::testutil::Respond;
using qev::request::Record;
using qev::shape::Time;

// One instant shared by the time cases, so that its forms in path, query and header can be
// compared. It has no fraction of a second, which lets a later test add exactly 123 milliseconds
// to it.
const Time kT = Time::FromCivil(2024, 3, 5, 7, 8, 9, 0);

// Paths: how a case's path is finished. kClean: the default; kConfigOff: the configuration
// switches cleaning off; kVerbatim: the build never cleans, though the configuration says clean.
enum class Paths { kClean, kConfigOff, kVerbatim };

// The template has a plain label, a greedy label and a query key without a value, so one record
// reaches the three kinds of URL binding. Name and key should be set by the caller, since an unset
// member leaves its label unfilled.
std::unique_ptr<qev::request::Request> BuildPutSink(ks::PutSinkInput in,
                                                    Paths paths = Paths::kClean) {
  auto in_ptr = std::make_shared<ks::PutSinkInput>(std::move(in));
  auto r = NewRequest("POST", "/sinks/{name}/items/{key+}?acl", Record::Own(in_ptr));
  if (paths == Paths::kConfigOff) r->Config.DisableRestProtocolURICleaning = true;
  // Set to false on purpose: the configuration asks for cleaning, so a path that stays uncleaned
  // shows that kNever overrules it.
  if (paths == Paths::kVerbatim) r->Config.DisableRestProtocolURICleaning = false;
  protocol::rest::Build(*r, paths == Paths::kVerbatim ? protocol::rest::PathCleaning::kNever
                                                      : protocol::rest::PathCleaning::kConfigured);
  return r;
}

// Most cases differ in one label only; the first and third put the same text in both, which shows
// that a slash is escaped in {name} and kept in {key+}.
TEST(RestBuild, EscapesPathLabels) {
  struct Case {
    std::string name;
    std::string key;
    Paths paths;
    std::string sent;  // the escaped path the HTTP layer sends
  };
  // With cleaning, "/sinks/n/items/x/../y" loses "x/.." and becomes "/sinks/n/items/y"; with
  // cleaning off or overruled it goes out unchanged. The keys "b//../c/" and "d/" check that a
  // final slash survives cleaning.
  const Case cases[] = {
      {"a/b c", "a/b c", Paths::kClean, "/sinks/a%2Fb%20c/items/a/b%20c"},
      {"caf\xc3\xa9", "k", Paths::kClean, "/sinks/caf%C3%A9/items/k"},
      {"-._~", "-._~", Paths::kClean, "/sinks/-._~/items/-._~"},
      {"n", "x/../y", Paths::kClean, "/sinks/n/items/y"},
      {"n", "x/../y", Paths::kConfigOff, "/sinks/n/items/x/../y"},
      {"n", "b//../c/", Paths::kClean, "/sinks/n/items/c/"},
      {"n", "d/", Paths::kClean, "/sinks/n/items/d/"},
      // A build that never cleans keeps every segment, whatever the configuration says.
      {"n", "x/../y", Paths::kVerbatim, "/sinks/n/items/x/../y"},
      {"n", "./b//../c/", Paths::kVerbatim, "/sinks/n/items/./b//../c/"},
      {"..", "..", Paths::kVerbatim, "/sinks/%2E%2E/items/.."},
      // A plain label cannot turn into path structure: its slashes stay escaped and a label
      // that is "." or ".." stays a segment of its own.
      {"x/..", "k", Paths::kClean, "/sinks/x%2F../items/k"},
      {"..", "k", Paths::kClean, "/sinks/%2E%2E/items/k"},
      {".", "k", Paths::kClean, "/sinks/%2E/items/k"},
      // A label's text that holds a label is written as it is, not replaced again.
      {"{name}", "{key+}", Paths::kClean, "/sinks/%7Bname%7D/items/%7Bkey%2B%7D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " | " + c.key);
    auto r = BuildPutSink(ks::PutSinkInput().SetName(c.name).SetKey(c.key), c.paths);
    ASSERT_FALSE(r->Error) << r->Error.Text();
    // Compares the escaped form, because the plain path cannot tell a slash that came from a label
    // from one that separates segments.
    EXPECT_EQ(r->HTTPRequest->url.EscapedPath(), c.sent);
  }
}

// Covers a time, a negative integer and a boolean. The time has no format tag and so takes the RFC
// 822 form, whose comma, blanks and colons must be escaped. The value false has to be written as
// text, not taken for an unset member.
TEST(RestBuild, WritesPathLabelsOfEveryScalarKind) {
  auto in = std::make_shared<ks::GetSnapshotInput>(
      ks::GetSnapshotInput().SetAt(kT).SetVersion(-3).SetExact(false));
  auto r = NewRequest("GET", "/snapshots/{at}/{version}/{exact}", Record::Own(in));
  protocol::rest::Build(*r);
  ASSERT_FALSE(r->Error);
  EXPECT_EQ(r->HTTPRequest->url.EscapedPath(),
            "/snapshots/Tue%2C%2005%20Mar%202024%2007%3A08%3A09%20GMT/-3/false");
}

// The order comes from the sorted map in Build, not from the order in which members are set or
// declared. "acl=" shows up in nearly all results because the template carries that key.
TEST(RestBuild, WritesTheQueryInKeyOrder) {
  struct Case {
    std::string what;
    std::function<void(ks::PutSinkInput&)> set;
    std::string query;
  };
  // Notable rows: Unix(1, 500'000'000) is one second and 500 million nanoseconds, hence 1.5. The
  // options map names z first, yet b leads in the result, with "&=" escaped to %26%3D and the
  // blank in "a b" turned into a plus sign.
  const Case cases[] = {
      {"template key only", [](auto&) {}, "acl="},
      {"member replaces template value", [](auto& in) { in.SetAcl("private"); }, "acl=private"},
      {"integer", [](auto& in) { in.SetCount(5); }, "acl=&count=5"},
      {"list in order", [](auto& in) { in.SetFilters({"b", "a"}); }, "acl=&filter=b&filter=a"},
      {"empty list", [](auto& in) { in.SetFilters({}); }, "acl="},
      {"timestamp as iso8601", [](auto& in) { in.SetSince(kT); },
       "acl=&since=2024-03-05T07%3A08%3A09Z"},
      {"tagged timestamp", [](auto& in) { in.SetUntil(Time::Unix(1, 500'000'000)); },
       "acl=&until=1.5"},
      {"boolean", [](auto& in) { in.SetFlag(true); }, "acl=&flag=true"},
      {"map keys become query keys",
       [](auto& in) { in.SetOptions({{"z", "a b"}, {"b", "&="}}); }, "acl=&b=%26%3D&z=a+b"},
      {"map of lists", [](auto& in) { in.SetMulti({{"m", {"1", "2"}}}); }, "acl=&m=1&m=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ks::PutSinkInput in;
    // Fills both labels so that the path is complete and a case can only differ in its query.
    in.SetName("n").SetKey("k");
    c.set(in);
    auto r = BuildPutSink(in);
    ASSERT_FALSE(r->Error) << r->Error.Text();
    // The whole query is compared, so a stray extra pair fails the case as well as a missing one.
    EXPECT_EQ(r->HTTPRequest->url.raw_query, c.query);
  }
}

// Tells a header that is absent from one that is present with an empty value; the enum list cases
// depend on that difference.
TEST(RestBuild, WritesHeaders) {
  struct Case {
    std::string what;
    std::function<void(ks::PutSinkInput&)> set;
    std::vector<std::pair<std::string, std::string>> want;  // header, value ("<none>": absent)
  };
  // The list {"", ""} still sends X-Kinds with an empty value, whereas {} sends no header at all.
  // Both "suppressed JSON value" and "marshalled as blob" turn "hi" into aGk=, but they get there
  // through different member tags.
  const Case cases[] = {
      {"double", [](auto& in) { in.SetRatio(1.5); }, {{"X-Ratio", "1.5"}}},
      {"NaN", [](auto& in) { in.SetRatio(std::nan("")); }, {{"X-Ratio", "NaN"}}},
      {"infinity", [](auto& in) { in.SetRatio(-HUGE_VAL); }, {{"X-Ratio", "-Infinity"}}},
      {"timestamp as rfc822", [](auto& in) { in.SetModifiedAt(kT); },
       {{"X-Modified-At", "Tue, 05 Mar 2024 07:08:09 GMT"}}},
      {"tagged timestamp", [](auto& in) { in.SetExpiresHeader(kT); },
       {{"X-Expires", "2024-03-05T07:08:09Z"}}},
      {"trimmed", [](auto& in) { in.SetSecret("  sk \t"); }, {{"X-Secret", "sk"}}},
      {"enum list", [](auto& in) { in.SetKinds({"x", "y,z", "q\"r"}); },
       {{"X-Kinds", "x,\"y,z\",\"q\\\"r\""}}},
      {"enum list skipping empties", [](auto& in) { in.SetKinds({"", "b"}); },
       {{"X-Kinds", "b"}}},
      {"enum list of empties", [](auto& in) { in.SetKinds({"", ""}); }, {{"X-Kinds", ""}}},
      {"empty enum list", [](auto& in) { in.SetKinds({}); }, {{"X-Kinds", "<none>"}}},
      {"header map", [](auto& in) { in.SetMetadata({{"color", " red "}, {" size ", "L"}}); },
       {{"X-Prv-Meta-Color", "red"}, {"X-Prv-Meta-Size", "L"}}},
      {"JSONValue in base64",
       [](auto& in) { in.SetDocument(qev::shape::JsonValue::Object{{"k", "v"}}); },
       {{"X-Document", "eyJrIjoidiJ9"}}},
      {"empty JSONValue", [](auto& in) { in.SetDocument(qev::shape::JsonValue::Object{}); },
       {{"X-Document", "<none>"}}},
      {"suppressed JSON value", [](auto& in) { in.SetHint("hi"); }, {{"X-Hint", "aGk="}}},
      {"marshalled as blob", [](auto& in) { in.SetRaw("hi"); }, {{"X-Raw", "aGk="}}},
      {"bound content type", [](auto& in) { in.SetContentType("text/plain"); },
       {{"Content-Type", "text/plain"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ks::PutSinkInput in;
    in.SetName("n").SetKey("k");
    c.set(in);
    auto r = BuildPutSink(in);
    ASSERT_FALSE(r->Error) << r->Error.Text();
    for (const auto& [name, value] : c.want) {
      // The marker stands for absence and is never compared as a value, so no case can expect a
      // header holding this very text.
      if (value == "<none>") {
        EXPECT_FALSE(r->HTTPRequest->header.Has(name)) << name;
      } else {
        // Asserted, not just expected, because the lookup with at() on the next line needs the
        // header to exist.
        ASSERT_TRUE(r->HTTPRequest->header.Has(name)) << name;
        // Comparing with a list of one value also catches a header that was added twice.
        EXPECT_EQ(r->HTTPRequest->header.values.at(name), std::vector<std::string>{value});
      }
    }
  }
}

// One case uses a text list outside an enum header, the other a record where only a single value
// fits. The labels are left unset in both, which is not an error in itself, so the failure comes
// from the member under test.
TEST(RestBuild, FailsOnValuesALocationCannotCarry) {
  struct Case {
    ks::GetSnapshotInput in;
    std::string cause;
  };
  // The second cause ends at the opening brace because the printed value of the record follows it;
  // the check below therefore compares only the start of the text.
  const Case cases[] = {
      {ks::GetSnapshotInput().SetBad({"a"}),
       "list<string> is only supported with location header and enum shapes"},
      {ks::GetSnapshotInput().SetOdd(ks::Owner().SetId("o")), "unsupported value for param {"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    auto r = NewRequest("GET", "/snapshots/{at}/{version}/{exact}",
                        Record::Own(std::make_shared<ks::GetSnapshotInput>(c.in)));
    protocol::rest::Build(*r);
    // Gives null when the error is of another type or there is none, so the pointer is asserted
    // before it is used.
    const auto* e = r->Error.As<qev::qeverr::Error>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code(), "SerializationError");
    EXPECT_EQ(e->Message(), "failed to encode REST request");
    EXPECT_TRUE(e->OrigErr().Text().starts_with(c.cause)) << e->OrigErr().Text();
  }
}

// Takes the payload kinds in turn: bytes, text, a reader, and finally a payload member that is not
// set.
TEST(RestBuild, SetsARawPayloadBody) {
  auto blob = std::make_shared<ks::UploadBlobInput>(
      ks::UploadBlobInput().SetName("b").SetBody(qev::shape::Bytes{0, 1, 'r'}));
  auto r = NewRequest("PUT", "/blobs/{name}", Record::Own(blob));
  protocol::rest::Build(*r);
  // The length 3 is needed because the expected text starts with a zero byte, and a string made
  // from the bare literal would be empty.
  EXPECT_EQ(BodyText(*r), std::string("\x00\x01r", 3));

  auto note = NewRequest("PUT", "/notes",
                         Record::Own(std::make_shared<ks::PutNoteInput>(
                             ks::PutNoteInput().SetText("plain text"))));
  protocol::rest::Build(*note);
  EXPECT_EQ(BodyText(*note), "plain text");

  auto stream = std::make_shared<qev::http::StringReader>("streamed");
  auto up = NewRequest("PUT", "/streams/{name}",
                       Record::Own(std::make_shared<ks::UploadStreamInput>(
                           ks::UploadStreamInput().SetName("s").SetBody(stream))));
  protocol::rest::Build(*up);
  EXPECT_EQ(BodyText(*up), "streamed");

  // An unset payload leaves the body empty and is not a failure.
  auto unset = NewRequest("PUT", "/blobs/{name}",
                          Record::Own(std::make_shared<ks::UploadBlobInput>(
                              ks::UploadBlobInput().SetName("b"))));
  protocol::rest::Build(*unset);
  EXPECT_EQ(BodyText(*unset), "");
  EXPECT_FALSE(unset->Error);
}

// Works on the static shapes alone, without a request or a record value. A record without a
// payload tag and a null shape both give "", so a caller cannot tell the two apart by the result.
TEST(RestPayloadType, NamesWhatTheBodyIs) {
  EXPECT_EQ(protocol::rest::PayloadType(&ks::DeleteSinkInput::kShape), "nopayload");
  EXPECT_EQ(protocol::rest::PayloadType(&ks::UploadBlobInput::kShape), "blob");
  EXPECT_EQ(protocol::rest::PayloadType(&ks::PutNoteInput::kShape), "string");
  EXPECT_EQ(protocol::rest::PayloadType(&ks::PutConfigInput::kShape), "structure");
  EXPECT_EQ(protocol::rest::PayloadType(&ks::PutSinkInput::kShape), "");
  EXPECT_EQ(protocol::rest::PayloadType(nullptr), "");
}

// The caller keeps its own pointer to `out` and reads the filled record through it after the call.
// The lower-case setting is touched only when asked for, so the other tests run with the
// configuration's default.
std::unique_ptr<qev::request::Request> MetaFor(
    std::shared_ptr<ks::PutSinkOutput> out,
    const std::vector<std::pair<std::string, std::string>>& headers, bool lower = false,
    int status = 200) {
  auto r = NewRequest("POST", "/", Record{}, Record::Own(out));
  if (lower) r->Config.LowerCaseHeaderMaps = true;
  Respond(*r, status, "", headers);
  protocol::rest::UnmarshalMeta(*r);
  return r;
}

// With both headers present the first name wins; the second is used when the first is missing,
// here spelled in lower case to show that the lookup ignores case. Without either, the id stays
// empty.
TEST(RestUnmarshalMeta, TakesTheRequestIdFromEitherHeader) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
  };
  const Case cases[] = {
      {{{"X-Prvo-Requestid", "abc"}, {"X-Prv-Request-Id", "def"}}, "abc"},
      {{{"x-prv-request-id", "def"}}, "def"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = MetaFor(std::make_shared<ks::PutSinkOutput>(), c.headers);
    EXPECT_EQ(r->RequestID, c.want);
  }
}

// The values are deliberately loose spellings that must still be read: a one-digit day, a fraction
// of a second, a leading plus sign, "True" with a capital and "-infinity" in lower case.
TEST(RestUnmarshalMeta, ReadsStatusAndHeaderMembers) {
  auto out = std::make_shared<ks::PutSinkOutput>();
  auto r = MetaFor(out,
                   {{"ETag", "e1"},
                    {"Last-Modified", "Tue, 5 Mar 2024 07:08:09 GMT"},
                    {"X-Expires", "2024-03-05T07:08:09.123Z"},
                    {"X-Count", "+42"},
                    {"X-Ratio", "-infinity"},
                    {"X-Flag", "True"},
                    {"X-Digest", "aGk="},
                    {"X-Document", "eyJrIjoidiJ9"},
                    {"X-Hint", "aGk="},
                    {"X-Prv-Meta-A", "1"},
                    {"x-prv-meta-b", "2"}},
                   false, 201);
  // Stops here on an error, since the lines below dereference optional members that would then be
  // unset.
  ASSERT_FALSE(r->Error) << r->Error.Text();
  EXPECT_EQ(out->Code, 201);
  EXPECT_EQ(out->ETag, "e1");
  EXPECT_TRUE(out->LastModified->SameInstant(kT));
  // The header's fraction .123 is 123 milliseconds past kT, so parsing must keep more than whole
  // seconds.
  EXPECT_EQ(out->Expires->UnixMillis(), kT.UnixMillis() + 123);
  EXPECT_EQ(out->Count, 42);
  EXPECT_EQ(out->Ratio, -HUGE_VAL);
  EXPECT_EQ(out->Flag, true);
  EXPECT_EQ(out->Digest, (qev::shape::Bytes{'h', 'i'}));
  EXPECT_EQ(out->Document, (qev::shape::JsonValue::Object{{"k", "v"}}));
  EXPECT_EQ(out->Hint, "hi");
  // The prefix is cut off the keys, and the rest has the canonical case whatever the response
  // used: "x-prv-meta-b" gives "B".
  EXPECT_EQ(out->Metadata, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
  EXPECT_FALSE(out->Id);  // a body member is not touched here

  auto lower = std::make_shared<ks::PutSinkOutput>();
  // The returned request is dropped at once; the record stays alive through `lower`.
  MetaFor(lower, {{"X-Prv-Meta-A", "1"}, {"x-prv-meta-b", "2"}}, true);
  EXPECT_EQ(lower->Metadata, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
}

// Two members start with old values to show that the kinds differ: the text is overwritten with ""
// while the number keeps its 7. Members that were unset stay unset.
TEST(RestUnmarshalMeta, LeavesAbsentHeadersAlone) {
  auto out = std::make_shared<ks::PutSinkOutput>();
  out->ETag = "old";
  out->Count = 7;
  MetaFor(out, {{"X-Other", "1"}});
  EXPECT_EQ(out->ETag, "");  // a text member that held a text reads the empty header text
  EXPECT_EQ(out->Count, 7);
  EXPECT_FALSE(out->Metadata);
  EXPECT_FALSE(out->LastModified);
  EXPECT_FALSE(out->Digest);
}

// The request id is sent along in the table cases and must be there afterwards, because it is
// needed most when a response cannot be decoded.
TEST(RestUnmarshalMeta, FailsOnHeadersThatDoNotRead) {
  struct Case {
    std::string header;
    std::string value;
    std::string cause_part;
  };
  // The long count has twenty digits, more than a signed 64-bit integer holds (at most
  // 9223372036854775807), so it fails on range and not on syntax. A single "a" carries only six
  // bits and cannot make up one base64 byte.
  const Case cases[] = {
      {"X-Flag", "yes", "\"yes\""},
      {"X-Count", "1.5", "\"1.5\""},
      {"X-Count", "99999999999999999999", "out of range"},
      {"X-Digest", "a", "base64"},
      {"Last-Modified", "yesterday", "unable to parse time string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header + ": " + c.value);
    auto r = MetaFor(std::make_shared<ks::PutSinkOutput>(),
                     {{c.header, c.value}, {"X-Prvo-Requestid", "rid"}});
    const auto* e = r->Error.As<qev::qeverr::Error>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code(), "SerializationError");
    EXPECT_EQ(e->Message(), "failed to decode REST response");
    EXPECT_NE(e->OrigErr().Text().find(c.cause_part), std::string::npos) << e->OrigErr().Text();
    EXPECT_EQ(r->RequestID, "rid");
  }
  // A header bound to a member of a kind that cannot be read from one. The message starts with a
  // capital letter here, unlike the matching one from Build, and the search is sensitive to case.
  auto odd = std::make_shared<ks::GetSnapshotOutput>();
  auto r = NewRequest("GET", "/", Record{}, Record::Own(odd));
  Respond(*r, 200, "", {{"X-Odd", "x"}});
  protocol::rest::UnmarshalMeta(*r);
  ASSERT_TRUE(r->Error);
  EXPECT_NE(r->Error.Text().find("Unsupported value for param"), std::string::npos);
}

// Shows who ends up with the response body: a bytes member takes its content and the body is
// closed, a stream member receives it open, and a record payload leaves it untouched.
TEST(RestUnmarshal, FillsARawPayloadMember) {
  auto blob = std::make_shared<ks::GetBlobOutput>();
  auto r = NewRequest("GET", "/", Record{}, Record::Own(blob));
  // Respond returns the body object, which is kept so that its closed flag can be checked after
  // Unmarshal. The length 4 keeps the leading zero byte.
  auto body = Respond(*r, 200, std::string("\x00raw", 4));
  protocol::rest::Unmarshal(*r);
  EXPECT_FALSE(r->Error);
  EXPECT_EQ(blob->Body, (qev::shape::Bytes{0, 'r', 'a', 'w'}));
  EXPECT_TRUE(body->closed);

  auto stream = std::make_shared<ks::StreamBlobOutput>();
  auto s = NewRequest("GET", "/", Record{}, Record::Own(stream));
  auto open = Respond(*s, 200, "event bytes");
  protocol::rest::Unmarshal(*s);
  // Asserted first because the body is dereferenced below to read it to the end.
  ASSERT_NE(stream->Body, nullptr);
  EXPECT_FALSE(open->closed);  // the caller owns the open, unread body
  EXPECT_EQ(*qev::http::ReadAll(*stream->Body), "event bytes");

  auto structured = std::make_shared<ks::PutConfigOutput>();
  auto p = NewRequest("GET", "/", Record{}, Record::Own(structured));
  // The body must remain open and unread here, or the step that parses the JSON would have nothing
  // left to read.
  auto untouched = Respond(*p, 200, "{}");
  protocol::rest::Unmarshal(*p);  // a record payload is the JSON step's work
  EXPECT_FALSE(untouched->closed);
  EXPECT_FALSE(structured->Config);
}

}  // namespace
