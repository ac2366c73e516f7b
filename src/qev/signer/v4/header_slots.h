// The signer's hold on the header map of the request it signs: the headers it reads and
// writes itself ("Authorization", "X-Prv-Security-Token", "X-Prv-Content-Sha256",
// "X-Prv-Date"), found in one walk of the map in which every name is checked against the
// thread's memo, and the walk over every header for the canonical headers. Package machinery
// of the signer, public only so that its tests can reach it.
//
//   HeaderSlots slots;
//   slots.Scan(request.header, memo);
//   if (const auto* date = slots.Values(HeaderRole::kDate)) { /* the request has one */ }
//   slots.Set(HeaderRole::kDate, "20150830T123600Z");
//   slots.ForEach(memo, [](const std::string& raw, const auto& values, const HeaderName& name) {});
//
// Map entries stay in place while the map changes, so the values found stay valid while
// headers are added. Everything here runs inside every signing and is inlined into it.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qev/http/http.h"
#include "qev/signer/v4/mask.h"
#include "qev/signer/v4/memo.h"
#include "qev/signer/v4/text.h"

namespace qev::signer::v4 {

class HeaderSlots {
 public:
  // Scan walks the header map once: every name is checked against `memo` (and judged when it
  // differs), and the signer's headers are found. Later calls read and change that map.
  [[gnu::always_inline]] void Scan(http::Header& header, SigningMemo& memo) {
    header_ = &header;
    found_ = {};
    auto& headers = header.values;
    HeaderName* place = memo.Reserve(headers.size());
    walked_.clear();
    for (auto& [raw_name, values] : headers) {
      const HeaderName& name = memo.Check(*place++, raw_name);
      walked_.emplace_back(&raw_name, &values);
      if (name.role != HeaderRole::kOther) found_[static_cast<size_t>(name.role)] = &values;
    }
    names_checked_ = true;
  }

  // Values: the values of one of the signer's headers, null when the request has none.
  [[gnu::always_inline]] std::vector<std::string>* Values(HeaderRole role) const {
    return found_[static_cast<size_t>(role)];
  }

  // Own: the values of one of the signer's headers, the header added when the request has
  // none.
  [[gnu::always_inline]] std::vector<std::string>& Own(HeaderRole role) {
    std::vector<std::string>*& found = found_[static_cast<size_t>(role)];
    if (!found) [[unlikely]] {
      found = &header_->values[Key(role)];
      names_checked_ = false;  // the map has a new name
    }
    return *found;
  }

  // Set gives one of the signer's headers the single value `value`, adding it when the
  // request has none; a single old value's storage is reused.
  [[gnu::always_inline]] void Set(HeaderRole role, std::string_view value) {
    std::vector<std::string>& v = Own(role);
    if (v.size() != 1) [[unlikely]] {
      v.resize(1);
    }
    if (v[0].size() == value.size()) [[likely]] {
      // A value of the same length (a new date, a new digest) is written over the old one.
      text::PutBytes(v[0].data(), value);
    } else {
      v[0].assign(value);
    }
  }

  // ForEach calls `f(raw_name, values, name)` for every header of the map in order, `name`
  // what `memo` knows of it; the names are those Scan checked unless a header was added
  // since, in which case they are checked again.
  template <class F>
  [[gnu::always_inline]] void ForEach(SigningMemo& memo, F&& f) {
    const auto& headers = header_->values;
    // The memo gets its size first, so that the names it holds stay in place while `f` and
    // the rest of the signing use them.
    HeaderName* place = memo.Reserve(headers.size());
    if (names_checked_) [[likely]] {
      // The map is as Scan found it.
      for (const auto& [raw_name, values] : std::span(walked_.data(), walked_.size())) {
        f(*raw_name, *values, *place++);
      }
    } else {
      for (const auto& [raw_name, values] : headers)
        f(raw_name, values, memo.Check(*place++, raw_name));
    }
  }

  // Clear forgets the map; the storage is kept for the next signing.
  [[gnu::always_inline]] void Clear() {
    header_ = nullptr;
    found_ = {};
    names_checked_ = false;
    walked_.clear();
  }

  // Key: the map key of one of the signer's headers, made once.
  static const std::string& Key(HeaderRole role) {
    static const std::string kKeys[kSignerHeaders] = {
        std::string(kAuthorizationHeader), std::string(kSecurityTokenKey),
        std::string(kContentSHAHeader), std::string(kDateHeader)};
    return kKeys[static_cast<size_t>(role)];
  }

 private:
  http::Header* header_ = nullptr;
  std::array<std::vector<std::string>*, kSignerHeaders> found_{};
  // names_checked_: the memo matches the map name by name, as found by Scan (`walked_` holds
  // the map's entries in order); a header added since then clears it.
  bool names_checked_ = false;
  std::vector<std::pair<const std::string*, std::vector<std::string>*>> walked_;
};

}  // namespace qev::signer::v4
