/*
 * Writes described values as JSON text, appended to one string. Build looks through references and
 * goes by kind: records, lists and maps come back to it for what they hold, and the rest are
 * scalars. A value that holds nothing writes nothing and is no error, so the caller decides what
 * the gap means: a record leaves the member out, a list or map puts null. On a failure the text
 * written so far stays in the string.
 */
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "internal/jsonstring/jsonstring.h"
#include "private/protocol/base64.h"
#include "private/protocol/idempotency.h"
#include "private/protocol/json/jsonutil/jsonutil.h"
#include "private/protocol/jsonvalue.h"
#include "private/protocol/number_text.h"
#include "private/protocol/timestamp.h"
#include "private/protocol/values.h"

namespace protocol::json::jsonutil {
namespace {

namespace s = ::qev::shape;
using s::Kind;
using s::Value;

errors::Error Build(std::string& out, Value v, const s::Member* tags);

// Writes either the record's own body members or, when its shape names a payload member, that
// member's record in its place. `fields` and `value` must change together, as the slots are found
// by applying the one to the other.
errors::Error BuildRecord(std::string& out, const s::Record& shape, const void* rec) {
  const s::Record* fields = &shape;
  const void* value = rec;
  if (shape.payload != nullptr) {
    if (const s::Member* p = shape.Find(shape.payload); p != nullptr && !p->Has(s::kNoJson)) {
      // The payload member alone is the body (unless it is left out of JSON: an event stream).
      const Value pv = Content(SlotOf(*p, rec));
      if (pv.IsNothing()) {
        // An unset record payload still gives a JSON body, the empty object; an unset payload of
        // another kind leaves the output untouched.
        if (ValueType(*p->type).kind == Kind::kRecord) out += "{}";
        return {};
      }
      if (pv.type->kind != Kind::kRecord) {
        return errors::Errorf("unsupported JSON value {} ({})", ValueText(pv),
                              TypeName(*pv.type));
      }
      fields = pv.type->record;
      value = pv.ptr;
    }
  }
  out += '{';
  // Members may be skipped, so the comma depends on what was written and not on the position in
  // the list.
  bool first = true;
  for (const s::Member& m : fields->members) {
    if (!IsWireMember(m)) continue;
    if (m.Has(s::kNoJson) || m.Location() != s::Location::kBody || m.Has(s::kIgnore)) continue;
    const Value slot = SlotOf(m, value);
    const Value mv = Content(slot);
    // Asks about the slot and not its content, since an unset member has no content left to tell
    // its type. It must come before the skip below, or unset tokens would be left out.
    const bool token = CanSetIdempotencyToken(slot, m);
    if (mv.IsNothing() && !token) continue;
    if (!first) out += ',';
    first = false;
    AppendString(out, m.WireName());
    out += ':';
    if (token) {
      AppendString(out, GetIdempotencyToken());
      continue;
    }
    // The member goes along because its tags choose the timestamp format.
    if (auto err = Build(out, mv, &m)) return err;
  }
  out += '}';
  return {};
}

errors::Error BuildScalar(std::string& out, Value v, const s::Member* tags) {
  switch (v.type->kind) {
    case Kind::kString:
      AppendString(out, *v.As<std::string>());
      return {};
    case Kind::kBool:
      out += *v.As<bool>() ? "true" : "false";
      return {};
    case Kind::kInteger:
      fmt::format_to(std::back_inserter(out), "{}", *v.As<int64_t>());
      return {};
    case Kind::kFloat: {
      const double d = *v.As<double>();
      // JSON has no number for NaN or the infinities, so they go out as strings.
      if (std::isnan(d)) {
        out += "\"NaN\"";
      } else if (std::isinf(d)) {
        out += d > 0 ? "\"Infinity\"" : "\"-Infinity\"";
      } else {
        AppendFloat(out, d);
      }
      return {};
    }
    case Kind::kBytes: {
      const auto& b = *v.As<s::Bytes>();
      out += '"';
      AppendBase64(out, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      out += '"';
      return {};
    }
    case Kind::kTime: {
      // List and map elements arrive without tags and so take the default, seconds. Seconds are a
      // bare number; the other formats are text and need the quotes.
      s::TimestampFormat f = tags != nullptr ? tags->TimestampFormat() : s::TimestampFormat::kDefault;
      if (f == s::TimestampFormat::kDefault) f = s::TimestampFormat::kUnixTimestamp;
      if (f == s::TimestampFormat::kUnixTimestamp) {
        AppendTime(out, f, *v.As<s::Time>());
      } else {
        out += '"';
        AppendTime(out, f, *v.As<s::Time>());
        out += '"';
      }
      return {};
    }
    case Kind::kJson: {
      // The encoded text already carries its own quotes, so none are added here.
      auto text = EncodeJSONValue(*v.As<s::JsonValue>(), EscapeMode::kQuotedEscape);
      if (!text) return errors::Errorf("unable to encode JSONValue, {}", text.error().Text());
      out += *text;
      return {};
    }
    default:
      return errors::Errorf("unsupported JSON value {} ({})", ValueText(v), TypeName(*v.type));
  }
}

errors::Error Build(std::string& out, Value v, const s::Member* tags) {
  v = Content(v);
  if (v.IsNothing()) return {};
  switch (v.type->kind) {
    case Kind::kRecord:
      return BuildRecord(out, *v.type->record, v.ptr);
    case Kind::kList: {
      out += '[';
      const size_t n = v.type->ops->size(v.ptr);
      // The list operations take a mutable pointer; the elements are only read here.
      void* list = const_cast<void*>(v.ptr);
      for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        const Value e{v.type->elem, v.type->ops->at(list, i)};
        const size_t before = out.size();
        if (auto err = Build(out, e, nullptr)) return err;
        if (out.size() == before) out += "null";  // an element that writes nothing
      }
      out += ']';
      return {};
    }
    case Kind::kMap: {
      out += '{';
      std::vector<std::pair<const std::string*, void*>> entries;
      v.type->ops->entries(const_cast<void*>(v.ptr), entries);  // ascending byte order
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += ',';
        AppendString(out, *entries[i].first);
        out += ':';
        // An unchanged length means that the value wrote nothing. Without the null, a key with an
        // unset value would end as `"k":` and break the text.
        const size_t before = out.size();
        if (auto err = Build(out, Value{v.type->elem, entries[i].second}, nullptr)) return err;
        if (out.size() == before) out += "null";
      }
      out += '}';
      return {};
    }
    default:
      return BuildScalar(out, v, tags);
  }
}

}  // namespace

void AppendString(std::string& out, std::string_view str) {
  ::internal::jsonstring::Append<::internal::jsonstring::kCodec>(out, str);
}

errors::Error BuildJSONTo(std::string& out, Value v) { return Build(out, v, nullptr); }

errors::Result<std::string> BuildJSON(Value v) {
  std::string out;
  // The partly written text is dropped here; BuildJSONTo leaves it with its caller.
  if (auto err = Build(out, v, nullptr)) return errors::Unexpected(err);
  return out;
}

}  // namespace protocol::json::jsonutil
