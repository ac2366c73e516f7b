// The builder: a record to an element tree, then the tree to XML text.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "private/protocol/idempotency.h"
#include "private/protocol/number_text.h"
#include "private/protocol/values.h"
#include "private/protocol/xml/xmlutil/tags.h"
#include "private/protocol/xml/xmlutil/xmlutil.h"

namespace protocol::xml::xmlutil {
namespace {

namespace s = ::qev::shape;
using internal::Tags;

// The list and map operations are called with a mutable pointer, but the builder only reads
// through what they return.
void* Mut(const void* p) { return const_cast<void*>(p); }

// Holds no state of its own: each call adds attributes, text or children to the node it is given
// and recurses. After an error the tree may be half built and must be dropped, as BuildXML does.
class Builder {
 public:
  errors::Error Add(XMLNode& current, s::Value v, const Tags& tags) {
    // Values bound to a header, URI or the like, or marked as not for XML, add nothing and are not
    // an error.
    if (tags.HasLocation() || tags.Has(s::kNoXml)) return {};
    v = v.Deref();
    // An unset optional writes no element, unlike a set but empty string, which writes an empty
    // one.
    if (v.IsNothing()) return {};
    switch (v.type->kind) {
      case s::Kind::kRecord:
        return AddStruct(current, v, tags);
      case s::Kind::kList:
        return AddList(current, v, tags);
      case s::Kind::kMap:
        return AddMap(current, v, tags);
      case s::Kind::kReader:
      case s::Kind::kOpaque:
        if (v.type->ops->target(v.ptr) == nullptr) return {};  // an unset stream
        // A stream that is set has no scalar text, so this call ends in the "unsupported value"
        // error.
        return AddScalar(current, v, tags);
      default:
        return AddScalar(current, v, tags);
    }
  }

 private:
  // The tags are taken by value because the record's own tags are merged in and a payload member
  // may replace them altogether.
  errors::Error AddStruct(XMLNode& current, s::Value v, Tags tags) {
    const s::Record* rec = v.type->record;
    internal::AppendRecordTags(tags, *rec);
    if (!tags.payload.empty()) {
      const s::Member* pm = rec->Find(tags.payload);
      if (pm == nullptr) return errors::Errorf("unknown payload member {}", tags.payload);
      // From here the payload member stands in for the whole record, so its tags, or else its own
      // name, decide the element's name.
      tags = internal::FromMember(*pm);
      if (tags.location_name.empty()) tags.location_name = pm->name;
      const s::Value pv = s::Value{pm->type, pm->Slot(v.ptr)}.Deref();
      if (pv.IsNothing()) return {};
      if (pv.type->kind != s::Kind::kRecord) return Add(current, pv, tags);
      rec = pv.type->record;
      // The record descriptor and the value must change together: the loop below finds each slot
      // by applying this descriptor's members to this value's address.
      v = pv;
    }

    auto node = NewXMLElement(Name{"", std::string(tags.location_name)});
    if (!tags.xml_uri.empty()) {
      std::string attr = "xmlns";
      // With the prefix "xsi" the attribute is named "xmlns:xsi"; without a prefix it sets the
      // default namespace.
      if (!tags.xml_prefix.empty()) attr = "xmlns:" + std::string(tags.xml_prefix);
      node->Attr.push_back(Attr{Name{"", std::move(attr)}, std::string(tags.xml_uri)});
    }

    // The two counts tell a record bound wholly to other locations (0 and 1 or more, no element)
    // from one with no members at all (0 and 0, an empty element). Ignored members count in
    // neither.
    int body_members = 0;
    int location_members = 0;
    for (const s::Member& m : rec->members) {
      if (!::protocol::IsWireMember(m) || m.Has(s::kIgnore)) continue;
      if (m.Location() != s::Location::kBody) {
        ++location_members;
        continue;
      }
      ++body_members;
      Tags mt = internal::FromMember(m);
      if (mt.location_name.empty()) mt.location_name = m.name;
      const s::Value slot{m.type, m.Slot(v.ptr)};
      if (::protocol::CanSetIdempotencyToken(slot, m)) {
        // The generated token goes into the tree only; the caller's record keeps its empty one, so
        // another build asks for a new token.
        const std::string token = ::protocol::GetIdempotencyToken();
        if (auto err = Add(*node, s::Value::Of(token), mt)) return err;
        continue;
      }
      if (auto err = Add(*node, slot, mt)) return err;
    }
    // A record whose members all travel outside the body gives no element.
    if (!(body_members == 0 && location_members > 0)) current.AddChild(std::move(node));
    return {};
  }

  errors::Error AddList(XMLNode& current, s::Value v, const Tags& tags) {
    const s::Type& elem = *v.type->elem;
    const std::size_t n = v.type->ops->size(v.ptr);
    const Name name{"", std::string(tags.location_name)};
    // A flattened list repeats the member's element directly under the parent, so an empty one
    // leaves no trace, while an empty wrapped list still writes its outer element.
    if (tags.Has(s::kFlattened)) {
      for (std::size_t i = 0; i < n; ++i) {
        XMLNode& child = current.AddChild(NewXMLElement(name));
        // The element is already made, so its value gets empty tags: with no location name, a
        // scalar's text lands in this child and not in another one inside it.
        if (auto err = Add(child, s::Value{&elem, v.type->ops->at(Mut(v.ptr), i)}, Tags{})) {
          return err;
        }
      }
      return {};
    }
    XMLNode& list = current.AddChild(NewXMLElement(name));
    const Name member{"", tags.location_name_list.empty() ? std::string("member")
                                                          : std::string(tags.location_name_list)};
    for (std::size_t i = 0; i < n; ++i) {
      XMLNode& element = list.AddChild(NewXMLElement(member));
      if (auto err = Add(element, s::Value{&elem, v.type->ops->at(Mut(v.ptr), i)}, Tags{})) {
        return err;
      }
    }
    return {};
  }

  errors::Error AddMap(XMLNode& current, s::Value v, const Tags& tags) {
    XMLNode& root = current.AddChild(NewXMLElement(Name{"", std::string(tags.location_name)}));
    const std::string kname =
        tags.location_name_key.empty() ? "key" : std::string(tags.location_name_key);
    const std::string vname =
        tags.location_name_value.empty() ? "value" : std::string(tags.location_name_value);
    std::vector<std::pair<const std::string*, void*>> raw;
    v.type->ops->entries(Mut(v.ptr), raw);  // std::map: ascending byte order
    // The entries go out in the byte order of their keys as written, which is the order a
    // reader's map gives them back in. Keys that are written alike (their invalid bytes
    // replaced) would be one key to a reader, which keeps the last: only the entry of the
    // greatest of those keys is written.
    std::vector<std::pair<std::string, void*>> entries;
    entries.reserve(raw.size());
    for (const auto& [key, value] : raw) entries.emplace_back(WrittenText(*key), value);
    // Stability matters for keys that become equal. "k\xFE" and "k\xFF" are both written as "k"
    // plus U+FFFD; they stay in raw order, so the check below skips the first and keeps the
    // second.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
      const auto& [key, value] = entries[i];
      XMLNode* entry = &root;
      // Flattened entries put their keys and values straight under the map's element. Children are
      // grouped by name, so two entries come out as both keys and then both values.
      if (!tags.Has(s::kFlattened)) entry = &root.AddChild(NewXMLElement(Name{"", "entry"}));
      auto knode = NewXMLElement(Name{"", kname});
      knode->Text = key;
      entry->AddChild(std::move(knode));
      XMLNode& vnode = entry->AddChild(NewXMLElement(Name{"", vname}));
      if (auto err = Add(vnode, s::Value{v.type->elem, value}, Tags{})) return err;
    }
    return {};
  }

  errors::Error AddScalar(XMLNode& current, s::Value v, const Tags& tags) {
    auto text = ::protocol::ScalarText(v, tags.Has(s::kFloatType), tags.TimestampFormat());
    // No text means a kind that XML cannot carry; the message gives the member's name, the value
    // and its type.
    if (!text) {
      return errors::Errorf("unsupported value for param {}: {} ({})", tags.location_name,
                            ::protocol::ValueText(v), ::protocol::TypeName(*v.type));
    }
    if (tags.Has(s::kXmlAttribute)) {
      // The attribute belongs to the enclosing element, which works because AddStruct passes the
      // node it is still filling.
      current.Attr.push_back(Attr{Name{"", std::string(tags.location_name)}, std::move(*text)});
    } else if (!tags.location_name.empty()) {
      auto child = NewXMLElement(Name{"", std::string(tags.location_name)});
      child->Text = std::move(*text);
      current.AddChild(std::move(child));
    } else {
      // With no name to use, as for list elements and map values, the text becomes the content of
      // the current node.
      current.Text = std::move(*text);
    }
    return {};
  }
};

}  // namespace

// The tree is built in full before any text is written, so a value that cannot be built leaves
// `out` as it was. A record that yields no element also leaves it alone and counts as success.
errors::Error BuildXML(qev::shape::Value value, std::string& out) {
  XMLNode doc;
  Builder b;
  if (auto err = b.Add(doc, value, Tags{})) return err;
  for (const auto& group : doc.Children) {
    // The document node is only a holder; its first child is the root element and the only one
    // written.
    if (!group.second.empty()) return StructToXML(out, *group.second.front(), false);
  }
  return {};
}

}  // namespace protocol::xml::xmlutil
