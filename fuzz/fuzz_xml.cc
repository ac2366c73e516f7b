// Fuzzes the XML decoder: any document into a record with a member of every kind, and into
// a Query result. A document that decodes must build again, the built document must decode,
// and decoding and building it once more must give the same text (a stable round trip), but
// for what the round trip cannot carry:
//   - the attribute member is written as the attribute "attr" with no namespace, which the
//     attribute lookup sees as ":attr", so it reads back only from an element "attr" and is
//     lost on the way round;
//   - a timestamp written with a four-digit year (iso8601, rfc822) whose year has no such
//     form (below 0 or above 9999, reachable through a zone offset) is left out.
//
// fuzz-deps: private_protocol_xml_xmlutil private_protocol_xml_xmlutil_testdata
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "private/protocol/xml/xmlutil/testdata/records.h"
#include "private/protocol/xml/xmlutil/xmlutil.h"

namespace {

namespace xu = protocol::xml::xmlutil;
namespace td = protocol::xml::xmlutil::testdata;

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b = {}) {
  std::fprintf(stderr, "%s\n--- first:\n%s\n--- second:\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

// FourDigitYear: a timestamp whose year the four-digit layouts can write.
bool FourDigitYear(const std::optional<qev::shape::Time>& t) {
  if (!t) return true;
  const int64_t y = t->Utc().Civil().year;
  return y >= 0 && y <= 9999;
}

std::string BuildStable(td::Everything& e) {
  if (!e.Token) e.Token = "t";  // a fresh token per build would differ between rounds
  std::string out;
  if (auto err = xu::BuildXML(qev::shape::Value::Of(e), out)) Fail("build failed", err.Text());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);

  td::AssumeRoleOutput result;
  (void)xu::UnmarshalXML(qev::shape::Ref::Of(result), doc, "AssumeRoleResult");

  td::Everything first;
  if (xu::UnmarshalXML(qev::shape::Ref::Of(first), doc, "")) return 0;
  if (!FourDigitYear(first.When)) first.When.reset();
  if (!FourDigitYear(first.WhenHttp)) first.WhenHttp.reset();
  const std::string built = BuildStable(first);

  td::Everything second;
  if (auto err = xu::UnmarshalXML(qev::shape::Ref::Of(second), built, "")) {
    Fail("a built document does not decode", built, err.Text());
  }
  // The attribute member does not come back (see above); the rest must be as built.
  first.Attribute.reset();
  const std::string want = BuildStable(first);
  const std::string rebuilt = BuildStable(second);
  if (rebuilt != want) Fail("round trip is not stable", want, rebuilt);
  return 0;
}
