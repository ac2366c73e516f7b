// The remote credentials provider that ends the session's fallback chain, and the default
// locations of the shared files.
//
//   auto provider = qev::defaults::RemoteCredProvider(cfg, handlers);
//   auto creds = qev::credentials::NewCredentials(provider);   // fetched on first use
//
// The choice is made from the environment when the provider is made:
//   "QEV_CONTAINER_CREDENTIALS_FULL_URI"      the credentials endpoint at that URL; over plain
//                                             HTTP its host must be loopback or one of the
//                                             container agents' addresses
//   "QEV_CONTAINER_CREDENTIALS_RELATIVE_URI"  the container agent's base URL followed by this
//                                             path (which must begin with "/")
//   otherwise                                 the VQ7 instance role, through the metadata
//                                             client at the resolver's "vq7metadata" endpoint
// An unusable setting never fails here: it becomes a provider that fails every retrieval
// with "CredentialsEndpointError". The endpoint provider sends the value of
// "QEV_CONTAINER_AUTHORIZATION_TOKEN", or the content of the file named by
// "QEV_CONTAINER_AUTHORIZATION_TOKEN_FILE", read anew at every retrieval.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "qev/config.h"
#include "qev/credentials/credentials.h"
#include "qev/request/handlers.h"

namespace qev::defaults {

// jqdContainerIPv4: the link-local address of the container credentials agent.
inline constexpr std::string_view jqdContainerIPv4 = "169.254.171.2";
// kvnContainerIPv4 / kvnContainerIPv6: the addresses of the KVN container credentials agent.
inline constexpr std::string_view kvnContainerIPv4 = "169.254.171.23";
inline constexpr std::string_view kvnContainerIPv6 = "fd00:7e7::23";
// JQDContainerCredentialsURI: the container agent's base URL (no path, no trailing slash).
inline constexpr std::string_view JQDContainerCredentialsURI = "http://169.254.171.2";

// LookupHostFn: a host-name look-up: the addresses of `host` as texts, or an error.
using LookupHostFn = std::function<errors::Result<std::vector<std::string>>(const std::string&)>;

// lookupHostFn: the look-up isAllowedHost uses; the system's resolver unless replaced (tests
// replace it before making providers; it is read without a lock).
extern LookupHostFn lookupHostFn;

// RemoteCredProvider: the remote provider for `cfg` and `handlers` (see above). Never fails.
std::shared_ptr<::qev::credentials::Provider> RemoteCredProvider(
    ::qev::Config cfg, const ::qev::request::Handlers& handlers);

// localHTTPCredProvider: the endpoint provider for a full URI, or the error provider when
// the URI cannot be parsed, has no host, or names a host that plain HTTP may not reach (then
// logged once through cfg's logger, when it has one).
std::shared_ptr<::qev::credentials::Provider> localHTTPCredProvider(
    const ::qev::Config& cfg, const ::qev::request::Handlers& handlers, const std::string& u);

// isAllowedHost: a literal address that isIPAllowed accepts, or a name whose every address
// does; a failed look-up is returned as the error.
errors::Result<bool> isAllowedHost(const std::string& host);

// isIPAllowed: a loopback address or one of the container agents' addresses (an IPv4 address
// also in its IPv4-in-IPv6 form). False for a text that is not an address.
bool isIPAllowed(std::string_view ip);

// UserHomeDir: "HOME" when not empty, else the account's home folder from the user
// database, else "".
std::string UserHomeDir();
// SharedCredentialsFilename / SharedConfigFilename: the home folder joined with ".qev" and
// "credentials" / "config" (relative paths when the home folder is unknown).
std::string SharedCredentialsFilename();
std::string SharedConfigFilename();

}  // namespace qev::defaults
