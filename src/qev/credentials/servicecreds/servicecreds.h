// The session's makers of the credential providers that call a service: assume role (token
// service, signed with the base credentials), web identity (token service, unsigned) and
// sign-in (portal, with the bearer-token provider of an sso-session). A program that links
// this package has them registered with the session before its entry point; nothing needs
// to be called.
//
//   auto sess = qev::session::NewSessionWithOptions(opts);   // a profile with role_qrn works
//
// Factories gives the three makers, for tests and for a program that registers by hand.
#pragma once

#include "qev/session/credentials.h"

namespace qev::credentials::servicecreds {

// Factories: the makers, as the session takes them:
//   AssumeRole: stscreds::NewCredentials over the sub-session, with the role's session name,
//     duration (when given), external id (when not empty) and multi-factor serial and code
//     source (when a serial is given);
//   WebIdentity: stscreds::NewWebIdentityRoleProviderWithOptions over a token-service client
//     of the sub-session, a FetchTokenPath of the token file and the options' hook;
//   SSO: ssocreds::NewCredentials over the sub-session; with an sso-session name, its token
//     cache path, a sign-in token client of the token session and a bearer-token provider.
::qev::session::CredentialProviderFactories Factories();

}  // namespace qev::credentials::servicecreds
