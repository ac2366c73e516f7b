// What generated service clients are made of, written once: the constant descriptions of a
// service's operations, paginators and waiters, and the operation forms (`XRequest`, `X`,
// `XWithContext`, `XPages`, `XPagesWithContext`, `WaitUntilY`, `WaitUntilYWithContext`) as
// templates over those descriptions. A generated client method is one call:
//
//   std::pair<::iot::DescribeThingOutput, ::errors::Error> IoT::DescribeThing(
//       ::iot::DescribeThingInput input) const {
//     return ::service::support::Call<::iot::DescribeThingOutput>(
//         *this, detail::kOperations[i], std::move(input));
//   }
//
// A generated client class `C` derives from ::qev::client::Client and offers
// `newRequest(op, params, data)` (its request hook runs there) and the static texts
// `C::kUnmarshalStep` (the protocol's Unmarshal step that discarding operations replace).
//
// The forms are thin: each one hands the records to the functions below by their descriptor
// tables (`R::kShape`), so that an operation costs a few calls to compile, not a copy of the
// request machinery per record type.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "private/protocol/host.h"
#include "private/protocol/unmarshal.h"
#include "qev/context/context.h"
#include "qev/request/pagination.h"
#include "qev/request/record.h"
#include "qev/request/request.h"
#include "qev/request/waiter.h"
#include "qev/shape/shape.h"

namespace service::support {

struct EventStreamSpec;  // a response event stream (eventstream.h)

// PaginatorSpec: an operation's paging tokens; several tokens are separated by ";".
struct PaginatorSpec {
  std::string_view input_tokens;
  std::string_view output_tokens;
  std::string_view limit_token;
  std::string_view truncation_token;
};

// OperationSpec: the fixed description of one operation.
// SignerKind: the signing step of a client or of one operation. kClient: the client's own
// (an operation's default); kUnescapedPath: signature version 4 signing the URI path as sent,
// not escaped a second time, whatever signing name the request ends up with, under the
// standard step name; kUnsignedPayload: signature version 4 with "UNSIGNED-PAYLOAD" for the
// body's digest, first in Sign as "v4.CustomSignerHandler" in place of the client's step.
enum class SignerKind : std::uint8_t { kClient, kUnescapedPath, kUnsignedPayload };

// SignHandler: the named signing step of `kind` (not kClient).
qev::request::NamedHandler SignHandler(SignerKind kind);

struct OperationSpec {
  std::string_view name;
  std::string_view method;
  std::string_view path;
  const PaginatorSpec* paginator = nullptr;
  // discard_body: the output has no members; the response body is read and dropped.
  bool discard_body = false;
  // host_prefix: the operation's host prefix ("" for none), filled from the input's
  // `hostLabel` members.
  std::string_view host_prefix = {};
  // deprecated: building a request logs "This operation, <name>, has been deprecated" through
  // the client's logger (when it has one), every time, whatever the log level.
  bool deprecated = false;
  // content_md5: the request's finished body gets its "Content-Md5" header
  // ("contentMd5Handler" at the back of Build).
  bool content_md5 = false;
  // signer: the operation's own signing step in place of the client's.
  SignerKind signer = SignerKind::kClient;
  // event_stream: the response event stream the output holds (null for none); the request is
  // then set up by PrepareEventStream.
  const EventStreamSpec* event_stream = nullptr;
  // sensitive_body: the input or the output holds a sensitive member, in any nested record,
  // list or map (derived by the generator); the body dumps of the call show only lengths.
  bool sensitive_body = false;
};

// ExpectedKind / AcceptorSpec / WaiterSpec: the fixed description of one waiter.
enum class ExpectedKind : std::uint8_t { kText, kInteger, kBool };

struct AcceptorSpec {
  qev::request::WaiterState state;
  qev::request::WaiterMatchMode matcher;
  std::string_view argument;
  ExpectedKind kind;
  std::string_view text = {};
  int64_t integer = 0;
  bool flag = false;
};

struct WaiterSpec {
  std::string_view name;  // "WaitUntil" and the waiter's name
  int max_attempts;
  int64_t delay_ms;
  const AcceptorSpec* acceptors;
  size_t acceptor_count;
};

// ToOperation: the request's Operation record of `spec` (its Paginator lives as long as the
// process).
qev::request::Operation ToOperation(const OperationSpec& spec);

// ToWaiter: a Waiter with the model's name, attempts, constant pause and acceptors, or the
// "InvalidWaiterPath" error of Waiter::CheckAcceptors for an acceptor path outside the path
// grammar (qev/qevutil/path_value.h).
errors::Result<qev::request::Waiter> ToWaiter(const WaiterSpec& spec);

// LogDeprecated: the note of a deprecated operation, through `config`'s logger when it has one.
void LogDeprecated(const qev::Config& config, const OperationSpec& spec);

// PrepareRequest: the per-operation changes of a new request: the discard-body swap of
// `unmarshal_step`, the content-MD5 step, the operation's own signer and the host-prefix steps.
void PrepareRequest(qev::request::Request& r, const OperationSpec& spec,
                    std::string_view unmarshal_step, protocol::HostLabelsFn labels);

// FreshRecord: a new default record of `shape` on the heap, deleted through its descriptor.
std::shared_ptr<void> FreshRecord(const qev::shape::Record& shape);

// ---------------------------------------------------------------------------------------------
// The type-erased core of the operation forms (support.cc).

// ClientRef: a generated client, seen through its request maker and Unmarshal step.
struct ClientRef {
  const void* self;
  std::unique_ptr<qev::request::Request> (*new_request)(const void* self,
                                                        qev::request::Operation op,
                                                        qev::request::Record params,
                                                        qev::request::Record data);
  std::string_view unmarshal_step;
  const qev::Config* config;
};

template <class Client>
ClientRef RefOf(const Client& c) {
  return ClientRef{&c,
                   [](const void* self, qev::request::Operation op, qev::request::Record params,
                      qev::request::Record data) {
                     return static_cast<const Client*>(self)->newRequest(
                         std::move(op), std::move(params), std::move(data));
                   },
                   Client::kUnmarshalStep, &c.Config};
}

// RecordType: a generated record type by its descriptor and C++ type.
struct RecordType {
  const qev::shape::Record* shape;
  const std::type_info* type;
};

template <class R>
RecordType TypeOf() {
  return RecordType{&R::kShape, &typeid(R)};
}

// NewRequestFrom: the request form: the request holds `input` (moved from) and a fresh output,
// which it also hands back.
std::pair<std::unique_ptr<qev::request::Request>, std::shared_ptr<void>> NewRequestFrom(
    const ClientRef& c, const OperationSpec& spec, RecordType in, void* input, RecordType out);

// SendFrom: a request that works on `input` and fills `output` where they lie (both outlive
// it: it ends before SendFrom returns), then the context (when given: null is a fault,
// "context cannot be nil") and the options, then Send; `output` holds what the request wrote
// to it in every case.
errors::Error SendFrom(const ClientRef& c, const OperationSpec& spec, RecordType in, void* input,
                       RecordType out, void* output, const qev::ContextPtr* ctx,
                       const std::vector<qev::request::Option>* opts);

// PageFn: calls the caller's page function `fn` with a page's output.
using PageFn = bool (*)(const void* fn, void* page, bool last);

// PagesFrom: the paging form (every page a fresh request from a copy of `input`); a page that
// gives back the tokens its request carried is the last.
errors::Error PagesFrom(const ClientRef& c, const OperationSpec& spec, RecordType in,
                        const void* input, RecordType out, qev::ContextPtr ctx, PageFn call,
                        const void* fn, const std::vector<qev::request::Option>& opts);

// WaitFrom: the waiter form (every attempt a fresh request from a copy of `input`); an
// acceptor path that ToWaiter rejects ends it before any request is made.
errors::Error WaitFrom(const ClientRef& c, const WaiterSpec& waiter, const OperationSpec& spec,
                       RecordType in, const void* input, RecordType out, qev::ContextPtr ctx,
                       const std::vector<qev::request::WaiterOption>& opts);

// ---------------------------------------------------------------------------------------------
// The operation forms.

// MakeRequest: the request form. The input is held by the request; the output is filled when
// the request is sent.
template <class Out, class Client, class In>
std::pair<std::unique_ptr<qev::request::Request>, std::shared_ptr<Out>> MakeRequest(
    const Client& c, const OperationSpec& spec, In input) {
  auto [req, out] = NewRequestFrom(RefOf(c), spec, TypeOf<In>(), &input, TypeOf<Out>());
  Out* typed = static_cast<Out*>(out.get());
  return {std::move(req), std::shared_ptr<Out>(std::move(out), typed)};
}

// CallWithContext: the context form: the request form, the context (null is a fault,
// "context cannot be nil"), the options in order, then Send. The output is returned in every
// case.
template <class Out, class Client, class In>
std::pair<Out, errors::Error> CallWithContext(const Client& c, const OperationSpec& spec,
                                              qev::ContextPtr ctx, In input,
                                              const std::vector<qev::request::Option>& opts) {
  std::pair<Out, errors::Error> r;
  r.second = SendFrom(RefOf(c), spec, TypeOf<In>(), &input, TypeOf<Out>(), &r.first, &ctx, &opts);
  return r;
}

// Call: the plain form: the request form, then Send.
template <class Out, class Client, class In>
std::pair<Out, errors::Error> Call(const Client& c, const OperationSpec& spec, In input) {
  std::pair<Out, errors::Error> r;
  r.second = SendFrom(RefOf(c), spec, TypeOf<In>(), &input, TypeOf<Out>(), &r.first, nullptr,
                      nullptr);
  return r;
}

// PagesWithContext: the paging form with a context: every page is a fresh request from a copy
// of `input`; `fn` sees each page and whether it is the last, and returns whether to go on.
template <class Out, class Client, class In>
errors::Error PagesWithContext(const Client& c, const OperationSpec& spec, qev::ContextPtr ctx,
                               const In& input, const std::function<bool(Out*, bool)>& fn,
                               const std::vector<qev::request::Option>& opts) {
  PageFn call = [](const void* f, void* page, bool last) {
    return (*static_cast<const std::function<bool(Out*, bool)>*>(f))(static_cast<Out*>(page),
                                                                      last);
  };
  return PagesFrom(RefOf(c), spec, TypeOf<In>(), &input, TypeOf<Out>(), std::move(ctx), call,
                   &fn, opts);
}

// Pages: the paging form with the background context and no options.
template <class Out, class Client, class In>
errors::Error Pages(const Client& c, const OperationSpec& spec, const In& input,
                    const std::function<bool(Out*, bool)>& fn) {
  return PagesWithContext<Out>(c, spec, qev::Context::Background(), input, fn, {});
}

// WaitWithContext: the waiter form with a context: each attempt is a fresh request of the
// polled operation from a copy of `input`, with the context and the request options.
template <class Out, class Client, class In>
errors::Error WaitWithContext(const Client& c, const WaiterSpec& waiter,
                              const OperationSpec& spec, qev::ContextPtr ctx, const In& input,
                              const std::vector<qev::request::WaiterOption>& opts) {
  return WaitFrom(RefOf(c), waiter, spec, TypeOf<In>(), &input, TypeOf<Out>(), std::move(ctx),
                  opts);
}

// Wait: the waiter form with the background context and no options.
template <class Out, class Client, class In>
errors::Error Wait(const Client& c, const WaiterSpec& waiter, const OperationSpec& spec,
                   const In& input) {
  return WaitWithContext<Out>(c, waiter, spec, qev::Context::Background(), input, {});
}

}  // namespace service::support
