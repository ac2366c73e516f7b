// Inside the cloud stand-in: its resources, the request being answered and the wire helpers
// that every service's file shares. Not for use outside testing/cloud_standin.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "cloud_standin/standin.h"
#include "tls/connect_proxy.h"
#include "tls/test_ca.h"

namespace testing::cloud_standin {
namespace internal {

using Json = nlohmann::json;

// ServiceError: a service's error answer; thrown by a handler, written by the dispatcher in
// the form of the service's protocol.
struct ServiceError {
  int status;
  std::string code;
  std::string message;
};

// NotFound: the REST services' not-found error.
inline ServiceError NotFound(std::string message) {
  return {404, "ResourceNotFoundException", std::move(message)};
}

// Find: the entry of `key` in `m`; `missing` is thrown when there is none.
template <class Map>
auto& Find(Map& m, const std::string& key, const ServiceError& missing) {
  auto it = m.find(key);
  if (it == m.end()) throw missing;
  return it->second;
}

// Call: one request being answered.
struct Call {
  const httplib::Request& req;
  std::string service;
  std::string operation;
  std::vector<std::string> labels;           // the path's labels, decoded, in order
  std::map<std::string, std::string> query;  // the query (REST) or the form (Query), decoded
  std::string request_id;
};

// PercentDecode: %XX decoded; with `plus_is_blank`, "+" is a blank (form encoding).
std::string PercentDecode(std::string_view s, bool plus_is_blank);
// DecodeForm: "a=1&b=2" into its pairs, decoded as an HTML form.
std::map<std::string, std::string> DecodeForm(std::string_view s, bool plus_is_blank);
std::string Base64Decode(std::string_view s);
std::string Base64Encode(std::string_view s);
std::string XmlEscape(std::string_view s);
// Sha256 / Sha256Hex: the SHA-256 digest of `s`, as bytes and as lower-case hex.
std::string Sha256(std::string_view s);
std::string Sha256Hex(std::string_view s);
// Iso8601: the time now, "2026-12-27T10:15:00Z".
std::string Iso8601Now();
// PlainName: whether `s` is a non-empty name of [A-Za-z0-9._-] only (safe as a file name).
bool PlainName(std::string_view s);
// BodyJson: the request body as a JSON object ({} for an empty body); a body that is no JSON
// object is the service's serialization error.
Json BodyJson(const Call& c);
// Text: the text member `key` of `j`, "" when absent or not a text.
std::string Text(const Json& j, const char* key);

}  // namespace internal

// Resources, one record per kind.
struct CloudStandin::Impl {
  struct Thing {
    std::string name, id, qrn;
    std::set<std::string> principals;  // certificate QRNs
  };
  struct Certificate {
    std::string id, qrn, status, pem;
    std::set<std::string> things;    // thing names
    std::set<std::string> policies;  // IoT policy names
  };
  struct IotPolicy {
    std::string name, qrn, document;
    std::set<std::string> targets;  // QRNs
  };
  struct ThingGroup {
    std::string name, id, qrn;
    std::set<std::string> things;
  };
  struct RoleAlias {
    std::string name, qrn, role_qrn, created;
  };
  struct Role {
    std::string name, id, qrn, trust, description, created;
    std::set<std::string> policies;  // managed policy QRNs
  };
  struct ManagedPolicy {
    std::string name, id, qrn, document, created;
    std::set<std::string> roles;
  };
  struct Function {
    std::string name, qrn, role, handler, runtime, code, created;
    int reads = 0;                      // reads since the last change of code
    std::vector<std::string> versions;  // "1", "2", ...
    std::string published_sha;          // the code of the latest version
  };
  struct ComponentVersion {
    std::string name, version, qrn, created;
    std::string function;  // the function it is made from ("" for a recipe)
    std::string topic;     // the IOT_CORE event source's topic
    int reads = 0;
  };
  struct Deployment {
    std::string id, target, status, created;
    std::map<std::string, std::string> components;  // name -> version
    int reads = 0;
    uint64_t order = 0;  // creation order
  };

  explicit Impl(Options o);

  void Handle(const httplib::Request& req, httplib::Response& res);
  // Route: the service and operation of a request, the labels and query filled.
  void Route(internal::Call& c, const std::string& signing_name);
  internal::Json Dispatch(internal::Call& c, httplib::Response& res);

  internal::Json Iot(internal::Call& c);
  internal::Json Zephyl(internal::Call& c);
  internal::Json Quillmarsh(internal::Call& c);
  internal::Json DataPlane(internal::Call& c);
  internal::Json Backend(internal::Call& c);
  // Iam: the Query answer's result element (its inner XML).
  std::string Iam(internal::Call& c);

  // Qrn: "qrn:qev:<service>:<region>:<account>:<rest>" (region empty for IAM).
  std::string Qrn(std::string_view service, std::string_view rest, bool regional = true) const;
  void RemoveThingEverywhere(const std::string& name);
  // SyncMailbox: makes the mailbox's component files those of the deployments in effect.
  void SyncMailbox();
  void WriteMailboxFile(const std::string& rel, const std::string& content);
  void RemoveMailboxFile(const std::string& rel);
  void SaveState() const;
  void LoadState();
  cloud_standin::Inventory MakeInventory() const;

  Options opts;
  testing::tls::TestCa ca;
  std::string backend_host, backend_path;
  mutable std::mutex mu;
  std::map<std::string, Thing> things;
  std::map<std::string, Certificate> certs;  // by id
  std::map<std::string, IotPolicy> iot_policies;
  std::map<std::string, ThingGroup> groups;
  std::map<std::string, RoleAlias> aliases;
  std::map<std::string, Role> roles;
  std::map<std::string, ManagedPolicy> policies;  // by QRN
  std::map<std::string, Function> functions;
  std::map<std::string, ComponentVersion> components;  // by version QRN
  std::map<std::string, Deployment> deployments;
  std::set<std::string> core_devices;
  std::map<std::string, std::string> mailbox_components;  // component files written: path -> content
  std::map<std::string, int> op_calls;       // "<service>:<operation>" -> calls so far
  std::vector<std::string> call_log;
  uint64_t serial = 0;       // for ids
  uint64_t message_seq = 0;  // published messages
  // proxy: last, so that it stops before the state it serves goes away.
  std::unique_ptr<testing::tls::ConnectProxy> proxy;
};

}  // namespace testing::cloud_standin
