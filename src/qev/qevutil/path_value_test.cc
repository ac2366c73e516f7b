/*
 * Checks reading and writing at paths against small records declared here with their own
 * descriptor tables. The read tests fill a Page, evaluate an expression and compare the printed
 * values; one of them also checks that a result points into the Page itself. The rejection test
 * compares complete error texts, which ValuesAtPath and CheckPath have to give alike. The write
 * test for setting and clearing runs many assignments on one Page, so its later expectations build
 * on the state left by earlier calls.
 */
#include "qev/qevutil/path_value.h"

#include <gtest/gtest.h>

#include "qev/qevutil/equal.h"
#include "qev/qevutil/prettify.h"

namespace {

namespace s = qev::shape;
using qev::qevutil::DeepEqual;
using qev::qevutil::Prettify;
using qev::qevutil::SetValueAtPath;
using qev::qevutil::ValuesAtPath;

// Element type of the lists below. Both members are optional, so a projection can meet an element
// that has no Status and has to drop it.
struct Entry {
  std::optional<std::string> Key;
  std::optional<std::string> Status;
  static const s::Record kShape;
};

struct Detail {
  std::optional<std::string> Status;
  std::optional<std::vector<Entry>> Options;
  static const s::Record kShape;
};

// Root record of the tests, with optional members of the sorts a path can end at or pass through:
// text, bool, integer, list, map and nested record.
struct Page {
  std::optional<std::string> NextToken;
  std::optional<std::string> NextMarker;
  std::optional<bool> IsTruncated;
  std::optional<int64_t> PartMarker;
  std::optional<std::vector<Entry>> Contents;
  std::optional<std::map<std::string, std::string>> Labels;
  std::optional<Detail> Certificate;
  static const s::Record kShape;
};

// Prettify, and through it Texts, goes by these tables and not by the structs: a field added above
// needs its entry here too, in the order in which it should print.
QEV_SHAPE_TABLES_BEGIN
constinit const s::Member kEntryMembers[] = {
    {QEV_SHAPE_MEMBER(Entry, Key)},
    {QEV_SHAPE_MEMBER(Entry, Status)},
};
constinit const s::Member kDetailMembers[] = {
    {QEV_SHAPE_MEMBER(Detail, Status)},
    {QEV_SHAPE_MEMBER(Detail, Options)},
};
constinit const s::Member kPageMembers[] = {
    {QEV_SHAPE_MEMBER(Page, NextToken)},  {QEV_SHAPE_MEMBER(Page, NextMarker)},
    {QEV_SHAPE_MEMBER(Page, IsTruncated)}, {QEV_SHAPE_MEMBER(Page, PartMarker)},
    {QEV_SHAPE_MEMBER(Page, Contents)},   {QEV_SHAPE_MEMBER(Page, Labels)},
    {QEV_SHAPE_MEMBER(Page, Certificate)},
};
QEV_SHAPE_TABLES_END
constinit const s::Record Entry::kShape = {
    .name = "Entry", .type = &s::kType<Entry>, .members = kEntryMembers};
constinit const s::Record Detail::kShape = {
    .name = "Detail", .type = &s::kType<Detail>, .members = kDetailMembers};
constinit const s::Record Page::kShape = {
    .name = "Page", .type = &s::kType<Page>, .members = kPageMembers};

// Without a second argument Status stays absent, not empty. That difference decides whether the
// element drops out of a projection over Status.
Entry E(std::string key, std::optional<std::string> status = std::nullopt) {
  return Entry{std::move(key), std::move(status)};
}

// Texts: the values as printed, for compact comparisons.
std::vector<std::string> Texts(const std::vector<s::Value>& vals) {
  std::vector<std::string> out;
  // Prettify follows references, so a stored optional text prints like a plain one. Quotes are
  // part of the result: the text tok comes out as five characters.
  for (s::Value v : vals) out.push_back(Prettify(v));
  return out;
}

// Runs one filled Page through a table of expressions, then looks at raw values, because the
// printed text cannot tell a reference from what it refers to.
TEST(ValuesAtPath, SupportedForms) {
  Page p;
  p.NextToken = "tok";
  // Present but empty, which counts as false for "||" just as the absent PartMarker does; the two
  // together show both ways of falling through.
  p.NextMarker = "";
  p.IsTruncated = true;
  // With three elements, index -1 is element 2, while 3 and -4 are the nearest indexes out of
  // range on either side.
  p.Contents = std::vector<Entry>{E("a"), E("b"), E("c")};
  p.Labels = std::map<std::string, std::string>{{"k", "v"}};
  // The middle option has no Status, so a projection over Status gives two values and one over Key
  // gives three.
  p.Certificate = Detail{"ISSUED", std::vector<Entry>{E("x", "SUCCESS"), E("y"),
                                                      E("z", "PENDING")}};
  using V = std::vector<std::string>;
  struct Case {
    const char* expr;
    V want;
  };
  // An empty list in a row means success without values, not an error. The order of alternatives
  // matters even when none is true: "PartMarker || NextMarker" ends on the empty text and gives
  // one value, while the reverse order ends on the absent member and gives none.
  const Case cases[] = {
      {"NextToken", {"\"tok\""}},
      {"nextToken", {"\"tok\""}},  // a lower-case first letter names NextToken
      {"IsTruncated", {"true"}},
      {"PartMarker", {}},          // absent: no values
      {"Missing", {}},             // no such member: no values
      {"Contents[-1].Key", {"\"c\""}},
      {"Contents[0].Key", {"\"a\""}},
      {"Contents[3].Key", {}},
      {"Contents[-4].Key", {}},
      {"NextMarker || Contents[-1].Key", {"\"c\""}},  // an empty text falls through
      {"NextToken || Contents[-1].Key", {"\"tok\""}},
      {"Certificate.Status", {"\"ISSUED\""}},
      {"Certificate.Options[].Status", {"\"SUCCESS\"", "\"PENDING\""}},  // absent drop out
      {"Certificate.Options[].Key", {"\"x\"", "\"y\"", "\"z\""}},
      {"Contents[].Key", {"\"a\"", "\"b\"", "\"c\""}},
      {"Labels", {"{\n  k: \"v\"\n}"}},
      {"Certificate.Nothing.Deeper", {}},
      {"NextToken.Deeper", {}},
      {"Certificate.Options[-1].Status", {"\"PENDING\""}},  // an index after a member
      {"certificate.options[].status", {"\"SUCCESS\"", "\"PENDING\""}},
      {" Certificate . Options[] . Key ", {"\"x\"", "\"y\"", "\"z\""}},  // blanks
      {"Contents[1]", {"{\n  Key: \"b\"\n}"}},
      {"NextMarker || PartMarker", {}},   // nothing true: the last alternative's result
      {"PartMarker || NextMarker", {"\"\""}},
      {"Missing || NextMarker || NextToken", {"\"tok\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    auto got = ValuesAtPath(p, c.expr);
    // Ends the test on an error result, since the comparison after it dereferences the result.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(Texts(*got), c.want);
  }

  // A list result gives its elements; member values come back as stored (the reference).
  auto contents = ValuesAtPath(p, "Contents");
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->size(), 3u);
  auto token = ValuesAtPath(p, "NextToken");
  ASSERT_TRUE(token);
  // The type is the optional and the pointer is the member's own address, so the value was not
  // copied out of p.
  EXPECT_EQ((*token)[0].type, &s::kType<std::optional<std::string>>);
  EXPECT_EQ((*token)[0].ptr, &p.NextToken);
  EXPECT_TRUE(DeepEqual((*token)[0], s::Any("tok").view()));
}

// Contents and Labels are present without elements and the other members are absent; both cases
// have to succeed with no values. The last expression also takes index -1 of an empty list, which
// is out of range and no error.
TEST(ValuesAtPath, EmptyResultsGiveNoValues) {
  Page p;
  p.Contents = std::vector<Entry>{};
  p.Labels = std::map<std::string, std::string>{};
  for (const char* expr : {"Contents", "Labels", "NextToken", "Certificate.Status",
                           "Certificate.Options[].Status", "NextMarker || Contents[-1].Key"}) {
    SCOPED_TRACE(expr);
    auto got = ValuesAtPath(p, expr);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
  }
}

// A row holds the tail of the message; the loop puts the fixed start and the quoted expression
// before it. Positions count from 0: "Contents" has eight letters, so its bracket is at 8, and the
// 19-digit index is reported at its first digit, 9. An expression that ends too early is reported
// at its length, as 4 for "a ||".
TEST(ValuesAtPath, RejectsOtherFormsNamingThem) {
  struct Case {
    const char* expr;
    const char* want;  // the text after "unsupported path expression \"<expr>\" at position "
  };
  const Case cases[] = {
      {"", "0: expected a member name, found the end"},
      {"a ||", "4: expected a member name, found the end"},
      {"a.", "2: expected a member name, found the end"},
      {"a..b", "2: expected a member name"},
      {".a", "0: expected a member name"},
      {"1abc", "0: a member name cannot begin with a digit"},
      {"Contents[1", "8: expected an index or \"]\" after \"[\""},
      {"Contents[-]", "8: expected an index or \"]\" after \"[\""},
      {"Contents[1234567890123456789]", "9: an index has at most 18 digits"},
      {"Contents [0]", "9: expected \".\", \"[\", \"||\" or the end"},
      {"Contents[?Key=='a']", "8: filter expressions (\"[?...]\") are not supported"},
      {"Contents[*].Key", "8: wildcards (\"*\") are not supported"},
      {"Certificate.*", "12: wildcards (\"*\") are not supported"},
      {"Contents[0:2]", "8: slices (\"[start:stop]\") are not supported"},
      {"[NextToken, NextMarker]", "0: multi-select lists (\"[a, b]\") are not supported"},
      {"{t: NextToken}", "0: multi-select hashes (\"{key: value}\") are not supported"},
      {"length(Contents)", "6: function calls (\"name(...)\") are not supported"},
      {"(NextToken)", "0: parentheses are not supported"},
      {"Contents | [0]", "9: pipes (\"|\") are not supported"},
      {"IsTruncated && NextToken", "12: and-expressions (\"&&\") are not supported"},
      {"!IsTruncated", "0: not-expressions (\"!\") are not supported"},
      {"NextToken == 'x'",
       "10: comparisons (\"==\", \"!=\", \"<\", \">\") are not supported"},
      {"PartMarker>3", "10: comparisons (\"==\", \"!=\", \"<\", \">\") are not supported"},
      {"`true`", "0: JSON literals (\"`...`\") are not supported"},
      {"'tok'", "0: raw string literals (\"'...'\") are not supported"},
      {"\"NextToken\"", "0: quoted names are not supported"},
      {"@.NextToken", "0: the current node (\"@\") is not supported"},
      {"&NextToken", "0: expression references (\"&\") are not supported"},
  };
  // The Page stays empty, so the errors have to come from the text of the expression alone, not
  // from the values it would reach.
  Page p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    const std::string want =
        std::string("unsupported path expression \"") + c.expr + "\" at position " + c.want;
    auto got = ValuesAtPath(p, c.expr);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), want);
    EXPECT_EQ(qev::qevutil::CheckPath(c.expr).Text(), want);
  }
  // An Error tests false when there is none, so these expressions are accepted. The names need not
  // exist in a record, and one name may carry several brackets in a row.
  for (const char* expr : {"NextToken", "Items[].State", "a[0][-1][].b || c"}) {
    EXPECT_FALSE(qev::qevutil::CheckPath(expr)) << expr;
  }
}

TEST(SetValueAtPath, SetsAndClearsMembers) {
  Page p;
  SetValueAtPath(&p, "nextToken", s::Any(std::optional<std::string>("abc")).view());
  EXPECT_EQ(p.NextToken, "abc");
  SetValueAtPath(&p, "NEXTTOKEN", s::Any("def").view());  // case does not matter
  EXPECT_EQ(p.NextToken, "def");
  SetValueAtPath(&p, "nextToken", s::Value{});  // nothing clears the member
  EXPECT_FALSE(p.NextToken.has_value());
  SetValueAtPath(&p, "PartMarker", s::Any(int64_t{0}).view());
  EXPECT_EQ(p.PartMarker, 0);
  SetValueAtPath(&p, "NoSuchMember", s::Any("x").view());  // reaches nothing: sets nothing
  // Unlike s::Value{}, this value has a type, an optional without content, so the member ends up
  // present and empty instead of cleared.
  SetValueAtPath(&p, "NextToken", s::Any(std::optional<std::string>()).view());
  EXPECT_EQ(p.NextToken, "");  // an absent reference assigns the zero value

  // Absent references on the way are created.
  SetValueAtPath(&p, "Certificate.Status", s::Any("ISSUED").view());
  ASSERT_TRUE(p.Certificate.has_value());
  EXPECT_EQ(p.Certificate->Status, "ISSUED");

  // Indexes reach list elements; "[]" every element.
  p.Contents = std::vector<Entry>{E("a"), E("b")};
  // With two elements, -1 is index 1, so the key "b" becomes "z".
  SetValueAtPath(&p, "Contents[-1].Key", s::Any("z").view());
  EXPECT_EQ((*p.Contents)[1].Key, "z");
  SetValueAtPath(&p, "Contents[].Status", s::Any("S").view());
  EXPECT_EQ((*p.Contents)[0].Status, "S");
  EXPECT_EQ((*p.Contents)[1].Status, "S");
  SetValueAtPath(&p, "Contents[5].Key", s::Any("never").view());  // outside the list
  // The size is checked because a write outside the list must not grow it.
  EXPECT_EQ(p.Contents->size(), 2u);
}

// Writing picks an alternative by whether its path reaches a member, not by whether the value
// there is true as reading does. NextToken is still absent at the second call and is set
// nonetheless, so NextMarker keeps "m".
TEST(SetValueAtPath, AlternativesSetTheFirstThatReachesAMember) {
  Page p;
  SetValueAtPath(&p, "Missing || NextMarker", s::Any("m").view());
  EXPECT_EQ(p.NextMarker, "m");
  EXPECT_FALSE(p.NextToken.has_value());
  SetValueAtPath(&p, "NextToken || NextMarker", s::Any("t").view());
  EXPECT_EQ(p.NextToken, "t");
  EXPECT_EQ(p.NextMarker, "m");
}

// An integer is not converted for a text member. The mismatch throws, whereas a path that reaches
// no member is passed over silently.
TEST(SetValueAtPath, WrongTypeIsAFault) {
  Page p;
  EXPECT_THROW(SetValueAtPath(&p, "NextToken", s::Any(int64_t{1}).view()),
               std::invalid_argument);
}

}  // namespace
