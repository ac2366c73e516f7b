// An independent check of the "QEV4-HMAC-SHA256" header signature of a request received by a
// test stand-in. It rebuilds the canonical request from what arrived on the wire (method, raw
// path and query, the signed headers, the body) with code of its own, so that a test does not
// trust the signer it is testing.
//
//   testing::loopback::SignatureKeys keys{"AKID", "secret", "us-test-1", "quillmarsh"};
//   EXPECT_EQ(testing::loopback::VerifySignature(req, keys), "");
//
// Tests only.
#pragma once

#include <string>

#include <httplib.h>

namespace testing::loopback {

// SignatureKeys: what a valid signature must have been made with.
struct SignatureKeys {
  std::string access_key;
  std::string secret_key;
  std::string region;
  std::string signing_name;
};

// VerifySignature: "" when `req` carries a valid header-form signature made with `keys` (the
// scope's access key, region and signing name, and the secret key), else what is wrong; a
// signature mismatch names the canonical request the check computed.
std::string VerifySignature(const httplib::Request& req, const SignatureKeys& keys);

// Sha256Hex: the lower-case hex text of the SHA-256 digest of `s`, computed apart from the code
// under test.
std::string Sha256Hex(const std::string& s);

}  // namespace testing::loopback
