/*
 * Runs real commands in a Sandbox and checks both sides of the border: what the device does, and
 * that this machine stays as it was. SandboxTest opens a device in a temporary folder before the
 * test body; Run executes a shell line there, while RootFolder gives the path at which the
 * device's files are seen from outside. Background processes are recognised by sleep commands with
 * long, pid-based durations, which ProcessWithMarker looks up. Tests that open a device again call
 * Open and look at IsSkipped afterwards.
 */
#include "device_sandbox/sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/files.h"
#include "fakes/processes.h"

extern char** environ;

namespace device_sandbox {
namespace {
using testing_fakes::ProcessWithMarker;
using testing_fakes::ReadFile;
using testing_fakes::TempDir;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The temporary stream closes at the end of its statement, so the text is written before the
// permissions are set. They are set outright, so the process's umask does not change them.
void WriteFile(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(p, perms);
}

// SandboxTest: one sandbox in a throw-away folder per test; skipped where the machine cannot
// host one.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override { Open({}); }

  // Replaces the current sandbox. GTEST_SKIP and FAIL return from this function alone: under SetUp
  // that still keeps the body from running, but a call inside a test has to be followed by an
  // IsSkipped check.
  void Open(SandboxOptions opts, const char* folder = "device") {
    opts.folder = (dir_.path / folder).string();
    auto sandbox = Sandbox::Create(std::move(opts));
    if (!sandbox) {
      if (sandbox.error().As<SandboxUnavailable>()) GTEST_SKIP() << sandbox.error().Text();
      FAIL() << sandbox.error().Text();
    }
    // The new device exists before this assignment destroys the one held so far. To open the same
    // folder again, a test resets sandbox_ first.
    sandbox_ = std::move(*sandbox);
  }

  CommandResult Run(std::string command_line, std::chrono::nanoseconds timeout = 30s) {
    auto done = sandbox_->Execute({.command_line = std::move(command_line), .timeout = timeout});
    EXPECT_TRUE(done.has_value()) << done.error().Text();
    return done.value_or(CommandResult{});
  }

  TempDir dir_;
  std::unique_ptr<Sandbox> sandbox_;
};

TEST_F(SandboxTest, RunsCommandsAndReturnsTheirOutcome) {
  struct Case {
    std::string name;
    CommandRequest request;
    std::string want_stdout;
    std::string want_stderr;
    int64_t want_exit;
  };
  // Commands start in /root with HOME set to it. A value may itself hold "=": GREETING stays "a
  // b=c". Arguments in /proc/1/cmdline end in zero bytes, which tr turns into newlines so that
  // head can take the first. 127 is the shell's code for a command it cannot find.
  const Case cases[] = {
      {"exit code and both outputs",
       {.command_line = "echo out; echo err >&2; exit 3"},
       "out\n",
       "err\n",
       3},
      {"standard input", {.command_line = "cat", .stdin_bytes = "a\nb\0c"}, "a\nb", "", 0},
      {"environment",
       {.command_line = R"(printf '%s|%s' "$GREETING" "$HOME")",
        .env_vars = {{"GREETING", "a b=c"}}},
       "a b=c|/root",
       "",
       0},
      {"working folder", {.command_line = "pwd"}, "/root\n", "", 0},
      {"own PID namespace, its init as PID 1",
       {.command_line = "tr '\\0' '\\n' < /proc/1/cmdline | head -n 1"},
       "device-sandbox-init\n",
       "",
       0},
      {"root through sudo", {.command_line = "sudo id -u"}, "0\n", "", 0},
      {"busybox", {.command_line = "/bin/busybox echo hi"}, "hi\n", "", 0},
      {"missing command", {.command_line = "no-such-tool-here 2>/dev/null"}, "", "", 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRequest req = c.request;
    req.timeout = 30s;
    auto done = sandbox_->Execute(req);
    ASSERT_TRUE(done.has_value()) << done.error().Text();
    EXPECT_EQ(done->stdout_bytes, c.want_stdout);
    EXPECT_EQ(done->stderr_bytes, c.want_stderr);
    EXPECT_EQ(done->exit_code, c.want_exit);
    EXPECT_FALSE(done->timed_out);
  }
}

TEST_F(SandboxTest, LargeOutputAndInputPassWhole) {
  std::string input(3 << 20, 'x');
  // 3 << 20 is 3145728 bytes, far more than a pipe holds by default on Linux. cat stalls unless
  // its output is read while its input is still being written, so feeding the whole input through
  // a pipe first would hang until the time limit.
  auto done = sandbox_->Execute(
      {.command_line = "cat; head -c 2000000 /dev/zero >&2", .timeout = 30s, .stdin_bytes = input});
  ASSERT_TRUE(done.has_value()) << done.error().Text();
  EXPECT_EQ(done->stdout_bytes.size(), input.size());
  EXPECT_EQ(done->stdout_bytes, input);
  EXPECT_EQ(done->stderr_bytes.size(), 2000000u);
}

TEST_F(SandboxTest, RefusesABadEnvironmentName) {
  // An environment entry is the text name=value. With "A=B" as the name and "x" as the value it
  // would read "A=B=x", which is A with the value "B=x".
  auto done = sandbox_->Execute({.command_line = "true", .env_vars = {{"A=B", "x"}}});
  ASSERT_FALSE(done.has_value());
  EXPECT_THAT(done.error().Text(), HasSubstr("\"A=B\" is not valid"));
}

TEST_F(SandboxTest, TimeLimitKillsTheCommandNotTheDevice) {
  // Between 86400 and 96399, so five digits whatever the pid. For pid 1234 it is 87634, and the
  // leading digits 1, 2 and 3 make three different commands such as "sleep 187634", which run for
  // more than two days unless killed.
  const std::string marker = fmt::format("{}", 86400 + getpid() % 10000);
  // Started by an earlier command: the later command's time limit leaves it alone.
  CommandResult earlier = Run(fmt::format("sleep 3{} </dev/null >/dev/null 2>&1 &", marker));
  ASSERT_EQ(earlier.exit_code, 0) << earlier.stderr_bytes;
  // A background process and the foreground one, both still running when time is up.
  auto done = sandbox_->Execute(
      {.command_line = fmt::format("echo started; sleep 1{0} & sleep 2{0}", marker),
       .timeout = 300ms});
  ASSERT_TRUE(done.has_value()) << done.error().Text();
  EXPECT_TRUE(done->timed_out);
  EXPECT_EQ(done->exit_code, -1);
  EXPECT_EQ(done->stdout_bytes, "started\n");
  // Checked without waiting: Execute must have ended the background process as well as the
  // foreground one by the time it returns.
  EXPECT_FALSE(ProcessWithMarker("sleep 1" + marker));
  EXPECT_FALSE(ProcessWithMarker("sleep 2" + marker));
  EXPECT_TRUE(ProcessWithMarker("sleep 3" + marker));
  // The sandbox goes on working.
  EXPECT_EQ(Run("echo again").stdout_bytes, "again\n");
}

TEST_F(SandboxTest, DefaultTimeLimitAppliesWithoutOne) {
  // A second folder, because the device from SetUp is still open while this one is created.
  Open({.default_timeout = 300ms}, "device-with-short-limit");
  if (IsSkipped()) return;
  auto done = sandbox_->Execute({.command_line = "sleep 30"});
  ASSERT_TRUE(done.has_value()) << done.error().Text();
  EXPECT_TRUE(done->timed_out);
}

TEST_F(SandboxTest, BackgroundProcessOutlivesItsCommandUntilKilledByPid) {
  // The base differs between the tests that leave sleepers: 76400 to 86399 here, 86400 to 96399
  // above. The ranges do not meet, so one test does not find another's process.
  const std::string marker = fmt::format("{}", 76400 + getpid() % 10000);
  const std::string sleeper = "sleep 3" + marker;
  CommandResult started = Run(fmt::format("{} </dev/null >/dev/null 2>&1 & echo $!", sleeper));
  ASSERT_EQ(started.exit_code, 0) << started.stderr_bytes;
  ASSERT_FALSE(started.timed_out);
  // $! is the pid inside the device's own PID namespace, not this machine's number for the
  // process. It can be signalled through Run, not with kill() from here.
  std::string pid = started.stdout_bytes;
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  ASSERT_FALSE(pid.empty());

  // A later command sees it in the device's process list and can signal it by its pid.
  EXPECT_THAT(Run("busybox ps -ef").stdout_bytes, HasSubstr(sleeper));
  EXPECT_EQ(Run("kill -0 " + pid).exit_code, 0);
  EXPECT_TRUE(ProcessWithMarker(sleeper));
  CommandResult killed = Run("kill " + pid);
  EXPECT_EQ(killed.exit_code, 0) << killed.stderr_bytes;
  // Gone, and reaped by the device's init (no zombie left holding the pid).
  CommandResult gone = Run(
      "i=0; while kill -0 " + pid + " 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); "
      "done; kill -0 " + pid + " 2>/dev/null && echo still-there || echo gone");
  // The loop looks up to 100 times at 0.05 s intervals, about 5 s. kill -0 succeeds for a zombie
  // too, so "gone" needs the process to have been reaped.
  EXPECT_EQ(gone.stdout_bytes, "gone\n");
  EXPECT_FALSE(ProcessWithMarker(sleeper));
}

TEST_F(SandboxTest, DestroyingTheSandboxEndsEveryDeviceProcess) {
  const std::string marker = fmt::format("{}", 36400 + getpid() % 10000);
  ASSERT_EQ(Run(fmt::format("sleep 4{} </dev/null >/dev/null 2>&1 &", marker)).exit_code, 0);
  ASSERT_TRUE(ProcessWithMarker("sleep 4" + marker));
  // The destructor has to end the device's processes before it returns, as the next line looks at
  // once.
  sandbox_.reset();
  EXPECT_FALSE(ProcessWithMarker("sleep 4" + marker));
  // The folder opens again as a fresh device with nothing running.
  Open({});
  if (IsSkipped()) return;
  EXPECT_THAT(Run("busybox ps -ef").stdout_bytes, Not(HasSubstr("sleep 4" + marker)));
}

TEST_F(SandboxTest, LeavesTheHostUntouched) {
  // Files: a recursive delete under sudo of a folder that this machine has too.
  TempDir host("qmv-sandbox-host");
  WriteFile(host.path / "keep", "kept");
  // The device path is the same text as the host folder's path. mkdir -p makes the device's own
  // folder of that name, so the deletion and the new "made/f" must show below RootFolder and leave
  // "keep" here with "kept".
  CommandResult r = Run(
      fmt::format("mkdir -p {0} && echo inside > {0}/keep && sudo rm -rf {0} && test ! -e {0} && "
                  "mkdir -p {0}/made && echo x > {0}/made/f",
                  host.path.string()));
  EXPECT_EQ(r.exit_code, 0) << r.stderr_bytes;
  EXPECT_EQ(ReadFile(host.path / "keep"), "kept");
  EXPECT_FALSE(fs::exists(host.path / "made"));
  EXPECT_EQ(ReadFile(sandbox_->RootFolder() + host.path.string() + "/made/f"), "x\n");

  // System folders are read-only.
  r = Run("touch /usr/qmv-sandbox-probe");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.stderr_bytes, HasSubstr("Read-only file system"));
  EXPECT_FALSE(fs::exists("/usr/qmv-sandbox-probe"));
  // (The value written is the one in force, so that even a broken sandbox changes nothing.)
  r = Run("v=$(cat /proc/sys/kernel/sysrq) && echo \"$v\" > /proc/sys/kernel/sysrq");
  EXPECT_NE(r.exit_code, 0);

  // Users and groups change only the sandbox's copies.
  const char* kAccounts[] = {"/etc/passwd", "/etc/group", "/etc/shadow", "/etc/gshadow"};
  std::map<std::string, std::string> before;
  for (const char* f : kAccounts) before[f] = ReadFile(f);
  if (fs::exists("/usr/sbin/useradd") && fs::exists("/usr/sbin/groupadd")) {
    r = Run(
        "sudo groupadd qmvsbxgroup && sudo useradd -g qmvsbxgroup qmvsbxuser && id -u qmvsbxuser");
    EXPECT_EQ(r.exit_code, 0) << r.stderr_bytes;
    EXPECT_THAT(ReadFile(sandbox_->RootFolder() + "/etc/passwd"), HasSubstr("qmvsbxuser:"));
    EXPECT_THAT(ReadFile(sandbox_->RootFolder() + "/etc/group"), HasSubstr("qmvsbxgroup:"));
    EXPECT_THAT(ReadFile(sandbox_->RootFolder() + "/etc/shadow"), HasSubstr("qmvsbxuser:"));
  }
  r = Run("echo 'qmvsbxecho:x:4321:' >> /etc/group");
  EXPECT_EQ(r.exit_code, 0) << r.stderr_bytes;
  for (const char* f : kAccounts) EXPECT_EQ(ReadFile(f), before[f]) << f;

  // Killing by pattern reaches only the sandbox's processes.
  const std::string marker = fmt::format("{}", 66400 + getpid() % 10000);
  // posix_spawnp takes char*, not const char*, so the argument needs a string of its own that
  // lives past the call. With a marker of 67634 the command is "sleep 467634".
  std::string seconds = "4" + marker;
  const std::string sleeper = "sleep " + seconds;
  char arg0[] = "sleep";
  char* argv[] = {arg0, seconds.data(), nullptr};
  struct HostProcess {
    pid_t pid = -1;
    ~HostProcess() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } host_process;
  ASSERT_EQ(posix_spawnp(&host_process.pid, "sleep", nullptr, nullptr, argv, environ), 0);
  // Waits up to 200 x 10 ms = 2 s for the process to show its command line. Without this, pkill
  // could miss the sleeper merely because it had not started yet, and the test would prove
  // nothing.
  for (int i = 0; i < 200 && !ProcessWithMarker(sleeper); ++i) usleep(10000);
  // (The bracket keeps the pattern from matching the command's own shell.)
  r = Run(fmt::format("pkill -KILL -f '[s]{}'; true", sleeper.substr(1)));
  // pkill exits with 1 when it matches nothing, which is the wanted outcome; the closing "true"
  // makes the command succeed all the same.
  EXPECT_EQ(r.exit_code, 0) << r.stderr_bytes;
  // With WNOHANG, waitpid gives 0 for a child that still runs, and its pid once it has ended.
  EXPECT_EQ(waitpid(host_process.pid, nullptr, WNOHANG), 0) << "the host's process was killed";

  // The device has namespaces of its own: mounts, processes, host name, IPC.
  for (const char* ns : {"mnt", "pid", "uts", "ipc"}) {
    SCOPED_TRACE(ns);
    std::error_code ec;
    std::string host_ns = fs::read_symlink(fmt::format("/proc/self/ns/{}", ns), ec).string();
    r = Run(fmt::format("readlink /proc/self/ns/{}", ns));
    EXPECT_EQ(r.exit_code, 0) << r.stderr_bytes;
    // An empty output would also differ from host_ns and pass the next check.
    EXPECT_FALSE(r.stdout_bytes.empty());
    EXPECT_NE(r.stdout_bytes, host_ns + "\n");
  }

  // No mount of the sandbox shows on this machine.
  EXPECT_TRUE(fs::is_empty(sandbox_->RootFolder() + "/usr"));
  EXPECT_TRUE(fs::is_empty(sandbox_->RootFolder() + "/dev"));
}

TEST_F(SandboxTest, CopiesLandInsideTheSandbox) {
  TempDir host("qmv-sandbox-host");
  fs::path source = host.path / "payload";
  WriteFile(source, "#!/bin/sh\necho payload\n", fs::perms(0755));
  // Three links to climb out with: up leads to the root, hostlink to a folder that exists on this
  // machine but not in the device, finallink to an existing file.
  CommandResult prep =
      Run(fmt::format("mkdir -p /tmp/dut && ln -s / /tmp/up && ln -s {} /tmp/hostlink && "
                      "ln -s /etc/passwd /tmp/finallink",
                      host.path.string()));
  ASSERT_EQ(prep.exit_code, 0) << prep.stderr_bytes;

  struct Case {
    std::string device_path;
    std::string lands_at;  // below the device root; empty: refused
    std::string want_error;
  };
  // Links are followed within the device: /tmp/up/etc/qmv-through-link lands in the device's /etc,
  // and /tmp/hostlink leads to a path that the device does not have. A link as the last part is
  // refused, not written through. A relative path starts at /root, so "relative.sh" lands at
  // /root/relative.sh.
  const Case cases[] = {
      {"/tmp/dut/busybox", "/tmp/dut/busybox", ""},
      {"relative.sh", "/root/relative.sh", ""},
      {"/tmp/dut/../dut/./again", "/tmp/dut/again", ""},
      {"/tmp/up/etc/qmv-through-link", "/etc/qmv-through-link", ""},
      {"/../../etc/qmv-escape", "", "leaves the device's root"},
      {"/tmp/hostlink/planted", "", "has no folder"},
      {"/tmp/finallink", "", "is a symbolic link"},
      {"/usr/qmv-ro", "", "read-only"},
      {"/no/such/folder/f", "", "has no folder"},
      {"/tmp", "", "cannot write the device file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device_path);
    errors::Error err = sandbox_->CopyToDevice(source.string(), c.device_path);
    if (c.lands_at.empty()) {
      ASSERT_TRUE(err);
      EXPECT_THAT(err.Text(), HasSubstr(c.want_error));
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    fs::path landed = sandbox_->RootFolder() + c.lands_at;
    EXPECT_EQ(ReadFile(landed), ReadFile(source));
    // The mode has to come along with the bytes: without the execute bits of 0755 the Run below
    // could not start the file by its path.
    EXPECT_EQ(fs::status(landed).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(Run(c.lands_at).stdout_bytes, "payload\n");
  }
  EXPECT_FALSE(fs::exists("/etc/qmv-through-link"));
  EXPECT_FALSE(fs::exists("/etc/qmv-escape"));
  EXPECT_FALSE(fs::exists(host.path / "planted"));
  EXPECT_FALSE(fs::exists("/usr/qmv-ro"));
  EXPECT_THAT(ReadFile("/etc/passwd"), Not(HasSubstr("payload")));

  errors::Error missing = sandbox_->CopyToDevice((host.path / "absent").string(), "/tmp/dut/x");
  ASSERT_TRUE(missing);
  EXPECT_THAT(missing.Text(), HasSubstr("cannot read"));
}

TEST_F(SandboxTest, DockerStandinAnswersAsChosen) {
  // Through sudo only with the sandbox's own sudo: a real one resets PATH to the system's.
  const bool standin_sudo =
      Run("command -v sudo").stdout_bytes == std::string(Sandbox::kStandinBin) + "/sudo\n";
  struct Case {
    bool running;
    std::string command;
    int64_t want_exit;
    std::string want_output;
  };
  const Case cases[] = {
      {true, "docker info", 0, "Server Version"},
      {true, "sudo docker ps", 0, "CONTAINER ID"},
      {false, "docker info", 1, "Is the docker daemon running?"},
      {false, "sudo docker ps", 1, "Is the docker daemon running?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (c.running ? " (running)" : " (stopped)"));
    if (c.command.starts_with("sudo") && !standin_sudo) continue;
    ASSERT_FALSE(sandbox_->InstallDockerStandin(c.running));
    CommandResult r = Run(c.command);
    EXPECT_EQ(r.exit_code, c.want_exit);
    EXPECT_THAT(r.stdout_bytes + r.stderr_bytes, HasSubstr(c.want_output));
  }
  ASSERT_FALSE(sandbox_->RemoveDockerStandin());
  // Compares paths instead of expecting no docker at all, as the machine may have one of its own
  // that the device finds.
  EXPECT_NE(Run("command -v docker").stdout_bytes, std::string(Sandbox::kStandinBin) + "/docker\n");
}

TEST_F(SandboxTest, DeviceBusyboxAnswersTheAccountAppletsAsBusyboxDoes) {
  if (!fs::exists("/usr/sbin/useradd") || !fs::exists("/usr/sbin/groupadd")) {
    GTEST_SKIP() << "no shadow tools on this machine";
  }
  ASSERT_FALSE(sandbox_->CopyToDevice(DEVICE_BUSYBOX_SCRIPT, "/tmp/busybox"));
  struct Step {
    std::string command;  // after "sudo /tmp/busybox "
    int64_t want_exit;
    std::string want_stderr;
  };
  // One device, in order: each step sees what the ones before it made.
  const Step steps[] = {
      {"addgroup -S qmvbbgroup", 0, ""},
      {"addgroup -S qmvbbgroup", 1, "addgroup: group 'qmvbbgroup' in use\n"},
      {"adduser -G qmvbbgroup -S qmvbbuser", 0, ""},
      {"adduser -G qmvbbgroup -S qmvbbuser", 1, "adduser: user 'qmvbbuser' in use\n"},
      {"adduser -G qmvbbnosuch -S qmvbbother", 1, "adduser: unknown group qmvbbnosuch\n"},
      {"delgroup qmvbbgroup", 1,
       "delgroup: 'qmvbbuser' still has 'qmvbbgroup' as their primary group!\n"},
      {"deluser qmvbbuser", 0, ""},
      {"deluser qmvbbuser", 1, "deluser: unknown user qmvbbuser\n"},
      {"delgroup qmvbbgroup", 0, ""},
      {"delgroup qmvbbgroup", 1, "delgroup: unknown group qmvbbgroup\n"},
      {"addgroup qmvbbplain", 0, ""},
      {"adduser -G qmvbbplain qmvbbperson", 0, ""},
  };
  // delgroup fails while qmvbbuser has the group as its primary one and succeeds after deluser, so
  // the order of the steps matters. A failed check does not stop the loop, so one wrong step can
  // make later ones fail as well.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    CommandResult r = Run("sudo /tmp/busybox " + step.command);
    EXPECT_EQ(r.exit_code, step.want_exit);
    EXPECT_EQ(r.stderr_bytes, step.want_stderr);
  }
  // The accounts are real ones of the device: a system user in its group, a plain one with
  // a home; the one never made is absent.
  EXPECT_EQ(Run("id -gn qmvbbperson && test -d /home/qmvbbperson && echo home").stdout_bytes,
            "qmvbbplain\nhome\n");
  EXPECT_NE(Run("id qmvbbother").exit_code, 0);
  EXPECT_THAT(ReadFile(sandbox_->RootFolder() + "/etc/passwd"), Not(HasSubstr("qmvbbuser:")));
  EXPECT_THAT(ReadFile(sandbox_->RootFolder() + "/etc/group"), Not(HasSubstr("qmvbbgroup:")));
  // Every other applet is Debian's busybox.
  CommandResult other = Run("/tmp/busybox echo passed && /tmp/busybox ps -ef");
  EXPECT_EQ(other.exit_code, 0) << other.stderr_bytes;
  EXPECT_THAT(other.stdout_bytes, HasSubstr("passed\nPID"));
}

TEST_F(SandboxTest, ReopensItsFolderAndKeepsTheDevice) {
  ASSERT_EQ(Run("mkdir -p /opt/kept && echo yes > /opt/kept/f").exit_code, 0);
  // Closed first, so that what Open finds comes from the folder and not from a device still
  // running.
  sandbox_.reset();
  Open({});
  if (IsSkipped()) return;
  EXPECT_EQ(Run("cat /opt/kept/f").stdout_bytes, "yes\n");
}

TEST(SandboxCreate, RefusesAFolderThatHoldsSomethingElse) {
  TempDir dir;
  WriteFile(dir.path / "someone-elses", "data");
  auto sandbox = Sandbox::Create({.folder = dir.path.string()});
  ASSERT_FALSE(sandbox.has_value());
  // Both outcomes are errors, so a machine that cannot host a sandbox is sorted out before the
  // text is checked.
  if (sandbox.error().As<SandboxUnavailable>()) GTEST_SKIP() << sandbox.error().Text();
  EXPECT_THAT(sandbox.error().Text(), HasSubstr("is not empty and holds no device sandbox"));
  EXPECT_EQ(ReadFile(dir.path / "someone-elses"), "data");
}

TEST(SandboxCreate, HostPathMapsDevicePathsIntoTheRoot) {
  TempDir dir;
  auto sandbox = Sandbox::Create({.folder = dir.path.string()});
  if (!sandbox) {
    if (sandbox.error().As<SandboxUnavailable>()) GTEST_SKIP() << sandbox.error().Text();
    FAIL() << sandbox.error().Text();
  }
  const std::string root = (*sandbox)->RootFolder();
  EXPECT_EQ(root, dir.path.string() + "/root");
  EXPECT_EQ((*sandbox)->HostPath("/tmp/a/../b").value_or(""), root + "/tmp/b");
  // The first /root is the device's root folder on this machine, the second the home folder inside
  // the device: with /t as the sandbox's folder, "x" becomes /t/root/root/x.
  EXPECT_EQ((*sandbox)->HostPath("x").value_or(""), root + "/root/x");
  EXPECT_EQ((*sandbox)->HostPath("/").value_or(""), root);
  // The first step up gets from /tmp to the root, the second would leave it.
  EXPECT_FALSE((*sandbox)->HostPath("/tmp/../..").has_value());
  EXPECT_FALSE((*sandbox)->HostPath("").has_value());
}

}  // namespace
}  // namespace device_sandbox
