// Fuzzes the JSON decoder: any text into kitchen-sink records (exact and case-insensitive
// keys), as a generic error body, as a REST-JSON error response and as a JSONValue. A text
// that decodes into a record must build again, the built text must decode, and decoding and
// building it once more must give the same text (a stable round trip).
//
// fuzz-deps: private_protocol_json_jsonutil private_protocol_restjson qev_kitchensink_records private_protocol
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "private/protocol/json/jsonutil/jsonutil.h"
#include "private/protocol/jsonvalue.h"
#include "private/protocol/restjson/restjson.h"
#include "service/kitchensink/records.h"

namespace {

namespace ju = protocol::json::jsonutil;
namespace ks = kitchensink;

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b = {}) {
  std::fprintf(stderr, "%s\n--- first:\n%s\n--- second:\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

// Writable: timestamps whose text forms read back (years 1 to 9999).
bool Writable(const std::optional<qev::shape::Time>& t) {
  if (!t) return true;
  const int64_t y = t->Utc().Civil().year;
  return y >= 1 && y <= 9999;
}

bool Writable(const ks::Item& item) { return Writable(item.CreatedAt) && Writable(item.UpdatedAt); }

bool Writable(const std::optional<qev::shape::List<ks::Item>>& items) {
  if (items) {
    for (const ks::Item& i : *items) {
      if (!Writable(i)) return false;
    }
  }
  return true;
}

bool Writable(const ks::PutSinkOutput& out) {
  if (out.Item && !Writable(*out.Item)) return false;
  return Writable(out.Items) && (!out.Previous || Writable(out.Previous->Items));
}

// A timestamp written as a number of seconds (its milliseconds over 1000, in the shortest
// decimal form) is read back with a 64-bit mantissa and cut toward zero, which may land one
// millisecond nearer to zero than was written. Settle gives the second reading the first's
// time when it is that close, so that the text comparison judges everything else.
void Settle(const std::optional<qev::shape::Time>& first, std::optional<qev::shape::Time>& second) {
  if (!first || !second) return;
  const int64_t wrote = first->UnixMillis();
  const int64_t read = second->UnixMillis();
  if (read == wrote || (wrote > 0 && read == wrote - 1) || (wrote < 0 && read == wrote + 1)) {
    second = first;
  }
}

void Settle(const std::optional<qev::shape::List<ks::Item>>& first,
            std::optional<qev::shape::List<ks::Item>>& second) {
  if (!first || !second || first->size() != second->size()) return;
  for (std::size_t i = 0; i < first->size(); ++i) Settle((*first)[i].CreatedAt, (*second)[i].CreatedAt);
}

void Settle(const ks::PutSinkOutput& first, ks::PutSinkOutput& second) {
  if (first.Item && second.Item) Settle(first.Item->CreatedAt, second.Item->CreatedAt);
  Settle(first.Items, second.Items);
  if (first.Previous && second.Previous) Settle(first.Previous->Items, second.Previous->Items);
}

std::string Build(const ks::PutSinkOutput& out) {
  auto text = ju::BuildJSON(qev::shape::Value::Of(out));
  if (!text) Fail("a decoded record does not build", text.error().Text());
  return *text;
}

void RoundTrip(std::string_view doc, bool ci) {
  ks::PutSinkOutput first;
  const qev::shape::Ref ref = qev::shape::Ref::Of(first);
  if (ci ? ju::UnmarshalJSONCaseInsensitive(ref, doc) : ju::UnmarshalJSON(ref, doc)) return;
  if (!Writable(first)) return;
  const std::string built = Build(first);
  ks::PutSinkOutput second;
  if (auto err = ju::UnmarshalJSON(qev::shape::Ref::Of(second), built)) {
    Fail("a built text does not decode", built, err.Text());
  }
  Settle(first, second);
  const std::string rebuilt = Build(second);
  if (rebuilt != built) Fail("round trip is not stable", built, rebuilt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string doc(reinterpret_cast<const char*>(data), size);
  RoundTrip(doc, false);
  RoundTrip(doc, true);

  ks::ValidationException exc;
  (void)ju::UnmarshalJSONCaseInsensitive(qev::shape::Ref::Of(exc), doc);
  ks::Owner owner;
  qev::http::StringReader body(doc);
  (void)ju::UnmarshalJSONError(qev::shape::Ref::Of(owner), body);

  qev::http::Response resp;
  resp.status_code = 400;
  resp.body = std::make_shared<qev::http::StringReader>(doc);
  (void)protocol::restjson::NewUnmarshalTypedError(ks::exceptionFromCode())
      ->UnmarshalError(resp, {400, "rid"});

  if (auto v = protocol::ParseJSON(doc)) {
    auto text = protocol::MarshalJSON(*v);
    if (!text) Fail("a parsed value does not marshal", doc, text.error().Text());
    auto again = protocol::ParseJSON(*text);
    if (!again) Fail("a marshalled value does not parse", *text, again.error().Text());
    auto text2 = protocol::MarshalJSON(*again);
    if (!text2 || *text2 != *text) Fail("JSONValue round trip is not stable", *text);
  }
  return 0;
}
