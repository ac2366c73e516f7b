// The download of one object in ranged parts, written against the one call it needs: a ranged
// GET of the object (PartGetter). The first part is fetched alone to learn the object's size
// and ETag; the others are fetched by `concurrency` worker threads, each written at its offset.
//
//   DownloadSettings s;             // part size, concurrency, buffer provider, ...
//   DownloadResult r = Download(ctx, getter, writer, s);
//   if (r.err) ...; r.written;      // bytes written, also on an error
//
// What an answer must be: a 206 whose Content-Range names exactly the range asked for and the
// size learnt from the first part; the parts after the first ask for the first part's ETag
// (If-Match), so a changed object fails (412) instead of mixing versions; a part never writes
// past its end. A download of unknown size (a total of "*") fetches parts one after another and
// ends at the first short part or a 416. The first error is kept; later ones do not replace it.
// Every worker thread has ended when Download returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "errors/error.h"
#include "qev/context/context.h"
#include "qev/http/http.h"
#include "service/z5/z5manager/buffer.h"

namespace z5::z5manager {

// DefaultDownloadPartSize / DefaultDownloadConcurrency / kDefaultBufferSize.
inline constexpr int64_t DefaultDownloadPartSize = 5 * 1024 * 1024;
inline constexpr int DefaultDownloadConcurrency = 5;
inline constexpr size_t kDefaultBufferSize = 1024 * 1024;

// PartRequest: one ranged GET.
struct PartRequest {
  std::string Range;    // "bytes=<first>-<last>" or the caller's own range
  std::string IfMatch;  // "" for none
};

// PartResponse: what a ranged GET answered.
struct PartResponse {
  int StatusCode = 0;  // 0 when the getter cannot tell
  std::optional<std::string> ContentRange;
  std::optional<int64_t> ContentLength;
  std::optional<std::string> ETag;
  std::shared_ptr<qev::http::Reader> Body;  // closed by the download after the copy
};

// PartGetter: the ranged GET of the object; safe to call from several threads.
class PartGetter {
 public:
  virtual ~PartGetter() = default;
  // GetPart: the answer, or the call's error (a request failure carries its status).
  virtual errors::Result<PartResponse> GetPart(const qev::ContextPtr& ctx,
                                               const PartRequest& req) = 0;
};

// DownloadSettings: one download's settings.
struct DownloadSettings {
  int64_t PartSize = DefaultDownloadPartSize;  // 0: the default
  int Concurrency = DefaultDownloadConcurrency;  // 0: the default
  std::shared_ptr<WriterReadFromProvider> BufferProvider;  // none: bodies written straight
  std::string Range;    // the caller's explicit range: one part written from offset 0
  std::string IfMatch;  // the caller's own If-Match, kept for every part
  // PartBodyMaxRetries: further attempts of a part whose body could not be read.
  int PartBodyMaxRetries = 0;
  std::string Key;  // the object's key, for the log line
  // Log: the debug line of an interrupted part body (none: nothing is logged).
  std::function<void(const std::string&)> Log;
};

// DownloadResult: the bytes written and the first error (none on success).
struct DownloadResult {
  int64_t written = 0;
  errors::Error err;
};

// Download: fetches the object through `getter` into `w`.
DownloadResult Download(const qev::ContextPtr& ctx, PartGetter& getter, WriterAt& w,
                        const DownloadSettings& settings);

// PartAsked: one part as asked for: `size` bytes from `start`, or, when `range` is not empty,
// the caller's own range, whose bytes are written from offset 0.
struct PartAsked {
  int64_t start = 0;
  int64_t size = 0;
  std::string range;
  // ByteRange: the part's Range header: `range`, else "bytes=<start>-<start + size - 1>".
  std::string ByteRange() const;
};

// PartFacts: what the answer to one part told: the object's size (-1 when given as "*") and
// the bytes the answer holds for the part.
struct PartFacts {
  int64_t total = -1;
  int64_t length = 0;
};

// ReadPartAnswer: the facts of `resp` as the answer to `part`: a status of 206 (or 0, unknown)
// and a well-formed Content-Range, which for a part of the download must name exactly the
// range asked for, its end cut at the object's last byte when the size is given. The size
// comes from the Content-Range only, never from Content-Length.
errors::Result<PartFacts> ReadPartAnswer(const PartResponse& resp, const PartAsked& part);

// ContentRange: a parsed "bytes <first>-<last>/<total>" (total -1 for "*").
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = -1;
};
// ParseContentRange: the parsed header, or an error naming it.
errors::Result<ContentRange> ParseContentRange(std::string_view text);

}  // namespace z5::z5manager
