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
#include <vector>

#include "qev/logger.h"
#include "tls/test_ca.h"

extern char** environ;

namespace qev::session::testutil {

// ScopedEnv: removes every "QEV_" variable, "HOME", "USERPROFILE" and the proxy variables,
// points "HOME" at a fresh folder, keeps the instance-metadata client off the network, and
// puts everything back when it goes away.
class ScopedEnv {
 public:
  ScopedEnv() {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      std::string name = entry.substr(0, eq);
      if (Managed(name)) saved_[name] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : saved_) unsetenv(name.c_str());
    Set("HOME", home_.path());
    Set("QEV_VQ7_METADATA_DISABLED", "true");
  }
  ~ScopedEnv() {
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq != std::string::npos && Managed(entry.substr(0, eq))) {
        names.push_back(entry.substr(0, eq));
      }
    }
    for (const auto& n : names) unsetenv(n.c_str());
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) { unsetenv(name.c_str()); }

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
  static bool Managed(const std::string& name) {
    return name.starts_with("QEV_") || name == "HOME" || name == "USERPROFILE" ||
           name == "HTTP_PROXY" || name == "HTTPS_PROXY" || name == "http_proxy" ||
           name == "https_proxy" || name == "ALL_PROXY" || name == "all_proxy" ||
           name == "NO_PROXY" || name == "no_proxy";
  }

  std::map<std::string, std::string> saved_;
  testing::tls::TempDir home_;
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
