/*
 * Exercises decoding XML text into the testdata records and reading error documents. Most tests
 * hand UnmarshalXML a view of a local record made with Ref::Of, then inspect that record, so the
 * record has to outlive the call. Failures come back as an errors::Error that tests true, which is
 * why success is asserted with ASSERT_FALSE. The round-trip test feeds the output of BuildXML back
 * into the decoder, and the error tests go through UnmarshalXMLError with a record that reads
 * itself.
 */
#include "private/protocol/xml/xmlutil/xmlutil.h"

#include <gtest/gtest.h>

#include <cmath>

#include "private/protocol/xml/xmlutil/testdata/records.h"
#include "qev/qeverr/qeverr.h"

namespace protocol::xml::xmlutil {
namespace {

namespace td = testdata;
using qev::shape::Ref;
using qev::shape::Time;

// Reads one document that mixes scalars, times, lists, maps and nested records. The extra
// attribute and the Unknown element match nothing that is checked and must not make the call fail.
TEST(UnmarshalXML, FillsEveryKind) {
  td::Everything e;
  ASSERT_FALSE(UnmarshalXML(Ref::Of(e), R"(<Everything attr="A" extra="ignored">
  <Str> padded </Str><Int>-42</Int><Dbl>1.5</Dbl><Flt>nan</Flt><Bool>TRUE</Bool>
  <When>2024-03-05T09:08:09.5+02:00</When><WhenHttp>Tue, 5 Mar 2024 07:08:09 GMT</WhenHttp>
  <WhenUnix>1.9996</WhenUnix><Blob>aGk=</Blob>
  <Names><member>a</member><member>b</member></Names>
  <Item>x</Item><Unknown>u</Unknown><Item>y</Item>
  <ItemList><item>i</item></ItemList>
  <Attrs><entry><key>k</key><value>v</value></entry><entry><key>k2</key><value>v2</value></entry></Attrs>
  <FlatMap><k>a</k><v>1</v></FlatMap><FlatMap><k>b</k><v>2</v></FlatMap>
  <child><Key>c</Key><Count>3</Count></child>
  <Children><Entry><Key>e1</Key></Entry><Entry><Key>e2</Key></Entry></Children>
  <FC><Key>f1</Key></FC><FC><Key>f2</Key></FC>
  <NestedMap><entry><key>n</key><value><Key>nv</Key></value></entry></NestedMap>
</Everything>)", ""));
  EXPECT_EQ(e.Str, " padded ");
  EXPECT_EQ(e.Int, -42);
  EXPECT_EQ(e.Dbl, 1.5);
  // Presence is asserted before the dereference below, and std::isnan is needed because NaN
  // compares unequal even to itself.
  ASSERT_TRUE(e.Flt);
  EXPECT_TRUE(std::isnan(*e.Flt));
  EXPECT_EQ(e.Bool, true);
  // 09:08:09.5 at +02:00 is 07:08:09.5 UTC, which is 1709622489 seconds and 500'000'000
  // nanoseconds after the epoch.
  EXPECT_TRUE(e.When->SameInstant(Time::Unix(1709622489, 500'000'000)));
  // The offset of the text survives beside the instant: two hours are 7200 seconds.
  EXPECT_EQ(e.When->Offset(), 7200);
  EXPECT_TRUE(e.WhenHttp->SameInstant(Time::Unix(1709622489)));
  // The fraction is rounded, not cut off: 1.9996 must come out as exactly 2 seconds.
  EXPECT_TRUE(e.WhenUnix->SameInstant(Time::Unix(2)));
  EXPECT_EQ(e.Blob, (qev::shape::Bytes{'h', 'i'}));
  EXPECT_EQ(e.Names, (std::vector<std::string>{"a", "b"}));
  // The two Item elements have an Unknown element between them. The tree groups children by local
  // name, so the list still collects x and y in order.
  EXPECT_EQ(e.Flat, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(e.ItemList, (std::vector<std::string>{"i"}));
  EXPECT_EQ(e.Attrs, (std::map<std::string, std::string>{{"k", "v"}, {"k2", "v2"}}));
  // A flat map has no container: each FlatMap element is itself one entry, here with k and v as
  // the names of its key and value.
  EXPECT_EQ(e.FlatMap, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(e.Child->Key, "c");
  EXPECT_EQ(e.Child->Count, 3);
  ASSERT_EQ(e.Children->size(), 2u);
  // The second entry is the one checked, which shows that the elements did not overwrite one
  // another.
  EXPECT_EQ((*e.Children)[1].Key, "e2");
  ASSERT_EQ(e.FlatChildren->size(), 2u);
  EXPECT_EQ((*e.FlatChildren)[0].Key, "f1");
  EXPECT_EQ(e.NestedMap->at("n").Key, "nv");
  // findElem compares the form prefix, colon, local name. With no namespace the prefix part is
  // blank, so the attribute only answers to a name that starts with the colon.
  EXPECT_FALSE(e.Attribute) << "an attribute without namespace is looked up as :attr";
  EXPECT_FALSE(e.Token);
}

// Covers the three ways the wrapper argument can meet a document: the named child exists, it does
// not exist, or there is no element whatsoever.
TEST(UnmarshalXML, WrapperAndEmptyDocuments) {
  const std::string doc =
      "<AssumeRoleResponse xmlns=\"https://sts.example/doc/2011-06-15/\"><AssumeRoleResult>"
      "<Credentials><AccessKeyId>AKID</AccessKeyId><Expiration>2024-03-05T07:08:09Z</Expiration>"
      "</Credentials><PackedPolicySize>6</PackedPolicySize></AssumeRoleResult>"
      "<ResponseMetadata><RequestId>rid</RequestId></ResponseMetadata></AssumeRoleResponse>";
  td::AssumeRoleOutput out;
  ASSERT_FALSE(UnmarshalXML(Ref::Of(out), doc, "AssumeRoleResult"));
  EXPECT_EQ(out.Credentials->AccessKeyId, "AKID");
  EXPECT_TRUE(out.Credentials->Expiration->SameInstant(Time::Unix(1709622489)));
  EXPECT_EQ(out.PackedPolicySize, 6);

  // Without the wrapper child the top element itself fills the record.
  td::AssumeRoleOutput top;
  ASSERT_FALSE(UnmarshalXML(Ref::Of(top), "<R><PackedPolicySize>1</PackedPolicySize></R>",
                            "AssumeRoleResult"));
  EXPECT_EQ(top.PackedPolicySize, 1);

  // The 9 is set beforehand so that the test can tell a record left alone from one that was reset
  // to a default.
  td::AssumeRoleOutput untouched;
  untouched.PackedPolicySize = 9;
  ASSERT_FALSE(UnmarshalXML(Ref::Of(untouched), "", "AssumeRoleResult"));
  EXPECT_EQ(untouched.PackedPolicySize, 9);
  EXPECT_FALSE(untouched.Credentials);
}

// Documents that are unusual but still succeed. Each row runs against a fresh record, so no row
// sees values left by another.
TEST(UnmarshalXML, EdgeCases) {
  struct Case {
    const char* label;
    std::string doc;
    std::function<void(const td::Everything&)> check;
  };
  // In the row about repeated containers, the first Names gives a and b. The second one starts
  // again at position 0, so c replaces a while b stays, giving c, b.
  const Case cases[] = {
      {"comment inside a leaf keeps the text after it", "<E><Str>ab<!-- c -->cd</Str></E>",
       [](const td::Everything& e) { EXPECT_EQ(e.Str, "cd"); }},
      {"repeated scalar keeps the last value", "<E><Int>1</Int><Int>2</Int></E>",
       [](const td::Everything& e) { EXPECT_EQ(e.Int, 2); }},
      {"container without elements leaves the list absent", "<E><Names></Names></E>",
       [](const td::Everything& e) { EXPECT_FALSE(e.Names); }},
      {"repeated container fills by position", "<E><Names><member>a</member><member>b</member>"
       "</Names><Names><member>c</member></Names></E>",
       [](const td::Everything& e) { EXPECT_EQ(e.Names, (std::vector<std::string>{"c", "b"})); }},
      {"map value that does not read is dropped without failure",
       "<E><Counts><entry><key>a</key><value>x</value></entry><entry><key>b</key>"
       "<value>2</value></entry><entry><key>c</key></entry></Counts></E>",
       [](const td::Everything& e) {
         // Entry a is dropped because x is not an integer, and entry c because it has no value.
         // Only b remains, and the call still succeeds.
         EXPECT_EQ(e.Counts, (std::map<std::string, int64_t>{{"b", 2}}));
       }},
      {"empty map container creates the map", "<E><Attrs/></E>",
       [](const td::Everything& e) { EXPECT_EQ(e.Attrs, (std::map<std::string, std::string>{})); }},
      {"empty nested element creates the record", "<E><child/></E>",
       [](const td::Everything& e) { EXPECT_TRUE(e.Child); }},
      {"location-bound members are read by name", "<E><x-prv-h>h</x-prv-h></E>",
       [](const td::Everything& e) { EXPECT_EQ(e.HeaderOnly, "h"); }},
      {"infinity in any case", "<E><Dbl>-INFINITY</Dbl></E>",
       [](const td::Everything& e) { EXPECT_EQ(e.Dbl, -std::numeric_limits<double>::infinity()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    td::Everything e;
    auto err = UnmarshalXML(Ref::Of(e), c.doc, "");
    // ASSERT leaves the whole test function, so a row that fails to decode also stops the rows
    // after it. The checks use EXPECT and let the loop go on.
    ASSERT_FALSE(err) << err.Text();
    c.check(e);
  }
}

// Inputs that must produce a failure: values that do not fit the member's type, a member kind the
// decoder does not support, and malformed XML.
TEST(UnmarshalXML, BadValuesFail) {
  struct Case {
    const char* doc;
    const char* want_part;
  };
  const Case cases[] = {
      {"<E><Bool>yes</Bool></E>", "yes"},
      {"<E><Int>1.5</Int></E>", "1.5"},
      {"<E><Blob>@@@@</Blob></E>", ""},
      {"<E><When>05 Mar 2024</When></E>", "unable to parse time string"},
      {"<E><Doc>{}</Doc></E>", "unsupported value: <nil> (JSONValue)"},
      {"<E><Str>x</E>", "XML syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    td::Everything e;
    auto err = UnmarshalXML(Ref::Of(e), c.doc, "");
    ASSERT_TRUE(err);
    // Only a part of the message is compared, which leaves room for the context that surrounds it
    // in the full text.
    EXPECT_NE(err.Text().find(c.want_part), std::string::npos) << err.Text();
  }
}

// Writes a grant with BuildXML and decodes the text into a different record type. The input holds
// the grants below AccessControlPolicy and the output holds them directly, so the top-level
// element of the written body has to fill the output.
TEST(UnmarshalXML, NamespacedAttributeRoundTrip) {
  td::PutBucketAclInput in;
  td::Grant grant;
  // emplace creates the Grantee that the next line dereferences, so this line has to come first.
  grant.Grantee.emplace().Type = "Group";
  grant.Grantee->DisplayName = "d";
  grant.Permission = "WRITE";
  // The list receives a copy of grant, so the grant must be complete by now; later changes to the
  // local would not reach the input.
  in.AccessControlPolicy.emplace().Grants = ::qev::shape::List<td::Grant>{grant};
  std::string body;
  ASSERT_FALSE(BuildXML(qev::shape::Value::Of(in), body));
  td::GetBucketAclOutput out;
  ASSERT_FALSE(UnmarshalXML(Ref::Of(out), body, ""));
  ASSERT_EQ(out.Grants->size(), 1u);
  const td::Grant& g = (*out.Grants)[0];
  EXPECT_EQ(g.Grantee->Type, "Group");
  EXPECT_EQ(g.Grantee->DisplayName, "d");
  EXPECT_EQ(g.Permission, "WRITE");
}

// ErrorDoc: an error document record reading Code below the first element.
class ErrorDoc : public XMLErrorRecord {
 public:
  // Refuses an element with another name. A missing Code is accepted and leaves the field as it
  // was; with several, the last one wins. back() is valid because AddChild creates a group only
  // together with its first child.
  errors::Error UnmarshalXMLElement(const XMLNode& element) override {
    if (element.Name.Local != "Err") return errors::New("unknown tag " + element.Name.Local);
    if (const auto* code = element.ChildrenNamed("Code")) this->code = code->back()->Text;
    return {};
  }
  std::string code;
};

// Covers a readable document, an empty body and the failing bodies. The empty body counts as
// success, so a caller can't tell from the result alone that nothing was read.
TEST(UnmarshalXMLError, ReadsTheFirstElementOrFailsWithTheBytes) {
  {
    ErrorDoc doc;
    qev::http::StringReader body("<Err><Code>C</Code></Err>");
    EXPECT_FALSE(UnmarshalXMLError(doc, body));
    EXPECT_EQ(doc.code, "C");
  }
  {
    ErrorDoc doc;
    qev::http::StringReader body("");
    EXPECT_FALSE(UnmarshalXMLError(doc, body)) << "an empty body is no failure";
    EXPECT_EQ(doc.code, "");
  }
  // The two bodies fail at different stages: the first parses but the record refuses its name, the
  // second ends inside an element. Both must arrive wrapped in the same UnmarshalError.
  for (const char* bad : {"<Other/>", "<Err><Code>"}) {
    SCOPED_TRACE(bad);
    ErrorDoc doc;
    qev::http::StringReader body(bad);
    auto err = UnmarshalXMLError(doc, body);
    const auto* ue = err.As<qev::qeverr::UnmarshalError>();
    ASSERT_NE(ue, nullptr) << err.Text();
    EXPECT_EQ(ue->Code(), "UnmarshalError");
    EXPECT_EQ(ue->Message(), "failed to unmarshal error message");
    // The error carries the whole body as it was read, and OrigErr keeps the underlying failure.
    EXPECT_EQ(ue->Bytes(), bad);
    EXPECT_TRUE(ue->OrigErr());
  }
}

}  // namespace
}  // namespace protocol::xml::xmlutil
