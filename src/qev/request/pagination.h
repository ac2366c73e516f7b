// Pagination: the page walk behind every paging operation of the generated clients
// (ListThingsPages, ListThingsPagesWithContext). Every page is a fresh request made by
// `NewRequest` (from a copy of the caller's input); from the second page on, the output
// tokens of the last page are written into the new request's input tokens. The walk ends
// when a page gives no token, the truncation flag reads false, the same tokens repeat (only
// with EndPageOnSameToken) or a request fails.
//
//   qev::request::Pagination p;
//   p.NewRequest = [&]() -> errors::Result<std::unique_ptr<qev::request::Request>> { ... };
//   while (p.Next()) {
//     auto* page = p.Page().As<ListThingsOutput>();
//     if (!fn(page, !p.HasNextPage())) break;
//   }
//   return p.Err();
//
// Tokens are read with ValuesAtPath and written with SetValueAtPath (qev/qevutil); the
// operation's `Paginator` names their paths. The older paging operations of a request
// (HasNextPage, NextPage, EachPage) are here too, as free functions; they write a once-only
// note that they are outdated.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors/error.h"
#include "qev/request/record.h"
#include "qev/request/request.h"
#include "qev/shape/shape.h"

namespace qev::request {

// Paginator: an operation's paging tokens. Input tokens are member paths of the input
// record; output tokens are path expressions on the output record ("NextMarker ||
// Contents[-1].Key"), the n-th feeding the n-th input token; the limit token names the
// page-size member and is never read by the walk; the truncation token is the path of a flag
// that tells whether more pages follow ("" for none).
struct Paginator {
  std::vector<std::string> InputTokens;
  std::vector<std::string> OutputTokens;
  std::string LimitToken;
  std::string TruncationToken;
};

// Pagination: one walk over the pages of one call.
class Pagination {
 public:
  // NewRequest: makes a fresh, unsent request for the operation, or gives an error.
  std::function<errors::Result<std::unique_ptr<Request>>()> NewRequest;
  // EndPageOnSameToken: stop when a page gives back the tokens its own request carried (on
  // the first page, those of the caller's input).
  bool EndPageOnSameToken = false;

  // HasNextPage: true before the first page; afterwards whether the last page gave tokens
  // (and, with EndPageOnSameToken, tokens that differ from those its request carried).
  bool HasNextPage() const;
  // Next fetches the next page; true when a page was fetched, false at the end or on an
  // error (kept in Err).
  bool Next();
  // Err: the error that ended the walk, or none.
  errors::Error Err() const { return err_; }
  // Page: the output record of the last page (an empty handle before the first).
  const Record& Page() const { return cur_page_; }

 private:
  bool started_ = false;
  std::vector<shape::Any> prev_tokens_;  // the tokens the last page's request carried
  std::vector<shape::Any> next_tokens_;
  errors::Error err_;
  Record cur_page_;
  std::unique_ptr<Request> cur_request_;  // keeps the last page's request (and output) alive
};

// NextPageTokens: the next-page tokens of a sent request: none without a paginator, when the
// truncation flag is absent or false, or when no output token has a value; else one entry
// per output token (nothing where that token is absent or an empty text).
std::vector<shape::Any> NextPageTokens(const Request& r);

// EachPageWithPagination: calls `fn` with each page's output record and whether it is the
// last page, until `fn` returns false or the pages end; returns the walk's error.
errors::Error EachPageWithPagination(Pagination& p,
                                     const std::function<bool(const Record&, bool)>& fn);

// PagesWithContext: the body of every XPagesWithContext of the generated clients. `make`
// builds the operation's request from a fresh copy of the caller's input, which it keeps
// (null when the caller gave no input); every page's request gets `ctx` (null is a fault:
// "context cannot be nil") and then `opts`, in order. `fn` sees each output record and
// whether it is the last page, and returns whether to go on.
template <class Input, class Output>
errors::Error PagesWithContext(
    ContextPtr ctx, const Input* input, const std::function<bool(Output*, bool)>& fn,
    const std::vector<Option>& opts,
    const std::function<std::unique_ptr<Request>(std::shared_ptr<Input>)>& make,
    bool end_page_on_same_token = false) {
  Pagination p;
  p.EndPageOnSameToken = end_page_on_same_token;
  p.NewRequest = [&]() -> errors::Result<std::unique_ptr<Request>> {
    std::shared_ptr<Input> copy;
    if (input != nullptr) copy = std::make_shared<Input>(*input);
    std::unique_ptr<Request> req = make(std::move(copy));
    req->SetContext(ctx);
    req->ApplyOptions(opts);
    return req;
  };
  return EachPageWithPagination(
      p, [&](const Record& page, bool last) { return fn(page.As<Output>(), last); });
}

// The older paging operations of a request, kept for callers that page by hand. Each writes
// its note ("Request.HasNextPage deprecated. Use Pagination type for configurable pagination
// of API operations", and the same for NextPage and EachPage) to the request's logger once
// per process.
//
// HasNextPage: whether the (sent) request's output gives next-page tokens.
bool HasNextPage(Request& r);
// NextPage: a new request for the next page (a copy of the input with the tokens set, a new
// empty output record, the configuration and handler lists as they stand, no context), or
// null when there is none.
std::unique_ptr<Request> NextPage(Request& r);
// EachPage: sends `r` and its next pages, calling `fn` with each page's output record and
// whether it is the last page; stops when `fn` returns false or the pages end. A send error
// is returned at once.
errors::Error EachPage(Request& r, const std::function<bool(const Record&, bool)>& fn);

}  // namespace qev::request
