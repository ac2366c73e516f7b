/*
 * Decides whether a plain bucket name goes in front of the host or stays as the "/{Bucket}"
 * segment of the path template. updateEndpointForZ5Config chooses from the configuration, the
 * operation and the name; the accelerated branch rewrites the host's labels before the bucket is
 * put in front. URLs are changed in place, and a refusal ends up in the request's Error.
 */
#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include "qev/logger.h"
#include "qev/qeverr/qeverr.h"
#include "service/z5/customizations.h"

namespace z5 {

namespace {

const RE2& reDomain() {
  static const RE2 re(R"(^[a-z0-9][a-z0-9\.\-]{1,61}[a-z0-9]$)");
  return re;
}
const RE2& reIPAddress() {
  static const RE2 re(R"(^(\d+\.){3}\d+$)");
  return re;
}

}  // namespace

void removeBucketFromPath(qev::http::Url& u) {
  constexpr std::string_view kSeg = "/{Bucket}";
  for (std::string* p : {&u.path, &u.raw_path}) {
    for (size_t at; (at = p->find(kSeg)) != std::string::npos;) p->erase(at, kSeg.size());
  }
  // "/{Bucket}" alone has become empty by now. An empty raw_path stays empty; only a non-empty one
  // is given its leading slash.
  if (u.path.empty()) u.path = "/";
  if (!u.raw_path.empty() && u.raw_path[0] != '/') u.raw_path.insert(0, "/");
}

void updateBucketEndpointFromParams(qev::request::Request& r, std::string_view bucket) {
  if (!bucket.empty()) updateEndpointForZ5Config(r, bucket);
}

bool dnsCompatibleBucketName(std::string_view bucket) {
  re2::StringPiece b(bucket.data(), bucket.size());
  return RE2::FullMatch(b, reDomain()) && !RE2::FullMatch(b, reIPAddress()) &&
         bucket.find("..") == std::string_view::npos;
}

bool hostCompatibleBucketName(const qev::http::Url& u, std::string_view bucket) {
  // A wildcard TLS certificate covers a single label, so "b.kt" in front of the host would not
  // match it.
  if (u.scheme == "https" && bucket.find('.') != std::string_view::npos) return false;
  return dnsCompatibleBucketName(bucket);
}

void moveBucketToHost(qev::http::Url& u, std::string_view bucket) {
  u.host = std::string(bucket) + "." + u.host;
  removeBucketFromPath(u);
}

errors::Error updateEndpointForAccelerate(qev::http::Url& u, std::string_view bucket,
                                          std::string_view region) {
  // Both refusals come before the first write to u, so a failed call leaves the URL as it was.
  if (!hostCompatibleBucketName(u, bucket)) {
    return qev::qeverr::New("InvalidParameterException",
                            fmt::format("bucket name {} is not compatible with Z5 Accelerate",
                                        bucket));
  }
  std::vector<std::string> labels;
  for (size_t start = 0;;) {
    size_t dot = u.host.find('.', start);
    labels.push_back(u.host.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (labels.size() < 3) {
    // The code is spelled as the service's clients have always seen it.
    return qev::qeverr::New(
        "InvalidParameterExecption",
        fmt::format("unable to update endpoint host for Z5 accelerate, hostname invalid, {}",
                    u.host));
  }
  // With region qz-north-1, z5.qz-north-1.qevcloud.com becomes z5-accelerate.qevcloud.com, and
  // bucket bkt then gives bkt.z5-accelerate.qevcloud.com. The last label is never dropped as a
  // region.
  if (labels[0] == "z5" || labels[0].starts_with("z5-")) labels[0] = "z5-accelerate";
  for (size_t i = 1; i + 1 < labels.size(); ++i) {
    if (labels[i] == region) {
      labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  std::string host;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) host += '.';
    host += labels[i];
  }
  u.host = std::move(host);
  moveBucketToHost(u, bucket);
  return {};
}

void updateEndpointForZ5Config(qev::request::Request& r, std::string_view bucket) {
  bool force_path = qev::BoolValue(r.Config.Z5ForcePathStyle);
  const std::string& op = r.Operation.Name;
  bool accelerate = qev::BoolValue(r.Config.Z5UseAccelerate) &&
                    std::find(std::begin(kAccelerateOpBlacklist), std::end(kAccelerateOpBlacklist),
                              op) == std::end(kAccelerateOpBlacklist);
  qev::http::Url& u = r.HTTPRequest->url;
  if (accelerate) {
    if (force_path && r.Config.Logger) {
      r.Config.Logger->Log({std::string(
          "ERROR: qev.Config.Z5UseAccelerate is not compatible with qev.Config.Z5ForcePathStyle, "
          "ignoring Z5ForcePathStyle.")});
    }
    if (auto err = updateEndpointForAccelerate(u, bucket, qev::StringValue(r.Config.Region))) {
      r.Error = err;
    }
    // Returns after a failure too, so the ordinary style below cannot move the bucket as well.
    return;
  }
  if (force_path) return;
  // GetBucketLocation keeps its bucket in the path here; only the accelerated branch above moves
  // it to the host.
  if (op != "GetBucketLocation" && hostCompatibleBucketName(u, bucket)) moveBucketToHost(u, bucket);
}

}  // namespace z5
