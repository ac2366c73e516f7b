#include "qev/credentials/credentials.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "fakes/sdk_errors.h"
#include "qev/credentials/providers.h"
#include "qev/qeverr/qeverr.h"

namespace {

using testing_fakes::Code;

using namespace std::chrono_literals;
using qev::credentials::Time;
using qev::credentials::Value;
using qev::credentials::ValueResult;

// FakeProvider: counts retrievals, answers from a script and can block a retrieval until the
// test opens its gate.
class FakeProvider : public qev::credentials::Provider {
 public:
  ValueResult Retrieve() override {
    ++calls;
    if (entered_) {
      entered_->set_value();
      entered_.reset();
    }
    if (gate_.valid()) gate_.wait();
    if (fail) return {Value{.ProviderName = "Fake"}, errors::New("fake failure")};
    return {Value{"AKID" + std::to_string(calls.load()), "SECRET", "", "Fake"}, {}};
  }
  bool IsExpired() const override { return expired.load(); }

  // Block makes the next retrievals wait for the returned promise; `entered` fires when the
  // first of them has started (and so holds the cache's write lock).
  std::promise<void> Block(std::future<void>* entered) {
    std::promise<void> open;
    gate_ = open.get_future().share();
    entered_.emplace();
    *entered = entered_->get_future();
    return open;
  }

  std::atomic<int> calls{0};
  std::atomic<bool> expired{false};
  bool fail = false;

 private:
  std::shared_future<void> gate_;
  std::optional<std::promise<void>> entered_;
};

class ContextProvider : public qev::credentials::ProviderWithContext {
 public:
  ValueResult Retrieve() override { return {Value{"plain", "s", "", "Ctx"}, {}}; }
  ValueResult RetrieveWithContext(const qev::ContextPtr& ctx) override {
    // The retrieval never sees the caller's cancellation or deadline.
    EXPECT_FALSE(ctx->Done());
    EXPECT_FALSE(ctx->Deadline().has_value());
    return {Value{"with-context", "s", "", "Ctx"}, {}};
  }
  bool IsExpired() const override { return false; }
};

class ExpiringProvider : public qev::credentials::Provider, public qev::credentials::Expirer {
 public:
  ValueResult Retrieve() override { return {Value{"a", "b", "", "Exp"}, {}}; }
  bool IsExpired() const override { return expiry.IsExpired(); }
  Time ExpiresAt() const override { return expiry.ExpiresAt(); }
  qev::credentials::Expiry expiry;
};

TEST(Credentials, FirstGetRetrievesOnceAndCaches) {
  auto provider = std::make_shared<FakeProvider>();
  auto creds = qev::credentials::NewCredentials(provider);
  EXPECT_TRUE(creds->IsExpired());
  auto v1 = creds->Get();
  ASSERT_FALSE(v1.err) << v1.err.Text();
  EXPECT_EQ(v1.value.AccessKeyID, "AKID1");
  auto v2 = creds->Get();
  EXPECT_EQ(v2.value, v1.value);
  EXPECT_EQ(provider->calls.load(), 1);
  EXPECT_FALSE(creds->IsExpired());

  // The provider reports its value expired: the next use retrieves again.
  provider->expired = true;
  EXPECT_TRUE(creds->IsExpired());
  provider->expired = false;
  creds->Expire();
  EXPECT_TRUE(creds->IsExpired());
  EXPECT_EQ(creds->Get().value.AccessKeyID, "AKID2");
  EXPECT_EQ(provider->calls.load(), 2);
}

TEST(Credentials, ProviderWithContextIsCalledThroughIt) {
  auto creds = qev::credentials::NewCredentials(std::make_shared<ContextProvider>());
  auto ctx = qev::Context::WithTimeout(qev::Context::Background(), 1h);
  EXPECT_EQ(creds->GetWithContext(ctx).value.AccessKeyID, "with-context");
}

TEST(Credentials, ConcurrentCallersShareOneRetrieval) {
  auto provider = std::make_shared<FakeProvider>();
  auto creds = qev::credentials::NewCredentials(provider);
  std::future<void> entered;
  auto open = provider->Block(&entered);
  std::vector<std::future<ValueResult>> results;
  for (int i = 0; i < 10; ++i) {
    results.push_back(std::async(std::launch::async, [&] { return creds->Get(); }));
  }
  entered.wait();
  open.set_value();
  for (auto& r : results) {
    auto got = r.get();
    ASSERT_FALSE(got.err) << got.err.Text();
    EXPECT_EQ(got.value.AccessKeyID, "AKID1");
  }
  EXPECT_EQ(provider->calls.load(), 1);
}

TEST(Credentials, SharedFailureReachesEveryCaller) {
  auto provider = std::make_shared<FakeProvider>();
  provider->fail = true;
  auto creds = qev::credentials::NewCredentials(provider);
  std::future<void> entered;
  auto open = provider->Block(&entered);
  auto a = std::async(std::launch::async, [&] { return creds->Get(); });
  entered.wait();
  auto b = std::async(std::launch::async, [&] { return creds->Get(); });
  open.set_value();
  for (auto* f : {&a, &b}) {
    auto got = f->get();
    EXPECT_EQ(got.err.Text(), "fake failure");
  }
  // B may have joined A's retrieval or run its own after it; never two at once.
  EXPECT_LE(provider->calls.load(), 2);
}

TEST(Credentials, FailedRetrievalKeepsTheHeldValue) {
  auto provider = std::make_shared<FakeProvider>();
  auto creds = qev::credentials::NewCredentials(provider);
  ASSERT_EQ(creds->Get().value.AccessKeyID, "AKID1");

  provider->expired = true;
  provider->fail = true;
  auto failed = creds->Get();
  EXPECT_EQ(failed.err.Text(), "fake failure");
  // The caller sees what the provider returned with its error, not the held value.
  EXPECT_EQ(failed.value, Value{.ProviderName = "Fake"});
  // The held value is still there: IsExpired asks the provider about it...
  EXPECT_TRUE(creds->IsExpired());
  provider->expired = false;
  EXPECT_FALSE(creds->IsExpired());
  // ...and once the provider calls it good again, it is handed out without a retrieval.
  EXPECT_EQ(creds->Get().value.AccessKeyID, "AKID1");
  EXPECT_EQ(provider->calls.load(), 2);
}

TEST(Credentials, CallerThatGivesUpGetsRequestCanceledWhileTheRetrievalGoesOn) {
  auto provider = std::make_shared<FakeProvider>();
  auto creds = qev::credentials::NewCredentials(provider);
  std::future<void> entered;
  auto open = provider->Block(&entered);

  auto ctx = qev::Context::WithCancel(qev::Context::Background());
  auto waiting = std::async(std::launch::async, [&] { return creds->GetWithContext(ctx); });
  entered.wait();
  // A second caller arrives while the retrieval holds the lock, with a deadline that ends.
  auto short_ctx = qev::Context::WithTimeout(qev::Context::Background(), 1ms);
  auto timed_out = creds->GetWithContext(short_ctx);
  ctx->Cancel();
  auto canceled = waiting.get();

  struct Case {
    const char* name;
    ValueResult got;
    const char* text;
  } cases[] = {
      {"canceled while waiting for the retrieval", canceled,
       "RequestCanceled: request context canceled\ncaused by: context canceled"},
      {"deadline while waiting for the expiry check", timed_out,
       "RequestCanceled: request context canceled\ncaused by: context deadline exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Code(c.got.err), "RequestCanceled");
    EXPECT_EQ(c.got.err.Text(), c.text);
    EXPECT_TRUE(c.got.value.IsEmpty());
  }

  // The retrieval finishes after its caller left and still stores its value.
  open.set_value();
  auto later = creds->Get();
  ASSERT_FALSE(later.err) << later.err.Text();
  EXPECT_EQ(later.value.AccessKeyID, "AKID1");
  EXPECT_EQ(provider->calls.load(), 1);
}

TEST(Credentials, AlreadyDoneContextIsCanceledEvenWithAFreshValue) {
  auto creds = qev::credentials::NewStaticCredentials("id", "secret", "");
  ASSERT_FALSE(creds->Get().err);
  auto ctx = qev::Context::WithCancel(qev::Context::Background());
  ctx->Cancel();
  EXPECT_EQ(Code(creds->GetWithContext(ctx).err), "RequestCanceled");
  EXPECT_THROW((void)creds->GetWithContext(nullptr), std::invalid_argument);
}

TEST(Credentials, SharedGetHandsOutTheHeldValueItself) {
  auto provider = std::make_shared<FakeProvider>();
  auto creds = qev::credentials::NewCredentials(provider);
  auto bg = qev::Context::Background();
  auto first = creds->GetSharedWithContext(bg);
  ASSERT_FALSE(first.err) << first.err.Text();
  ASSERT_NE(first.value, nullptr);
  EXPECT_EQ(first.value->AccessKeyID, "AKID1");
  // While the value is fresh every caller shares the one held value, the copying form agrees.
  auto again = creds->GetSharedWithContext(bg);
  EXPECT_EQ(again.value.get(), first.value.get());
  EXPECT_EQ(creds->GetWithContext(bg).value, *first.value);
  EXPECT_EQ(provider->calls.load(), 1);

  // A new value replaces the held one; a caller still holding the old one keeps it unchanged.
  creds->Expire();
  auto renewed = creds->GetSharedWithContext(bg);
  EXPECT_EQ(renewed.value->AccessKeyID, "AKID2");
  EXPECT_EQ(first.value->AccessKeyID, "AKID1");

  // Failures and cancellation come back as with GetWithContext, never with a null value.
  provider->expired = true;
  provider->fail = true;
  auto failed = creds->GetSharedWithContext(bg);
  EXPECT_EQ(failed.err.Text(), "fake failure");
  EXPECT_EQ(*failed.value, Value{.ProviderName = "Fake"});
  auto done = qev::Context::WithCancel(bg);
  done->Cancel();
  auto canceled = creds->GetSharedWithContext(done);
  EXPECT_EQ(Code(canceled.err), "RequestCanceled");
  ASSERT_NE(canceled.value, nullptr);
  EXPECT_TRUE(canceled.value->IsEmpty());
}

TEST(Credentials, CacheOutlivesItsLastHolderUntilTheRetrievalEnds) {
  auto provider = std::make_shared<FakeProvider>();
  std::future<void> entered;
  auto open = provider->Block(&entered);
  auto ctx = qev::Context::WithCancel(qev::Context::Background());
  {
    auto creds = qev::credentials::NewCredentials(provider);
    ValueResult got;
    std::thread caller([&] { got = creds->GetWithContext(ctx); });
    entered.wait();
    ctx->Cancel();
    caller.join();
    EXPECT_EQ(Code(got.err), "RequestCanceled");
  }
  // The only owner left is the retrieval task; it finishes safely.
  open.set_value();
  std::weak_ptr<FakeProvider> weak = provider;
  provider.reset();
  while (!weak.expired()) std::this_thread::yield();
}

TEST(Credentials, ExpiresAt) {
  using qev::credentials::NewCredentials;
  {
    SCOPED_TRACE("not an Expirer, nothing held");
    auto creds = qev::credentials::NewEnvCredentials();
    auto at = creds->ExpiresAt();
    ASSERT_FALSE(at.has_value());
    EXPECT_EQ(at.error().Text(), "ProviderNotExpirer: provider  does not support ExpiresAt()");
  }
  {
    SCOPED_TRACE("not an Expirer, a value held");
    auto creds = qev::credentials::NewStaticCredentials("id", "secret", "");
    ASSERT_FALSE(creds->Get().err);
    EXPECT_EQ(creds->ExpiresAt().error().Text(),
              "ProviderNotExpirer: provider StaticProvider does not support ExpiresAt()");
  }
  {
    SCOPED_TRACE("an Expirer");
    auto provider = std::make_shared<ExpiringProvider>();
    Time end = std::chrono::system_clock::now() + 1h;
    provider->expiry.SetExpiration(end, 5min);
    auto creds = NewCredentials(provider);
    EXPECT_EQ(creds->ExpiresAt().value(), Time{});
    ASSERT_FALSE(creds->Get().err);
    EXPECT_EQ(creds->ExpiresAt().value(), end - 5min);
  }
}

TEST(Expiry, WindowAndBoundaries) {
  const Time ten = Time{} + std::chrono::hours(24 * 365 * 50) + 10h;
  Time now = ten;
  struct Case {
    const char* name;
    std::chrono::nanoseconds window;
    Time expires_at;
  } cases[] = {
      {"five minutes early", 5min, ten - 5min},
      {"no window", 0ns, ten},
      {"negative window", -5min, ten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qev::credentials::Expiry e;
    e.CurrentTime = [&] { return now; };
    e.SetExpiration(ten, c.window);
    EXPECT_EQ(e.ExpiresAt(), c.expires_at);
    now = c.expires_at;
    EXPECT_FALSE(e.IsExpired());  // equal times are not expired
    now = c.expires_at + 1ns;
    EXPECT_TRUE(e.IsExpired());
  }
  qev::credentials::Expiry never_set;
  EXPECT_TRUE(never_set.IsExpired());
}

}  // namespace
