// The signing itself as the package's entry points call it: Signer::Sign and signWithBody
// (v4.cc), and the signing step of request objects (handlers.cc), which signs with the
// request's own settings without making a Signer. Package machinery of the signer.
//
//   http::HeaderList signed_values;
//   if (auto err = SignInto(SettingsOf(signer), r, body, "iot", "qz-north-1", {}, false, now,
//                           signed_values)) { /* failed */ }
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "errors/error.h"
#include "qev/credentials/credentials.h"
#include "qev/http/header_list.h"
#include "qev/http/http.h"
#include "qev/logger.h"
#include "qev/signer/v4/v4.h"

namespace qev::signer::v4 {

// Settings: what a signing reads of its signer, held by reference, so that signing with a
// request's own settings copies none of its credentials, logger or clock.
struct Settings {
  const credentials::CredentialsPtr& Credentials;
  LogLevelType Debug;
  const std::shared_ptr<::qev::Logger>& Logger;
  bool DisableHeaderHoisting, DisableURIPathEscaping, DisableRequestBodyOverwrite, UnsignedPayload;
  const Clock& currentTimeFn;
};

// SettingsOf: the settings of a Signer.
inline Settings SettingsOf(const Signer& s) {
  return Settings{s.Credentials,
                  s.Debug,
                  s.Logger,
                  s.DisableHeaderHoisting,
                  s.DisableURIPathEscaping,
                  s.DisableRequestBodyOverwrite,
                  s.UnsignedPayload,
                  s.currentTimeFn};
}

// SignInto: Signer::signWithBody under `s`, with the signed header values written into `out`
// (whose storage is reused when it has some).
errors::Error SignInto(const Settings& s, http::Request& r, std::shared_ptr<http::ReadSeeker> body,
                       std::string_view service, std::string_view region,
                       std::chrono::nanoseconds exp_time, bool is_presign, Time sign_time,
                       http::HeaderList& out);

}  // namespace qev::signer::v4
