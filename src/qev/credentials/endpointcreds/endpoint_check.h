// Checks of a container credentials endpoint's address, made by the session before it builds
// a Provider for it, so that the request and its authorization value cannot be sent to a host
// nobody meant:
//
//   // QEV_CONTAINER_CREDENTIALS_RELATIVE_URI: a path below the container agent's address.
//   auto url = ContainerRelativeURL(agent_base_url, relative_uri);   // refuses "x", "@host/x"
//   // QEV_CONTAINER_CREDENTIALS_FULL_URI: over plain HTTP only loopback and the agents.
//   if (errors::Error bad = CheckFullURI(full_uri, agent_addresses, LookupHost)) { ... }
//
// Both give a "CredentialsEndpointError" that the caller can hand to an ErrorProvider.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace qev::credentials::endpointcreds {

// LookupHostFn: the addresses (as texts) a host name resolves to.
using LookupHostFn =
    std::function<errors::Result<std::vector<std::string>>(const std::string& host)>;

// LookupHost: the system's resolver.
errors::Result<std::vector<std::string>> LookupHost(const std::string& host);

// ContainerRelativeURL: `base` followed directly by `relative_uri`, which must begin with "/"
// (otherwise it could name another host, "@evil.example/x", or another port); refused with
// "CredentialsEndpointError" / "invalid container credentials relative URI %q, it must begin
// with \"/\"".
errors::Result<std::string> ContainerRelativeURL(std::string_view base,
                                                 std::string_view relative_uri);

// IsIPAllowed: `ip` is a loopback address or equals one of `allowed` (an IPv4 address equals
// its IPv4-in-IPv6 form). Texts that are not IP addresses are not allowed.
bool IsIPAllowed(std::string_view ip, const std::vector<std::string>& allowed);

// IsAllowedHost: an IP address by IsIPAllowed without a look-up; a name when every address it
// resolves to is allowed (the look-up's failure is returned as such).
errors::Result<bool> IsAllowedHost(const std::string& host, const std::vector<std::string>& allowed,
                                   const LookupHostFn& lookup);

// CheckFullURI: no error when a full credentials URI may be used, else "CredentialsEndpointError"
// with the reason:
//   "invalid URL, %v"                                          (cause: the parse error)
//   "unable to parse host from local HTTP cred provider URL"
//   "failed to resolve host %q, %v"
//   "invalid endpoint host, %q, only loopback/jqd/kvn hosts are allowed."
// Hosts are checked only for the "http" scheme; any other scheme is accepted as it is.
errors::Error CheckFullURI(std::string_view uri, const std::vector<std::string>& allowed,
                           const LookupHostFn& lookup);

}  // namespace qev::credentials::endpointcreds
