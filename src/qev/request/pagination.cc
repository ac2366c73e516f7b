#include "qev/request/pagination.h"

#include <atomic>
#include <cstdint>

#include "qev/logger.h"
#include "qev/qevutil/equal.h"
#include "qev/qevutil/path_value.h"

namespace qev::request {
namespace {

using shape::Kind;
using shape::Value;

std::atomic<int32_t> log_deprecated_has_next_page{0};
std::atomic<int32_t> log_deprecated_next_page{0};
std::atomic<int32_t> log_deprecated_each_page{0};

// LogDeprecated writes `note` through the request's logger once per process: only the caller
// that switches the flag from 0 to 1 writes it; without a logger the flag stays 0.
void LogDeprecated(const Request& r, std::atomic<int32_t>& flag, const char* note) {
  if (!r.Config.Logger) return;
  int32_t expected = 0;
  if (!flag.compare_exchange_strong(expected, 1)) return;
  r.Config.Logger->Log({std::string(note)});
}

Value View(const Record& rec) {
  if (!rec.Filled() || rec.Shape() == nullptr) return Value{};
  return Value{rec.Shape()->type, rec.Get()};
}

shape::Ref MutableView(const Record& rec) {
  if (!rec.Filled() || rec.Shape() == nullptr) return shape::Ref{};
  return shape::Ref{rec.Shape()->type, rec.Get()};
}

std::vector<Value> ValuesOrNone(Value v, const std::string& path) {
  auto vals = qevutil::ValuesAtPath(v, path);
  return vals ? std::move(*vals) : std::vector<Value>{};
}

bool IsEmptyOrAbsentText(Value v) {
  if (v.IsReference()) {
    if (v.type->elem->kind != Kind::kString) return false;
    v = v.Deref();
    if (v.IsNothing()) return true;
  }
  return v.type->kind == Kind::kString && static_cast<const std::string*>(v.ptr)->empty();
}

bool IsFalseOrAbsentFlag(Value v) {
  if (v.IsReference()) {
    if (v.type->elem->kind != Kind::kBool) return false;
    v = v.Deref();
    if (v.IsNothing()) return true;
  }
  return v.type->kind == Kind::kBool && !*static_cast<const bool*>(v.ptr);
}

bool SameTokens(const std::vector<shape::Any>& a, const std::vector<shape::Any>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!qevutil::DeepEqual(a[i].view(), b[i].view())) return false;
  }
  return true;
}

// SetTokens writes `tokens` into the input record at the operation's input token paths.
void SetTokens(const Request& r, const std::vector<shape::Any>& tokens) {
  if (r.Operation.Paginator == nullptr) return;
  const auto& inputs = r.Operation.Paginator->InputTokens;
  shape::Ref params = MutableView(r.Params);
  for (size_t i = 0; i < tokens.size() && i < inputs.size(); ++i) {
    qevutil::SetValueAtPath(params, inputs[i], tokens[i].view());
  }
}

// SentTokens: the values of the input tokens that `r` carries (nothing where a token is absent
// or an empty text).
std::vector<shape::Any> SentTokens(const Request& r) {
  std::vector<shape::Any> tokens;
  if (r.Operation.Paginator == nullptr) return tokens;
  const Value params = View(r.Params);
  for (const std::string& path : r.Operation.Paginator->InputTokens) {
    const auto vals = ValuesOrNone(params, path);
    if (vals.empty() || IsEmptyOrAbsentText(vals[0])) {
      tokens.emplace_back();
    } else {
      tokens.push_back(shape::Any::CopyOf(vals[0]));
    }
  }
  return tokens;
}

}  // namespace

std::vector<shape::Any> NextPageTokens(const Request& r) {
  const Paginator* p = r.Operation.Paginator;
  if (p == nullptr) return {};
  const Value data = View(r.Data);
  if (!p->TruncationToken.empty()) {
    const auto flags = ValuesOrNone(data, p->TruncationToken);
    if (flags.empty() || IsFalseOrAbsentFlag(flags[0])) return {};
  }
  std::vector<shape::Any> tokens;
  bool found = false;
  for (const std::string& path : p->OutputTokens) {
    const auto vals = ValuesOrNone(data, path);
    if (vals.empty() || IsEmptyOrAbsentText(vals[0])) {
      tokens.emplace_back();
    } else {
      tokens.push_back(shape::Any::CopyOf(vals[0]));
      found = true;
    }
  }
  if (!found) return {};
  return tokens;
}

bool Pagination::HasNextPage() const {
  if (!started_) return true;
  const bool has = !next_tokens_.empty();
  if (EndPageOnSameToken) return has && !SameTokens(next_tokens_, prev_tokens_);
  return has;
}

bool Pagination::Next() {
  if (!HasNextPage()) return false;
  auto made = NewRequest();
  if (!made) {
    err_ = made.error();
    return false;
  }
  std::unique_ptr<Request> req = std::move(*made);
  if (started_) SetTokens(*req, next_tokens_);
  started_ = true;
  // The tokens this request carries: those of the page before, or on the first page whatever
  // the caller's input holds.
  std::vector<shape::Any> sent = SentTokens(*req);
  if (errors::Error err = req->Send()) {
    err_ = err;
    return false;
  }
  prev_tokens_ = std::move(sent);
  next_tokens_ = NextPageTokens(*req);
  cur_page_ = req->Data;
  cur_request_ = std::move(req);
  return true;
}

errors::Error EachPageWithPagination(Pagination& p,
                                     const std::function<bool(const Record&, bool)>& fn) {
  while (p.Next()) {
    if (!fn(p.Page(), !p.HasNextPage())) break;
  }
  return p.Err();
}

bool HasNextPage(Request& r) {
  LogDeprecated(r, log_deprecated_has_next_page,
                "Request.HasNextPage deprecated. Use Pagination type for configurable "
                "pagination of API operations");
  return !NextPageTokens(r).empty();
}

std::unique_ptr<Request> NextPage(Request& r) {
  LogDeprecated(r, log_deprecated_next_page,
                "Request.NextPage deprecated. Use Pagination type for configurable pagination "
                "of API operations");
  const std::vector<shape::Any> tokens = NextPageTokens(r);
  if (tokens.empty()) return nullptr;
  std::unique_ptr<Request> next = New(r.Config, r.ClientInfo, r.Handlers, r.Retryer, r.Operation,
                                      r.Params.Clone(), r.Data.Fresh());
  SetTokens(*next, tokens);
  return next;
}

errors::Error EachPage(Request& r, const std::function<bool(const Record&, bool)>& fn) {
  LogDeprecated(r, log_deprecated_each_page,
                "Request.EachPage deprecated. Use Pagination type for configurable pagination "
                "of API operations");
  Request* page = &r;
  std::unique_ptr<Request> owned;
  for (;;) {
    if (errors::Error err = page->Send()) return err;
    if (!fn(page->Data, !HasNextPage(*page))) return page->Error;
    std::unique_ptr<Request> next = NextPage(*page);
    if (!next) return {};
    owned = std::move(next);
    page = owned.get();
  }
}

}  // namespace qev::request
