// The stateful cloud stand-in: the QEV cloud services that the suite's cloud helpers call
// (IoT, IAM, the function service, the edge-runtime v2 service, the IoT data plane) and the
// harness backend's version check, behind a CONNECT proxy with a throw-away CA, for tests
// that run the real suite against it. It reads and writes the wire forms itself (REST-JSON,
// the Query form with XML answers), checks every request's signature, keeps the services'
// resources with the rules that matter for clean-up, and writes what a real cloud would push
// to a device into a mailbox folder (see the mailbox notes of the end-to-end test).
//
//   testing::cloud_standin::Options opts;
//   opts.mailbox_dir = sandbox.HostPath("/var/lib/xrb-cloud");
//   testing::cloud_standin::CloudStandin cloud(opts);
//   setenv("HTTPS_PROXY", cloud.proxy_url().c_str(), 1);
//   // ... write cloud.ca_pem() to a file named by QEV_CA_BUNDLE, sign with opts' keys ...
//   EXPECT_EQ(cloud.Inventory().Leftovers(), std::vector<std::string>{});
//
// Tests only: it listens on 127.0.0.1 and reaches nothing beyond it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace testing::cloud_standin {

// kSharedThingGroup: the one thing group that outlives a run (kept in the state file).
inline constexpr const char* kSharedThingGroup = "xrb-qmv2-test-group";

// ServerErrorFault: the first `count` calls of an operation are answered with `status`.
struct ServerErrorFault {
  int count = 0;
  int status = 500;  // 500 or 503
};

// Faults: what the stand-in does wrong on purpose. Operations are named as the services
// name them ("CreateThing", "GetDeployment"), with their service in front where two services
// share the name ("iam:CreatePolicy" is IAM's, "CreatePolicy" both IAM's and IoT's); every
// arriving request of the operation counts, retries included, each service's on its own.
struct Faults {
  // throttle: operation -> the number of first calls answered as throttled (the protocol's
  // throttling error: status 429, or 400 "Throttling" for the Query protocol).
  std::map<std::string, int> throttle;
  // server_error: operation -> the first calls answered with a server error.
  std::map<std::string, ServerErrorFault> server_error;
  // lost_answer: operation -> the first calls whose work is done (the resource made, as a
  // successful call makes it) and whose answer is then lost: a server error in its place, so
  // that the client's retry meets what the first call made.
  std::map<std::string, ServerErrorFault> lost_answer;
  // fail_deployments: deployments end FAILED in place of COMPLETED.
  bool fail_deployments = false;
  // on_call: called for every request whose signature verified, before it is handled and
  // without any lock held, with the service ("iot", "iam", "zephyl", "quillmarsh", "iotdata",
  // "backend") and the operation.
  std::function<void(const std::string& service, const std::string& operation)> on_call;
};

// Options: the stand-in's keys, regions and files.
struct Options {
  // access_key / secret_key: the only keys a request may be signed with.
  std::string access_key = "AKIDCLOUDSTANDIN";
  std::string secret_key = "cloud-standin-secret";
  // region: the region resources are made in (their QRNs name it).
  std::string region = "us-test-1";
  // signing_regions: more regions a service request may be signed for. Always accepted
  // besides these: `region`, the pre-release region a development build signs for, and the
  // region IAM (a global service) signs for from `region`.
  std::vector<std::string> signing_regions;
  // account: the account id in QRNs.
  std::string account = "123456789012";
  // mailbox_dir: the host folder of the device mailbox ("" = no mailbox is written);
  // mailbox_device_dir: the same folder as the device sees it.
  std::string mailbox_dir;
  std::string mailbox_device_dir = "/var/lib/xrb-cloud";
  // state_file: where the shared thing group is kept between runs ("" = nowhere); read at
  // start when it exists.
  std::string state_file;
  // backend_uri / backend_signing_name / backend_region: the harness backend's base address,
  // signing name and signing region ("": this build's configuration and the backend
  // client's fixed region).
  std::string backend_uri;
  std::string backend_signing_name;
  std::string backend_region;
  // supported_versions: the runtime versions the version check accepts (empty: all).
  std::set<std::string> supported_versions;
  // latest_harness_version: the harness release the version check names as the latest
  // ("": the one the request names, so that the check passes without a newer release).
  std::string latest_harness_version;
  // log_calls: one line per call to standard error.
  bool log_calls = true;
  // keep_alive_seconds: how long an idle connection stays open, as long as the services keep
  // theirs, so that the suite's pauses between calls (up to half a minute) never meet a
  // connection the server has just closed.
  int keep_alive_seconds = 60;
  Faults faults;
};

// Inventory: everything that exists, by kind.
struct Inventory {
  std::vector<std::string> things;
  std::map<std::string, std::string> certificates;  // id -> status
  std::vector<std::string> iot_policies;
  std::map<std::string, std::vector<std::string>> thing_groups;  // name -> member things
  std::vector<std::string> role_aliases;
  std::map<std::string, std::vector<std::string>> roles;  // name -> attached policy QRNs
  std::vector<std::string> managed_policies;
  std::map<std::string, std::vector<std::string>> functions;   // name -> versions
  std::map<std::string, std::vector<std::string>> components;  // name -> versions
  std::map<std::string, std::string> deployments;              // id -> status
  std::vector<std::string> core_devices;

  // Json: the inventory as one JSON object, a member per kind.
  std::string Json() const;
  // Leftovers: "<kind> <name>" of everything a finished run should have removed: all of
  // the above except the shared thing group (its members included) and deployments that
  // no longer act (CANCELED, FAILED).
  std::vector<std::string> Leftovers() const;
};

// CloudStandin: the running stand-in. It stops when the object goes away.
class CloudStandin {
 public:
  explicit CloudStandin(Options options);
  ~CloudStandin();
  CloudStandin(const CloudStandin&) = delete;
  CloudStandin& operator=(const CloudStandin&) = delete;

  // proxy_url: "http://127.0.0.1:<port>", the value for HTTPS_PROXY.
  std::string proxy_url() const;
  // ca_pem: the CA certificate the clients must trust.
  const std::string& ca_pem() const;
  // Inventory: what exists now.
  cloud_standin::Inventory Inventory() const;
  // calls: "<service> <operation> <status>" of every call so far, in arrival order.
  std::vector<std::string> calls() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing::cloud_standin
