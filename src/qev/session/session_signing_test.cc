// End to end: a session made from environment credentials hands a client its configuration;
// the client's request is signed and sent to a loopback stand-in, which checks the signature
// with a computation of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/asciicase/asciicase.h"
#include "internal/blanks/blanks.h"
#include "internal/percent/percent.h"
#include "qev/client/client.h"
#include "qev/defaults/defaults.h"
#include "qev/http/switchable_client.h"
#include "qev/request/request.h"
#include "qev/session/session.h"
#include "qev/session/session_test_util.h"
#include "qev/signer/v4/v4.h"
#include "tls/https_server.h"
#include "tls/test_ca.h"

namespace {


// --- The stand-in's own signature check -------------------------------------------------

std::string Hex(const unsigned char* p, size_t n) {
  // The digits are lower case because the result is compared and hashed as text: byte 0x3f becomes
  // "3f", the high four bits giving the first digit.
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0xf];
  }
  return out;
}

// len comes back from the digest as 32, so the result has 64 characters, for an empty body too.
std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return Hex(md, len);
}

// The result is raw bytes, not hex, because Verify uses it as the key of the next step. The length
// is passed on explicitly since a zero byte may occur anywhere in it.
std::string Hmac(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}


// Trim: the blanks and tabs around a header value or an authorization item removed.
std::string Trim(const std::string& s) {
  return std::string(::internal::blanks::Trim(s, ::internal::blanks::Set::kSpaceTab));
}

// StripExcessSpaces: blanks at both ends removed, every run of blanks inside made one.
std::string StripExcessSpaces(const std::string& s) {
  std::string out;
  for (char c : s) {
    // The test for an empty out drops leading blanks. A tab is no blank here, so "x:two
    // blanks\tand a tab" becomes "x:two blanks\tand a tab" with its tab kept.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Empty pieces are kept, so n separators give n + 1 pieces and an empty string gives one empty
// piece. Verify's exact count of the scope rests on this, and CanonicalQuery has to test for an
// empty query itself.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// Unescape: a received query name or value decoded, "+" as a blank; the client never sends a
// malformed escape.
std::string Unescape(const std::string& s) {
  std::string out;
  // A malformed escape is recorded as a test failure without leaving the function, which still has
  // to return a string.
  EXPECT_TRUE(::internal::percent::Unescape(s, true, out)) << "malformed escape in " << s;
  return out;
}

// Letters, digits and - . _ ~ stay as they are; another byte becomes "%" and two upper case hex
// digits, so a blank is "%20" and not "+". Bytes are read as unsigned so that one above 0x7f
// prints as two digits.
std::string Escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (::internal::asciicase::IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// CanonicalQuery: the received query with names and values decoded, sorted and re-encoded.
std::string CanonicalQuery(const std::string& raw) {
  // A list of pairs rather than a map, since a repeated name must keep its values. Sorting goes by
  // name, then by value: "b=2&a=y+z&a=x" comes out as "a=x&a=y%20z&b=2".
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!raw.empty()) {
    for (const std::string& pair : Split(raw, '&')) {
      size_t eq = pair.find('=');
      // A name without "=" is taken whole and gets an empty value, so "flag" is written back as
      // "flag=".
      pairs.emplace_back(Unescape(pair.substr(0, eq)),
                         eq == std::string::npos ? "" : Unescape(pair.substr(eq + 1)));
    }
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += Escape(k) + "=" + Escape(v);
  }
  return out;
}

// Verdict: what the stand-in found.
struct Verdict {
  bool ok = false;
  std::string why;
  std::string access_key, region, service, security_token;
};

// Starts from a fresh Verdict, so a refused request carries its reason but no access key, region,
// service or token, even when Verify had already read them.
Verdict Fail(std::string why) {
  Verdict v;
  v.why = std::move(why);
  return v;
}

// Rebuilds the signature from the received request: read the parts of the authorization, check
// scope, date and signed names, put together the canonical request, then derive the key from the
// secret and compare. It returns at the first failure, so the order of the checks decides which
// reason a bad request gets.
Verdict Verify(const httplib::Request& req, const std::string& secret) {
  Verdict v;
  std::string auth = req.get_header_value("Authorization");
  const std::string scheme = "QEV4-HMAC-SHA256 ";
  if (!auth.starts_with(scheme)) return Fail("no QEV4 authorization: " + auth);
  std::map<std::string, std::string> parts;
  for (std::string item : Split(auth.substr(scheme.size()), ',')) {
    item = Trim(item);
    size_t eq = item.find('=');
    parts[item.substr(0, eq)] = item.substr(eq + 1);
  }
  // A missing Credential reads as an empty string, which splits into one piece and fails the
  // count. The five pieces are access key, date, region, service and the fixed ending.
  std::vector<std::string> scope = Split(parts["Credential"], '/');
  if (scope.size() != 5 || scope[4] != "qev4_request") return Fail("bad scope");
  v.access_key = scope[0];
  v.region = scope[2];
  v.service = scope[3];
  v.security_token = req.get_header_value("X-Prv-Security-Token");

  std::string prv_date = req.get_header_value("X-Prv-Date");
  // Eight digits of date, "T", six digits of time and "Z" make 16. The date must equal the
  // scope's, because the key is derived from the scope's date while the string to sign carries
  // both.
  if (prv_date.size() != 16 || prv_date.substr(0, 8) != scope[1]) return Fail("bad date");
  std::tm tm{};
  strptime(prv_date.c_str(), "%Y%m%dT%H%M%SZ", &tm);
  // timegm reads the fields as UTC; mktime would shift them by the machine's time zone and upset
  // the five-minute limit.
  auto skew = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(timegm(&tm));
  if (skew > std::chrono::minutes(5) || skew < -std::chrono::minutes(5)) return Fail("skew");

  std::vector<std::string> signed_names = Split(parts["SignedHeaders"], ';');
  for (const char* must : {"host", "x-prv-date"}) {
    if (std::find(signed_names.begin(), signed_names.end(), must) == signed_names.end()) {
      return Fail(std::string("unsigned ") + must);
    }
  }
  std::string canonical_headers;
  // Headers are taken in the order the client listed them, as that same list goes into the
  // canonical request unchanged.
  for (const std::string& name : signed_names) {
    if (!req.has_header(name)) return Fail("signed header missing: " + name);
    std::string joined;
    for (size_t i = 0; i < req.get_header_value_count(name); ++i) {
      if (i > 0) joined += ',';
      joined += Trim(req.get_header_value(name, i));
    }
    canonical_headers +=
        StripExcessSpaces(::internal::asciicase::ToLower(name) + ":" + joined) + "\n";
  }
  // The raw target is used because httplib decodes req.path, while the canonical request needs the
  // path as it was sent.
  std::string target = req.target;
  size_t q = target.find('?');
  std::string path = target.substr(0, q);
  std::string query = q == std::string::npos ? "" : target.substr(q + 1);

  // canonical_headers already ends in a newline, so the one added after it makes an empty line
  // before the list of signed names.
  std::string canonical_request = req.method + "\n" + path + "\n" + CanonicalQuery(query) + "\n" +
                                  canonical_headers + "\n" + parts["SignedHeaders"] + "\n" +
                                  Sha256Hex(req.body);
  std::string string_to_sign = "QEV4-HMAC-SHA256\n" + prv_date + "\n" + scope[1] + "/" +
                               scope[2] + "/" + scope[3] + "/qev4_request\n" +
                               Sha256Hex(canonical_request);
  // Each result is the key for the next part of the scope, so the order date, region, service,
  // ending is fixed.
  std::string key = Hmac("QEV4" + secret, scope[1]);
  key = Hmac(key, scope[2]);
  key = Hmac(key, scope[3]);
  key = Hmac(key, "qev4_request");
  std::string want = Hmac(key, string_to_sign);
  std::string want_hex = Hex(reinterpret_cast<const unsigned char*>(want.data()), want.size());
  if (want_hex != parts["Signature"]) return Fail("signature mismatch");
  v.ok = true;
  return v;
}

// SigningStandIn: a loopback service that checks every request against its secret.
class SigningStandIn {
 public:
  // The handler runs on the server's threads, hence the lock around the two lists. The port is
  // bound before the thread starts so that it is known when the constructor returns, and the wait
  // for is_running keeps an early destructor from calling stop before the server listens.
  explicit SigningStandIn(std::string secret) : secret_(std::move(secret)) {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Verdict v = Verify(req, secret_);
      {
        std::lock_guard lock(mu_);
        // Both lists grow under one lock, so an index means the same request in each. This happens
        // before the answer goes out, so a caller that has its answer also finds its verdict.
        verdicts_.push_back(v);
        targets_.push_back(req.target);
      }
      res.status = v.ok ? 200 : 403;
      res.set_content(v.ok ? "{}" : "{\"message\":\"" + v.why + "\"}", "application/json");
    });
    // One request per connection, so that stopping never waits for an idle client.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SigningStandIn() {
    // Stopping makes listen_after_bind return, without which the join would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Verdict> verdicts() {
    std::lock_guard lock(mu_);
    return verdicts_;
  }
  std::vector<std::string> targets() {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  std::string secret_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<Verdict> verdicts_;
  std::vector<std::string> targets_;
};

// Call: the outcome of one request.
struct Call {
  errors::Error err;
  // Zero means that no HTTP response arrived, which tells a failed connection from a refusal with
  // 403.
  int status = 0;
};

Call CallThing(qev::session::Session& sess, const std::string& endpoint) {
  qev::Config mine;
  // No retries, so that a refused call leaves one verdict and the tests can count exactly.
  mine.WithEndpoint(endpoint).WithMaxRetries(0);
  qev::client::Config cc = sess.ClientConfig("iot", {mine});
  qev::client::metadata::ClientInfo info;
  info.ServiceName = "iot";
  info.Endpoint = cc.Endpoint;
  info.SigningName = cc.SigningName;
  info.SigningRegion = cc.SigningRegion;
  qev::client::Client client = qev::client::New(*cc.Config, info, cc.Handlers);
  client.Handlers.Sign.PushBackNamed(qev::signer::v4::SignRequestHandler);

  static const qev::request::Operation kOp{
      .Name = "UpdateThing", .HTTPMethod = "POST", .HTTPPath = "/things/a-b_c.d~e?b=2&a=y+z&a=x"};
  auto req = client.NewRequest(kOp, {}, {});
  req->HTTPRequest->header.Set("Content-Type", "application/json");
  req->HTTPRequest->header.Set("X-Custom", "  two   blanks\tand a tab  ");
  req->SetStringBody(R"({"attributes":{"colour":"blue"}})");
  errors::Error err = req->Send();
  return {err, req->HTTPResponse ? req->HTTPResponse->status_code : 0};
}

TEST(SessionSigning, EnvironmentCredentialsSignAVerifiedRequest) {
  qev::session::testutil::ScopedEnv env;
  env.Set("QEV_ACCESS_KEY_ID", "AKIDLOOPBACK");
  env.Set("QEV_SECRET_ACCESS_KEY", "loopback-secret-key");
  env.Set("QEV_SESSION_TOKEN", "session-token-1");
  env.Set("QEV_REGION", "qz-north-1");

  SigningStandIn stand_in("loopback-secret-key");
  auto sess = qev::session::NewSession({});
  ASSERT_TRUE(sess) << sess.error().Text();

  Call call = CallThing(**sess, stand_in.url());
  ASSERT_FALSE(call.err) << call.err.Text();
  std::vector<Verdict> verdicts = stand_in.verdicts();
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(verdicts[0].ok) << verdicts[0].why;
  EXPECT_EQ(verdicts[0].access_key, "AKIDLOOPBACK");
  EXPECT_EQ(verdicts[0].region, "qz-north-1");
  EXPECT_EQ(verdicts[0].service, "iot");
  EXPECT_EQ(verdicts[0].security_token, "session-token-1");
  // This is the target as it arrived: the client has already sorted the query and turned the "+"
  // into "%20".
  EXPECT_EQ(stand_in.targets()[0], "/things/a-b_c.d~e?a=x&a=y%20z&b=2");
}

TEST(SessionSigning, TheStandInRejectsAnotherSecret) {
  // The check is real: keys that the stand-in does not know are refused.
  qev::session::testutil::ScopedEnv env;
  env.Set("QEV_ACCESS_KEY_ID", "AKIDLOOPBACK");
  env.Set("QEV_SECRET_ACCESS_KEY", "some-other-secret");
  env.Set("QEV_REGION", "qz-north-1");

  SigningStandIn stand_in("loopback-secret-key");
  auto sess = qev::session::NewSession({});
  ASSERT_TRUE(sess) << sess.error().Text();
  Call call = CallThing(**sess, stand_in.url());
  EXPECT_TRUE(call.err);
  EXPECT_EQ(call.status, 403);
  ASSERT_EQ(stand_in.verdicts().size(), 1u);
  // Only the secret differs, so scope, date and signed names pass and the last comparison is the
  // one that fails.
  EXPECT_EQ(stand_in.verdicts()[0].why, "signature mismatch");
}

TEST(SessionSigning, OverHTTPSWithTheSessionsOwnCABundle) {
  qev::session::testutil::ScopedEnv env;
  env.Set("QEV_ACCESS_KEY_ID", "AKIDLOOPBACK");
  env.Set("QEV_SECRET_ACCESS_KEY", "loopback-secret-key");
  env.Set("QEV_REGION", "qz-north-1");

  testing::tls::TestCa ca;
  std::mutex mu;
  std::vector<Verdict> verdicts;
  // The handler holds references to mu and verdicts, which are declared before the server so that
  // they outlive it.
  testing::tls::HttpsServer server(ca, [&](const httplib::Request& req, httplib::Response& res) {
    Verdict v = Verify(req, "loopback-secret-key");
    std::lock_guard lock(mu);
    verdicts.push_back(v);
    res.status = v.ok ? 200 : 403;
    res.set_content("{}", "application/json");
  });

  {
    // A session without the bundle does not trust the stand-in.
    auto plain = qev::session::NewSession({});
    ASSERT_TRUE(plain) << plain.error().Text();
    Call call = CallThing(**plain, server.url());
    EXPECT_TRUE(call.err);
    // Status 0 shows that the connection failed before any HTTP answer. The count of one verdict
    // further down confirms that this call did not reach the handler.
    EXPECT_EQ(call.status, 0);
  }
  {
    env.Set("QEV_CA_BUNDLE", env.WriteFile("ca.pem", ca.cert_pem()));
    auto sess = qev::session::NewSession({});
    ASSERT_TRUE(sess) << sess.error().Text();
    EXPECT_NE((*sess)->Config->HTTPClient, qev::defaults::DefaultHTTPClient())
        << "the bundle goes onto a client of the session's own";
    Call call = CallThing(**sess, server.url());
    ASSERT_FALSE(call.err) << call.err.Text();
    std::lock_guard lock(mu);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_TRUE(verdicts[0].ok) << verdicts[0].why;
  }
  // The process's default client is as it was.
  auto* dflt = dynamic_cast<qev::http::SwitchableClient*>(qev::defaults::DefaultHTTPClient().get());
  // The cast gives null if the default client is of another type, so this must hold before IsZero
  // is called.
  ASSERT_NE(dflt, nullptr);
  EXPECT_TRUE(dflt->IsZero());
  env.Unset("QEV_CA_BUNDLE");
  auto later = qev::session::NewSession({});
  ASSERT_TRUE(later) << later.error().Text();
  EXPECT_EQ(CallThing(**later, server.url()).status, 0) << "later sessions still do not trust it";
}

}  // namespace
