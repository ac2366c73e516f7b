/*
 * Fetches an object in byte ranges and writes each range at its own offset. Run fetches the first
 * part alone; when its answer gives a total, Run queues the remaining parts for worker threads,
 * otherwise it goes on part by part in its own thread. Each part passes through Fetch, which
 * repeats TryFetch when the body breaks off, and TryFetch has ReadPartAnswer check the headers
 * before a byte is copied. The byte count, first error, ETag, total and queue are shared under one
 * mutex, which is not held during a request or a copy.
 */
#include "service/z5/z5manager/download.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/numbertext/numbertext.h"
#include "internal/quote/quote.h"
#include "qev/qeverr/qeverr.h"

namespace z5::z5manager {

namespace {

// ErrReadingBody: the copy of a part's body failed; the part may be fetched again.
class ErrReadingBody : public errors::ErrorValue {
 public:
  explicit ErrReadingBody(errors::Error err) : err_(std::move(err)) {}
  std::string Text() const override { return "failed to read part body: " + err_.Text(); }
  const errors::ErrorValue* Unwrap() const override { return err_.get(); }
  const errors::Error& err() const { return err_; }

 private:
  errors::Error err_;
};

// ReadInt64: `s` as a decimal integer by `rules` into `out`; false when it is not one.
bool ReadInt64(std::string_view s, const ::internal::numbertext::IntRules& rules, int64_t& out) {
  auto value = ::internal::numbertext::ParseInt(s, rules);
  if (!value) return false;
  out = *value;
  return true;
}

// The positions of a Content-Range are digits only; its total is a signed 64-bit decimal
// number (a negative total is refused below, as smaller than the last position).
constexpr ::internal::numbertext::IntRules kPositionRules{
    .sign = ::internal::numbertext::Sign::kNone};
constexpr ::internal::numbertext::IntRules kTotalRules{};

// Chunk: one part and the writer its body is copied through. A part of a known size takes no
// byte past its end: a longer answer fails instead of overwriting the next part.
class Chunk : public Writer {
 public:
  Chunk(WriterAt& w, int64_t start, int64_t size, std::string with_range)
      : w_(w), part_{start, size, std::move(with_range)} {}

  errors::Result<size_t> Write(const char* p, size_t n) override {
    size_t take = n;
    if (part_.range.empty()) {
      // With size 10, 8 bytes written and 5 more offered, room is 2: two bytes are written, then
      // the call fails as an overrun, so the next part's first bytes stay untouched.
      int64_t room = part_.size - cur_;
      if (room <= 0 && n > 0) {
        overrun_ = true;
        return errors::Unexpected(errors::New("answer is longer than the part asked for"));
      }
      take = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(n)));
    }
    size_t done = 0;
    while (done < take) {
      // The target may take fewer bytes than offered, so the loop goes on from where it stopped.
      // cur_ moves with each accepted write and stays exact when a later one fails.
      auto wrote = w_.WriteAt(p + done, take - done, part_.start + cur_);
      if (!wrote) return errors::Unexpected(wrote.error());
      if (*wrote == 0) return errors::Unexpected(errors::New("short write"));
      done += *wrote;
      cur_ += static_cast<int64_t>(*wrote);
    }
    if (take < n) {
      overrun_ = true;
      return errors::Unexpected(errors::New("answer is longer than the part asked for"));
    }
    return done;
  }

  const PartAsked& part() const { return part_; }
  std::string ByteRange() const { return part_.ByteRange(); }
  int64_t cur() const { return cur_; }
  bool overrun() const { return overrun_; }
  bool explicit_range() const { return !part_.range.empty(); }
  // Rewinds to the part's start, so that another attempt overwrites the same offsets instead of
  // continuing after the broken one.
  void Restart() {
    cur_ = 0;
    overrun_ = false;
  }

 private:
  WriterAt& w_;
  PartAsked part_;
  // Bytes of this attempt that the target has accepted; the next write goes to part_.start + cur_.
  int64_t cur_ = 0;
  // Kept apart from the returned error so that TryFetch can tell an answer that is too long from a
  // body that broke off.
  bool overrun_ = false;
};

// Copies a reader into a writer with a small buffer of its own.
std::pair<int64_t, errors::Error> CopyInto(Writer& w, qev::http::Reader& r) {
  char buf[64 * 1024];
  int64_t total = 0;
  for (;;) {
    auto got = r.Read(buf, sizeof buf);
    if (!got) return {total, errors::New(got.error())};
    if (*got == 0) return {total, {}};
    auto wrote = w.Write(buf, *got);
    if (!wrote) return {total, wrote.error()};
    total += static_cast<int64_t>(*got);
  }
}

bool IsStatus(const errors::Error& err, int status) {
  auto* f = err.As<qev::qeverr::RequestFailure>();
  return f != nullptr && f->StatusCode() == status;
}

class Downloader {
 public:
  Downloader(const qev::ContextPtr& ctx, PartGetter& getter, WriterAt& w,
             const DownloadSettings& s)
      : ctx_(ctx), getter_(getter), w_(w), s_(s) {}

  DownloadResult Run();

 private:
  errors::Error Fetch(Chunk& c, PartFacts* facts);
  errors::Error TryFetch(Chunk& c, PartFacts& facts);
  void Record(errors::Error err) {
    {
      std::lock_guard lock(mu_);
      if (!err_) err_ = std::move(err);
    }
    queue_cv_.notify_all();
  }
  void Worker();

  qev::ContextPtr ctx_;
  PartGetter& getter_;
  WriterAt& w_;
  DownloadSettings s_;

  // Guards the fields below it, queue included. It is not recursive, so Fetch and Record, which
  // lock it themselves, must be called without it.
  std::mutex mu_;
  errors::Error err_;
  int64_t written_ = 0;
  // Stays -1 while the first part is fetched and for a download of unknown size, which turns off
  // the size comparisons in Fetch and Run.
  int64_t total_ = -1;
  std::string etag_;

  // Serves both directions: workers wait on it for parts, Run waits on it for room or an error.
  // Hence notify_all, as a single wake-up could go to the wrong side.
  std::condition_variable queue_cv_;
  std::deque<Chunk> queue_;
  bool queue_closed_ = false;
};

errors::Error Downloader::TryFetch(Chunk& c, PartFacts& facts) {
  std::shared_ptr<WriterReadFrom> through;
  std::function<void()> cleanup;
  if (s_.BufferProvider) std::tie(through, cleanup) = s_.BufferProvider->GetReadFrom(c);
  // Gives the buffer back on every return path. It is declared before the closer, so it runs after
  // the body is closed, and still while `c`, the buffer's target, exists.
  struct Guard {
    std::function<void()>& fn;
    ~Guard() {
      if (fn) fn();
    }
  } guard{cleanup};

  PartRequest req;
  req.Range = c.ByteRange();
  {
    std::lock_guard lock(mu_);
    // The caller's own value wins. Otherwise the first request carries none, and later ones,
    // repeats of the first part included, carry the ETag learnt from it.
    req.IfMatch = !s_.IfMatch.empty() ? s_.IfMatch : etag_;
  }
  auto resp = getter_.GetPart(ctx_, req);
  if (!resp) return resp.error();
  std::shared_ptr<qev::http::Reader> body = resp->Body;
  // Set up before the answer is checked, so that a refused answer has its body closed too.
  struct Closer {
    std::shared_ptr<qev::http::Reader>& b;
    ~Closer() {
      if (b) b->Close();
    }
  } closer{body};
  auto read = ReadPartAnswer(*resp, c.part());
  if (!read) return read.error();
  facts = *read;
  if (!c.explicit_range() && resp->ETag) {
    std::lock_guard lock(mu_);
    if (etag_.empty()) etag_ = *resp->ETag;
  }
  if (!body) return errors::New("answer has no body");
  auto [n, copy_err] = through ? through->ReadFrom(*body) : CopyInto(c, *body);
  (void)n;
  // Must come before the copy_err test: an overrun also surfaces as a copy error and would
  // otherwise be fetched again as a broken body.
  if (c.overrun()) return errors::Errorf("part {}: the answer is longer than its range",
                                         c.ByteRange());
  if (copy_err) return errors::Error::Make<ErrReadingBody>(copy_err);
  // Compares what reached the target with the length from Content-Range, so a body that ends early
  // without a read error still counts as broken and may be retried.
  if (!c.explicit_range() && c.cur() != facts.length) {
    return errors::Error::Make<ErrReadingBody>(errors::Errorf(
        "short part: {} of {} bytes", c.cur(), facts.length));
  }
  return {};
}

errors::Error Downloader::Fetch(Chunk& c, PartFacts* facts_out) {
  PartFacts facts;
  errors::Error err;
  // The first try is attempt 0, so a setting of 2 allows three requests.
  for (int attempt = 0; attempt <= s_.PartBodyMaxRetries; ++attempt) {
    c.Restart();
    err = TryFetch(c, facts);
    if (!err) break;
    auto* body_err = dynamic_cast<const ErrReadingBody*>(err.get());
    if (body_err == nullptr) return err;  // the call itself failed: the part counts nothing
    // Takes the wrapper off, so that the caller gets the underlying error if this was the last
    // attempt.
    err = body_err->err();
    if (s_.Log) {
      // Called without the lock and from worker threads, so the Log function must cope with
      // concurrent calls.
      s_.Log(fmt::format("DEBUG: object part body download interrupted {}, err, {}, retrying "
                         "attempt {}", s_.Key, err.Text(), attempt));
    }
    if (ctx_ && ctx_->Done()) break;
  }
  {
    std::lock_guard lock(mu_);
    // Counts the last attempt only, since Restart cleared the earlier ones. Bytes of a part that
    // finally failed on its body are included.
    written_ += c.cur();
  }
  if (err) return err;
  if (facts_out) *facts_out = facts;
  // Every part must name the size the first part gave.
  std::lock_guard lock(mu_);
  if (!c.explicit_range() && total_ >= 0 && facts.total != total_) {
    return errors::Errorf("part {}: the object's size changed from {} to {}", c.ByteRange(),
                          total_, facts.total);
  }
  return {};
}

void Downloader::Worker() {
  for (;;) {
    std::optional<Chunk> c;
    {
      std::unique_lock lock(mu_);
      // Closing the queue does not drop parts: a worker leaves only when the queue is both closed
      // and empty.
      queue_cv_.wait(lock, [&] { return queue_closed_ || !queue_.empty(); });
      if (queue_.empty()) return;
      // Chunk holds a reference and so cannot be assigned; the optional lets it be built in place
      // from the queue's front.
      c.emplace(std::move(queue_.front()));
      queue_.pop_front();
      queue_cv_.notify_all();
      // Parts are still taken off after an error, without being fetched, so that the queue empties
      // and the workers can end.
      if (err_) continue;  // skipped: an error is recorded
    }
    if (auto err = Fetch(*c, nullptr)) Record(std::move(err));
  }
}

DownloadResult Downloader::Run() {
  if (s_.PartSize < 0) return {0, errors::Errorf("part size {} is negative", s_.PartSize)};
  if (s_.Concurrency < 0) return {0, errors::Errorf("concurrency {} is negative", s_.Concurrency)};
  if (s_.PartSize == 0) s_.PartSize = DefaultDownloadPartSize;
  if (s_.Concurrency == 0) s_.Concurrency = DefaultDownloadConcurrency;

  if (!s_.Range.empty()) {
    // Start and size are not used for a limit here: the non-empty range turns off the length check
    // in Write, and bytes land from offset 0.
    Chunk c(w_, 0, 0, s_.Range);
    errors::Error err = Fetch(c, nullptr);
    return {written_, err};
  }

  int64_t pos = 0;
  Chunk first(w_, pos, s_.PartSize, "");
  pos += s_.PartSize;
  PartFacts facts;
  if (auto err = Fetch(first, &facts)) {
    // A 416 for the first range: the object is empty.
    if (IsStatus(err, 416)) return {written_, {}};
    return {written_, err};
  }
  if (facts.total >= 0) {
    {
      std::lock_guard lock(mu_);
      total_ = facts.total;
    }
    std::vector<std::thread> workers;
    // Declared after `workers`, so it is destroyed first and joins the threads before their vector
    // goes; destroying a joinable std::thread would terminate the program. The join is outside the
    // lock because workers need it to finish.
    struct Joiner {
      Downloader& d;
      std::vector<std::thread>& ws;
      ~Joiner() {
        {
          std::lock_guard lock(d.mu_);
          d.queue_closed_ = true;
        }
        d.queue_cv_.notify_all();
        for (auto& t : ws) t.join();
      }
    } joiner{*this, workers};
    if (pos < facts.total) {
      for (int i = 0; i < s_.Concurrency; ++i) workers.emplace_back([this] { Worker(); });
    }
    // With a total of 12 and parts of 5, the first part took 0-4 and this queues starts 5 and 10.
    // The last one asks for 10-14 and is answered with 10-11.
    while (pos < facts.total) {
      std::unique_lock lock(mu_);
      // Holds at most Concurrency parts in the queue, and wakes on a recorded error so that no
      // more are added.
      queue_cv_.wait(lock, [&] {
        return err_ || static_cast<int>(queue_.size()) < s_.Concurrency;
      });
      if (err_) break;
      queue_.emplace_back(w_, pos, s_.PartSize, "");
      pos += s_.PartSize;
      queue_cv_.notify_all();
    }
  } else {
    // Size not given: one part after another until a short part or a 416.
    int64_t got = facts.length;
    // A full part may or may not be the last. An object of 10 bytes in parts of 5 gives two full
    // parts, and the third request's 416 then ends the loop without an error.
    while (got == s_.PartSize) {
      Chunk c(w_, pos, s_.PartSize, "");
      pos += s_.PartSize;
      PartFacts f;
      if (auto err = Fetch(c, &f)) {
        if (!IsStatus(err, 416)) Record(std::move(err));
        break;
      }
      got = f.length;
    }
  }
  // The workers have been joined by now, so the count and the error are final.
  std::lock_guard lock(mu_);
  if (!err_ && total_ >= 0 && written_ != total_) {
    err_ = errors::Errorf("wrote {} bytes of an object of {}", written_, total_);
  }
  return {written_, err_};
}

}  // namespace

std::string PartAsked::ByteRange() const {
  if (!range.empty()) return range;
  // Both ends are inclusive: start 10 and size 5 give "bytes=10-14". Taking 1 off the size first
  // avoids overflow when the part ends at the largest int64_t.
  return fmt::format("bytes={}-{}", start, start + (size - 1));
}

errors::Result<PartFacts> ReadPartAnswer(const PartResponse& resp, const PartAsked& part) {
  if (resp.StatusCode != 0 && resp.StatusCode != 206) {
    return errors::Unexpected(errors::Errorf(
        "part {}: answered with status {} instead of 206 (the range was ignored)",
        part.ByteRange(), resp.StatusCode));
  }
  if (!resp.ContentRange) {
    return errors::Unexpected(errors::Errorf(
        "part {}: the answer has no Content-Range (the range was ignored)", part.ByteRange()));
  }
  auto cr = ParseContentRange(*resp.ContentRange);
  if (!cr) return errors::Unexpected(cr.error());
  PartFacts facts{cr->total, cr->last - cr->first + 1};
  // The caller's range text is not parsed, so there are no positions to compare the answer with.
  if (!part.range.empty()) return facts;
  int64_t asked_last = part.start + (part.size - 1);
  // For start 10, size 5 and total 12, asked_last is 14 and want_last 11, so 10-11/12 passes and
  // 10-10/12 is refused. With an unknown total a shorter end is accepted, as it may mark the
  // object's end.
  int64_t want_last = cr->total >= 0 ? std::min(asked_last, cr->total - 1) : asked_last;
  bool range_ok = cr->first == part.start && cr->last <= asked_last &&
                  (cr->total < 0 || cr->last == want_last);
  if (!range_ok) {
    return errors::Unexpected(
        errors::Errorf("part {}: the answer's Content-Range {} is not the range asked for",
                       part.ByteRange(), ::internal::quote::Quote(*resp.ContentRange)));
  }
  return facts;
}

errors::Result<ContentRange> ParseContentRange(std::string_view text) {
  auto bad = [&] {
    return errors::Unexpected(
        errors::Errorf("malformed Content-Range {}", ::internal::quote::Quote(text)));
  };
  std::string_view s = text;
  if (!s.starts_with("bytes ")) return bad();
  s.remove_prefix(6);
  size_t dash = s.find('-');
  size_t slash = s.rfind('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
    return bad();
  }
  ContentRange cr;
  if (!ReadInt64(s.substr(0, dash), kPositionRules, cr.first) ||
      !ReadInt64(s.substr(dash + 1, slash - dash - 1), kPositionRules, cr.last) ||
      cr.last < cr.first) {
    return bad();
  }
  std::string_view total = s.substr(slash + 1);
  if (total != "*") {
    // Positions count from 0, so the last one must be below the total: 0-11/12 is valid, 0-12/12
    // is not. For "*" the total keeps its default of -1.
    if (!ReadInt64(total, kTotalRules, cr.total) || cr.last >= cr.total) return bad();
  }
  return cr;
}

DownloadResult Download(const qev::ContextPtr& ctx, PartGetter& getter, WriterAt& w,
                        const DownloadSettings& settings) {
  // A null context is replaced by the background one. The Downloader can live on the stack because
  // Run joins its workers before returning.
  Downloader d(ctx ? ctx : qev::Context::Background(), getter, w, settings);
  return d.Run();
}

}  // namespace z5::z5manager
