// Package common (e2eUtils/qevUtils/common): what the suite's cloud helpers share.
//
//   if (!client) return errors::Unexpected(common::NewServiceNotInitializedError("IOT"));
//   if (!out.ThingQrn) return errors::Unexpected(common::MissingMemberError("CreateThing",
//                                                                           "ThingQrn"));
//
// A helper that makes its own session reads the build's record and the pre-release region
// through `Build`, so that a test can run either build's construction against a stand-in
// (its `extra` layer carries the stand-in's transport and an instant sleeper).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "buildConfigurations/buildConfigurations.h"
#include "e2eUtils/logging/logging.h"
#include "e2eUtils/sleep/sleep.h"
#include "errors/error.h"
#include "qev/config.h"

namespace e2eUtils::qevUtils::common {

// NewServiceNotInitializedError: "<label> service client has not been initialized".
errors::Error NewServiceNotInitializedError(std::string_view label);

// MissingMemberError: a successful answer of `operation` lacks `member`, which the helper
// needs: "<operation> answer has no <member>".
errors::Error MissingMemberError(std::string_view operation, std::string_view member);

// Logged: `err` unchanged when it is set; otherwise `line` is written at debug level and no
// error is given (a call whose success the helper only reports).
errors::Error Logged(errors::Error err, std::string_view line);

// Succeeded / Failed: a polling callback's success (the value true) and failure (the value
// false with the error).
sleep::CallbackResult Succeeded();
sleep::CallbackResult Failed(errors::Error err);

// FailedRead: a polling callback's failed status read: "<what> failed with err <error>" at
// debug level, then Failed(err).
sleep::CallbackResult FailedRead(std::string_view what, errors::Error err);

// StateRule: a state a polling callback names: its line, written at `level` ("{}" in it
// stands for the state), and the error of a state that fails the poll ("" for success).
struct StateRule {
  std::string_view state;
  logging::Level level;
  std::string_view line;
  std::string_view error;
};

// Judge: the callback's answer for `state`: the first rule of exactly that state decides; any
// other state keeps the poll going and writes nothing.
sleep::CallbackResult Judge(const std::string& state, std::initializer_list<StateRule> rules);

// PreReleaseRegion: the fixed region a development build signs its pre-release calls for
// (a build setting, QMV_PRERELEASE_REGION).
std::string PreReleaseRegion();

// Build: what a helper's own session is made from: the build configuration record, the
// pre-release region and a last configuration layer (empty in the product).
struct Build {
  buildConfigurations::compileTimeConfig config = buildConfigurations::Config;
  std::string prerelease_region = PreReleaseRegion();
  qev::Config extra = {};
};

}  // namespace e2eUtils::qevUtils::common
