#include "qev/credentials/credentials.h"

#include <fmt/format.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "qev/qeverr/qeverr.h"

namespace qev::credentials {

const errors::Error ErrNoValidProvidersFoundInChain =
    qeverr::New("NoCredentialProviders",
                "no valid providers in chain. Deprecated.\n\tFor verbose messaging see "
                "qev.Config.CredentialsChainVerboseErrors");
const errors::Error ErrAccessKeyIDNotFound = qeverr::New(
    "EnvAccessKeyNotFound", "QEV_ACCESS_KEY_ID or QEV_ACCESS_KEY not found in environment");
const errors::Error ErrSecretAccessKeyNotFound = qeverr::New(
    "EnvSecretNotFound", "QEV_SECRET_ACCESS_KEY or QEV_SECRET_KEY not found in environment");
const errors::Error ErrStaticCredentialsEmpty =
    qeverr::New("EmptyStaticCreds", "static credentials are empty");

namespace {

using internal::sync::singleflight::Slot;

const Context* BackgroundContext() {
  static const Context* const background = Context::Background().get();
  return background;
}

// CanBeDone: whether the context has a done signal at all (the background context has none).
bool CanBeDone(const ContextPtr& ctx) { return ctx.get() != BackgroundContext(); }

errors::Error Canceled(const ContextPtr& ctx) {
  std::string why = ctx->Err();
  return qeverr::New("RequestCanceled", "request context canceled",
                     why.empty() ? errors::Error() : errors::New(std::move(why)));
}

// WaitSlotOrDone waits for whichever comes first: the slot or the end of the context.
template <class T>
typename Slot<T>::WaitStatus WaitSlotOrDone(const std::shared_ptr<Slot<T>>& slot,
                                            const ContextPtr& ctx) {
  if (CanBeDone(ctx)) {
    std::weak_ptr<Slot<T>> weak = slot;
    ctx->OnDone([weak] {
      if (auto s = weak.lock()) s->Interrupt();
    });
  }
  return slot->Wait();
}

// EmptyValue: the one shared empty value.
const std::shared_ptr<const Value>& EmptyValue() {
  static const std::shared_ptr<const Value> empty = std::make_shared<const Value>();
  return empty;
}

}  // namespace

void Expiry::SetExpiration(Time expiration, std::chrono::nanoseconds window) {
  expiration_ = window > std::chrono::nanoseconds::zero()
                    ? expiration - std::chrono::duration_cast<Time::duration>(window)
                    : expiration;
}

bool Expiry::IsExpired() const {
  Time now = CurrentTime ? CurrentTime() : std::chrono::system_clock::now();
  return expiration_ < now;
}

Credentials::Credentials(PassKey, std::shared_ptr<Provider> provider)
    : creds_(EmptyValue()),
      provider_(std::move(provider)),
      with_context_(dynamic_cast<ProviderWithContext*>(provider_.get())),
      expirer_(dynamic_cast<const Expirer*>(provider_.get())) {
  if (!provider_) throw std::invalid_argument("credentials: a cache needs a provider");
}

CredentialsPtr Credentials::New(std::shared_ptr<Provider> provider) {
  return std::make_shared<Credentials>(PassKey{}, std::move(provider));
}

bool Credentials::IsExpiredLocked(const Value& held) const {
  return held.IsEmpty() || provider_->IsExpired();
}

ValueResult Credentials::GetWithContext(const ContextPtr& ctx) {
  SharedValueResult r = GetSharedWithContext(ctx);
  return {*r.value, std::move(r.err)};
}

SharedValueResult Credentials::GetSharedWithContext(const ContextPtr& ctx) {
  if (!ctx) throw std::invalid_argument("context cannot be nil");
  if (CanBeDone(ctx) && ctx->Done()) return {EmptyValue(), Canceled(ctx)};

  // Expiry check. When no retrieval holds the lock it is answered here at once; otherwise a
  // task of its own waits for the lock, so that this caller can still give up meanwhile. The
  // held value is immutable, so sharing it is as good as a copy.
  {
    std::shared_lock lock(m_, std::try_to_lock);
    if (lock.owns_lock()) {
      if (!IsExpiredLocked(*creds_)) return {creds_, {}};
    } else {
      lock = {};
      auto slot = std::make_shared<Slot<ValuePtr>>();
      std::thread([self = shared_from_this(), slot] {
        std::shared_lock check_lock(self->m_);
        ValuePtr held = self->creds_;
        if (!self->IsExpiredLocked(*held)) slot->Put(std::move(held));
        slot->Close();  // without a value: stale
      }).detach();
      switch (WaitSlotOrDone(slot, ctx)) {
        case Slot<ValuePtr>::WaitStatus::kValue:
          return {std::move(*slot->Take()), {}};
        case Slot<ValuePtr>::WaitStatus::kInterrupted:
          return {EmptyValue(), Canceled(ctx)};
        case Slot<ValuePtr>::WaitStatus::kClosed:
          break;
      }
    }
  }

  // Retrieval, shared with every caller of this cache that needs one now. It never sees the
  // caller's cancellation or deadline: our contexts carry no values, so the suppressed form of
  // the caller's context is the background context. The job holds the cache alive until it
  // has stored its value.
  auto result = sf_.DoChan("", [self = shared_from_this()] {
    SharedValueResult r = self->SingleRetrieve(Context::Background());
    return std::pair{std::move(r.value), std::move(r.err)};
  });
  if (WaitSlotOrDone(result, ctx) != decltype(sf_)::ResultSlot::WaitStatus::kValue) {
    return {EmptyValue(), Canceled(ctx)};
  }
  auto r = result->Take();
  return {std::move(r->Val), std::move(r->Err)};
}

ValueResult Credentials::Get() { return GetWithContext(Context::Background()); }

SharedValueResult Credentials::SingleRetrieve(const ContextPtr& ctx) {
  std::unique_lock lock(m_);
  // Another caller may have completed a retrieval in the meantime.
  if (!IsExpiredLocked(*creds_)) return {creds_, {}};
  ValueResult r = with_context_ ? with_context_->RetrieveWithContext(ctx) : provider_->Retrieve();
  auto value = std::make_shared<const Value>(std::move(r.value));
  if (!r.err) creds_ = value;
  return {std::move(value), std::move(r.err)};
}

void Credentials::Expire() {
  std::unique_lock lock(m_);
  creds_ = EmptyValue();
}

bool Credentials::IsExpired() const {
  std::shared_lock lock(m_);
  return IsExpiredLocked(*creds_);
}

errors::Result<Time> Credentials::ExpiresAt() const {
  std::shared_lock lock(m_);
  if (expirer_) {
    if (creds_->IsEmpty()) return Time{};
    return expirer_->ExpiresAt();
  }
  return errors::Unexpected(
      qeverr::New("ProviderNotExpirer",
                  fmt::format("provider {} does not support ExpiresAt()", creds_->ProviderName)));
}

}  // namespace qev::credentials
