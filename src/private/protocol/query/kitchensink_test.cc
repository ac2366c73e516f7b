// The Query form and result decoding over generated records of the kitchen-sink model.
#include <gtest/gtest.h>

#include "private/protocol/query/query.h"
#include "service/kitchensink/records.h"

namespace protocol::query {
namespace {

kitchensink::Item FullItem() {
  kitchensink::Item item;
  item.Id = "i 1";
  item.Name = "n";
  item.State = "OK";
  item.Size = 3;
  item.Score = 0.5;
  item.Active = false;
  item.CreatedAt = qev::shape::Time::Unix(1709622489, 5'000'000);
  item.UpdatedAt = qev::shape::Time::Unix(0);
  item.Checksum = qev::shape::Bytes{1, 2, 3};
  item.Tags = std::vector<std::string>{"t"};
  item.Attributes = std::map<std::string, std::string>{{"k", "v"}};
  item.Owner.emplace().Id = "o";
  return item;
}

TEST(KitchenSinkQuery, FlattensAGeneratedRecord) {
  const kitchensink::Item item = FullItem();
  Form form;
  ASSERT_FALSE(Parse(form, qev::shape::Value::Of(item)));
  EXPECT_EQ(Encode(form),
            "active=false&attributes.entry.1.key=k&attributes.entry.1.value=v&checksum=AQID"
            "&createdAt=2024-03-05T07%3A08%3A09.005Z&id=i+1&name=n&owner.id=o&score=0.5&size=3"
            "&state=OK&tags.member.1=t&updatedAt=1970-01-01T00%3A00%3A00Z");
}

TEST(KitchenSinkQuery, FlattensARecordThatHoldsItsOwnKind) {
  kitchensink::Node node;
  node.Name = "root";
  node.Next.emplace().Name = "next";
  kitchensink::Node child;
  child.Name = "c";
  node.Children = ::qev::shape::List<kitchensink::Node>{child};
  Form form;
  ASSERT_FALSE(Parse(form, qev::shape::Value::Of(node)));
  EXPECT_EQ(Encode(form), "children.member.1.name=c&name=root&next.name=next");
}

TEST(KitchenSinkQuery, DecodesAGeneratedRecord) {
  kitchensink::Item item;
  ASSERT_FALSE(::protocol::xml::xmlutil::UnmarshalXML(
      qev::shape::Ref::Of(item),
      "<GetItemResponse><GetItemResult><id>i</id><size>7</size><active>true</active>"
      "<tags><member>a</member></tags><owner><displayName>d</displayName></owner>"
      "<createdAt>2024-03-05T07:08:09Z</createdAt></GetItemResult></GetItemResponse>",
      "GetItemResult"));
  EXPECT_EQ(item.Id, "i");
  EXPECT_EQ(item.Size, 7);
  EXPECT_EQ(item.Active, true);
  EXPECT_EQ(item.Tags, (std::vector<std::string>{"a"}));
  EXPECT_EQ(item.Owner->DisplayName, "d");
  EXPECT_TRUE(item.CreatedAt->SameInstant(qev::shape::Time::Unix(1709622489)));
}

}  // namespace
}  // namespace protocol::query
