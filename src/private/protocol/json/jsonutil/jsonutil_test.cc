/*
 * Checks the JSON codec in both directions on the records of the kitchensink service. The writing
 * tests compare whole texts, so member order, escapes and number forms are all fixed by them; they
 * set the token by hand, because an unset one is filled with a fresh random value. The reading
 * tests look at the filled record or at the start of the error text. A round trip and a comparison
 * with the timestamp parser then tie the two directions together.
 */
#include "private/protocol/json/jsonutil/jsonutil.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "eventstream/frames.h"
#include "private/protocol/timestamp.h"
#include "qev/qeverr/qeverr.h"
#include "qev/qevutil/equal.h"
#include "service/kitchensink/records.h"

namespace {

namespace ks = ::kitchensink;
namespace ju = ::protocol::json::jsonutil;
using qev::shape::JsonValue;
using qev::shape::Time;
using qev::shape::Value;

// A whole second, 1709622489 in Unix time, so it can be written in every timestamp format without
// loss.
const Time kT = Time::FromCivil(2024, 3, 5, 7, 8, 9, 0);
// A version-4 UUID in upper case: the third group starts with 4 and the fourth with 8, 9, A or B.
const std::string kUuid = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";

// A failed build fails the test but still returns a text, so the comparison that follows prints
// its own message and no missing value is read.
template <class R>
std::string Json(const R& r) {
  auto out = ju::BuildJSON(Value::Of(r));
  EXPECT_TRUE(out) << out.error().Text();
  return out ? *out : "<error>";
}

// WithToken: a PutSinkInput whose token is set, so that bodies are predictable.
ks::PutSinkInput WithToken() { return ks::PutSinkInput().SetClientToken("t"); }

TEST(BuildJSON, WritesBodyMembersInDeclarationOrder) {
  struct Case {
    std::string what;
    std::function<ks::PutSinkInput()> make;
    std::string want;
  };
  // The token is set in each case, yet its place in the text varies: description and size are
  // declared before it, config and times after it. An expected text must follow the declaration,
  // whatever order the setters are called in.
  const Case cases[] = {
      {"only the token", WithToken, R"({"clientToken":"t"})"},
      {"members with a location, json:\"-\" and ignore are left out",
       [] {
         // Five members are set and none may show up: the body holds the token alone.
         return WithToken().SetName("n").SetSecret("s").SetCount(2).SetHidden("h").SetInternal(
             "i");
       },
       R"({"clientToken":"t"})"},
      {"declaration order, not the order of setting",
       [] { return WithToken().SetEnabled(false).SetSize(0).SetDescription("abc"); },
       R"({"description":"abc","size":0,"enabled":false,"clientToken":"t"})"},
      {"present empty list and map", [] { return WithToken().SetNames({}).SetLabels({}); },
       R"({"names":[],"labels":{},"clientToken":"t"})"},
      {"map keys in byte order", [] { return WithToken().SetLabels({{"a", "1"}, {"B", "2"}}); },
       R"({"labels":{"B":"2","a":"1"},"clientToken":"t"})"},
      {"map keys with escapes, first, between and last",
       [] { return WithToken().SetLabels({{"\"k", "1"}, {"a", "2"}, {"z\n", "3"}}); },
       R"({"labels":{"\"k":"1","a":"2","z\n":"3"},"clientToken":"t"})"},
      {"text escapes",
       [] { return WithToken().SetDescription(std::string("a\"b\\c\n\x01\x1f\t\b\f\r/\xc3\xa9\x7f")); },
       "{\"description\":\"a\\\"b\\\\c\\n\\u0001\\u001f\\t\\b\\f\\r/\xc3\xa9\x7f\","
       "\"clientToken\":\"t\"}"},
      {"an escape first and last", [] { return WithToken().SetDescription("\"x\n"); },
       R"({"description":"\"x\n","clientToken":"t"})"},
      {"an empty text", [] { return WithToken().SetDescription(""); },
       R"({"description":"","clientToken":"t"})"},
      {"timestamps by their format",
       [] {
         // One instant type, three forms: plain seconds with a fraction, ISO 8601 text and an HTTP
         // date. The elements of `times` are built without the member's tags and so come out as
         // seconds.
         return WithToken()
             .SetCreatedAt(Time::Unix(1, 500'000'000))
             .SetExpiresAt(kT)
             .SetPublishedAt(kT)
             .SetTimes({kT});
       },
       R"({"createdAt":1.5,"expiresAt":"2024-03-05T07:08:09Z",)"
       R"("publishedAt":"Tue, 05 Mar 2024 07:08:09 GMT","clientToken":"t","times":[1709622489]})"},
      {"bytes in base64", [] { return WithToken().SetData({'h', 'i'}); },
       R"({"data":"aGk=","clientToken":"t"})"},
      {"JSONValue as its quoted text",
       [] { return WithToken().SetConfig(JsonValue::Object{{"k", "v<"}}); },
       R"({"clientToken":"t","config":"{\"k\":\"v\\u003c\"}"})"},
      {"nested records, lists and maps",
       [] {
         // Empty records and lists inside others must appear as {} and []. They do write
         // something, so the null for an element without output does not apply to them.
         return WithToken()
             .SetTag(ks::Tag().SetKey("k"))
             .SetTagList({ks::Tag().SetKey("a"), ks::Tag()})
             .SetTagMap({{"w", ks::Tag().SetValue("v")}})
             .SetRoot(ks::Node().SetName("r").SetNext(ks::Node().SetName("n")).SetChildren(
                 {ks::Node()}))
             .SetMatrix({{"a"}, {}, {"b", "c"}})
             .SetGroups({{"g", {"x"}}});
       },
       R"({"tag":{"Key":"k"},"tagList":[{"Key":"a"},{}],"tagMap":{"w":{"Value":"v"}},)"
       R"("root":{"name":"r","next":{"name":"n"},"children":[{}]},"clientToken":"t",)"
       R"("matrix":[["a"],[],["b","c"]],"groups":{"g":["x"]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Json(c.make()), c.want);
  }
}

TEST(BuildJSON, WritesFloatsInTheirFixedForms) {
  struct Case {
    double v;
    std::string text;
  };
  // 1e21 and 1e-7 are values that many number printers give with an exponent; here each digit is
  // written out. The last three have no JSON number and are expected in quotes.
  const Case cases[] = {
      {0.1, "0.1"},           {100, "100"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},    {-2.5, "-2.5"},
      {std::nan(""), "\"NaN\""},
      {HUGE_VAL, "\"Infinity\""},
      {-HUGE_VAL, "\"-Infinity\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The expected text is put together around the number, with weight declared before the token.
    EXPECT_EQ(Json(WithToken().SetWeight(c.v)),
              "{\"weight\":" + c.text + ",\"clientToken\":\"t\"}");
  }
}

// Each build draws a new token, so two texts of the same record differ. The record must stay
// unset, or empty, afterwards: the token belongs to the body and is not stored.
TEST(BuildJSON, FillsIdempotencyTokensAndLeavesTheRecord) {
  // regex_match needs the whole text to fit, so the token must also be the only member.
  const std::regex unset("\\{\"clientToken\":\"" + kUuid + "\"\\}");
  ks::PutSinkInput in;
  const std::string a = Json(in);
  const std::string b = Json(in);
  EXPECT_TRUE(std::regex_match(a, unset)) << a;
  EXPECT_NE(a, b);
  EXPECT_FALSE(in.ClientToken);
  ks::PutSinkInput empty;
  empty.SetClientToken("");
  EXPECT_TRUE(std::regex_match(Json(empty), unset));
  EXPECT_EQ(empty.ClientToken, "");
  EXPECT_EQ(Json(WithToken()), R"({"clientToken":"t"})");
}

TEST(BuildJSON, WritesAStructurePayloadAlone) {
  // The settings take the place of the whole body: neither the token nor a "config" key is
  // written. With no settings the body is still an object, as the next check shows.
  EXPECT_EQ(Json(ks::PutConfigInput().SetToken("x").SetConfig(ks::Settings().SetMode("m"))),
            R"({"mode":"m"})");
  EXPECT_EQ(Json(ks::PutConfigInput().SetToken("x")), "{}");
  EXPECT_EQ(Json(ks::Item()), "{}");
  // A raw payload is no JSON: an unset one writes nothing, a set stream cannot be written.
  EXPECT_EQ(Json(ks::UploadStreamInput().SetName("n")), "");
  auto err = ju::BuildJSON(Value::Of(ks::UploadStreamInput().SetBody(
      std::make_shared<qev::http::StringReader>("x"))));
  // `err` is a result and not an error, so false means that the build failed. For an
  // errors::Error, as the reading tests use, it is the other way round: true means failure.
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().Text().starts_with("unsupported JSON value")) << err.error().Text();
}

TEST(BuildJSON, FailsOnAJSONValueTheWriterRefuses) {
  // A NaN in a float member is written as a string, but inside a JSONValue it is refused, and the
  // cause is put behind the codec's own prefix.
  auto err = ju::BuildJSON(
      Value::Of(WithToken().SetConfig(JsonValue::Object{{"n", std::nan("")}})));
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().Text().starts_with("unable to encode JSONValue, ")) << err.error().Text();
}

// For texts that must read without an error. With `ci` set, keys are also matched without regard
// to letter case.
ks::Item ReadItem(std::string_view json, bool ci = false) {
  ks::Item item;
  errors::Error err = ci ? ju::UnmarshalJSONCaseInsensitive(qev::shape::Ref::Of(item), json)
                         : ju::UnmarshalJSON(qev::shape::Ref::Of(item), json);
  EXPECT_FALSE(err) << err.Text();
  return item;
}

TEST(UnmarshalJSON, FillsEveryKindOfMember) {
  // Small rules packed into one text: 3.99 is cut to 3 for an integer, and 3.9999 seconds to 3999
  // milliseconds, not rounded to 4000. A null member stays unset, a null list element is dropped,
  // a key without a member is passed over with all it holds, and reading stops at the end of the
  // first value.
  const ks::Item item = ReadItem(R"({
    "id": "i1", "name": null, "size": 3.99, "score": 1e3, "active": true,
    "createdAt": 3.9999, "updatedAt": "2024-01-02T03:04:05Z", "checksum": "aGk=",
    "tags": ["a", null, "b"], "attributes": {"a": "x", "b": 5, "c": null},
    "owner": {"id": "o", "extra": [1, 2]}, "unknown": {"x": [1, {"y": null}]}
  } trailing text is not read)");
  EXPECT_EQ(item.Id, "i1");
  EXPECT_FALSE(item.Name);
  EXPECT_EQ(item.Size, 3);
  EXPECT_EQ(item.Score, 1000);
  EXPECT_EQ(item.Active, true);
  EXPECT_EQ(item.CreatedAt->UnixMillis(), 3999);
  EXPECT_TRUE(item.UpdatedAt->SameInstant(Time::FromCivil(2024, 1, 2, 3, 4, 5, 0)));
  EXPECT_EQ(item.Checksum, (qev::shape::Bytes{'h', 'i'}));
  EXPECT_EQ(item.Tags, (std::vector<std::string>{"a", "b"}));
  // A map entry that does not read is left out without failing the record.
  EXPECT_EQ(item.Attributes, (std::map<std::string, std::string>{{"a", "x"}}));
  EXPECT_EQ(item.Owner->Id, "o");
}

TEST(UnmarshalJSON, EmptyBodiesAndNullsChangeNothing) {
  // "kept" is set before reading, so the test tells "left alone" from "reset to unset".
  for (const char* body : {"", "  \n", "null", "{}"}) {
    SCOPED_TRACE(body);
    ks::Item item;
    item.SetId("kept");
    EXPECT_FALSE(ju::UnmarshalJSON(qev::shape::Ref::Of(item), body));
    EXPECT_EQ(item.Id, "kept");
  }
  ks::Item item;
  item.SetId("kept");
  // The same holds for a null on the member itself: it does not clear a value that was there.
  EXPECT_FALSE(ju::UnmarshalJSON(qev::shape::Ref::Of(item), R"({"id":null})"));
  EXPECT_EQ(item.Id, "kept");
}

// The length a body is said to have only sizes the first buffer: a body that is shorter or
// longer than it says reads the same, in small reads, in one, and from a body that knows its
// length (chunk 0).
TEST(UnmarshalJSON, ReadsABodyWhateverLengthItIsSaidToHave) {
  // Makes the body longer than 4096 bytes, so that it outgrows the hints 4095 and 4096, while the
  // short body stays far below them.
  const std::string long_name(5000, 'n');
  for (const std::string& name : {std::string("short"), long_name}) {
    const std::string body = R"({"id":"i1","name":")" + name + R"(","tags":["a"]})";
    const int64_t size = static_cast<int64_t>(body.size());
    // From "not known" (-1) over one byte too few and one too many up to 2^40, a length far beyond
    // what either body holds. A hint that is wrong must neither cut the body nor fail the read.
    for (const int64_t hint : {int64_t{-1}, int64_t{0}, int64_t{1}, size - 1, size, size + 1,
                               int64_t{4095}, int64_t{4096}, int64_t{1} << 40}) {
      // 0 picks the reader that knows its length, 1 hands out one byte at a time, and 2^20 is more
      // than either body, so it comes in one read.
      for (const size_t chunk : {size_t{0}, size_t{1}, size_t{1} << 20}) {
        SCOPED_TRACE(fmt::format("{} bytes, hint {}, reads of {}", size, hint, chunk));
        // Made anew for each run, since reading uses the body up.
        std::unique_ptr<qev::http::Reader> reader;
        if (chunk == 0) {
          reader = std::make_unique<qev::http::StringReader>(body);
        } else {
          reader = std::make_unique<testing::eventstream::ChunkReader>(body, chunk);
        }
        ks::Item item;
        const errors::Error err = ju::UnmarshalJSON(qev::shape::Ref::Of(item), *reader, hint);
        ASSERT_FALSE(err) << err.Text();
        EXPECT_EQ(item.Id, "i1");
        EXPECT_EQ(item.Name, name);
        EXPECT_EQ(item.Tags, (std::vector<std::string>{"a"}));
      }
    }
  }
}

TEST(UnmarshalJSON, MatchesKeysWithoutCaseOnlyWhenAsked) {
  EXPECT_FALSE(ReadItem(R"({"ID":"x"})").Id);
  EXPECT_EQ(ReadItem(R"({"ID":"x"})", true).Id, "x");
  // The exact key wins wherever it stands, so both orders are tried: a loose match must not
  // overwrite an exact one, nor keep it out by coming first.
  EXPECT_EQ(ReadItem(R"({"ID":"ci","id":"exact"})", true).Id, "exact");
  EXPECT_EQ(ReadItem(R"({"id":"exact","ID":"ci"})", true).Id, "exact");
}

TEST(UnmarshalJSON, ReportsValuesOfTheWrongKind) {
  struct Case {
    std::string json;
    std::string prefix;
  };
  // Only the start of each message is compared. The cases go from a wrong kind of JSON value, at
  // the top level and inside a member, over texts that do not parse as number, base64 or time, to
  // an integer out of range and a text that is cut short.
  const Case cases[] = {
      {R"({"id":17})", "unsupported value: "},
      {R"([1, 2])", "JSON value is not a structure ("},
      {R"("text")", "JSON value is not a structure ("},
      {R"({"owner":[1]})", "JSON value is not a structure ("},
      {R"({"tags":"x"})", "JSON value is not a list ("},
      {R"({"attributes":[1]})", "JSON value is not a map ("},
      {R"({"id":{"a":1}})", "unsupported JSON value ("},
      {R"({"score":"fast"})", "unknown JSON number value: fast"},
      {R"({"checksum":"!!"})", "illegal base64 data"},
      {R"({"updatedAt":"noon"})", "unable to parse time string"},
      {R"({"size":1e300})", "JSON number"},
      {R"({"id":)", "invalid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    ks::Item item;
    errors::Error err = ju::UnmarshalJSON(qev::shape::Ref::Of(item), c.json);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Text().starts_with(c.prefix)) << err.Text();
  }
  ks::Item item;
  // The names of the special numbers are read without regard to case: the writer gives
  // "-Infinity", and the lower-case form is taken too.
  EXPECT_FALSE(ju::UnmarshalJSON(qev::shape::Ref::Of(item), R"({"score":"-infinity"})"));
  EXPECT_EQ(item.Score, -HUGE_VAL);
}

TEST(UnmarshalJSON, ReadsNumbersBeyond64BitIntegers) {
  // 1e21 is above the largest 64-bit integer, about 9.2e18. A float member takes it and writes it
  // back digit for digit; the integer member below must refuse it, as no cut value would be right.
  const ks::Item item = ReadItem(R"({"score":1000000000000000000000,"id":"x"})");
  EXPECT_EQ(item.Score, 1e21);
  EXPECT_EQ(Json(ks::Item().SetScore(*item.Score)), R"({"score":1000000000000000000000})");
  ks::Item big;
  errors::Error err = ju::UnmarshalJSON(qev::shape::Ref::Of(big), R"({"size":1000000000000000000000})");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("JSON number")) << err.Text();
}

TEST(UnmarshalJSON, ReadsEveryDigitOfA64BitInteger) {
  // An integer that fits 64 bits is read as it is written, not through a double (which would
  // turn 2^53 + 1 into 2^53).
  struct Case {
    const char* text;
    int64_t want;
  };
  // 2^53 + 1 is the first whole number that a double cannot hold; the last two are the ends of the
  // 64-bit range, the lower one without a positive counterpart.
  const Case cases[] = {
      {"9007199254740993", 9007199254740993},
      {"-9007199254740993", -9007199254740993},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The doubled braces are fmt's way to write a single one, so the text is {"size":...}.
    EXPECT_EQ(ReadItem(fmt::format(R"({{"size":{}}})", c.text)).Size, c.want);
  }
  // One step past each end: the number must be refused, not wrapped round or set to the limit.
  for (const char* past : {"9223372036854775808", "-9223372036854775809"}) {
    SCOPED_TRACE(past);
    ks::Item item;
    errors::Error err =
        ju::UnmarshalJSON(qev::shape::Ref::Of(item), fmt::format(R"({{"size":{}}})", past));
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Text().starts_with("JSON number")) << err.Text();
    // The member is still unset after the failure, so no partly read number gets into the record.
    EXPECT_FALSE(item.Size);
  }
}

TEST(UnmarshalJSON, ReadsRecursiveRecordsAndPayloads) {
  ks::PutSinkOutput out;
  // Node holds nodes both through `next` and in a list, so reading must follow the type into
  // itself to any depth the text has.
  ASSERT_FALSE(ju::UnmarshalJSON(
      qev::shape::Ref::Of(out),
      R"({"root":{"name":"a","next":{"name":"b","next":{"name":"c"}},"children":[{"name":"d"}]}})"));
  EXPECT_EQ(out.Root->Name, "a");
  EXPECT_EQ(out.Root->Next->Name, "b");
  EXPECT_EQ(out.Root->Next->Next->Name, "c");
  EXPECT_EQ((*out.Root->Children)[0].Name, "d");

  ks::PutConfigOutput cfg;
  // The text has no "config" key: its keys belong to the payload record, which the reader has to
  // create before it can fill it.
  ASSERT_FALSE(ju::UnmarshalJSON(qev::shape::Ref::Of(cfg), R"({"mode":"m","level":2})"));
  EXPECT_EQ(cfg.Config->Mode, "m");
  EXPECT_EQ(cfg.Config->Level, 2);
}

TEST(JSONCodec, RoundTripsARecordOfEveryKind) {
  // Sets members of many kinds with values that are easily lost: an escape at the end of a text, a
  // zero byte, a very small float, a negative zero and a null inside a JSONValue. PublishedAt has
  // whole seconds because an HTTP date carries no fraction.
  const ks::PutSinkInput in =
      WithToken()
          .SetDescription("d\"esc\n")
          .SetSize(-7)
          .SetWeight(0.25)
          .SetShare(1e-9)
          .SetEnabled(true)
          .SetCreatedAt(Time::UnixMilli(1709622489123))
          .SetExpiresAt(Time::UnixMilli(1709622489120))
          .SetPublishedAt(kT)
          .SetData({0, 255, 7})
          .SetNames({"a", "b"})
          .SetLabels({{"x", "y"}})
          .SetTag(ks::Tag().SetKey("k").SetValue("v"))
          .SetTagList({ks::Tag().SetKey("l")})
          .SetTagMap({{"m", ks::Tag().SetKey("mk")}})
          .SetRoot(ks::Node().SetName("r").SetNext(ks::Node().SetName("n")))
          .SetStatus("READY")
          .SetConfig(JsonValue::Object{{"a", JsonValue::Array{1.5, true, nullptr}}})
          .SetLegacy("old")
          .SetTimes({Time::UnixMilli(1500)})
          .SetFloats({1.5, -0.0})
          .SetMatrix({{"p"}})
          .SetGroups({{"g", {"1", "2"}}});
  const std::string json = Json(in);
  ks::PutSinkInput back;
  ASSERT_FALSE(ju::UnmarshalJSON(qev::shape::Ref::Of(back), json)) << json;
  // Timestamps come back in UTC: compare them as instants, the rest member by member.
  EXPECT_TRUE(back.CreatedAt->SameInstant(*in.CreatedAt));
  EXPECT_TRUE(back.ExpiresAt->SameInstant(*in.ExpiresAt));
  EXPECT_TRUE(back.PublishedAt->SameInstant(*in.PublishedAt));
  // Puts the original times back, so that a different zone for the same instant does not make
  // DeepEqual fail on them.
  back.CreatedAt = in.CreatedAt;
  back.ExpiresAt = in.ExpiresAt;
  back.PublishedAt = in.PublishedAt;
  back.Times = in.Times;
  EXPECT_TRUE(qev::qevutil::DeepEqual(Value::Of(in), Value::Of(back)))
      << in.String() << "\n" << back.String();
}

TEST(UnmarshalJSONError, ReportsMissingAndUnreadableBodies) {
  ks::Owner target;
  // An empty body is an error here, unlike in UnmarshalJSON, where it changes nothing: an error
  // response without a body has no message to give.
  qev::http::StringReader empty("");
  errors::Error missing = ju::UnmarshalJSONError(qev::shape::Ref::Of(target), empty);
  const auto* u = missing.As<qev::qeverr::UnmarshalError>();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(missing.Text(), "UnmarshalError: error message missing");

  // A body that starts as an object and ends at once. The bytes read must reach the caller both
  // ways, inside the error and through `bytes`.
  qev::http::StringReader brace("{");
  std::string bytes;
  errors::Error bad = ju::UnmarshalJSONError(qev::shape::Ref::Of(target), brace, &bytes);
  const auto* b = bad.As<qev::qeverr::UnmarshalError>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Message(), "failed decoding error message");
  EXPECT_EQ(b->Bytes(), "{");
  EXPECT_EQ(bytes, "{");
  // The text goes on with a dump of the bytes, which starts at offset 00000000, and then names the
  // cause.
  EXPECT_TRUE(bad.Text().starts_with("UnmarshalError: failed decoding error message\n\t00000000"))
      << bad.Text();
  EXPECT_NE(bad.Text().find("\ncaused by: "), std::string::npos);

  // "ID" finds the member named "id", so the match without regard to case works here without being
  // asked for.
  qev::http::StringReader ok(R"({"ID":"x","displayName":"y"})");
  EXPECT_FALSE(ju::UnmarshalJSONError(qev::shape::Ref::Of(target), ok));
  EXPECT_EQ(target.Id, "x");
  EXPECT_EQ(target.DisplayName, "y");
}

}  // namespace

namespace {

// The quick path for seconds with up to three decimals agrees with reading the shortest text
// of the number with a 64-bit mantissa.
TEST(UnmarshalJSON, ReadsSecondsLikeTheirDecimalText) {
  // Apart from -1.5 and 1e3 none of these has an exact double, so seconds times 1000 can land just
  // below a whole millisecond, and cutting it would lose one. 3.9999 has a fourth decimal, which
  // must be cut alike on both sides.
  const char* texts[] = {"0.123", "1.001", "3.9999",  "1709622489.123", "-1.5",         "0.001",
                         "1e3",   "2.675", "4.35",    "17096224.819",   "1234567.891", "0.7"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ks::Item item;
    ASSERT_FALSE(ju::UnmarshalJSON(qev::shape::Ref::Of(item),
                                   std::string("{\"createdAt\":") + text + "}"));
    // The parser works on the decimal text itself and so serves as the measure for the codec's
    // result.
    auto want = protocol::ParseUnixTimestampNumber(text);
    ASSERT_TRUE(want);
    EXPECT_EQ(item.CreatedAt->UnixMillis(), want->UnixMillis());
  }
  // What the writer writes reads back unchanged.
  ks::Item item;
  // 17096224.819 seconds must give exactly 17096224819 milliseconds, and writing them must give
  // the same digits again, with no tail from the binary fraction.
  ASSERT_FALSE(ju::UnmarshalJSON(qev::shape::Ref::Of(item), R"({"createdAt":17096224.819})"));
  EXPECT_EQ(item.CreatedAt->UnixMillis(), 17096224819);
  EXPECT_EQ(Json(item), R"({"createdAt":17096224.819})");
}

}  // namespace
