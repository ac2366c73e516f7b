// The element tree: building it from a document (through pugixml, with namespace
// resolution) and writing it as XML text.
#include <pugixml.hpp>

#include <algorithm>

#include <fmt/format.h>

#include "internal/utf8/utf8.h"
#include "private/protocol/xml/xmlutil/xmlutil.h"

namespace protocol::xml::xmlutil {
namespace {

// The namespace that the prefix xml stands for without being declared; ResolvePrefix returns it.
constexpr std::string_view kXMLNamespace = "http://www.w3.org/XML/1998/namespace";

// Tells whether a code point may appear in an XML 1.0 document. Control characters other than tab,
// line feed and carriage return fail, as do the surrogates 0xD800 to 0xDFFF and the values 0xFFFE
// and 0xFFFF.
bool IsXMLChar(uint32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Element names go out without a prefix. Their namespace is expressed by the xmlns attribute that
// WriteStart adds, so start and end tags match by local name alone.
void WriteName(std::string& out, const Name& name) { out += name.Local; }

void WriteStart(std::string& out, const XMLNode& node, bool sorted) {
  out.push_back('<');
  WriteName(out, node.Name);
  if (!node.Name.Space.empty()) {
    out += " xmlns=\"";
    EscapeText(out, node.Name.Space, true);
    out.push_back('"');
  }
  // Sorting works on pointers, so the node, which is const here, keeps its own attribute order.
  std::vector<const Attr*> attrs;
  attrs.reserve(node.Attr.size());
  for (const Attr& a : node.Attr) attrs.push_back(&a);
  if (sorted) {
    std::stable_sort(attrs.begin(), attrs.end(), [](const Attr* a, const Attr* b) {
      return std::tie(a->Name.Space, a->Name.Local, a->Value) <
             std::tie(b->Name.Space, b->Name.Local, b->Value);
    });
  }
  for (const Attr* a : attrs) {
    // An attribute without a local name can't be written and is skipped.
    if (a->Name.Local.empty()) continue;
    out.push_back(' ');
    // The attribute's Space is put out unchanged as the prefix, unlike the element's, which
    // becomes an xmlns value. Space xsi with Local type gives xsi:type.
    if (!a->Name.Space.empty()) {
      out += a->Name.Space;
      out.push_back(':');
    }
    out += a->Name.Local;
    out += "=\"";
    EscapeText(out, a->Value, true);
    out.push_back('"');
  }
  out.push_back('>');
}

// Writes a subtree depth first. Text takes precedence: a node with text writes that text and none
// of its children.
void WriteNode(std::string& out, const XMLNode& node, bool sorted) {
  const bool named = !node.Name.Local.empty();
  if (!node.Text.empty()) {
    // An element of text alone; a nameless one cannot be written.
    if (!named) return;
    WriteStart(out, node, sorted);
    EscapeText(out, node.Text, false);
    out += "</";
    WriteName(out, node.Name);
    out.push_back('>');
    return;
  }
  if (named) WriteStart(out, node, sorted);
  if (sorted) {
    // Pointers again, here also because the groups own their children through unique_ptr and can't
    // be copied.
    std::vector<const std::pair<std::string, XMLNode::ChildList>*> groups;
    for (const auto& g : node.Children) groups.push_back(&g);
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* g : groups) {
      for (const auto& child : g->second) WriteNode(out, *child, sorted);
    }
  } else {
    // Groups follow the order in which each name first appeared, so children added as A, B, A are
    // written A, A, B.
    for (const auto& g : node.Children) {
      for (const auto& child : g.second) WriteNode(out, *child, sorted);
    }
  }
  if (named) {
    out += "</";
    WriteName(out, node.Name);
    out.push_back('>');
  }
}

// Scope: the namespace declarations in force, innermost last.
struct Scope {
  std::vector<std::pair<std::string, std::string>> bindings;  // prefix -> URI; "" = default

  // Searches from the back so that an inner declaration hides an outer one of the same prefix. The
  // pointer refers into bindings, so it must be used before the vector changes.
  const std::string* Lookup(std::string_view prefix) const {
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
      if (it->first == prefix) return &it->second;
    }
    return nullptr;
  }
};

// Splits at the first colon: a:b gives a and b. A name with no colon, a leading one or a trailing
// one stays whole as the local part. The views point into the argument.
std::pair<std::string_view, std::string_view> SplitQName(std::string_view qname) {
  const auto colon = qname.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == qname.size()) {
    return {{}, qname};
  }
  return {qname.substr(0, colon), qname.substr(colon + 1)};
}

// The two reserved prefixes are tested before the scope, so no declaration in a document can
// rebind them.
std::string ResolvePrefix(std::string_view prefix, const Scope& scope) {
  if (prefix == "xmlns") return "xmlns";
  if (prefix == "xml") return std::string(kXMLNamespace);
  if (const std::string* uri = scope.Lookup(prefix)) return *uri;
  return std::string(prefix);  // an undeclared prefix stands for itself
}

// Copies the children of src below dst, recursing into elements. The scope is shared by the whole
// walk and is restored after each element.
void Convert(const pugi::xml_node& src, XMLNode& dst, Scope& scope) {
  for (pugi::xml_node child = src.first_child(); child; child = child.next_sibling()) {
    switch (child.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        // Each run of character data replaces the previous one.
        dst.Text = child.value();
        break;
      case pugi::node_element: {
        // Declarations are gathered in a pass of their own, because the element's name and its
        // earlier attributes may use a prefix that is declared later in the same tag.
        const std::size_t mark = scope.bindings.size();
        for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute()) {
          const std::string_view an = a.name();
          if (an == "xmlns") {
            scope.bindings.emplace_back("", a.value());
          } else if (an.starts_with("xmlns:")) {
            scope.bindings.emplace_back(std::string(an.substr(6)), a.value());
          }
        }
        auto node = std::make_unique<XMLNode>();
        const auto [prefix, local] = SplitQName(child.name());
        node->Name.Local = std::string(local);
        if (!prefix.empty()) {
          node->Name.Space = ResolvePrefix(prefix, scope);
        } else if (const std::string* def = scope.Lookup("")) {
          node->Name.Space = *def;
        }
        for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute()) {
          const auto [ap, al] = SplitQName(a.name());
          Attr attr;
          attr.Name.Local = std::string(al);
          // The default namespace applies to elements only, so an attribute without a prefix keeps
          // a blank Space.
          if (!ap.empty()) attr.Name.Space = ResolvePrefix(ap, scope);
          attr.Value = a.value();
          // Records URI to prefix for findElem. If two prefixes of one tag name the same URI, the
          // later one replaces the earlier.
          if (attr.Name.Space == "xmlns") node->namespaces[attr.Value] = attr.Name.Local;
          node->Attr.push_back(std::move(attr));
        }
        Convert(child, *node, scope);
        // Drops the bindings of this element, but only after its subtree was converted, since
        // descendants inherit them.
        scope.bindings.resize(mark);
        dst.AddChild(std::move(node));
        break;
      }
      default:
        break;  // comments, processing instructions, the declaration
    }
  }
}

}  // namespace

// Takes ownership of a child that must not be null. The reference is taken before the pointer is
// moved away and stays valid while this node owns the child. The group is picked from the local
// name at this moment; renaming the child later does not move it.
XMLNode& XMLNode::AddChild(std::unique_ptr<XMLNode> child) {
  child->parent = this;
  XMLNode& ref = *child;
  for (auto& group : Children) {
    if (group.first == ref.Name.Local) {
      group.second.push_back(std::move(child));
      return ref;
    }
  }
  Children.emplace_back(ref.Name.Local, ChildList{});
  Children.back().second.push_back(std::move(child));
  return ref;
}

// The list belongs to this node. Adding a child under a new name may reallocate Children and leave
// the returned pointer dangling.
const XMLNode::ChildList* XMLNode::ChildrenNamed(std::string_view local) const {
  for (const auto& group : Children) {
    if (group.first == local) return &group.second;
  }
  return nullptr;
}

std::pair<std::string, bool> XMLNode::findElem(std::string_view name) const {
  for (const XMLNode* n = this; n != nullptr; n = n->parent) {
    for (const auto& a : n->Attr) {
      const auto it = n->namespaces.find(a.Name.Space);
      const std::string& prefix = it != n->namespaces.end() ? it->second : a.Name.Space;
      // The length test comes first so that prefix and local name can't overlap within name. For
      // q:kind, 1 + 1 + 4 gives 6, and the colon must sit at index 1.
      if (name.size() == prefix.size() + 1 + a.Name.Local.size() && name.starts_with(prefix) &&
          name[prefix.size()] == ':' && name.ends_with(a.Name.Local)) {
        return {a.Value, true};
      }
    }
  }
  return {"", false};
}

std::unique_ptr<XMLNode> NewXMLElement(Name name) {
  return std::make_unique<XMLNode>(std::move(name));
}

void EscapeText(std::string& out, std::string_view s, bool escape_newline) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len;
    const uint32_t cp = internal::utf8::Decode(s, i, len);
    const char* esc = nullptr;
    switch (cp) {
      case '"':
        esc = "&#34;";
        break;
      case '\'':
        esc = "&#39;";
        break;
      case '&':
        esc = "&amp;";
        break;
      case '<':
        esc = "&lt;";
        break;
      case '>':
        esc = "&gt;";
        break;
      case '\t':
        esc = "&#x9;";
        break;
      case '\n':
        // A raw line feed in an attribute value would be normalized to a space by an XML reader;
        // in character data it survives as it is.
        if (escape_newline) esc = "&#xA;";
        break;
      case '\r':
        // Escaped in both modes, because XML readers turn a raw carriage return into a line feed.
        esc = "&#xD;";
        break;
      default:
        break;
    }
    // Validity is tested before the escape is used. A length of 0 marks undecodable input, and
    // stepping one byte then keeps the loop moving.
    if (len == 0 || !IsXMLChar(cp)) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      i += len == 0 ? 1 : len;
    } else if (esc != nullptr) {
      out += esc;
      i += len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
}

// Makes the same replacements as EscapeText but adds no escapes, since a reader undoes those. The
// two validity tests must stay in step, or the result would no longer match what was written.
std::string WrittenText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len;
    const uint32_t cp = internal::utf8::Decode(s, i, len);
    if (len == 0 || !IsXMLChar(cp)) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      i += len == 0 ? 1 : len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Appends to what out already holds, and its result is always success.
errors::Error StructToXML(std::string& out, const XMLNode& node, bool sorted) {
  WriteNode(out, node, sorted);
  return {};
}

errors::Error XMLToStruct(std::string_view document, XMLNode& root) {
  pugi::xml_document doc;
  // parse_ws_pcdata keeps text that consists of white space alone, which pugixml would otherwise
  // drop; a leaf holding two spaces then reads as two spaces.
  const auto result = doc.load_buffer(document.data(), document.size(),
                                      pugi::parse_default | pugi::parse_ws_pcdata);
  Scope scope;
  // Runs before the result is looked at, so that root holds the part that was read even when the
  // document is malformed.
  Convert(doc, root, scope);
  // A document with no element, such as blank text or a lone declaration, is reported by pugixml
  // as an error status but counts as success here.
  if (result || result.status == pugi::status_no_document_element) return {};
  return errors::Errorf("XML syntax error at offset {}: {}", result.offset, result.description());
}

std::string StartElementText(const XMLNode& element) {
  std::string attrs;
  for (const auto& a : element.Attr) {
    if (!attrs.empty()) attrs.push_back(' ');
    // In a format string a doubled brace prints one brace, so this yields two opening braces, the
    // space and local name, a closing brace, the value and a closing brace.
    attrs += fmt::format("{{{{{} {}}} {}}}", a.Name.Space, a.Name.Local, a.Value);
  }
  return fmt::format("{{{{{} {}}} [{}]}}", element.Name.Space, element.Name.Local, attrs);
}

}  // namespace protocol::xml::xmlutil
