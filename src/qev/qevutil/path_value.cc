/*
 * Reads and writes parts of a described record by a textual path, in two separate ways. For
 * reading, Parser turns the expression into alternative chains of steps, and Eval applies them to
 * the value until one gives a truthy result; bad syntax comes back as an error. For writing, Walk
 * splits the path text itself without the parser, matches names regardless of case, creates absent
 * members on the way and returns the slots that SetValueAtPath then fills. The two therefore
 * accept different paths: "*" works for writing, but the parser refuses it.
 */
#include "qev/qevutil/path_value.h"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "internal/asciicase/asciicase.h"
#include "internal/blanks/blanks.h"
#include "internal/numbertext/numbertext.h"
#include "qev/shape/shape.h"

namespace qev::qevutil {
namespace {

using shape::Kind;
using shape::Ref;
using shape::Value;
using ::internal::asciicase::Upper;
using ::internal::blanks::IsBlank;
using ::internal::numbertext::ParseInt;

// kIndexRules: a list index of a path, "-" counting from the end; the grammar keeps it to 18
// digits.
constexpr ::internal::numbertext::IntRules kIndexRules{
    .sign = ::internal::numbertext::Sign::kMinusOnly};

// ---- Expressions: the grammar of path_value.h ---------------------------------------------

// Step: one step of a chain: a member, an index or a flatten projection.
struct Step {
  // kField uses only name and kIndex only index; kFlatten uses neither.
  enum class Op { kField, kIndex, kFlatten } op;
  std::string name;
  int64_t index = 0;
};
using Chain = std::vector<Step>;

bool IsNameChar(char c) { return ::internal::asciicase::IsAlnum(c) || c == '_'; }

// UnsupportedForm: what is wrong with the text that starts at `at` of `s`, when it begins a
// form of the full language that the grammar leaves out; "" otherwise.
std::string_view UnsupportedForm(std::string_view s, size_t at) {
  // Errors at the end of the text pass a position equal to its size, where no form can begin.
  if (at >= s.size()) return "";
  const std::string_view rest = s.substr(at);
  if (rest.starts_with("[?")) return "filter expressions (\"[?...]\") are not supported";
  if (rest.starts_with("[*") || rest.starts_with("*")) {
    return "wildcards (\"*\") are not supported";
  }
  if (rest.starts_with("[")) {
    // The colon is looked for only up to the first "]", so one further along the text does not
    // make an index look like a slice. Without a "]" the whole rest is searched.
    if (rest.substr(0, rest.find(']')).find(':') != std::string_view::npos) {
      return "slices (\"[start:stop]\") are not supported";
    }
    // A digit, "-" or "]" after the bracket may belong to a malformed index, so those cases get
    // the caller's general message.
    if (rest.size() > 1 && !::internal::asciicase::IsDigit(rest[1]) &&
        rest[1] != '-' && rest[1] != ']') {
      return "multi-select lists (\"[a, b]\") are not supported";
    }
    return "";
  }
  if (rest.starts_with("{")) return "multi-select hashes (\"{key: value}\") are not supported";
  // "||" is part of the grammar and must be tested before the single bar, or it would be reported
  // as a pipe. The "&&" test comes before "&" for the same reason.
  if (rest.starts_with("||")) return "";
  if (rest.starts_with("|")) return "pipes (\"|\") are not supported";
  if (rest.starts_with("&&")) return "and-expressions (\"&&\") are not supported";
  if (rest.starts_with("&")) return "expression references (\"&\") are not supported";
  if (rest.starts_with("==") || rest.starts_with("!=") || rest.starts_with("<") ||
      rest.starts_with(">")) {
    return "comparisons (\"==\", \"!=\", \"<\", \">\") are not supported";
  }
  if (rest.starts_with("!")) return "not-expressions (\"!\") are not supported";
  if (rest.starts_with("(")) {
    // The character before tells the two apart: in "length(x)" it is the "h", so this is a call,
    // while in "(a)" there is none.
    return at > 0 && IsNameChar(s[at - 1]) ? "function calls (\"name(...)\") are not supported"
                                           : "parentheses are not supported";
  }
  if (rest.starts_with("`")) return "JSON literals (\"`...`\") are not supported";
  if (rest.starts_with("'")) return "raw string literals (\"'...'\") are not supported";
  if (rest.starts_with("\"")) return "quoted names are not supported";
  if (rest.starts_with("@")) return "the current node (\"@\") is not supported";
  return "";
}

// A single pass over the text, for one Parse call, since the position is never set back. For
// example "a[0].b || c[]" gives two chains: member a, index 0, member b; and member c, flatten.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  errors::Result<std::vector<Chain>> Parse() {
    std::vector<Chain> alternatives;
    for (;;) {
      auto chain = ParseChain();
      if (!chain) return errors::Unexpected(chain.error());
      alternatives.push_back(std::move(*chain));
      if (pos_ == s_.size()) break;
      // ParseChain has already skipped the blanks, so whatever stands here other than "||" is an
      // error. After "||" the loop demands another chain, which makes "a ||" fail at the end of
      // the text.
      if (s_.substr(pos_, 2) != "||") {
        return errors::Unexpected(Fail(pos_, "expected \".\", \"[\", \"||\" or the end"));
      }
      pos_ += 2;
    }
    return alternatives;
  }

 private:
  // ParseChain reads one chain with the blanks after it.
  errors::Result<Chain> ParseChain() {
    Chain chain;
    for (;;) {
      SkipBlanks();
      const size_t start = pos_;
      while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
      // Reached for an empty expression, for "a..b", after a trailing "." and where an unsupported
      // form stands in place of a name.
      if (pos_ == start) {
        return errors::Unexpected(
            Fail(start, start == s_.size() ? "expected a member name, found the end"
                                           : "expected a member name"));
      }
      // Digits count as name characters, so the scan above accepts "1a" and the leading digit has
      // to be refused here.
      if (::internal::asciicase::IsDigit(s_[start])) {
        return errors::Unexpected(Fail(start, "a member name cannot begin with a digit"));
      }
      chain.push_back(Step{Step::Op::kField, std::string(s_.substr(start, pos_ - start))});
      // The bracket must follow the name or the previous bracket directly; blanks are skipped only
      // after the last one. "a [0]" thus leaves the chain at "a" and fails in Parse.
      while (pos_ < s_.size() && s_[pos_] == '[') {
        const size_t open = pos_++;
        if (pos_ < s_.size() && s_[pos_] == ']') {
          ++pos_;
          chain.push_back(Step{Step::Op::kFlatten, ""});
          continue;
        }
        const size_t num = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        const size_t digits = pos_;
        while (pos_ < s_.size() && ::internal::asciicase::IsDigit(s_[pos_])) ++pos_;
        // The error points at the opening bracket, not at the character that did not fit, so that
        // UnsupportedForm sees all of "[1:2]" and can name it a slice.
        if (pos_ == digits || pos_ >= s_.size() || s_[pos_] != ']') {
          return errors::Unexpected(Fail(open, "expected an index or \"]\" after \"[\""));
        }
        // The largest index allowed is 18 nines, just under 10 to the 18th, while a signed 64-bit
        // integer reaches about 9.2 times that.
        if (pos_ - digits > 18) {
          return errors::Unexpected(Fail(digits, "an index has at most 18 digits"));
        }
        // At most 18 digits and an optional "-": always within the index's range.
        auto index = ParseInt(s_.substr(num, pos_ - num), kIndexRules);
        if (!index) {
          return errors::Unexpected(Fail(open, "expected an index or \"]\" after \"[\""));
        }
        Step step{Step::Op::kIndex, ""};
        step.index = *index;
        chain.push_back(std::move(step));
        ++pos_;
      }
      SkipBlanks();
      // Blanks may stand on both sides of the dot. Going round the loop again requires a name
      // after it.
      if (pos_ < s_.size() && s_[pos_] == '.') {
        ++pos_;
        continue;
      }
      return chain;
    }
  }

  void SkipBlanks() {
    while (pos_ < s_.size() && IsBlank(s_[pos_], ::internal::blanks::Set::kSpaceTab)) ++pos_;
  }

  // Fail: the error for the text at `at`: the unsupported form that starts there, else what
  // the grammar expects.
  errors::Error Fail(size_t at, std::string_view expected) const {
    std::string_view what = UnsupportedForm(s_, at);
    return errors::Errorf("unsupported path expression \"{}\" at position {}: {}", s_, at,
                          what.empty() ? expected : what);
  }

  // A view of the caller's text, which must outlive the parser.
  std::string_view s_;
  size_t pos_ = 0;
};

// EvalResult: what a chain gives: one value (possibly nothing) or the list of a projection.
struct EvalResult {
  // Tells which field counts: items when true, even if empty, and value otherwise.
  bool projected = false;
  Value value;
  std::vector<Value> items;
};

// Follow: a value with every reference followed (nothing for an absent one).
Value Follow(Value v) {
  while (v.IsReference()) v = v.Deref();
  return v;
}

// The exact name wins; failing that, the name is tried with its first letter in upper case.
// "roleName" thus finds "RoleName", but "rolename" does not, as the other letters must match. What
// is not a record, or has no such member, gives nothing instead of an error.
Value Field(Value cur, const std::string& name) {
  cur = Follow(cur);
  if (cur.IsNothing() || cur.type->kind != Kind::kRecord) return Value{};
  const shape::Record& rec = *cur.type->record;
  const shape::Member* m = rec.Find(name);
  if (m == nullptr && !name.empty() && Upper(name[0]) != name[0]) {
    std::string upper = name;
    upper[0] = Upper(upper[0]);
    m = rec.Find(upper);
  }
  if (m == nullptr) return Value{};
  return Value{m->type, m->Slot(cur.ptr)};
}

Value Index(Value cur, int64_t index) {
  cur = Follow(cur);
  if (cur.IsNothing() || cur.type->kind != Kind::kList) return Value{};
  const auto n = static_cast<int64_t>(cur.type->ops->size(cur.ptr));
  // With three elements, -1 becomes 2 and is found, while -4 becomes -1 and gives nothing, as does
  // 3.
  if (index < 0) index += n;
  if (index < 0 || index >= n) return Value{};
  return Value{cur.type->elem,
               cur.type->ops->at(const_cast<void*>(cur.ptr), static_cast<size_t>(index))};
}

// Elements: the elements of a list value, each as a value.
std::vector<Value> Elements(Value list) {
  // The argument must be a present list with its references already followed, since its size is
  // read without a check.
  std::vector<Value> out;
  const size_t n = list.type->ops->size(list.ptr);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(Value{list.type->elem, list.type->ops->at(const_cast<void*>(list.ptr), i)});
  }
  return out;
}

bool IsNull(Value v) { return Follow(v).IsNothing(); }

// Applies the steps from position i onwards. The start is a parameter so that a flatten step can
// run the rest of the chain on each element by recursion: in "Tags[].Key" the element calls begin
// at step 2.
EvalResult Eval(const Chain& chain, size_t i, Value cur) {
  for (; i < chain.size(); ++i) {
    const Step& step = chain[i];
    switch (step.op) {
      case Step::Op::kField:
        cur = Field(cur, step.name);
        break;
      case Step::Op::kIndex:
        cur = Index(cur, step.index);
        break;
      case Step::Op::kFlatten: {
        const Value list = Follow(cur);
        // Flattening something that is no list gives a plain nothing, not an empty projection.
        if (list.IsNothing() || list.type->kind != Kind::kList) return EvalResult{};
        // Flatten one level: list elements that are lists are merged.
        std::vector<Value> flat;
        for (Value e : Elements(list)) {
          const Value fe = Follow(e);
          if (!fe.IsNothing() && fe.type->kind == Kind::kList) {
            // A list of lists [[1, 2], [3]] becomes 1, 2, 3; lists nested deeper stay whole.
            for (Value inner : Elements(fe)) flat.push_back(inner);
          } else {
            flat.push_back(e);
          }
        }
        // The rest of the chain is projected onto every element; nulls drop out.
        EvalResult out;
        out.projected = true;
        for (Value e : flat) {
          EvalResult r = Eval(chain, i + 1, e);
          // The results of an inner projection are joined to the same list, so "a[].b[]" gives one
          // flat list and not a list per element.
          if (r.projected) {
            for (Value v : r.items) out.items.push_back(v);
          } else if (!IsNull(r.value)) {
            out.items.push_back(r.value);
          }
        }
        // The recursive calls have used up the remaining steps, so the loop must not go on.
        return out;
      }
    }
  }
  EvalResult out;
  out.value = cur;
  return out;
}

// Decides whether an alternative of "||" is taken. Empty texts, lists, maps and bytes, false,
// unset readers and absent values are not truthy; numbers are, zero included, and so are records
// without any member set.
bool Truthy(const EvalResult& r) {
  if (r.projected) return !r.items.empty();
  const Value v = Follow(r.value);
  if (v.IsNothing()) return false;
  switch (v.type->kind) {
    case Kind::kString:
      return !static_cast<const std::string*>(v.ptr)->empty();
    case Kind::kBool:
      return *static_cast<const bool*>(v.ptr);
    case Kind::kList:
    case Kind::kMap:
    case Kind::kBytes:
      return v.type->ops->size(v.ptr) != 0;
    case Kind::kReader:
    case Kind::kOpaque:
      return v.type->ops->target(v.ptr) != nullptr;
    default:
      return true;
  }
}

// ---- The member walk of SetValueAtPath -----------------------------------------------------

using ::internal::blanks::Trim;

using ::internal::asciicase::EqualFold;

// SplitIndex: a component "name[i]" or "name[]" (the pattern (.+)\[(-?\d+)?\]$).
bool SplitIndex(std::string_view c, std::string_view& name, bool& has_index, int64_t& index) {
  // The shortest form is three characters, "a[]". When this returns false, the caller takes the
  // whole component as a name.
  if (c.size() < 3 || c.back() != ']') return false;
  const size_t open = c.rfind('[');
  if (open == std::string_view::npos || open == 0) return false;
  std::string_view inner = c.substr(open + 1, c.size() - open - 2);
  if (!inner.empty()) {
    // The sign does not count towards the 18 digits, just as in the parser.
    const size_t digits = inner.front() == '-' ? inner.size() - 1 : inner.size();
    if (digits > 18) return false;
    auto parsed = ParseInt(inner, kIndexRules);
    if (!parsed) return false;
    index = *parsed;
    has_index = true;
  } else {
    has_index = false;
  }
  name = c.substr(0, open);
  return true;
}

// FollowOnce: a reference replaced by what it refers to (nothing when absent).
Ref FollowOnce(Ref r) {
  // Anything that is not an optional, including an empty reference, passes through unchanged.
  if (r.type == nullptr || r.type->kind != Kind::kOptional) return r;
  if (!r.type->ops->has(r.ptr)) return Ref{};
  return Ref{r.type->elem, r.type->ops->get(r.ptr)};
}

// IsCreatable: an optional member that the walk gives a fresh value when absent. Optional
// lists and maps are taken as they are (an absent list is no reference to create).
bool IsCreatable(const shape::Type& t) {
  return t.kind == Kind::kOptional && t.elem->kind != Kind::kList && t.elem->kind != Kind::kMap;
}

// Carries a set of slots through the dotted components and returns those reached by the last one.
// They point into the caller's record, so writing to them changes it. Members are created as the
// walk passes them, so they remain even if a later component finds nothing.
std::vector<Ref> Walk(Ref root, std::string_view path, bool nil_value) {
  if (path.find("||") != std::string_view::npos) {
    size_t start = 0;
    for (;;) {
      const size_t bar = path.find("||", start);
      std::string_view alt = path.substr(start, bar == std::string_view::npos ? bar : bar - start);
      std::vector<Ref> found = Walk(root, alt, nil_value);
      // The first alternative that reaches a slot wins, whatever the slot holds; reading, by
      // contrast, goes by the truth of the value.
      if (!found.empty()) return found;
      if (bar == std::string_view::npos) return {};
      start = bar + 2;
    }
  }
  std::vector<Ref> current;
  // An absent root leaves the set empty, and the component loop below does not run.
  if (Ref r = FollowOnce(root); !r.IsNothing()) current.push_back(r);
  std::vector<std::string_view> components;
  for (size_t start = 0;;) {
    const size_t dot = path.find('.', start);
    components.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t ci = 0; ci < components.size() && !current.empty(); ++ci) {
    std::string_view c = Trim(components[ci]);
    // An empty component, as in "a..b" or an empty path, gives up the whole walk.
    if (c.empty()) return {};
    const bool last = ci + 1 == components.size();
    std::string_view name = c;
    bool brackets = false;
    bool has_index = false;
    int64_t index = 0;
    if (SplitIndex(c, name, has_index, index)) brackets = true;

    std::vector<Ref> next;
    for (Ref v : current) {
      if (v.type->kind != Kind::kRecord) continue;
      const shape::Record& rec = *v.type->record;
      if (name == "*") {
        // The wildcard takes the members that are present and, unlike a name, creates none.
        for (const shape::Member& m : rec.members) {
          Ref mv = FollowOnce(Ref{m.type, m.Slot(v.ptr)});
          if (!mv.IsNothing()) next.push_back(mv);
        }
        continue;
      }
      const shape::Member* found = nullptr;
      int matches = 0;
      for (const shape::Member& m : rec.members) {
        if (EqualFold(m.name, name)) {
          found = &m;
          ++matches;
        }
      }
      // Names that differ only in case would be ambiguous, so a record with two matches is passed
      // over just like one with none.
      if (matches != 1) continue;
      Ref mv{found->type, found->Slot(v.ptr)};
      if (nil_value && last && mv.type->kind == Kind::kOptional) {
        if (mv.type->ops->has(mv.ptr)) mv.type->ops->reset(mv.ptr);
        return {mv};
      }
      if (IsCreatable(*mv.type)) {
        // A value already present is kept, so its other members survive; only an absent one is
        // created. The slot passed on is that of the held value, which lets the next component see
        // the record itself.
        void* held = mv.type->ops->has(mv.ptr) ? mv.type->ops->get(mv.ptr)
                                               : mv.type->ops->emplace(mv.ptr);
        next.push_back(Ref{mv.type->elem, held});
      } else {
        next.push_back(mv);
      }
    }
    if (brackets) {
      std::vector<Ref> taken;
      for (Ref v : next) {
        Ref list = FollowOnce(v);
        // Members that are absent or no lists drop out here without an error.
        if (list.IsNothing() || list.type->kind != Kind::kList) continue;
        const auto n = static_cast<int64_t>(list.type->ops->size(list.ptr));
        if (!has_index) {
          for (int64_t i = 0; i < n; ++i) {
            Ref e = FollowOnce(Ref{list.type->elem, list.type->ops->at(list.ptr, i)});
            if (!e.IsNothing()) taken.push_back(e);
          }
          continue;
        }
        // Negative indexes count from the end, so -1 in a list of three is element 2. An index out
        // of range is skipped; the list is never extended.
        int64_t at = index < 0 ? index + n : index;
        if (at < 0 || at >= n) continue;
        Ref e = FollowOnce(Ref{list.type->elem, list.type->ops->at(list.ptr, at)});
        if (!e.IsNothing()) taken.push_back(e);
      }
      next = std::move(taken);
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace

// Runs the parser alone, so an expression can be checked without a value at hand. An empty error
// means that the syntax is accepted.
errors::Error CheckPath(std::string_view expr) {
  auto parsed = Parser(expr).Parse();
  return parsed ? errors::Error() : parsed.error();
}

errors::Result<std::vector<shape::Value>> ValuesAtPath(shape::Value v, std::string_view expr) {
  auto parsed = Parser(expr).Parse();
  if (!parsed) return errors::Unexpected(parsed.error());
  EvalResult r;
  // If no alternative is truthy, the result of the last one stands: for "a || b" with both texts
  // empty, b's empty text is returned. The parser gives at least one chain, so r is always set.
  for (const Chain& chain : *parsed) {
    r = Eval(chain, 0, v);
    if (Truthy(r)) break;
  }
  if (r.projected) return r.items;
  Value out = r.value;
  // A result that is absent gives an empty list and no error; only bad syntax is an error.
  if (out.IsNothing() || out.IsAbsentReference()) return std::vector<Value>{};
  // Lists and maps are values, not references: look through their optional slot.
  const Value held = out.Deref();
  // A list is handed out as its elements, whereas a map with entries counts as one value and an
  // empty map as none.
  if (held.type->kind == Kind::kList) return Elements(held);
  if (held.type->kind == Kind::kMap) {
    if (held.type->ops->size(held.ptr) == 0) return std::vector<Value>{};
    return std::vector<Value>{held};
  }
  return std::vector<Value>{out};
}

void SetValueAtPath(shape::Ref record, std::string_view path, shape::Value value) {
  if (record.IsNothing()) return;
  const bool nil_value = value.IsNothing();
  for (Ref member : Walk(record, path, nil_value)) {
    // A slot that Walk has just reset because the value is nothing comes back absent; its work is
    // done.
    if (member.type->kind == Kind::kOptional && !member.type->ops->has(member.ptr)) continue;
    Ref target = FollowOnce(member);
    Value v = value;
    if (v.IsReference()) v = v.Deref();
    // Covers a value that is an absent reference, and nothing meant for a slot that is not
    // optional. The target then receives a fresh value of its own type.
    if (v.IsNothing()) {
      shape::Any zero = shape::Any::Fresh(*target.type);
      shape::Assign(*target.type, target.ptr, zero.get());
      continue;
    }
    // The types must be identical, with no conversion, because Assign copies by the target's
    // descriptor and would misread a value of another type.
    if (v.type != target.type) {
      throw std::invalid_argument(fmt::format("SetValueAtPath: cannot set a {} member to a {}",
                                              target.type->name, v.type->name));
    }
    shape::Assign(*target.type, target.ptr, v.ptr);
  }
}

}  // namespace qev::qevutil
