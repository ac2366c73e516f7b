/*
 * Builds the shared error texts and polling answers of the cloud helpers, where a CallbackResult
 * holding true ends a poll well, one holding false and an error ends it badly, and an empty one
 * lets it go on.
 */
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
  // A set error leaves before the line is written, so a success message never appears for a failed
  // call.
  if (err) return err;
  logging::StandardLogger().Debug(line);
  return {};
}

sleep::CallbackResult Succeeded() {
  sleep::CallbackResult r;
  r.value = true;
  return r;
}

sleep::CallbackResult Failed(errors::Error err) {
  sleep::CallbackResult r;
  r.value = false;
  r.err = std::move(err);
  return r;
}

sleep::CallbackResult FailedRead(std::string_view what, errors::Error err) {
  // The text has to be read before the next line moves the error away.
  logging::StandardLogger().Debugf("{} failed with err {}", what, err.Text());
  return Failed(std::move(err));
}

sleep::CallbackResult Judge(const std::string& state, std::initializer_list<StateRule> rules) {
  for (const auto& rule : rules) {
    if (rule.state != state) continue;
    // The line comes from the rule at run time, so fmt::runtime is needed to get past the
    // compile-time format check.
    logging::StandardLogger().Log(rule.level, fmt::format(fmt::runtime(rule.line), state));
    // A rule's empty error text is what marks its state as a success.
    return rule.error.empty() ? Succeeded() : Failed(errors::New(std::string(rule.error)));
  }
  return {};
}

std::string PreReleaseRegion() { return QMV_PRERELEASE_REGION; }

}  // namespace e2eUtils::qevUtils::common
