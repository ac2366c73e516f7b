// cloud_standin: the stateful cloud stand-in as a program, for end-to-end runs of the suite.
// It writes the proxy URL (for HTTPS_PROXY) and the CA certificate (for QEV_CA_BUNDLE) to the
// files it is given, serves until SIGTERM or SIGINT, then writes the inventory (and, with
// --leftovers-out, what a finished run should have removed: one "<kind> <name>" a line, an
// empty file when nothing is left) and exits.
//
//   cloud_standin --port-file p --ca-out ca.pem --mailbox dir --state-file s.json
//     --inventory-out inv.json [--leftovers-out left.txt] --access-key AKID
//     --secret-key-file key --region us-test-1
//     [--signing-region R]... [--throttle Op=N]... [--server-error Op=N[:status]]...
//     [--lose-answer Op=N[:status]]...
//     [--fail-deployments] [--supported-version V]... [--latest-harness-version V]
//     [--backend-uri U] [--backend-signing-name N] [--quiet]
//
// An Op of the fault options is named as the stand-in's Faults name it ("CreateThing",
// "iam:CreatePolicy"); --lose-answer does the first N calls' work and answers each with a
// server error.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>

#include "cloud_standin/standin.h"
#include "internal/numbertext/numbertext.h"

namespace {

using testing::cloud_standin::Options;

bool WriteFileAtomically(const std::string& path, const std::string& content) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content;
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

int Usage(const std::string& why) {
  std::cerr << "cloud_standin: " << why << "\n";
  return 2;
}

// OpCount: "Op=N" -> (Op, N); the count may end in ":status".
bool OpCount(const std::string& v, std::string& op, int& n, int& status) {
  auto eq = v.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  op = v.substr(0, eq);
  std::string rest = v.substr(eq + 1);
  // A count or status that is no decimal number reads as 0, which is refused below.
  const auto number = [](std::string_view text) {
    namespace nt = ::internal::numbertext;
    auto v = nt::ParseInt(text, {.sign = nt::Sign::kNone, .max = std::numeric_limits<int>::max()});
    return v ? static_cast<int>(*v) : 0;
  };
  status = 500;
  if (auto colon = rest.find(':'); colon != std::string::npos) {
    status = number(rest.substr(colon + 1));
    rest.resize(colon);
  }
  n = number(rest);
  return n > 0 && (status == 500 || status == 503);
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  std::string port_file, ca_out, inventory_out, leftovers_out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    try {
      if (a == "--port-file") port_file = value();
      else if (a == "--ca-out") ca_out = value();
      else if (a == "--mailbox") opts.mailbox_dir = value();
      else if (a == "--state-file") opts.state_file = value();
      else if (a == "--inventory-out") inventory_out = value();
      else if (a == "--leftovers-out") leftovers_out = value();
      else if (a == "--access-key") opts.access_key = value();
      else if (a == "--secret-key") opts.secret_key = value();
      else if (a == "--secret-key-file") {
        std::ifstream in(value());
        std::getline(in, opts.secret_key);
        if (!in && opts.secret_key.empty()) return Usage("unreadable --secret-key-file");
      } else if (a == "--region") opts.region = value();
      else if (a == "--signing-region") opts.signing_regions.push_back(value());
      else if (a == "--throttle" || a == "--server-error" || a == "--lose-answer") {
        std::string op;
        int n = 0, status = 500;
        if (!OpCount(value(), op, n, status)) return Usage("bad value of " + a);
        if (a == "--throttle") opts.faults.throttle[op] = n;
        else if (a == "--server-error") opts.faults.server_error[op] = {n, status};
        else opts.faults.lost_answer[op] = {n, status};
      } else if (a == "--fail-deployments") opts.faults.fail_deployments = true;
      else if (a == "--supported-version") opts.supported_versions.insert(value());
      else if (a == "--latest-harness-version") opts.latest_harness_version = value();
      else if (a == "--backend-uri") opts.backend_uri = value();
      else if (a == "--backend-signing-name") opts.backend_signing_name = value();
      else if (a == "--quiet") opts.log_calls = false;
      else return Usage("unknown flag " + a);
    } catch (const std::invalid_argument& e) {
      return Usage(e.what());
    }
  }
  // The signals are taken by sigwait below; every thread started from here on blocks them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    testing::cloud_standin::CloudStandin cloud(opts);
    if (!ca_out.empty() && !WriteFileAtomically(ca_out, cloud.ca_pem())) {
      return Usage("cannot write " + ca_out);
    }
    if (!port_file.empty() && !WriteFileAtomically(port_file, cloud.proxy_url() + "\n")) {
      return Usage("cannot write " + port_file);
    }
    std::cerr << "cloud_standin: serving at " << cloud.proxy_url() << "\n";
    int sig = 0;
    sigwait(&stop, &sig);
    std::cerr << "cloud_standin: stopping on signal " << sig << "\n";
    const auto inventory = cloud.Inventory();
    if (!inventory_out.empty() && !WriteFileAtomically(inventory_out, inventory.Json() + "\n")) {
      return Usage("cannot write " + inventory_out);
    }
    std::string left;
    for (const std::string& l : inventory.Leftovers()) left += l + "\n";
    if (!leftovers_out.empty() && !WriteFileAtomically(leftovers_out, left)) {
      return Usage("cannot write " + leftovers_out);
    }
  } catch (const std::exception& e) {
    std::cerr << "cloud_standin: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
