/*
 * Turns one GetObject input into the settings and the part getter that z5manager::Download works
 * with, and runs batches as a series of such calls. DownloadWithContext takes a copy of the
 * Downloader, lets the options change it, and wraps its client in a ClientPartGetter, which makes
 * a client call per part. DownloadWithIterator goes on after a failed object and gathers the
 * failures in one BatchError. The getter keeps references to the client and the input, so both
 * must live until Download returns.
 */
#include "service/z5/z5manager/downloader.h"

#include <fmt/format.h>

#include "internal/quotedtext/quotedtext.h"
#include "qev/logger.h"
#include "qev/qrn/qrn.h"
#include "service/z5/api.h"

namespace z5::z5manager {

namespace {

using ::internal::quotedtext::Quoted;

// A plain bucket name passes without being looked at further. A QRN must parse, and its service
// must not be z5-object-zephyl; other services are left to the client.
errors::Error ValidateSupportedQRNType(const std::string& bucket) {
  if (!qev::qrn::IsQRN(bucket)) return {};
  auto parsed = qev::qrn::Parse(bucket);
  if (!parsed) return parsed.error();
  if (parsed->Service == "z5-object-zephyl") {
    return errors::New("manager does not support z5-object-zephyl service QRNs");
  }
  return {};
}

// ClientPartGetter: ranged GetObject calls of the client, each on a copy of the caller's input.
class ClientPartGetter : public PartGetter {
 public:
  ClientPartGetter(const ::z5iface::Z5API& api, const ::z5::GetObjectInput& in,
                   std::vector<qev::request::Option> opts)
      : api_(api), in_(in), opts_(std::move(opts)) {}

  errors::Result<PartResponse> GetPart(const qev::ContextPtr& ctx,
                                       const PartRequest& req) override {
    ::z5::GetObjectInput part = in_;
    part.Range = req.Range;
    // With an empty value the caller's own If-Match, copied from in_, stays in place.
    if (!req.IfMatch.empty()) part.IfMatch = req.IfMatch;
    // A handler picks the HTTP status up from the response and leaves it here. The number is
    // shared because the handler keeps it for as long as the request holds its handler lists.
    auto status = std::make_shared<int>(0);
    // Copied for each part: the handler added below belongs to this request's status alone, and
    // opts_ stays the same for the next part.
    std::vector<qev::request::Option> opts = opts_;
    opts.push_back([status](qev::request::Request& r) {
      // In front of the other unmarshal handlers, so the status is noted before one of them can
      // fail. Without a response it stays 0.
      r.Handlers.Unmarshal.PushFront([status](qev::request::Request& rr) {
        if (rr.HTTPResponse) *status = rr.HTTPResponse->status_code;
      });
    });
    auto [out, err] = api_.GetObjectWithContext(ctx, std::move(part), std::move(opts));
    if (err) {
      // Nobody receives the output on this path, so an opened body is closed here.
      if (out.Body) out.Body->Close();
      return errors::Unexpected(err);
    }
    PartResponse resp;
    resp.StatusCode = *status;
    resp.ContentRange = out.ContentRange;
    resp.ContentLength = out.ContentLength;
    resp.ETag = out.ETag;
    resp.Body = out.Body;
    return resp;
  }

 private:
  const ::z5iface::Z5API& api_;
  const ::z5::GetObjectInput& in_;
  std::vector<qev::request::Option> opts_;
};

}  // namespace

std::string Error::Text() const {
  std::string text = fmt::format("failed to perform batch operation on {} to {}",
                                 Quoted(Key.value_or("")), Quoted(Bucket.value_or("")));
  // Without a cause the text ends after the bucket. An absent key or bucket prints as an empty
  // quoted string.
  if (OrigErr) text += ":\n" + OrigErr.Text();
  return text;
}

errors::Error BatchError::OrigErr() const {
  std::string text;
  // Two failures give two texts with a single line break between them and none at the end; an
  // empty list gives an empty text.
  for (size_t i = 0; i < Errors.size(); ++i) {
    if (i > 0) text += '\n';
    text += Errors[i].Text();
  }
  return errors::New(std::move(text));
}

std::string BatchError::Text() const {
  return qev::qeverr::SprintError(code_, message_, "", OrigErr());
}

errors::Error NewBatchError(std::string code, std::string message,
                            std::vector<z5manager::Error> errors) {
  return errors::Error::Make<BatchError>(std::move(code), std::move(message), std::move(errors));
}

std::pair<int64_t, errors::Error> Downloader::Download(
    WriterAt& w, const ::z5::GetObjectInput& input,
    const std::vector<DownloaderOption>& opts) const {
  return DownloadWithContext(qev::Context::Background(), w, input, opts);
}

std::pair<int64_t, errors::Error> Downloader::DownloadWithContext(
    const qev::ContextPtr& ctx, WriterAt& w, const ::z5::GetObjectInput& input,
    const std::vector<DownloaderOption>& opts) const {
  // Tested on the input before the options run, so a refused bucket costs no copy and no request.
  if (auto err = ValidateSupportedQRNType(input.Bucket.value_or(""))) return {0, err};
  // The options and the user agent step change this copy, so the shared Downloader stays as it was
  // and the method can be const.
  Downloader cfg = *this;
  for (const auto& o : opts) o(cfg);
  // Tested after the options, since one of them may set or clear the client.
  if (!cfg.Z5) return {0, errors::New("the downloader has no object-storage client")};
  // Comes after the caller's request options and at the end of the Build list, which puts the name
  // at the end of the user agent.
  cfg.RequestOptions.push_back([](qev::request::Request& r) {
    r.Handlers.Build.PushBack([](qev::request::Request& rr) {
      qev::request::AddToUserAgent(rr, "Z5Manager");
    });
  });

  DownloadSettings s;
  s.PartSize = cfg.PartSize;
  s.Concurrency = cfg.Concurrency;
  s.BufferProvider = cfg.BufferProvider;
  s.Range = input.Range.value_or("");
  s.IfMatch = input.IfMatch.value_or("");
  s.Key = input.Key.value_or("");
  if (auto* c = dynamic_cast<const qev::client::Client*>(Z5.get())) {
    s.PartBodyMaxRetries = c->MaxRetries();
  }
  // Only the object-storage client itself logs, at the request-retries debug level.
  if (auto* c = dynamic_cast<const ::z5::Z5*>(cfg.Z5.get());
      c != nullptr && c->Config.Logger &&
      qev::Matches(c->Config.LogLevel, qev::LogDebugWithRequestRetries)) {
    // The callback keeps its own share of the logger.
    std::shared_ptr<qev::Logger> logger = c->Config.Logger;
    s.Log = [logger](const std::string& line) { logger->Log({line}); };
  }
  ClientPartGetter getter(*cfg.Z5, input, cfg.RequestOptions);
  DownloadResult r = z5manager::Download(ctx, getter, w, s);
  return {r.written, r.err};
}

errors::Error Downloader::DownloadWithIterator(const qev::ContextPtr& ctx,
                                               BatchDownloadIterator& iter,
                                               const std::vector<DownloaderOption>& opts) const {
  std::vector<z5manager::Error> errs;
  while (iter.Next()) {
    BatchDownloadObject obj = iter.DownloadObject();
    errors::Error err;
    if (!obj.Writer) {
      err = errors::New("the batch object has no writer");
    } else {
      err = DownloadWithContext(ctx, *obj.Writer, obj.Object, opts).second;
    }
    if (err) errs.emplace_back(err, obj.Object.Bucket, obj.Object.Key);
    // Runs after failures as well. Its own error makes a further entry, so one object can appear
    // twice in the list.
    if (obj.After) {
      if (auto after = obj.After()) errs.emplace_back(after, obj.Object.Bucket, obj.Object.Key);
    }
  }
  // A listing that broke off is no complete batch.
  if (auto err = iter.Err()) errs.emplace_back(err, std::nullopt, std::nullopt);
  if (errs.empty()) return {};
  return NewBatchError("BatchedDownloadIncomplete", "some objects have failed to download.",
                       std::move(errs));
}

std::shared_ptr<Downloader> NewDownloader(qev::client::ConfigProvider& provider,
                                          const std::vector<DownloaderOption>& opts) {
  auto d = std::make_shared<Downloader>();
  d->Z5 = ::z5::New(provider);
  d->BufferProvider = NewPooledBufferedWriterReadFromProvider(kDefaultBufferSize);
  // Applied last, so an option can replace the client, the buffers or the sizes set above.
  for (const auto& o : opts) o(*d);
  return d;
}

}  // namespace z5::z5manager
