// The XML codec: shape records to XML documents and back, guided by the members' tags.
// Three layers: a generic element tree (`XMLNode`); a builder that turns a record into a tree
// and writes the tree as XML text (`BuildXML`, `StructToXML`); and a decoder that reads a
// document into a tree (`XMLToStruct`) and fills a record from it (`UnmarshalXML`).
// `UnmarshalXMLError` reads an error document into a record that reads itself.
//
//   std::string body;
//   if (auto err = protocol::xml::xmlutil::BuildXML(qev::shape::Value::Of(input), body)) ...
//   GetUserOutput out;
//   auto err = protocol::xml::xmlutil::UnmarshalXML(qev::shape::Ref::Of(out), xml_text,
//                                                   "GetUserResult");
//
// The writer puts out no XML declaration, no indentation and no self-closing tags; text and
// attribute values are escaped (&amp; &lt; &gt; &#34; &#39; &#x9; &#xD;, and &#xA; in
// attributes; bytes that are not valid UTF-8 or not XML characters become U+FFFD). An element
// without a name is transparent: its tags are not written, its children are.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "qev/http/http.h"
#include "qev/shape/shape.h"

namespace protocol::xml::xmlutil {

// Name: an XML name: its namespace and its local name.
struct Name {
  std::string Space;
  std::string Local;
  bool operator==(const Name&) const = default;
};

// Attr: one attribute of a start tag.
struct Attr {
  ::protocol::xml::xmlutil::Name Name;
  std::string Value;
  bool operator==(const Attr&) const = default;
};

// XMLNode: one element of a document.
class XMLNode {
 public:
  // ChildList: the children of one local name, in document (or insertion) order.
  using ChildList = std::vector<std::unique_ptr<XMLNode>>;

  XMLNode() = default;
  explicit XMLNode(::protocol::xml::xmlutil::Name name) : Name(std::move(name)) {}
  XMLNode(const XMLNode&) = delete;
  XMLNode& operator=(const XMLNode&) = delete;

  ::protocol::xml::xmlutil::Name Name;
  // Children: child elements grouped by local name; the groups in the order their first
  // member was added.
  std::vector<std::pair<std::string, ChildList>> Children;
  std::string Text;
  std::vector<::protocol::xml::xmlutil::Attr> Attr;
  // namespaces: namespace URI to prefix, from the "xmlns:" attributes of this start tag.
  std::map<std::string, std::string> namespaces;
  XMLNode* parent = nullptr;

  // AddChild makes this node the child's parent and appends the child under its local name.
  XMLNode& AddChild(std::unique_ptr<XMLNode> child);
  // ChildrenNamed: the children of that local name, or null.
  const ChildList* ChildrenNamed(std::string_view local) const;
  // findElem: the attribute lookup of the decoder: from this node outward, each attribute
  // as prefix ":" local (the prefix its namespace has in that node's namespaces, else the
  // namespace itself); the value of the first whose form equals `name`.
  std::pair<std::string, bool> findElem(std::string_view name) const;
};

// NewXMLElement: a node with the name and no children or attributes.
std::unique_ptr<XMLNode> NewXMLElement(Name name);

// BuildXML builds the tree of the record viewed by `value` and writes it to `out`, unsorted.
// A record that produces no element writes nothing. A builder failure writes nothing.
errors::Error BuildXML(qev::shape::Value value, std::string& out);

// StructToXML writes `node` and its subtree to `out`; in sorted mode attributes are sorted by
// namespace, local name and value, and child groups by name.
errors::Error StructToXML(std::string& out, const XMLNode& node, bool sorted);

// XMLToStruct reads a whole document into `root` (a nameless node whose children are the
// top-level elements). Malformed XML or input that ends inside an element gives the syntax
// failure, with `root` holding the tree read so far.
errors::Error XMLToStruct(std::string_view document, XMLNode& root);

// UnmarshalXML fills the record from the document: each top-level element (or its first
// child named `wrapper`, when it has one) fills the record. An empty document fills nothing.
errors::Error UnmarshalXML(qev::shape::Ref record, std::string_view document,
                           std::string_view wrapper);
// UnmarshalXML reading the document from `body` to its end.
errors::Error UnmarshalXML(qev::shape::Ref record, qev::http::Reader& body,
                           std::string_view wrapper);

// XMLErrorRecord: an error document record that reads itself from the document's first
// element.
class XMLErrorRecord {
 public:
  virtual ~XMLErrorRecord() = default;
  virtual errors::Error UnmarshalXMLElement(const XMLNode& element) = 0;
};

// UnmarshalXMLError reads `stream` to its end and lets the record read the first element. A
// document without any element (an empty body) is no failure and leaves the record as it
// was; any other failure gives the UnmarshalError "failed to unmarshal error message" with
// the failure as cause and the bytes read.
errors::Error UnmarshalXMLError(XMLErrorRecord& record, qev::http::Reader& stream);

// StartElementText: the default text form of a start element, "{{space local} [attrs]}",
// each attribute as "{{space local} value}".
std::string StartElementText(const XMLNode& element);

// WrittenText: `s` as a reader gets it back from the writer: every byte that is not valid
// UTF-8 and every character that is not an XML character replaced by U+FFFD.
std::string WrittenText(std::string_view s);

// EscapeText appends `s` escaped as character data (escape_newline: also line feeds, as in
// attribute values).
void EscapeText(std::string& out, std::string_view s, bool escape_newline);

}  // namespace protocol::xml::xmlutil
