#include "e2eUtils/stringUtils/stringUtils.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include <curl/curl.h>
#include <re2/re2.h>

#include "e2eUtils/haFileSystemUtils/hostPath/hostPath.h"
#include "e2eUtils/logging/logging.h"
#include "internal/blanks/blanks.h"
#include "internal/ostext/ostext.h"
#include "qev/http/ca_bundle.h"

namespace e2eUtils::stringUtils {
namespace {

using ::internal::blanks::Trim;

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// Piece: a template's literal text or a placeholder.
struct Piece {
  bool placeholder;
  std::string_view text;  // the literal text, or the placeholder's name
};

int LineAt(std::string_view s, size_t pos) {
  int line = 1;
  for (size_t i = 0; i < pos && i < s.size(); ++i) {
    if (s[i] == '\n') ++line;
  }
  return line;
}

errors::Result<std::vector<Piece>> ParseTemplate(std::string_view format) {
  std::vector<Piece> pieces;
  size_t pos = 0;
  while (pos < format.size()) {
    size_t open = format.find("{{", pos);
    if (open == std::string_view::npos) {
      pieces.push_back({false, format.substr(pos)});
      break;
    }
    if (open > pos) pieces.push_back({false, format.substr(pos, open - pos)});
    size_t close = format.find("}}", open + 2);
    if (close == std::string_view::npos) {
      return errors::Unexpected(
          errors::Errorf("template: format:{}: unclosed action", LineAt(format, open)));
    }
    std::string_view action = format.substr(open + 2, close - open - 2);
    std::string_view inner = Trim(action);
    bool ok = inner.size() >= 2 && inner[0] == '.' && IsNameStart(inner[1]);
    for (size_t i = 2; ok && i < inner.size(); ++i) ok = IsNameChar(inner[i]);
    if (!ok) {
      return errors::Unexpected(errors::Errorf(
          "template: format:{}: unsupported action \"{{{{{}}}}}\"; only {{{{.name}}}} is allowed",
          LineAt(format, open), action));
    }
    pieces.push_back({true, inner.substr(1)});
    pos = close + 2;
  }
  return pieces;
}

// ReadWholeFile: the file's bytes, or nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t AppendBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

}  // namespace

errors::Result<std::string> FormatString(std::string_view format, const TemplateData& args) {
  auto pieces = ParseTemplate(format);
  if (!pieces) return errors::Unexpected(pieces.error());
  std::string out;
  for (const Piece& p : *pieces) {
    if (!p.placeholder) {
      out += p.text;
      continue;
    }
    auto it = args.find(p.text);
    out += it == args.end() ? std::string(kNoValue) : it->second.text();
  }
  if (out.find(kNoValue) != std::string::npos) {
    logging::StandardLogger().Errorf("failed formatting string: {}, message: {}", format, out);
    return errors::Unexpected(
        errors::New("string template provided and the template data do not match"));
  }
  return out;
}

std::string GetFirstRegexMatch(std::string_view output, std::string_view pattern) {
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), RE2::Quiet);
  if (!re.ok()) {
    throw std::invalid_argument("invalid regular expression \"" + std::string(pattern) +
                                "\": " + re.error());
  }
  if (re.NumberOfCapturingGroups() < 1) {
    throw std::invalid_argument("regular expression \"" + std::string(pattern) +
                                "\" has no capture group");
  }
  std::string_view rest = Trim(output);
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, nl));
    re2::StringPiece groups[2];
    if (re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::UNANCHORED,
                 groups, 2)) {
      if (groups[1].data() == nullptr) return std::string();
      return std::string(Trim(std::string_view(groups[1].data(), groups[1].size())));
    }
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  return std::string();
}

errors::Result<std::string> ExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) {
    int err = errno;
    return errors::Unexpected(
        errors::Errorf("readlink /proc/self/exe: {}", ::internal::ostext::ErrnoText(err)));
  }
  buf.resize(static_cast<size_t>(n));
  return buf;
}

StringUtility::StringUtility() : executable_path_(ExecutablePath) {}

StringUtility::StringUtility(ExecutablePathFunc executable_path)
    : executable_path_(executable_path ? std::move(executable_path) : ExecutablePathFunc(ExecutablePath)) {}

errors::Result<std::string> StringUtility::DeriveXrbVersion() const {
  auto exe = executable_path_();
  if (!exe) return errors::Unexpected(exe.error());
  const std::string folder = haFileSystemUtils::DirPath(*exe);
  const std::string path = haFileSystemUtils::JoinPath({folder, "..", "..", "version"});
  auto content = ReadWholeFile(path);
  if (!content) return errors::Unexpected(errors::Errorf("unable to read file: {}", path));
  return std::string(Trim(*content));
}

std::string UnexpectedStatusError::Text() const {
  return fmt::format("Get \"{}\": unexpected status code {}", url_, status_);
}

errors::Result<URLAnswer> FetchURL(const std::string& url, std::chrono::nanoseconds timeout) {
  CurlGlobalInit();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    return errors::Unexpected(errors::Errorf("Get \"{}\": could not start an HTTP client", url));
  }
  URLAnswer answer;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.Body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  if (timeout > std::chrono::nanoseconds::zero()) {
    // At least one millisecond: zero would mean no limit to libcurl.
    const auto ms = std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(ms));
  }
  // Proxies come from the environment (http_proxy, HTTPS_PROXY, NO_PROXY ...), as libcurl
  // reads them by default; so does the custom CA bundle, as for the SDK's clients.
  auto bundle = qev::http::CABundleFromEnvironment();
  if (!bundle) {
    curl_easy_cleanup(curl);
    return errors::Unexpected(errors::Errorf("Get \"{}\": {}", url, bundle.error().Text()));
  }
  qev::http::TrustExtraRoots(curl, *bundle);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.Status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    std::string why = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    return errors::Unexpected(errors::Errorf("Get \"{}\": {}", url, why));
  }
  return answer;
}

errors::Result<std::string> GetContentFromURL(const std::string& url) {
  auto answer = FetchURL(url, std::chrono::nanoseconds::zero());
  if (!answer) return errors::Unexpected(answer.error());
  if (answer->Status < 200 || answer->Status > 299) {
    return errors::Unexpected(errors::Error::Make<UnexpectedStatusError>(url, answer->Status));
  }
  return std::move(answer->Body);
}

std::shared_ptr<qev::http::Reader> StringToReadCloser(std::string text) {
  return std::make_shared<qev::http::StringReader>(std::move(text));
}

}  // namespace e2eUtils::stringUtils
