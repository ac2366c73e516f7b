#include "qev/request/pagination.h"

#include <gtest/gtest.h>

#include "qev/request/paging_test_util.h"

namespace {

using namespace qev::request;
using namespace qev::request::pagingtest;

Paginator kTokenPaginator{{"NextToken"}, {"nextToken"}, "MaxItems", ""};
Paginator kTruncatedPaginator{{"NextToken"}, {"NextToken"}, "MaxItems", "IsTruncated"};
Paginator kTwoTokenPaginator{{"KeyMarker", "IdMarker"}, {"NextKeyMarker", "NextIdMarker"}, "", ""};
Paginator kOrPaginator{{"NextToken"}, {"NextMarker || Contents[-1].Key"}, "", "IsTruncated"};

// Walk: the outcome of one paged call.
struct Walk {
  std::vector<std::string> pages;  // each page's Status and its last-page flag
  std::vector<std::string> sent;   // the token each request carried
  errors::Error err;
  size_t calls = 0;
};

Walk WalkPages(const Paginator& paginator, std::vector<Answer> answers, const ListInput* input,
         bool end_on_same = false, int stop_after = -1) {
  Operation op = Operation{.Name = "ListThings", .HTTPMethod = "GET", .HTTPPath = "/things"};
  op.Paginator = &paginator;
  auto client = std::make_shared<ScriptedClient>(std::move(answers));
  auto sent = std::make_shared<std::vector<std::string>>();
  const Handlers h = Steps(client, sent);
  Walk w;
  int seen = 0;
  w.err = PagesWithContext<ListInput, ListOutput>(
      qev::Context::Background(), input,
      [&](ListOutput* page, bool last) {
        w.pages.push_back(page->Status.value_or("?") + (last ? " last" : ""));
        return ++seen != stop_after;
      },
      {}, [&](std::shared_ptr<ListInput> in) { return NewListRequest(h, op, std::move(in)); },
      end_on_same);
  w.sent = *sent;
  w.calls = client->calls();
  return w;
}

using Lines = std::vector<std::string>;

TEST(Pagination, WalksThreePagesAndLeavesTheInputAlone) {
  ListInput input;
  input.MaxItems = 2;
  Walk w = WalkPages(kTokenPaginator,
               {{200, "Status=p1\nNextToken=t1"}, {200, "Status=p2\nNextToken=t2"},
                {200, "Status=p3"}},
               &input);
  EXPECT_FALSE(w.err) << w.err.Text();
  EXPECT_EQ(w.pages, (Lines{"p1", "p2", "p3 last"}));
  EXPECT_EQ(w.sent, (Lines{"<absent>", "t1", "t2"}));
  EXPECT_FALSE(input.NextToken.has_value());
  EXPECT_EQ(input.MaxItems, 2);
}

TEST(Pagination, EndsOnTheFirstPageWithoutToken) {
  struct Case {
    const char* name;
    const Paginator* paginator;
    std::vector<Answer> answers;
    Lines pages;
    Lines sent;
  };
  const Case cases[] = {
      {"no token", &kTokenPaginator, {{200, "Status=p1"}}, {"p1 last"}, {"<absent>"}},
      {"empty token", &kTokenPaginator, {{200, "Status=p1\nNextToken="}}, {"p1 last"},
       {"<absent>"}},
      {"false truncation flag despite a token", &kTruncatedPaginator,
       {{200, "Status=p1\nIsTruncated=false\nNextToken=t1"}}, {"p1 last"}, {"<absent>"}},
      {"absent truncation flag", &kTruncatedPaginator, {{200, "Status=p1\nNextToken=t1"}},
       {"p1 last"}, {"<absent>"}},
      {"true truncation flag", &kTruncatedPaginator,
       {{200, "Status=p1\nIsTruncated=true\nNextToken=t1"}, {200, "Status=p2\nIsTruncated=false"}},
       {"p1", "p2 last"}, {"<absent>", "t1"}},
      {"same token requested again without EndPageOnSameToken", &kTokenPaginator,
       {{200, "Status=p1\nNextToken=t"}, {200, "Status=p2\nNextToken=t"}, {200, "Status=p3"}},
       {"p1", "p2", "p3 last"}, {"<absent>", "t", "t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Walk w = WalkPages(*c.paginator, c.answers, nullptr);
    EXPECT_FALSE(w.err) << w.err.Text();
    EXPECT_EQ(w.pages, c.pages);
    EXPECT_EQ(w.sent, c.sent);
  }
}

TEST(Pagination, EndPageOnSameTokenStopsOnARepeat) {
  Walk w = WalkPages(kTokenPaginator,
               {{200, "Status=p1\nNextToken=t"}, {200, "Status=p2\nNextToken=t"},
                {200, "Status=p3"}},
               nullptr, /*end_on_same=*/true);
  EXPECT_FALSE(w.err);
  EXPECT_EQ(w.pages, (Lines{"p1", "p2 last"}));
  EXPECT_EQ(w.calls, 2u);
}

TEST(Pagination, EndPageOnSameTokenComparesTheFirstPageWithTheCallersToken) {
  ListInput input;
  input.NextToken = "start";
  Walk same = WalkPages(kTokenPaginator, {{200, "Status=p1\nNextToken=start"}}, &input,
                        /*end_on_same=*/true);
  EXPECT_FALSE(same.err);
  EXPECT_EQ(same.pages, (Lines{"p1 last"}));
  EXPECT_EQ(same.calls, 1u);

  Walk moved = WalkPages(kTokenPaginator,
                         {{200, "Status=p1\nNextToken=t1"}, {200, "Status=p2\nNextToken=t1"}},
                         &input, /*end_on_same=*/true);
  EXPECT_EQ(moved.pages, (Lines{"p1", "p2 last"}));
  EXPECT_EQ(moved.sent, (Lines{"start", "t1"}));
}

TEST(Pagination, TwoTokensOneAbsentClearsItsInputMember) {
  ListInput input;
  input.IdMarker = "caller";
  Walk w = WalkPages(kTwoTokenPaginator,
               {{200, "Status=p1\nNextKeyMarker=k1"},
                {200, "Status=p2\nNextKeyMarker=k2\nNextIdMarker=i2"}, {200, "Status=p3"}},
               &input);
  EXPECT_FALSE(w.err);
  EXPECT_EQ(w.pages, (Lines{"p1", "p2", "p3 last"}));
  EXPECT_EQ(w.sent, (Lines{"<absent>/caller", "k1/<absent>", "k2/i2"}));
  EXPECT_EQ(input.IdMarker, "caller");
}

TEST(Pagination, AlternativeOutputToken) {
  Walk w = WalkPages(kOrPaginator,
               {{200, "Status=p1\nIsTruncated=true\nContents=a,b"},
                {200, "Status=p2\nIsTruncated=true\nNextMarker=m\nContents=c"},
                {200, "Status=p3\nIsTruncated=false"}},
               nullptr);
  EXPECT_FALSE(w.err);
  EXPECT_EQ(w.sent, (Lines{"<absent>", "b", "m"}));
}

TEST(Pagination, CallbackAndFailuresEndTheWalk) {
  Walk stopped = WalkPages(kTokenPaginator, {{200, "Status=p1\nNextToken=t1"}}, nullptr, false, 1);
  EXPECT_FALSE(stopped.err);
  EXPECT_EQ(stopped.pages, (Lines{"p1"}));
  EXPECT_EQ(stopped.calls, 1u);

  Walk failed = WalkPages(kTokenPaginator,
                    {{200, "Status=p1\nNextToken=t1"}, {500, "", "InternalFailure"}}, nullptr);
  EXPECT_EQ(failed.pages, (Lines{"p1"}));
  ASSERT_TRUE(failed.err);
  auto* rf = failed.err.As<qev::qeverr::RequestFailure>();
  ASSERT_NE(rf, nullptr);
  EXPECT_EQ(rf->Code(), "InternalFailure");
  EXPECT_EQ(rf->StatusCode(), 500);
}

TEST(Pagination, RequestMakerFailureIsTheWalksError) {
  Pagination p;
  p.NewRequest = []() -> errors::Result<std::unique_ptr<Request>> {
    return errors::Unexpected(errors::New("cannot make request"));
  };
  EXPECT_TRUE(p.HasNextPage());
  EXPECT_FALSE(p.Next());
  EXPECT_EQ(p.Err().Text(), "cannot make request");
  EXPECT_FALSE(p.Page().Filled());
}

TEST(Pagination, NullContextIsAFault) {
  static const Operation op{.Name = "ListThings", .Paginator = &kTokenPaginator};
  auto client = std::make_shared<ScriptedClient>(std::vector<Answer>{{200, "Status=p1"}});
  const Handlers h = Steps(client, nullptr);
  auto walk = [&] {
    return PagesWithContext<ListInput, ListOutput>(
        nullptr, nullptr, [](ListOutput*, bool) { return true; }, {},
        [&](std::shared_ptr<ListInput> in) { return NewListRequest(h, op, std::move(in)); });
  };
  EXPECT_THROW((void)walk(), std::invalid_argument);
}

TEST(RequestPaging, OlderOperationsPageByHandAndNoteOnce) {
  static const Operation op{.Name = "ListThings", .Paginator = &kTokenPaginator};
  static const Operation plain{.Name = "GetThing"};
  auto client = std::make_shared<ScriptedClient>(std::vector<Answer>{
      {200, "Status=p1\nNextToken=t1"}, {200, "Status=p2\nNextToken=t2"}, {200, "Status=p3"}});
  auto sent = std::make_shared<std::vector<std::string>>();
  const Handlers h = Steps(client, sent);
  auto logger = std::make_shared<LinesLogger>();
  qev::Config cfg;
  cfg.Logger = logger;

  auto no_paginator = NewListRequest(h, plain, nullptr, cfg);
  EXPECT_FALSE(HasNextPage(*no_paginator));

  auto first = NewListRequest(h, op, nullptr, cfg);
  Lines pages;
  errors::Error err = EachPage(*first, [&](const Record& page, bool last) {
    pages.push_back(*page.As<ListOutput>()->Status + (last ? " last" : ""));
    return true;
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(pages, (Lines{"p1", "p2", "p3 last"}));
  EXPECT_EQ(*sent, (Lines{"<absent>", "t1", "t2"}));
  EXPECT_FALSE(first->Params.As<ListInput>()->NextToken.has_value());
  EXPECT_EQ(logger->lines,
            (Lines{"Request.HasNextPage deprecated. Use Pagination type for configurable "
                   "pagination of API operations",
                   "Request.EachPage deprecated. Use Pagination type for configurable pagination "
                   "of API operations",
                   "Request.NextPage deprecated. Use Pagination type for configurable pagination "
                   "of API operations"}));

  // The next page of the last page is none (the script's last answer repeats).
  auto last = NewListRequest(h, op, nullptr, cfg);
  ASSERT_FALSE(last->Send());
  EXPECT_EQ(NextPage(*last), nullptr);
}

TEST(RequestPaging, NextPageCopiesTheInputAndSetsTheTokens) {
  static const Operation op{.Name = "ListThings", .Paginator = &kTokenPaginator};
  auto client = std::make_shared<ScriptedClient>(
      std::vector<Answer>{{200, "Status=p1\nNextToken=t1"}});
  const Handlers h = Steps(client, nullptr);
  auto input = std::make_shared<ListInput>();
  input->MaxItems = 5;
  auto first = NewListRequest(h, op, input);
  ASSERT_FALSE(first->Send());
  auto next = NextPage(*first);
  ASSERT_NE(next, nullptr);
  const auto* in = next->Params.As<ListInput>();
  ASSERT_NE(in, nullptr);
  EXPECT_NE(in, input.get());
  EXPECT_EQ(in->NextToken, "t1");
  EXPECT_EQ(in->MaxItems, 5);
  EXPECT_FALSE(input->NextToken.has_value());
  const auto* out = next->Data.As<ListOutput>();
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->Status.has_value());
}

}  // namespace
