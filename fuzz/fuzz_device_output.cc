// Fuzzes the device handles' readers of device output: every device command of the Linux and
// Windows handles prints the input (and exits with 0), through an in-process harness client.
//   - versions: the Java version read by both handles must agree with ParseVersion of the
//     output, and a version read is dotted digits found in the output's first non-blank line;
//   - process lines: every process the Linux handle interrupts, and the loader's process id,
//     are numbers that begin a line of the listing;
//   - prerequisite answers: the checks of both handles run on the output, and the Linux sudo
//     check passes exactly when the output is "0" but for surrounding blanks.
//
// fuzz-deps: dut_cliOperations_handle_linux dut_cliOperations_handle_windows testing_fakes e2eUtils_logging
// fuzz-deps: internal_numbertext
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "dut/cliOperations/handle/linux/linuxHandle.h"
#include "dut/cliOperations/handle/windows/windowsHandle.h"
#include "e2eUtils/logging/logging.h"
#include "fakes/fake_xrbclient.h"
#include "internal/numbertext/numbertext.h"

namespace {

namespace lx = dut::cliOperations::handle::linux;
namespace win = dut::cliOperations::handle::windows;

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b = {}) {
  std::fprintf(stderr, "%s\n--- first:\n%s\n--- second:\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

class NoSts : public e2eUtils::qevUtils::sts::StsUtilsI {
 public:
  errors::Result<::sts::GetSessionTokenOutput> GetCredentials() override {
    return errors::Unexpected(errors::New("not used"));
  }
};

std::string Outcome(const errors::Result<std::string>& r) {
  return r ? "ok " + *r : "error " + r.error().Text();
}

// BeginsALine: whether `digits` is the leading number of a line of `text` (the lines trimmed
// as the handle trims them, or the text itself).
bool BeginsALine(std::string_view text, std::int64_t pid) {
  const std::string digits = std::to_string(pid);
  for (std::size_t at = text.find(digits); at != std::string_view::npos;
       at = text.find(digits, at + 1)) {
    std::size_t b = at;
    while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r' ||
                     text[b - 1] == '\v' || text[b - 1] == '\f')) {
      --b;
    }
    if (b == 0 || text[b - 1] == '\n') return true;
    if (at > 0 && text[at - 1] == '0') return true;  // leading zeros
  }
  return false;
}

std::string_view Trim(std::string_view s) {
  const char* ws = " \t\n\v\f\r";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    e2eUtils::logging::StandardLogger().SetLevel(e2eUtils::logging::Level::kPanic);
    return true;
  }();
  (void)quiet;
  const std::string output(reinterpret_cast<const char*>(data), size);
  auto client = std::make_shared<testing_fakes::FakeXrbClient>();
  client->on_execute = [&output](const xrbclient::models::ExecuteOnDeviceRequest& req) {
    xrbclient::models::ExecuteOnDeviceResponse r;
    if (req.Command.CommandLine.find("kill -SIGTERM") == std::string::npos) r.StdOut = output;
    return errors::Result<xrbclient::models::ExecuteOnDeviceResponse>(r);
  };
  lx::LinuxHandle linux_handle(client, std::make_shared<NoSts>());
  linux_handle.SetBusyBoxPath("/tmp/xrb/busybox");
  // One listing an input: the answers are fixed, so listing again would only wait.
  linux_handle.SetLoaderListingWait({.interval = {}, .limit = {}});
  win::WindowsHandle windows_handle(client);

  // Versions.
  const auto parsed = linux_handle.ParseVersion(output);
  const auto from_linux = linux_handle.GetJavaVersion();
  const auto from_windows = windows_handle.GetJavaVersion();
  if (Outcome(parsed) != Outcome(from_linux) || Outcome(parsed) != Outcome(from_windows)) {
    Fail("the Java version readings disagree", Outcome(parsed),
         Outcome(from_linux) + " / " + Outcome(from_windows));
  }
  if (parsed) {
    static const RE2 kDotted(R"(\d+\.\d+(\.\d+)?)");
    const std::string_view first_line = Trim(output).substr(0, Trim(output).find('\n'));
    if (!RE2::FullMatch(*parsed, kDotted) || first_line.find(*parsed) == std::string_view::npos) {
      Fail("a version that is not in the first line", *parsed, std::string(first_line));
    }
  }

  // Process lines.
  const std::size_t before = client->CommandLines().size();
  (void)linux_handle.StopAllCorvaneInstance();
  const auto lines = client->CommandLines();
  for (std::size_t i = before; i < lines.size(); ++i) {
    const auto at = lines[i].find("kill -SIGTERM ");
    if (at == std::string::npos) continue;
    const auto pid = ::internal::numbertext::ParseInt(std::string_view(lines[i]).substr(at + 14));
    if (!pid) Fail("an interrupt of no process id", lines[i]);
    if (!BeginsALine(output, *pid)) Fail("a process interrupted that is not listed", lines[i]);
  }
  if (auto pid = linux_handle.StartKernelWithLoader("/opt/qm")) {
    if (*pid < 0 || !BeginsALine(output, *pid)) Fail("a loader id that is not listed", std::to_string(*pid));
  }

  // Prerequisite answers.
  const bool sudo_ok = !linux_handle.CheckSudo();
  if (sudo_ok != (Trim(output) == "0")) Fail("the sudo check", output, sudo_ok ? "passed" : "failed");
  (void)linux_handle.CheckDependencies();
  (void)linux_handle.CheckPython("3");
  (void)linux_handle.CheckPip("3");
  (void)linux_handle.CheckDocker();
  (void)windows_handle.CheckDependencies();
  std::vector<std::string> split;
  for (std::size_t start = 0;;) {
    const std::size_t nl = output.find('\n', start);
    split.push_back(output.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  (void)win::parseVisualCppVersion(split);
  return 0;
}
