/*
 * Drives the ranged download against a loopback object server that can delay, cut, fail or alter a
 * chosen part, and compares the bytes, the ranges asked for, the error and the log lines with what
 * each setup must give. A Fixture holds the server and the settings; its Run passes a getter of
 * that server to Download, which fills a MemoryWriterAt. The server's record of requests then
 * shows what went over the wire. The last tests call the answer checks directly, with
 * Content-Range values of their own and no server.
 */
#include "service/z5/z5manager/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

#include "qev/qeverr/qeverr.h"
#include "z5objects/object_server.h"

namespace {

using testing::z5objects::FirstMismatch;
using testing::z5objects::MemoryWriterAt;
using testing::z5objects::ObjectServer;
using z5::z5manager::Download;
using z5::z5manager::DownloadResult;
using z5::z5manager::DownloadSettings;

using testing::z5objects::kMiB;
// That is 12595257 bytes. With 5 MiB parts the ranges start at 0, 5242880 and 10485760, and the
// last part brings 12595257 - 10485760 = 2109497 bytes.
constexpr int64_t kObject = 12 * kMiB + 12345;  // three parts, the last one short

// The member order matters: ca stands before server because the server is built from it. The log
// callback keeps a pointer to this fixture, and the mutex member makes the type uncopyable, so
// that pointer can't end up naming another object.
struct Fixture {
  explicit Fixture(ObjectServer::Options o, int part_retries = 0) : server(ca, std::move(o)) {
    settings.BufferProvider =
        z5::z5manager::NewPooledBufferedWriterReadFromProvider(z5::z5manager::kDefaultBufferSize);
    settings.PartBodyMaxRetries = part_retries;
    settings.Key = "key";
    settings.Log = [this](const std::string& line) {
      std::lock_guard lock(mu);
      logs.push_back(line);
    };
  }
  DownloadResult Run(MemoryWriterAt& w, qev::ContextPtr ctx = nullptr) {
    auto getter = server.Getter();
    return Download(ctx, *getter, w, settings);
  }
  // The order is that in which the server noted the requests. Parts fetched side by side may swap
  // places, so a test with several workers must sort before it compares.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& s : server.requests()) out.push_back(s.range);
    return out;
  }

  testing::tls::TestCa ca;
  ObjectServer server;
  DownloadSettings settings;
  std::mutex mu;
  std::vector<std::string> logs;
};

// ThreadCount: the threads of this process.
size_t ThreadCount() {
  // Linux lists one directory per live thread of the process here, the calling thread included.
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

int StatusOf(const errors::Error& err) {
  // As gives null for an error that isn't a request failure. 0 is no HTTP status, so the tests use
  // it for other errors.
  auto* f = err.As<qev::qeverr::RequestFailure>();
  return f ? f->StatusCode() : 0;
}

TEST(Download, WholeObjectByteForByteWithOverlappingParts) {
  // The middle part is held back, so the last part finishes first.
  Fixture f({.size = kObject, .delay_part_at = 5 * kMiB, .delay = std::chrono::milliseconds(300)});
  MemoryWriterAt w(kObject);
  auto r = f.Run(w);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.written, kObject);
  EXPECT_EQ(FirstMismatch(w.data(), kObject), -1);
  // The first part alone, then the other two side by side (in either order).
  auto ranges = f.ranges();
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], "bytes=0-5242879");
  // The order is that of text, not of numbers: "bytes=1048..." comes before "bytes=5242..." since
  // '1' is less than '5'. Element 0 stays out of the sort because the first part must have been
  // asked for alone.
  std::sort(ranges.begin() + 1, ranges.end());
  // The last range isn't clipped to the object: 10485760 + 5242880 - 1 = 15728639, though the last
  // byte is at 12595256.
  EXPECT_EQ(ranges[1], "bytes=10485760-15728639");
  EXPECT_EQ(ranges[2], "bytes=5242880-10485759");
  auto seen = f.server.requests();
  // No ETag is known at the first request. The one in its answer then goes into If-Match of the
  // later requests, so that parts of two versions can't be joined.
  EXPECT_EQ(seen[0].if_match, "");
  EXPECT_EQ(seen[1].if_match, "\"v1\"");
  EXPECT_EQ(seen[2].if_match, "\"v1\"");
  EXPECT_LE(w.largest_write(), static_cast<size_t>(kMiB));
}

TEST(Download, WithoutBufferProviderAndSmallObject) {
  Fixture f({.size = 1000});
  f.settings.BufferProvider = nullptr;
  f.settings.PartSize = 0;      // the defaults
  f.settings.Concurrency = 0;
  MemoryWriterAt w(1000);
  auto r = f.Run(w);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.written, 1000);
  EXPECT_EQ(FirstMismatch(w.data(), 1000), -1);
  // The upper bound shows that a part size of 0 became 5 MiB (5242880 bytes). The 1000 bytes end
  // inside that part, so no second request follows.
  EXPECT_EQ(f.ranges(), (std::vector<std::string>{"bytes=0-5242879"}));
}

TEST(Download, ConnectionCutMidPartIsFetchedAgain) {
  Fixture f({.size = kObject, .cut_part_at = 5 * kMiB, .cut_times = 1}, /*part_retries=*/3);
  MemoryWriterAt w(kObject);
  auto r = f.Run(w);
  ASSERT_FALSE(r.err) << r.err.Text();
  // The bytes of the interrupted attempt are not counted on top of the repeated ones: the sum is
  // still the object's size.
  EXPECT_EQ(r.written, kObject);
  EXPECT_EQ(FirstMismatch(w.data(), kObject), -1);
  ASSERT_EQ(f.logs.size(), 1u);
  EXPECT_TRUE(f.logs[0].starts_with("DEBUG: object part body download interrupted key, err, "))
      << f.logs[0];
  EXPECT_TRUE(f.logs[0].ends_with("retrying attempt 0")) << f.logs[0];
}

TEST(Download, ConnectionCutMoreOftenThanRetriesFails) {
  Fixture f({.size = kObject, .cut_part_at = 5 * kMiB, .cut_times = 100}, /*part_retries=*/2);
  MemoryWriterAt w(kObject);
  auto r = f.Run(w);
  ASSERT_TRUE(r.err);
  // Two retries make three attempts, and each of them logs its interruption, the last one too,
  // though nothing is tried after it.
  EXPECT_EQ(f.logs.size(), 3u);
  EXPECT_LT(r.written, kObject);
}

TEST(Download, FailuresEndTheDownload) {
  struct Case {
    const char* name;
    ObjectServer::Options opt;
    int status;        // the request failure's status, 0 for another error
    const char* text;  // part of the error text
  } cases[] = {
      {"500 on one part", {.size = kObject, .fail_part_at = 5 * kMiB}, 500, ""},
      {"ETag changes", {.size = kObject, .change_etag_after_first = true}, 412, ""},
      {"Range ignored", {.size = kObject, .ignore_range = true}, 0, "range was ignored"},
      {"longer answer", {.size = kObject, .longer_part_at = 5 * kMiB}, 0, "longer than"},
      // The object changed while it was read: its parts must not be spliced.
      {"another total size", {.size = kObject, .other_total_part_at = 5 * kMiB}, 0,
       "the object's size changed from 12595257 to 13643833"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.opt, 2);
    // The 100 spare bytes leave room for an answer that is too long, so the error must come from
    // the download's own check and not from a full writer.
    MemoryWriterAt w(kObject + 100);
    auto r = f.Run(w);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(StatusOf(r.err), c.status) << r.err.Text();
    // An empty text is found at position 0 of any string, so the two status cases pass here
    // without a text.
    EXPECT_NE(r.err.Text().find(c.text), std::string::npos) << r.err.Text();
    // Nothing beyond the parts that arrived whole, and never a byte at the wrong place.
    EXPECT_EQ(FirstMismatch(w.data().substr(0, 5 * kMiB), 5 * kMiB),
              c.opt.ignore_range ? 0 : -1);
  }
}

TEST(Download, PartsQueuedBehindAFailedPartAreNotFetched) {
  // One worker: the last part is queued while the second is held back, then fails.
  Fixture f({.size = kObject,
             .delay_part_at = 5 * kMiB,
             .delay = std::chrono::milliseconds(200),
             .fail_part_at = 5 * kMiB});
  f.settings.Concurrency = 1;
  MemoryWriterAt w(kObject);
  auto r = f.Run(w);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(StatusOf(r.err), 500) << r.err.Text();
  for (const std::string& range : f.ranges()) {
    EXPECT_NE(range, "bytes=10485760-15728639");
  }
  EXPECT_EQ(r.written, 5 * kMiB);  // the first part's bytes alone
}

TEST(Download, UnknownTotalFetchesOnePartAfterAnother) {
  Fixture f({.size = 3 * kMiB + 7, .unknown_total = true});
  // Three requests bring 1 MiB each and the fourth 7 bytes. A part shorter than asked for marks
  // the end when the total isn't known.
  f.settings.PartSize = kMiB;
  MemoryWriterAt w(3 * kMiB + 7);
  auto r = f.Run(w);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.written, 3 * kMiB + 7);
  EXPECT_EQ(FirstMismatch(w.data(), 3 * kMiB + 7), -1);
  // It ends at the short fourth part, with no request past it.
  EXPECT_EQ(f.ranges().size(), 4u);
}

TEST(Download, UnknownTotalEndsAtA416) {
  Fixture f({.size = 2 * kMiB, .unknown_total = true});
  f.settings.PartSize = kMiB;
  MemoryWriterAt w(2 * kMiB);
  auto r = f.Run(w);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.written, 2 * kMiB);
  // The size is an exact multiple of the part, so the second part is full and tells nothing about
  // the end. The third request gets the 416, which counts as the end and not as an error.
  EXPECT_EQ(f.ranges().size(), 3u);
}

TEST(Download, EmptyObjectAnswered416) {
  Fixture f({.size = 0});
  MemoryWriterAt w(0);
  auto r = f.Run(w);
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.written, 0);
}

TEST(Download, ExplicitRangeWritesFromOffsetZero) {
  Fixture f({.size = 1000});
  f.settings.Range = "bytes=100-199";
  // Room for just 100 bytes: the first byte of the range, at 100 in the object, must go to offset
  // 0 of the writer.
  MemoryWriterAt w(100);
  auto r = f.Run(w);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.written, 100);
  EXPECT_EQ(w.data(), testing::z5objects::Bytes(100, 100));
  EXPECT_EQ(f.ranges(), (std::vector<std::string>{"bytes=100-199"}));
}

TEST(Download, NegativeSettingsAreRefused) {
  Fixture f({.size = 1000});
  MemoryWriterAt w(1000);
  f.settings.PartSize = -1;
  EXPECT_TRUE(f.Run(w).err);
  // Back to 0, which stands for the default, so that the second refusal can come from Concurrency
  // alone.
  f.settings.PartSize = 0;
  f.settings.Concurrency = -2;
  EXPECT_TRUE(f.Run(w).err);
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(Download, CancellationMidDownloadLeavesNoThread) {
  Fixture f({.size = 30 * kMiB, .bytes_per_second = 8 * kMiB});
  f.settings.PartSize = kMiB;
  auto ctx = qev::Context::WithCancel(qev::Context::Background());
  MemoryWriterAt w(30 * kMiB);
  auto getter = f.server.Getter();
  // Counted before the canceller starts and again after it is joined, so that thread doesn't
  // disturb the comparison.
  const size_t threads_before = ThreadCount();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ctx->Cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto r = Download(ctx, *getter, w, f.settings);
  auto took = std::chrono::steady_clock::now() - started;
  canceller.join();
  EXPECT_EQ(ThreadCount(), threads_before);  // every worker has ended
  ASSERT_TRUE(r.err);
  EXPECT_LT(r.written, 30 * kMiB);
  // Thirty 1 MiB parts at 8 MiB/s on five connections take about 0.75 s each; a cancelled
  // download returns long before all of them.
  EXPECT_LT(took, std::chrono::seconds(3));
}

// The part covers positions 10 to 19. An answer must start at 10 and end at 19, or earlier if it
// ends at total - 1: 10-14/15 passes because 14 is the last of 15 positions, while 10-18/100 stops
// short with bytes still to come.
TEST(PartAnswer, NamesExactlyTheRangeAskedFor) {
  z5::z5manager::PartAsked part;
  part.start = 10;
  part.size = 10;
  struct Case {
    const char* content_range;
    bool ok;
  } cases[] = {
      {"bytes 10-19/100", true},
      {"bytes 10-14/15", true},  // cut at the object's last byte
      {"bytes 10-19/*", true},
      // Bytes of another place would be written at the part's offset.
      {"bytes 15-19/100", false},
      {"bytes 12-19/*", false},
      {"bytes 10-18/100", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_range);
    z5::z5manager::PartResponse answer;
    answer.StatusCode = 206;
    answer.ContentRange = c.content_range;
    auto got = z5::z5manager::ReadPartAnswer(answer, part);
    EXPECT_EQ(got.has_value(), c.ok);
  }
}

TEST(PartAnswer, APartEndingAtTheLastPositionKeepsItsNumbers) {
  // The part's last byte is the largest position there is: its range is written and read
  // without passing through a larger number.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  z5::z5manager::PartAsked part;
  // Start plus size would pass the largest int64_t, which is undefined for signed numbers. The
  // inclusive end, start + (size - 1), is exactly kMax.
  part.start = kMax - 9;
  part.size = 10;
  EXPECT_EQ(part.ByteRange(), "bytes=9223372036854775798-9223372036854775807");
  z5::z5manager::PartResponse answer;
  answer.StatusCode = 206;
  answer.ContentRange = "bytes 9223372036854775798-9223372036854775807/*";
  auto got = z5::z5manager::ReadPartAnswer(answer, part);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->length, 10);
  // This answer is a byte short, but its end is total - 1, so it is taken as the object's end.
  answer.ContentRange = "bytes 9223372036854775798-9223372036854775806/9223372036854775807";
  got = z5::z5manager::ReadPartAnswer(answer, part);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->total, kMax);
}

TEST(ContentRange, Parse) {
  auto ok = z5::z5manager::ParseContentRange("bytes 0-99/100");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->total, 100);
  auto star = z5::z5manager::ParseContentRange("bytes 5-9/*");
  ASSERT_TRUE(star.has_value());
  // -1 stands for a total that the answer left open with a star.
  EXPECT_EQ(star->total, -1);
  // The total is a signed decimal number; the positions are digits only.
  auto plus = z5::z5manager::ParseContentRange("bytes 0-99/+100");
  ASSERT_TRUE(plus.has_value());
  EXPECT_EQ(plus->total, 100);
  for (const char* bad : {"bytes +0-99/100", "bytes 0-+99/100"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(z5::z5manager::ParseContentRange(bad).has_value());
  }
  // In order: a total that is no number, a missing unit, an end before the start, an end at the
  // total (the last valid position is 99), and signs in front of positions.
  for (const char* bad : {"bytes 0-99/abc", "0-99/100", "bytes 9-5/100", "bytes 0-100/100",
                          "bytes -1-5/10", "bytes 0--0/10"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(z5::z5manager::ParseContentRange(bad).has_value());
  }
}

}  // namespace
