// Internal: the tag set the XML codec carries while it walks a record: a member's tags, to
// which a nested record's own tags are appended (the member's entries win).
#pragma once

#include <cstdint>
#include <string_view>

#include "qev/shape/shape.h"

namespace protocol::xml::xmlutil::internal {

struct Tags {
  std::string_view location_name;
  std::string_view location_name_list;
  std::string_view location_name_key;
  std::string_view location_name_value;
  std::string_view xml_uri;
  std::string_view xml_prefix;
  std::string_view payload;
  std::uint32_t bits = 0;  // the member's bits (location, timestamp format, flags)

  bool Has(std::uint32_t flag) const { return (bits & flag) == flag; }
  bool HasLocation() const { return (bits & qev::shape::kLocationMask) != 0; }
  qev::shape::TimestampFormat TimestampFormat() const {
    return static_cast<qev::shape::TimestampFormat>((bits & qev::shape::kTsMask) >> 3);
  }
};

inline std::string_view Text(const char* s) { return s != nullptr ? std::string_view(s) : std::string_view(); }

// FromMember: the tags of a member; `locationName` only when the member has one.
inline Tags FromMember(const qev::shape::Member& m) {
  Tags t;
  t.location_name = Text(m.wire_name);
  t.bits = m.bits;
  if (const qev::shape::MemberExtra* x = m.extra) {
    t.location_name_list = Text(x->location_name_list);
    t.location_name_key = Text(x->location_name_key);
    t.location_name_value = Text(x->location_name_value);
    t.xml_uri = Text(x->xml_uri);
    t.xml_prefix = Text(x->xml_prefix);
  }
  return t;
}

// AppendRecordTags: the record's own tags after the member's; each key's first entry wins.
inline void AppendRecordTags(Tags& t, const qev::shape::Record& r) {
  if (t.location_name.empty()) t.location_name = Text(r.location_name);
  if (t.xml_uri.empty()) t.xml_uri = Text(r.xml_uri);
  if (t.xml_prefix.empty()) t.xml_prefix = Text(r.xml_prefix);
  if (t.payload.empty()) t.payload = Text(r.payload);
}

// ElementName: the element a member is read from or written to when walking a record: its
// `locationNameList` when flattened and set, else its `locationName`, else its own name.
inline std::string_view MemberElementName(const qev::shape::Member& m) {
  if (m.Has(qev::shape::kFlattened) && m.extra != nullptr && m.extra->location_name_list != nullptr) {
    return m.extra->location_name_list;
  }
  return m.WireName();
}

}  // namespace protocol::xml::xmlutil::internal
