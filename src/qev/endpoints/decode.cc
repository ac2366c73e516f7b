/*
 * Turns JSON text into endpoint model records with simdjson's on-demand parser, which walks the
 * text forward once. The public readers and Model::Decode parse into a local Document, pass its
 * root to the nested Read functions, and check last that nothing follows the root value. The
 * parsed text is gone when they return, so every text, list, table and pattern a record refers to
 * is first put into the ModelStore. The Unmarshal functions for defaults, endpoints and partitions
 * fill a copy of the target and assign it only after the end check, so an error leaves the target
 * as it was.
 */
#include "qev/endpoints/decode.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <simdjson.h>

#include <algorithm>

#include "internal/asciicase/asciicase.h"
#include "internal/blanks/blanks.h"
#include "internal/percent/percent.h"
#include "internal/quote/quote.h"

namespace qev::endpoints::internal {
namespace {

namespace od = simdjson::ondemand;

// ---------------------------------------------------------------------------------------------
// Small helpers

std::string_view TrimJSONSpace(std::string_view s) {
  // Raw tokens from simdjson can carry trailing white space, which would defeat the exact
  // comparisons made on them later.
  return ::internal::blanks::Trim(s, ::internal::blanks::Set::kJson);
}

errors::Error JSONError(simdjson::error_code code) {
  return errors::Errorf("invalid JSON: {}", simdjson::error_message(code));
}

std::string_view TypeName(od::json_type t) {
  switch (t) {
    case od::json_type::array: return "array";
    case od::json_type::object: return "object";
    case od::json_type::number: return "number";
    case od::json_type::string: return "string";
    case od::json_type::boolean: return "bool";
    case od::json_type::null: return "null";
  }
  return "value";
}

errors::Error TypeError(od::json_type got, std::string_view want, std::string_view field) {
  return errors::Errorf("json: cannot unmarshal {} into field \"{}\" of type {}", TypeName(got), field, want);
}

// Document: a parsed JSON text whose root is an object or an array.
struct Document {
  // `doc` and `root` point into `text` and `parser`, so those two are declared first and destroyed
  // last. Parse fills the struct in place, and it must outlive each value read from it.
  simdjson::padded_string text;
  od::parser parser;
  od::document doc;
  od::value root;
};

errors::Error Parse(std::string_view json, Document& d) {
  // simdjson reads some bytes past the end of its input, so the text is copied into a padded
  // buffer. Iterating only indexes the text; many errors inside values surface later, while the
  // readers walk them.
  d.text = simdjson::padded_string(json);
  if (auto err = d.parser.iterate(d.text).get(d.doc)) return JSONError(err);
  // Fails for a scalar root, so a document that is just `null` or `1` is an error here, although
  // null is accepted for most nested values.
  if (auto err = d.doc.get_value().get(d.root)) return JSONError(err);
  return {};
}

// Ends: whether nothing but white space follows the root value.
errors::Error CheckEnd(Document& d) {
  const char* at = nullptr;
  // A location can be had only while tokens remain, so success here is the error case, as for `{}
  // {}`. Call it after the root has been walked to its end; before that, the unread rest of the
  // root would count as trailing content.
  if (d.doc.current_location().get(at) == simdjson::SUCCESS) {
    return errors::New("invalid JSON: trailing content after the value");
  }
  return {};
}

// ReadText: a JSON string into `out` (kept in the store); null leaves `out` unchanged.
errors::Error ReadText(od::value v, std::string_view field, ModelStore& store, std::string_view& out) {
  od::json_type t;
  if (auto err = v.type().get(t)) return JSONError(err);
  if (t == od::json_type::null) return {};
  if (t != od::json_type::string) return TypeError(t, "string", field);
  std::string_view s;
  if (auto err = v.get_string().get(s)) return JSONError(err);
  // The unescaped text lives in the parser's buffer, so the record gets a view of the store's copy
  // instead.
  out = store.KeepText(s);
  return {};
}

// ReadTexts: a JSON array of strings; null leaves `out` unchanged.
errors::Error ReadTexts(od::value v, std::string_view field, ModelStore& store, std::vector<std::string_view>& out,
                        bool& present) {
  od::json_type t;
  if (auto err = v.type().get(t)) return JSONError(err);
  if (t == od::json_type::null) return {};
  if (t != od::json_type::array) return TypeError(t, "[]string", field);
  od::array arr;
  if (auto err = v.get_array().get(arr)) return JSONError(err);
  std::vector<std::string_view> items;
  for (auto elem_r : arr) {
    od::value elem;
    if (auto err = std::move(elem_r).get(elem)) return JSONError(err);
    // Starts empty for each element and stays so for a null one: `["a", null]` gives two items,
    // "a" and an empty text.
    std::string_view s;
    if (auto err = ReadText(elem, field, store, s)) return err;
    items.push_back(s);
  }
  out = std::move(items);
  // Lets the caller tell `[]`, which is present and empty, from null, which returned earlier
  // without touching either output.
  present = true;
  return {};
}

// ForEachField: calls fn(key, value) for every member of a JSON object; null is an empty object.
template <class Fn>
errors::Error ForEachField(od::value v, std::string_view what, Fn&& fn) {
  // Members come in document order and a repeated key is passed on each time, so the callback
  // decides what a duplicate means. A callback may leave a value unread, since the iteration skips
  // it; that is how unknown keys are ignored. The first error from the callback ends the walk.
  od::json_type t;
  if (auto err = v.type().get(t)) return JSONError(err);
  if (t == od::json_type::null) return {};
  if (t != od::json_type::object) return TypeError(t, "object", what);
  od::object obj;
  if (auto err = v.get_object().get(obj)) return JSONError(err);
  for (auto field_r : obj) {
    od::field field;
    if (auto err = std::move(field_r).get(field)) return JSONError(err);
    std::string_view key;
    if (auto err = field.unescaped_key().get(key)) return JSONError(err);
    // The callback sees a view of this local copy, valid for that one call only. A name that must
    // last has to go through KeepText, as entry, region and service names do.
    std::string key_copy(key);
    if (auto err = fn(std::string_view(key_copy), field.value())) return err;
  }
  return {};
}

// UnquoteGo: the text of a double-quoted literal by the language's quoted-literal rules
// (\a \b \f \n \r \t \v \\ \" \xHH \ooo \uHHHH \UHHHHHHHH; no raw line break).
errors::Result<std::string> UnquoteGo(std::string_view in) {
  auto invalid = [] { return errors::Unexpected(errors::New("invalid syntax")); };
  // The length check keeps a lone quote from serving as both the opening and the closing one.
  if (in.size() < 2 || in.front() != '"' || in.back() != '"') return invalid();
  std::string_view s = in.substr(1, in.size() - 2);
  std::string out;
  // Appends a code point as UTF-8 in one to four bytes. For example 0xE9 gives 0xC0 | 3 = 0xC3 and
  // then 0x80 | 0x29 = 0xA9.
  auto put_rune = [&out](uint32_t r) {
    if (r < 0x80) {
      out += static_cast<char>(r);
    } else if (r < 0x800) {
      out += static_cast<char>(0xC0 | (r >> 6));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      out += static_cast<char>(0xE0 | (r >> 12));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (r >> 18));
      out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    }
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '"' || c == '\n') return invalid();
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // A backslash as the last character has nothing to escape.
    if (i + 1 >= s.size()) return invalid();
    char e = s[i + 1];
    // Steps over the backslash and the letter, so `i` now stands at the first digit of a numeric
    // escape. The simple escapes below are then complete, and their `continue` goes on with the
    // outer loop.
    i += 2;
    switch (e) {
      case 'a': out += '\a'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'v': out += '\v'; continue;
      case '\\': out += '\\'; continue;
      case '"': out += '"'; continue;
      default: break;
    }
    if (e == 'x' || e == 'u' || e == 'U') {
      // The digit count is fixed by the letter, and fewer digits are an error. Eight hex digits
      // just fill the 32 bits of `v`, so it cannot overflow.
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (i + n > s.size()) return invalid();
      uint32_t v = 0;
      for (size_t k = 0; k < n; ++k) {
        int h = ::internal::percent::HexValue(s[i + k]);
        if (h < 0) return invalid();
        v = v * 16 + static_cast<uint32_t>(h);
      }
      i += n;
      if (e == 'x') {
        out += static_cast<char>(v);
      } else {
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return invalid();
        put_rune(v);
      }
      continue;
    }
    if (e >= '0' && e <= '7') {
      // An octal escape has exactly three digits, the first of which is already in `e`. `\101`
      // runs 1, 8, 65 and gives "A".
      if (i + 2 > s.size()) return invalid();
      uint32_t v = static_cast<uint32_t>(e - '0');
      for (size_t k = 0; k < 2; ++k) {
        char d = s[i + k];
        if (d < '0' || d > '7') return invalid();
        v = v * 8 + static_cast<uint32_t>(d - '0');
      }
      // Three octal digits can reach 511, but the result is one byte: `\377` is the largest
      // accepted and `\400` fails.
      if (v > 255) return invalid();
      i += 2;
      out += static_cast<char>(v);
      continue;
    }
    // Any other escape fails, including `\/`, which JSON itself permits.
    return invalid();
  }
  return out;
}

// EndpointWithTags: the seven endpoint fields plus the variant tags.
struct EndpointWithTags {
  Endpoint endpoint;
  std::vector<std::string_view> tags;
};

// EndpointWithVariants: the seven endpoint fields plus the variants.
struct EndpointWithVariants {
  Endpoint endpoint;
  std::vector<EndpointWithTags> variants;
};

// ReadEndpointField: one of the seven endpoint fields; `handled` says whether `key` was one.
errors::Error ReadEndpointField(std::string_view key, od::value v, ModelStore& store, Endpoint& e, bool& handled) {
  // Assumed true and reset only when no key matches, so a known key whose value is bad returns its
  // error with `handled` still true.
  handled = true;
  if (key == "hostname") return ReadText(v, key, store, e.Hostname);
  if (key == "dnsSuffix") return ReadText(v, key, store, e.DNSSuffix);
  if (key == "sslCommonName") return ReadText(v, key, store, e.SSLCommonName);
  if (key == "protocols" || key == "signatureVersions") {
    std::vector<std::string_view> items;
    bool present = false;
    if (auto err = ReadTexts(v, key, store, items, present)) return err;
    // A null list leaves the field as it was, while `[]` replaces it with an empty list.
    if (present) (key == "protocols" ? e.Protocols : e.SignatureVersions) = store.KeepList(std::move(items));
    return {};
  }
  if (key == "credentialScope") {
    return ForEachField(v, key, [&](std::string_view k, od::value fv) -> errors::Error {
      if (k == "region") return ReadText(fv, k, store, e.CredentialScope.Region);
      if (k == "service") return ReadText(fv, k, store, e.CredentialScope.Service);
      return {};
    });
  }
  // Works on the raw token, so null is an error here, unlike for the text and list fields, and so
  // is a quoted "true".
  if (key == "deprecated") return UnmarshalBoxedBool(TrimJSONSpace(v.raw_json_token()), e.Deprecated);
  handled = false;
  return {};
}

errors::Error ReadEndpointWithVariants(od::value v, std::string_view what, ModelStore& store,
                                       EndpointWithVariants& out) {
  return ForEachField(v, what, [&](std::string_view key, od::value fv) -> errors::Error {
    bool handled = false;
    // Returns on an error and also on success for a known field, where `err` is empty. Only keys
    // that are not endpoint fields go on to the "variants" check.
    if (auto err = ReadEndpointField(key, fv, store, out.endpoint, handled); err || handled) return err;
    if (key != "variants") return {};
    od::json_type t;
    if (auto err = fv.type().get(t)) return JSONError(err);
    if (t == od::json_type::null) return {};
    if (t != od::json_type::array) return TypeError(t, "[]endpointWithTags", key);
    od::array arr;
    if (auto err = fv.get_array().get(arr)) return JSONError(err);
    std::vector<EndpointWithTags> variants;
    for (auto elem_r : arr) {
      od::value elem;
      if (auto err = std::move(elem_r).get(elem)) return JSONError(err);
      EndpointWithTags variant;
      // A null element gives a variant without tags, which ExpandVariants later skips as unknown.
      // Keys other than the endpoint fields and "tags" are ignored.
      auto err = ForEachField(elem, "variants", [&](std::string_view k, od::value ev) -> errors::Error {
        bool h = false;
        if (auto e2 = ReadEndpointField(k, ev, store, variant.endpoint, h); e2 || h) return e2;
        if (k == "tags") {
          bool present = false;
          return ReadTexts(ev, k, store, variant.tags, present);
        }
        return {};
      });
      if (err) return err;
      variants.push_back(std::move(variant));
    }
    // Assigned, not appended: if "variants" occurs twice in one object, the later list wins.
    out.variants = std::move(variants);
    return {};
  });
}

// ExpandVariants: the plain endpoint and each known variant merged over the base without its
// host and DNS suffix, in document order; fn(variant bits, endpoint).
template <class Fn>
void ExpandVariants(const EndpointWithVariants& e, Fn&& fn) {
  fn(EndpointVariant{0}, e.endpoint);
  // Host and DNS suffix are cleared so that a variant which names none does not take over those of
  // the plain endpoint. The other fields remain as the base each variant is merged over.
  Endpoint base = e.endpoint;
  base.Hostname = {};
  base.DNSSuffix = {};
  for (const EndpointWithTags& variant : e.variants) {
    auto [bits, unknown] = parseVariantTags(variant.tags);
    // One unrecognised tag drops the whole variant, even beside a known one: ["fips", "x"] yields
    // no endpoint, while ["fips", "dualstack"] yields one with both bits set.
    if (unknown) continue;
    Endpoint ve;
    ve.mergeIn(base);
    ve.mergeIn(variant.endpoint);
    fn(bits, ve);
  }
}

errors::Error ReadDefaults(od::value v, ModelStore& store, EndpointDefaults& defaults) {
  EndpointWithVariants e;
  if (auto err = ReadEndpointWithVariants(v, "defaults", store, e)) return err;
  // Starts from the entries already there, so variants the JSON does not mention survive. A
  // variant it does mention replaces the old value whole, not field by field, and of two variants
  // with the same bits the later one wins.
  std::vector<DefaultEntry> merged(defaults.begin(), defaults.end());
  ExpandVariants(e, [&](EndpointVariant bits, const Endpoint& ep) {
    auto it = std::find_if(merged.begin(), merged.end(),
                           [&](const DefaultEntry& d) { return d.Key.Variant == bits && d.Key.ServiceVariant == 0; });
    if (it != merged.end()) {
      it->Value = ep;
    } else {
      merged.push_back({{bits, 0}, ep});
    }
  });
  defaults = store.KeepDefaults(std::move(merged));
  return {};
}

// Upsert: `entry` into `entries`, replacing an entry of the same key.
void Upsert(std::vector<EndpointEntry>& entries, EndpointEntry entry) {
  // Region and variant together form the key. Replacing instead of appending keeps each key
  // single, which KeepEndpoints requires.
  auto it = std::find_if(entries.begin(), entries.end(), [&](const EndpointEntry& e) {
    return e.Key.Region == entry.Key.Region && e.Key.Variant == entry.Key.Variant;
  });
  if (it != entries.end()) {
    *it = entry;
  } else {
    entries.push_back(entry);
  }
}

errors::Error ReadServiceEndpoints(od::value v, ModelStore& store, ServiceEndpoints& endpoints) {
  // Entries are gathered first and merged only after the entire object has been read, so an error
  // part way leaves `endpoints` untouched.
  std::vector<std::pair<std::string_view, EndpointWithVariants>> decoded;
  auto err = ForEachField(v, "endpoints", [&](std::string_view name, od::value ev) -> errors::Error {
    EndpointWithVariants e;
    if (auto e2 = ReadEndpointWithVariants(ev, name, store, e)) return e2;
    decoded.emplace_back(store.KeepText(name), std::move(e));
    return {};
  });
  if (err) return err;
  std::vector<EndpointEntry> merged(endpoints.begin(), endpoints.end());
  for (const auto& [name, e] : decoded) {
    // One JSON entry can become several table entries: a name with one "fips" variant gives a
    // plain entry and a fips entry. If a name occurs twice, the second occurrence replaces
    // matching variants, but a variant found only in the first stays.
    ExpandVariants(e, [&](EndpointVariant bits, const Endpoint& ep) { Upsert(merged, {{name, bits}, ep}); });
  }
  endpoints = store.KeepEndpoints(std::move(merged));
  return {};
}

errors::Error ReadService(od::value v, std::string_view id, ModelStore& store, Service& s) {
  // Fills `s` key by key, so after an error it may be half set; ReadPartition therefore passes a
  // local one and drops it on failure.
  return ForEachField(v, id, [&](std::string_view key, od::value fv) -> errors::Error {
    if (key == "partitionEndpoint") return ReadText(fv, key, store, s.PartitionEndpoint);
    if (key == "isRegionalized") return UnmarshalBoxedBool(TrimJSONSpace(fv.raw_json_token()), s.IsRegionalized);
    if (key == "defaults") return ReadDefaults(fv, store, s.Defaults);
    if (key == "endpoints") return ReadServiceEndpoints(fv, store, s.Endpoints);
    return {};
  });
}

errors::Error ReadPartition(od::value v, ModelStore& store, Partition& p) {
  return ForEachField(v, "partition", [&](std::string_view key, od::value fv) -> errors::Error {
    if (key == "partition") return ReadText(fv, key, store, p.ID);
    if (key == "partitionName") return ReadText(fv, key, store, p.Name);
    if (key == "dnsSuffix") return ReadText(fv, key, store, p.DNSSuffix);
    // Passes the raw token, quotes included, because the pattern is unquoted by UnquoteGo and not
    // by simdjson. A null pattern is thus an error.
    if (key == "regionRegex") return UnmarshalRegionRegex(TrimJSONSpace(fv.raw_json_token()), store, p.RegionRegex);
    if (key == "defaults") return ReadDefaults(fv, store, p.Defaults);
    if (key == "regions") {
      // Starts from the regions already in `p`, so a repeated "regions" key or a filled target is
      // added to, not emptied.
      std::vector<RegionEntry> regions(p.Regions.begin(), p.Regions.end());
      auto err = ForEachField(fv, key, [&](std::string_view id, od::value rv) -> errors::Error {
        Region r;
        auto e2 = ForEachField(rv, id, [&](std::string_view k, od::value dv) -> errors::Error {
          return k == "description" ? ReadText(dv, k, store, r.Description) : errors::Error();
        });
        if (e2) return e2;
        std::string_view kept = store.KeepText(id);
        // Removing the old entry before adding the new one keeps each ID single. The comparison is
        // by content, so it does not matter that `kept` is a fresh copy of the name.
        std::erase_if(regions, [&](const RegionEntry& e) { return e.ID == kept; });
        regions.push_back({kept, r});
        return {};
      });
      if (err) return err;
      p.Regions = store.KeepRegions(std::move(regions));
      return {};
    }
    if (key == "services") {
      std::vector<ServiceEntry> services(p.Services.begin(), p.Services.end());
      auto err = ForEachField(fv, key, [&](std::string_view id, od::value sv) -> errors::Error {
        // Starts empty for each ID, so a service that is already in the partition is replaced
        // whole; its old defaults and endpoints are not merged in.
        Service s;
        if (auto e2 = ReadService(sv, id, store, s)) return e2;
        std::string_view kept = store.KeepText(id);
        std::erase_if(services, [&](const ServiceEntry& e) { return e.ID == kept; });
        services.push_back({kept, s});
        return {};
      });
      if (err) return err;
      p.Services = store.KeepServices(std::move(services));
      return {};
    }
    return {};
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ModelStore

ModelStore::ModelStore() = default;
ModelStore::~ModelStore() = default;

// Adding at the end of a deque leaves the existing elements where they are, so views handed out
// earlier stay valid. In a vector, growth would move the strings and break views of short ones.
// The other Keep functions rest on the same property.
std::string_view ModelStore::KeepText(std::string_view text) { return texts_.emplace_back(text); }

TextList ModelStore::KeepList(std::vector<std::string_view> items) { return lists_.emplace_back(std::move(items)); }

// Keeps the entries in the order given, unlike the endpoint, region and service tables, which are
// sorted.
EndpointDefaults ModelStore::KeepDefaults(std::vector<DefaultEntry> entries) {
  return defaults_.emplace_back(std::move(entries));
}

ServiceEndpoints ModelStore::KeepEndpoints(std::vector<EndpointEntry> entries) {
  // std::sort does not preserve the order of equal elements, so duplicate keys would end up in an
  // unspecified order; callers remove them beforehand.
  std::sort(entries.begin(), entries.end(),
            [](const EndpointEntry& a, const EndpointEntry& b) { return EndpointKeyLess(a.Key, b.Key); });
  return endpoints_.emplace_back(std::move(entries));
}

Regions ModelStore::KeepRegions(std::vector<RegionEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const RegionEntry& a, const RegionEntry& b) { return a.ID < b.ID; });
  return regions_.emplace_back(std::move(entries));
}

Services ModelStore::KeepServices(std::vector<ServiceEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const ServiceEntry& a, const ServiceEntry& b) { return a.ID < b.ID; });
  return services_.emplace_back(std::move(entries));
}

// The pattern is on the heap, so the returned pointer stays good until the store is destroyed.
const re2::RE2* ModelStore::KeepRegex(std::unique_ptr<re2::RE2> re) { return regexes_.emplace_back(std::move(re)).get(); }

// ---------------------------------------------------------------------------------------------
// Readers

std::pair<EndpointVariant, bool> parseVariantTags(std::span<const std::string_view> tags) {
  // A variant without tags counts as unknown; otherwise it would come out with bits 0 and replace
  // the plain endpoint.
  if (tags.empty()) return {0, true};
  EndpointVariant ev = 0;
  bool unknown = false;
  for (std::string_view tag : tags) {
    if (::internal::asciicase::EqualFold(tag, "fips")) {
      ev |= fipsVariant;
    } else if (::internal::asciicase::EqualFold(tag, "dualstack")) {
      ev |= dualStackVariant;
    } else {
      // The loop goes on, so known tags still set their bits: ["FIPS", "x"] returns the fips bit
      // together with true. Callers must check the flag before using the bits.
      unknown = true;
    }
  }
  return {ev, unknown};
}

errors::Error UnmarshalBoxedBool(std::string_view json, BoxedBool& b) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  // Compares the whole token exactly, so a mixed spelling such as "tRUE" fails, and white space
  // must have been trimmed by the caller.
  if (std::find(std::begin(kTrue), std::end(kTrue), json) != std::end(kTrue)) {
    b = boxedTrue;
    return {};
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), json) != std::end(kFalse)) {
    b = boxedFalse;
    return {};
  }
  return errors::Errorf("ParseBool: parsing {}: invalid syntax", ::internal::quote::Quote(json));
}

errors::Error UnmarshalRegionRegex(std::string_view json, ModelStore& store, RegionRegex& rr) {
  auto text = UnquoteGo(json);
  // Unquoting comes first and halves the doubled backslashes: `"^p\\-\\d+$"` in the JSON is
  // compiled as `^p\-\d+$`.
  if (!text) return errors::Errorf("unable to strip quotes from regex, {}", text.error().Text());
  re2::RE2::Options options;
  // A bad pattern is reported through the returned error, so RE2 need not write it to the log as
  // well.
  options.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(*text, options);
  if (!re->ok()) return errors::Errorf("unable to unmarshal region regex, {}", re->error());
  // Set only after the pattern has compiled. The store owns the compiled pattern and must outlive
  // `rr`.
  rr = RegionRegex(store.KeepRegex(std::move(re)));
  return {};
}

errors::Error UnmarshalEndpointDefaults(std::string_view json, ModelStore& store, EndpointDefaults& defaults) {
  Document d;
  if (auto err = Parse(json, d)) return err;
  // Existing entries go in with the copy and are merged with the new ones. Texts kept before an
  // error stay in the store, but `defaults` does not refer to them.
  EndpointDefaults out = defaults;
  if (auto err = ReadDefaults(d.root, store, out)) return err;
  if (auto err = CheckEnd(d)) return err;
  defaults = out;
  return {};
}

errors::Error UnmarshalServiceEndpoints(std::string_view json, ModelStore& store, ServiceEndpoints& endpoints) {
  Document d;
  if (auto err = Parse(json, d)) return err;
  ServiceEndpoints out = endpoints;
  if (auto err = ReadServiceEndpoints(d.root, store, out)) return err;
  if (auto err = CheckEnd(d)) return err;
  endpoints = out;
  return {};
}

errors::Error UnmarshalPartition(std::string_view json, ModelStore& store, Partition& p) {
  Document d;
  if (auto err = Parse(json, d)) return err;
  // The copy also carries the old ID, name and suffix, so keys missing from the JSON keep their
  // former values.
  Partition out = p;
  if (auto err = ReadPartition(d.root, store, out)) return err;
  if (auto err = CheckEnd(d)) return err;
  p = out;
  return {};
}

errors::Result<std::unique_ptr<Model>> Model::Decode(std::string_view json) {
  // The constructor is private, which rules out std::make_unique. On the heap the model has a
  // fixed address, so the store never moves while records refer into it.
  std::unique_ptr<Model> m(new Model());
  Document d;
  if (auto err = Parse(json, d)) return errors::Unexpected(err);
  od::json_type t;
  if (auto err = d.root.type().get(t)) return errors::Unexpected(JSONError(err));
  if (t != od::json_type::array) return errors::Unexpected(TypeError(t, "partitions", "partitions"));
  od::array arr;
  if (auto err = d.root.get_array().get(arr)) return errors::Unexpected(JSONError(err));
  for (auto elem_r : arr) {
    od::value elem;
    if (auto err = std::move(elem_r).get(elem)) return errors::Unexpected(JSONError(err));
    // A fresh partition for each element: two with the same ID both stay in the list, and a null
    // element adds an empty one. An error in any element discards the whole model.
    Partition p;
    if (auto err = ReadPartition(elem, m->store_, p)) return errors::Unexpected(err);
    m->partitions_.push_back(p);
  }
  if (auto err = CheckEnd(d)) return errors::Unexpected(err);
  // Built from a span over `partitions_`, so it has to wait until the loop has finished; a
  // push_back after this point could move the elements.
  m->list_ = PartitionList(m->partitions_);
  return m;
}

}  // namespace qev::endpoints::internal
