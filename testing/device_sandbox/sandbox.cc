#include "device_sandbox/sandbox.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

#include "internal/blanks/blanks.h"
#include "internal/cleanpath/cleanpath.h"
#include "internal/numbertext/numbertext.h"
#include "internal/ostext/ostext.h"

extern char** environ;

namespace device_sandbox {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMarker = ".device-sandbox";

// How long the output pipes are still read after the command has ended: a background process
// it started that still holds them (instead of sending its output elsewhere) does not keep
// the command waiting longer.
constexpr auto kDrainGrace = std::chrono::seconds(5);

// The folders of this machine that the device sees read-only, where they are folders (on a
// merged /usr system most of them are symbolic links into usr, which the root copies).
constexpr std::string_view kSystemDirs[] = {"bin",   "sbin",   "lib", "lib32",
                                            "lib64", "libx32", "usr"};

struct PlainDir {
  std::string_view path;
  mode_t mode;
};
constexpr PlainDir kPlainDirs[] = {
    {"tmp", 01777},    {"var", 0755}, {"var/tmp", 01777}, {"var/log", 0755},
    {"var/lib", 0755}, {"run", 0755}, {"root", 0700},     {"home", 0755},
    {"opt", 0755},     {"srv", 0755}, {"mnt", 0755},      {"media", 0755},
    {"proc", 0555},    {"dev", 0755}, {"sandbox", 0755},  {"sandbox/bin", 0755},
};

// The commands run on the host side of the device's new mount namespace, once per sandbox:
// read-only binds of the system folders, a fresh /dev, then the device's init in new PID, UTS
// and IPC namespaces, chrooted into the device's root, with /proc/sys read-only. Every device
// command later enters these namespaces (nsenter), so what one command leaves running in the
// background is still there for the next. Every value arrives as a positional parameter;
// nothing is pasted into this text.
//   $1 mount  $2 unshare  $3 perl  $4 the init's script  $5 root  $6 n, then n folder names.
constexpr const char kSetupScript[] = R"SH(
fail() { echo "device-sandbox: $*" >&2; exit 125; }
mount_bin=$1 unshare_bin=$2 perl_bin=$3 init=$4 root=$5 n=$6
shift 6
while [ "$n" -gt 0 ]; do
  "$mount_bin" -n --bind "/$1" "$root/$1" || fail "cannot bind /$1"
  "$mount_bin" -n -o remount,bind,ro "$root/$1" || fail "cannot make /$1 read-only"
  shift
  n=$((n - 1))
done
"$mount_bin" -n -t tmpfs -o mode=0755,size=4m,nosuid sandbox-dev "$root/dev" || fail "cannot mount /dev"
for d in null zero full random urandom tty; do
  [ -e "/dev/$d" ] || continue
  { : > "$root/dev/$d" && "$mount_bin" -n --bind "/dev/$d" "$root/dev/$d"; } || fail "cannot bind /dev/$d"
done
{ mkdir -m 1777 "$root/dev/shm" && ln -s /proc/self/fd "$root/dev/fd" &&
  ln -s fd/0 "$root/dev/stdin" && ln -s fd/1 "$root/dev/stdout" && ln -s fd/2 "$root/dev/stderr"; } ||
  fail "cannot fill /dev"
exec "$unshare_bin" --pid --fork --kill-child --mount-proc --uts --ipc --root="$root" --wd=/root -- \
  /bin/sh -c '{ "$1" -n --bind /proc/sys /proc/sys && "$1" -n -o remount,bind,ro /proc/sys; } ||
    { echo "device-sandbox: cannot make /proc/sys read-only" >&2; exit 125; }
    shift; exec "$@"' \
  device-sandbox "$mount_bin" "$perl_bin" -e "$init"
)SH";

// The device's init, PID 1 of its PID namespace: says "ready" once the namespaces stand, lets
// the kernel reap the orphans of device commands (SIGCHLD ignored), and ends - and with it
// every process of the device - when the sandbox closes its standard input, which happens
// too when the process that owns the sandbox ends in any way.
constexpr std::string_view kInitScript = R"PL(
$0 = "device-sandbox-init";
$SIG{CHLD} = "IGNORE";
$| = 1;
print "ready\n";
open(STDOUT, ">", "/dev/null");
open(STDERR, ">&", \*STDOUT);
1 while sysread(STDIN, my $buf, 512);
exit 0;
)PL";

// How long the device's namespaces may take to come up.
constexpr auto kStartLimit = std::chrono::seconds(30);
// kStopLimit: how long stopping the device waits for its init (and with it every device process)
// to end.
constexpr auto kStopLimit = std::chrono::seconds(10);

// nsenter's exit code when it cannot enter the namespaces.
constexpr int kEnterFailed = 1;

constexpr std::string_view kSudoStandin = R"SH(#!/bin/sh
# sudo on the sandboxed device, where every command already runs as root: drops sudo's own
# options and runs the rest.
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; break ;;
    -u|-g|--user=*|--group=*) echo "sudo: running as another user is not supported here" >&2; exit 1 ;;
    -*) shift ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: sudo command [arg ...]" >&2
  exit 1
fi
exec "$@"
)SH";

constexpr std::string_view kDockerRunning = R"SH(#!/bin/sh
# docker on the sandboxed device: a container engine that is up and runs nothing.
case "$1" in
  info) echo "Containers: 0"; echo "Server Version: sandbox-standin" ;;
  ps) echo "CONTAINER ID   IMAGE     COMMAND   CREATED   STATUS    PORTS     NAMES" ;;
  version) echo "Client: sandbox-standin"; echo "Server: sandbox-standin" ;;
  *) echo "docker: '$1' is not supported by the sandbox's stand-in" >&2; exit 1 ;;
esac
)SH";

constexpr std::string_view kDockerStopped = R"SH(#!/bin/sh
# docker on the sandboxed device: a container engine that is not running.
echo "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?" >&2
exit 1
)SH";

using ::internal::ostext::ErrnoText;

// Fd: a file descriptor closed when it goes.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Pipe: both ends close-on-exec.
errors::Error MakePipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return errors::Errorf("cannot make a pipe: {}", ErrnoText(errno));
  read_end.fd = p[0];
  write_end.fd = p[1];
  return {};
}

// SigpipeBlock: while it lives, a write to a closed pipe fails with EPIPE in this thread
// instead of ending the process; a SIGPIPE raised meanwhile is consumed.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    timespec zero{};
    while (sigtimedwait(&set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

// Spawn starts `argv` with the given environment and standard streams, in a process group
// of its own, with every signal at its default and none blocked.
errors::Result<pid_t> Spawn(const std::vector<std::string>& argv,
                            const std::vector<std::string>& envp, int in, int out, int err) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& e : envp) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return errors::Unexpected(errors::Errorf("cannot start {}: {}", argv[0], ErrnoText(rc)));
  }
  return pid;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// RunQuietly runs a host tool to its end with no input and no output; the result is its exit code.
errors::Result<int> RunQuietly(const std::vector<std::string>& argv) {
  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd.fd < 0) return errors::Unexpected(errors::New("cannot open /dev/null"));
  auto pid = Spawn(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"}, null_fd.fd, null_fd.fd,
                   null_fd.fd);
  if (!pid) return errors::Unexpected(pid.error());
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ExitCodeOf(status);
}

std::optional<std::string> FindTool(std::string_view name) {
  for (std::string_view dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    std::string path = fmt::format("{}/{}", dir, name);
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

std::string ReadSmallFile(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool ValidEnvName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// NormalizeDevicePath: the absolute form of a device path, without ".", ".." or empty pieces;
// an error when ".." would climb above the device's root.
errors::Result<std::string> NormalizeDevicePath(std::string_view path) {
  if (path.empty()) return errors::Unexpected(errors::New("the device path is empty"));
  if (path.find('\0') != std::string_view::npos) {
    return errors::Unexpected(errors::New("the device path holds a NUL character"));
  }
  std::string full =
      path.front() == '/' ? std::string(path) : fmt::format("{}/{}", Sandbox::kWorkingFolder, path);
  std::vector<std::string_view> pieces;
  std::string_view rest = full;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (pieces.empty()) {
        return errors::Unexpected(
            errors::Errorf("the device path \"{}\" leaves the device's root", path));
      }
      pieces.pop_back();
      continue;
    }
    pieces.push_back(piece);
  }
  std::string out;
  for (std::string_view p : pieces) out += fmt::format("/{}", p);
  return out.empty() ? std::string("/") : out;
}

long OpenAt2(int dirfd, const char* path, uint64_t flags, uint64_t mode, uint64_t resolve) {
  open_how how{};
  how.flags = flags;
  how.mode = mode;
  how.resolve = resolve;
  return syscall(SYS_openat2, dirfd, path, &how, sizeof(how));
}

errors::Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::New(ErrnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// ReadAvailable reads what `fd` holds now into `out`; false at end of data or on an error.
bool ReadAvailable(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

}  // namespace

std::string MachineArchitecture() {
  utsname u{};
  if (uname(&u) != 0) return "unknown";
  return u.machine;
}

errors::Result<std::unique_ptr<Sandbox>> Sandbox::Create(SandboxOptions options) {
  auto unavailable = [](std::string why) {
    return errors::Unexpected(errors::Error::Make<SandboxUnavailable>(
        fmt::format("the device sandbox cannot start: {}", why)));
  };
  if (geteuid() != 0) {
    return unavailable(fmt::format(
        "it must run as root, so that unshare can make mount and PID namespaces (running as "
        "uid {})",
        geteuid()));
  }
  std::unique_ptr<Sandbox> sandbox(new Sandbox());
  auto unshare = FindTool("unshare");
  auto mount = FindTool("mount");
  auto nsenter = FindTool("nsenter");
  auto env = FindTool("env");
  auto perl = FindTool("perl");
  if (!unshare || !mount || !nsenter) {
    return unavailable("unshare, nsenter and mount (util-linux) are not installed");
  }
  if (!env) return unavailable("env is not installed");
  if (!perl) return unavailable("perl is not installed");
  sandbox->unshare_ = *unshare;
  sandbox->nsenter_ = *nsenter;
  sandbox->mount_ = *mount;
  sandbox->env_ = *env;
  sandbox->perl_ = *perl;
  sandbox->default_timeout_ = options.default_timeout;

  if (options.folder.empty()) return errors::Unexpected(errors::New("the sandbox folder is empty"));
  std::error_code ec;
  const fs::path folder = fs::absolute(options.folder, ec);
  if (ec) return errors::Unexpected(errors::Errorf("sandbox folder: {}", ErrnoText(ec.value())));
  const std::string folder_text = ::internal::cleanpath::Clean(folder.string());
  if (folder_text == "/") {
    return errors::Unexpected(errors::New("the sandbox folder cannot be the machine's root"));
  }
  sandbox->folder_ = folder_text;
  sandbox->root_ = folder_text + "/root";
  if (errors::Error err = sandbox->Build()) return errors::Unexpected(err);

  // openat2 keeps the resolution of copy targets inside the device's root.
  long probe =
      OpenAt2(sandbox->root_fd_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0, RESOLVE_IN_ROOT);
  if (probe < 0 && errno == ENOSYS) {
    return unavailable("the kernel lacks openat2 (Linux 5.6 or later is needed)");
  }
  if (probe >= 0) ::close(static_cast<int>(probe));

  if (errors::Error err = sandbox->StartDevice()) return unavailable(err.Text());
  auto check = sandbox->Execute(
      {.command_line = "echo ok", .timeout = std::chrono::seconds(30)});
  if (!check) return unavailable(check.error().Text());
  if (check->exit_code != 0 || check->stdout_bytes != "ok\n") {
    return unavailable(
        fmt::format("a command in new mount and PID namespaces did not run (exit code {}): {}",
                    check->exit_code, check->stderr_bytes));
  }
  return sandbox;
}

Sandbox::~Sandbox() {
  StopDevice();
  if (root_fd_ >= 0) ::close(root_fd_);
}

errors::Error Sandbox::StartDevice() {
  std::vector<std::string> argv = {unshare_,
                                   "--mount",
                                   "--propagation",
                                   "private",
                                   "--",
                                   "/bin/sh",
                                   "-c",
                                   kSetupScript,
                                   "device-sandbox-setup",
                                   mount_,
                                   unshare_,
                                   perl_,
                                   std::string(kInitScript),
                                   root_,
                                   std::to_string(read_only_.size())};
  for (const ReadOnlyDir& dir : read_only_) argv.push_back(dir.name);

  Fd in_r, in_w, out_r, out_w;
  if (errors::Error err = MakePipe(in_r, in_w)) return err;
  if (errors::Error err = MakePipe(out_r, out_w)) return err;
  auto spawned =
      Spawn(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"}, in_r.fd, out_w.fd, out_w.fd);
  if (!spawned) return spawned.error();
  holder_pid_ = *spawned;
  holder_in_ = in_w.fd;
  in_w.fd = -1;
  in_r.Close();
  out_w.Close();
  holder_pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, holder_pid_, 0));

  // Until the init says "ready" (or everything ends, with the reason on the same pipe).
  std::string said;
  const auto deadline = Clock::now() + kStartLimit;
  ::fcntl(out_r.fd, F_SETFL, O_NONBLOCK);
  while (said.find('\n') == std::string::npos) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    pollfd p{out_r.fd, POLLIN, 0};
    auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (::poll(&p, 1, static_cast<int>(wait_ms)) < 0 && errno != EINTR) break;
    if (!ReadAvailable(out_r.fd, said)) break;
  }
  if (said != "ready\n") {
    StopDevice();
    said = std::string(::internal::blanks::Trim(said));
    if (said.empty()) said = "the device's namespaces did not come up";
    return errors::New(said);
  }

  // The init is the holder's only child.
  const std::string children =
      ReadSmallFile(fmt::format("/proc/{0}/task/{0}/children", holder_pid_));
  namespace bl = ::internal::blanks;
  namespace nt = ::internal::numbertext;
  const auto pid_of = [](std::string_view text) {
    auto pid =
        nt::ParseInt(text, {.sign = nt::Sign::kNone, .max = std::numeric_limits<pid_t>::max()});
    return pid ? static_cast<pid_t>(*pid) : pid_t{0};
  };
  const std::string_view first_child = bl::Trim(children);
  init_pid_ = pid_of(first_child.substr(0, first_child.find(' ')));
  if (init_pid_ <= 0) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const pid_t pid = pid_of(entry.path().filename().string());
      if (pid <= 0) continue;
      const std::string stat = ReadSmallFile(entry.path() / "stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      // After the command's ")": the state letter, then the parent's process id.
      std::string_view fields = bl::Trim(std::string_view(stat).substr(close + 1));
      fields = bl::Trim(fields.substr(std::min<size_t>(1, fields.size())));
      if (pid_of(fields.substr(0, fields.find(' '))) == holder_pid_) {
        init_pid_ = pid;
        break;
      }
    }
  }
  if (init_pid_ <= 0) {
    StopDevice();
    return errors::New("cannot find the device's init");
  }
  return {};
}

void Sandbox::StopDevice() {
  if (holder_in_ >= 0) ::close(holder_in_);
  holder_in_ = -1;
  // The device's init, held before the holder goes, so that its end can be awaited.
  const int init_pidfd =
      init_pid_ > 0 ? static_cast<int>(syscall(SYS_pidfd_open, init_pid_, 0)) : -1;
  if (holder_pid_ > 0) {
    // unshare takes its child, the device's PID 1, along; with it ends every device process.
    ::kill(holder_pid_, SIGKILL);
    int status = 0;
    while (waitpid(holder_pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (init_pidfd >= 0) {
    // The init is killed only once the holder has gone, and it ends after every process of
    // its namespace: wait for that (bounded), so that nothing of the device outlives this call.
    const auto deadline = Clock::now() + kStopLimit;
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
      pollfd p{init_pidfd, POLLIN, 0};
      auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      const int ready = ::poll(&p, 1, static_cast<int>(wait_ms));
      if (ready != 0 && !(ready < 0 && errno == EINTR)) break;
    }
    ::close(init_pidfd);
  }
  holder_pid_ = -1;
  init_pid_ = -1;
  if (holder_pidfd_ >= 0) ::close(holder_pidfd_);
  holder_pidfd_ = -1;
}

bool Sandbox::DeviceRunning() const {
  if (holder_pid_ <= 0 || init_pid_ <= 0) return false;
  if (holder_pidfd_ < 0) return ::kill(holder_pid_, 0) == 0;
  pollfd p{holder_pidfd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

errors::Error Sandbox::Build() {
  std::error_code ec;
  bool existed = fs::exists(folder_, ec);
  fs::create_directories(folder_, ec);
  if (ec) return errors::Errorf("cannot make the sandbox folder \"{}\": {}", folder_, ErrnoText(ec.value()));
  const std::string marker = fmt::format("{}/{}", folder_, kMarker);
  if (existed && !fs::exists(marker) && !fs::is_empty(folder_, ec)) {
    return errors::Errorf("the folder \"{}\" is not empty and holds no device sandbox", folder_);
  }
  // It holds a copy of /etc/shadow: only root may look in.
  if (::chmod(folder_.c_str(), 0700) != 0) {
    return errors::Errorf("cannot restrict \"{}\": {}", folder_, ErrnoText(errno));
  }
  if (::mkdir(root_.c_str(), 0755) != 0 && errno != EEXIST) {
    return errors::Errorf("cannot make \"{}\": {}", root_, ErrnoText(errno));
  }

  read_only_.clear();
  for (std::string_view name : kSystemDirs) {
    std::string host = fmt::format("/{}", name);
    std::string inside = fmt::format("{}/{}", root_, name);
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      std::error_code link_ec;
      fs::path target = fs::read_symlink(host, link_ec);
      if (link_ec) continue;
      if (::symlink(target.c_str(), inside.c_str()) != 0 && errno != EEXIST) {
        return errors::Errorf("cannot make \"{}\": {}", inside, ErrnoText(errno));
      }
    } else if (S_ISDIR(st.st_mode)) {
      if (::mkdir(inside.c_str(), 0755) != 0 && errno != EEXIST) {
        return errors::Errorf("cannot make \"{}\": {}", inside, ErrnoText(errno));
      }
      struct stat in {};
      if (::lstat(inside.c_str(), &in) != 0 || !S_ISDIR(in.st_mode)) {
        return errors::Errorf("\"{}\" is not a folder", inside);
      }
      read_only_.push_back({std::string(name), in.st_dev, in.st_ino});
    }
  }
  for (const PlainDir& dir : kPlainDirs) {
    std::string path = fmt::format("{}/{}", root_, dir.path);
    if (::mkdir(path.c_str(), dir.mode) == 0) {
      ::chmod(path.c_str(), dir.mode);  // past the umask
    } else if (errno != EEXIST) {
      return errors::Errorf("cannot make \"{}\": {}", path, ErrnoText(errno));
    }
  }
  std::string var_run = root_ + "/var/run";
  if (::symlink("../run", var_run.c_str()) != 0 && errno != EEXIST) {
    return errors::Errorf("cannot make \"{}\": {}", var_run, ErrnoText(errno));
  }

  // The device's /etc: a private copy, made once, under another name until it is complete.
  std::string etc = root_ + "/etc";
  if (!fs::exists(etc, ec)) {
    std::string partial = root_ + "/etc.partial";
    fs::remove_all(partial, ec);
    auto cp = FindTool("cp");
    if (!cp) return errors::New("cp is not installed");
    auto rc = RunQuietly({*cp, "-a", "/etc", partial});
    if (!rc) return rc.error();
    if (*rc != 0) return errors::Errorf("copying /etc into the sandbox failed (exit code {})", *rc);
    if (::rename(partial.c_str(), etc.c_str()) != 0) {
      return errors::Errorf("cannot make \"{}\": {}", etc, ErrnoText(errno));
    }
  }

  // The sudo stand-in, only where the machine has no sudo of its own.
  bool have_sudo = false;
  for (std::string_view path : {"/usr/bin/sudo", "/usr/sbin/sudo", "/bin/sudo", "/sbin/sudo"}) {
    if (::access(std::string(path).c_str(), X_OK) == 0) have_sudo = true;
  }
  if (!have_sudo) {
    if (errors::Error err = WriteStandin("sudo", kSudoStandin)) return err;
  } else {
    fs::remove(fmt::format("{}{}/sudo", root_, kStandinBin), ec);
  }

  if (!fs::exists(marker)) {
    Fd m(::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (m.fd < 0) return errors::Errorf("cannot write \"{}\": {}", marker, ErrnoText(errno));
  }
  if (root_fd_ < 0) {
    root_fd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_fd_ < 0) return errors::Errorf("cannot open \"{}\": {}", root_, ErrnoText(errno));
  }
  return {};
}

errors::Error Sandbox::WriteStandin(std::string_view name, std::string_view text) const {
  std::string path = fmt::format("{}{}/{}", root_, kStandinBin, name);
  std::string tmp = path + ".new";
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755));
    if (fd.fd < 0) return errors::Errorf("cannot write \"{}\": {}", tmp, ErrnoText(errno));
    if (errors::Error err = WriteAll(fd.fd, text)) return errors::Wrap(tmp, err);
    if (::fchmod(fd.fd, 0755) != 0) return errors::Errorf("cannot chmod \"{}\"", tmp);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return errors::Errorf("cannot write \"{}\": {}", path, ErrnoText(errno));
  }
  return {};
}

errors::Error Sandbox::InstallDockerStandin(bool running) const {
  return WriteStandin("docker", running ? kDockerRunning : kDockerStopped);
}

errors::Error Sandbox::RemoveDockerStandin() const {
  std::string path = fmt::format("{}{}/docker", root_, kStandinBin);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return errors::Errorf("cannot remove \"{}\": {}", path, ErrnoText(errno));
  }
  return {};
}

errors::Result<std::string> Sandbox::HostPath(std::string_view device_path) const {
  auto norm = NormalizeDevicePath(device_path);
  if (!norm) return errors::Unexpected(norm.error());
  return *norm == "/" ? root_ : root_ + *norm;
}

errors::Result<CommandResult> Sandbox::Execute(const CommandRequest& request) const {
  std::map<std::string, std::string> device_env = {
      {"PATH",
       fmt::format("{}:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", kStandinBin)},
      {"HOME", std::string(kWorkingFolder)},
      {"USER", "root"},
      {"LOGNAME", "root"},
      {"SHELL", "/bin/sh"},
      {"LANG", "C.UTF-8"},
  };
  for (const auto& [name, value] : request.env_vars) {
    if (!ValidEnvName(name)) {
      return errors::Unexpected(
          errors::Errorf("the environment variable name \"{}\" is not valid", name));
    }
    device_env.insert_or_assign(name, value);
  }

  if (!DeviceRunning()) return errors::Unexpected(errors::New("the device has stopped"));
  // The command enters the device's namespaces, root and working folder; nsenter forks it
  // into the PID namespace and stays in this process group with it, so the time limit ends
  // the command and what it started, not the device.
  std::vector<std::string> argv = {nsenter_, "--target", std::to_string(init_pid_), "--mount",
                                   "--pid",  "--uts",    "--ipc",                   "--root",
                                   "--wd",   "--",       env_,                      "-i"};
  for (const auto& [name, value] : device_env) argv.push_back(name + "=" + value);
  argv.insert(argv.end(), {"/bin/sh", "-c", request.command_line});

  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  for (auto [r, w] : {std::pair{&in_r, &in_w}, {&out_r, &out_w}, {&err_r, &err_w}}) {
    if (errors::Error err = MakePipe(*r, *w)) return errors::Unexpected(err);
  }
  auto spawned =
      Spawn(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"}, in_r.fd, out_w.fd, err_w.fd);
  if (!spawned) return errors::Unexpected(spawned.error());
  const pid_t pid = *spawned;
  in_r.Close();
  out_w.Close();
  err_w.Close();
  for (int fd : {in_w.fd, out_r.fd, err_r.fd}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));

  SigpipeBlock no_sigpipe;
  const auto timeout =
      request.timeout > std::chrono::nanoseconds::zero() ? request.timeout : default_timeout_;
  const auto deadline = Clock::now() + timeout;
  std::optional<Clock::time_point> drain_until;
  Clock::time_point killed_at;
  CommandResult result;
  std::string_view pending_in = request.stdin_bytes;
  if (pending_in.empty()) in_w.Close();
  bool exited = false;
  int status = 0;

  for (;;) {
    if (!exited) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        exited = true;
        drain_until = Clock::now() + kDrainGrace;
        in_w.Close();
      }
    }
    if (exited && out_r.fd < 0 && err_r.fd < 0) break;
    const auto now = Clock::now();
    if (exited && now >= *drain_until) break;
    if (!exited && !result.timed_out && now >= deadline) {
      // The command's process group goes: nsenter, the command and what it started.
      result.timed_out = true;
      killed_at = now;
      ::killpg(pid, SIGKILL);
      ::kill(pid, SIGKILL);
      in_w.Close();
      continue;
    }
    if (!exited && result.timed_out && now >= killed_at + kDrainGrace) break;

    auto until = exited ? *drain_until : result.timed_out ? killed_at + kDrainGrace : deadline;
    auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    if (pidfd.fd < 0 && !exited) wait_ms = std::min<long long>(wait_ms, 10);
    pollfd fds[4];
    nfds_t n = 0;
    auto add = [&](int fd, short events) {
      if (fd >= 0) fds[n++] = {fd, events, 0};
    };
    add(out_r.fd, POLLIN);
    add(err_r.fd, POLLIN);
    add(in_w.fd, POLLOUT);
    if (!exited) add(pidfd.fd, POLLIN);
    int ready = ::poll(fds, n, static_cast<int>(std::max<long long>(wait_ms, 0)));
    if (ready < 0 && errno != EINTR) break;

    if (out_r.fd >= 0 && !ReadAvailable(out_r.fd, result.stdout_bytes)) out_r.Close();
    if (err_r.fd >= 0 && !ReadAvailable(err_r.fd, result.stderr_bytes)) err_r.Close();
    while (in_w.fd >= 0 && !pending_in.empty()) {
      ssize_t wrote =
          ::write(in_w.fd, pending_in.data(), std::min<size_t>(pending_in.size(), 65536));
      if (wrote > 0) {
        pending_in.remove_prefix(static_cast<size_t>(wrote));
      } else if (wrote < 0 && errno == EINTR) {
        continue;
      } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        in_w.Close();  // the command stopped reading
      }
    }
    if (pending_in.empty()) in_w.Close();
  }
  if (!exited) {
    ::killpg(pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  if (result.timed_out) {
    result.exit_code = -1;
    return result;
  }
  result.exit_code = ExitCodeOf(status);
  if (result.exit_code == kEnterFailed && result.stderr_bytes.starts_with("nsenter: ") &&
      !DeviceRunning()) {
    return errors::Unexpected(errors::New("the device has stopped"));
  }
  return result;
}

errors::Error Sandbox::CopyToDevice(const std::string& host_path,
                                    const std::string& device_path) const {
  auto norm = NormalizeDevicePath(device_path);
  if (!norm) return norm.error();
  if (*norm == "/") return errors::New("the device path \"/\" is a folder");
  const size_t slash = norm->rfind('/');
  const std::string parent = slash == 0 ? "." : norm->substr(1, slash - 1);
  const std::string name = norm->substr(slash + 1);

  Fd source(::open(host_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.fd < 0) {
    return errors::Errorf("cannot read \"{}\": {}", host_path, ErrnoText(errno));
  }
  struct stat src {};
  if (::fstat(source.fd, &src) != 0 || !S_ISREG(src.st_mode)) {
    return errors::Errorf("\"{}\" is not a regular file", host_path);
  }

  // Resolved as if the device's root were "/": neither "..", nor a symbolic link, nor an
  // absolute link target leads out of it.
  long dir = OpenAt2(root_fd_, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0,
                     RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS);
  if (dir < 0) {
    return errors::Errorf("the device has no folder for \"{}\": {}", *norm, ErrnoText(errno));
  }
  Fd dir_fd(static_cast<int>(dir));
  struct stat dst_dir {};
  if (::fstat(dir_fd.fd, &dst_dir) != 0) {
    return errors::Errorf("cannot look at the folder of \"{}\": {}", *norm, ErrnoText(errno));
  }
  for (const ReadOnlyDir& ro : read_only_) {
    if (ro.dev == dst_dir.st_dev && ro.ino == dst_dir.st_ino) {
      return errors::Errorf("the device path \"{}\" is on a read-only file system", *norm);
    }
  }

  Fd target(::openat(dir_fd.fd, name.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (target.fd < 0) {
    if (errno == ELOOP) {
      return errors::Errorf("the device path \"{}\" is a symbolic link", *norm);
    }
    return errors::Errorf("cannot write the device file \"{}\": {}", *norm, ErrnoText(errno));
  }
  struct stat dst {};
  if (::fstat(target.fd, &dst) != 0 || !S_ISREG(dst.st_mode)) {
    return errors::Errorf("the device path \"{}\" is not a regular file", *norm);
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(source.fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::Errorf("cannot read \"{}\": {}", host_path, ErrnoText(errno));
    if (n == 0) break;
    if (errors::Error err = WriteAll(target.fd, std::string_view(buf, static_cast<size_t>(n)))) {
      return errors::Errorf("cannot write the device file \"{}\": {}", *norm, err.Text());
    }
  }
  if (::fchmod(target.fd, src.st_mode & 0777) != 0) {
    return errors::Errorf("cannot set the mode of \"{}\": {}", *norm, ErrnoText(errno));
  }
  int fd = target.fd;
  target.fd = -1;
  if (::close(fd) != 0) {
    return errors::Errorf("cannot write the device file \"{}\": {}", *norm, ErrnoText(errno));
  }
  return {};
}

}  // namespace device_sandbox
