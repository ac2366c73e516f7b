#include "e2eUtils/qevUtils/common/common.h"

#include "e2eUtils/logging/logging.h"

namespace e2eUtils::qevUtils::common {

errors::Error NewServiceNotInitializedError(std::string_view label) {
  return errors::Errorf("{} service client has not been initialized", label);
}

errors::Error MissingMemberError(std::string_view operation, std::string_view member) {
  return errors::Errorf("{} answer has no {}", operation, member);
}

errors::Error Logged(errors::Error err, std::string_view line) {
  if (err) return err;
  logging::StandardLogger().Debug(line);
  return {};
}

std::string PreReleaseRegion() { return QMV_PRERELEASE_REGION; }

}  // namespace e2eUtils::qevUtils::common
