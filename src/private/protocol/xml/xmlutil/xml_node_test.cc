/*
 * Checks the element tree by itself, without records: parsing with XMLToStruct, attribute lookup
 * with findElem, writing with StructToXML and the text form of a start tag. Parsed trees hang
 * below a nameless root that each test owns, and the tests walk down from it with a small helper.
 * References taken from a tree are valid only while that root is alive.
 */
#include "private/protocol/xml/xmlutil/xmlutil.h"

#include <gtest/gtest.h>

namespace protocol::xml::xmlutil {
namespace {

// Returns the single child of that name and records a test failure if there is not exactly one. It
// uses EXPECT because ASSERT can only be used in functions that return void.
const XMLNode& Only(const XMLNode& n, std::string_view name) {
  const auto* list = n.ChildrenNamed(name);
  EXPECT_NE(list, nullptr) << name;
  EXPECT_EQ(list->size(), 1u) << name;
  return *list->front();
}

TEST(XMLToStruct, ReadsElementsTextAndNamespaces) {
  XMLNode root;
  ASSERT_FALSE(XMLToStruct(
      "<?xml version=\"1.0\"?><!-- top --><r:Top xmlns:r=\"urn:r\" xmlns=\"urn:d\" a=\"1\" "
      "r:b=\"2\"><Leaf>ab<!-- c -->cd</Leaf><Leaf>  </Leaf><Esc>&lt;&amp;&#xD;</Esc>"
      "<Mixed>x<Kid/>y</Mixed><u:Undeclared/></r:Top>",
      root));
  const XMLNode& top = Only(root, "Top");
  EXPECT_EQ(top.Name.Space, "urn:r");
  EXPECT_EQ(top.parent, &root);
  // Namespace declarations count as attributes too, so the two xmlns forms join a and r:b to make
  // four.
  ASSERT_EQ(top.Attr.size(), 4u);
  EXPECT_EQ(top.Attr[0], (Attr{Name{"xmlns", "r"}, "urn:r"}));
  // A default declaration has no colon, so xmlns is its local name here, while in xmlns:r it is
  // the namespace part.
  EXPECT_EQ(top.Attr[1], (Attr{Name{"", "xmlns"}, "urn:d"}));
  EXPECT_EQ(top.Attr[2], (Attr{Name{"", "a"}, "1"}));
  EXPECT_EQ(top.Attr[3], (Attr{Name{"urn:r", "b"}, "2"}));
  EXPECT_EQ(top.namespaces.at("urn:r"), "r");

  const auto* leaves = top.ChildrenNamed("Leaf");
  ASSERT_EQ(leaves->size(), 2u);
  EXPECT_EQ((*leaves)[0]->Text, "cd") << "the text after the comment replaces the text before";
  // Leaf has no prefix and takes the default namespace, although its parent is in urn:r.
  EXPECT_EQ((*leaves)[0]->Name.Space, "urn:d");
  EXPECT_EQ((*leaves)[1]->Text, "  ") << "text is never trimmed";
  EXPECT_EQ(Only(top, "Esc").Text, "<&\r");
  // The Kid element splits the text into two runs, and the second replaces the first.
  EXPECT_EQ(Only(top, "Mixed").Text, "y");
  EXPECT_EQ(Only(top, "Undeclared").Name.Space, "u") << "an undeclared prefix stands for itself";
}

// Separates input without any element, which succeeds with no children, from input that breaks off
// or closes the wrong tag, which fails.
TEST(XMLToStruct, EmptyDocumentsAndSyntaxErrors) {
  for (const char* empty : {"", "  \n", "<?xml version=\"1.0\"?>"}) {
    SCOPED_TRACE(empty);
    XMLNode root;
    EXPECT_FALSE(XMLToStruct(empty, root));
    EXPECT_TRUE(root.Children.empty());
  }
  XMLNode partial;
  auto err = XMLToStruct("<a><b>x</b><c>", partial);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("XML syntax error"), std::string::npos) << err.Text();
  EXPECT_EQ(Only(Only(partial, "a"), "b").Text, "x") << "the tree read so far comes back";
  XMLNode mismatch;
  EXPECT_TRUE(XMLToStruct("<a></b>", mismatch));
}

TEST(XMLNode, FindElemLooksOutwardWithDeclaredPrefixes) {
  XMLNode root;
  ASSERT_FALSE(XMLToStruct(
      "<Outer xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"Group\" "
      "plain=\"p\"><Inner xmlns:q=\"urn:q\" q:kind=\"k\"><Leaf/></Inner></Outer>",
      root));
  // Leaf has no attributes of its own, so every hit below comes from an ancestor: q:kind from
  // Inner, the others from Outer.
  const XMLNode& leaf = Only(Only(Only(root, "Outer"), "Inner"), "Leaf");
  EXPECT_EQ(leaf.findElem("q:kind"), (std::pair<std::string, bool>{"k", true}));
  EXPECT_EQ(leaf.findElem("xsi:type"), (std::pair<std::string, bool>{"Group", true}));
  EXPECT_EQ(leaf.findElem(":plain"), (std::pair<std::string, bool>{"p", true}));
  EXPECT_FALSE(leaf.findElem("plain").second) << "an attribute without namespace reads :plain";
  EXPECT_FALSE(leaf.findElem("q:missing").second);
}

TEST(StructToXML, WritesTreesWithoutDeclarationIndentationOrSelfClosingTags) {
  auto top = NewXMLElement(Name{"", "Top"});
  top->Attr.push_back(Attr{Name{"", "z"}, "1\n\"2\""});
  top->Attr.push_back(Attr{Name{"", "a"}, "x"});
  auto text = NewXMLElement(Name{"", "T"});
  // Holds each character that needs an escape, then \x01, which is valid UTF-8 but no XML
  // character, and \xff, which is not UTF-8. Both of these become U+FFFD.
  text->Text = std::string("a<b>&\"'\t\n\r\x01 \xff é");
  text->AddChild(NewXMLElement(Name{"", "Ignored"}));  // a node with text writes no children
  top->AddChild(std::move(text));
  top->AddChild(NewXMLElement(Name{"", "Empty"}));
  auto nameless = NewXMLElement(Name{"", ""});
  nameless->AddChild(NewXMLElement(Name{"", "Inside"}));
  top->AddChild(std::move(nameless));
  auto b = NewXMLElement(Name{"", "B"});
  top->AddChild(std::move(b));
  // Added after B, yet written right behind the first Empty, because children are grouped by name.
  top->AddChild(NewXMLElement(Name{"", "Empty"}));

  std::string unsorted;
  ASSERT_FALSE(StructToXML(unsorted, *top, false));
  EXPECT_EQ(unsorted,
            "<Top z=\"1&#xA;&#34;2&#34;\" a=\"x\"><T>a&lt;b&gt;&amp;&#34;&#39;&#x9;\n&#xD;"
            "\xEF\xBF\xBD \xEF\xBF\xBD é</T><Empty></Empty><Empty></Empty><Inside></Inside>"
            "<B></B></Top>");
  std::string sorted;
  ASSERT_FALSE(StructToXML(sorted, *top, true));
  // 33 is the length of the expected start tag, with a now ahead of z.
  EXPECT_EQ(sorted.substr(0, 33), "<Top a=\"x\" z=\"1&#xA;&#34;2&#34;\">");
  // The nameless group has the smallest key and sorts first, so its child Inside precedes B, Empty
  // and T.
  EXPECT_NE(sorted.find("<Inside></Inside><B></B><Empty></Empty><Empty></Empty><T>"),
            std::string::npos)
      << sorted;
}

// A blank namespace still leaves its separating space, which is why the attributes print as {
// xmlns} and { id} inside their outer braces.
TEST(StartElementText, ShowsNamespaceNameAndAttributes) {
  XMLNode root;
  ASSERT_FALSE(XMLToStruct("<Error xmlns=\"urn:e\" id=\"7\"/>", root));
  EXPECT_EQ(StartElementText(Only(root, "Error")), "{{urn:e Error} [{{ xmlns} urn:e} {{ id} 7}]}");
}

}  // namespace
}  // namespace protocol::xml::xmlutil
