#include "tests/javaVersion/javaVersion.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "e2eUtils/logging/logging.h"
#include "internal/numbertext/numbertext.h"

namespace tests::javaVersion {
namespace {

// Piece: one dot-separated piece as an integer: a decimal integer with an optional sign, the
// whole piece; anything else (or a number that does not fit) is 0.
std::int64_t Piece(std::string_view piece) {
  return ::internal::numbertext::ParseInt(piece).value_or(0);
}

// splitToInts: the version's pieces at every ".", as integers.
std::vector<std::int64_t> splitToInts(std::string_view version) {
  std::vector<std::int64_t> out;
  for (;;) {
    const auto dot = version.find('.');
    out.push_back(Piece(version.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

bool hasRecommendedVersion(std::string_view version, std::string_view minimum) {
  const std::vector<std::int64_t> have = splitToInts(version);
  const std::vector<std::int64_t> want = splitToInts(minimum);
  for (size_t i = 0; i < have.size() && i < want.size(); ++i) {
    if (have[i] > want[i]) return true;
    if (have[i] < want[i]) return false;
  }
  return true;
}

errors::Error javaVersionTest::Run() {
  auto& log = e2eUtils::logging::StandardLogger();
  log.Info("Executing java version validation test");
  auto version = ctx_.CliHandle->GetJavaVersion();
  if (!version) {
    return errors::WrapText(
        fmt::format("Encountered error while fetching java version on the device: {}",
                    version.error().Text()),
        version.error());
  }
  if (!hasRecommendedVersion(*version, kMinimumJavaVersion)) {
    return errors::Errorf(
        "The java version on your device {} does not meet minimum version requirement of {}",
        *version, kMinimumJavaVersion);
  }
  log.Info("Sucessfully validated the java version on Device");
  return {};
}

}  // namespace tests::javaVersion
