/*
 * Fills a request's output record from its HTTP response in two separate steps. UnmarshalMeta
 * takes the request ID and passes the record to UnmarshalResponse, which walks the member table
 * and reads the status code and headers into the slots. Unmarshal deals with the body, and only
 * when the record names a raw payload member; it leaves structure payloads to another decoder.
 * Both steps report failures through the request's Error. UnmarshalResponse can also be called
 * alone, as the REST-JSON error decoder does with an exception's record.
 */
#include <map>

#include <fmt/format.h>

#include "internal/asciicase/asciicase.h"
#include "private/protocol/base64.h"
#include "private/protocol/jsonvalue.h"
#include "private/protocol/number_text.h"
#include "private/protocol/rest/rest.h"
#include "private/protocol/timestamp.h"
#include "private/protocol/unmarshal.h"
#include "private/protocol/values.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace protocol::rest {
namespace {

namespace s = ::qev::shape;
using s::Kind;

errors::Error DecodeFailure(errors::Error cause) {
  return qev::qeverr::New("SerializationError", "failed to decode REST response", std::move(cause));
}

using ::internal::asciicase::EqualFold;
using ::internal::asciicase::HasPrefixFold;

// SetValue: the member's slot now holds `T`.
template <class T>
void Store(s::Ref slot, T value) {
  // The cast from void* checks nothing, so T must be exactly the type the member holds. An
  // optional slot may have no value to assign to until emplace makes one and returns its address.
  void* target = slot.ptr;
  if (slot.type->kind == Kind::kOptional) target = slot.type->ops->emplace(slot.ptr);
  *static_cast<T*>(target) = std::move(value);
}

// HeaderValue: reads one header text into the member.
errors::Error ReadHeader(s::Ref slot, const s::Member& m, const std::string& text) {
  const s::Type& vt = ValueType(*slot.type);
  const std::string_view tag = s::TypeTag(*m.type, m.bits);
  // Empty text never reaches a parser, so an integer or time member with an empty header keeps its
  // value instead of failing.
  if (text.empty()) {
    // Tested before the string rule below, which would otherwise blank a filled string member
    // tagged jsonvalue.
    if (tag == "jsonvalue" || tag == "blob") return {};
    // A text member that holds a text becomes empty; everything else stays as it was.
    if (vt.kind == Kind::kString && slot.type->kind == Kind::kOptional &&
        slot.type->ops->has(slot.ptr)) {
      Store(slot, std::string());
    }
    return {};
  }
  switch (vt.kind) {
    case Kind::kString:
      // The header carries Base64 here; the decoded JSON text is stored as it is, without being
      // parsed.
      if (m.Has(s::kSuppressedJsonValue) && m.Location() == s::Location::kHeader) {
        auto b = Base64Decode(text);
        if (!b) return errors::Errorf("failed to decode JSONValue, {}", b.error().Text());
        Store(slot, std::move(*b));
      } else {
        Store(slot, text);
      }
      return {};
    case Kind::kBytes: {
      auto b = Base64Decode(text);
      if (!b) return b.error();
      Store(slot, s::Bytes(b->begin(), b->end()));
      return {};
    }
    case Kind::kBool: {
      auto b = ParseBool(text);
      if (!b) return b.error();
      Store(slot, *b);
      return {};
    }
    case Kind::kInteger: {
      auto i = ParseInt(text);
      if (!i) return i.error();
      Store(slot, *i);
      return {};
    }
    case Kind::kFloat: {
      // The three special names are matched in any letter case before ParseFloat sees the text, so
      // "nan" gives a quiet NaN.
      if (EqualFold(text, "NaN")) {
        Store(slot, std::numeric_limits<double>::quiet_NaN());
      } else if (EqualFold(text, "Infinity")) {
        Store(slot, std::numeric_limits<double>::infinity());
      } else if (EqualFold(text, "-Infinity")) {
        Store(slot, -std::numeric_limits<double>::infinity());
      } else {
        auto f = ParseFloat(text);
        if (!f) return f.error();
        Store(slot, *f);
      }
      return {};
    }
    case Kind::kTime: {
      // Header times are read as RFC 822 unless the member declares its own format.
      const s::TimestampFormat f = m.TimestampFormat() == s::TimestampFormat::kDefault
                                       ? s::TimestampFormat::kRfc822
                                       : m.TimestampFormat();
      auto t = ParseTime(f, text);
      if (!t) return t.error();
      Store(slot, *t);
      return {};
    }
    case Kind::kJson: {
      auto j = DecodeJSONValue(text, EscapeMode::kBase64Escape);
      if (!j) return j.error();
      Store(slot, std::move(*j));
      return {};
    }
    // Kinds with no single-header form end here: a map member bound to one header, for example,
    // fails with its value and type in the message.
    default:
      return errors::Errorf("Unsupported value for param {} ({})", ValueText(slot.view()),
                            TypeName(*slot.type));
  }
}

void ReadHeaderMap(s::Ref slot, const s::Member& m, const qev::http::Header& header,
                   bool lower) {
  const s::Type& vt = ValueType(*slot.type);
  // A member that is not a map of strings is skipped without an error.
  if (vt.kind != Kind::kMap || vt.elem->kind != Kind::kString) return;
  if (header.values.empty()) return;
  const std::string_view prefix = m.WireName();
  std::map<std::string, std::string> found;
  for (const auto& [name, values] : header.values) {
    if (!HasPrefixFold(name, prefix)) continue;
    // Case is changed on the full name and the prefix is cut afterwards; neither form changes the
    // length, so the cut stays right. With the prefix "X-Prv-Meta-" (11 characters),
    // "X-Prv-Meta-Zone" gives the key "zone" when lower is set and "Zone" when it is not.
    std::string key =
        lower ? ::internal::asciicase::ToLower(name) : qev::http::CanonicalHeaderKey(name);
    // A header sent several times contributes just its first value.
    found[key.substr(prefix.size())] = values.empty() ? std::string() : values.front();
  }
  // Without a matching header the member is left alone, so an unset optional does not turn into an
  // empty map.
  if (!found.empty()) Store(slot, std::move(found));
}

}  // namespace

// `record` must point to an object of the type `shape` describes, because the slots are found from
// it. The walk stops at the first header that does not read, and members handled before it keep
// their new values, so after an error the record may be partly filled.
errors::Error UnmarshalResponse(const qev::http::Response& resp, const s::Record& shape,
                                void* record, bool lower_case_header_maps) {
  for (const s::Member& m : shape.members) {
    if (!IsWireMember(m)) continue;
    const s::Ref slot = RefOf(m, record);
    switch (m.Location()) {
      case s::Location::kStatusCode:
        if (ValueType(*m.type).kind == Kind::kInteger) {
          // Store writes through an unchecked pointer, so the status is widened to the int64_t an
          // integer member holds.
          Store(slot, static_cast<int64_t>(resp.status_code));
        }
        break;
      case s::Location::kHeader:
        if (auto err = ReadHeader(slot, m, resp.header.Get(m.WireName()))) {
          return DecodeFailure(err);
        }
        break;
      case s::Location::kHeaders:
        ReadHeaderMap(slot, m, resp.header, lower_case_header_maps);
        break;
      default:
        break;
    }
  }
  return {};
}

void UnmarshalMeta(qev::request::Request& r) {
  if (!r.HTTPResponse) return;
  // The ID is set before any member is decoded, so it is known even when decoding fails or there
  // is no output record.
  r.RequestID = r.HTTPResponse->header.Get("X-Prvo-Requestid");
  if (r.RequestID.empty()) r.RequestID = r.HTTPResponse->header.Get("X-Prv-Request-Id");
  if (r.DataFilled() && r.Data.Shape() != nullptr) {
    // When the setting is absent, header map keys take the canonical form.
    if (auto err = UnmarshalResponse(*r.HTTPResponse, *r.Data.Shape(), r.Data.Get(),
                                     r.Config.LowerCaseHeaderMaps.value_or(false))) {
      r.Error = err;
    }
  }
}

void Unmarshal(qev::request::Request& r) {
  if (!r.DataFilled() || r.Data.Shape() == nullptr || !r.HTTPResponse) return;
  const s::Record& shape = *r.Data.Shape();
  if (shape.payload == nullptr) return;
  const s::Member* m = shape.Find(shape.payload);
  if (m == nullptr) return;
  const std::string_view type = s::TypeTag(*m->type, m->bits);
  // A structure payload needs a document decoder, so the body is left unread for it.
  if (type.empty() || type == "structure") return;
  const s::Ref slot = RefOf(*m, r.Data.Get());
  qev::http::Response& resp = *r.HTTPResponse;
  switch (ValueType(*m->type).kind) {
    case Kind::kBytes: {
      auto all = ReadAllClose(*resp.body);
      if (!all) {
        r.Error = DecodeFailure(all.error());
        return;
      }
      Store(slot, s::Bytes(all->begin(), all->end()));
      return;
    }
    case Kind::kString: {
      auto all = ReadAllClose(*resp.body);
      if (!all) {
        r.Error = DecodeFailure(all.error());
        return;
      }
      Store(slot, std::move(*all));
      return;
    }
    // The pointer is written without Store's optional step, so the slot itself must be a
    // ReaderPtr.
    case Kind::kReader:
      // The caller owns the open, unread body from here on.
      *static_cast<s::ReaderPtr*>(slot.ptr) = resp.body;
      return;
    // The body is still consumed, but its read result is dropped so that the error names the
    // unsupported type.
    default: {
      (void)ReadAllClose(*resp.body);
      r.Error = DecodeFailure(
          errors::Errorf("unknown payload type {}", TypeName(ValueType(*m->type))));
      return;
    }
  }
}

qev::request::NamedHandler UnmarshalMetaHandler() {
  return {"qevsdk.rest.UnmarshalMeta", &UnmarshalMeta};
}

qev::request::NamedHandler UnmarshalHandler() { return {"qevsdk.rest.Unmarshal", &Unmarshal}; }

}  // namespace protocol::rest
