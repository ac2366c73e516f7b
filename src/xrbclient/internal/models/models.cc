#include "xrbclient/internal/models/models.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "internal/asciicase/asciicase.h"
#include "internal/base64/base64.h"
#include "internal/jsonstring/jsonstring.h"
#include "internal/numbertext/numbertext.h"
#include "internal/utf8/utf8.h"

namespace xrbclient::internal::models {
namespace {

using pub::JsonValue;
namespace dom = simdjson::dom;

// Texts and keys that are not valid UTF-8 are repaired before they are written: every byte that
// does not belong to a valid, shortest-form sequence of a scalar value becomes U+FFFD, one per
// bad byte.
using ::internal::utf8::ReplaceInvalid;

// ---- writing ---------------------------------------------------------------------------

void WriteString(std::string_view s, std::string& out) {
  ::internal::jsonstring::Append<::internal::jsonstring::kHtmlSafe>(out, s);
}

errors::Error WriteNumber(double v, std::string& out) {
  if (!std::isfinite(v)) {
    return errors::Errorf("unsupported JSON number {}", v);
  }
  // The harness's documents keep the sign of a negative zero.
  ::internal::numbertext::AppendJson(out, v, ::internal::numbertext::NegativeZero::kSigned);
  return {};
}

errors::Error Write(const JsonValue& v, std::string& out) {
  if (v.IsNull()) {
    out += "null";
  } else if (v.IsBool()) {
    out += v.AsBool() ? "true" : "false";
  } else if (v.IsNumber()) {
    return WriteNumber(v.AsNumber(), out);
  } else if (v.IsString()) {
    WriteString(v.AsString(), out);
  } else if (v.IsArray()) {
    out.push_back('[');
    bool first = true;
    for (const JsonValue& e : v.AsArray()) {
      if (!first) out.push_back(',');
      first = false;
      if (auto err = Write(e, out)) return err;
    }
    out.push_back(']');
  } else {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : v.AsObject()) {
      if (!first) out.push_back(',');
      first = false;
      WriteString(k, out);
      out.push_back(':');
      if (auto err = Write(e, out)) return err;
    }
    out.push_back('}');
  }
  return {};
}

// Normalize: `v` with every text and key made valid UTF-8; keys that become equal keep the
// value of the one that sorted last.
JsonValue Normalize(const JsonValue& v) {
  if (v.IsString()) return JsonValue(ReplaceInvalid(v.AsString()));
  if (v.IsArray()) {
    JsonValue::Array a;
    a.reserve(v.AsArray().size());
    for (const JsonValue& e : v.AsArray()) a.push_back(Normalize(e));
    return JsonValue(std::move(a));
  }
  if (v.IsObject()) {
    JsonValue::Object o;
    for (const auto& [k, e] : v.AsObject()) o.insert_or_assign(ReplaceInvalid(k), Normalize(e));
    return JsonValue(std::move(o));
  }
  return v;
}

// ---- records to JSON -------------------------------------------------------------------

JsonValue Duration(std::chrono::nanoseconds d) { return JsonValue(static_cast<int64_t>(d.count())); }

JsonValue TextMap(const std::optional<std::map<std::string, std::string>>& m) {
  if (!m) return JsonValue();
  JsonValue::Object o;
  for (const auto& [k, v] : *m) o.emplace(k, JsonValue(v));
  return JsonValue(std::move(o));
}

JsonValue AnyMap(const std::optional<std::map<std::string, JsonValue>>& m) {
  if (!m) return JsonValue();
  return JsonValue(JsonValue::Object(m->begin(), m->end()));
}

JsonValue TextList(const std::optional<std::vector<std::string>>& l) {
  if (!l) return JsonValue();
  JsonValue::Array a;
  for (const std::string& s : *l) a.emplace_back(s);
  return JsonValue(std::move(a));
}

// ---- decoding --------------------------------------------------------------------------

using Setter = std::function<errors::Error(dom::element)>;

struct Field {
  std::string_view key;
  Setter set;
};

using ::internal::asciicase::EqualFold;

errors::Error TypeError(std::string_view key, std::string_view want) {
  return errors::Errorf("cannot decode \"{}\": want {}", key, want);
}

// DecodeObject: walks the members of `el` in order and hands each to the field it names
// (exact spelling first, then the same letters in another case); a later duplicate wins.
errors::Error DecodeObject(dom::element el, std::string_view what, std::span<const Field> fields) {
  if (el.is_null()) return {};
  dom::object obj;
  if (el.get(obj) != simdjson::SUCCESS) return TypeError(what, "an object");
  for (auto member : obj) {
    const Field* match = nullptr;
    for (const Field& f : fields) {
      if (f.key == member.key) {
        match = &f;
        break;
      }
    }
    if (match == nullptr) {
      for (const Field& f : fields) {
        if (EqualFold(f.key, member.key)) {
          match = &f;
          break;
        }
      }
    }
    if (match == nullptr) continue;
    if (auto err = match->set(member.value)) return err;
  }
  return {};
}

Setter Text(std::string_view key, std::string& dst) {
  return [key, &dst](dom::element el) -> errors::Error {
    if (el.is_null()) return {};
    std::string_view sv;
    if (el.get(sv) != simdjson::SUCCESS) return TypeError(key, "a string");
    dst.assign(sv);
    return {};
  };
}

Setter Bool(std::string_view key, bool& dst) {
  return [key, &dst](dom::element el) -> errors::Error {
    if (el.is_null()) return {};
    bool b;
    if (el.get(b) != simdjson::SUCCESS) return TypeError(key, "a boolean");
    dst = b;
    return {};
  };
}

Setter Int64(std::string_view key, int64_t& dst) {
  return [key, &dst](dom::element el) -> errors::Error {
    if (el.is_null()) return {};
    if (el.type() != dom::element_type::INT64) return TypeError(key, "a 64-bit integer");
    dst = int64_t(el);
    return {};
  };
}

Setter Bytes(std::string_view key, std::string& dst) {
  return [key, &dst](dom::element el) -> errors::Error {
    if (el.is_null()) {
      dst.clear();
      return {};
    }
    std::string_view sv;
    if (el.get(sv) != simdjson::SUCCESS) return TypeError(key, "base64 text");
    auto bytes = Base64Decode(sv);
    if (!bytes) return TypeError(key, "base64 text");
    dst = std::move(*bytes);
    return {};
  };
}

Setter TextList(std::string_view key, std::vector<std::string>& dst) {
  return [key, &dst](dom::element el) -> errors::Error {
    dst.clear();
    if (el.is_null()) return {};
    dom::array arr;
    if (el.get(arr) != simdjson::SUCCESS) return TypeError(key, "a list of strings");
    for (dom::element e : arr) {
      std::string& s = dst.emplace_back();
      if (e.is_null()) continue;
      std::string_view sv;
      if (e.get(sv) != simdjson::SUCCESS) return TypeError(key, "a list of strings");
      s.assign(sv);
    }
    return {};
  };
}

errors::Error DecodeRecord(dom::element el, pub::CopyToDeviceResponse&) {
  return DecodeObject(el, "data", {});
}
errors::Error DecodeRecord(dom::element el, pub::SendResultResponse&) {
  return DecodeObject(el, "data", {});
}
errors::Error DecodeRecord(dom::element el, pub::ExecuteOnDeviceResponse& r) {
  const Field fields[] = {{"stdout", Bytes("stdout", r.StdOut)},
                          {"stderr", Bytes("stderr", r.StdErr)},
                          {"exitCode", Int64("exitCode", r.ExitCode)},
                          {"timedOut", Bool("timedOut", r.TimedOut)}};
  return DecodeObject(el, "data", fields);
}
errors::Error DecodeRecord(dom::element el, pub::ExecuteOnHostResponse& r) {
  const Field fields[] = {{"exitCode", Int64("exitCode", r.ExitCode)},
                          {"timedOut", Bool("timedOut", r.TimedOut)},
                          {"stdOutFile", Text("stdOutFile", r.StdOutFile)},
                          {"stdErrFile", Text("stdErrFile", r.StdErrFile)}};
  return DecodeObject(el, "data", fields);
}
errors::Error DecodeRecord(dom::element el, pub::GetContextValueResponse& r) {
  const Field fields[] = {
      {"value", Bytes("value", r.Value)},
      {"encounteredJsonPaths", TextList("encounteredJsonPaths", r.EncounteredJsonPaths)},
      {"unresolvedJsonPaths", TextList("unresolvedJsonPaths", r.UnresolvedJsonPaths)}};
  return DecodeObject(el, "data", fields);
}
errors::Error DecodeRecord(dom::element el, pub::PollForNotificationsResponse& r) {
  const Field fields[] = {
      {"cancellationRequested", Bool("cancellationRequested", r.CancellationRequested)}};
  return DecodeObject(el, "data", fields);
}
errors::Error DecodeRecord(dom::element el, pub::ReadFromDeviceResponse& r) {
  const Field fields[] = {{"bytes", Bytes("bytes", r.Bytes)}, {"eof", Bool("eof", r.Eof)}};
  return DecodeObject(el, "data", fields);
}

errors::Result<dom::element> Parse(dom::parser& parser, std::string_view body) {
  dom::element doc;
  auto err = parser.parse(body.data(), body.size(), true).get(doc);
  if (err != simdjson::SUCCESS) {
    return errors::Unexpected(errors::Errorf("invalid JSON: {}", simdjson::error_message(err)));
  }
  return doc;
}

template <class W>
errors::Error DecodeEnvelope(std::string_view body, W& out) {
  dom::parser parser;
  auto doc = Parse(parser, body);
  if (!doc) return doc.error();
  const Field fields[] = {
      {"errorMessage", Text("errorMessage", out.ErrorMessage)},
      {"data", [&out](dom::element el) -> errors::Error {
         if (el.is_null()) {
           out.Data.reset();
           return {};
         }
         if (!out.Data) out.Data.emplace();
         return DecodeRecord(el, *out.Data);
       }}};
  return DecodeObject(*doc, "answer", fields);
}

}  // namespace

// ---- public ----------------------------------------------------------------------------

JsonValue ToJson(const pub::CopyToDeviceRequest& r) {
  return JsonValue::Object{{"deviceName", r.DeviceName},
                           {"sourcePath", r.SourcePath},
                           {"targetPath", r.TargetPath},
                           {"useSudo", r.UseSudo}};
}

JsonValue ToJson(const pub::ExecuteOnDeviceRequest& r) {
  JsonValue command = JsonValue::Object{{"commandLine", r.Command.CommandLine},
                                        {"envVars", TextMap(r.Command.EnvVars)},
                                        {"timeout", Duration(r.Command.Timeout)}};
  return JsonValue::Object{
      {"deviceName", r.DeviceName},
      {"command", std::move(command)},
      {"stdin", r.StdIn ? JsonValue(Base64Encode(*r.StdIn)) : JsonValue()}};
}

JsonValue ToJson(const pub::ExecuteOnHostRequest& r) {
  JsonValue command = JsonValue::Object{{"timeout", Duration(r.Command.Timeout)},
                                        {"cmd", r.Command.Cmd},
                                        {"args", TextList(r.Command.Args)},
                                        {"envVars", TextMap(r.Command.EnvVars)}};
  return JsonValue::Object{{"command", std::move(command)},
                           {"stdOutFile", r.StdOutFile},
                           {"stdErrFile", r.StdErrFile}};
}

JsonValue ToJson(const pub::GetContextValueRequest& r) {
  return JsonValue::Object{{"jsonPath", r.JsonPath}, {"extraDefs", AnyMap(r.ExtraDefs)}};
}

JsonValue ToJson(const pub::ReadFromDeviceRequest& r) {
  return JsonValue::Object{{"deviceName", r.DeviceName}, {"command", r.Command}};
}

JsonValue ToJson(const pub::SendResultRequest& r) {
  const pub::TestResult& t = r.TestResult;
  auto typed = [](const auto& m) -> JsonValue {
    if (!m) return JsonValue();
    return JsonValue::Object{{"type", m->Type}, {"message", m->Message}};
  };
  JsonValue result = JsonValue::Object{
      {"testCategoryName", t.TestCategoryName},
      {"testCaseName", t.TestCaseName},
      {"failure", typed(t.Failure)},
      {"error", typed(t.Error)},
      {"skipped", t.Skipped ? JsonValue(JsonValue::Object{{"message", t.Skipped->Message}})
                            : JsonValue()},
      {"passed", t.Passed},
      {"duration", t.Duration ? JsonValue(*t.Duration) : JsonValue()}};
  return JsonValue::Object{{"testResult", std::move(result)}};
}

errors::Result<std::string> EncodeRequestBody(JsonValue request, std::string_view secret,
                                              std::string_view unique_id) {
  if (!request.IsObject()) throw std::invalid_argument("harness request body must be an object");
  JsonValue normalized = Normalize(request);
  JsonValue::Object body = normalized.AsObject();
  body.insert_or_assign("secret", JsonValue(ReplaceInvalid(secret)));
  body.insert_or_assign("uniqueId", JsonValue(ReplaceInvalid(unique_id)));
  return WriteJson(JsonValue(std::move(body)));
}

errors::Result<std::string> WriteJson(const JsonValue& value) {
  std::string out;
  if (auto err = Write(value, out)) return errors::Unexpected(err);
  return out;
}

errors::Error Decode(std::string_view body, ErrorMessageResponseWrapper& out) {
  dom::parser parser;
  auto doc = Parse(parser, body);
  if (!doc) return doc.error();
  const Field fields[] = {{"errorMessage", Text("errorMessage", out.ErrorMessage)}};
  return DecodeObject(*doc, "answer", fields);
}
errors::Error Decode(std::string_view body, CopyToDeviceResponseWrapper& out) {
  return DecodeEnvelope(body, out);
}
errors::Error Decode(std::string_view body, ExecuteOnDeviceResponseWrapper& out) {
  return DecodeEnvelope(body, out);
}
errors::Error Decode(std::string_view body, ExecuteOnHostResponseWrapper& out) {
  return DecodeEnvelope(body, out);
}
errors::Error Decode(std::string_view body, GetContextValueResponseWrapper& out) {
  return DecodeEnvelope(body, out);
}
errors::Error Decode(std::string_view body, PollForNotificationsResponseWrapper& out) {
  return DecodeEnvelope(body, out);
}
errors::Error Decode(std::string_view body, ReadFromDeviceResponseWrapper& out) {
  return DecodeEnvelope(body, out);
}
errors::Error Decode(std::string_view body, SendResultResponseWrapper& out) {
  return DecodeEnvelope(body, out);
}

errors::Result<std::string> DecodeJsonString(std::string_view json) {
  dom::parser parser;
  auto doc = Parse(parser, json);
  if (!doc) return errors::Unexpected(doc.error());
  std::string_view sv;
  if (doc->get(sv) != simdjson::SUCCESS) {
    return errors::Unexpected(errors::New("context value is not a JSON string"));
  }
  return std::string(sv);
}

std::string Base64Encode(std::string_view bytes) { return ::internal::base64::Encode(bytes); }

std::optional<std::string> Base64Decode(std::string_view text) {
  auto bytes = ::internal::base64::Decode(text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace xrbclient::internal::models
