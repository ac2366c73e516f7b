// Test helpers the cloud helpers' tests share (tests only): what the loopback stand-in
// received since a test last looked, and the first line of a text.
//
//   size_t seen = 0;
//   helper.DeleteThing("t");
//   EXPECT_EQ(Calls(svc, seen), Texts{"DELETE /things/t"});   // each signature checked
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "e2eUtils/sleep/sleep.h"
#include "fakes/log_capture.h"
#include "loopback/loopback.h"

namespace e2eUtils::qevUtils::testutil {

using Texts = std::vector<std::string>;

// Call: "<METHOD> <target>" of a request.
inline std::string Call(const ::testing::loopback::Received& r) {
  return r.method + " " + r.target;
}

// Since: the requests after the first `seen` ones (`seen` moves on to all of them); each one's
// signature problem is expected to be empty.
inline std::vector<::testing::loopback::Received> Since(
    const ::testing::loopback::LoopbackService& svc, size_t& seen) {
  const auto got = svc.received();
  std::vector<::testing::loopback::Received> out(got.begin() + static_cast<std::ptrdiff_t>(seen),
                                                 got.end());
  seen = got.size();
  for (const auto& r : out) EXPECT_EQ(r.signature_problem, "") << Call(r);
  return out;
}

// Calls: Call of each request Since.
inline Texts Calls(const ::testing::loopback::LoopbackService& svc, size_t& seen) {
  Texts out;
  for (const auto& r : Since(svc, seen)) out.push_back(Call(r));
  return out;
}

// FirstLine: `text` up to its first line feed (a service error's text goes on with its
// record).
inline std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// FirstLines: each line's FirstLine.
inline Texts FirstLines(Texts lines) {
  for (auto& l : lines) l = FirstLine(l);
  return lines;
}

// Verdict: a polling callback's answer as text: "success" (the value true), "failure:
// <first line of the error>" (with the value false), "error: ..." (an error without that
// value), "keep polling" (neither), or "unexpected value".
inline std::string Verdict(const e2eUtils::sleep::CallbackResult& r) {
  const bool* flag = std::any_cast<bool>(&r.value);
  if (r.err) return (flag != nullptr && !*flag ? "failure: " : "error: ") + FirstLine(r.err.Text());
  if (!r.value.has_value()) return "keep polling";
  return flag != nullptr && *flag ? "success" : "unexpected value";
}

// VerdictCase: one answer of the status read behind a callback, the callback's verdict and
// the first lines of what it logged.
struct VerdictCase {
  ::testing::loopback::Reply reply;
  std::string verdict;
  Texts lines;
};

// ExpectVerdicts: for each case in turn, queues its reply, calls `callback` once and expects
// the verdict, exactly the one request `call` and the lines.
inline void ExpectVerdicts(::testing::loopback::LoopbackService& svc, size_t& seen,
                           testing_fakes::LogCapture& logs,
                           const e2eUtils::sleep::PollingCallbackFunc& callback,
                           const std::string& call, const std::vector<VerdictCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verdict);
    svc.Push(c.reply);
    logs.Clear();
    EXPECT_EQ(Verdict(callback()), c.verdict);
    EXPECT_EQ(Calls(svc, seen), Texts{call});
    EXPECT_EQ(FirstLines(logs.Lines()), c.lines);
  }
}

}  // namespace e2eUtils::qevUtils::testutil
