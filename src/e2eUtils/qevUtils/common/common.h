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

#include <string>
#include <string_view>

#include "buildConfigurations/buildConfigurations.h"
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
