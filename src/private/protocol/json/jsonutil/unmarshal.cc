#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "internal/asciicase/asciicase.h"
#include "internal/blanks/blanks.h"
#include "internal/quote/quote.h"
#include "private/protocol/base64.h"
#include "private/protocol/json/jsonutil/jsonutil.h"
#include "private/protocol/jsonvalue.h"
#include "private/protocol/timestamp.h"
#include "private/protocol/values.h"
#include "qev/qeverr/qeverr.h"

namespace protocol::json::jsonutil {
namespace {

namespace s = ::qev::shape;
namespace dom = ::simdjson::dom;
namespace bl = ::internal::blanks;
using s::Kind;
using s::Ref;

errors::Error JsonError(simdjson::error_code e) {
  return errors::Errorf("invalid JSON: {}", simdjson::error_message(e));
}

using ::internal::asciicase::EqualFold;

// MemberIndex: the wire members of one record that a JSON object can fill, found by key in a
// small open-addressing table.
class MemberIndex {
 public:
  explicit MemberIndex(const s::Record& shape) {
    for (const s::Member& m : shape.members) {
      if (!IsWireMember(m) || m.Has(s::kNoJson)) continue;
      members_.push_back(&m);
      names_.push_back(m.WireName());
      fast_.push_back(FastOf(*m.type));
    }
    size_t cap = 8;
    while (cap < members_.size() * 2) cap *= 2;
    mask_ = cap - 1;
    slots_.assign(cap, -1);
    for (size_t i = 0; i < members_.size(); ++i) {
      size_t h = Hash(names_[i]) & mask_;
      while (slots_[h] >= 0) h = (h + 1) & mask_;
      slots_[h] = static_cast<int>(i);
    }
  }

  // Fast: how a member of a common scalar type is read without the generic walk.
  enum class Fast : uint8_t { kGeneric, kText, kInteger, kFloat, kBool };

  size_t size() const { return members_.size(); }
  const s::Member* at(size_t i) const { return members_[i]; }
  Fast fast(size_t i) const { return fast_[i]; }

  // Find: the position of the member whose wire name is exactly `key`, or -1. `hint` is the
  // position expected next (keys often follow declaration order).
  int Find(std::string_view key, size_t hint) const {
    if (hint < names_.size() && Same(names_[hint], key)) return static_cast<int>(hint);
    for (size_t h = Hash(key) & mask_;; h = (h + 1) & mask_) {
      const int i = slots_[h];
      if (i < 0) return -1;
      if (Same(names_[static_cast<size_t>(i)], key)) return i;
    }
  }
  // FindFold: the first member whose wire name equals `key` ignoring case, or -1.
  int FindFold(std::string_view key) const {
    for (size_t i = 0; i < members_.size(); ++i) {
      if (EqualFold(names_[i], key)) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  // Same: equal texts; keys are short, so a plain loop beats a library call.
  static bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  static size_t Hash(std::string_view k) {
    uint64_t h = 1469598103934665603ull;
    for (char c : k) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }

  static Fast FastOf(const s::Type& t) {
    if (&t == &s::kType<std::optional<std::string>>) return Fast::kText;
    if (&t == &s::kType<std::optional<int64_t>>) return Fast::kInteger;
    if (&t == &s::kType<std::optional<double>>) return Fast::kFloat;
    if (&t == &s::kType<std::optional<bool>>) return Fast::kBool;
    return Fast::kGeneric;
  }

  std::vector<const s::Member*> members_;
  std::vector<std::string_view> names_;
  std::vector<Fast> fast_;
  std::vector<int> slots_;
  size_t mask_ = 0;
};

// IndexOf: the member index of a record, built once per thread and record type.
const MemberIndex& IndexOf(const s::Record& shape) {
  struct Slot {
    const s::Record* shape = nullptr;
    std::unique_ptr<MemberIndex> index;
  };
  thread_local std::array<Slot, 256> direct;
  thread_local std::vector<Slot> overflow;
  const size_t h = (reinterpret_cast<uintptr_t>(&shape) >> 4) & 255;
  Slot& d = direct[h];
  if (d.shape == &shape) return *d.index;
  if (d.shape == nullptr) {
    d.shape = &shape;
    d.index = std::make_unique<MemberIndex>(shape);
    return *d.index;
  }
  for (Slot& o : overflow) {
    if (o.shape == &shape) return *o.index;
  }
  overflow.push_back(Slot{&shape, std::make_unique<MemberIndex>(shape)});
  return *overflow.back().index;
}

// ShortText: how a JSON value shows in a failure.
std::string ShortText(dom::element v) {
  switch (v.type()) {
    case dom::element_type::OBJECT:
      return "object";
    case dom::element_type::ARRAY:
      return "array";
    case dom::element_type::STRING:
      return ::internal::quote::Quote(std::string_view(v));
    default:
      return simdjson::minify(v);
  }
}

// NumberText: a JSON number as decimal text (integers exactly; other numbers in the shortest
// text that reads back as the same value, which is the text received for every number a
// 64-bit value can hold).
std::string NumberText(dom::element v) {
  switch (v.type()) {
    case dom::element_type::INT64:
      return fmt::format("{}", int64_t(v));
    case dom::element_type::UINT64:
      return fmt::format("{}", uint64_t(v));
    default: {
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof(buf), double(v));
      return std::string(buf, res.ptr);
    }
  }
}

bool IsNumber(dom::element_type t) {
  return t == dom::element_type::INT64 || t == dom::element_type::UINT64 ||
         t == dom::element_type::DOUBLE;
}

class Reader {
 public:
  explicit Reader(bool case_insensitive) : ci_(case_insensitive) {}

  // Read fills `target` from `v`, with the tags of `tags` (null: none).
  errors::Error Read(dom::element v, Ref target, const s::Member* tags) {
    const dom::element_type t = v.type();
    if (t == dom::element_type::NULL_VALUE) return {};  // the target stays as it was
    const s::Type& type = *target.type;
    switch (type.kind) {
      case Kind::kOptional:
        return ReadOptional(v, t, target, tags);
      case Kind::kRecord:
        return ReadRecord(v, t, *type.record, target.ptr);
      case Kind::kList:
        return ReadList(v, t, target);
      case Kind::kMap:
        return ReadMap(v, t, target);
      default:
        return ReadScalar(v, t, target, tags);
    }
  }

 private:
  errors::Error ReadRecord(dom::element v, dom::element_type t, const s::Record& shape,
                           void* rec) {
    if (t != dom::element_type::OBJECT) {
      return errors::Errorf("JSON value is not a structure ({})", ShortText(v));
    }
    if (shape.payload != nullptr) {
      // A payload member left out of JSON (an event stream) is no body: the record's other
      // members are.
      if (const s::Member* p = shape.Find(shape.payload); p != nullptr && !p->Has(s::kNoJson)) {
        return Read(v, RefOf(*p, rec), p);
      }
    }
    if (&shape != last_shape_) {
      last_shape_ = &shape;
      last_index_ = &IndexOf(shape);
    }
    const MemberIndex& index = *last_index_;
    std::vector<uint8_t> exact;  // case-insensitive mode: members filled by an exact key
    if (ci_) exact.assign(index.size(), 0);
    size_t hint = 0;
    for (dom::key_value_pair field : dom::object(v)) {
      int i = index.Find(field.key, hint);
      if (i >= 0) {
        hint = static_cast<size_t>(i) + 1;
        const s::Member& m = *index.at(static_cast<size_t>(i));
        if (ci_) {
          if (exact[static_cast<size_t>(i)] == 0) Reset(RefOf(m, rec));
          exact[static_cast<size_t>(i)] = 1;
        }
        if (ReadFast(index.fast(static_cast<size_t>(i)), field.value, m.Slot(rec))) continue;
        if (auto err = Read(field.value, RefOf(m, rec), &m)) return err;
        continue;
      }
      if (!ci_) continue;
      i = index.FindFold(field.key);
      if (i < 0 || exact[static_cast<size_t>(i)] != 0) continue;
      const s::Member& m = *index.at(static_cast<size_t>(i));
      if (auto err = Read(field.value, RefOf(m, rec), &m)) return err;
    }
    return {};
  }

  // ReadFast: reads a value of the JSON kind a common scalar member expects; false leaves
  // everything else (nulls and mismatches included) to the generic walk.
  static bool ReadFast(MemberIndex::Fast fast, dom::element v, void* slot) {
    const dom::element_type t = v.type();
    switch (fast) {
      case MemberIndex::Fast::kText: {
        if (t != dom::element_type::STRING) return false;
        auto& o = *static_cast<std::optional<std::string>*>(slot);
        if (o) {
          o->assign(std::string_view(v));
        } else {
          o.emplace(std::string_view(v));
        }
        return true;
      }
      case MemberIndex::Fast::kInteger:
        if (t != dom::element_type::INT64) return false;
        *static_cast<std::optional<int64_t>*>(slot) = int64_t(v);
        return true;
      case MemberIndex::Fast::kFloat:
        if (!IsNumber(t)) return false;
        *static_cast<std::optional<double>*>(slot) = double(v);
        return true;
      case MemberIndex::Fast::kBool:
        if (t != dom::element_type::BOOL) return false;
        *static_cast<std::optional<bool>*>(slot) = bool(v);
        return true;
      case MemberIndex::Fast::kGeneric:
        return false;
    }
    return false;
  }

  // Reset: the member back to unset (a case-insensitive value gives way to an exact key).
  static void Reset(Ref slot) {
    if (slot.type->kind == Kind::kOptional) slot.type->ops->reset(slot.ptr);
  }

  errors::Error ReadOptional(dom::element v, dom::element_type t, Ref slot,
                             const s::Member* tags) {
    // The common scalar members, without the type's generic operations.
    if (slot.type == &s::kType<std::optional<std::string>> && t == dom::element_type::STRING) {
      auto& o = *static_cast<std::optional<std::string>*>(slot.ptr);
      if (o) {
        o->assign(std::string_view(v));
      } else {
        o.emplace(std::string_view(v));
      }
      return {};
    }
    if (slot.type == &s::kType<std::optional<int64_t>> && t == dom::element_type::INT64) {
      *static_cast<std::optional<int64_t>*>(slot.ptr) = int64_t(v);
      return {};
    }
    if (slot.type == &s::kType<std::optional<bool>> && t == dom::element_type::BOOL) {
      *static_cast<std::optional<bool>*>(slot.ptr) = bool(v);
      return {};
    }
    if (slot.type == &s::kType<std::optional<double>> && IsNumber(t)) {
      *static_cast<std::optional<double>*>(slot.ptr) = double(v);
      return {};
    }
    const s::Type& held = *slot.type->elem;
    const auto* ops = slot.type->ops;
    if (held.kind == Kind::kRecord || held.kind == Kind::kList || held.kind == Kind::kMap) {
      // Records, lists and maps are made first and filled in place.
      const bool fits = held.kind == Kind::kList ? t == dom::element_type::ARRAY
                                                 : t == dom::element_type::OBJECT;
      if (!fits) return Read(v, Ref{&held, nullptr}, tags);  // the kind's own failure text
      void* p = ops->has(slot.ptr) ? ops->get(slot.ptr) : ops->emplace(slot.ptr);
      return Read(v, Ref{&held, p}, tags);
    }
    // Scalars are read in place; a value that does not read leaves the slot as it was (a
    // held value is only replaced on success, a new one is dropped again).
    if (ops->has(slot.ptr)) return ReadScalar(v, t, Ref{&held, ops->get(slot.ptr)}, tags);
    void* p = ops->emplace(slot.ptr);
    errors::Error err = ReadScalar(v, t, Ref{&held, p}, tags);
    if (err) ops->reset(slot.ptr);
    return err;
  }

  errors::Error ReadList(dom::element v, dom::element_type t, Ref list) {
    if (t != dom::element_type::ARRAY) {
      return errors::Errorf("JSON value is not a list ({})", ShortText(v));
    }
    if (list.ptr == nullptr) return {};
    const dom::array arr(v);
    if (list.type == &s::kType<std::vector<std::string>>) {
      // Lists of texts, the common case, without the type's generic operations.
      auto& out = *static_cast<std::vector<std::string>*>(list.ptr);
      out.clear();
      out.reserve(arr.size());
      for (dom::element item : arr) {
        if (item.is_null()) continue;
        if (item.type() != dom::element_type::STRING) {
          std::string unread;  // the element's own failure: no other kind reads as a text
          return Read(item, Ref{list.type->elem, &unread}, nullptr);
        }
        out.emplace_back(std::string_view(item));
      }
      return {};
    }
    const auto* ops = list.type->ops;
    ops->resize(list.ptr, 0);
    if (arr.size() == 0) return {};
    ops->resize(list.ptr, arr.size());
    size_t n = 0;
    for (dom::element item : arr) {
      if (item.is_null()) continue;  // a list holds present elements only
      if (auto err = Read(item, Ref{list.type->elem, ops->at(list.ptr, n)}, nullptr)) {
        ops->resize(list.ptr, n);
        return err;
      }
      ++n;
    }
    ops->resize(list.ptr, n);
    return {};
  }

  errors::Error ReadMap(dom::element v, dom::element_type t, Ref map) {
    if (t != dom::element_type::OBJECT) {
      return errors::Errorf("JSON value is not a map ({})", ShortText(v));
    }
    if (map.ptr == nullptr) return {};
    const s::Type& elem = *map.type->elem;
    for (dom::key_value_pair field : dom::object(v)) {
      if (field.value.is_null()) continue;  // a map holds present values only
      if (map.type == &s::kType<std::map<std::string, std::string>>) {
        // Maps of texts, the common case: a value of another kind leaves its key out; keys
        // that arrive in order go in at the end.
        if (field.value.type() != dom::element_type::STRING) continue;
        auto& out = *static_cast<std::map<std::string, std::string>*>(map.ptr);
        out.insert_or_assign(out.end(), std::string(field.key),
                             std::string(std::string_view(field.value)));
        continue;
      }
      // A value that cannot be read leaves its key out; it does not fail the map.
      s::Any tmp = s::Any::Fresh(elem);
      if (Read(field.value, tmp.ref(), nullptr)) continue;
      ::qev::shape::Assign(elem, map.type->ops->insert(map.ptr, std::string(field.key)), tmp.get());
    }
    return {};
  }

  errors::Error Unsupported(Ref target) {
    return errors::Errorf("unsupported value: {} ({})", ValueText(target.view()),
                          TypeName(*target.type));
  }

  errors::Error ReadScalar(dom::element v, dom::element_type t, Ref target,
                           const s::Member* tags) {
    const Kind k = target.type->kind;
    if (t == dom::element_type::STRING) {
      const std::string_view text(v);
      switch (k) {
        case Kind::kString:
          static_cast<std::string*>(target.ptr)->assign(text);
          return {};
        case Kind::kBytes:
          return Base64DecodeInto(text, *static_cast<s::Bytes*>(target.ptr));
        case Kind::kTime: {
          s::TimestampFormat f =
              tags != nullptr ? tags->TimestampFormat() : s::TimestampFormat::kDefault;
          if (f == s::TimestampFormat::kDefault) f = s::TimestampFormat::kIso8601;
          auto time = ParseTime(f, text);
          if (!time) return time.error();
          *static_cast<s::Time*>(target.ptr) = *time;
          return {};
        }
        case Kind::kJson: {
          auto j = DecodeJSONValue(text, EscapeMode::kNoEscape);
          if (!j) return j.error();
          *static_cast<s::JsonValue*>(target.ptr) = std::move(*j);
          return {};
        }
        case Kind::kFloat:
          if (EqualFold(text, "NaN")) {
            *static_cast<double*>(target.ptr) = std::nan("");
          } else if (EqualFold(text, "Infinity")) {
            *static_cast<double*>(target.ptr) = HUGE_VAL;
          } else if (EqualFold(text, "-Infinity")) {
            *static_cast<double*>(target.ptr) = -HUGE_VAL;
          } else {
            return errors::Errorf("unknown JSON number value: {}", text);
          }
          return {};
        default:
          return Unsupported(target);
      }
    }
    if (IsNumber(t)) {
      switch (k) {
        case Kind::kInteger: {
          if (t == dom::element_type::INT64) {
            *static_cast<int64_t*>(target.ptr) = int64_t(v);
            return {};
          }
          // Both bounds are open: -2^63 as a double also stands for the integers just below it,
          // which a 64-bit integer cannot hold (one written as an integer is read above).
          const double d = std::trunc(double(v));
          if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) {
            return errors::Errorf("JSON number {} is out of the 64-bit integer range",
                                  NumberText(v));
          }
          *static_cast<int64_t*>(target.ptr) = static_cast<int64_t>(d);
          return {};
        }
        case Kind::kFloat:
          *static_cast<double*>(target.ptr) = double(v);
          return {};
        case Kind::kTime: {
          // Whole seconds need no decimal reading: they convert exactly.
          if (t == dom::element_type::INT64 && int64_t(v) > -(int64_t{1} << 53) &&
              int64_t(v) < (int64_t{1} << 53)) {
            *static_cast<s::Time*>(target.ptr) = s::Time::Unix(int64_t(v));
            return {};
          }
          if (t == dom::element_type::DOUBLE) {
            // A number of seconds with at most three decimals (the shortest text of the value
            // has at most three) is n / 1000 for the integer n: exactly n milliseconds, with
            // no text to read. Other numbers go through their shortest text.
            const double d = double(v);
            if (std::fabs(d) < 4e12) {
              const int64_t n = std::llround(d * 1000.0);
              if (static_cast<double>(n) / 1000.0 == d) {
                *static_cast<s::Time*>(target.ptr) = s::Time::UnixMilli(n);
                return {};
              }
            }
          }
          auto time = ParseUnixTimestampNumber(NumberText(v));
          if (!time) return time.error();
          *static_cast<s::Time*>(target.ptr) = *time;
          return {};
        }
        default:
          return Unsupported(target);
      }
    }
    if (t == dom::element_type::BOOL) {
      if (k != Kind::kBool) return Unsupported(target);
      *static_cast<bool*>(target.ptr) = bool(v);
      return {};
    }
    if (t == dom::element_type::OBJECT || t == dom::element_type::ARRAY) {
      return errors::Errorf("unsupported JSON value ({})", ShortText(v));
    }
    return {};
  }

  bool ci_;
  const s::Record* last_shape_ = nullptr;  // the last record type read, and its index
  const MemberIndex* last_index_ = nullptr;
};

// Blank: whether `s` holds nothing but JSON white space.
bool Blank(std::string_view s) { return bl::Trim(s, bl::Set::kJson).empty(); }

// ReadPadded: the whole body in a buffer with room for the parser's padding. The buffer grows
// without being filled first (the parser reads the padding but does not need it zeroed). A body
// said to be shorter than the usual start (`length_hint`) starts in a buffer of its size; a
// body that knows its length is read into a buffer of that size at once.
std::expected<std::string, std::string> ReadPadded(qev::http::Reader& body,
                                                   int64_t length_hint = -1) {
  constexpr size_t kPad = simdjson::SIMDJSON_PADDING;
  constexpr size_t kStart = 4096;
  size_t want = kStart;
  // One byte more than the length, so that the read that sees the end needs no growth.
  if (length_hint >= 0 && static_cast<uint64_t>(length_hint) < kStart) {
    want = static_cast<size_t>(length_hint) + 1;
  } else if (const auto* known = dynamic_cast<const qev::http::Lenner*>(&body)) {
    if (const int64_t left = known->Len(); left >= 0) want = static_cast<size_t>(left) + 1;
  }
  std::string buf;
  auto grow = [&buf](size_t n) { buf.resize_and_overwrite(n, [](char*, size_t m) { return m; }); };
  grow(want + kPad);
  size_t len = 0;
  while (true) {
    if (buf.size() - len <= kPad) grow(buf.size() * 2);
    auto n = body.Read(buf.data() + len, buf.size() - len - kPad);
    if (!n) {
      buf.resize(len);
      return std::unexpected(n.error());
    }
    if (*n == 0) break;
    len += *n;
  }
  buf.resize(len);  // the capacity keeps the padding
  return buf;
}

// ParseRoot: the first JSON value of the text; what follows it is not looked at.
simdjson::error_code ParseRoot(dom::parser& parser, simdjson::padded_string_view json,
                               dom::element& root) {
  simdjson::error_code e = parser.parse(json).get(root);
  if (e != simdjson::TAPE_ERROR && e != simdjson::TRAILING_CONTENT) return e;
  // The text may hold more than one value: take the first of the stream.
  dom::document_stream stream;
  if (parser.parse_many(json.data(), json.size(), std::max<size_t>(json.size(), 1024))
          .get(stream)) {
    return e;
  }
  for (auto doc : stream) {
    if (doc.get(root) == simdjson::SUCCESS) return simdjson::SUCCESS;
    return e;
  }
  return e;
}

errors::Error Parse(Ref target, simdjson::padded_string_view json, bool ci) {
  if (Blank(json)) return {};
  thread_local dom::parser parser;
  dom::element root;
  simdjson::error_code e = ParseRoot(parser, json, root);
  if (e == simdjson::NUMBER_ERROR) {
    // Integers beyond 64 bits are read as floating-point numbers.
    if (auto wide = WidenBigIntegers(json)) {
      simdjson::padded_string wide_padded(*wide);
      e = ParseRoot(parser, wide_padded, root);
    }
  }
  if (e) return JsonError(e);
  return Reader(ci).Read(root, target, nullptr);
}

errors::Error ParseText(Ref target, std::string_view json, bool ci) {
  if (Blank(json)) return {};
  simdjson::padded_string padded(json);
  return Parse(target, padded, ci);
}

errors::Error ParseBody(Ref target, qev::http::Reader& body, bool ci, int64_t length_hint = -1) {
  auto buf = ReadPadded(body, length_hint);
  if (!buf) return errors::New(buf.error());
  return Parse(target, simdjson::padded_string_view(buf->data(), buf->size(), buf->capacity()),
               ci);
}

}  // namespace

errors::Error UnmarshalJSON(Ref target, std::string_view json) {
  return ParseText(target, json, false);
}
errors::Error UnmarshalJSON(Ref target, qev::http::Reader& body, int64_t length_hint) {
  return ParseBody(target, body, false, length_hint);
}
errors::Error UnmarshalJSONCaseInsensitive(Ref target, std::string_view json) {
  return ParseText(target, json, true);
}
errors::Error UnmarshalJSONCaseInsensitive(Ref target, qev::http::Reader& body) {
  return ParseBody(target, body, true);
}

errors::Error UnmarshalJSONError(Ref target, qev::http::Reader& body, std::string* bytes_read) {
  auto buf = ReadPadded(body);
  std::string bytes = buf ? *buf : std::string();
  if (bytes_read != nullptr) *bytes_read = bytes;
  if (!buf) {
    return qev::qeverr::NewUnmarshalError(errors::New(buf.error()),
                                          "failed decoding error message", bytes);
  }
  if (Blank(*buf)) return qev::qeverr::NewUnmarshalError({}, "error message missing", bytes);
  // The error body must be one object whose known keys hold texts.
  errors::Error err =
      Parse(target, simdjson::padded_string_view(buf->data(), buf->size(), buf->capacity()), true);
  if (!err && target.type->kind == Kind::kRecord) {
    // A top-level value that is not an object is no error body.
    if (bl::Trim(*buf, bl::Set::kJson).front() != '{') {
      err = errors::New("error body is not a JSON object");
    }
  }
  if (err) return qev::qeverr::NewUnmarshalError(err, "failed decoding error message", bytes);
  return {};
}

}  // namespace protocol::json::jsonutil
