/*
 * Pins down the exact XML that BuildXML writes for records from the test data. Most cases set a
 * few members of one broad record and compare the whole output byte for byte, which covers names,
 * order, escaping and number forms together. The rest check invalid UTF-8 through a write, read
 * and write round, payload members with namespaces, generated idempotency tokens, and failure
 * without output. The token member needs care throughout: left empty, it is filled with a fresh
 * UUID and the output can't be compared as fixed text.
 */
#include "private/protocol/xml/xmlutil/xmlutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "private/protocol/idempotency.h"
#include "private/protocol/xml/xmlutil/testdata/records.h"

namespace protocol::xml::xmlutil {
namespace {

namespace td = testdata;
using qev::shape::Time;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

template <class R>
std::string Build(const R& rec) {
  std::string out;
  auto err = BuildXML(qev::shape::Value::Of(rec), out);
  // A failed build is reported here but does not stop the test; the caller then compares whatever
  // was written.
  EXPECT_FALSE(err) << err.Text();
  return out;
}

td::Nested N(std::optional<std::string> key, std::optional<int64_t> count = std::nullopt) {
  td::Nested n;
  n.Key = std::move(key);
  n.Count = count;
  return n;
}

td::Everything WithToken() {
  td::Everything e;
  e.Token = "tok";  // a set token stays as it is
  return e;
}

TEST(BuildXML, BodiesByteForByte) {
  struct Case {
    const char* label;
    td::Everything rec;
    std::string want;
  };
  const Time t = Time::Unix(1709622489, 123'456'789);  // 2024-03-05T07:08:09.123456789Z
  std::vector<Case> cases;
  // Each case starts from a record with a fixed token, and the wanted text is wrapped to match, so
  // a case lists only the elements it adds itself. The token follows them in the output.
  auto add = [&](const char* label, auto set, std::string want) {
    td::Everything e = WithToken();
    set(e);
    cases.push_back({label, std::move(e), "<Everything>" + std::move(want) + "<Token>tok</Token></Everything>"});
  };
  add("scalars in declaration order", [](td::Everything& e) {
    e.Str = "s";
    e.Int = -7;
    e.Bool = false;
  }, "<Str>s</Str><Int>-7</Int><Bool>false</Bool>");
  // A tab and a carriage return become character references, while a newline stays as it is. The
  // byte 0x02 is no XML character and turns into U+FFFD, the bytes EF BF BD.
  add("escaping", [](td::Everything& e) { e.Str = std::string("a<b>&\"'\t\n\r\x02z"); },
      "<Str>a&lt;b&gt;&amp;&#34;&#39;&#x9;\n&#xD;\xEF\xBF\xBDz</Str>");
  add("empty text", [](td::Everything& e) { e.Str = ""; }, "<Str></Str>");
  // Large and small numbers are written out in full, without an exponent.
  add("doubles", [](td::Everything& e) { e.Dbl = 1e21; }, "<Dbl>1000000000000000000000</Dbl>");
  add("small double", [](td::Everything& e) { e.Dbl = 1e-7; }, "<Dbl>0.0000001</Dbl>");
  add("NaN", [](td::Everything& e) { e.Dbl = kNaN; }, "<Dbl>NaN</Dbl>");
  add("infinities", [](td::Everything& e) {
    e.Dbl = kInf;
    e.Flt = -kInf;
  }, "<Dbl>Infinity</Dbl><Flt>-Infinity</Flt>");
  // Both members hold the same double, 0.1f widened. Only the member flagged as a float is
  // shortened at 32 bits and gives 0.1; the other shows the digits that the widening brought in.
  add("float at its own precision", [](td::Everything& e) {
    e.Dbl = static_cast<double>(0.1f);
    e.Flt = static_cast<double>(0.1f);
  }, "<Dbl>0.10000000149011612</Dbl><Flt>0.1</Flt>");
  // One instant goes out in three forms: the default is ISO 8601 cut to .123, the HTTP date drops
  // the fraction, and the Unix form keeps three decimals.
  add("timestamps in their formats", [&](td::Everything& e) {
    e.When = t;
    e.WhenHttp = t;
    e.WhenUnix = t;
  }, "<When>2024-03-05T07:08:09.123Z</When><WhenHttp>Tue, 05 Mar 2024 07:08:09 GMT</WhenHttp>"
     "<WhenUnix>1709622489.123</WhenUnix>");
  add("timestamp in another zone", [&](td::Everything& e) { e.When = t.In(2 * 3600, ""); },
      "<When>2024-03-05T07:08:09.123Z</When>");
  // The bytes 68 69 FF split into the 6-bit groups 26, 6, 39 and 63, which are "aGn/" in base64.
  add("base64", [](td::Everything& e) { e.Blob = qev::shape::Bytes{'h', 'i', 0xff}; },
      "<Blob>aGn/</Blob>");
  add("empty blob", [](td::Everything& e) { e.Blob = qev::shape::Bytes{}; }, "<Blob></Blob>");
  // Shows the three list shapes: wrapped with the default "member", flattened under the name
  // "Item", and wrapped with its own element name "item".
  add("lists", [](td::Everything& e) {
    e.Names = std::vector<std::string>{"a", "b"};
    e.Flat = std::vector<std::string>{"x", "y"};
    e.ItemList = std::vector<std::string>{"i"};
  }, "<Names><member>a</member><member>b</member></Names><Item>x</Item><Item>y</Item>"
     "<ItemList><item>i</item></ItemList>");
  // Only the wrapped list leaves an element behind; the flattened one has no outer element to
  // write.
  add("empty lists", [](td::Everything& e) {
    e.Names = std::vector<std::string>{};
    e.Flat = std::vector<std::string>{};
  }, "<Names></Names>");
  // Keys sort by byte, so "B" (0x42) comes before "a" (0x61).
  add("maps in key order", [](td::Everything& e) {
    e.Attrs = std::map<std::string, std::string>{{"b", "2"}, {"B", "1"}, {"a", "3"}};
    e.Counts = std::map<std::string, int64_t>{};
  }, "<Attrs><entry><key>B</key><value>1</value></entry><entry><key>a</key><value>3</value>"
     "</entry><entry><key>b</key><value>2</value></entry></Attrs><Counts></Counts>");
  add("flattened map", [](td::Everything& e) {
    e.FlatMap = std::map<std::string, std::string>{{"k1", "v1"}};
  }, "<FlatMap><k>k1</k><v>v1</v></FlatMap>");
  add("nested records", [](td::Everything& e) {
    e.Child = N("c", 1);
    e.Children = ::qev::shape::List<td::Nested>{N("x"), N(std::nullopt, 2)};
    e.FlatChildren = ::qev::shape::List<td::Nested>{N("f")};
    e.NestedMap = std::map<std::string, td::Nested>{{"m", N("v")}};
  }, "<child><Key>c</Key><Count>1</Count></child><Children><Entry><Key>x</Key></Entry>"
     "<Entry><Count>2</Count></Entry></Children><FC><Key>f</Key></FC>"
     "<NestedMap><entry><key>m</key><value><Key>v</Key></value></entry></NestedMap>");
  // A nested record that is set but has no set members still writes its element, which tells it
  // apart from an unset one.
  add("empty nested record", [](td::Everything& e) { e.Child = td::Nested{}; },
      "<child></child>");
  add("location-bound and ignored members stay out", [](td::Everything& e) {
    e.HeaderOnly = "h";
    e.Skipped = "s";
  }, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Build(c.rec), c.want);
  }

  // Kept out of the table because the attribute changes the start tag, which the table's wrapper
  // fixes as a plain "<Everything>".
  td::Everything attr = WithToken();
  attr.Attribute = "v&";
  EXPECT_EQ(Build(attr), "<Everything attr=\"v&amp;\"><Token>tok</Token></Everything>");
}

// Texts that are not valid UTF-8 are written with U+FFFD in place of each bad byte, so the
// map entries go out in the order of their written keys and keys written alike give one
// entry: a second round writes the same bytes.
TEST(BuildXML, InvalidUTF8WritesTheSameBytesOnASecondRound) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* label;
    std::function<void(td::Everything&)> set;
    std::string want;
  };
  // In raw order "a\x80" comes before "a\xCE\xA7", since 80 is below CE. Once written, the bad
  // byte is EF BF BD, which is above CE, so the two swap places. A key of "\x01" is also written
  // as U+FFFD and so collides with a real U+FFFD key, whose raw bytes are greater and whose entry
  // is kept.
  const std::vector<Case> cases = {
      {"map keys ordered as written",
       [](td::Everything& e) { e.Attrs = Map{{"a\x80", "1"}, {"a\xCE\xA7", "2"}}; },
       "<Attrs><entry><key>a\xCE\xA7</key><value>2</value></entry>"
       "<entry><key>a\xEF\xBF\xBD</key><value>1</value></entry></Attrs>"},
      {"flattened map keys ordered as written",
       [](td::Everything& e) { e.FlatMap = Map{{"a\x80", "1"}, {"a\xCE\xA7", "2"}}; },
       "<FlatMap><k>a\xCE\xA7</k><k>a\xEF\xBF\xBD</k><v>2</v><v>1</v></FlatMap>"},
      {"keys written alike: the greatest one's entry",
       [](td::Everything& e) { e.FlatMap = Map{{"k\xFE", "1"}, {"k\xFF", "2"}}; },
       "<FlatMap><k>k\xEF\xBF\xBD</k><v>2</v></FlatMap>"},
      {"a key that is not an XML character",
       [](td::Everything& e) { e.Attrs = Map{{"\x01", "1"}, {"\xEF\xBF\xBD", "2"}}; },
       "<Attrs><entry><key>\xEF\xBF\xBD</key><value>2</value></entry></Attrs>"},
      {"flattened list elements",
       [](td::Everything& e) { e.Flat = std::vector<std::string>{"x\xC3", "\xE2\x82"}; },
       "<Item>x\xEF\xBF\xBD</Item><Item>\xEF\xBF\xBD\xEF\xBF\xBD</Item>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    td::Everything e = WithToken();
    c.set(e);
    const std::string first = Build(e);
    EXPECT_EQ(first, "<Everything>" + c.want + "<Token>tok</Token></Everything>");
    td::Everything back;
    // Reading the text back gives a record with valid keys only, so building it again must give
    // the same bytes. The fixed token is read back too, which keeps the second build from making a
    // new one.
    ASSERT_FALSE(UnmarshalXML(qev::shape::Ref::Of(back), first, ""));
    EXPECT_EQ(Build(back), first);
  }
}

// The payload member replaces the input record as the root: neither the bucket nor the ACL shows
// up in the text, and the element is named after the policy member.
TEST(BuildXML, PayloadNamespacesAndAttributes) {
  td::PutBucketAclInput in;
  in.Bucket = "b";
  in.ACL = "private";
  td::Grant grant;
  // The grantee's type is written as the attribute xsi:type, and the namespace that explains this
  // prefix is declared on the same element.
  grant.Grantee.emplace().Type = "CanonicalUser";
  grant.Grantee->ID = "id1";
  grant.Permission = "READ";
  auto& policy = in.AccessControlPolicy.emplace();
  policy.Grants = ::qev::shape::List<td::Grant>{grant};
  policy.Owner.emplace().ID = "o";
  EXPECT_EQ(Build(in),
            "<AccessControlPolicy xmlns=\"http://z5.example/doc/2006-03-01/\"><AccessControlList>"
            "<Grant><Grantee xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:type=\"CanonicalUser\"><ID>id1</ID></Grantee><Permission>READ</Permission>"
            "</Grant></AccessControlList><Owner><ID>o</ID></Owner></AccessControlPolicy>");

  td::PutBucketAclInput no_policy;
  no_policy.Bucket = "b";
  EXPECT_EQ(Build(no_policy), "") << "an absent payload writes nothing";

  td::DeleteBucketInput del;
  del.Bucket = "b";
  EXPECT_EQ(Build(del), "") << "a record whose members are all location-bound writes nothing";
}

TEST(BuildXML, FillsAnEmptyIdempotencyTokenAndLeavesTheRecordAlone) {
  // An unset token and an empty one are treated alike: both are filled in.
  for (std::optional<std::string> token : {std::optional<std::string>(), std::optional<std::string>("")}) {
    td::Everything e;
    e.Token = token;
    const std::string out = Build(e);
    // The token is random, so the length is checked instead: the fixed tags plus the 36 characters
    // of a UUID.
    ASSERT_EQ(out.size(), std::string("<Everything><Token></Token></Everything>").size() + 36)
        << out;
    // "<Everything>" takes 12 characters and "<Token>" 7. Within the UUID the version digit is at
    // index 14, after 8 digits, a dash, 4 digits and a dash.
    EXPECT_EQ(out[12 + 7 + 14], '4') << out;  // the version digit of the UUID
    EXPECT_EQ(e.Token, token);
  }
}

TEST(BuildXML, UnsupportedValuesFailAndWriteNothing) {
  td::Everything e = WithToken();
  e.Str = "kept out";
  // A JSON document has no scalar text, so the whole build fails even though the string member
  // beside it is valid.
  e.Doc = qev::shape::JsonValue(qev::shape::JsonValue::Object{{"a", 1}});
  std::string out;
  auto err = BuildXML(qev::shape::Value::Of(e), out);
  ASSERT_TRUE(err);
  // Searching backwards from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(err.Text().rfind("unsupported value for param Doc: ", 0), 0u) << err.Text();
  EXPECT_NE(err.Text().find("(JSONValue)"), std::string::npos) << err.Text();
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace protocol::xml::xmlutil
