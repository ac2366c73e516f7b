// What the signer's tests share: the fixed signing time and key pair of the published test
// vectors, and a body that cannot seek.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include "qev/http/http.h"
#include "qev/signer/v4/v4.h"

namespace qev::signer::v4::testutil {

inline const Time kSignTime = std::chrono::sys_days{std::chrono::year{2015} / std::chrono::August / 30} +
                              std::chrono::hours{12} + std::chrono::minutes{36};
inline constexpr const char* kAccessKey = "AKIDEXAMPLE";
inline constexpr const char* kSecretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

// NoSeek: an empty body that is no ReadSeeker.
class NoSeek : public qev::http::Reader {
 public:
  std::expected<size_t, std::string> Read(char*, size_t) override { return 0; }
};

}  // namespace qev::signer::v4::testutil
