/*
 * Checks how C++ types map to descriptors and how those descriptors are used to find, read, copy
 * and move values. The first tests look at the static tables of the sample records and the tag
 * text worked out from them. The later ones build values, copy them and change one side to show
 * that the other stays as it was.
 */
#include "qev/shape/shape.h"

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include "qev/shape/testdata/kitchen_sink.h"

namespace {

namespace s = qev::shape;
using qev::shape::testdata::KitchenSink;
using qev::shape::testdata::Node;
using qev::shape::testdata::Tag;

TEST(TypeOf, KindsOfMemberTypes) {
  struct Case {
    const s::Type* type;
    s::Kind kind;
  };
  // For a shared_ptr the pointee decides: one to http::ReadSeeker is a reader, one to int is
  // opaque. A Box counts as kOptional just as a std::optional does.
  const Case cases[] = {
      {&s::kType<std::string>, s::Kind::kString},
      {&s::kType<int64_t>, s::Kind::kInteger},
      {&s::kType<double>, s::Kind::kFloat},
      {&s::kType<bool>, s::Kind::kBool},
      {&s::kType<s::Time>, s::Kind::kTime},
      {&s::kType<s::Bytes>, s::Kind::kBytes},
      {&s::kType<s::JsonValue>, s::Kind::kJson},
      {&s::kType<s::ReaderPtr>, s::Kind::kReader},
      {&s::kType<std::shared_ptr<qev::http::ReadSeeker>>, s::Kind::kReader},
      {&s::kType<std::shared_ptr<int>>, s::Kind::kOpaque},
      {&s::kType<std::vector<std::string>>, s::Kind::kList},
      {&s::kType<s::List<Tag>>, s::Kind::kList},
      {&s::kType<std::map<std::string, Tag>>, s::Kind::kMap},
      {&s::kType<Tag>, s::Kind::kRecord},
      {&s::kType<std::optional<Tag>>, s::Kind::kOptional},
      {&s::kType<s::Box<Node>>, s::Kind::kOptional},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type->name);
    EXPECT_EQ(c.type->kind, c.kind);
  }
  // Descriptors are compared by address, so elem has to point at the very object that kType<Tag>
  // names. The record and type pointers have to lead back to each other.
  EXPECT_EQ(s::kType<std::optional<Tag>>.elem, &s::kType<Tag>);
  EXPECT_EQ(s::kType<s::List<Tag>>.elem, &s::kType<Tag>);
  EXPECT_EQ(s::kType<Tag>.record, &Tag::kShape);
  EXPECT_EQ(Tag::kShape.type, &s::kType<Tag>);
}

TEST(Record, TableDescribesMembersInDeclarationOrder) {
  const s::Record& r = KitchenSink::kShape;
  // A fatal check, because the fixed indexes 0, 13 and 17 below would run past the end of a
  // shorter table.
  ASSERT_EQ(r.members.size(), 18u);
  EXPECT_STREQ(r.members[0].name, "Name");
  EXPECT_STREQ(r.members[17].name, "Groups");
  EXPECT_EQ(r.Role(), s::Role::kInput);
  EXPECT_TRUE(r.Validated());
  EXPECT_EQ(r.Find("Secret"), &r.members[13]);
  EXPECT_EQ(r.Find("secret"), nullptr);

  // Slots reach the members themselves.
  KitchenSink k;
  k.SetCount(7);
  const s::Member& count = *r.Find("Count");
  // A slot is the address of the std::optional itself, not of the 7 inside it, so the unset Groups
  // has one just as well.
  EXPECT_EQ(count.Slot(&k), static_cast<void*>(&k.Count));
  EXPECT_EQ(r.Find("Groups")->Slot(&k), static_cast<void*>(&k.Groups));
}

TEST(Record, TagsReadAsTheVocabularyWritesThem) {
  const s::Record& r = KitchenSink::kShape;
  struct Case {
    const char* member;
    const char* key;
    const char* want;
  };
  // The text comes from the bits, min, wire_name and extra of a row and from the member's type.
  // Ratio's row holds kHasMin and 0.5, which reads as "0.5". Enabled has no kRequired bit, so its
  // required tag reads as an empty string, not as "false".
  const Case cases[] = {
      {"Name", "location", "uri"},
      {"Name", "locationName", "name"},
      {"Name", "required", "true"},
      {"Name", "min", "1"},
      {"Name", "type", "string"},
      {"Count", "location", "querystring"},
      {"Count", "type", "integer"},
      {"Ratio", "type", "double"},
      {"Ratio", "min", "0.5"},
      {"Enabled", "type", "boolean"},
      {"CreatedAt", "type", "timestamp"},
      {"CreatedAt", "timestampFormat", "iso8601"},
      {"Blob", "type", "blob"},
      {"Names", "type", "list"},
      {"Attributes", "type", "map"},
      {"Tag", "type", "structure"},
      {"Status", "enum", "SinkStatus"},
      {"Secret", "sensitive", "true"},
      {"Secret", "location", "header"},
      {"ClientToken", "idempotencyToken", "true"},
      {"Document", "type", "jsonvalue"},
      {"Body", "type", "blob"},
      {"Body", "locationName", ""},
      {"Enabled", "required", ""},
      {"Enabled", "location", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + c.key);
    const s::Member* m = r.Find(c.member);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(s::Tag(*m, c.key), c.want);
  }
  // Body's row sets no wire_name: its locationName tag stays empty, while WireName falls back to
  // the member name.
  EXPECT_EQ(r.Find("Body")->WireName(), "Body");
  EXPECT_EQ(s::RecordTag(r, "type"), "structure");
  EXPECT_EQ(s::RecordTag(r, "payload"), "");
}

TEST(Any, OwnsDeepCopies) {
  s::Any a(std::string("x"));
  s::Any b = a;
  ASSERT_NE(b.As<std::string>(), nullptr);
  EXPECT_NE(b.As<std::string>(), a.As<std::string>());
  EXPECT_EQ(*b.As<std::string>(), "x");
  // The constructors widen an int to int64_t and turn a character literal into a std::string.
  EXPECT_EQ(s::Any(200).type(), &s::kType<int64_t>);
  EXPECT_EQ(s::Any("ACTIVE").type(), &s::kType<std::string>);
  EXPECT_TRUE(s::Any().IsNothing());

  Tag t;
  t.SetKey("k");
  // The view refers to t, so CopyOf must have copied the data by the time it returns: the later
  // change leaves the key at "k".
  s::Any rec = s::Any::CopyOf(s::Value::Of(t));
  t.SetKey("changed");
  EXPECT_EQ(*rec.As<Tag>()->Key, "k");

  // Fresh makes a default value of the type, here an empty optional, so the view has a type but
  // reports an absent value.
  s::Any fresh = s::Any::Fresh(s::kType<std::optional<std::string>>);
  EXPECT_TRUE(fresh.view().IsAbsentReference());
}

TEST(RecordRef, KnowsItsRecordType) {
  KitchenSink k;
  s::RecordRef ref = s::RecordRef::Of(&k);
  EXPECT_EQ(ref.As<KitchenSink>(), &k);
  EXPECT_EQ(ref.As<Tag>(), nullptr);
  EXPECT_EQ(ref.view().type, &s::kType<KitchenSink>);
  EXPECT_FALSE(s::RecordRef{});
}

TEST(Box, CopiesItsValue) {
  Node root;
  root.SetName("root").SetNext(Node().SetName("child"));
  Node copy = root;
  copy.Next->SetName("changed");
  EXPECT_EQ(*root.Next->Name, "child");
  copy.Next.reset();
  EXPECT_TRUE(root.Next.has_value());
  EXPECT_FALSE(copy.Next.has_value());
}

// An unset Key shows as "-", which makes default-made elements visible in the comparisons below.
std::vector<std::string> Keys(const s::List<Tag>& l) {
  std::vector<std::string> keys;
  for (const Tag& t : l) keys.push_back(t.Key.value_or("-"));
  return keys;
}

TEST(List, IsASequenceWithValueSemantics) {
  s::List<Tag> list{Tag().SetKey("a"), Tag().SetKey("b")};
  list.push_back(Tag().SetKey("c"));
  list.emplace_back().SetKey("d");
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(*list.front().Key, "a");
  EXPECT_EQ(*list.back().Key, "d");
  EXPECT_EQ(*list[1].Key, "b");
  EXPECT_THROW(list.at(4), std::out_of_range);
  EXPECT_EQ(list.end() - list.begin(), 4);
  EXPECT_EQ(std::find_if(list.begin(), list.end(),
                         [](const Tag& t) { return t.Key == "c"; }) - list.begin(), 2);

  s::List<Tag> copy = list;  // deep: changing the copy leaves the original as it was
  copy[0].SetKey("changed");
  // The range is half open: positions 1 and 2 (b and c) go, and d moves up behind the changed
  // first element.
  copy.erase(copy.begin() + 1, copy.begin() + 3);
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(Keys(copy), (std::vector<std::string>{"changed", "d"}));

  copy = list;
  copy = copy;  // self-assignment keeps the elements
  EXPECT_EQ(Keys(copy), Keys(list));
  s::List<Tag> moved = std::move(copy);
  EXPECT_EQ(Keys(moved), Keys(list));
  // Dropping d leaves three elements, and growing to four adds a Tag without a Key, hence the
  // closing "-".
  moved.pop_back();
  moved.resize(4);  // fresh elements at the end
  EXPECT_EQ(Keys(moved), (std::vector<std::string>{"a", "b", "c", "-"}));
  moved = {Tag().SetKey("z")};
  EXPECT_EQ(Keys(moved), (std::vector<std::string>{"z"}));
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

TEST(List, WalkersReachItsElementsThroughItsType) {
  const s::Type& t = s::kType<s::List<Tag>>;
  s::List<Tag> src{Tag().SetKey("a"), Tag().SetKey("b")};
  s::List<Tag> dst{Tag().SetKey("old")};
  // Assign replaces the old contents instead of appending, and it takes untyped pointers, so t
  // must be the real type of both sides.
  s::Assign(t, &dst, &src);
  EXPECT_EQ(Keys(dst), Keys(src));
  EXPECT_EQ(t.ops->size(&dst), 2u);
  EXPECT_EQ(static_cast<Tag*>(t.ops->at(&dst, 1)), &dst[1]);
  t.ops->resize(&dst, 3);
  EXPECT_EQ(Keys(dst), (std::vector<std::string>{"a", "b", "-"}));
  s::Move(t, &dst, &src);
  EXPECT_EQ(Keys(dst), (std::vector<std::string>{"a", "b"}));
  // The caller owns what make returns, and has to release it through destroy because the pointer
  // carries no type.
  void* fresh = t.ops->make();
  EXPECT_EQ(t.ops->size(fresh), 0u);
  t.ops->destroy(fresh);

  // A record listing its own kind copies the whole tree.
  Node root;
  root.SetChildren(s::List<Node>{Node().SetName("c1"), Node().SetName("c2")});
  Node copy = root;
  (*copy.Children)[0].SetName("changed");
  EXPECT_EQ(*(*root.Children)[0].Name, "c1");
  EXPECT_EQ(copy.Children->size(), 2u);
}

}  // namespace
