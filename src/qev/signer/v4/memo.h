// What the signings of one thread remember from one to the next, and the reuse of their
// working record. Package machinery of the signer, public only so that its tests can reach
// it.
//
//   qev::signer::v4::SigningMemo memo;
//   memo.Reserve(headers.size());
//   const auto& name = memo.Name(0, "Content-Type");   // lower "content-type", judged once
//   if (memo.IsPlainPath(url.path)) { /* the path stands as it is */ }
//   auto texts = memo.TimeTexts(now);                   // formatted once per second
//
//   qev::signer::v4::ThreadRecord<Record> record;       // this thread's Record, or a fresh one
//   record->...;                                        // Record::Reset() runs at the end
//
// A request is signed again and again with the same header names, path and second (every
// attempt, every request of one kind), so each is worked out once and only checked after:
// - header names, by their place in the header map: a name that differs from the one
//   remembered at its place is judged afresh (JudgeName);
// - the last path that no escaping changes;
// - the time texts of the last second written out.
// The memo holds no secret. The checks run inside every signing and are inlined into it; only
// judging a new name (JudgeName, rules.h) is a call.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/timetext/timetext.h"
#include "qev/signer/v4/canonical.h"
#include "qev/signer/v4/rules.h"
#include "qev/signer/v4/text.h"
#include "qev/signer/v4/v4.h"

namespace qev::signer::v4 {

class SigningMemo {
 public:
  // Reserve makes room for the names of a header map of `n` entries and gives the first
  // place. The names held stay in place until the next Reserve that asks for more.
  [[gnu::always_inline]] HeaderName* Reserve(size_t n) {
    if (names_.size() < n) [[unlikely]] {
      names_.resize(n);
    }
    return names_.data();
  }

  // Check: what is known of the header name `raw` at the place `at` (given by Reserve, below
  // the size reserved), judged when the memo holds another name there.
  [[gnu::always_inline]] const HeaderName& Check(HeaderName& at, const std::string& raw) {
    if (!at.judged || !text::SameText(at.raw, raw)) [[unlikely]] {
      JudgeName(raw, at);
      ++judgements_;
    }
    return at;
  }

  // Name: Check of the place `i` (below the size reserved).
  const HeaderName& Name(size_t i, const std::string& raw) { return Check(names_[i], raw); }

  // NameAt: the name last found at place `i` (below the size reserved).
  const HeaderName& NameAt(size_t i) const { return names_[i]; }

  // IsPlainPath: IsPlainPath of `path`, the last plain path remembered.
  [[gnu::always_inline]] bool IsPlainPath(std::string_view path) {
    if (text::SameText(path, plain_path_)) [[likely]] {
      return true;
    }
    if (!v4::IsPlainPath(path)) return false;
    plain_path_.assign(path);
    return true;
  }

  // TimeTexts: the compact UTC texts of `t` (internal::timetext::FormatCompact), written out
  // once per second.
  [[gnu::always_inline]] const ::internal::timetext::Compact& TimeTexts(Time t) {
    int64_t secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    if (secs != formatted_at_) [[unlikely]] {
      formatted_ = ::internal::timetext::FormatCompact(t);
      formatted_at_ = secs;
    }
    return formatted_;
  }

  // judgements: how many names this memo has judged.
  size_t judgements() const { return judgements_; }

 private:
  std::vector<HeaderName> names_;
  size_t judgements_ = 0;
  std::string plain_path_ = "/";
  // formatted_at_ / formatted_: the last time written out, in whole seconds since the epoch.
  int64_t formatted_at_ = std::numeric_limits<int64_t>::min();
  ::internal::timetext::Compact formatted_;
};

// ThreadRecord: a working record of type T for one use: the thread's own reused record
// while no other ThreadRecord<T> of the thread holds it, else a fresh one (a use nested in
// another on the same thread, such as a signing run by the logger of a signing). The reused
// record keeps its storage and its memos from one use to the next; at the end of every use
// its `Reset()` runs, so that no secret stays behind in it.
template <class T>
class ThreadRecord {
 public:
  ThreadRecord() {
    Slot& slot = ThisThread();
    if (!slot.busy) [[likely]] {
      slot.busy = true;
      slot_ = &slot;
      record_ = &slot.record;
    } else {
      fresh_ = std::make_unique<T>();
      record_ = fresh_.get();
    }
  }
  ~ThreadRecord() {
    record_->Reset();
    if (slot_) slot_->busy = false;
  }
  ThreadRecord(const ThreadRecord&) = delete;
  ThreadRecord& operator=(const ThreadRecord&) = delete;

  T& operator*() const { return *record_; }
  T* operator->() const { return record_; }
  // reused: whether this is the thread's reused record.
  bool reused() const { return slot_ != nullptr; }

 private:
  struct Slot {
    T record;
    bool busy = false;
  };
  static Slot& ThisThread() {
    thread_local Slot slot;
    return slot;
  }

  Slot* slot_ = nullptr;
  std::unique_ptr<T> fresh_;
  T* record_ = nullptr;
};

}  // namespace qev::signer::v4
