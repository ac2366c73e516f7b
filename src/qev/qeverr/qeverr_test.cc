/*
 * Pins down how the SDK's errors read as text and what can be got back out of them. Each test
 * builds an error through a factory function, then looks at the returned handle through As<> as an
 * SDK error, a batch, a request failure or an unmarshal error, and checks the accessors found
 * there. One table covers the text layout and expects the handle and the SDK error behind it to
 * print the same. The remaining tests cover causes, the hex dump and the inputs that must throw.
 */
#include "qev/qeverr/qeverr.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using qev::qeverr::BatchedErrors;
using qev::qeverr::RequestFailure;
using qev::qeverr::UnmarshalError;
namespace qeverr = qev::qeverr;

// The text table asserts that this pointer is not null before using it. The other tests
// dereference it at once, so they must pass only errors that are SDK errors.
const qeverr::Error* Sdk(const errors::Error& e) { return e.As<qeverr::Error>(); }

// PlainSdkError: an SDK error that offers no OrigErrs and has no cause.
class PlainSdkError : public qeverr::Error {
 public:
  std::string Code() const override { return "Plain"; }
  std::string Message() const override { return "plain message"; }
  // This empty error is what later turns up as the single absent element in the list of a request
  // failure that wraps this class.
  errors::Error OrigErr() const override { return {}; }
  std::string Text() const override { return "Plain: plain message"; }
};

TEST(ErrorText, FollowsTheOneLayout) {
  // Used both as a lone cause and inside a batch, to show that a cause prints its own full text in
  // either place.
  const errors::Error inner = qeverr::New("Inner", "inner message");
  struct Case {
    const char* name;
    errors::Error err;
    std::string want;
  };
  // The layout is code, colon and message, then an optional extra part on a line begun by a tab,
  // then the causes. Only the first cause carries the "caused by: " prefix; later ones stand alone
  // on their lines. A hex dump ends with its own newline, so a cause after it is preceded by an
  // empty line.
  const Case cases[] = {
      {"empty code and message", qeverr::New("", ""), ": "},
      {"no cause", qeverr::New("MissingRegion", "could not find region configuration"),
       "MissingRegion: could not find region configuration"},
      {"one cause", qeverr::New("RequestError", "send request failed", errors::New("boom")),
       "RequestError: send request failed\ncaused by: boom"},
      {"nested chain", qeverr::New("Outer", "outer", inner),
       "Outer: outer\ncaused by: Inner: inner message"},
      {"several causes, one per line",
       qeverr::NewBatchError("Batch", "many", {errors::New("a"), inner, errors::New("c")}),
       "Batch: many\ncaused by: a\nInner: inner message\nc"},
      {"batch of one", qeverr::NewBatchError("Batch", "one", {errors::New("only")}),
       "Batch: one\ncaused by: only"},
      {"request failure",
       qeverr::NewRequestFailure(qeverr::New("NotFound", "no such thing"), 404, "req-1"),
       "NotFound: no such thing\n\tstatus code: 404, request id: req-1"},
      {"request failure with cause",
       qeverr::NewRequestFailure(qeverr::New("Svc", "bad", errors::New("why")), 500, ""),
       "Svc: bad\n\tstatus code: 500, request id: \ncaused by: why"},
      {"unmarshal error without bytes", qeverr::NewUnmarshalError(errors::New("eof"), "bad body", ""),
       "UnmarshalError: bad body\ncaused by: eof"},
      {"unmarshal error with bytes and cause",
       qeverr::NewUnmarshalError(errors::New("eof"), "bad body", "abc"),
       "UnmarshalError: bad body\n\t00000000  61 62 63                                          "
       "|abc|\n\ncaused by: eof"},
      {"unmarshal error with bytes, no cause", qeverr::NewUnmarshalError({}, "bad body", "{"),
       "UnmarshalError: bad body\n\t00000000  7b                                                "
       "|{|\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.Text(), c.want);
    // A failed ASSERT leaves the whole test, not just this case, which keeps the next line from
    // dereferencing null.
    ASSERT_NE(Sdk(c.err), nullptr);
    EXPECT_EQ(Sdk(c.err)->String(), c.want);
  }
}

TEST(SprintError, ExtraAndCause) {
  EXPECT_EQ(qeverr::SprintError("C", "m", "", {}), "C: m");
  // Only the first line of the extra text gets the tab; its later lines are passed through as they
  // are.
  EXPECT_EQ(qeverr::SprintError("C", "m", "x\ny", {}), "C: m\n\tx\ny");
  EXPECT_EQ(qeverr::SprintError("C", "m", "x", errors::New("c")), "C: m\n\tx\ncaused by: c");
}

TEST(HexDump, LinesOfSixteen) {
  EXPECT_EQ(qeverr::HexDump(""), "");
  // Bytes outside 32..126 show as full stops; a short last line keeps the bar's column.
  std::string bytes = "|A~";
  // Adds the 17 bytes 0x7f to 0x8f to the three already there. The 20 bytes make one full line of
  // 16 and a second line of 4, whose offset is 0x10. 0x7f is the first value past the printable
  // range, just after the tilde.
  for (int i = 0x7f; i < 0x90; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(qeverr::HexDump(bytes),
            "00000000  7c 41 7e 7f 80 81 82 83  84 85 86 87 88 89 8a 8b  ||A~.............|\n"
            "00000010  8c 8d 8e 8f                                       |....|\n");
  std::string eight = "01234567";
  // Eight bytes fill the first group exactly, and the second group is all padding. The ninth byte
  // in the next check starts the second group after a double space, and the bar must stay in the
  // same column both times.
  EXPECT_EQ(qeverr::HexDump(eight),
            "00000000  30 31 32 33 34 35 36 37                           |01234567|\n");
  std::string nine = "012345678";
  EXPECT_EQ(qeverr::HexDump(nine),
            "00000000  30 31 32 33 34 35 36 37  38                       |012345678|\n");
  // Each half of a byte has its own digit, the high one first.
  const std::string nibbles("\x00\x0f\xf0\xff\x5a", 5);
  // Only 0x5a is printable, hence four stops and a Z. The explicit length of 5 is needed because a
  // C string would end at the leading zero byte.
  EXPECT_EQ(qeverr::HexDump(nibbles),
            "00000000  00 0f f0 ff 5a                                    |....Z|\n");
}

TEST(BaseError, OrigErrAndOrigErrs) {
  auto none = qeverr::New("C", "m");
  EXPECT_FALSE(Sdk(none)->OrigErr());
  EXPECT_TRUE(none.As<BatchedErrors>()->OrigErrs().empty());
  EXPECT_EQ(none.Text().find('\n'), std::string::npos);

  auto cause = errors::New("cause");
  auto one = qeverr::New("C", "m", cause);
  EXPECT_TRUE(Sdk(one)->OrigErr().Is(cause));

  // Two causes, the first an SDK error: a batch with the first's code and message and only
  // the second cause; the error's own text still lists both.
  auto first = qeverr::New("First", "first message");
  auto second = errors::New("second");
  auto two = qeverr::NewBatchError("C", "m", {first, second});
  auto orig = Sdk(two)->OrigErr();
  ASSERT_NE(orig.As<BatchedErrors>(), nullptr);
  EXPECT_EQ(Sdk(orig)->Code(), "First");
  EXPECT_EQ(Sdk(orig)->Message(), "first message");
  auto rest = orig.As<BatchedErrors>()->OrigErrs();
  // Stops the test on a wrong size, so that the element access below stays in range.
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_TRUE(rest[0].Is(second));
  EXPECT_EQ(two.Text(), "C: m\ncaused by: First: first message\nsecond");

  // Two plain causes: "BatchedErrors" / "multiple errors occurred" holding both.
  auto plain = qeverr::NewBatchError("C", "m", {errors::New("a"), errors::New("b")});
  auto porig = Sdk(plain)->OrigErr();
  EXPECT_EQ(Sdk(porig)->Code(), "BatchedErrors");
  EXPECT_EQ(Sdk(porig)->Message(), "multiple errors occurred");
  // Neither cause has a code of its own to lend here, so none is taken out of the list and both
  // remain.
  EXPECT_EQ(porig.As<BatchedErrors>()->OrigErrs().size(), 2u);
}

TEST(RequestFailure, FieldsAndOrigErrs) {
  auto base = qeverr::New("NotFound", "gone");
  auto f = qeverr::NewRequestFailure(base, 404, "rid");
  auto* rf = f.As<RequestFailure>();
  ASSERT_NE(rf, nullptr);
  EXPECT_EQ(rf->StatusCode(), 404);
  EXPECT_EQ(rf->RequestID(), "rid");
  EXPECT_EQ(rf->Code(), "NotFound");
  EXPECT_EQ(rf->Message(), "gone");
  // A request failure counts as a batch too; its list is the wrapped base error's (empty).
  ASSERT_NE(f.As<BatchedErrors>(), nullptr);
  EXPECT_TRUE(f.As<BatchedErrors>()->OrigErrs().empty());

  // Wrapping an SDK error without OrigErrs and without cause: one absent element.
  auto plain = qeverr::NewRequestFailure(errors::Error::Make<PlainSdkError>(), 400, "");
  // The plain SDK error is no batch, so the list is made from its OrigErr, which is empty. The
  // result therefore has one element that tests false, unlike the empty list of the base error
  // above.
  auto list = plain.As<BatchedErrors>()->OrigErrs();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0]);

  // The wrapped error supplies code and message, so it must be an SDK error; a plain error and an
  // empty one are both refused. The cast to void discards the result that is never produced.
  EXPECT_THROW((void)qeverr::NewRequestFailure(errors::New("not sdk"), 500, ""),
               std::invalid_argument);
  EXPECT_THROW((void)qeverr::NewRequestFailure({}, 500, ""), std::invalid_argument);
}

TEST(UnmarshalError, KeepsBytesAndCause) {
  auto cause = errors::New("unexpected end");
  auto e = qeverr::NewUnmarshalError(cause, "failed decoding", "raw");
  auto* u = e.As<UnmarshalError>();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->Code(), "UnmarshalError");
  EXPECT_EQ(u->Message(), "failed decoding");
  EXPECT_EQ(u->Bytes(), "raw");
  EXPECT_TRUE(u->OrigErr().Is(cause));
  // As<> walks through the chain to the plain cause as well.
  EXPECT_TRUE(e.Is(cause));
}

}  // namespace
