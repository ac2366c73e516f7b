// Downloader: the download manager of the object-storage client. It fetches one object, or a
// batch of objects, in ranged GetObject parts on worker threads into writers that accept
// writes at an offset (download.h has the rules every part's answer must follow).
//
//   auto d = z5::z5manager::NewDownloader(session);
//   MyFileWriterAt out(path);
//   auto [n, err] = d->Download(out, z5::GetObjectInput().SetBucket("b").SetKey("k"));
//
// The caller's writer is called from several threads at once, at disjoint offsets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "qev/client/client.h"
#include "qev/context/context.h"
#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"
#include "service/z5/records.h"
#include "service/z5/z5iface/interface.h"
#include "service/z5/z5manager/buffer.h"
#include "service/z5/z5manager/download.h"

namespace z5::z5manager {

struct Downloader;
// DownloaderOption: a change to a Downloader (or to the copy one call works on).
using DownloaderOption = std::function<void(Downloader&)>;

// BatchDownloadObject: one object of a batch.
struct BatchDownloadObject {
  ::z5::GetObjectInput Object;
  std::shared_ptr<WriterAt> Writer;
  std::function<errors::Error()> After;  // may be empty; called after the object's download
};

// BatchDownloadIterator: the objects of a batch.
class BatchDownloadIterator {
 public:
  virtual ~BatchDownloadIterator() = default;
  virtual BatchDownloadObject DownloadObject() = 0;
  virtual errors::Error Err() = 0;
  virtual bool Next() = 0;
};

// Error: one failed object of a batch.
class Error : public errors::ErrorValue {
 public:
  Error(errors::Error orig, std::optional<std::string> bucket, std::optional<std::string> key)
      : OrigErr(std::move(orig)), Bucket(std::move(bucket)), Key(std::move(key)) {}
  // Text: "failed to perform batch operation on %q to %q" and ":\n<cause>" when there is one.
  std::string Text() const override;
  const errors::ErrorValue* Unwrap() const override { return OrigErr.get(); }

  errors::Error OrigErr;
  std::optional<std::string> Bucket;
  std::optional<std::string> Key;
};

// BatchError: "BatchedDownloadIncomplete" with the failed objects in the order they arose.
class BatchError : public qev::qeverr::Error {
 public:
  BatchError(std::string code, std::string message, std::vector<z5manager::Error> errors)
      : Errors(std::move(errors)), code_(std::move(code)), message_(std::move(message)) {}
  std::string Code() const override { return code_; }
  std::string Message() const override { return message_; }
  // OrigErr: the list as one error, its entries' texts joined by new lines.
  errors::Error OrigErr() const override;
  std::string Text() const override;

  std::vector<z5manager::Error> Errors;

 private:
  std::string code_;
  std::string message_;
};

// NewBatchError: a BatchError as an error value.
errors::Error NewBatchError(std::string code, std::string message,
                            std::vector<z5manager::Error> errors);

struct Downloader {
  int64_t PartSize = DefaultDownloadPartSize;
  int Concurrency = DefaultDownloadConcurrency;
  std::shared_ptr<::z5iface::Z5API> Z5;
  std::vector<qev::request::Option> RequestOptions;
  std::shared_ptr<WriterReadFromProvider> BufferProvider;

  // Download: DownloadWithContext with a context that is never cancelled.
  std::pair<int64_t, errors::Error> Download(WriterAt& w, const ::z5::GetObjectInput& input,
                                             const std::vector<DownloaderOption>& opts = {}) const;
  // DownloadWithContext: one object; the bytes written (also on an error) and the error.
  std::pair<int64_t, errors::Error> DownloadWithContext(
      const qev::ContextPtr& ctx, WriterAt& w, const ::z5::GetObjectInput& input,
      const std::vector<DownloaderOption>& opts = {}) const;
  // DownloadWithIterator: every object of the iterator, one after another; a
  // "BatchedDownloadIncomplete" BatchError lists the failures (the iterator's own among them).
  errors::Error DownloadWithIterator(const qev::ContextPtr& ctx, BatchDownloadIterator& iter,
                                     const std::vector<DownloaderOption>& opts = {}) const;
};

// NewDownloader: a Downloader over a new client of `provider` with the defaults (5 MiB parts,
// five workers, pooled 1 MiB buffered writers), then each option in order.
std::shared_ptr<Downloader> NewDownloader(qev::client::ConfigProvider& provider,
                                          const std::vector<DownloaderOption>& opts = {});

}  // namespace z5::z5manager
