/*
 * Exercises copying, overlaying and comparing of described values, mostly on one sample record
 * with texts, lists, maps, nested records and a reader. The copy tests judge their results partly
 * with DeepEqual, so a fault in the comparison can show up there too; the last two tests check the
 * comparison by itself. Two small records with hand-written descriptor tables cover what the
 * sample does not: copying between different record types, and a member that is not public.
 */
#include "qev/qevutil/copy.h"

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "qev/qevutil/equal.h"
#include "qev/shape/testdata/kitchen_sink.h"

namespace {

namespace s = qev::shape;
using qev::qevutil::Copy;
using qev::qevutil::CopyOf;
using qev::qevutil::DeepEqual;
using qev::shape::testdata::KitchenSink;
using qev::shape::testdata::Node;
using qev::shape::testdata::Tag;

// Every call creates a new reader, so two results differ under DeepEqual until they are given the
// same Body. CreatedAt is left unset, which the time case of the comparison test relies on.
KitchenSink Full() {
  KitchenSink k;
  k.SetName("n").SetCount(2).SetBlob({1, 2, 3}).SetNames({"a", "b"})
      .SetAttributes({{"k", "v"}})
      .SetTag(Tag().SetKey("t"))
      .SetTags({Tag().SetKey("a")})
      .SetTagMap({{"m", Tag().SetKey("mk")}})
      .SetRoot(Node().SetName("r").SetNext(Node().SetName("c")).SetChildren({Node().SetName("x")}))
      .SetGroups({{"g", {"1", "2"}}})
      .SetBody(std::make_shared<qev::http::StringReader>("body"));
  return k;
}

TEST(CopyOf, SharesOnlyReaders) {
  const KitchenSink src = Full();
  KitchenSink copy = CopyOf(src);
  EXPECT_TRUE(DeepEqual(s::Value::Of(copy), s::Value::Of(src)));
  EXPECT_EQ(copy.Body.get(), src.Body.get());  // the reader is the same object

  // Each change goes through a different kind of nesting: an optional record, a list element, a
  // map entry, a boxed record, a list within a map and raw bytes. Storage shared at one of these
  // places would make the matching check on the source fail.
  copy.Tag->SetKey("changed");
  (*copy.Tags)[0].SetKey("changed");
  (*copy.TagMap)["m"].SetKey("changed");
  copy.Root->Next->SetName("changed");
  (*copy.Groups)["g"].push_back("3");
  (*copy.Blob)[0] = 9;
  EXPECT_EQ(*src.Tag->Key, "t");
  EXPECT_EQ(*(*src.Tags)[0].Key, "a");
  EXPECT_EQ(*src.TagMap->at("m").Key, "mk");
  EXPECT_EQ(*src.Root->Next->Name, "c");
  EXPECT_EQ(src.Groups->at("g").size(), 2u);
  EXPECT_EQ((*src.Blob)[0], 1);
  // The counterpart of the equality check above: the same two records must now differ.
  EXPECT_FALSE(DeepEqual(s::Value::Of(copy), s::Value::Of(src)));

  // The generic form makes a fresh value of the source's type.
  s::Any any = CopyOf(s::Value::Of(src));
  // The untyped result still knows its type, so it can be viewed as the record again.
  ASSERT_NE(any.As<KitchenSink>(), nullptr);
  EXPECT_TRUE(DeepEqual(any.view(), s::Value::Of(src)));
  EXPECT_TRUE(CopyOf(s::Value{}).IsNothing());
  // An absent optional still has a type, so the copy is a fresh optional of that type that holds
  // no value, while nothing at all gives nothing back.
  EXPECT_TRUE(CopyOf(s::Value::Of(std::optional<std::string>())).view().IsAbsentReference());
}

TEST(Copy, OverlaysPresentMembers) {
  KitchenSink dst;
  dst.SetName("keep").SetCount(1).SetTag(Tag().SetKey("old").SetValue("old-value"));
  KitchenSink src;
  src.SetCount(5).SetTag(Tag().SetKey("new"));
  // Tag has the same type on both sides, so the source's whole value is assigned over the old one
  // and "old-value" goes with it. Name is absent in the source, and the copy returns before
  // touching it.
  Copy(&dst, src);
  EXPECT_EQ(dst.Name, std::optional<std::string>("keep"));  // absent in the source: left as it was
  EXPECT_EQ(dst.Count, std::optional<int64_t>(5));
  ASSERT_TRUE(dst.Tag.has_value());
  EXPECT_EQ(dst.Tag->Key, std::optional<std::string>("new"));
  EXPECT_FALSE(dst.Tag->Value.has_value());  // nested records are rebuilt, not merged
}

TEST(Copy, NullDestinationIsAFault) {
  KitchenSink src;
  try {
    // The cast gives the template a record type to deduce, which a bare nullptr could not. The
    // typed form turns the null pointer into an empty reference, and the untyped form throws on
    // that.
    Copy(static_cast<KitchenSink*>(nullptr), src);
    FAIL() << "no fault";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Copy dst cannot be nil");
  }
}

// A record with members of the same names as Tag's, and one of another type.
struct OtherTag {
  std::optional<std::string> Key;
  std::optional<int64_t> Value;
  static const s::Record kShape;
};
QEV_SHAPE_TABLES_BEGIN
constinit const s::Member kOtherTagMembers[] = {
    {QEV_SHAPE_MEMBER(OtherTag, Key)},
    {QEV_SHAPE_MEMBER(OtherTag, Value)},
};
QEV_SHAPE_TABLES_END
constinit const s::Record OtherTag::kShape = {
    .name = "OtherTag", .type = &s::kType<OtherTag>, .members = kOtherTagMembers};

TEST(Copy, BetweenRecordTypesByMemberName) {
  OtherTag dst;
  // Key is an optional text in both types and is copied. Value is a text here and an integer in
  // the destination; the copy compares the two kinds before it creates anything, so the slot stays
  // absent instead of holding a default integer.
  Copy(&dst, Tag().SetKey("k").SetValue("text"));
  EXPECT_EQ(dst.Key, "k");
  EXPECT_FALSE(dst.Value.has_value());  // a text is not assignable to an integer
}

// An output shaped as the generated ones that answer with an event stream: the stream lives
// in a non-public member beside the public ones.
struct Stream {};
struct StreamOutput {
  std::optional<std::string> StatusCode;
  std::shared_ptr<Stream> eventStream;
  static const s::Record kShape;
};
QEV_SHAPE_TABLES_BEGIN
constinit const s::Member kStreamOutputMembers[] = {
    {QEV_SHAPE_MEMBER(StreamOutput, StatusCode)},
    {QEV_SHAPE_MEMBER(StreamOutput, eventStream)},
};
QEV_SHAPE_TABLES_END
constinit const s::Record StreamOutput::kShape = {
    .name = "StreamOutput", .type = &s::kType<StreamOutput>, .members = kStreamOutputMembers};

TEST(Copy, LeavesNonPublicMembersAlone) {
  StreamOutput src;
  src.StatusCode = "200";
  src.eventStream = std::make_shared<Stream>();

  StreamOutput dst;
  Copy(&dst, src);
  EXPECT_EQ(dst.StatusCode, "200");
  EXPECT_EQ(dst.eventStream, nullptr);  // the source's stream is neither shared nor held

  const auto kept = std::make_shared<Stream>();
  StreamOutput own;
  own.eventStream = kept;
  Copy(&own, src);
  EXPECT_EQ(own.eventStream, kept);  // the destination's own stream stays

  s::Any fresh = CopyOf(s::Value::Of(src));
  ASSERT_NE(fresh.As<StreamOutput>(), nullptr);
  EXPECT_EQ(fresh.As<StreamOutput>()->StatusCode, "200");
  EXPECT_EQ(fresh.As<StreamOutput>()->eventStream, nullptr);
  // After two overlays and one fresh copy the source is still the only owner of its stream, so no
  // copy kept a hidden share.
  EXPECT_EQ(src.eventStream.use_count(), 1);
}

TEST(DeepEqual, FollowsOneReference) {
  const std::optional<std::string> active = "ACTIVE";
  const std::optional<std::string> no_text;
  const std::optional<int64_t> no_int;
  KitchenSink absent_list;
  KitchenSink empty_list;
  // Present but empty, whereas the other record has no list at all; this is the only difference
  // between the two.
  empty_list.Names = std::vector<std::string>{};
  struct Case {
    const char* name;
    s::Value a, b;
    bool want;
  };
  const s::Any text("ACTIVE");
  const s::Any other("PENDING");
  // In the first case the plain text stands for itself and the optional is followed once, so both
  // sides arrive at the string "ACTIVE".
  const Case cases[] = {
      {"text and reference to it", text.view(), s::Value::Of(active), true},
      {"different text", other.view(), s::Value::Of(active), false},
      {"two absent texts", s::Value::Of(no_text), s::Value::Of(no_text), true},
      {"absent text and absent integer", s::Value::Of(no_text), s::Value::Of(no_int), false},
      {"two nothings", s::Value{}, s::Value{}, true},
      {"nothing and a value", s::Value{}, text.view(), false},
      {"absent and empty list", s::Value::Of(absent_list), s::Value::Of(empty_list), false},
      {"integer and text", s::Any(1).view(), text.view(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeepEqual(c.a, c.b), c.want);
  }
}

TEST(DeepEqual, ComparesEveryMember) {
  const KitchenSink a = Full();
  struct Case {
    const char* name;
    void (*change)(KitchenSink&);
  };
  // Each entry makes a single change, at a different depth or kind of member. The time entry goes
  // from absent to present, and the reader entry swaps in another object.
  const Case cases[] = {
      {"name", [](KitchenSink& k) { k.SetName("m"); }},
      {"map value", [](KitchenSink& k) { (*k.Attributes)["k"] = "w"; }},
      {"map key", [](KitchenSink& k) { k.SetAttributes({{"j", "v"}}); }},
      {"list length", [](KitchenSink& k) { k.Names->push_back("c"); }},
      {"deep record", [](KitchenSink& k) { (*k.Root->Children)[0].SetName("y"); }},
      {"box", [](KitchenSink& k) { k.Root->Next.reset(); }},
      {"time", [](KitchenSink& k) { k.SetCreatedAt(s::Time::Unix(1)); }},
      {"reader", [](KitchenSink& k) { k.SetBody(std::make_shared<qev::http::StringReader>("")); }},
  };
  // Readers compare by identity, so the second sample must borrow the first one's Body; its own
  // reader with the same text would count as different.
  EXPECT_TRUE(DeepEqual(s::Value::Of(a), s::Value::Of(Full().SetBody(a.Body))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A plain copy shares the reader and duplicates the rest, so only the change made next can
    // cause a difference.
    KitchenSink b = a;
    c.change(b);
    EXPECT_FALSE(DeepEqual(s::Value::Of(a), s::Value::Of(b)));
  }
  // Times compare by their stored content: the same instant in another zone differs.
  const s::Time t = s::Time::Unix(100);
  EXPECT_FALSE(DeepEqual(s::Value::Of(t), s::Any(t.In(3600, "")).view()));
  EXPECT_TRUE(DeepEqual(s::Value::Of(t), s::Any(t).view()));
}

}  // namespace
