// The custom CA bundle of the environment for the program's HTTPS clients that are not made
// by a session (the harness backend's client, plain downloads): "QEV_CA_BUNDLE" names a PEM
// file whose certificates are trusted besides the system's roots, as the session's clients
// trust it.
//
//   auto bundle = qev::http::CABundleFromEnvironment();
//   if (!bundle) return bundle.error();
//   options.extra_roots_pem = *bundle;                 // a CurlClient
//   qev::http::TrustExtraRoots(easy, *bundle);        // or a bare libcurl handle
#pragma once

#include <string>

#include <curl/curl.h>

#include "errors/error.h"

namespace qev::http {

// kCABundleVariable: the environment variable naming the custom CA bundle.
inline constexpr const char* kCABundleVariable = "QEV_CA_BUNDLE";

// CABundleFromEnvironment: the content of the file kCABundleVariable names; "" when the
// variable is unset or empty; an error naming the file, and the system's reason where it
// gives one, when it cannot be read.
errors::Result<std::string> CABundleFromEnvironment();

// TrustExtraRoots: makes `easy` trust the certificates of `pem` besides the system's roots for
// the handshakes of its transfers; `pem` must outlive them. Nothing happens for an empty `pem`.
void TrustExtraRoots(CURL* easy, const std::string& pem);

}  // namespace qev::http
