// Endpoint hosts: the check of a request's host (labels of letters, digits and "-", at most
// 255 bytes, an optional port from 0 to 65535) and the host prefix that some operations put
// before the endpoint's host ("{RequestRoute}." filled from the input record).
//
//   input->Handlers.Build.PushBackNamed(protocol::NewHostPrefixHandler("{RequestRoute}.", fn));
//   input->Handlers.Build.PushBackNamed(protocol::ValidateEndpointHostHandler());
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "qev/request/handlers.h"
#include "qev/shape/shape.h"

namespace protocol {

// ValidateEndpointHost: every problem of `host` (which may end in ":" and a port) in one
// invalid-parameters error whose context is the operation's name; none when it is valid.
errors::Error ValidateEndpointHost(std::string_view operation_name, std::string_view host);

// ValidHostLabel: 1 to 63 bytes, each one of "-", 0-9, A-Z, a-z.
bool ValidHostLabel(std::string_view label);

// ValidPortNumber: a decimal integer (optional sign) from 0 to 65535.
bool ValidPortNumber(std::string_view port);

// ValidateEndpointHostHandler: the step "qevsdk.protocol.ValidateEndpointHostHandler", which
// checks the host of the request URL and sets the request's error on a problem.
qev::request::NamedHandler ValidateEndpointHostHandler();

// HostLabels: the labels function of a host prefix: label name to text.
using HostLabelsFn = std::function<std::map<std::string, std::string>()>;

// HostPrefixBuilder: the prefix (label names in braces) and its labels function.
struct HostPrefixBuilder {
  std::string Prefix;
  HostLabelsFn LabelsFn;

  // Build puts the filled prefix before the request URL's host and before an explicit Host
  // value; nothing when the configuration sets DisableEndpointHostPrefix.
  void Build(qev::request::Request& r) const;
};

// NewHostPrefixHandler: the step "qevsdk.endpoint.HostPrefixHandler" running a
// HostPrefixBuilder with these values.
qev::request::NamedHandler NewHostPrefixHandler(std::string prefix, HostLabelsFn labels_fn);

// HostLabelsOf: the labels of a record: each member tagged `hostLabel` under its member name,
// its text or the empty text when unset.
std::map<std::string, std::string> HostLabelsOf(const qev::shape::Record& shape,
                                                const void* record);

}  // namespace protocol
