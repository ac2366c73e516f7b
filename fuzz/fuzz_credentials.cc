// Fuzzes the answers the credential sources read. The input is a status byte and up to two
// answers separated by a NUL byte:
//   - the whole input as the credential process's output, which must survive being written
//     again; as a sign-in token cache file (session record: its JSON form must be stable; and
//     legacy record) and as an RFC 3339 time, whose text form must read back to the instant;
//   - the container-credentials answer (status, first answer as body) through the provider,
//     over an HTTP client that answers in memory;
//   - the instance-metadata answers: the role list (first answer) and the role's credentials,
//     identity document and IAM information (second answer), through the metadata client and
//     the instance role provider.
// Every failure must be an SDK error (the container source's always with its own code); a
// success must come from a success status and, for the instance role, read the role listed
// first.
//
// fuzz-deps: qev_defaults qev_credentials_processcreds qev_credentials_ssocreds qev_credentials_endpointcreds qev_credentials_vq7rolecreds qev_vq7metadata private_protocol_json_jsonutil qev qev_http qev_qeverr qev_request
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "private/protocol/json/jsonutil/jsonutil.h"
#include "qev/config.h"
#include "qev/credentials/endpointcreds/provider.h"
#include "qev/credentials/processcreds/provider.h"
#include "qev/credentials/ssocreds/sso_cached_token.h"
#include "qev/credentials/vq7rolecreds/vq7rolecreds.h"
#include "qev/http/http.h"
#include "qev/qeverr/qeverr.h"
#include "qev/defaults/defaults.h"
#include "qev/request/handlers.h"
#include "qev/vq7metadata/vq7metadata.h"

namespace {

namespace pc = qev::credentials::processcreds;
namespace sso = qev::credentials::ssocreds;

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b = {}) {
  std::fprintf(stderr, "%s\n--- first:\n%s\n--- second:\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

std::string Code(const errors::Error& err) {
  if (const auto* e = err.As<qev::qeverr::Error>()) return std::string(e->Code());
  return "";
}

void ProcessOutput(std::string_view out) {
  auto first = pc::ParseCredentialProcessResponse(out);
  if (!first) return;
  std::string text = "{\"Version\":" + std::to_string(first->Version);
  const auto add = [&](const char* key, const std::string& v) {
    text += fmt::format(",\"{}\":", key);
    protocol::json::jsonutil::AppendString(text, v);
  };
  add("AccessKeyId", first->AccessKeyID);
  add("SecretAccessKey", first->SecretAccessKey);
  add("SessionToken", first->SessionToken);
  text += "}";
  auto second = pc::ParseCredentialProcessResponse(text);
  if (!second) Fail("a written process output does not parse", text, second.error().Text());
  if (second->Version != first->Version || second->AccessKeyID != first->AccessKeyID ||
      second->SecretAccessKey != first->SecretAccessKey ||
      second->SessionToken != first->SessionToken) {
    Fail("a written process output parses otherwise", text);
  }
}

void TokenFile(std::string_view text) {
  (void)sso::unmarshalLegacyToken(text);
  sso::cachedToken first;
  if (sso::UnmarshalJSON(first, text)) return;
  auto written = sso::MarshalJSON(first);
  if (!written) return;  // an unknown key that repeats a known one is refused
  sso::cachedToken second;
  if (auto err = sso::UnmarshalJSON(second, *written)) {
    Fail("a written token file does not read", *written, err.Text());
  }
  auto again = sso::MarshalJSON(second);
  if (!again || *again != *written) Fail("token file round trip is not stable", *written,
                                         again ? *again : again.error().Text());

  if (auto t = sso::parseRFC3339(text)) {
    const std::string form = sso::formatRFC3339(*t);
    auto back = sso::parseRFC3339(form);
    if (!back) Fail("a formatted time does not parse", form, back.error().Text());
    if (back->UnixSeconds() != t->UnixSeconds() || back->Offset() != t->Offset()) {
      Fail("a formatted time parses to another instant", form);
    }
  }
}

// AnswerClient: answers every request in memory; a PUT (the metadata token) with a token,
// the first GET with `first`, every later GET with `second`.
class AnswerClient : public qev::http::Client {
 public:
  AnswerClient(int status, std::string first, std::string second)
      : status_(status), first_(std::move(first)), second_(std::move(second)) {}

  std::expected<qev::http::Response, qev::http::TransportError> Do(
      qev::http::Request& req) override {
    qev::http::Response resp;
    resp.status_code = status_;
    if (req.method == "PUT") {
      resp.status_code = 200;
      resp.header.Set("X-Qev-Vq7-Metadata-Token-Ttl-Seconds", "21600");
      resp.body = std::make_shared<qev::http::StringReader>("token");
      return resp;
    }
    paths.push_back(req.url.path);
    resp.body = std::make_shared<qev::http::StringReader>(paths.size() == 1 ? first_ : second_);
    return resp;
  }

  std::vector<std::string> paths;

 private:
  int status_;
  std::string first_, second_;
};

qev::Config ConfigWith(std::shared_ptr<qev::http::Client> client) {
  qev::Config cfg;
  cfg.HTTPClient = std::move(client);
  cfg.MaxRetries = 0;
  return cfg;
}

void ContainerAnswer(int status, const std::string& body) {
  auto client = std::make_shared<AnswerClient>(status, body, body);
  auto p = qev::credentials::endpointcreds::NewProviderClient(
      ConfigWith(client), qev::defaults::Handlers(), "http://169.254.170.2/creds");
  auto [value, err] = p->Retrieve();
  if (value.ProviderName != qev::credentials::endpointcreds::ProviderName) {
    Fail("container credentials without the provider name", value.ProviderName);
  }
  if (err) {
    if (Code(err) != "CredentialsEndpointError") Fail("container credentials error", err.Text());
    return;
  }
  if (status / 100 != 2) Fail("container credentials from a failure status", std::to_string(status));
}

// CleanPath: `p` with repeated slashes collapsed, "." pieces dropped, ".." pieces taking off
// the piece before them (never above the root of a rooted path) and no final slash; "." for
// an empty relative result.
std::string CleanPath(const std::string& p) {
  const bool rooted = !p.empty() && p[0] == '/';
  std::vector<std::string> kept;
  std::size_t leading_up = 0;  // ".." pieces a relative path keeps at its front
  for (std::size_t at = 0; at <= p.size();) {
    const std::size_t end = std::min(p.find('/', at), p.size());
    const std::string piece = p.substr(at, end - at);
    at = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!kept.empty()) {
        kept.pop_back();
      } else if (!rooted) {
        ++leading_up;
      }
      continue;
    }
    kept.push_back(piece);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < leading_up; ++i) out += i == 0 ? ".." : "/..";
  for (const std::string& piece : kept) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += piece;
  }
  return out.empty() ? "." : out;
}

// JoinPath: the two pieces joined by a slash and cleaned, with the final slash of the second
// kept unless the result is the root.
std::string JoinPath(const std::string& a, const std::string& b) {
  std::string out = CleanPath(a + "/" + b);
  if (b.ends_with('/') && out != "/") out += '/';
  return out;
}

void MetadataAnswers(int status, const std::string& list, const std::string& record) {
  {
    auto client = std::make_shared<AnswerClient>(status, list, record);
    auto md = qev::vq7metadata::NewClient(ConfigWith(client), qev::defaults::Handlers(),
                                         "http://169.254.169.254", "");
    qev::credentials::vq7rolecreds::VQ7RoleProvider provider(md);
    auto [value, err] = provider.Retrieve();
    if (value.ProviderName != qev::credentials::vq7rolecreds::ProviderName) {
      Fail("instance role credentials without the provider name", value.ProviderName);
    }
    if (!err) {
      // The role asked for is the list's first line.
      if (client->paths.size() != 2) Fail("instance role: not two reads", std::to_string(client->paths.size()));
      // A carriage return is dropped only before a newline: a lone final "\r" stays in the name.
      const std::size_t nl = list.find('\n');
      std::string role = list.substr(0, nl);
      if (nl != std::string::npos && !role.empty() && role.back() == '\r') role.pop_back();
      // A name of other characters than an instance role's ("?", "#", "%", ...) reaches the
      // request's URL as the operation path does, query and escapes included. A name of the
      // role's characters is joined as a path piece: "." and ".." resolve like any other.
      const bool plain = role.find_first_not_of(
                             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                             "+=,.@_-") == std::string::npos;
      const std::string want =
          JoinPath("/latest/meta-data", JoinPath("iam/security-credentials/", role));
      if (plain && client->paths[1] != want) {
        Fail("instance role: another role", client->paths[1], want);
      }
    } else if (err.As<qev::qeverr::Error>() == nullptr) {
      // A record whose Code is not "Success" gives its own Code and Message, which may be
      // empty; every other failure has a code of the provider's.
      Fail("instance role error of another kind", err.Text());
    }
  }
  auto client = std::make_shared<AnswerClient>(status, record, record);
  auto md = qev::vq7metadata::NewClient(ConfigWith(client), qev::defaults::Handlers(),
                                       "http://169.254.169.254", "");
  (void)md->GetInstanceIdentityDocument();
  auto info = md->IAMInfo();
  if (info && info->Code != "Success") Fail("IAM info accepted without success", info->Code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  ProcessOutput(all);
  TokenFile(all);

  static constexpr int kStatus[] = {200, 200, 200, 200, 204, 400, 401, 403, 404, 405, 500, 503};
  if (size == 0) return 0;
  const int status = kStatus[data[0] % (sizeof kStatus / sizeof kStatus[0])];
  const std::string rest = all.substr(1);
  const std::size_t nul = rest.find('\0');
  const std::string first = rest.substr(0, nul);
  const std::string second = nul == std::string::npos ? rest : rest.substr(nul + 1);
  ContainerAnswer(status, first);
  MetadataAnswers(status, first, second);
  return 0;
}
