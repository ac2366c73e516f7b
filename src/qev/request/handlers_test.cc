/*
 * Tests of the handler lists, built around steps that write a tag into a shared log when they run.
 * Comparing the log with the expected tags shows which functions ran and in what order, while
 * Names() shows only how the entries are called; several tests need both, since a swap can change
 * one without the other. The later tests cover changes made to a list during its own run, the
 * independence of copies, and the text that the user agent steps produce.
 */
#include "qev/request/handlers.h"

#include <gtest/gtest.h>

#include "qev/qeverr/qeverr.h"
#include "qev/request/request.h"

namespace {

using qev::request::HandlerList;
using qev::request::Handlers;
using qev::request::NamedHandler;
using qev::request::Request;
using Names = std::vector<std::string>;

// Fixture: a bare request and a log of the steps that ran.
class HandlerListTest : public testing::Test {
 public:
  // The step writes to this fixture's log, so it must not run after the fixture is gone. These
  // members are public because the case tables call them through a HandlerListTest reference.
  qev::request::HandlerFn Step(std::string tag) {
    return [this, tag](Request&) { ran.push_back(tag); };
  }
  // The name is what lookups match and the tag is what the log shows; keeping them apart lets a
  // test tell a replaced function from the old one under the same name.
  NamedHandler Named(std::string name, std::string tag) { return {std::move(name), Step(tag)}; }

  std::unique_ptr<Request> req = qev::request::New({}, {}, {}, nullptr, {}, {}, {});
  Names ran;
};

// Each case changes an empty list and is judged by the names left and their order. No step is run
// here, so the tags do not matter.
TEST_F(HandlerListTest, AddAndRemoveByName) {
  struct Case {
    const char* name;
    std::function<void(HandlerList&, HandlerListTest&)> act;
    Names want_names;
  };
  const Case cases[] = {
      {"PushBack and PushFront are anonymous",
       [](HandlerList& l, HandlerListTest& t) {
         l.PushBack(t.Step("x"));
         l.PushFront(t.Step("y"));
       },
       {"__anonymous", "__anonymous"}},
      {"one RemoveByName removes every anonymous entry",
       [](HandlerList& l, HandlerListTest& t) {
         l.PushBack(t.Step("x"));
         l.PushBackNamed(t.Named("keep", "k"));
         l.PushFront(t.Step("y"));
         // The name given to PushBack and PushFront entries is an ordinary one for lookups: one
         // call takes out x and y on both sides of "keep".
         l.RemoveByName("__anonymous");
       },
       {"keep"}},
      {"Remove compares names only",
       [](HandlerList& l, HandlerListTest& t) {
         l.PushBackNamed(t.Named("a", "1"));
         l.PushBackNamed(t.Named("b", "2"));
         // The argument carries a function that was never in the list, yet entry "a" goes.
         l.Remove(t.Named("a", "other function"));
       },
       {"b"}},
      {"adjacent matches all go, the others keep their order",
       [](HandlerList& l, HandlerListTest& t) {
         // Three matches in a row followed by a lone one would expose a removal loop that skips
         // the entry after each one it erases.
         for (const char* n : {"x", "a", "a", "a", "y", "a", "z"}) l.PushBackNamed(t.Named(n, n));
         l.RemoveByName("a");
       },
       {"x", "y", "z"}},
      {"names are case sensitive",
       [](HandlerList& l, HandlerListTest& t) {
         l.PushBackNamed(t.Named("Core", "1"));
         l.RemoveByName("core");
       },
       {"Core"}},
      {"front insertion keeps the order behind it",
       [](HandlerList& l, HandlerListTest& t) {
         l.PushBackNamed(t.Named("b", "b"));
         l.PushBackNamed(t.Named("c", "c"));
         l.PushFrontNamed(t.Named("a", "a"));
       },
       {"a", "b", "c"}},
      {"SetFrontNamed with a new name goes first",
       [](HandlerList& l, HandlerListTest& t) {
         l.PushBackNamed(t.Named("b", "b"));
         l.SetFrontNamed(t.Named("a", "a"));
       },
       {"a", "b"}},
      {"SetBackNamed with a new name goes last",
       [](HandlerList& l, HandlerListTest& t) {
         l.PushBackNamed(t.Named("a", "a"));
         l.SetBackNamed(t.Named("b", "b"));
       },
       {"a", "b"}},
      {"SetFrontNamed with a present name replaces in place",
       [](HandlerList& l, HandlerListTest& t) {
         l.PushBackNamed(t.Named("a", "a"));
         l.PushBackNamed(t.Named("b", "b"));
         // "b" is present, so SwapNamed succeeds and nothing is inserted; moving the entry to the
         // front would give b, a.
         l.SetFrontNamed(t.Named("b", "B"));
       },
       {"a", "b"}},
      {"Clear removes every entry",
       [](HandlerList& l, HandlerListTest& t) {
         l.PushBackNamed(t.Named("a", "a"));
         l.Clear();
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerList l;
    c.act(l, *this);
    EXPECT_EQ(l.Names(), c.want_names);
    // Len() is checked on its own because Names() builds its result separately. After Clear the
    // list has no storage at all, and both must cope with that.
    EXPECT_EQ(l.Len(), c.want_names.size());
  }
}

// Follows one list through successive swaps, so each expectation builds on the state left by the
// ones before it.
TEST_F(HandlerListTest, SwapNamedAndSwap) {
  HandlerList l;
  l.PushBackNamed(Named("a", "a1"));
  l.PushBackNamed(Named("b", "b"));
  l.PushBackNamed(Named("a", "a2"));
  // Both "a" entries get the new function, not just the first, as the two A tags in the log show.
  EXPECT_TRUE(l.SwapNamed(Named("a", "A")));
  EXPECT_FALSE(l.SwapNamed(Named("missing", "M")));
  l.Run(*req);
  EXPECT_EQ(ran, (Names{"A", "b", "A"}));
  // SwapNamed leaves names and positions alone; only the functions differ from the start.
  EXPECT_EQ(l.Names(), (Names{"a", "b", "a"}));

  // Swap may rename: found by the new name afterwards, no longer by the old.
  EXPECT_TRUE(l.Swap("b", Named("c", "C")));
  // The entry is called "c" by now, so the same lookup finds nothing and leaves the list as it is.
  EXPECT_FALSE(l.Swap("b", Named("d", "D")));
  EXPECT_EQ(l.Names(), (Names{"a", "c", "a"}));

  // SetBackNamed / SetFrontNamed with a present name keep the length.
  l.SetBackNamed(Named("c", "C2"));
  EXPECT_EQ(l.Len(), 3u);
  ran.clear();
  l.Run(*req);
  EXPECT_EQ(ran, (Names{"A", "C2", "A"}));
}

// Runs the same three steps with and without the check, the second of them failing.
TEST_F(HandlerListTest, RunWithAndWithoutStopOnError) {
  auto fail = [this](Request& r) {
    ran.push_back("fail");
    r.Error = qev::qeverr::New("Failed", "step failed");
  };
  for (bool stop : {true, false}) {
    SCOPED_TRACE(stop);
    HandlerList l;
    if (stop) l.AfterEachFn = qev::request::HandlerListStopOnError;
    l.PushBackNamed(Named("one", "one"));
    l.PushBackNamed({"two", fail});
    l.PushBackNamed(Named("three", "three"));
    ran.clear();
    // Both passes use one request, so an error left by an earlier run is cleared first; with the
    // check in place it would end the run after "one".
    req->Error = {};
    l.Run(*req);
    // The check is called after "two" has returned and finds the error it set, so "three" is not
    // reached. Without a check the error has no influence on the run.
    EXPECT_EQ(ran, stop ? (Names{"one", "fail"}) : (Names{"one", "fail", "three"}));
  }

  // The check looks at the request, not at the step: an error present from the start stops
  // the run after the first step.
  HandlerList l;
  l.AfterEachFn = qev::request::HandlerListStopOnError;
  l.PushBackNamed(Named("one", "one"));
  l.PushBackNamed(Named("two", "two"));
  ran.clear();
  req->Error = errors::New("earlier");
  l.Run(*req);
  // One step still runs because the check comes after a step, never before the first.
  EXPECT_EQ(ran, Names{"one"});
}

// The check receives the zero-based position, the entry itself and the very request given to Run,
// which the address comparison confirms.
TEST_F(HandlerListTest, AfterEachSeesIndexAndEntry) {
  HandlerList l;
  l.PushBackNamed(Named("a", "a"));
  l.PushBackNamed(Named("b", "b"));
  std::vector<std::pair<size_t, std::string>> seen;
  l.AfterEachFn = [&](const qev::request::HandlerListRunItem& item) {
    seen.emplace_back(item.Index, item.Handler.Name);
    EXPECT_EQ(&item.Request, req.get());
    // Returning true lets the run go on to the second entry; false would leave only {0, "a"} in
    // seen.
    return true;
  };
  l.Run(*req);
  EXPECT_EQ(seen, (std::vector<std::pair<size_t, std::string>>{{0, "a"}, {1, "b"}}));
}

// The steps reach the running list through the request they are given, so these lists must be the
// request's own and not local ones.
TEST_F(HandlerListTest, StepsChangingTheRunningList) {
  // An appended entry waits for the next run; an entry swapped in place runs in its new form.
  req->Handlers.Send.PushBackNamed({"grow", [this](Request& r) {
                                      ran.push_back("grow");
                                      // Run holds the vector at this point, so the push clones it.
                                      // The swap that follows finds the clone unshared and changes
                                      // it in place.
                                      r.Handlers.Send.PushBackNamed(Named("late", "late"));
                                      r.Handlers.Send.SwapNamed(Named("next", "swapped"));
                                    }});
  req->Handlers.Send.PushBackNamed(Named("next", "next"));
  req->Handlers.Send.Run(*req);
  // The count was fixed at 2 before "grow" ran, which keeps "late" out, while the entry at index 1
  // is read afterwards and already has the swapped function.
  EXPECT_EQ(ran, (Names{"grow", "swapped"}));
  ran.clear();
  // "grow" is taken out first, or the second run would log it again and append another "late".
  req->Handlers.Send.RemoveByName("grow");
  req->Handlers.Send.Run(*req);
  EXPECT_EQ(ran, (Names{"swapped", "late"}));

  // A step that removes entries behind it shortens the run instead of running past the end.
  HandlerList& l = req->Handlers.Complete;
  l.PushBackNamed({"cut", [this](Request& r) {
                     ran.push_back("cut");
                     r.Handlers.Complete.RemoveByName("tail");
                   }});
  l.PushBackNamed(Named("tail", "tail"));
  l.PushBackNamed(Named("tail", "tail"));
  ran.clear();
  l.Run(*req);
  // The count at the start was 3, but Len() is 1 after the removal, so the loop ends at i = 1
  // without reading a removed entry.
  EXPECT_EQ(ran, Names{"cut"});
}

// Checks the operations on a whole Handlers value, with entries and after-each checks looked at
// separately.
TEST_F(HandlerListTest, HandlersCopyClearIsEmpty) {
  Handlers h;
  EXPECT_TRUE(h.IsEmpty());
  h.Validate.AfterEachFn = qev::request::HandlerListStopOnError;
  h.Build.AfterEachFn = qev::request::HandlerListStopOnError;
  EXPECT_TRUE(h.IsEmpty()) << "after-each checks do not count";

  // Each of the fourteen lists counts.
  HandlerList Handlers::*lists[] = {
      &Handlers::Validate,        &Handlers::Build,        &Handlers::BuildStream,
      &Handlers::Sign,            &Handlers::Send,         &Handlers::ValidateResponse,
      &Handlers::Unmarshal,       &Handlers::UnmarshalStream, &Handlers::UnmarshalMeta,
      &Handlers::UnmarshalError,  &Handlers::Retry,        &Handlers::AfterRetry,
      &Handlers::CompleteAttempt, &Handlers::Complete};
  // Just one list has an entry in each pass, so a list left out of IsEmpty or of Clear makes its
  // own pass fail.
  for (auto m : lists) {
    Handlers one;
    (one.*m).PushBack(Step("x"));
    EXPECT_FALSE(one.IsEmpty());
    Handlers copy = one.Copy();
    EXPECT_EQ((copy.*m).Len(), 1u);
    (copy.*m).PushBack(Step("y"));
    // The copy shared its vector with the original until the push, which had to detach it first.
    EXPECT_EQ((one.*m).Len(), 1u) << "a change to a copy leaves the original";
    copy.Clear();
    EXPECT_TRUE(copy.IsEmpty());
  }

  h.Sign.PushBackNamed(Named("s", "s"));
  Handlers copy = h.Copy();
  EXPECT_TRUE(static_cast<bool>(copy.Validate.AfterEachFn));
  copy.Clear();
  EXPECT_TRUE(copy.IsEmpty());
  // Clear drops the entries of the copy but not the check that came over with it.
  EXPECT_TRUE(static_cast<bool>(copy.Build.AfterEachFn));
  // Clearing the copy gives up its hold on the shared vector without emptying it, so the original
  // still has its entry.
  EXPECT_EQ(h.Sign.Len(), 1u);
}

// A change made through either of two copies, in place or not, leaves the other as it was.
TEST_F(HandlerListTest, ChangesToOneCopyLeaveTheOther) {
  struct Case {
    const char* name;
    std::function<void(HandlerList&, HandlerListTest&)> act;
  };
  // The cases include changes that keep the length, ones that grow or shrink the list, and Clear,
  // which does not go through own().
  const Case cases[] = {
      {"SwapNamed", [](HandlerList& l, HandlerListTest& t) { l.SwapNamed(t.Named("a", "new")); }},
      {"Swap", [](HandlerList& l, HandlerListTest& t) { l.Swap("a", t.Named("c", "new")); }},
      {"RemoveByName", [](HandlerList& l, HandlerListTest&) { l.RemoveByName("a"); }},
      {"PushFront", [](HandlerList& l, HandlerListTest& t) { l.PushFront(t.Step("new")); }},
      {"SetBackNamed", [](HandlerList& l, HandlerListTest& t) { l.SetBackNamed(t.Named("b", "new")); }},
      {"Clear", [](HandlerList& l, HandlerListTest&) { l.Clear(); }},
  };
  for (const Case& c : cases) {
    // Both directions are tried because neither side is special: whichever changes first while the
    // vector is shared has to detach.
    for (bool change_copy : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (change_copy ? " on the copy" : " on the original"));
      Handlers one;
      one.Send.PushBackNamed(Named("a", "1"));
      one.Send.PushBackNamed(Named("b", "2"));
      Handlers copy = one.Copy();
      c.act(change_copy ? copy.Send : one.Send, *this);
      // The side that was not touched is the one examined.
      const HandlerList& kept = change_copy ? one.Send : copy.Send;
      EXPECT_EQ(kept.Names(), (Names{"a", "b"}));
      ran.clear();
      kept.Run(*req);
      // The names alone would not show a leak from SwapNamed, which leaves them as they are;
      // running the list shows whether the old functions are still there.
      EXPECT_EQ(ran, (Names{"1", "2"}));
    }
  }
}

// A step added to one request must not turn up in the client's list, from which further requests
// are made.
TEST_F(HandlerListTest, RequestListsAreCopiesOfTheClientLists) {
  Handlers client;
  client.Sign.PushBackNamed(Named("client", "c"));
  auto r = qev::request::New({}, {}, client, nullptr, {}, {}, {});
  r->Handlers.Sign.PushBackNamed(Named("request", "r"));
  EXPECT_EQ(client.Sign.Names(), Names{"client"});
  EXPECT_EQ(r->Handlers.Sign.Names(), (Names{"client", "request"}));
}

TEST_F(HandlerListTest, UserAgentSteps) {
  struct Case {
    std::vector<std::string> extra;
    std::string want;
  };
  const Case cases[] = {
      {{}, "svc/1.0"},
      {{"a"}, "svc/1.0 (a)"},
      {{"a", "b", "c"}, "svc/1.0 (a; b; c)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // A new request for each case, since the step adds to the user agent already there and the
    // texts would pile up.
    auto r = qev::request::New({}, {}, {}, nullptr, {}, {}, {});
    qev::request::MakeAddToUserAgentHandler("svc", "1.0", c.extra)(*r);
    EXPECT_EQ(r->HTTPRequest->header.Get("User-Agent"), c.want);
  }
  auto r = qev::request::New({}, {}, {}, nullptr, {}, {}, {});
  qev::request::MakeAddToUserAgentFreeFormHandler("a")(*r);
  qev::request::MakeAddToUserAgentFreeFormHandler("Waiter")(*r);
  EXPECT_EQ(r->HTTPRequest->header.Get("User-Agent"), "a Waiter");
  // The second text is joined to the existing value; adding it as another header value would make
  // this 2.
  EXPECT_EQ(r->HTTPRequest->header.values.at("User-Agent").size(), 1u);
}

}  // namespace
