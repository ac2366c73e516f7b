// What the page-walk tests of the service clients share: pages queued on the stand-in from a
// list of tokens, and a walk callback that notes each page it is handed.
//
//   lb::PushPages(svc, {"t1", "-"}, [](size_t i) { return R"({"Items":[{"Name":"p)" + std::to_string(i) + R"("}])"; });
//   Texts seen;
//   client->ListItemsPages(in, lb::NotePages<ListItemsOutput>(seen, [](const auto& page) {
//     return lb::FirstNamed(page.Items, [](const auto& item) { return item.Name; });
//   }));
//   // seen == {"p0", "p1 (last)"}
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/error.h"
#include "loopback/loopback.h"

namespace testing::loopback {

// PushPages: queues on `svc` one JSON page per entry of `tokens`: `page(i)`, an object left
// open, closed after "`token_member`":"token" unless the token is "-" (a page with no token).
template <class Page>
void PushPages(LoopbackService& svc, const std::vector<std::string>& tokens, Page page,
               const std::string& token_member = "NextToken") {
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string body = page(i);
    if (tokens[i] != "-") body += ",\"" + token_member + "\":\"" + tokens[i] + "\"";
    svc.Push({.body = body + "}"});
  }
}

// NotePages: a page-walk callback for pages of type `Output` that adds `name(page)` to `seen`,
// with " (last)" on the last page, and answers `go_on`.
template <class Output, class Name>
auto NotePages(std::vector<std::string>& seen, Name name, bool go_on = true) {
  return [&seen, name, go_on](Output* page, bool last) {
    seen.push_back(name(*page) + (last ? " (last)" : ""));
    return go_on;
  };
}

// FirstNamed: `get` (an optional text) of the first record of the optional list `list`, or "?"
// where there is no list, no record or no such text.
template <class OptionalList, class Get>
std::string FirstNamed(const OptionalList& list, Get get) {
  if (!list || list->empty()) return "?";
  return get((*list)[0]).value_or("?");
}

// PageWalkCase: a walk over pages whose tokens are `tokens` (PushPages), its callback answering
// `go_on`: the pages it must note (NotePages) and the bodies of the requests it must send.
struct PageWalkCase {
  std::string name;
  std::vector<std::string> tokens;
  bool go_on;
  std::vector<std::string> want_calls;
  std::vector<std::string> want_bodies;
};

// ExpectPageWalks: each case over a fresh stand-in checking signatures for `signing_name`, its
// pages made by `page` (PushPages); `walk(provider, seen, go_on)` makes the client and walks,
// noting the pages in `seen`, and returns the walk's error, which must be none. Every request
// sent names `target` in its target header.
template <class Page, class Walk>
void ExpectPageWalks(const std::string& signing_name, const std::vector<PageWalkCase>& cases,
                     Page page, Walk walk, const std::string& target) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackService svc(signing_name);
    LoopbackProvider provider(svc, qev::Config().WithMaxRetries(0));
    PushPages(svc, c.tokens, page);
    std::vector<std::string> calls;
    errors::Error err = walk(provider, calls, c.go_on);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(calls, c.want_calls);
    std::vector<std::string> bodies;
    for (const auto& r : svc.received()) {
      EXPECT_EQ(r.Header("X-Prv-Target"), target);
      bodies.push_back(r.body);
    }
    EXPECT_EQ(bodies, c.want_bodies);
  }
}

}  // namespace testing::loopback
