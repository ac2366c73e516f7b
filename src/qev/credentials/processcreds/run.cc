// Running the credential process: a child of /bin/sh in a process group of its own, a reader
// task on its output pipe and a runner task that starts it and waits for it.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/ostext/ostext.h"
#include "qev/credentials/processcreds/provider.h"
#include "qev/qeverr/qeverr.h"

namespace qev::credentials::processcreds {

namespace {

errors::Error Errno(std::string_view what, int err) {
  return errors::Errorf("{}: {}", what, ::internal::ostext::ErrnoText(err));
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// RunState: what the retrieval shares with its two tasks; it outlives whichever ends last.
struct RunState {
  std::mutex mu;
  std::condition_variable cv;

  // The two one-slot queues: an entry is present once its task has posted.
  std::optional<errors::Error> reader_result;
  std::optional<errors::Error> runner_result;

  // Written by the reader only, read by the retrieval after the reader posted. at_limit: the
  // reader stopped because the buffer was full, not at the end of the output.
  std::string buf;
  bool at_limit = false;

  // The child (guarded by mu once the runner runs): its id, whether the retrieval has let go
  // of it, and whether it has been reaped. Until it is reaped its id (and so its process
  // group's id) cannot be taken by another process.
  pid_t pid = -1;
  bool released = false;
  bool reaped = false;

  int read_fd = -1;   // owned by the reader
  int stop_rd = -1;   // owned by the reader
  int stop_wr = -1;   // owned by the retrieval: closing it stops the reader
  int write_fd = -1;  // owned by the retrieval: the pipe's write end, closed once the child ends
};

// EndChildLocked sends SIGKILL to the child and its process group while it is not reaped.
void EndChildLocked(RunState& st) {
  if (st.pid > 0 && !st.reaped) {
    ::kill(-st.pid, SIGKILL);
    ::kill(st.pid, SIGKILL);
  }
}

// readInput: reads the pipe until end of data, the limit (which counts as end of data) or a
// failure, then posts; a stop request ends it without posting.
void readInput(std::shared_ptr<RunState> st, size_t limit) {
  std::string& buf = st->buf;
  buf.assign(limit, '\0');
  size_t n = 0;
  errors::Error result;
  bool stopped = false;
  while (n < limit) {
    pollfd fds[2] = {{st->read_fd, POLLIN, 0}, {st->stop_rd, POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      result = Errno("poll", errno);
      break;
    }
    if (fds[1].revents != 0) {
      stopped = true;
      break;
    }
    ssize_t got = ::read(st->read_fd, buf.data() + n, limit - n);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      result = Errno("read", errno);
      break;
    }
    if (got == 0) break;  // end of data
    n += static_cast<size_t>(got);
  }
  const bool at_limit = !stopped && !result && n == limit;
  buf.resize(n);
  CloseFd(st->read_fd);
  CloseFd(st->stop_rd);
  if (stopped) return;
  std::lock_guard lock(st->mu);
  st->at_limit = at_limit;
  st->reader_result = result;
  st->cv.notify_all();
}

std::string SignalName(int sig) {
  const char* name = ::sigabbrev_np(sig);
  return name != nullptr ? fmt::format("SIG{}", name) : fmt::format("signal {}", sig);
}

// Spawn starts /bin/sh in a process group of its own with its standard output on `out_fd`.
errors::Result<pid_t> Spawn(const std::string& program, std::vector<std::string> argv,
                            std::vector<std::string> env, int out_fd) {
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);  // this program blocks some signals in every thread
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);  // a group of its own, so that it can be ended whole
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return errors::Unexpected(Errno("starting " + program, rc));
  return pid;
}

// executeCommand: waits for the child to end and posts its outcome; once the retrieval has
// let go of it, reaps it.
void executeCommand(std::shared_ptr<RunState> st, pid_t pid) {
  // Wait without reaping, so that the id stays reserved while the child may be signalled.
  siginfo_t info{};
  int wrc;
  do {
    wrc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (wrc < 0 && errno == EINTR);
  errors::Error outcome;
  if (wrc < 0) {
    outcome = Errno("wait", errno);
  } else if (info.si_code == CLD_EXITED) {
    if (info.si_status != 0) outcome = errors::Errorf("exit status {}", info.si_status);
  } else {
    outcome = errors::Errorf("terminated by {}", SignalName(info.si_status));
  }

  std::unique_lock lock(st->mu);
  st->runner_result = outcome;
  st->cv.notify_all();
  st->cv.wait(lock, [&] { return st->released; });
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  st->reaped = true;
}

}  // namespace

errors::Result<std::string> ProcessProvider::executeCredentialProcess() {
  if (errors::Error err = prepareCommand()) return errors::Unexpected(err);

  int out_pipe[2];
  int stop_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    return errors::Unexpected(qeverr::New(ErrCodeProcessProviderExecution,
                                          "failed to initialize pipe", Errno("pipe", errno)));
  }
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return errors::Unexpected(qeverr::New(ErrCodeProcessProviderExecution,
                                          "failed to initialize pipe", Errno("pipe", err)));
  }
  auto st = std::make_shared<RunState>();
  st->read_fd = out_pipe[0];
  st->write_fd = out_pipe[1];
  st->stop_rd = stop_pipe[0];
  st->stop_wr = stop_pipe[1];

  const size_t limit = MaxBufSize > 0 ? static_cast<size_t>(MaxBufSize) : 0;
  std::thread(readInput, st, limit).detach();

  auto pid = Spawn(program_, argv_, env_, st->write_fd);
  if (!pid) {
    std::vector<errors::Error> collected;
    if (::close(st->write_fd) != 0) collected.push_back(Errno("close", errno));
    collected.push_back(pid.error());
    std::lock_guard lock(st->mu);
    st->write_fd = -1;
    st->released = true;
    CloseFd(st->stop_wr);
    return errors::Unexpected(qeverr::NewBatchError(
        ErrCodeProcessProviderExecution, "error in credential_process", std::move(collected)));
  }
  st->pid = *pid;
  std::thread(executeCommand, st, *pid).detach();

  // finish: lets go of the child (ending it when asked) and of the reader.
  auto finish = [&st](std::unique_lock<std::mutex>& lock, bool end_child) {
    if (end_child) EndChildLocked(*st);
    st->released = true;
    CloseFd(st->write_fd);
    CloseFd(st->stop_wr);
    st->cv.notify_all();
    lock.unlock();
  };

  std::unique_lock lock(st->mu);
  bool runner_seen = false;
  while (true) {
    const bool posted = st->cv.wait_for(lock, Timeout, [&] {
      return st->reader_result.has_value() || (st->runner_result.has_value() && !runner_seen);
    });
    if (!posted) {
      finish(lock, true);
      return errors::Unexpected(
          qeverr::New(ErrCodeProcessProviderExecution, "credential process timed out"));
    }
    // A full buffer wins over the child's end: once the reader stops reading, the child may die
    // of a broken pipe before this flow wakes, and that is not the failure to report.
    const bool reader_at_limit = st->reader_result.has_value() && st->at_limit;
    if (!reader_at_limit && st->runner_result.has_value() && !runner_seen) {
      runner_seen = true;
      // The child has ended: closing the write end lets the reader see the end of its output.
      std::vector<errors::Error> collected;
      if (::close(st->write_fd) != 0) collected.push_back(Errno("close", errno));
      st->write_fd = -1;
      if (*st->runner_result) collected.push_back(*st->runner_result);
      if (!collected.empty()) {
        finish(lock, false);
        return errors::Unexpected(qeverr::NewBatchError(
            ErrCodeProcessProviderExecution, "error in credential_process", std::move(collected)));
      }
      continue;
    }
    // The reader has posted: the end of the output, the limit, or a read failure (which is
    // not reported). At the limit the bytes so far are the output, and a child still running
    // is ended.
    const bool at_limit = st->at_limit;
    std::string bytes = std::move(st->buf);
    finish(lock, at_limit);

    // A backslash directly before a double quote is dropped.
    std::string cleaned;
    cleaned.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\\' && i + 1 < bytes.size() && bytes[i + 1] == '"') continue;
      cleaned += bytes[i];
    }
    return cleaned;
  }
}

}  // namespace qev::credentials::processcreds
