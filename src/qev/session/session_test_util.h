// Test helpers of the session package: a process environment cleared of every SDK variable
// for the length of one test, with a throw-away home folder, and a logger that keeps lines.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "env/scoped_env.h"
#include "qev/logger.h"
#include "tls/test_ca.h"

extern char** environ;

namespace qev::session::testutil {

// ScopedEnv: removes every "QEV_" variable, "HOME", "USERPROFILE" and the proxy variables,
// points "HOME" at a fresh folder, keeps the instance-metadata client off the network, and
// puts everything back when it goes away (also what Set and Unset changed).
class ScopedEnv {
 public:
  ScopedEnv() {
    std::vector<std::string> managed;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      if (eq != std::string_view::npos && Managed(entry.substr(0, eq))) {
        managed.emplace_back(entry.substr(0, eq));
      }
    }
    for (const auto& name : managed) env_.Unset(name);
    env_.Set("HOME", home_.path());
    env_.Set("QEV_VQ7_METADATA_DISABLED", "true");
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value) { env_.Set(name, value); }
  void Unset(const std::string& name) { env_.Unset(name); }

  // home: the throw-away home folder.
  const std::string& home() const { return home_.path(); }
  // WriteHomeFile writes ".qev/<name>" below the home folder and gives its path.
  std::string WriteHomeFile(const std::string& name, const std::string& content) const {
    std::filesystem::create_directories(home_.path() + "/.qev");
    std::string path = home_.path() + "/.qev/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // WriteFile writes a file with this name into the home folder and gives its path.
  std::string WriteFile(const std::string& name, const std::string& content) const {
    return home_.Write(name, content);
  }

 private:
  static bool Managed(std::string_view name) {
    return name.starts_with("QEV_") || name == "HOME" || name == "USERPROFILE" ||
           name == "HTTP_PROXY" || name == "HTTPS_PROXY" || name == "http_proxy" ||
           name == "https_proxy" || name == "ALL_PROXY" || name == "all_proxy" ||
           name == "NO_PROXY" || name == "no_proxy";
  }

  testing::tls::TempDir home_;
  testing_env::ScopedEnv env_;
};

// LinesLogger: keeps every logged line (values joined by blanks).
class LinesLogger : public ::qev::Logger {
 public:
  void Log(const std::vector<::qev::LogValue>& values) override {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) line += ' ';
      line += ::qev::LogValueText(values[i]);
    }
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace qev::session::testutil
