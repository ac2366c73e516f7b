// The sandboxed local device: a throw-away folder that plays a Linux device for the harness
// stand-in, so that the root commands the suite sends (recursive deletes under sudo, new users
// and groups, kills by pattern, busybox calls) run for real without touching this machine.
//
// The device is one set of new mount, PID, UTS and IPC namespaces per Sandbox, made by
// `unshare` when it is created and chrooted into `<folder>/root`, the device's root; its PID 1
// is a small init that reaps orphans. Every command runs as `/bin/sh -c <command line>` inside
// it (`nsenter`), so a process that one command starts in the background (`loader ... &`) is
// still there for the next command's `ps` and `kill`. In there:
//   /usr (and /bin, /lib ... where they are folders)  this machine's, bound read-only
//   /etc                                 a private copy of this machine's /etc, made once,
//                                        so passwd, group, shadow and gshadow change only there
//   /tmp, /opt, /root, /var, /home ...   plain folders inside <folder>/root, kept between commands
//   /dev                                 a fresh tmpfs with null, zero, full, random, urandom, tty
//   /proc                                the device's PID namespace, /proc/sys read-only
//   /sandbox/bin                         first on PATH: a `sudo` stand-in where sudo is missing,
//                                        and the `docker` stand-in when a test installs it
// The working folder is /root. A time limit (the request's, or the default) kills the
// command's process group (the command and what it started) when it expires, not the device.
// Destroying the Sandbox, or the end of the process that owns it, ends every device process.
// Copies to the device resolve their path inside the device's root and refuse a path that
// would leave it.
//
//   auto sandbox = device_sandbox::Sandbox::Create({.folder = "/tmp/dut"});
//   if (!sandbox) { ... (*sandbox).error().As<device_sandbox::SandboxUnavailable>() ... }
//   auto done = (*sandbox)->Execute({.command_line = "sudo rm -rf /tmp/x && echo gone"});
//   // done->exit_code == 0, done->stdout_bytes == "gone\n"; this machine's /tmp/x is still there
//   errors::Error err = (*sandbox)->CopyToDevice("/bin/busybox", "/tmp/dut/busybox");
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace device_sandbox {

// kArchitectureContextPath: the harness context path that tells the device's architecture.
inline constexpr std::string_view kArchitectureContextPath =
    "devicePool.features[?(@.name == 'arch')][0].value";

// MachineArchitecture: this machine's architecture as `uname -m` prints it ("x86_64").
std::string MachineArchitecture();

// SandboxUnavailable: the machine cannot host the sandbox (not root, no unshare, no
// namespaces); its text says what is missing.
class SandboxUnavailable : public errors::ErrorValue {
 public:
  explicit SandboxUnavailable(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

// SandboxOptions: where the sandbox lives and how long a command may run.
struct SandboxOptions {
  // folder: the sandbox's own folder; made when missing; must be empty or hold a sandbox.
  std::string folder{};
  // default_timeout: the time limit of a command whose request gives none.
  std::chrono::nanoseconds default_timeout = std::chrono::minutes(5);
};

// CommandRequest: one device command.
struct CommandRequest {
  std::string command_line{};
  // env_vars: added to the device's environment (PATH, HOME, USER, ...), replacing same names.
  std::map<std::string, std::string> env_vars{};
  // timeout: the time limit; zero or less means the sandbox's default.
  std::chrono::nanoseconds timeout{0};
  std::string stdin_bytes{};
};

// CommandResult: how a device command ended. A command killed by signal N exits 128+N; one
// that ran out of time has `timed_out` set, exit code -1 and the output it wrote until then.
struct CommandResult {
  std::string stdout_bytes{};
  std::string stderr_bytes{};
  int64_t exit_code = 0;
  bool timed_out = false;
};

// Sandbox: the device. Execute and CopyToDevice may be called from several threads at once.
class Sandbox {
 public:
  // Create makes (or reopens) the sandbox in `options.folder` and checks, with one command,
  // that the namespaces work. A machine that cannot host it gives SandboxUnavailable.
  static errors::Result<std::unique_ptr<Sandbox>> Create(SandboxOptions options);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Execute runs one command on the device; the error means it could not be started (a bad
  // environment variable name, the device has stopped), not that the command failed.
  errors::Result<CommandResult> Execute(const CommandRequest& request) const;

  // CopyToDevice copies the host file `host_path` to `device_path` (absolute, or relative to
  // the working folder /root), keeping its permission bits. The target's folder must exist; a
  // target that leaves the device's root, is a symbolic link, or lies on a read-only folder is
  // refused.
  errors::Error CopyToDevice(const std::string& host_path, const std::string& device_path) const;

  // InstallDockerStandin puts the `docker` stand-in on the device's PATH: with `running` its
  // "info", "ps" and "version" succeed, otherwise every call fails as with a stopped engine.
  errors::Error InstallDockerStandin(bool running) const;
  // RemoveDockerStandin takes it away again.
  errors::Error RemoveDockerStandin() const;

  // HostPath: where a device path lies on this machine (inside RootFolder), by its text alone
  // (symbolic links are not followed); an error when the text leaves the device's root.
  errors::Result<std::string> HostPath(std::string_view device_path) const;

  // DefaultTimeout: the time limit of a command whose request gives none.
  std::chrono::nanoseconds DefaultTimeout() const { return default_timeout_; }
  // Folder: the sandbox's folder; RootFolder: the device's root below it.
  const std::string& Folder() const { return folder_; }
  const std::string& RootFolder() const { return root_; }
  // kWorkingFolder: the device's working folder and home.
  static constexpr std::string_view kWorkingFolder = "/root";
  // kStandinBin: the device folder of the stand-in tools, first on PATH.
  static constexpr std::string_view kStandinBin = "/sandbox/bin";

 private:
  struct ReadOnlyDir {
    std::string name;  // below the root, e.g. "usr"
    dev_t dev = 0;
    ino_t ino = 0;
  };

  Sandbox() = default;
  errors::Error Build();
  // StartDevice starts the device's namespaces and its init; StopDevice ends them and every
  // process in them.
  errors::Error StartDevice();
  void StopDevice();
  bool DeviceRunning() const;
  errors::Error WriteStandin(std::string_view name, std::string_view text) const;

  std::string folder_;
  std::string root_;
  std::chrono::nanoseconds default_timeout_{};
  std::string unshare_, nsenter_, mount_, env_, perl_;
  std::vector<ReadOnlyDir> read_only_;
  int root_fd_ = -1;
  pid_t holder_pid_ = -1;   // unshare, this process's child, parent of the device's init
  pid_t init_pid_ = -1;     // the device's PID 1, as this machine numbers it
  int holder_pidfd_ = -1;   // tells when the holder has ended
  int holder_in_ = -1;      // the init's standard input; closing it ends the device
};

}  // namespace device_sandbox
