// Fuzzes the INI reader of the shared configuration and credentials files: any text, read from
// a stream and from memory, must give the same sections or the same error. Every value's
// accessors run, and a value's text form agrees with its kind. The sections are written again
// in a plain form (names and keys of simple characters, values quoted) and must read back to
// the same values.
//
// fuzz-deps: internal_ini internal_asciicase
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "internal/asciicase/asciicase.h"
#include "internal/ini/ini.h"

namespace {

namespace ini = internal::ini;

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b = {}) {
  std::fprintf(stderr, "%s\n--- first:\n%s\n--- second:\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

std::string Dump(const ini::Sections& s) {
  std::string out;
  for (const std::string& name : s.List()) {
    const ini::Section* sec = s.GetSection(name);
    if (sec == nullptr) Fail("a listed section is missing", name);
    out += "[" + name + "]\n";
    for (const auto& [key, v] : sec->values) {
      out += key + "=<" + ini::EncodeUTF8(v.raw) + "> " + std::to_string(v.Type) + "\n";
    }
  }
  return out;
}

bool Simple(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!::internal::asciicase::IsAlnum(c) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

// Quotable: a value the plain form can carry in double quotes (no backslash, whose escapes
// the reader reads with a carry-over of its own, and no control character).
bool Quotable(std::string_view s) {
  for (unsigned char c : s) {
    if (c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

void CheckValues(const ini::Sections& s) {
  for (const auto& [name, sec] : s.container) {
    for (const auto& [key, v] : sec.values) {
      (void)sec.Bool(key);
      (void)sec.Int(key);
      (void)sec.Float64(key);
      (void)v.String();
      const auto [type, present] = sec.ValueType(key);
      if (!present || type != v.Type || !sec.Has(key)) Fail("a key reads as absent", key);
      const std::string raw = ini::EncodeUTF8(v.raw);
      if (v.Type == ini::StringType && v.str != raw) Fail("a plain value's text", v.str, raw);
      if (v.Type == ini::QuotedStringType &&
          (raw.size() < 2 || raw.front() != '"' || raw.back() != '"' ||
           v.str != raw.substr(1, raw.size() - 2))) {
        Fail("a quoted value's text", v.str, raw);
      }
    }
  }
}

void RoundTrip(const ini::Sections& s) {
  std::string text;
  for (const auto& [name, sec] : s.container) {
    if (!Simple(name)) continue;
    text += "[" + name + "]\n";
    for (const auto& [key, v] : sec.values) {
      const std::string value = sec.String(key);
      if (!Simple(key) || !Quotable(value)) continue;
      text += key + " = \"";
      for (char c : value) {
        if (c == '"') text += '\\';
        text += c;
      }
      text += "\"\n";
    }
  }
  auto again = ini::Parse(std::string_view(text));
  if (!again) Fail("the plain form does not read", text, again.error().Text());
  for (const auto& [name, sec] : s.container) {
    if (!Simple(name)) continue;
    const ini::Section* back = again->GetSection(name);
    if (back == nullptr) Fail("a section is lost", text, name);
    for (const auto& [key, v] : sec.values) {
      const std::string value = sec.String(key);
      if (!Simple(key) || !Quotable(value)) continue;
      if (back->String(key) != value) Fail("a value reads back otherwise", text, back->String(key));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string doc(reinterpret_cast<const char*>(data), size);
  auto from_memory = ini::Parse(std::string_view(doc));
  std::istringstream in(doc);
  auto from_stream = ini::Parse(in);
  if (from_memory.has_value() != from_stream.has_value()) {
    Fail("stream and memory disagree", from_memory ? "ok" : from_memory.error().Text(),
         from_stream ? "ok" : from_stream.error().Text());
  }
  if (!from_memory) {
    if (from_memory.error().Text() != from_stream.error().Text()) {
      Fail("stream and memory fail otherwise", from_memory.error().Text(),
           from_stream.error().Text());
    }
    return 0;
  }
  const std::string dump = Dump(*from_memory);
  if (dump != Dump(*from_stream)) Fail("stream and memory disagree", dump, Dump(*from_stream));
  CheckValues(*from_memory);
  RoundTrip(*from_memory);
  return 0;
}
