#include "qev/defaults/remote.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <cstdlib>
#include <utility>

#include "internal/ostext/ostext.h"
#include "internal/shareddefaults/shareddefaults.h"
#include "qev/credentials/endpointcreds/endpoint_check.h"
#include "qev/credentials/endpointcreds/provider.h"
#include "qev/credentials/providers.h"
#include "qev/credentials/vq7rolecreds/vq7rolecreds.h"
#include "qev/endpoints/endpoints.h"
#include "qev/logger.h"
#include "qev/qeverr/qeverr.h"
#include "qev/vq7metadata/vq7metadata.h"

namespace qev::defaults {

namespace {

using ::internal::ostext::ErrnoText;

constexpr const char* kFullURIEnvVar = "QEV_CONTAINER_CREDENTIALS_FULL_URI";
constexpr const char* kRelativeURIEnvVar = "QEV_CONTAINER_CREDENTIALS_RELATIVE_URI";
constexpr const char* kAuthTokenEnvVar = "QEV_CONTAINER_AUTHORIZATION_TOKEN";
constexpr const char* kAuthTokenFileEnvVar = "QEV_CONTAINER_AUTHORIZATION_TOKEN_FILE";
constexpr const char* kEndpointProviderName = "CredentialsEndpointProvider";
constexpr std::chrono::minutes kRemoteExpiryWindow{5};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// ReadWholeFile: the file's bytes, or the system's reason why they cannot be read.
std::expected<std::string, std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("open {}: {}", path, ErrnoText(errno)));
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string why = fmt::format("read {}: {}", path, ErrnoText(errno));
      ::close(fd);
      return std::unexpected(std::move(why));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// AllowedAddresses: the container agents' addresses that plain HTTP may reach.
const std::vector<std::string>& AllowedAddresses() {
  static const std::vector<std::string> kAllowed = {
      std::string(jqdContainerIPv4), std::string(kvnContainerIPv4), std::string(kvnContainerIPv6)};
  return kAllowed;
}

// httpCredProvider: the endpoint provider for `url`, with the 5-minute window and the
// authorization settings of the environment as they are now.
std::shared_ptr<credentials::Provider> httpCredProvider(const ::qev::Config& cfg,
                                                        const ::qev::request::Handlers& handlers,
                                                        const std::string& url) {
  std::string token = Env(kAuthTokenEnvVar);
  std::string token_file = Env(kAuthTokenFileEnvVar);
  namespace ec = ::qev::credentials::endpointcreds;
  return ec::NewProviderClient(
      cfg, handlers, url, {[token, token_file](ec::Provider& p) {
        p.ExpiryWindow = kRemoteExpiryWindow;
        p.AuthorizationToken = token;
        if (!token_file.empty()) {
          p.AuthorizationTokenProvider =
              std::make_shared<ec::TokenProviderFunc>([token_file]() -> errors::Result<std::string> {
                auto content = ReadWholeFile(token_file);
                if (!content) {
                  return errors::Unexpected(errors::Errorf(
                      "failed to read authorization token from {}: {}", token_file,
                      content.error()));
                }
                return std::move(*content);
              });
        }
      }});
}

// vq7RoleProvider: the instance role through the metadata client at the resolver's
// "vq7metadata" endpoint.
std::shared_ptr<credentials::Provider> vq7RoleProvider(const ::qev::Config& cfg,
                                                       const ::qev::request::Handlers& handlers) {
  std::shared_ptr<endpoints::Resolver> resolver =
      cfg.EndpointResolver ? cfg.EndpointResolver : endpoints::DefaultResolver();
  endpoints::ResolvedEndpoint ep;
  // A resolution failure leaves the endpoint empty; the metadata client then fails each call.
  if (auto r = resolver->EndpointFor(vq7metadata::ServiceName, "", {})) ep = std::move(*r);
  auto client = vq7metadata::NewClient(cfg, handlers, ep.URL, ep.SigningRegion);
  auto provider = std::make_shared<::qev::credentials::vq7rolecreds::VQ7RoleProvider>(client);
  provider->ExpiryWindow = kRemoteExpiryWindow;
  return provider;
}

}  // namespace

LookupHostFn lookupHostFn = ::qev::credentials::endpointcreds::LookupHost;

bool isIPAllowed(std::string_view ip) {
  return ::qev::credentials::endpointcreds::IsIPAllowed(ip, AllowedAddresses());
}

errors::Result<bool> isAllowedHost(const std::string& host) {
  return ::qev::credentials::endpointcreds::IsAllowedHost(host, AllowedAddresses(), lookupHostFn);
}

std::shared_ptr<credentials::Provider> localHTTPCredProvider(
    const ::qev::Config& cfg, const ::qev::request::Handlers& handlers, const std::string& u) {
  errors::Error bad =
      ::qev::credentials::endpointcreds::CheckFullURI(u, AllowedAddresses(), lookupHostFn);
  if (!bad) return httpCredProvider(cfg, handlers, u);
  if (cfg.Logger) {
    const auto* e = bad.As<qeverr::Error>();
    std::vector<LogValue> entry = {"Ignoring, HTTP credential provider",
                                   e != nullptr ? e->Message() : bad.Text()};
    if (e != nullptr && e->OrigErr()) entry.emplace_back(e->OrigErr());
    cfg.Logger->Log(entry);
  }
  return std::make_shared<credentials::ErrorProvider>(std::move(bad), kEndpointProviderName);
}

std::shared_ptr<credentials::Provider> RemoteCredProvider(
    ::qev::Config cfg, const ::qev::request::Handlers& handlers) {
  if (std::string full = Env(kFullURIEnvVar); !full.empty()) {
    return localHTTPCredProvider(cfg, handlers, full);
  }
  if (std::string rel = Env(kRelativeURIEnvVar); !rel.empty()) {
    // The path is appended to the agent's address as it is; anything but a path ("@host",
    // ".other.host", ":port") would send the request and its token elsewhere.
    auto url = ::qev::credentials::endpointcreds::ContainerRelativeURL(JQDContainerCredentialsURI,
                                                                       rel);
    if (!url) {
      return std::make_shared<credentials::ErrorProvider>(url.error(), kEndpointProviderName);
    }
    return httpCredProvider(cfg, handlers, *url);
  }
  return vq7RoleProvider(cfg, handlers);
}

std::string UserHomeDir() { return ::internal::shareddefaults::UserHomeDir(); }
std::string SharedCredentialsFilename() {
  return ::internal::shareddefaults::SharedCredentialsFilename();
}
std::string SharedConfigFilename() { return ::internal::shareddefaults::SharedConfigFilename(); }

}  // namespace qev::defaults
