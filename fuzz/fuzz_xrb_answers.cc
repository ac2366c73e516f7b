// Fuzzes the harness client's answer readers: any body as every answer envelope (with its
// data record), as a JSON string and as base64 text. An envelope that reads is written again
// (texts through the client's own JSON writer, integers exactly) and must read back to the
// same record; its error message must agree with what the bare error-message reader finds.
// A JSON string and base64 text that read must survive their writers.
//
// fuzz-deps: xrbclient_internal_models
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "xrbclient/internal/models/models.h"

namespace {

namespace im = xrbclient::internal::models;
namespace pub = xrbclient::models;

// Aborting is what makes the fuzzer record the input as a crash. Both texts print through "%s", so
// the output of a text holding a NUL byte stops there.
[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b = {}) {
  std::fprintf(stderr, "%s\n--- first:\n%s\n--- second:\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

// The result carries its own quotes, so callers splice it straight into a document. A text the
// writer refuses ends the run, which means any string that was decoded must also be writable.
std::string Str(const std::string& s) {
  auto text = im::WriteJson(pub::JsonValue(s));
  if (!text) Fail("a text does not write", s, text.error().Text());
  return *text;
}
std::string B64(const std::string& s) { return Str(im::Base64Encode(s)); }
std::string Bool(bool b) { return b ? "true" : "false"; }
// The size test places the commas: out is just "[" (size 1) before the first element and longer
// after it, since even an empty string adds two quotes. An empty list gives "[]", and a, b give
// ["a","b"].
std::string List(const std::vector<std::string>& l) {
  std::string out = "[";
  for (const auto& s : l) out += (out.size() > 1 ? "," : "") + Str(s);
  return out + "]";
}

// Envelope picks among these overloads by the type of the wrapper's data record, so a new wrapper
// type needs an overload here. A record without members is still written as an object, which keeps
// it apart from null.
std::string Data(const pub::CopyToDeviceResponse&) { return "{}"; }
std::string Data(const pub::SendResultResponse&) { return "{}"; }
// The output streams are written as base64 and the exit code as plain decimal digits, so no value
// passes through a floating-point number.
std::string Data(const pub::ExecuteOnDeviceResponse& r) {
  return "{\"stdout\":" + B64(r.StdOut) + ",\"stderr\":" + B64(r.StdErr) +
         ",\"exitCode\":" + std::to_string(r.ExitCode) + ",\"timedOut\":" + Bool(r.TimedOut) + "}";
}
std::string Data(const pub::ExecuteOnHostResponse& r) {
  return "{\"exitCode\":" + std::to_string(r.ExitCode) + ",\"timedOut\":" + Bool(r.TimedOut) +
         ",\"stdOutFile\":" + Str(r.StdOutFile) + ",\"stdErrFile\":" + Str(r.StdErrFile) + "}";
}
std::string Data(const pub::GetContextValueResponse& r) {
  return "{\"value\":" + B64(r.Value) + ",\"encounteredJsonPaths\":" +
         List(r.EncounteredJsonPaths) + ",\"unresolvedJsonPaths\":" + List(r.UnresolvedJsonPaths) +
         "}";
}
std::string Data(const pub::PollForNotificationsResponse& r) {
  return "{\"cancellationRequested\":" + Bool(r.CancellationRequested) + "}";
}
std::string Data(const pub::ReadFromDeviceResponse& r) {
  return "{\"bytes\":" + B64(r.Bytes) + ",\"eof\":" + Bool(r.Eof) + "}";
}

// W needs an ErrorMessage, and a Data that can be tested, dereferenced and compared; name only
// labels failures.
template <class W>
void Envelope(std::string_view body, const char* name) {
  W first;
  // Decode returns an error, so a true result means the body did not read. That is an ordinary
  // outcome for fuzzed input and ends only this envelope's check.
  if (im::Decode(body, first)) return;
  im::ErrorMessageResponseWrapper bare;
  if (auto err = im::Decode(body, bare)) Fail(name, "the bare error message does not read", err.Text());
  if (bare.ErrorMessage != first.ErrorMessage) Fail(name, bare.ErrorMessage, first.ErrorMessage);

  std::string text = "{\"errorMessage\":" + Str(first.ErrorMessage);
  // An absent record is written as null and must come back absent, not as a record of default
  // values.
  text += ",\"data\":" + (first.Data ? Data(*first.Data) : std::string("null")) + "}";
  W second;
  if (auto err = im::Decode(text, second)) Fail(name, text, "does not read: " + err.Text());
  if (second.ErrorMessage != first.ErrorMessage || second.Data != first.Data) {
    Fail(name, "the written answer reads back otherwise", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  Envelope<im::CopyToDeviceResponseWrapper>(body, "copyToDevice");
  Envelope<im::ExecuteOnDeviceResponseWrapper>(body, "executeOnDevice");
  Envelope<im::ExecuteOnHostResponseWrapper>(body, "executeOnHost");
  Envelope<im::GetContextValueResponseWrapper>(body, "getContextValue");
  Envelope<im::PollForNotificationsResponseWrapper>(body, "pollForNotifications");
  Envelope<im::ReadFromDeviceResponseWrapper>(body, "readFromDevice");
  Envelope<im::SendResultResponseWrapper>(body, "sendResult");

  // Unlike Decode, these readers return a result that is true on success.
  if (auto s = im::DecodeJsonString(body)) {
    auto back = im::DecodeJsonString(Str(*s));
    if (!back || *back != *s) Fail("a JSON string does not survive its writer", *s, Str(*s));
  }
  if (auto b = im::Base64Decode(body)) {
    // Decoded bytes are compared, not texts, so body may differ from the re-encoded form.
    auto back = im::Base64Decode(im::Base64Encode(*b));
    if (!back || *back != *b) Fail("base64 does not survive its writer", body);
  }
  return 0;
}
