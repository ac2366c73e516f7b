/*
 * Serves fake cloud services behind a local HTTPS proxy, holding all their resources in memory.
 * Each request goes through Handle, which takes the service from the signature's scope, lets Route
 * name the operation, checks the signature, applies the configured faults and then runs the
 * service's handler. One mutex guards the resource maps, counters and call log; handlers run with
 * it held and so must not take it. Deployed components and published messages are written to a
 * mailbox folder, which SyncMailbox brings into line with the maps. Only the shared thing group
 * outlives a run, through the state file.
 */
#include "cloud_standin/standin.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "buildConfigurations/buildConfigurations.h"
#include "cloud_standin/internal.h"
#include "e2eUtils/qevUtils/common/common.h"
#include "internal/asciicase/asciicase.h"
#include "internal/digest/digest.h"
#include "internal/percent/percent.h"
#include "loopback/sigv4_check.h"
#include "qev/endpoints/endpoints.h"
#include "qevutils/sigvApi/sigvApi.h"

namespace testing::cloud_standin {
namespace internal {

// A '+' means a blank only in form bodies; in paths and URL queries callers pass false and it
// stays a plus.
std::string PercentDecode(std::string_view s, bool plus_is_blank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char byte = 0;
    if (s[i] == '+' && plus_is_blank) {
      out += ' ';
    } else if (s[i] == '%' && ::internal::percent::DecodeEscape(s, i, byte)) {
      // A "%" without two hex digits after it stays as it is.
      out += byte;
      // Together with the loop's own step this skips the three characters of the escape, so
      // "a%2Fb" becomes "a/b".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The text is cut at '&' and '=' before anything is decoded, so an escaped %26 or %3D stays part
// of its name or value.
std::map<std::string, std::string> DecodeForm(std::string_view s, bool plus_is_blank) {
  std::map<std::string, std::string> out;
  while (!s.empty()) {
    auto amp = s.find('&');
    std::string_view pair = s.substr(0, amp);
    s = amp == std::string_view::npos ? std::string_view() : s.substr(amp + 1);
    // Doubled or trailing separators, as in "a=1&&b=2", add no empty name.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string name = PercentDecode(pair.substr(0, eq), plus_is_blank);
    std::string value =
        eq == std::string_view::npos ? "" : PercentDecode(pair.substr(eq + 1), plus_is_blank);
    // A name given twice keeps its last value; a name without '=' gets an empty one.
    out[name] = value;
  }
  return out;
}

// Line ends are dropped first, because the decoder needs whole groups of four characters.
// Malformed text throws a ServiceError, which reaches the client as a 400.
std::string Base64Decode(std::string_view s) {
  std::string clean;
  for (char ch : s) {
    if (ch != '\n' && ch != '\r') clean += ch;
  }
  if (clean.size() % 4 != 0) throw ServiceError{400, "SerializationException", "bad base64"};
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) throw ServiceError{400, "SerializationException", "bad base64"};
  // EVP_DecodeBlock counts padding as zero bytes, which have to be cut off again: "QQ==" decodes
  // to 3 bytes, 2 of them padding, and leaves "A".
  size_t pad = 0;
  if (!clean.empty() && clean.back() == '=') pad = clean.size() >= 2 && clean[clean.size() - 2] == '=' ? 2 : 1;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string Base64Encode(std::string_view s) {
  // Every 3 bytes begun take 4 characters: 1 byte gives (1+2)/3*4 = 4, and 4 bytes give 8. The NUL
  // that EVP_EncodeBlock adds falls on the string's own terminator.
  std::string out((s.size() + 2) / 3 * 4, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  return out;
}

// The input is read once, character by character, so the '&' of an entity written here is not
// escaped again.
std::string XmlEscape(std::string_view s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += ch;
    }
  }
  return out;
}

std::string Sha256(std::string_view s) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  // The digest is 32 raw bytes and may hold zeros, so the length is passed rather than found by a
  // NUL.
  return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

std::string Sha256Hex(std::string_view s) { return ::internal::digest::Hex(Sha256(s)); }

std::string Iso8601Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // The time is broken down in UTC, which the literal Z in the format promises.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Decides whether a name may be one part of a mailbox path. Slashes, the empty name, "." and ".."
// are refused, so a name can neither add a folder level nor climb out of one.
bool PlainName(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  return std::all_of(s.begin(), s.end(), [](char ch) {
    return ::internal::asciicase::IsAlnum(ch) || ch == '.' || ch == '_' || ch == '-';
  });
}

// An empty body counts as an empty object, so callers can look for fields straight away; arrays
// and bare values are refused for the same reason.
Json BodyJson(const Call& c) {
  if (c.req.body.empty()) return Json::object();
  Json j = Json::parse(c.req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    throw ServiceError{400, "SerializationException", "the request body is no JSON object"};
  }
  return j;
}

// A missing field and one that is no string both read as "", so callers test for emptiness and
// cannot tell the two apart.
std::string Text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace internal

using internal::Call;
using internal::Json;
using internal::ServiceError;

namespace {

// ServiceOfSigningName: the stand-in's service for a signing name ("" for none).
std::string ServiceOfSigningName(const std::string& name, const Options& o) {
  // The fixed names are tried before the configured backend name.
  for (const char* s : {"iot", "iam", "zephyl", "quillmarsh", "iotdata"}) {
    if (name == s) return s;
  }
  return name == o.backend_signing_name ? "backend" : "";
}

struct Route {
  const char* method;
  // The service's name and one blank come before the path; CloudStandin::Impl::Route cuts the
  // pattern at that blank.
  const char* pattern;  // "/things/{}" : "{}" is one label
  const char* operation;
};

// The rows are tried from the top and the first fit wins, so a new row with a fixed segment must
// stand above any row of the same service and method whose "{}" would also take that segment.
constexpr Route kRoutes[] = {
    {"PUT", "iot /thing-groups/addThingToThingGroup", "AddThingToThingGroup"},
    {"PUT", "iot /thing-groups/removeThingFromThingGroup", "RemoveThingFromThingGroup"},
    {"GET", "iot /thing-groups/{}", "DescribeThingGroup"},
    {"POST", "iot /thing-groups/{}", "CreateThingGroup"},
    {"DELETE", "iot /thing-groups/{}", "DeleteThingGroup"},
    {"PUT", "iot /target-policies/{}", "AttachPolicy"},
    {"POST", "iot /target-policies/{}", "DetachPolicy"},
    {"GET", "iot /policies/{}", "GetPolicy"},
    {"POST", "iot /policies/{}", "CreatePolicy"},
    {"DELETE", "iot /policies/{}", "DeletePolicy"},
    {"POST", "iot /role-aliases/{}", "CreateRoleAlias"},
    {"GET", "iot /role-aliases/{}", "DescribeRoleAlias"},
    {"DELETE", "iot /role-aliases/{}", "DeleteRoleAlias"},
    {"PUT", "iot /certificates/{}", "UpdateCertificate"},
    {"DELETE", "iot /certificates/{}", "DeleteCertificate"},
    {"POST", "iot /keys-and-certificate", "CreateKeysAndCertificate"},
    {"POST", "iot /things/{}", "CreateThing"},
    {"GET", "iot /things/{}", "DescribeThing"},
    {"DELETE", "iot /things/{}", "DeleteThing"},
    {"PUT", "iot /things/{}/principals", "AttachThingPrincipal"},
    {"DELETE", "iot /things/{}/principals", "DetachThingPrincipal"},
    {"GET", "iot /endpoint", "DescribeEndpoint"},
    {"POST", "zephyl /2015-03-31/functions", "CreateFunction"},
    {"GET", "zephyl /2015-03-31/functions/{}", "GetFunction"},
    {"DELETE", "zephyl /2015-03-31/functions/{}", "DeleteFunction"},
    {"POST", "zephyl /2015-03-31/functions/{}/versions", "PublishVersion"},
    {"PUT", "zephyl /2015-03-31/functions/{}/code", "UpdateFunctionCode"},
    {"POST", "quillmarsh /quillmarsh/v2/deployments/{}/cancel", "CancelDeployment"},
    {"POST", "quillmarsh /quillmarsh/v2/createComponentVersion", "CreateComponentVersion"},
    {"POST", "quillmarsh /quillmarsh/v2/deployments", "CreateDeployment"},
    {"GET", "quillmarsh /quillmarsh/v2/deployments/{}", "GetDeployment"},
    {"DELETE", "quillmarsh /quillmarsh/v2/components/{}", "DeleteComponent"},
    {"GET", "quillmarsh /quillmarsh/v2/components/{}/metadata", "DescribeComponent"},
    {"GET", "quillmarsh /quillmarsh/v2/components/{}/versions", "ListComponentVersions"},
    {"GET", "quillmarsh /quillmarsh/v2/components", "ListComponents"},
    {"DELETE", "quillmarsh /quillmarsh/v2/coreDevices/{}", "DeleteCoreDevice"},
    {"POST", "iotdata /topics/{}", "Publish"},
};

// Gives at least one part, and keeps empty ones: "/things/a" splits into "", "things" and "a".
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    auto pos = s.find(sep, start);
    out.push_back(s.substr(start, pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + 1;
  }
}

// MatchPath: whether the raw path fits the pattern; the labels, decoded, go to `labels`.
bool MatchPath(std::string_view pattern, std::string_view path, std::vector<std::string>& labels) {
  // Splitting comes before decoding, so a label with an escaped slash, such as a topic or a qrn,
  // stays one segment.
  auto want = Split(pattern, '/');
  auto got = Split(path, '/');
  // An extra or trailing slash adds a segment and so makes the path not fit.
  if (want.size() != got.size()) return false;
  std::vector<std::string> found;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "{}") {
      if (got[i].empty()) return false;
      found.push_back(internal::PercentDecode(got[i], false));
    } else if (want[i] != got[i]) {
      return false;
    }
  }
  // The caller's labels are replaced only on a full fit, so a row that fails halfway leaves
  // nothing behind.
  labels = std::move(found);
  return true;
}

// Such a service takes its parameters as a form in the body and answers in XML; the others answer
// in JSON.
bool IsQuery(const std::string& service) { return service == "iam"; }

// ThrottleError / ServerError: the fault answers of a service.
ServiceError ThrottleError(const std::string& service) {
  // This service reports throttling with status 400, so a client has to go by the code, not the
  // status.
  if (service == "iam") return {400, "Throttling", "Rate exceeded"};
  if (service == "zephyl") return {429, "TooManyRequestsException", "Rate exceeded"};
  return {429, "ThrottlingException", "Rate exceeded"};
}

ServiceError ServerError(const std::string& service, int status) {
  const bool busy = status == 503;
  if (service == "iam") return {status, busy ? "ServiceUnavailable" : "ServiceFailure", "fault"};
  // One code serves both 500 and 503 here; the other services have a separate code for 503.
  if (service == "zephyl") return {status, "ServiceException", "fault"};
  if (service == "quillmarsh") {
    return {status, busy ? "ServiceUnavailableException" : "InternalServerException", "fault"};
  }
  return {status, busy ? "ServiceUnavailableException" : "InternalFailureException", "fault"};
}

// Writes an error in the form the service's clients expect. An empty service, used before the
// service is known, gets the JSON form.
void WriteError(const std::string& service, const std::string& request_id,
                const ServiceError& e, httplib::Response& res) {
  res.status = e.status;
  if (IsQuery(service)) {
    // A 5xx is blamed on the receiver and anything lower on the sender, so a throttled call with
    // status 400 reads as "Sender".
    const char* type = e.status >= 500 ? "Receiver" : "Sender";
    res.set_content("<ErrorResponse><Error><Type>" + std::string(type) + "</Type><Code>" +
                        internal::XmlEscape(e.code) + "</Code><Message>" +
                        internal::XmlEscape(e.message) + "</Message></Error><RequestId>" +
                        request_id + "</RequestId></ErrorResponse>",
                    "text/xml");
    return;
  }
  // The error code travels in this header; backend answers carry the message only.
  if (service != "backend") res.set_header("X-Prvo-Errortype", e.code);
  res.set_content(Json{{"message", e.message}}.dump(), "application/json");
}

// ScopeOf: the region and signing name of a header signature's scope ("" when there is none).
std::pair<std::string, std::string> ScopeOf(const std::string& authorization) {
  // The scope is key, eight digits, region, signing name and a fixed ending; a scope with
  // us-test-1 and iot gives that pair. The expression is static so that it is built once, not for
  // every request.
  static const std::regex kScope(R"(Credential=[^/]+/\d{8}/([^/]+)/([^/]+)/qev4_request)");
  std::smatch m;
  if (!std::regex_search(authorization, m, kScope)) return {};
  return {m[1].str(), m[2].str()};
}

void AtomicWrite(const std::filesystem::path& path, const std::string& content) {
  // The temporary name is hidden, so that a reader listing the folder never takes it up.
  std::filesystem::create_directories(path.parent_path());
  // The temporary file lies in the target's own folder, so the rename stays within one file system
  // and a reader sees the old content or the new, not a part. "a.msg" is first written as
  // ".a.msg.tmp".
  const auto tmp = path.parent_path() / ("." + path.filename().string() + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  // The block above has closed the stream by now, so the content is flushed before the file gets
  // its final name. A failed rename throws.
  std::filesystem::rename(tmp, path);
}

}  // namespace

// Fills the empty options with defaults, then loads the saved state, and creates the proxy last,
// because requests may reach Handle as soon as it exists.
CloudStandin::Impl::Impl(Options o) : opts(std::move(o)) {
  if (opts.backend_uri.empty()) opts.backend_uri = buildConfigurations::Config.GetCtsApiUri();
  if (opts.backend_signing_name.empty()) {
    opts.backend_signing_name = buildConfigurations::Config.GetCtsServiceName();
  }
  if (opts.backend_region.empty()) opts.backend_region = qevutils::sigvApi::kBackendRegion;
  // These are added to the caller's list, so the configured region is accepted whatever
  // --signing-region says.
  opts.signing_regions.push_back(opts.region);
  opts.signing_regions.push_back(e2eUtils::qevUtils::common::PreReleaseRegion());
  // Clients may sign iam calls for another region than the one they work in, so the region the
  // resolver gives for it is accepted too.
  if (auto iam = qev::endpoints::DefaultResolver()->EndpointFor("iam", opts.region, {});
      iam && !iam->SigningRegion.empty()) {
    opts.signing_regions.push_back(iam->SigningRegion);
  }
  std::string rest = opts.backend_uri;
  if (auto p = rest.find("://"); p != std::string::npos) rest = rest.substr(p + 3);
  auto slash = rest.find('/');
  backend_host = rest.substr(0, slash);
  backend_path = slash == std::string::npos ? "" : rest.substr(slash);
  while (!backend_path.empty() && backend_path.back() == '/') backend_path.pop_back();
  LoadState();
  testing::tls::HttpsServer::Options server_options;
  server_options.keep_alive_seconds = opts.keep_alive_seconds;
  // The callback keeps `this`, so the Impl must stay at one address; CloudStandin holds it through
  // a unique_ptr.
  proxy = std::make_unique<testing::tls::ConnectProxy>(
      ca, [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); },
      server_options);
}

// The parts are joined by colons, and the region's place stays even when it is empty: a name that
// is not regional has two colons in a row after the service.
std::string CloudStandin::Impl::Qrn(std::string_view service, std::string_view rest,
                                    bool regional) const {
  return "qrn:qev:" + std::string(service) + ":" + (regional ? opts.region : "") + ":" +
         opts.account + ":" + std::string(rest);
}

// Fills in the service, operation, query and labels. It reports no error itself: an empty service
// or operation tells Handle that nothing fitted.
void CloudStandin::Impl::Route(Call& c, const std::string& signing_name) {
  c.service = ServiceOfSigningName(signing_name, opts);
  const auto& req = c.req;
  if (c.service == "iam") {
    // The action and its parameters come from the body as a form, where '+' is a blank.
    c.query = internal::DecodeForm(req.body, true);
    c.operation = c.query["Action"];
    return;
  }
  auto q = req.target.find('?');
  if (q != std::string::npos) c.query = internal::DecodeForm(req.target.substr(q + 1), false);
  if (c.service == "backend") {
    if (req.method == "GET" && req.path == backend_path + "/checkversion") {
      c.operation = "CheckVersion";
    }
    return;
  }
  // The raw target is used, not the decoded path, because an escaped slash inside a label would
  // otherwise look like a separator.
  const std::string path = req.target.substr(0, q);
  for (const auto& r : kRoutes) {
    std::string_view pattern = r.pattern;
    auto blank = pattern.find(' ');
    if (pattern.substr(0, blank) != c.service || req.method != r.method) continue;
    if (MatchPath(pattern.substr(blank + 1), path, c.labels)) {
      c.operation = r.operation;
      return;
    }
  }
}

// Answers one request. The order of the checks decides which error a client sees: missing
// signature, unknown service, wrong signature, unknown operation, then faults and the operation
// itself.
void CloudStandin::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
  std::string host = req.get_header_value("Host");
  if (auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  const std::string authorization = req.get_header_value("Authorization");
  std::string request_id;
  {
    // The lock is held only for the counter, since log() below takes the same mutex, which is not
    // recursive.
    std::lock_guard<std::mutex> lock(mu);
    request_id = "standin-" + std::to_string(++serial);
  }
  res.set_header("X-Prvo-Requestid", request_id);
  // Must be called after the answer is written, because it records res.status, and without holding
  // `mu`, because it locks it.
  auto log = [&](const std::string& service, const std::string& operation) {
    std::string line = service + " " + operation + " " + std::to_string(res.status);
    {
      std::lock_guard<std::mutex> lock(mu);
      call_log.push_back(line);
    }
    if (opts.log_calls) std::cerr << "cloud-standin: " << line << " (" << host << ")\n";
  };

  if (authorization.empty()) {
    // A download of the root CA from a host that is no service.
    const bool pem = req.method == "GET" && req.path.size() > 4 &&
                     req.path.compare(req.path.size() - 4, 4, ".pem") == 0;
    if (pem) {
      res.status = 200;
      res.set_content(ca.cert_pem(), "application/x-pem-file");
    } else {
      WriteError("", request_id, {403, "MissingAuthenticationTokenException", "Missing Authentication Token"}, res);
    }
    log("unsigned", req.method + " " + req.path);
    return;
  }

  // These are only the client's claims so far; they choose the service, and VerifySignature checks
  // them below.
  auto [region, signing_name] = ScopeOf(authorization);
  Call c{req, "", "", {}, {}, request_id};
  Route(c, signing_name);
  if (c.service.empty()) {
    WriteError("", request_id, {403, "InvalidSignatureException", "unknown signing name"}, res);
    log("unknown", signing_name);
    return;
  }

  // The signature: the keys, one of the accepted regions and the signing name.
  std::string want_region = opts.region;
  // The backend accepts its one region. For the others a claimed region on the list is used for
  // the check; one that is not on it is checked against the configured region, which differs from
  // what was signed.
  if (c.service == "backend") {
    want_region = opts.backend_region;
  } else if (std::find(opts.signing_regions.begin(), opts.signing_regions.end(), region) !=
             opts.signing_regions.end()) {
    want_region = region;
  }
  const std::string problem = testing::loopback::VerifySignature(
      req, {opts.access_key, opts.secret_key, want_region, signing_name});
  if (!problem.empty()) {
    WriteError(c.service, request_id,
               IsQuery(c.service)
                   ? ServiceError{403, "SignatureDoesNotMatch", "The request signature we calculated does not match the signature you provided"}
                   : ServiceError{403, "InvalidSignatureException", "The request signature we calculated does not match the signature you provided"},
               res);
    log(c.service, (c.operation.empty() ? "?" : c.operation) + " signature rejected");
    return;
  }
  // This comes after the signature check, so a badly signed call to an unknown operation is told
  // about its signature first.
  if (c.operation.empty()) {
    WriteError(c.service, request_id,
               IsQuery(c.service) ? ServiceError{400, "InvalidAction", "unknown action"}
                                  : ServiceError{404, "UnknownOperationException", "unknown operation"},
               res);
    log(c.service, req.method + " " + req.path);
    return;
  }

  // The hook runs before the lock is taken, so it may itself call Inventory() or calls(), which
  // both lock.
  if (opts.faults.on_call) opts.faults.on_call(c.service, c.operation);

  {
    // Held for the whole operation, so operations run one at a time and handlers can change the
    // maps without locking.
    std::lock_guard<std::mutex> lock(mu);
    const std::string service_op = c.service + ":" + c.operation;
    // All faults compare this one count, and faulted calls count too. With throttle 2 and server
    // error 3 on an operation, calls 1 and 2 are throttled, call 3 gets the server error and call
    // 4 does its work.
    const int n = ++op_calls[service_op];
    // fault: the fault of this call's operation in `faults`, by its service's name first.
    auto fault = [&](const auto& faults) {
      // The key "iam:CreatePolicy" is preferred to plain "CreatePolicy". A plain key applies to
      // each service that has the operation, and each service counts its own calls.
      auto f = faults.find(service_op);
      return f != faults.end() ? f : faults.find(c.operation);
    };
    try {
      if (auto t = fault(opts.faults.throttle);
          t != opts.faults.throttle.end() && n <= t->second) {
        throw ThrottleError(c.service);
      }
      if (auto f = fault(opts.faults.server_error);
          f != opts.faults.server_error.end() && n <= f->second.count) {
        throw ServerError(c.service, f->second.status);
      }
      // A lost answer: the work is done, then a server error is answered in its place.
      auto lose_answer = [&] {
        // Called only after the handler has returned, so the change stays and a client that
        // retries meets it. A handler that throws gives its own error instead.
        if (auto f = fault(opts.faults.lost_answer);
            f != opts.faults.lost_answer.end() && n <= f->second.count) {
          throw ServerError(c.service, f->second.status);
        }
      };
      if (IsQuery(c.service)) {
        const std::string inner = Iam(c);
        lose_answer();
        res.status = 200;
        res.set_content("<" + c.operation + "Response><" + c.operation + "Result>" + inner +
                            "</" + c.operation + "Result><ResponseMetadata><RequestId>" +
                            request_id + "</RequestId></ResponseMetadata></" + c.operation +
                            "Response>",
                        "text/xml");
      } else {
        // The answer is written only after lose_answer(), which may still replace it by throwing.
        Json out = Dispatch(c, res);
        lose_answer();
        res.status = 200;
        res.set_content(out.is_null() ? "{}" : out.dump(), "application/json");
      }
    } catch (const ServiceError& e) {
      WriteError(c.service, request_id, e, res);
    } catch (const std::exception& e) {
      // Other exceptions, such as a failed mailbox write, become a plain 500 without their text.
      // What the handler changed before the throw is not undone.
      WriteError(c.service, request_id, ServerError(c.service, 500), res);
    }
  }
  // Stands outside the locked block, since log() locks the mutex again.
  log(c.service, c.operation);
}

// Services with form requests are handled before this point, and Handle has turned away unknown
// ones, so what is left for the last line is the backend.
Json CloudStandin::Impl::Dispatch(Call& c, httplib::Response&) {
  if (c.service == "iot") return Iot(c);
  if (c.service == "zephyl") return Zephyl(c);
  if (c.service == "quillmarsh") return Quillmarsh(c);
  if (c.service == "iotdata") return DataPlane(c);
  return Backend(c);
}

Json CloudStandin::Impl::DataPlane(Call& c) {
  // Publish: the payload, exactly, as the next message file of its topic.
  const std::string& topic = c.labels.at(0);
  // The topic becomes a folder path, so each of its parts must be a plain name; one empty part, as
  // in "a//b", refuses the whole topic.
  for (auto part : Split(topic, '/')) {
    if (!internal::PlainName(part)) {
      throw ServiceError{400, "InvalidRequestException", "topic not served by this stand-in"};
    }
  }
  if (!opts.mailbox_dir.empty()) {
    char seq[16];
    // The number is padded to ten digits so that file names sort in order of publishing. One
    // counter serves all topics, so a single topic may show gaps.
    std::snprintf(seq, sizeof seq, "%010llu", static_cast<unsigned long long>(++message_seq));
    WriteMailboxFile("topics/" + topic + "/" + seq + ".msg", c.req.body);
  }
  return Json::object();
}

Json CloudStandin::Impl::Backend(Call& c) {
  // CheckVersion: whether the runtime version under test is supported.
  const std::string product = c.query["ProductVersion"];
  const std::string harness = c.query["QzVersion"];
  // An empty list of supported versions means that every version is supported.
  const bool ok = opts.supported_versions.empty() || opts.supported_versions.count(product) > 0;
  Json out;
  out["Success"] = ok;
  out["Message"] = ok ? "version supported" : "product version " + product + " is not supported";
  // Without a configured latest version the caller's own is echoed, so it finds itself up to date.
  out["LatestQz"] = {
      {"Version", opts.latest_harness_version.empty() ? harness : opts.latest_harness_version},
      {"TestSuiteVersion", c.query["TestSuiteVersion"]}};
  return out;
}

void CloudStandin::Impl::WriteMailboxFile(const std::string& rel, const std::string& content) {
  if (opts.mailbox_dir.empty()) return;
  AtomicWrite(std::filesystem::path(opts.mailbox_dir) / rel, content);
}

void CloudStandin::Impl::RemoveMailboxFile(const std::string& rel) {
  if (opts.mailbox_dir.empty()) return;
  // Errors are dropped, so a file that is already gone does not fail the operation.
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(opts.mailbox_dir) / rel, ec);
}

// Works out from the maps which files should exist, compares them with those written before, and
// writes or removes the difference. It can therefore be called after any change without saying
// what changed, and a second call in a row does nothing.
void CloudStandin::Impl::SyncMailbox() {
  // In effect: an ACTIVE or COMPLETED deployment that no later such deployment to the same
  // target replaced.
  std::map<std::string, const Deployment*> latest;
  for (const auto& [id, d] : deployments) {
    if (d.status != "ACTIVE" && d.status != "COMPLETED") continue;
    auto& slot = latest[d.target];
    // With a COMPLETED deployment of order 5 and an ACTIVE one of order 9 to the same target, 9 is
    // in effect; were 9 canceled, the filter above would drop it and 5 would return.
    if (slot == nullptr || slot->order < d.order) slot = &d;
  }
  std::map<std::string, std::string> want;
  for (const auto& [target, d] : latest) {
    std::vector<std::string> on;
    for (const auto& [name, t] : things) {
      if (t.qrn == target) on.push_back(name);
    }
    // Members are read at the time of the sync, so a thing that joined the group after the
    // deployment gets its files as well.
    for (const auto& [name, g] : groups) {
      if (g.qrn == target) on.insert(on.end(), g.things.begin(), g.things.end());
    }
    for (const auto& [name, version] : d->components) {
      for (const auto& [qrn, cv] : components) {
        if (cv.name != name || cv.version != version || cv.function.empty()) continue;
        auto f = functions.find(cv.function);
        // The component's name becomes a file name, hence the test; a component whose function was
        // deleted gets no file.
        if (f == functions.end() || !internal::PlainName(name)) continue;
        const std::string content = "topic=" + cv.topic + "\ncode=" + opts.mailbox_device_dir +
                                    "/code/" + f->first + ".jar\nhandler=" + f->second.handler +
                                    "\n";
        // When a thing is targeted both directly and through a group, the same component name
        // gives the same file, and the target that comes later in qrn order decides its content.
        for (const auto& thing : on) want["things/" + thing + "/components/" + name] = content;
      }
    }
  }
  for (auto it = mailbox_components.begin(); it != mailbox_components.end();) {
    if (want.count(it->first) == 0) {
      RemoveMailboxFile(it->first);
      // erase() hands back the next entry; stepping the erased iterator would be undefined.
      it = mailbox_components.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [rel, content] : want) {
    auto& have = mailbox_components[rel];
    // A file whose content is unchanged is not written again.
    if (have == content && !content.empty()) continue;
    WriteMailboxFile(rel, content);
    // Recorded only after the write, so if that throws, the next sync sees a difference and tries
    // again.
    have = content;
  }
}

// Takes the thing out of the groups only. The mailbox is not touched here, so a caller that needs
// it up to date must sync it.
void CloudStandin::Impl::RemoveThingEverywhere(const std::string& name) {
  for (auto& [g, group] : groups) group.things.erase(name);
}

void CloudStandin::Impl::SaveState() const {
  if (opts.state_file.empty()) return;
  Json j;
  j["thingGroups"] = Json::array();
  // Only the shared group is saved, and without its members; everything else lasts as long as the
  // process.
  if (auto g = groups.find(kSharedThingGroup); g != groups.end()) {
    j["thingGroups"].push_back({{"name", g->second.name}, {"id", g->second.id}, {"qrn", g->second.qrn}});
  }
  AtomicWrite(opts.state_file, j.dump(2) + "\n");
}

void CloudStandin::Impl::LoadState() {
  if (opts.state_file.empty()) return;
  std::ifstream in(opts.state_file);
  // A file that cannot be opened, as on a first run, means an empty start; one that opens but does
  // not parse throws, and the constructor fails with it.
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  Json j = Json::parse(ss.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("thingGroups")) {
    throw std::runtime_error("cloud stand-in: unreadable state file " + opts.state_file);
  }
  for (const auto& g : j["thingGroups"]) {
    if (!g.is_object() || internal::Text(g, "name") != kSharedThingGroup) continue;
    // The id and qrn are kept from the earlier run, while the member list starts empty.
    groups[kSharedThingGroup] = {kSharedThingGroup, internal::Text(g, "id"), internal::Text(g, "qrn"), {}};
  }
}

// Takes no lock itself; CloudStandin::Inventory holds it during the copy.
cloud_standin::Inventory CloudStandin::Impl::MakeInventory() const {
  cloud_standin::Inventory inv;
  for (const auto& [n, t] : things) inv.things.push_back(n);
  for (const auto& [id, c] : certs) inv.certificates[id] = c.status;
  for (const auto& [n, p] : iot_policies) inv.iot_policies.push_back(n);
  for (const auto& [n, g] : groups) inv.thing_groups[n] = {g.things.begin(), g.things.end()};
  for (const auto& [n, a] : aliases) inv.role_aliases.push_back(n);
  for (const auto& [n, r] : roles) inv.roles[n] = {r.policies.begin(), r.policies.end()};
  for (const auto& [q, p] : policies) inv.managed_policies.push_back(p.name);
  for (const auto& [n, f] : functions) inv.functions[n] = f.versions;
  // The map holds one entry per version, so versions are gathered here under their component's
  // name.
  for (const auto& [q, cv] : components) inv.components[cv.name].push_back(cv.version);
  for (const auto& [id, d] : deployments) inv.deployments[id] = d.status;
  inv.core_devices = {core_devices.begin(), core_devices.end()};
  return inv;
}

std::string Inventory::Json() const {
  // Inside this class plain Json names the method, so the type needs its namespace.
  internal::Json j;
  j["things"] = things;
  j["certificates"] = certificates;
  j["iotPolicies"] = iot_policies;
  j["thingGroups"] = thing_groups;
  j["roleAliases"] = role_aliases;
  j["roles"] = roles;
  j["managedPolicies"] = managed_policies;
  j["functions"] = functions;
  j["components"] = components;
  j["deployments"] = deployments;
  j["coreDevices"] = core_devices;
  return j.dump(2);
}

std::vector<std::string> Inventory::Leftovers() const {
  std::vector<std::string> out;
  for (const auto& n : things) out.push_back("thing " + n);
  for (const auto& [id, status] : certificates) out.push_back("certificate " + id);
  for (const auto& n : iot_policies) out.push_back("iot-policy " + n);
  for (const auto& [n, members] : thing_groups) {
    // The shared group is meant to stay between runs, as SaveState shows, so it is not reported.
    if (n != kSharedThingGroup) out.push_back("thing-group " + n);
  }
  for (const auto& n : role_aliases) out.push_back("role-alias " + n);
  for (const auto& [n, p] : roles) out.push_back("role " + n);
  for (const auto& n : managed_policies) out.push_back("managed-policy " + n);
  for (const auto& [n, v] : functions) out.push_back("function " + n);
  // A component gives one line however many versions it still has.
  for (const auto& [n, v] : components) out.push_back("component " + n);
  for (const auto& [id, status] : deployments) {
    // Deployments have no delete operation here, so canceled and failed ones count as done with; a
    // COMPLETED one is still reported until it is canceled.
    if (status != "CANCELED" && status != "FAILED") out.push_back("deployment " + id);
  }
  for (const auto& n : core_devices) out.push_back("core-device " + n);
  return out;
}

CloudStandin::CloudStandin(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here because destroying the unique_ptr needs the full Impl type.
CloudStandin::~CloudStandin() = default;

// The proxy is set once in the constructor and not replaced, so no lock is taken.
std::string CloudStandin::proxy_url() const { return impl_->proxy->url(); }
const std::string& CloudStandin::ca_pem() const { return impl_->ca.cert_pem(); }

cloud_standin::Inventory CloudStandin::Inventory() const {
  // The result is a copy made under the lock, so the caller can use it while requests go on
  // changing the maps.
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->MakeInventory();
}

std::vector<std::string> CloudStandin::calls() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Returned by value, because the log may grow as soon as the lock is released.
  return impl_->call_log;
}

}  // namespace testing::cloud_standin
