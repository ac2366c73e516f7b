#include "qev/signer/v4/memo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

namespace v4 = qev::signer::v4;
using namespace std::chrono_literals;
using v4::HeaderRole;

TEST(SigningMemo, JudgesEachNameOncePerPlace) {
  v4::SigningMemo memo;
  memo.Reserve(2);
  EXPECT_EQ(memo.Name(0, "Content-Type").lower, "content-type");
  EXPECT_EQ(memo.Name(1, "X-Prv-Date").role, HeaderRole::kDate);
  EXPECT_EQ(memo.judgements(), 2u);
  // The same names at the same places: nothing is judged again.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(memo.Name(0, "Content-Type").lower, "content-type");
    EXPECT_EQ(memo.Name(1, "X-Prv-Date").lower, "x-prv-date");
  }
  EXPECT_EQ(memo.judgements(), 2u);
  EXPECT_EQ(memo.NameAt(1).raw, "X-Prv-Date");
  // A name of the same length at a place, another name, a name in another place: judged
  // afresh, and what is known of it is its own.
  const v4::HeaderName& tipe = memo.Name(0, "Content-Tipe");
  EXPECT_EQ(tipe.lower, "content-tipe");
  EXPECT_EQ(memo.judgements(), 3u);
  EXPECT_TRUE(memo.Name(1, "User-Agent").unsigned_header);
  EXPECT_EQ(memo.Name(1, "User-Agent").role, HeaderRole::kOther);
  EXPECT_EQ(memo.judgements(), 4u);
  memo.Reserve(3);
  EXPECT_EQ(memo.Name(2, "Content-Tipe").lower, "content-tipe");
  EXPECT_EQ(memo.judgements(), 5u);
  // A smaller map keeps the room and the names of the places it reaches.
  memo.Reserve(1);
  EXPECT_EQ(memo.NameAt(2).raw, "Content-Tipe");
  // A name held stays in place while the memo grows no further.
  const std::string* held = &memo.NameAt(0).lower;
  memo.Reserve(3);
  EXPECT_EQ(&memo.NameAt(0).lower, held);
}

TEST(SigningMemo, RemembersTheLastPlainPath) {
  v4::SigningMemo memo;
  EXPECT_TRUE(memo.IsPlainPath("/"));
  EXPECT_TRUE(memo.IsPlainPath("/things/t1"));
  EXPECT_TRUE(memo.IsPlainPath("/things/t1"));
  EXPECT_FALSE(memo.IsPlainPath("/things/a b"));
  EXPECT_FALSE(memo.IsPlainPath("/a%2Fb"));
  // A path that is not plain leaves the last plain one remembered.
  EXPECT_TRUE(memo.IsPlainPath("/things/t1"));
  EXPECT_TRUE(memo.IsPlainPath(""));
  EXPECT_TRUE(memo.IsPlainPath("/other"));
}

TEST(SigningMemo, WritesOutTheTimeOncePerSecond) {
  const v4::Time t = std::chrono::sys_days{std::chrono::year{2015} / 8 / 30} + 12h + 36min;
  v4::SigningMemo memo;
  EXPECT_EQ(memo.TimeTexts(t).Long(), "20150830T123600Z");
  const char* at = memo.TimeTexts(t).bytes;
  // A later moment of the same second: the same texts.
  EXPECT_EQ(memo.TimeTexts(t + 999ms).Long(), "20150830T123600Z");
  EXPECT_EQ(memo.TimeTexts(t + 999ms).bytes, at);
  EXPECT_EQ(memo.TimeTexts(t + 1s).Long(), "20150830T123601Z");
  EXPECT_EQ(memo.TimeTexts(t + 1s).Short(), "20150830");
  EXPECT_EQ(memo.TimeTexts(t - 24h).Long(), "20150829T123600Z");
  // Before 1970, whole seconds count towards the past.
  EXPECT_EQ(memo.TimeTexts(v4::Time{} - 1ns).Long(), "19691231T235959Z");
  EXPECT_EQ(memo.TimeTexts(v4::Time{}).Long(), "19700101T000000Z");
}

// Counted: a record that counts its resets.
struct Counted {
  int uses = 0, resets = 0;
  void Reset() { ++resets; }
};

TEST(ThreadRecord, ReusesTheThreadsRecordUnlessItIsHeld) {
  Counted* first = nullptr;
  {
    v4::ThreadRecord<Counted> r;
    EXPECT_TRUE(r.reused());
    first = &*r;
    ++r->uses;
    {
      // A use inside the other: a fresh record of its own.
      v4::ThreadRecord<Counted> nested;
      EXPECT_FALSE(nested.reused());
      EXPECT_NE(&*nested, first);
      EXPECT_EQ(nested->uses, 0);
    }
    EXPECT_EQ(first->resets, 0);
  }
  EXPECT_EQ(first->resets, 1);
  {
    // The next use gets the same record back, with what it kept.
    v4::ThreadRecord<Counted> r;
    EXPECT_TRUE(r.reused());
    EXPECT_EQ(&*r, first);
    EXPECT_EQ(r->uses, 1);
  }
  EXPECT_EQ(first->resets, 2);
  // Another thread has a record of its own.
  Counted* other = nullptr;
  std::thread([&] {
    v4::ThreadRecord<Counted> r;
    EXPECT_TRUE(r.reused());
    other = &*r;
  }).join();
  EXPECT_NE(other, first);
}

}  // namespace
