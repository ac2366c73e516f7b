/*
 * Asks the backend whether a product version is supported and turns the reply into a
 * Compatibility. CheckVersionCompatibility first derives the test suite version from the path of
 * the running executable, so a binary outside the expected folder layout fails before any request
 * is made. It then sends one signed GET, reads and closes the body, and decodes it only for status
 * 200. An unsupported version is a normal result with a message; errors are kept for checks that
 * could not be completed.
 */
#include "qevutils/versioncheck/versioncheck.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "internal/asciicase/asciicase.h"
#include "internal/ostext/ostext.h"
#include "qevutils/sigvApi/sigvApi.h"

namespace qevutils::versioncheck {
namespace {

namespace dom = simdjson::dom;

// The parts are views into `text`, which must outlive them. There is always at least one part, and
// empty ones are kept: "a__b" split at "_" gives "a", "" and "b".
std::vector<std::string_view> Split(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  // Searching for an empty separator would match at `start` each time without moving on, so the
  // loop below would never end.
  if (sep.empty()) {
    parts.push_back(text);
    return parts;
  }
  for (size_t start = 0;;) {
    const size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
}

bool KeyIs(std::string_view key, std::string_view name) {
  return ::internal::asciicase::EqualFold(key, name);
}

errors::Error TypeError(std::string_view member, std::string_view want) {
  return errors::Errorf("json: cannot decode member \"{}\": want {}", member, want);
}

// A JSON null is no error and leaves `dst` as it was. The text is copied because the view points
// into memory owned by the parser, which is gone once decoding returns.
errors::Error ReadText(dom::element el, std::string_view member, std::string& dst) {
  if (el.is_null()) return {};
  std::string_view text;
  if (el.get(text) != simdjson::SUCCESS) return TypeError(member, "a string");
  dst.assign(text);
  return {};
}

// Unknown members are skipped, so the backend can add some without breaking the check; a known
// member of the wrong type stops the decoding.
errors::Error ReadLatest(dom::element el, LatestQzInfo& dst) {
  if (el.is_null()) return {};
  dom::object obj;
  if (el.get(obj) != simdjson::SUCCESS) return TypeError("LatestQz", "an object");
  for (auto member : obj) {
    errors::Error err;
    if (KeyIs(member.key, "Version")) {
      err = ReadText(member.value, "LatestQz.Version", dst.Version);
    } else if (KeyIs(member.key, "TestSuiteVersion")) {
      err = ReadText(member.value, "LatestQz.TestSuiteVersion", dst.TestSuiteVersion);
    }
    if (err) return err;
  }
  return {};
}

}  // namespace

// With "/" as separator, "/opt/tests/suite_1.0/run" splits into "", "opt", "tests", "suite_1.0"
// and "run"; the folder after the first "tests" gives "1.0".
errors::Result<std::string> ParseTestSuiteVersion::GetTestSuiteVersionFromTestExecutablePath(
    std::string_view path) const {
  // Without this trim "/x/tests/" would yield an empty part after "tests" and be reported as a
  // badly named folder instead of a missing one.
  const size_t keep = path.find_last_not_of(OsPathSeparator);
  path = keep == std::string_view::npos ? std::string_view() : path.substr(0, keep + 1);
  const std::vector<std::string_view> parts = Split(path, OsPathSeparator);
  size_t tests = 0;
  while (tests < parts.size() && parts[tests] != "tests") ++tests;
  if (tests == parts.size()) {
    return errors::Unexpected(errors::Errorf(
        "could not fetch test suite version, path provided \"{}\" does not contain \"tests\" folder",
        path));
  }
  // Must come before the folder is read, since parts[tests + 1] would lie past the end.
  if (tests + 1 == parts.size()) {
    return errors::Unexpected(errors::Errorf(
        "could not fetch test suite version, path provided \"{}\" does not contain the \"test "
        "suite\" folder",
        path));
  }
  const std::string_view folder = parts[tests + 1];
  const std::vector<std::string_view> name = Split(folder, "_");
  // Exactly one underscore is accepted: "suite_1.0_rc" gives three parts and is refused.
  if (name.size() != 2) {
    return errors::Unexpected(errors::Errorf(
        "could not fetch test suite version, test suite folder name \"{}\" is not in correct format",
        folder));
  }
  return std::string(name[1]);
}

errors::Result<GetVersionMatchResponse> DecodeVersionMatchResponse(std::string_view body) {
  dom::parser parser;
  dom::element root;
  // Given a pointer and a length, simdjson copies the text into a padded buffer when needed, so
  // callers may pass any view.
  if (auto code = parser.parse(body.data(), body.size()).get(root); code != simdjson::SUCCESS) {
    return errors::Unexpected(
        errors::Errorf("json: the answer is not valid JSON: {}", simdjson::error_message(code)));
  }
  GetVersionMatchResponse out;
  // A bare null counts as an empty answer and gives the default response; other values that are no
  // object are errors.
  if (root.is_null()) return out;
  dom::object obj;
  if (root.get(obj) != simdjson::SUCCESS) {
    return errors::Unexpected(errors::New("json: the answer is not a JSON object"));
  }
  for (auto member : obj) {
    errors::Error err;
    if (KeyIs(member.key, "Message")) {
      err = ReadText(member.value, "Message", out.Message);
    } else if (KeyIs(member.key, "Success")) {
      // Null keeps the value already there, while a string such as "true" or a number is a type
      // error.
      if (!member.value.is_null() && member.value.get(out.Success) != simdjson::SUCCESS) {
        err = TypeError("Success", "a boolean");
      }
    } else if (KeyIs(member.key, "LatestQz")) {
      err = ReadLatest(member.value, out.LatestQzInfo);
    }
    if (err) return errors::Unexpected(std::move(err));
  }
  return out;
}

errors::Result<std::string> VersionCheck::getTestSuiteVersion() const {
  std::error_code ec;
  // Yields the link's stored target without checking that it exists; the error code overload
  // reports a failure through `ec` instead of throwing.
  const std::filesystem::path exe = std::filesystem::read_symlink(ExecutableLink, ec);
  if (ec) {
    return errors::Unexpected(
        errors::Errorf("readlink {}: {}", ExecutableLink, ::internal::ostext::ErrorCodeText(ec)));
  }
  if (!TestSuiteVersionParser) {
    return errors::Unexpected(errors::New("no test suite version parser configured"));
  }
  return TestSuiteVersionParser->GetTestSuiteVersionFromTestExecutablePath(exe.string());
}

// A supported version comes with an empty text when `qzVersion` equals the latest version, and
// otherwise with that latest version. The comparison is plain equality, so running 2.0.0 while the
// answer names 1.9.0 returns "1.9.0".
errors::Result<Compatibility> VersionCheck::CheckVersionCompatibility(
    std::string_view qzVersion, std::string_view productVersion, std::string_view testSuiteType,
    std::string_view serviceName, qev::credentials::CredentialsPtr credentials) const {
  sigvApi::QueryValues query;
  query["QzVersion"] = {std::string(qzVersion)};
  query["ProductVersion"] = {std::string(productVersion)};
  query["TestSuiteType"] = {std::string(testSuiteType)};
  auto suiteVersion = getTestSuiteVersion();
  if (!suiteVersion) return errors::Unexpected(suiteVersion.error());
  query["TestSuiteVersion"] = {*suiteVersion};
  query["HostOs"] = {kHostOs};

  auto api = sigvApi::NewCloudTestSuitesSigVAPIHandle(
      std::move(credentials), CloudTestSuiteEndpoint, std::string(serviceName),
      sigvApi::CheckVersionServiceEndPoint, Timeout, query, HTTPOptions);
  if (!api) return errors::Unexpected(api.error());
  auto resp = (*api)->Call();
  if (!resp) {
    return errors::Unexpected(errors::Errorf(
        "CheckVersionCompatibility: checking product compatibility failed with error: {}",
        resp.error().Text()));
  }
  // Read before the status is judged, because the error for a status other than 200 quotes the
  // body. Closing right after covers the failed read too.
  auto body = qev::http::ReadAll(*resp->body);
  resp->body->Close();
  if (!body) {
    return errors::Unexpected(errors::Errorf(
        "CheckVersionCompatibility: reading product compatibility failed with error : ({})",
        body.error()));
  }
  // Call hands back answers such as 404 as successes, so they have to be turned into errors here.
  if (resp->status_code != 200) {
    return errors::Unexpected(errors::Errorf(
        "CheckVersionCompatibility: reaching rangefold service failed with status {} and error: {}",
        resp->status_code, *body));
  }
  auto answer = DecodeVersionMatchResponse(*body);
  if (!answer) return errors::Unexpected(answer.error());
  if (answer->Success) {
    if (answer->LatestQzInfo.Version == qzVersion) return Compatibility{true, ""};
    return Compatibility{true, answer->LatestQzInfo.Version};
  }
  return Compatibility{
      false, fmt::format("CheckVersionCompatibility: product version {} is not supported by XRB "
                         "version {} / {} testsuite version {}, on Host with OS {}.",
                         productVersion, qzVersion, testSuiteType, *suiteVersion, kHostOs)};
}

VersionCheck NewVersionCheck(std::string cloudTestSuiteEndpoint,
                             std::chrono::nanoseconds httpCallTimeOut) {
  VersionCheck check;
  check.CloudTestSuiteEndpoint = std::move(cloudTestSuiteEndpoint);
  check.Timeout = httpCallTimeOut;
  // getTestSuiteVersion returns an error when no parser is set, so a VersionCheck built without
  // this function has to supply one.
  check.TestSuiteVersionParser = std::make_shared<ParseTestSuiteVersion>(kOsPathSeparator);
  return check;
}

}  // namespace qevutils::versioncheck
