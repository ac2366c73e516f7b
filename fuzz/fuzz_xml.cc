// Fuzzes the XML decoder: any document into a record with a member of every kind, and into
// a Query result. A document that decodes must build again, the built document must decode,
// and decoding and building it once more must give the same text (a stable round trip).
//
// fuzz-deps: private_protocol_xml_xmlutil private_protocol_xml_xmlutil_testdata
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  const std::string built = BuildStable(first);

  td::Everything second;
  if (auto err = xu::UnmarshalXML(qev::shape::Ref::Of(second), built, "")) {
    Fail("a built document does not decode", built, err.Text());
  }
  const std::string rebuilt = BuildStable(second);
  if (rebuilt != built) Fail("round trip is not stable", built, rebuilt);
  return 0;
}
