/*
 * Turns constant operation and waiter descriptions into requests and runs them, handling records
 * as void pointers paired with descriptor tables. Build is the common path: it makes the request
 * through the client's function pointer and then edits its handler lists. The request form moves
 * the input in, sending borrows the caller's records, and paging and waiting copy the input for
 * every request. Context and options come after Build, so they act on a request whose handlers are
 * already in place. Calls share one piece of state here, the paginator cache, which a mutex
 * guards.
 */
#include "service/support/support.h"

#include <map>
#include <mutex>

#include "private/checksum/content_md5.h"
#include "qev/config.h"
#include "qev/logger.h"
#include "qev/request/validate.h"
#include "qev/signer/v4/v4.h"
#include "service/support/eventstream.h"

namespace service::support {
namespace {

// "A;B" finds the separator at 1, stores "A", restarts at 2, finds no more and stores "B". A
// trailing separator yields a last empty token: "A;" gives "A" and "".
std::vector<std::string> SplitTokens(std::string_view s) {
  std::vector<std::string> out;
  // Without this return the loop would store one empty token, so an unset field would look like a
  // list of one.
  if (s.empty()) return out;
  size_t start = 0;
  while (true) {
    const size_t semi = s.find(';', start);
    out.emplace_back(s.substr(start, semi == std::string_view::npos ? std::string_view::npos
                                                                     : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

// PaginatorFor: the Paginator of a spec, made once.
const qev::request::Paginator* PaginatorFor(const PaginatorSpec* spec) {
  if (spec == nullptr) return nullptr;
  static std::mutex mu;
  // Keyed by the spec's address, not its contents, so a spec must stay at its address for the life
  // of the process. Entries are not erased and the Paginator sits behind a unique_ptr, so returned
  // pointers stay valid as the map grows.
  static std::map<const PaginatorSpec*, std::unique_ptr<qev::request::Paginator>> made;
  // Held through the lookup and the creation, so two threads asking for the same spec cannot both
  // fill the slot.
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = made[spec];
  if (!slot) {
    slot = std::make_unique<qev::request::Paginator>(qev::request::Paginator{
        SplitTokens(spec->input_tokens), SplitTokens(spec->output_tokens),
        std::string(spec->limit_token), std::string(spec->truncation_token)});
  }
  return slot.get();
}

}  // namespace

qev::request::Operation ToOperation(const OperationSpec& spec) {
  qev::request::Operation op;
  op.Name = std::string(spec.name);
  op.HTTPMethod = std::string(spec.method);
  op.HTTPPath = std::string(spec.path);
  op.Paginator = PaginatorFor(spec.paginator);
  op.SensitiveBody = spec.sensitive_body;
  return op;
}

errors::Result<qev::request::Waiter> ToWaiter(const WaiterSpec& spec) {
  qev::request::Waiter w;
  w.Name = std::string(spec.name);
  w.MaxAttempts = spec.max_attempts;
  w.Delay = qev::request::ConstantWaiterDelay(std::chrono::milliseconds(spec.delay_ms));
  for (size_t i = 0; i < spec.acceptor_count; ++i) {
    const AcceptorSpec& a = spec.acceptors[i];
    qev::request::WaiterAcceptor acc;
    acc.State = a.state;
    acc.Matcher = a.matcher;
    acc.Argument = std::string(a.argument);
    // The kind picks which one of text, integer and flag is read; the other two are ignored. The
    // value is stored as std::string, int64_t or bool accordingly.
    switch (a.kind) {
      case ExpectedKind::kText:
        acc.Expected = qev::shape::Any(std::string(a.text));
        break;
      case ExpectedKind::kInteger:
        acc.Expected = qev::shape::Any(a.integer);
        break;
      case ExpectedKind::kBool:
        acc.Expected = qev::shape::Any(a.flag);
        break;
    }
    w.Acceptors.push_back(std::move(acc));
  }
  // Runs after the loop because it checks the finished acceptor list; a set error means the waiter
  // is discarded.
  if (errors::Error bad = w.CheckAcceptors()) return errors::Unexpected(bad);
  return w;
}

void LogDeprecated(const qev::Config& config, const OperationSpec& spec) {
  if (config.Logger == nullptr) return;
  config.Logger->Log({"This operation, " + std::string(spec.name) + ", has been deprecated"});
}

qev::request::NamedHandler SignHandler(SignerKind kind) {
  namespace v4 = qev::signer::v4;
  // Any other kind falls through to the path-unescaped step below, so callers must sort out
  // kClient beforehand.
  if (kind == SignerKind::kUnsignedPayload) {
    return v4::BuildNamedHandler("v4.CustomSignerHandler", {v4::WithUnsignedPayload});
  }
  return v4::BuildNamedHandler(std::string(v4::kSignRequestHandlerName),
                               {[](v4::Signer& s) { s.DisableURIPathEscaping = true; }});
}

void PrepareRequest(qev::request::Request& r, const OperationSpec& spec,
                    std::string_view unmarshal_step, protocol::HostLabelsFn labels) {
  if (spec.signer == SignerKind::kUnsignedPayload) {
    // The replacement has a different name, so without this removal both signing steps would stay
    // in the list.
    r.Handlers.Sign.RemoveByName(qev::signer::v4::kSignRequestHandlerName);
    r.Handlers.Sign.PushFrontNamed(SignHandler(spec.signer));
  }
  if (spec.discard_body) {
    r.Handlers.Unmarshal.Swap(unmarshal_step, protocol::UnmarshalDiscardBodyHandler());
  }
  if (spec.content_md5) {
    r.Handlers.Build.PushBackNamed({"contentMd5Handler", checksum::AddBodyContentMD5Handler});
  }
  if (!spec.host_prefix.empty()) {
    r.Handlers.Build.PushBackNamed(
        protocol::NewHostPrefixHandler(std::string(spec.host_prefix), std::move(labels)));
    // Pushed after the prefix step so that it checks the host with the prefix already in place.
    r.Handlers.Build.PushBackNamed(protocol::ValidateEndpointHostHandler());
  }
}

std::shared_ptr<void> FreshRecord(const qev::shape::Record& shape) {
  const qev::shape::Type* t = shape.type;
  // A shared_ptr<void> cannot know how to delete its record, so the deleter carries the type
  // table, which must outlive every handle.
  return std::shared_ptr<void>(t->ops->make(), [t](void* p) { t->ops->destroy(p); });
}

// ---------------------------------------------------------------------------------------------
// The type-erased core of the operation forms.

namespace {

// Declared early because the calls form a ring: Handle takes its hooks from HooksOf, which names
// CloneHook and FreshHook, and these come back here through Wrap.
qev::request::Record Handle(RecordType t, std::shared_ptr<void> p);

// Wrap: a handle like `like` (same type and descriptor) on the record `p`.
qev::request::Record Wrap(std::shared_ptr<void> p, const qev::request::Record& like) {
  return Handle(RecordType{like.Shape(), &like.Type()}, std::move(p));
}

// The copy goes into a new heap record, so a clone owns its storage even when `self` is a handle
// that borrows the caller's.
qev::request::Record CloneHook(const qev::request::Record& self) {
  std::shared_ptr<void> copy = FreshRecord(*self.Shape());
  qev::shape::Assign(*self.Shape()->type, copy.get(), self.Get());
  return Wrap(std::move(copy), self);
}

qev::request::Record FreshHook(const qev::request::Record& self) {
  return Wrap(FreshRecord(*self.Shape()), self);
}

errors::Error ValidateHook(const qev::request::Record& self) {
  return qev::request::ValidateShape(*self.Shape(), self.Get());
}

// The hooks capture nothing and find the descriptor through the handle passed to them, so the same
// functions serve every record type.
qev::request::Record::Hooks HooksOf(const qev::shape::Record& shape) {
  return {.clone = &CloneHook, .fresh = &FreshHook,
          .validate = shape.Validated() ? &ValidateHook : nullptr};
}

// Moved: a fresh record of `t` holding what `from` held (moved from).
std::shared_ptr<void> Moved(RecordType t, void* from) {
  std::shared_ptr<void> p = FreshRecord(*t.shape);
  t.shape->type->ops->move(p.get(), from);
  return p;
}

// Copied: a fresh record of `t` holding a copy of `from`.
std::shared_ptr<void> Copied(RecordType t, const void* from) {
  std::shared_ptr<void> p = FreshRecord(*t.shape);
  qev::shape::Assign(*t.shape->type, p.get(), from);
  return p;
}

qev::request::Record Handle(RecordType t, std::shared_ptr<void> p) {
  return qev::request::Record::Erased(std::move(p), *t.type, t.shape, HooksOf(*t.shape));
}

// Unowned: a handle on the record `p` that does not own it.
std::shared_ptr<void> Unowned(void* p) { return std::shared_ptr<void>(std::shared_ptr<void>(), p); }

// Build: the request for `spec` that holds `in_rec` and the output `out_rec` (a fresh output
// when not given).
std::pair<std::unique_ptr<qev::request::Request>, std::shared_ptr<void>> Build(
    const ClientRef& c, const OperationSpec& spec, RecordType in, std::shared_ptr<void> in_rec,
    RecordType out, std::shared_ptr<void> out_rec = nullptr) {
  if (spec.deprecated) LogDeprecated(*c.config, spec);
  // Tests the stored pointer, not ownership, so a handle from Unowned counts as given.
  if (!out_rec) out_rec = FreshRecord(*out.shape);
  protocol::HostLabelsFn labels;
  if (!spec.host_prefix.empty()) {
    const qev::shape::Record* shape = in.shape;
    // Captures its own handle before `in_rec` is moved away below. The labels are read from the
    // input when the function is called, not here.
    labels = [shape, in_rec] { return protocol::HostLabelsOf(*shape, in_rec.get()); };
  }
  // `out_rec` is copied, not moved, because the event stream setup and the return value still need
  // it.
  auto req = c.new_request(c.self, ToOperation(spec), Handle(in, std::move(in_rec)),
                           Handle(out, out_rec));
  PrepareRequest(*req, spec, c.unmarshal_step, std::move(labels));
  if (spec.event_stream != nullptr) {
    PrepareEventStream(*req, *spec.event_stream, *out.shape, out_rec.get(), c.unmarshal_step);
  }
  return {std::move(req), std::move(out_rec)};
}

}  // namespace

std::pair<std::unique_ptr<qev::request::Request>, std::shared_ptr<void>> NewRequestFrom(
    const ClientRef& c, const OperationSpec& spec, RecordType in, void* input, RecordType out) {
  // With no output passed, Build makes one; the request and the returned handle share its
  // ownership.
  return Build(c, spec, in, Moved(in, input), out);
}

errors::Error SendFrom(const ClientRef& c, const OperationSpec& spec, RecordType in, void* input,
                       RecordType out, void* output, const qev::ContextPtr* ctx,
                       const std::vector<qev::request::Option>* opts) {
  // The input and the output outlive the request, which ends here: it works on them where
  // they lie.
  std::unique_ptr<qev::request::Request> req =
      Build(c, spec, in, Unowned(input), out, Unowned(output)).first;
  // A null `ctx` is the plain form and leaves the request's context alone; a pointer to a null
  // ContextPtr still reaches SetContext.
  if (ctx != nullptr) req->SetContext(*ctx);
  if (opts != nullptr) req->ApplyOptions(*opts);
  return req->Send();
}

errors::Error PagesFrom(const ClientRef& c, const OperationSpec& spec, RecordType in,
                        const void* input, RecordType out, qev::ContextPtr ctx, PageFn call,
                        const void* fn, const std::vector<qev::request::Option>& opts) {
  qev::request::Pagination p;
  // A service that answers a page with the token it was sent would keep the walk going for
  // ever: such a page is the last.
  p.EndPageOnSameToken = true;
  // Capturing by reference is enough because the walk finishes before PagesFrom returns. The
  // output handle from Build is dropped, and the request's own handle keeps that record alive.
  p.NewRequest = [&]() -> errors::Result<std::unique_ptr<qev::request::Request>> {
    std::unique_ptr<qev::request::Request> req = Build(c, spec, in, Copied(in, input), out).first;
    req->SetContext(ctx);
    req->ApplyOptions(opts);
    return req;
  };
  return qev::request::EachPageWithPagination(
      p, [&](const qev::request::Record& page, bool last) { return call(fn, page.Get(), last); });
}

errors::Error WaitFrom(const ClientRef& c, const WaiterSpec& waiter, const OperationSpec& spec,
                       RecordType in, const void* input, RecordType out, qev::ContextPtr ctx,
                       const std::vector<qev::request::WaiterOption>& opts) {
  auto made = ToWaiter(waiter);
  if (!made) return made.error();
  qev::request::Waiter w = std::move(*made);
  w.Logger = c.config->Logger;
  // One snapshot taken up front and shared by copies of the lambda; every attempt then copies from
  // it, so attempts do not share an input record.
  std::shared_ptr<void> kept = Copied(in, input);
  // `spec` is captured by reference and must outlive the waiter, while the client reference is
  // copied as a small set of pointers.
  w.NewRequest = [c, &spec, ctx, in, out, kept](const std::vector<qev::request::Option>& ropts)
      -> errors::Result<std::unique_ptr<qev::request::Request>> {
    auto req = Build(c, spec, in, Copied(in, kept.get()), out).first;
    req->SetContext(ctx);
    req->ApplyOptions(ropts);
    return req;
  };
  // Applied last, so the options act on a waiter that already has its delay, attempts, logger and
  // request maker.
  w.ApplyOptions(opts);
  return w.WaitWithContext(ctx);
}

}  // namespace service::support
