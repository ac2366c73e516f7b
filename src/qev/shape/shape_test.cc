#include "qev/shape/shape.h"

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
      {&s::kType<std::map<std::string, Tag>>, s::Kind::kMap},
      {&s::kType<Tag>, s::Kind::kRecord},
      {&s::kType<std::optional<Tag>>, s::Kind::kOptional},
      {&s::kType<s::Box<Node>>, s::Kind::kOptional},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type->name);
    EXPECT_EQ(c.type->kind, c.kind);
  }
  EXPECT_EQ(s::kType<std::optional<Tag>>.elem, &s::kType<Tag>);
  EXPECT_EQ(s::kType<Tag>.record, &Tag::kShape);
  EXPECT_EQ(Tag::kShape.type, &s::kType<Tag>);
}

TEST(Record, TableDescribesMembersInDeclarationOrder) {
  const s::Record& r = KitchenSink::kShape;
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
  EXPECT_EQ(s::Any(200).type(), &s::kType<int64_t>);
  EXPECT_EQ(s::Any("ACTIVE").type(), &s::kType<std::string>);
  EXPECT_TRUE(s::Any().IsNothing());

  Tag t;
  t.SetKey("k");
  s::Any rec = s::Any::CopyOf(s::Value::Of(t));
  t.SetKey("changed");
  EXPECT_EQ(*rec.As<Tag>()->Key, "k");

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

}  // namespace
