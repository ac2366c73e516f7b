#include "internal/shareddefaults/shareddefaults.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "internal/cleanpath/cleanpath.h"

namespace internal::shareddefaults {

namespace {

// AccountHomeDir: the home folder of the process's account in the user database, "" when
// the account has no entry or the look-up fails.
std::string AccountHomeDir() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return "";
    return found->pw_dir;
  }
}

// Join: `home`, ".qev" and `name` joined and cleaned of "." and ".." steps and doubled
// separators; relative when `home` is empty.
std::string Join(const std::string& home, const char* name) {
  const std::string_view pieces[] = {home, ".qev", name};
  return ::internal::cleanpath::Join(pieces, ::internal::cleanpath::FinalSlash::kDrop);
}

}  // namespace

std::optional<std::string> ProcessEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string UserHomeDir(const EnvLookup& env) {
  std::string home = env("HOME").value_or("");
  if (!home.empty()) return home;
  return AccountHomeDir();
}

std::string SharedCredentialsFilename(const EnvLookup& env) {
  return Join(UserHomeDir(env), "credentials");
}

std::string SharedConfigFilename(const EnvLookup& env) { return Join(UserHomeDir(env), "config"); }

}  // namespace internal::shareddefaults
