#include "service/support/support.h"

#include <map>
#include <mutex>

namespace service::support {
namespace {

std::vector<std::string> SplitTokens(std::string_view s) {
  std::vector<std::string> out;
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
  static std::map<const PaginatorSpec*, std::unique_ptr<qev::request::Paginator>> made;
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
  return op;
}

qev::request::Waiter ToWaiter(const WaiterSpec& spec) {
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
  return w;
}

void PrepareRequest(qev::request::Request& r, const OperationSpec& spec,
                    std::string_view unmarshal_step, protocol::HostLabelsFn labels) {
  if (spec.discard_body) {
    r.Handlers.Unmarshal.Swap(unmarshal_step, protocol::UnmarshalDiscardBodyHandler());
  }
  if (!spec.host_prefix.empty()) {
    r.Handlers.Build.PushBackNamed(
        protocol::NewHostPrefixHandler(std::string(spec.host_prefix), std::move(labels)));
    r.Handlers.Build.PushBackNamed(protocol::ValidateEndpointHostHandler());
  }
}

}  // namespace service::support
