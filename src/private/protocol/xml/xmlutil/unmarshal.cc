// The decoder: a document's element tree into a record, and error documents into records
// that read themselves.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "internal/asciicase/asciicase.h"
#include "private/protocol/base64.h"
#include "private/protocol/number_text.h"
#include "private/protocol/timestamp.h"
#include "private/protocol/values.h"
#include "private/protocol/xml/xmlutil/tags.h"
#include "private/protocol/xml/xmlutil/xmlutil.h"
#include "qev/qeverr/qeverr.h"

namespace protocol::xml::xmlutil {
namespace {

namespace s = ::qev::shape;
using internal::Tags;

using ::internal::asciicase::EqualFold;

// Slot: a mutable view of a value slot.
struct Slot {
  // A slot does not own its value. The type must describe exactly what ptr points to, since the
  // filler casts ptr according to the type's kind.
  const s::Type* type;
  void* ptr;
};

// Materialize: the value a slot holds, created when the slot is an absent reference.
Slot Materialize(Slot slot) {
  // Nested optionals are peeled one by one. A value already present is kept rather than replaced,
  // which lets a repeated element add to a list, map or record filled earlier.
  while (slot.type->kind == s::Kind::kOptional) {
    void* held = slot.type->ops->has(slot.ptr) ? slot.type->ops->get(slot.ptr)
                                               : slot.type->ops->emplace(slot.ptr);
    slot = Slot{slot.type->elem, held};
  }
  return slot;
}

// ValueType: the type held behind any optional wrappers.
const s::Type& ValueType(const s::Type* t) {
  while (t->kind == s::Kind::kOptional) t = t->elem;
  // Unlike Materialize, this looks at types only, so the kind can be known while an absent value
  // stays absent.
  return *t;
}

// Serves the error text for unsupported kinds; an absent optional has to be caught first, as there
// is no value to print.
std::string CurrentValueText(Slot slot) {
  if (slot.type->kind == s::Kind::kOptional && !slot.type->ops->has(slot.ptr)) return "<nil>";
  return ::protocol::ValueText(s::Value{slot.type, slot.ptr}.Deref());
}

// Walks the node tree and the type description together, calling Fill again for each nested value.
// It keeps no state of its own. The first error outside a map ends the walk, and whatever was
// filled before it stays in the record.
class Filler {
 public:
  // The tags are those of the member being filled; list items, map values and the top record get
  // empty ones. A member without an XML form is passed over without an error.
  errors::Error Fill(Slot slot, const XMLNode& node, const Tags& tags) {
    if (tags.Has(s::kNoXml)) return {};
    const s::Type& vt = ValueType(slot.type);
    switch (vt.kind) {
      case s::Kind::kRecord:
        return FillStruct(slot, node, tags);
      case s::Kind::kList:
        // A flattened list receives one call per repeated element, an ordinary list one call per
        // container.
        return tags.Has(s::kFlattened) ? FillFlatList(slot, node) : FillList(slot, node, tags);
      case s::Kind::kMap:
        return FillMap(slot, node, tags);
      default:
        return FillScalar(slot, node, tags);
    }
  }

 private:
  errors::Error FillStruct(Slot slot, const XMLNode& node, Tags tags) {
    // Done before any child is looked at, so an empty element such as <child/> still yields a
    // present record with absent members.
    Slot rec_slot = Materialize(slot);
    const s::Record* rec = rec_slot.type->record;
    // The member's tags give way to the record's own tags here.
    tags = Tags{};
    internal::AppendRecordTags(tags, *rec);
    // The payload member takes the same node, not a child of it. For PutBucketAclInput, the top
    // element's children therefore fill the policy's Grants and Owner directly.
    if (!tags.payload.empty()) {
      const s::Member* pm = rec->Find(tags.payload);
      if (pm == nullptr) return errors::Errorf("unknown payload member {}", tags.payload);
      return Fill(Slot{pm->type, pm->Slot(rec_slot.ptr)}, node, internal::FromMember(*pm));
    }
    for (const s::Member& m : rec->members) {
      if (!::protocol::IsWireMember(m) || m.Has(s::kNoXml)) continue;
      const std::string_view name = internal::MemberElementName(m);
      const Tags mt = internal::FromMember(m);
      const Slot member{m.type, m.Slot(rec_slot.ptr)};
      // Repeats are filled in turn: a flattened list grows by one each time, while for a scalar
      // the last element wins.
      if (const auto* children = node.ChildrenNamed(name)) {
        for (const auto& child : *children) {
          if (auto err = Fill(member, *child, mt)) return err;
        }
        continue;
      }
      // Reached only when no child elements go by this name, so an element takes precedence over
      // an attribute.
      auto [value, found] = node.findElem(name);
      if (found) {
        // The attribute's value is put into a temporary node as text, so it passes through the
        // same conversion as an element's text.
        XMLNode one_off(Name{"", std::string(name)});
        one_off.Text = std::move(value);
        if (auto err = Fill(member, one_off, mt)) return err;
      }
    }
    return {};
  }

  errors::Error FillFlatList(Slot slot, const XMLNode& node) {
    Slot list = Materialize(slot);
    // The old size is the index of the new item. Two <Item> elements run as n = 0, grow to 1, fill
    // 0, then n = 1, grow to 2, fill 1.
    const std::size_t n = list.type->ops->size(list.ptr);
    list.type->ops->resize(list.ptr, n + 1);
    // Empty tags keep the list's flattened bit away from its items. They also drop the timestamp
    // format, so time items are read as ISO 8601.
    return Fill(Slot{list.type->elem, list.type->ops->at(list.ptr, n)}, node, Tags{});
  }

  errors::Error FillList(Slot slot, const XMLNode& node, const Tags& tags) {
    const std::string_view member_name =
        tags.location_name_list.empty() ? std::string_view("member") : tags.location_name_list;
    const auto* elements = node.ChildrenNamed(member_name);
    // Returning before Materialize leaves an absent list absent when the container has no matching
    // items.
    if (elements == nullptr || elements->empty()) return {};
    Slot list = Materialize(slot);
    // A repeated container fills the elements already there by position.
    if (list.type->ops->size(list.ptr) < elements->size()) {
      // The list only grows. If a first container had three items and a second has one, the size
      // stays 3 and only index 0 is filled again.
      list.type->ops->resize(list.ptr, elements->size());
    }
    for (std::size_t i = 0; i < elements->size(); ++i) {
      if (auto err = Fill(Slot{list.type->elem, list.type->ops->at(list.ptr, i)}, *(*elements)[i],
                          Tags{})) {
        return err;
      }
    }
    return {};
  }

  errors::Error FillMap(Slot slot, const XMLNode& node, const Tags& tags) {
    // Created before entries are looked for, so an empty map element gives a present, empty map,
    // unlike an empty list container.
    Slot map = Materialize(slot);
    const std::string_view kname =
        tags.location_name_key.empty() ? std::string_view("key") : tags.location_name_key;
    const std::string_view vname =
        tags.location_name_value.empty() ? std::string_view("value") : tags.location_name_value;
    // Keys and values are paired by position within one node: keys a, b with the single value 1
    // give only a=1.
    auto fill_entry = [&](const XMLNode& entry) {
      const auto* keys = entry.ChildrenNamed(kname);
      const auto* values = entry.ChildrenNamed(vname);
      if (keys == nullptr) return;
      for (std::size_t i = 0; i < keys->size(); ++i) {
        // A key without a value gives no entry; so does a value that does not read, since a
        // map holds present values only.
        if (values == nullptr || i >= values->size()) break;
        // The value is decoded into a scratch object first, because inserting the key beforehand
        // would leave an entry behind when decoding fails.
        s::Any fresh = s::Any::Fresh(*map.type->elem);
        if (Fill(Slot{map.type->elem, fresh.get()}, *(*values)[i], Tags{})) continue;
        void* dst = map.type->ops->insert(map.ptr, (*keys)[i]->Text);
        ::qev::shape::Assign(*map.type->elem, dst, fresh.get());
      }
    };
    // Flattened, the node itself holds the pair, and entries from repeated elements gather in the
    // same map.
    if (tags.Has(s::kFlattened)) {
      fill_entry(node);
    } else if (const auto* entries = node.ChildrenNamed("entry")) {
      for (const auto& entry : *entries) fill_entry(*entry);
    }
    return {};
  }

  // Each case converts the text first and calls Materialize only on success, so a failed
  // conversion neither creates an absent value nor changes a present one.
  errors::Error FillScalar(Slot slot, const XMLNode& node, const Tags& tags) {
    const s::Type& vt = ValueType(slot.type);
    const std::string& text = node.Text;
    switch (vt.kind) {
      // Empty text is a value too: the member becomes a present, empty string.
      case s::Kind::kString:
        *static_cast<std::string*>(Materialize(slot).ptr) = text;
        return {};
      case s::Kind::kTime: {
        auto format = tags.TimestampFormat();
        if (format == s::TimestampFormat::kDefault) format = s::TimestampFormat::kIso8601;
        auto t = ::protocol::ParseTime(format, text);
        if (!t) return t.error();
        *static_cast<s::Time*>(Materialize(slot).ptr) = *t;
        return {};
      }
      case s::Kind::kBytes: {
        auto b = ::protocol::Base64Decode(text);
        if (!b) return b.error();
        *static_cast<s::Bytes*>(Materialize(slot).ptr) = s::Bytes(b->begin(), b->end());
        return {};
      }
      case s::Kind::kInteger: {
        auto n = ::protocol::ParseInt(text);
        if (!n) return n.error();
        *static_cast<int64_t*>(Materialize(slot).ptr) = *n;
        return {};
      }
      case s::Kind::kFloat: {
        double v = 0;
        // The three special spellings are matched in any letter case before the general parser
        // sees the text.
        if (EqualFold(text, "NaN")) {
          v = std::numeric_limits<double>::quiet_NaN();
        } else if (EqualFold(text, "Infinity")) {
          v = std::numeric_limits<double>::infinity();
        } else if (EqualFold(text, "-Infinity")) {
          v = -std::numeric_limits<double>::infinity();
        } else {
          auto f = ::protocol::ParseFloat(text);
          if (!f) return f.error();
          v = *f;
        }
        *static_cast<double*>(Materialize(slot).ptr) = v;
        return {};
      }
      case s::Kind::kBool: {
        auto b = ::protocol::ParseBool(text);
        if (!b) return b.error();
        *static_cast<bool*>(Materialize(slot).ptr) = *b;
        return {};
      }
      default:
        return errors::Errorf("unsupported value: {} ({})", CurrentValueText(slot),
                              ::protocol::TypeName(vt));
    }
  }
};

// Reads until a count of zero. On failure the bytes collected so far go to so_far if given and are
// otherwise dropped.
errors::Result<std::string> ReadBody(qev::http::Reader& body, std::string* so_far = nullptr) {
  std::string out;
  char buf[16 * 1024];
  while (true) {
    auto n = body.Read(buf, sizeof buf);
    if (!n) {
      if (so_far != nullptr) *so_far = std::move(out);
      return errors::Unexpected(errors::New(n.error()));
    }
    if (*n == 0) return out;
    // The count is capped at the buffer size, so append cannot read past buf even if a reader
    // reports more.
    out.append(buf, std::min(*n, sizeof buf));
  }
}

}  // namespace

errors::Error UnmarshalXML(qev::shape::Ref record, std::string_view document,
                           std::string_view wrapper) {
  // The whole document is parsed before the record is touched, so a parse error leaves it
  // unchanged.
  XMLNode root;
  if (auto err = XMLToStruct(document, root)) return err;
  // Comes after parsing, so a malformed document is reported even when there is nothing to fill.
  if (record.IsNothing()) return {};
  Filler filler;
  for (const auto& group : root.Children) {
    for (const auto& top : group.second) {
      const XMLNode* node = top.get();
      if (!wrapper.empty()) {
        // The wrapper is optional in the document: its first occurrence under the top element is
        // used, else the top element itself. The top element's own name is not checked.
        if (const auto* wrapped = node->ChildrenNamed(wrapper); wrapped && !wrapped->empty()) {
          node = wrapped->front().get();
        }
      }
      if (auto err = filler.Fill(Slot{record.type, record.ptr}, *node, Tags{})) return err;
    }
  }
  return {};
}

errors::Error UnmarshalXML(qev::shape::Ref record, qev::http::Reader& body,
                           std::string_view wrapper) {
  auto doc = ReadBody(body);
  if (!doc) return doc.error();
  return UnmarshalXML(record, *doc, wrapper);
}

errors::Error UnmarshalXMLError(XMLErrorRecord& record, qev::http::Reader& stream) {
  std::string bytes;
  // The second argument keeps the partial body, so a read failure can still hand the caller the
  // bytes that arrived.
  auto doc = ReadBody(stream, &bytes);
  if (!doc) {
    return qev::qeverr::NewUnmarshalError(doc.error(), "failed to unmarshal error message",
                                          std::move(bytes));
  }
  XMLNode root;
  // The parse error is held back rather than returned, so that it is wrapped below together with
  // the raw document.
  errors::Error err = XMLToStruct(*doc, root);
  const XMLNode* first = nullptr;
  for (const auto& group : root.Children) {
    if (!group.second.empty()) {
      first = group.second.front().get();
      break;
    }
  }
  if (!err) {
    // A document without any element is the end of input at once: no failure.
    if (first == nullptr) return {};
    err = record.UnmarshalXMLElement(*first);
  }
  // Parse errors and errors from the record itself meet here. The document is moved into the error
  // only now, when nothing needs to read it any more.
  if (err) {
    return qev::qeverr::NewUnmarshalError(err, "failed to unmarshal error message",
                                          std::move(*doc));
  }
  return {};
}

}  // namespace protocol::xml::xmlutil
