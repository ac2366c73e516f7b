// Bearer tokens: the access token that some services take in place of signed credentials,
// and the interface of what hands one out.
//
//   std::shared_ptr<qev::auth::bearer::TokenProvider> provider = ...;
//   auto token = provider->RetrieveBearerToken(ctx);
//   if (!token) return token.error();
//   if (token->Expired(std::chrono::system_clock::now())) { ... }
//   send_with(token->Value);
#pragma once

#include <chrono>
#include <string>

#include "errors/error.h"
#include "qev/context/context.h"

namespace qev::auth::bearer {

// Token: one bearer token.
struct Token {
  // Value: the access token itself.
  std::string Value;
  // CanExpire: whether Expires means anything; a token that cannot expire never does.
  bool CanExpire = false;
  // Expires: the moment the token stops being valid.
  std::chrono::system_clock::time_point Expires{};

  // Expired: CanExpire and `now` is at or after Expires.
  bool Expired(std::chrono::system_clock::time_point now) const {
    return CanExpire && now >= Expires;
  }
};

// TokenProvider: hands out bearer tokens.
class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  // RetrieveBearerToken: a token, or the reason none can be given.
  virtual errors::Result<Token> RetrieveBearerToken(const ContextPtr& ctx) = 0;
};

}  // namespace qev::auth::bearer
