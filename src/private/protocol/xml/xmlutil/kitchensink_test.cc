// The XML codec over a generated record of the kitchen-sink model.
#include <gtest/gtest.h>

#include "service/kitchensink/records.h"
#include "private/protocol/xml/xmlutil/xmlutil.h"

namespace protocol::xml::xmlutil {
namespace {

TEST(KitchenSinkXmlLayout, BuildsTheGeneratedRecord) {
  kitchensink::XmlLayout layout;
  layout.SetId("i").SetEntries({"a", "b"}).SetPairs({{"y", "2"}, {"x", "1"}}).SetNs("n").SetSkipped("s");
  std::string out;
  ASSERT_FALSE(BuildXML(qev::shape::Value::Of(layout), out));
  EXPECT_EQ(out,
            "<Layout xmlns:ks=\"https://kitchensink.example/doc\" id=\"i\"><Entry>a</Entry>"
            "<Entry>b</Entry><Pair><entry><k>x</k><v>1</v></entry><entry><k>y</k><v>2</v>"
            "</entry></Pair><ns>n</ns></Layout>");
}

TEST(KitchenSinkXmlLayout, DecodesTheGeneratedRecord) {
  kitchensink::XmlLayout layout;
  ASSERT_FALSE(UnmarshalXML(
      qev::shape::Ref::Of(layout),
      "<Layout xmlns:ks=\"https://kitchensink.example/doc\" ks:id=\"i\"><entry>a</entry>"
      "<entry>b</entry><Pair><entry><k>x</k><v>1</v></entry></Pair><ns>n</ns>"
      "<skipped>s</skipped></Layout>",
      ""));
  // A flattened list is read under its locationNameList; an xml:"-" member is never read.
  EXPECT_EQ(layout.Entries, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(layout.Pairs, (std::map<std::string, std::string>{{"x", "1"}}));
  EXPECT_EQ(layout.Ns, "n");
  EXPECT_FALSE(layout.Skipped);
  EXPECT_FALSE(layout.Id) << "the attribute id is looked up as id, its form is ks:id";
}

}  // namespace
}  // namespace protocol::xml::xmlutil
