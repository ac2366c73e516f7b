/*
 * Runs the Downloader and its client against the loopback object server and checks what reaches
 * the wire, what the caller gets back and what stays unchanged. A Provider built from the test's
 * CA and server configures the client that NewDownloader makes. The tests cover a whole object,
 * bucket names refused before sending, body retries taken from the client's settings, and a batch
 * in which one object and the listing fail.
 */
#include "service/z5/z5manager/downloader.h"

#include <gtest/gtest.h>

#include "internal/z5shared/z5shared.h"
#include "loopback/loopback.h"
#include "qev/request/fake_test_util.h"
#include "service/z5/api.h"
#include "z5objects/object_server.h"

namespace {

using testing::z5objects::FirstMismatch;
using testing::z5objects::MemoryWriterAt;
using testing::z5objects::ObjectServer;
using Provider = testing::z5objects::ObjectServerProvider;
namespace zm = z5::z5manager;

using testing::z5objects::kMiB;

z5::GetObjectInput Input(std::string bucket = "bucket") {
  return z5::GetObjectInput().SetBucket(std::move(bucket)).SetKey("dir/key");
}

TEST(Downloader, WholeObjectThroughTheClient) {
  testing::tls::TestCa ca;
  // One byte past 12 MiB: parts of 5 MiB, 5 MiB and 2 MiB plus a byte, hence three requests.
  const int64_t size = 12 * kMiB + 1;
  ObjectServer server(ca, {.size = size});
  Provider provider(ca, server);
  // The option leaves one entry that does nothing in RequestOptions. A call that added its user
  // agent step to the shared list would make it two, which the size check at the end would show.
  auto d = zm::NewDownloader(provider, {[](zm::Downloader& d) {
    d.RequestOptions.push_back([](qev::request::Request&) {});
  }});
  MemoryWriterAt w(size);
  auto [n, err] = d->Download(w, Input());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(n, size);
  EXPECT_EQ(FirstMismatch(w.data(), size), -1);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) {
    // The leading blank shows that the name is appended to the client's user agent and does not
    // replace it.
    EXPECT_TRUE(s.user_agent.ends_with(" Z5Manager")) << s.user_agent;
  }
  EXPECT_EQ(seen[1].if_match, "\"v1\"");
  // The call worked on a copy: the downloader's own options are as they were.
  EXPECT_EQ(d->RequestOptions.size(), 1u);
  EXPECT_EQ(d->PartSize, zm::DefaultDownloadPartSize);
  EXPECT_EQ(d->Concurrency, zm::DefaultDownloadConcurrency);
}

TEST(Downloader, ObjectZephylAndMalformedNamesMakeNoRequest) {
  testing::tls::TestCa ca;
  ObjectServer server(ca, {.size = 10});
  Provider provider(ca, server);
  auto d = zm::NewDownloader(provider);
  MemoryWriterAt w(10);
  // This QRN parses but names the refused service, so the manager answers itself. The next one, of
  // service z5, passes the manager and fails in the client.
  auto [n, err] = d->Download(w, Input("qrn:qev:z5-object-zephyl:r:1:accesspoint/ap"));
  EXPECT_EQ(err.Text(), "manager does not support z5-object-zephyl service QRNs");
  EXPECT_EQ(n, 0);
  // A name the client's endpoint step refuses fails before anything is sent.
  auto bad = d->Download(w, Input("qrn:qev:z5:r:1:bucket/x"));
  EXPECT_NE(bad.second.As<internal::z5shared::InvalidQRNError>(), nullptr) << bad.second.Text();
  EXPECT_TRUE(server.requests().empty());
}

TEST(Downloader, BodyRetriesFollowTheClientsMaxRetries) {
  testing::tls::TestCa ca;
  // The object fits in one part, and that part is cut on each try, so the counts below come from
  // the retries alone.
  ObjectServer server(ca, {.size = 2 * kMiB, .cut_part_at = 0, .cut_times = 100});
  auto logger = std::make_shared<qev::request::testutil::CaptureLogger>();
  Provider provider(ca, server,
                    qev::Config().WithMaxRetries(3).WithLogger(logger).WithLogLevel(
                        qev::LogDebugWithRequestRetries));
  auto d = zm::NewDownloader(provider);
  MemoryWriterAt w(2 * kMiB);
  auto [n, err] = d->Download(w, Input());
  ASSERT_TRUE(err);
  // Three retries after the first try make four requests, and each broken body logs one line, the
  // last included.
  EXPECT_EQ(server.requests().size(), 4u);
  size_t interrupted = 0;
  for (const auto& line : logger->lines) {
    if (line.starts_with("DEBUG: object part body download interrupted dir/key, err, ")) {
      ++interrupted;
    }
  }
  EXPECT_EQ(interrupted, 4u);
}

// Objects: a fixed list of batch objects, then an optional error of the listing itself.
class Objects : public zm::BatchDownloadIterator {
 public:
  Objects(std::vector<zm::BatchDownloadObject> objs, errors::Error err)
      : objs_(std::move(objs)), err_(std::move(err)) {}
  // at_ starts at the largest size_t, so the first increment wraps to 0, which is defined for
  // unsigned numbers. Next must be called before DownloadObject, whose index is out of range until
  // then.
  bool Next() override { return ++at_ < objs_.size(); }
  zm::BatchDownloadObject DownloadObject() override { return objs_[at_]; }
  errors::Error Err() override { return err_; }

 private:
  std::vector<zm::BatchDownloadObject> objs_;
  errors::Error err_;
  size_t at_ = static_cast<size_t>(-1);
};

TEST(Downloader, BatchListsEachFailure) {
  testing::tls::TestCa ca;
  ObjectServer server(ca, {.size = 100});
  Provider provider(ca, server);
  auto d = zm::NewDownloader(provider);
  int afters = 0;
  auto small = std::make_shared<MemoryWriterAt>(10);  // too small: the first object fails
  auto fits = std::make_shared<MemoryWriterAt>(100);
  // The callbacks count into afters and return no error, so they add no entries to the batch
  // error.
  Objects objs({{Input("b1"), small, [&] { ++afters; return errors::Error(); }},
                {Input("b2"), fits, [&] { ++afters; return errors::Error(); }}},
               errors::New("listing broke off"));
  errors::Error err = d->DownloadWithIterator(qev::Context::Background(), objs);
  EXPECT_EQ(afters, 2);
  auto* batch = err.As<zm::BatchError>();
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->Code(), "BatchedDownloadIncomplete");
  EXPECT_EQ(batch->Message(), "some objects have failed to download.");
  // One entry for b1 and one for the listing. The second object, downloaded after the first had
  // failed, adds none.
  ASSERT_EQ(batch->Errors.size(), 2u);
  EXPECT_TRUE(batch->Errors[0].Text().starts_with(
      "failed to perform batch operation on \"dir/key\" to \"b1\":\n"))
      << batch->Errors[0].Text();
  // The listing's error belongs to no object, so key and bucket print as empty quotes.
  EXPECT_EQ(batch->Errors[1].Text(),
            "failed to perform batch operation on \"\" to \"\":\nlisting broke off");
  EXPECT_EQ(FirstMismatch(fits->data(), 100), -1);
  EXPECT_TRUE(err.Text().starts_with(
      "BatchedDownloadIncomplete: some objects have failed to download.\ncaused by: "));
}

}  // namespace
