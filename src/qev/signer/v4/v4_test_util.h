// What the signer's tests share: the fixed signing time and key pair of the published test
// vectors, the vectors themselves, and bodies that cannot seek, fail to seek or are read
// through their interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qev/http/http.h"
#include "qev/signer/v4/v4.h"

namespace qev::signer::v4::testutil {

inline const Time kSignTime =
    std::chrono::sys_days{std::chrono::year{2015} / std::chrono::August / 30} +
    std::chrono::hours{12} + std::chrono::minutes{36};
inline constexpr const char* kAccessKey = "AKIDEXAMPLE";
inline constexpr const char* kSecretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

// NoSeek: an empty body that is no ReadSeeker.
class NoSeek : public qev::http::Reader {
 public:
  std::expected<size_t, std::string> Read(char*, size_t) override { return 0; }
};

// FailingSeek: a body whose every seek fails with "seek refused".
class FailingSeek : public qev::http::StringReader {
 public:
  FailingSeek() : StringReader("data") {}
  std::expected<int64_t, std::string> Seek(int64_t, int) override {
    return std::unexpected("seek refused");
  }
};

// SeekableCopy: a reader over bytes in memory that is not a StringReader, so that the signer
// reads it through its interface.
class SeekableCopy : public qev::http::StringReader {
 public:
  using StringReader::StringReader;
};

// The expected values below are the output of tools/sigv4_vectors.py, which works them out
// from the signing rules independently of this signer.
struct Vector {
  const char* name{};
  std::string method{};
  std::string url{};
  std::vector<std::pair<std::string, std::vector<std::string>>> headers{};
  std::optional<std::string> body{};
  std::string token{};
  std::optional<std::chrono::nanoseconds> expire{};  // presigned form when set
  std::string service{};
  bool unsigned_payload = false;
  bool disable_path_escaping = false;
  // Expected:
  std::string canonical_request{};
  std::string string_to_sign{};
  std::string signature{};
  std::string authorization{};  // header form
  std::string raw_query{};      // presigned form
};

inline std::vector<Vector> Vectors() {
  using namespace std::chrono_literals;
  return {
      {
          .name = "query with blanks and repeated keys",
          .method = "GET",
          .url = "https://thing.qz-north-1.example.test/things/a%20b"
                 "?b=2&a=y+z&a=x&c=%7e&d=&e&f;g=1&h=%zz",
          .headers = {{"User-Agent", {"test-agent/1.0"}}, {"X-Prvo-Trace-Id", {"Root=1"}}},
          .service = "iot",
          .canonical_request =
              "GET\n/things/a%2520b\na=x&a=y%20z&b=2&c=~&d=&e=\nhost:thing.qz-north-1.example."
              "test\nx-prv-date:20150830T123600Z\n\nhost;x-prv-date\ne3b0c44298fc1c149afbf4c8996f"
              "b92427ae41e4649b934ca495991b7852b855",
          .string_to_sign = "QEV4-HMAC-SHA256\n20150830T123600Z\n20150830/qz-north-1/iot/qev4_req"
                            "uest\n2f5479b3f6322a6860db66d890aef5e34131b5634d4591dc2ff22e06ca15"
                            "9937",
          .signature = "db3394f398a82b657bd5e6e84f89121391fabe64213ba082a42f6925741c62e0",
          .authorization =
              "QEV4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/qz-north-1/iot/qev4_request, "
              "SignedHeaders=host;x-prv-date, "
              "Signature=db3394f398a82b657bd5e6e84f89121391fabe64213ba082a42f6925741c62e0",
      },
      {
          .name = "repeated and untrimmed headers",
          .method = "POST",
          .url = "https://svc.qz-north-1.example.test:443",
          .headers = {{"Content-Type", {"application/json"}},
                      {"X-Prv-Target", {"Svc.CreateThing"}},
                      {"X-Multi", {"  first  ", "second   value"}},
                      {"X-Spaces", {"  a    b  c  "}},
                      {"X-Tab", {"a\tb  c"}}},
          .body = R"({"thing":"alpha","count":2})",
          .token = "SESSION+TOKEN/=",
          .service = "iot",
          .canonical_request =
              "POST\n/\n\ncontent-type:application/json\nhost:svc.qz-north-1.example.test\nx-mu"
              "lti:first,second value\nx-prv-date:20150830T123600Z\nx-prv-security-token:SESSIO"
              "N+TOKEN/=\nx-prv-target:Svc.CreateThing\nx-spaces:a b c\nx-tab:a\tb c\n\ncontent-"
              "type;host;x-multi;x-prv-date;x-prv-security-token;x-prv-target;x-spaces;x-tab\n502"
              "ce4fbdef188fa7b819b26f85b8079098633d846ca8be89880064a34d5b586",
          .string_to_sign = "QEV4-HMAC-SHA256\n20150830T123600Z\n20150830/qz-north-1/iot/qev4_req"
                            "uest\n7f5b3053a2d6ea53215761119117bde4f8235e73d0011771162f298105d6"
                            "b6a6",
          .signature = "3e245770f36d7b70ed3a8c7f99a47b8c884e33eadec3687ac4d208facc2be65f",
          .authorization =
              "QEV4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/qz-north-1/iot/qev4_request, "
              "SignedHeaders=content-type;host;x-multi;x-prv-date;x-prv-security-token;x-prv-tar"
              "get;x-spaces;x-tab, "
              "Signature=3e245770f36d7b70ed3a8c7f99a47b8c884e33eadec3687ac4d208facc2be65f",
      },
      {
          .name = "unsigned payload",
          .method = "PUT",
          .url = "https://store.qz-north-1.example.test/bucket/key%2Fpart",
          .headers = {{"Content-Type", {"text/plain"}}},
          .body = "hello",
          .service = "kelvane",
          .unsigned_payload = true,
          .canonical_request =
              "PUT\n/bucket/key%252Fpart\n\ncontent-type:text/plain\nhost:store.qz-north-1.exam"
              "ple.test\nx-prv-content-sha256:UNSIGNED-PAYLOAD\nx-prv-date:20150830T123600Z\n\nc"
              "ontent-type;host;x-prv-content-sha256;x-prv-date\nUNSIGNED-PAYLOAD",
          .string_to_sign = "QEV4-HMAC-SHA256\n20150830T123600Z\n20150830/qz-north-1/kelvane/qev4"
                            "_request\n66b751bcf0651750f8fbea8ed0a89f6016d257665f1967101290636a"
                            "161bd3b2",
          .signature = "a95562f152a9e5217354eca5e88da7b038c6f89c55312f93a12d0e0639bc28bb",
          .authorization =
              "QEV4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/qz-north-1/kelvane/qev4_request"
              ", SignedHeaders=content-type;host;x-prv-content-sha256;x-prv-date, "
              "Signature=a95562f152a9e5217354eca5e88da7b038c6f89c55312f93a12d0e0639bc28bb",
      },
      {
          .name = "presigned URL",
          .method = "GET",
          .url = "https://thing.qz-north-1.example.test/things/t1?x-id=GetThing",
          .headers = {{"Content-Type", {"application/json"}},
                      {"X-Prv-Target", {"Svc.GetThing"}},
                      {"X-Prv-Meta-Color", {"blue"}},
                      {"X-Prv-Grant-Full-Control", {"id=owner"}}},
          .token = "TOKEN/with+chars=",
          .expire = 90500ms,
          .service = "iot",
          .canonical_request =
              "GET\n/things/t1\nX-Prv-Algorithm=QEV4-HMAC-SHA256&X-Prv-Credential=AKIDEXAMPLE%2"
              "F20150830%2Fqz-north-1%2Fiot%2Fqev4_request&X-Prv-Date=20150830T123600Z&X-Prv-Exp"
              "ires=90&X-Prv-Security-Token=TOKEN%2Fwith%2Bchars%3D&X-Prv-SignedHeaders=content-"
              "type%3Bhost%3Bx-prv-grant-full-control%3Bx-prv-meta-color&X-Prv-Target=Svc.GetThi"
              "ng&x-id=GetThing\ncontent-type:application/json\nhost:thing.qz-north-1.example.te"
              "st\nx-prv-grant-full-control:id=owner\nx-prv-meta-color:blue\n\ncontent-type;host"
              ";x-prv-grant-full-control;x-prv-meta-color\ne3b0c44298fc1c149afbf4c8996fb92427ae4"
              "1e4649b934ca495991b7852b855",
          .string_to_sign = "QEV4-HMAC-SHA256\n20150830T123600Z\n20150830/qz-north-1/iot/qev4_req"
                            "uest\n6229593f150e5e82f5bb867d5d3e489fb0fdce8acfdcb80f775a00d833b4"
                            "06eb",
          .signature = "d6fe97f794831fef70a668a290a268a88c48d6e9c2f2f265d53cbbc96806d74e",
          .raw_query =
              "X-Prv-Algorithm=QEV4-HMAC-SHA256&X-Prv-Credential=AKIDEXAMPLE%2F20150830%2Fqz-nor"
              "th-1%2Fiot%2Fqev4_request&X-Prv-Date=20150830T123600Z&X-Prv-Expires=90&X-Prv-Secu"
              "rity-Token=TOKEN%2Fwith%2Bchars%3D&X-Prv-SignedHeaders=content-type%3Bhost%3Bx-pr"
              "v-grant-full-control%3Bx-prv-meta-color&X-Prv-Target=Svc.GetThing&x-id=GetThing&X"
              "-Prv-Signature=d6fe97f794831fef70a668a290a268a88c48d6e9c2f2f265d53cbbc96806d74e",
      },
      {
          .name = "presigned object-storage URL",
          .method = "GET",
          .url = "https://bucket.z5.qz-north-1.example.test/dir%2Ffile.txt",
          .expire = 3600s,
          .service = "z5",
          .disable_path_escaping = true,
          .canonical_request =
              "GET\n/dir%2Ffile.txt\nX-Prv-Algorithm=QEV4-HMAC-SHA256&X-Prv-Credential=AKIDEXAMP"
              "LE%2F20150830%2Fqz-north-1%2Fz5%2Fqev4_request&X-Prv-Date=20150830T123600Z&X-Prv-"
              "Expires=3600&X-Prv-SignedHeaders=host\nhost:bucket.z5.qz-north-1.example.test\n\n"
              "host\nUNSIGNED-PAYLOAD",
          .string_to_sign = "QEV4-HMAC-SHA256\n20150830T123600Z\n20150830/qz-north-1/z5/qev4_requ"
                            "est\n55d8e847b627f2a88459372511564223caaac8f76bcee71c9471ca06978a6"
                            "b99",
          .signature = "3a8404574a5165804eac4d92197faf011a84575509f06a64ea1bb04bf65331cb",
          .raw_query = "X-Prv-Algorithm=QEV4-HMAC-SHA256&X-Prv-Credential=AKIDEXAMPLE%2F20150830%"
                       "2Fqz-north-1%2Fz5%2Fqev4_request&X-Prv-Date=20150830T123600Z&X-Prv-Expi"
                       "res=3600&X-Prv-SignedHeaders=host&X-Prv-Signature=3a8404574a5165804eac4"
                       "d92197faf011a84575509f06a64ea1bb04bf65331cb",
      },
  };
}

}  // namespace qev::signer::v4::testutil
