// The form flattener and the Query build step.

#include <fmt/format.h>

#include "private/protocol/idempotency.h"
#include "internal/percent/percent.h"
#include "private/protocol/number_text.h"
#include "private/protocol/query/query.h"
#include "private/protocol/values.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace protocol::query {
namespace {

namespace s = ::qev::shape;

void* Mut(const void* p) { return const_cast<void*>(p); }

std::string_view ExtraText(const s::Member* m, const char* s::MemberExtra::*field) {
  if (m == nullptr || m->extra == nullptr || m->extra->*field == nullptr) return {};
  return m->extra->*field;
}

bool Flattened(const s::Member* m) { return m != nullptr && m->Has(s::kFlattened); }

std::string Join(const std::string& prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string out = prefix;
  out.push_back('.');
  out.append(name);
  return out;
}

// Flattener: adds the pairs of one value under a name, with the tags of the member that
// holds it (none for list elements, map keys and values, and the input record itself).
class Flattener {
 public:
  explicit Flattener(Form& form) : form_(form) {}

  errors::Error Value(s::Value v, const std::string& prefix, const s::Member* tags) {
    v = ::protocol::Content(v);
    if (v.IsNothing()) return {};
    switch (v.type->kind) {
      case s::Kind::kRecord:
        return StructAt(v, prefix);
      case s::Kind::kList:
        return List(v, prefix, tags);
      case s::Kind::kMap:
        return Map(v, prefix, tags);
      default:
        return Scalar(v, prefix, tags);
    }
  }

 private:
  errors::Error StructAt(s::Value v, const std::string& prefix) {
    for (const s::Member& m : v.type->record->members) {
      if (!::protocol::IsWireMember(m) || m.Has(s::kIgnore)) continue;
      std::string_view name = m.WireName();
      if (m.Has(s::kFlattened) && !ExtraText(&m, &s::MemberExtra::location_name_list).empty()) {
        name = ExtraText(&m, &s::MemberExtra::location_name_list);
      }
      const std::string pair_name = Join(prefix, name);
      const s::Value slot{m.type, m.Slot(v.ptr)};
      if (::protocol::CanSetIdempotencyToken(slot, m)) {
        const std::string token = ::protocol::GetIdempotencyToken();
        if (auto err = Value(s::Value::Of(token), pair_name, &m)) return err;
        continue;
      }
      if (auto err = Value(slot, pair_name, &m)) return err;
    }
    return {};
  }

  errors::Error List(s::Value v, std::string prefix, const s::Member* tags) {
    const std::size_t n = v.type->ops->size(v.ptr);
    if (n == 0) {
      Set(form_, prefix, "");
      return {};
    }
    if (!Flattened(tags)) {
      const std::string_view list_name = ExtraText(tags, &s::MemberExtra::location_name_list);
      prefix += ".";
      prefix += list_name.empty() ? std::string_view("member") : list_name;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::string name = prefix.empty() ? fmt::format("{}", i + 1)
                                              : fmt::format("{}.{}", prefix, i + 1);
      if (auto err = Value(s::Value{v.type->elem, v.type->ops->at(Mut(v.ptr), i)}, name,
                                nullptr)) {
        return err;
      }
    }
    return {};
  }

  errors::Error Map(s::Value v, std::string prefix, const s::Member* tags) {
    std::vector<std::pair<const std::string*, void*>> entries;
    v.type->ops->entries(Mut(v.ptr), entries);  // ascending byte order of the keys
    if (entries.empty()) {
      Set(form_, prefix, "");
      return {};
    }
    if (!Flattened(tags)) prefix += ".entry";
    std::string_view kname = ExtraText(tags, &s::MemberExtra::location_name_key);
    std::string_view vname = ExtraText(tags, &s::MemberExtra::location_name_value);
    if (kname.empty()) kname = "key";
    if (vname.empty()) vname = "value";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string base = prefix.empty() ? fmt::format("{}", i + 1)
                                              : fmt::format("{}.{}", prefix, i + 1);
      if (auto err = Value(s::Value::Of(*entries[i].first), Join(base, kname), nullptr)) {
        return err;
      }
      if (auto err = Value(s::Value{v.type->elem, entries[i].second}, Join(base, vname),
                                nullptr)) {
        return err;
      }
    }
    return {};
  }

  errors::Error Scalar(s::Value v, const std::string& name, const s::Member* tags) {
    auto text = ::protocol::ScalarText(
        v, tags != nullptr && tags->Has(s::kFloatType),
        tags != nullptr ? tags->TimestampFormat() : s::TimestampFormat::kDefault);
    if (!text) {
      return errors::Errorf("unsupported value for param {}: {} ({})", name,
                            ::protocol::ValueText(v), ::protocol::TypeName(*v.type));
    }
    Set(form_, name, std::move(*text));
    return {};
  }

  Form& form_;
};

}  // namespace

void Set(Form& form, std::string name, std::string value) {
  form[std::move(name)] = std::vector<std::string>{std::move(value)};
}

std::string Encode(const Form& form) {
  std::string out;
  ::internal::percent::AppendQuery(out, form, ::internal::percent::kForm);
  return out;
}

errors::Error Parse(Form& form, qev::shape::Value input) {
  Flattener f(form);
  return f.Value(input, "", nullptr);
}

void Build(qev::request::Request& r) {
  Form form;
  Set(form, "Action", r.Operation.Name);
  Set(form, "Version", r.ClientInfo.APIVersion);
  if (r.ParamsFilled()) {
    errors::Error err;
    if (const s::Record* shape = r.Params.Shape()) {
      err = Parse(form, s::Value{shape->type, r.Params.Get()});
    } else {
      err = errors::Errorf("unsupported value for param : a record without descriptor ({})",
                           r.Params.Type().name());
    }
    if (err) {
      r.Error = qev::qeverr::New("SerializationError", "failed encoding Query request", err);
      return;
    }
  }
  if (r.IsPresigned()) {
    r.HTTPRequest->method = "GET";
    r.HTTPRequest->url.raw_query = Encode(form);
    return;
  }
  r.HTTPRequest->method = "POST";
  r.HTTPRequest->header.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  r.SetReaderBody(std::make_shared<qev::http::StringReader>(Encode(form)));
}

qev::request::NamedHandler BuildHandler() { return {"qevsdk.query.Build", Build}; }

}  // namespace protocol::query
