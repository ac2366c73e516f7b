#include "qev/credentials/ssocreds/sso_cached_token.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "internal/asciicase/asciicase.h"
#include "internal/cleanpath/cleanpath.h"
#include "internal/digest/digest.h"
#include "internal/ostext/ostext.h"
#include "internal/shareddefaults/shareddefaults.h"
#include "internal/timetext/timetext.h"
#include "private/protocol/jsonvalue.h"

namespace qev::credentials::ssocreds {

using ::qev::shape::JsonValue;
using ::qev::shape::Time;

std::function<std::chrono::system_clock::time_point()> nowTime = [] {
  return std::chrono::system_clock::now();
};

namespace {

// joinPath: the parts joined with "/", empty parts left out, the result cleaned.
std::string joinPath(std::initializer_list<std::string_view> parts) {
  return ::internal::cleanpath::Join(std::span(parts.begin(), parts.size()),
                                     ::internal::cleanpath::FinalSlash::kDrop);
}

std::string homeCacheFolder() {
  return joinPath({::internal::shareddefaults::UserHomeDir(), ".qev", "sso", "cache"});
}

// kZeroUnixSeconds: 0001-01-01T00:00:00Z in seconds since the epoch.
constexpr int64_t kZeroUnixSeconds = -62135596800;

// kindName: how a decoded JSON value's kind is named in messages.
std::string kindName(const JsonValue& v) {
  if (v.IsNull()) return "null";
  if (v.AsBool() != nullptr) return "boolean";
  if (v.AsNumber() != nullptr) return "number";
  if (v.AsString() != nullptr) return "string";
  if (v.AsArray() != nullptr) return "array";
  return "object";
}

using ::internal::asciicase::EqualFold;

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// errnoText: "<op> <path>: <reason>" of the current errno.
std::string errnoText(std::string_view op, const std::string& path) {
  return fmt::format("{} {}: {}", op, path, ::internal::ostext::ErrnoText(errno));
}

errors::Result<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errors::Unexpected(errors::New(errnoText("open", path)));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return errors::Unexpected(errors::New(errnoText("read", path)));
  return std::move(out).str();
}

errors::Error fieldError(const std::string& key, const errors::Error& cause) {
  return errors::WrapText(fmt::format("field {}, {}", protocol::Quote(key), cause.Text()), cause);
}

// stringField: the text of `v`, or "expect value to be string, got <kind>".
errors::Result<std::string> stringField(const JsonValue& v) {
  if (const std::string* s = v.AsString()) return *s;
  return errors::Unexpected(errors::New("expect value to be string, got " + kindName(v)));
}

// timeField: the RFC 3339 instant that the text `v` names.
errors::Result<Time> timeField(const JsonValue& v) {
  auto text = stringField(v);
  if (!text) return errors::Unexpected(text.error());
  auto t = parseRFC3339(*text);
  if (!t) {
    return errors::Unexpected(
        errors::WrapText("expected RFC3339 timestamp: " + t.error().Text(), t.error()));
  }
  return *t;
}

}  // namespace

std::function<std::string()> defaultCacheLocation = [] { return homeCacheFolder(); };
std::function<std::string()> resolvedOsUserHomeDir = [] {
  return ::internal::shareddefaults::UserHomeDir();
};

errors::Result<std::string> sha1Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr) != 1) {
    return errors::Unexpected(errors::New("SHA-1 digest failed"));
  }
  std::string out;
  ::internal::digest::AppendHex(out, md, len);
  return out;
}

errors::Result<std::string> StandardCachedTokenFilepath(std::string_view key) {
  const std::string home = resolvedOsUserHomeDir();
  if (home.empty()) {
    return errors::Unexpected(errors::New("unable to get USER's home directory for cached token"));
  }
  auto hash = sha1Hex(key);
  if (!hash) {
    return errors::Unexpected(errors::WrapText(
        "unable to compute cached token filepath key SHA1 hash, " + hash.error().Text(),
        hash.error()));
  }
  return joinPath({home, ".qev", "sso", "cache", *hash + ".json"});
}

std::string getCachedFilePath(std::string_view start_url) {
  auto hash = sha1Hex(start_url);
  // The digest of a few bytes fails only when the crypto library is unusable.
  if (!hash) throw std::runtime_error(hash.error().Text());
  return joinPath({defaultCacheLocation(), *hash + ".json"});
}

errors::Result<Time> parseRFC3339(std::string_view s) {
  auto bad = [&](std::string_view why) {
    return errors::Unexpected(errors::Errorf("parsing time {}: {}", protocol::Quote(s), why));
  };
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return bad("not in the form YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)");
  }
  if (month < 1 || month > 12) return bad("month out of range");
  if (day < 1 || day > daysIn(year, month)) return bad("day out of range");
  if (hour > 23) return bad("hour out of range");
  if (minute > 59) return bad("minute out of range");
  if (second > 59) return bad("second out of range");
  size_t at = 19;
  int32_t nanos = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    size_t n = 0;
    int32_t scale = 100'000'000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      if (n < 9) {
        nanos += (s[at] - '0') * scale;
        scale /= 10;
      }
      ++n;
      ++at;
    }
    if (n == 0) return bad("no digits after the decimal point");
  }
  int32_t offset = 0;
  if (at < s.size() && s[at] == 'Z') {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh, om;
    if (at + 6 > s.size() || !digits(s, at + 1, 2, oh) || s[at + 3] != ':' ||
        !digits(s, at + 4, 2, om)) {
      return bad("malformed zone offset");
    }
    if (oh > 23 || om > 59) return bad("zone offset out of range");
    offset = (oh * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return bad("missing zone (Z or an offset)");
  }
  if (at != s.size()) return bad("extra text after the time");
  return Time::FromCivil(year, month, day, hour, minute, second, nanos, offset,
                         offset == 0 ? "UTC" : "");
}

std::string formatRFC3339(const Time& t) {
  const Time::CivilTime c = t.Civil();
  return ::internal::timetext::FormatZoned({.year = c.year,
                                            .month = c.month,
                                            .day = c.day,
                                            .hour = c.hour,
                                            .minute = c.minute,
                                            .second = c.second,
                                            .offset_seconds = t.Offset()});
}

bool isZeroInstant(const Time& t) { return t.UnixSeconds() == kZeroUnixSeconds && t.Nanos() == 0; }

std::chrono::system_clock::time_point toSys(const Time& t) {
  using Clock = std::chrono::system_clock;
  // The clock counts nanoseconds in 64 bits: about 9.2e9 seconds either side of 1970.
  constexpr int64_t kLimit = 9'000'000'000;
  if (t.UnixSeconds() > kLimit) return Clock::time_point::max();
  if (t.UnixSeconds() < -kLimit) return Clock::time_point::min();
  return t.ToSys();
}

bool isAfter(std::chrono::system_clock::time_point now, const Time& t) {
  return t.Before(Time::FromSys(now));
}

errors::Result<token> unmarshalLegacyToken(std::string_view text) {
  auto doc = protocol::ParseJSON(text);
  if (!doc) return errors::Unexpected(doc.error());
  token out;
  if (doc->IsNull()) return out;
  const JsonValue::Object* obj = doc->AsObject();
  if (obj == nullptr) {
    return errors::Unexpected(errors::New("cannot read a JSON " + kindName(*doc) +
                                          " as a token record"));
  }
  // find: the value of `name`, an exact key first, else one that differs only in case.
  auto find = [obj](std::string_view name) -> const JsonValue* {
    if (auto it = obj->find(std::string(name)); it != obj->end()) return &it->second;
    for (const auto& [k, v] : *obj) {
      if (EqualFold(k, name)) return &v;
    }
    return nullptr;
  };
  struct TextField {
    const char* key;
    std::string* target;
  };
  for (const TextField& f : {TextField{"accessToken", &out.AccessToken},
                             TextField{"region", &out.Region},
                             TextField{"startUrl", &out.StartURL}}) {
    const JsonValue* v = find(f.key);
    if (v == nullptr || v->IsNull()) continue;
    auto s = stringField(*v);
    if (!s) return errors::Unexpected(fieldError(f.key, s.error()));
    *f.target = std::move(*s);
  }
  if (const JsonValue* v = find("expiresAt"); v != nullptr && !v->IsNull()) {
    auto t = timeField(*v);
    if (!t) return errors::Unexpected(fieldError("expiresAt", t.error()));
    out.ExpiresAt = *t;
  }
  return out;
}

errors::Error UnmarshalJSON(cachedToken& t, std::string_view text) {
  auto doc = protocol::ParseJSON(text);
  if (!doc) return doc.error();
  const JsonValue::Object* obj = doc->AsObject();
  if (obj == nullptr) return {};  // not an object: the record stays empty
  cachedToken out;
  for (const auto& [key, value] : *obj) {
    std::string* text_field = nullptr;
    if (key == "accessToken") text_field = &out.AccessToken;
    if (key == "refreshToken") text_field = &out.RefreshToken;
    if (key == "clientId") text_field = &out.ClientID;
    if (key == "clientSecret") text_field = &out.ClientSecret;
    if (text_field != nullptr) {
      auto s = stringField(value);
      if (!s) return fieldError(key, s.error());
      *text_field = std::move(*s);
    } else if (key == "expiresAt") {
      auto when = timeField(value);
      if (!when) return fieldError(key, when.error());
      out.ExpiresAt = *when;
    } else {
      out.UnknownFields.emplace(key, value);
    }
  }
  t = std::move(out);
  return {};
}

errors::Result<std::string> MarshalJSON(const cachedToken& t) {
  JsonValue::Object fields;
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) fields.emplace(key, v);
  };
  text("accessToken", t.AccessToken);
  if (t.ExpiresAt) fields.emplace("expiresAt", formatRFC3339(*t.ExpiresAt));
  text("refreshToken", t.RefreshToken);
  text("clientId", t.ClientID);
  text("clientSecret", t.ClientSecret);
  for (const auto& [k, v] : t.UnknownFields) {
    if (fields.contains(k)) {
      return errors::Unexpected(errors::Errorf("unknown token field {}, duplicates known field", k));
    }
    fields.emplace(k, v);
  }
  return protocol::MarshalJSON(JsonValue(std::move(fields)));
}

errors::Result<cachedToken> loadCachedToken(const std::string& path) {
  auto data = readWholeFile(path);
  if (!data) {
    return errors::Unexpected(errors::WrapText(
        "failed to read cached SSO token file, " + data.error().Text(), data.error()));
  }
  cachedToken t;
  if (errors::Error err = UnmarshalJSON(t, *data)) {
    return errors::Unexpected(
        errors::WrapText("failed to parse cached SSO token file, " + err.Text(), err));
  }
  if (t.AccessToken.empty() || !t.ExpiresAt || isZeroInstant(*t.ExpiresAt)) {
    return errors::Unexpected(
        errors::New("cached SSO token must contain accessToken and expiresAt fields"));
  }
  return t;
}

errors::Error storeCachedToken(const std::string& path, const cachedToken& t, mode_t mode) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      nowTime().time_since_epoch())
                      .count();
  const std::string tmp = path + ".tmp-" + std::to_string(ns);

  // A new file, never an existing one or the target of a link that someone placed there.
  const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    return errors::New("failed to create cached SSO token file " + errnoText("open", tmp));
  }
  // The old file's bits exactly, whatever the process's umask took away.
  if (::fchmod(fd, mode) != 0) {
    std::string why = errnoText("chmod", tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    return errors::New("failed to create cached SSO token file " + why);
  }
  auto fail = [&](errors::Error err) {
    ::unlink(tmp.c_str());
    return err;
  };

  errors::Error write_err;
  auto json = MarshalJSON(t);
  if (!json) {
    write_err = json.error();
  } else {
    std::string line = std::move(*json);
    line.push_back('\n');
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        write_err = errors::New(errnoText("write", tmp));
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  if (write_err) {
    ::close(fd);
    return fail(errors::WrapText("failed to serialize cached SSO token, " + write_err.Text(),
                                 write_err));
  }
  if (::close(fd) != 0) {
    return fail(errors::New("failed to close cached SSO token file, " + errnoText("close", tmp)));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return fail(errors::New("failed to replace old cached SSO token file, " +
                            errnoText("rename", tmp + " " + path)));
  }
  return {};
}

}  // namespace qev::credentials::ssocreds
