/*
 * Pins the output of Prettify to the character, since blanks, commas and line breaks belong to the
 * form. Sample and Inner, described by tables here, serve layout and edge cases; KitchenSink from
 * the test data adds a time, nested records, a map, free-form JSON and a reader. The last two
 * tests call QuoteText and FormatFloat directly.
 */
#include "qev/qevutil/prettify.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "qev/shape/testdata/kitchen_sink.h"

namespace {

namespace s = qev::shape;
using qev::qevutil::FormatFloat;
using qev::qevutil::Prettify;
using qev::qevutil::QuoteText;
using qev::shape::testdata::KitchenSink;
using qev::shape::testdata::Node;
using qev::shape::testdata::Tag;

struct Inner {
  std::optional<bool> Flag;
  static const s::Record kShape;
};

// Output follows the order of kSampleMembers, which repeats the order of these fields.
struct Sample {
  std::optional<std::string> Os;
  std::optional<int64_t> Count;
  std::optional<std::vector<std::string>> Tags;
  std::optional<std::string> Token;
  std::optional<s::Bytes> Blob;
  // Left unset by the tests, so this name must not turn up in an expected text.
  std::optional<std::string> Missing;
  std::optional<Inner> Nested;
  static const s::Record kShape;
};

QEV_SHAPE_TABLES_BEGIN
constinit const s::Member kInnerMembers[] = {{QEV_SHAPE_MEMBER(Inner, Flag)}};
// Token alone carries kSensitive. Os has the same type and prints in full, which shows that
// masking goes by the table's bits.
constinit const s::Member kSampleMembers[] = {
    {QEV_SHAPE_MEMBER(Sample, Os)},
    {QEV_SHAPE_MEMBER(Sample, Count)},
    {QEV_SHAPE_MEMBER(Sample, Tags)},
    {QEV_SHAPE_MEMBER(Sample, Token), .bits = s::kSensitive},
    {QEV_SHAPE_MEMBER(Sample, Blob)},
    {QEV_SHAPE_MEMBER(Sample, Missing)},
    {QEV_SHAPE_MEMBER(Sample, Nested)},
};
QEV_SHAPE_TABLES_END
constinit const s::Record Inner::kShape = {
    .name = "Inner", .type = &s::kType<Inner>, .members = kInnerMembers};
constinit const s::Record Sample::kShape = {
    .name = "Sample", .type = &s::kType<Sample>, .members = kSampleMembers};

// Two tags stay on one line, Blob shows only its length, and the unset Missing between Blob and
// Nested must not leave an extra comma.
TEST(Prettify, RecordLayout) {
  Sample v;
  v.Os = "linux";
  v.Count = 3;
  v.Tags = std::vector<std::string>{"a", "b"};
  v.Token = "secret";
  v.Blob = s::Bytes(5, 0x41);
  v.Nested = Inner{true};
  EXPECT_EQ(Prettify(v),
            "{\n"
            "  Os: \"linux\",\n"
            "  Count: 3,\n"
            "  Tags: [\"a\",\"b\"],\n"
            "  Token: <sensitive>,\n"
            "  Blob: <binary> len 5,\n"
            "  Nested: {\n"
            "    Flag: true\n"
            "  }\n"
            "}");
}

// Sets absent against zero: `empty` prints no member at all, while `zeros` prints those that are
// present with empty or zero content. A bare absent value has no record to be left out of, so it
// shows as "<invalid value>".
TEST(Prettify, EdgeCases) {
  Sample empty;
  Sample four;
  // Four is the smallest count that puts each element on its own line.
  four.Tags = std::vector<std::string>{"a", "b", "c", "d"};
  Sample zeros;
  zeros.Os = "";
  zeros.Count = 0;
  zeros.Tags = std::vector<std::string>{};
  zeros.Blob = s::Bytes{};
  // Nested is present although its Flag is absent, so it prints as a record with an empty body.
  zeros.Nested = Inner{};
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // The texts are made while the table is built, so the trace in the loop labels only the
  // comparisons.
  const Case cases[] = {
      {"nothing", Prettify(s::Value{}), "<invalid value>"},
      {"absent reference", Prettify(std::optional<std::string>()), "<invalid value>"},
      {"no member set", Prettify(empty), "{\n\n}"},
      {"four elements", Prettify(four),
       "{\n  Tags: [\n    \"a\",\n    \"b\",\n    \"c\",\n    \"d\"\n  ]\n}"},
      {"zero values are printed", Prettify(zeros),
       "{\n  Os: \"\",\n  Count: 0,\n  Tags: [],\n  Blob: <binary> len 0,\n  Nested: {\n\n  }\n}"},
      {"plain text", Prettify(std::string("x")), "\"x\""},
      {"empty map", Prettify(std::map<std::string, std::string>{}), "{\n\n}"},
      {"map", Prettify(std::map<std::string, int64_t>{{"a", 1}, {"b", -2}}),
       "{\n  a: 1,\n  b: -2\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Prettify, KitchenSinkMembers) {
  // The test keeps its own pointer to the reader, because the expected text needs the reader's
  // address.
  auto reader = std::make_shared<qev::http::StringReader>("abc");
  KitchenSink k;
  // The 250'000'000 nanoseconds print as ".25", without trailing zeros.
  k.SetName("n").SetRatio(0.25).SetEnabled(false)
      .SetCreatedAt(s::Time::FromCivil(2024, 3, 5, 7, 8, 9, 250'000'000))
      .SetTags({Tag().SetKey("a"), Tag().SetKey("b").SetValue("2")})
      .SetTagMap({{"x", Tag().SetKey("k")}})
      .SetRoot(Node().SetName("r").SetNext(Node().SetName("c")))
      .SetDocument(s::JsonValue::Object{{"n", 1.5}, {"s", "t"}, {"z", nullptr}})
      .SetBody(reader);
  char addr[32];
  // "%p" takes a void pointer, and its spelling is up to the C library. The comparison relies on
  // it matching the printer's fmt::ptr, "0x" and lower-case hex digits.
  std::snprintf(addr, sizeof(addr), "%p", static_cast<void*>(reader.get()));
  EXPECT_EQ(k.String(),
            "{\n"
            "  Name: \"n\",\n"
            "  Ratio: 0.25,\n"
            "  Enabled: false,\n"
            "  CreatedAt: 2024-03-05 07:08:09.25 +0000 UTC,\n"
            "  Tags: [{\n"
            "      Key: \"a\"\n"
            "    },{\n"
            "      Key: \"b\",\n"
            "      Value: \"2\"\n"
            "    }],\n"
            "  TagMap: {\n"
            "    x: {\n"
            "      Key: \"k\"\n"
            "    }\n"
            "  },\n"
            "  Root: {\n"
            "    Name: \"r\",\n"
            "    Next: {\n"
            "      Name: \"c\"\n"
            "    }\n"
            "  },\n"
            "  Document: {\n"
            "    n: 1.5,\n"
            "    s: \"t\",\n"
            "    z: <nil>\n"
            "  },\n"
            "  Body: buffer(" + std::string(addr) + ")\n"
            "}");
  EXPECT_EQ(k.KrtString(), k.String());

  // An unset reader is printed as <nil>; an unset sensitive member is left out.
  KitchenSink unset;
  // Body prints although it was never set, because an unset reader here is no absent reference,
  // which is the only thing the printer leaves out among public members.
  EXPECT_EQ(Prettify(unset), "{\n  Body: <nil>\n}");
  unset.SetSecret("sekrit");
  EXPECT_EQ(Prettify(unset), "{\n  Secret: <sensitive>,\n  Body: <nil>\n}");
}

TEST(Prettify, QuotesTexts) {
  struct Case {
    // A std::string and not a C string, since one input is a single NUL byte and needs an explicit
    // length.
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {std::string("\0", 1), "\"\\x00\""},
      {"h\xc3\xa9llo \xe2\x82\xac", "\"h\xc3\xa9llo \xe2\x82\xac\""},  // é and € unchanged
      {"\xff", "\"\\xff\""},                                       // invalid UTF-8
      {"\xc2\x85", "\"\\u0085\""},                                 // a C1 control
      {"\xef\xbb\xbf", "\"\\ufeff\""},                             // a format character
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},                     // private use, plane 15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(QuoteText(c.in), c.want);
  }
}

// Several rows sit at the switch to exponent form: 123456 has decimal exponent 5 and stays plain,
// 1e6 has 6 and changes; 0.0001 has -4 and stays plain, 0.00001 has -5 and changes.
TEST(Prettify, NumbersInTheirShortestForm) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {0, "0"},          {900, "900"},        {0.5, "0.5"},        {1e6, "1e+06"},
      {123456, "123456"}, {1234567, "1.234567e+06"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
      {-2.5, "-2.5"},    {0.1, "0.1"},        {1.0 / 3, "0.3333333333333333"},
      {1e21, "1e+21"},   {100000, "100000"},
      // Beside the JSON form: a negative zero keeps its sign, a small exponent has two digits.
      {-0.0, "-0"},      {1e-7, "1e-07"},     {-1.5e-5, "-1.5e-05"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Comparing texts also covers NaN, which is unequal to itself, and -0.0, which equals 0 as a
    // number.
    EXPECT_EQ(FormatFloat(c.v), c.want);
  }
}

}  // namespace
