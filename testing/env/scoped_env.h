// ScopedEnv: environment variables set (or removed) for one scope; each variable's value from
// before its first change comes back when the scope ends, also when it was unset.
//
//   testing_env::ScopedEnv env("QEV_REGION", "eu-test-1");          // one variable
//   testing_env::ScopedEnv env({{"HOME", "/h"}, {"TZ", std::nullopt}});   // several
//   env.Set("HTTPS_PROXY", url);                                     // later changes too
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_env {

class ScopedEnv {
 public:
  using Value = std::optional<std::string>;

  ScopedEnv() = default;
  ScopedEnv(const std::string& name, Value value) { Set(name, std::move(value)); }
  ScopedEnv(std::initializer_list<std::pair<std::string, Value>> vars) {
    for (const auto& [name, value] : vars) Set(name, value);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Set: sets `name` to `value`, or removes it when `value` is empty.
  void Set(const std::string& name, Value value) {
    Save(name);
    Apply(name, value);
  }
  // Unset: removes `name`.
  void Unset(const std::string& name) { Set(name, std::nullopt); }

  // Lookup: the variable's value, or nothing when it is not set.
  static Value Lookup(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v == nullptr ? Value() : Value(v);
  }

 private:
  void Save(const std::string& name) {
    for (const auto& [n, v] : saved_) {
      if (n == name) return;
    }
    saved_.emplace_back(name, Lookup(name));
  }
  static void Apply(const std::string& name, const Value& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  std::vector<std::pair<std::string, Value>> saved_;
};

}  // namespace testing_env
