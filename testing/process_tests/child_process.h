// What the process tests share: starting the built executable as the harness starts it and
// waiting for its end, reading what it wrote, and the result records the harness receives.
//
//   process_tests::Exit exit = process_tests::RunChild(
//       {.binary = bin, .args = {"-testGroup", "g", "-test", "javaVersion"}, .env = env,
//        .folder = dir, .give_up = 120s});
//   EXPECT_EQ(exit.code, 0) << exit.out << exit.err;
//   EXPECT_EQ(standin.Results(), std::vector<std::string>{process_tests::Passed()});
//
// Tests only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace process_tests {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// JsonText: `text` as the harness's JSON writer puts it between double quotes.
inline std::string JsonText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

// Passed / Failed: the result record the harness receives.
inline std::string Passed() {
  return R"({"duration":null,"error":null,"failure":null,"passed":true,"skipped":null,)"
         R"("testCaseName":"","testCategoryName":""})";
}
inline std::string Failed(const std::string& message,
                          const std::string& type = "Example Error Type") {
  return R"({"duration":null,"error":{"message":")" + JsonText(message) + R"(","type":")" + type +
         R"("},"failure":null,"passed":false,"skipped":null,"testCaseName":"","testCategoryName":""})";
}

// Exit: how a child ended and what it wrote.
struct Exit {
  int code = -1;  // exit code, or -1 when it did not exit normally
  std::string out, err;
  // ended: when the wait saw the child end (a few milliseconds after it did).
  std::chrono::steady_clock::time_point ended;
};

// Child: what to start. Standard output and error go to `out_path` and `err_path` (default
// "stdout" and "stderr" in `folder`), the working folder is `folder`, no signal is blocked.
struct Child {
  std::string binary;
  std::vector<std::string> args;  // without the program's name
  std::vector<std::string> env;   // the whole environment, "NAME=value"
  std::filesystem::path folder;
  std::filesystem::path out_path{}, err_path{};
  // give_up: a guard against a hung child, not a time limit the program must meet.
  std::chrono::seconds give_up{120};
  // during: called with the child's process id once it runs, before the wait.
  std::function<void(pid_t)> during{};
};

// RunChild starts the child and waits for its end; a child that outlives `give_up` is killed
// and the test fails.
inline Exit RunChild(Child child) {
  using namespace std::chrono_literals;
  const std::filesystem::path out_path =
      child.out_path.empty() ? child.folder / "stdout" : child.out_path;
  const std::filesystem::path err_path =
      child.err_path.empty() ? child.folder / "stderr" : child.err_path;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addchdir_np(&actions, child.folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = child.args;
  args.insert(args.begin(), child.binary);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : child.env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc =
      posix_spawn(&pid, child.binary.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  Exit exit;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << child.binary << ": " << rc;
    return exit;
  }
  if (child.during) child.during(pid);
  const auto give_up = std::chrono::steady_clock::now() + child.give_up;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the child did not end";
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  exit.ended = std::chrono::steady_clock::now();
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  exit.out = ReadFile(out_path);
  exit.err = ReadFile(err_path);
  return exit;
}

}  // namespace process_tests
