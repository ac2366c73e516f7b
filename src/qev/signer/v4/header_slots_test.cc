/*
 * Drives the header slots over a real header map and memo: Scan first, then look-ups, writes and
 * the walk. The slots hold pointers into the map, so a write through them must show in `h.values`,
 * and a pointer they return must be the address of the map's own entry. The two walks cover both
 * ways ForEach gets its names: kept from Scan while no header has been added, and checked again
 * afterwards.
 */
#include "qev/signer/v4/header_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qev/http/http.h"
#include "qev/signer/v4/memo.h"

namespace {

namespace v4 = qev::signer::v4;
using v4::HeaderRole;
using Values = std::vector<std::string>;

// Walk: the raw names ForEach gives, each with its lower-case name.
std::vector<std::string> Walk(v4::HeaderSlots& slots, v4::SigningMemo& memo) {
  std::vector<std::string> out;
  slots.ForEach(memo, [&](const std::string& raw, const Values& values, const v4::HeaderName& n) {
    // ForEach pairs headers with memo places by position, so a walk out of step with the memo
    // would show here as another header's name.
    EXPECT_EQ(n.raw, raw);
    out.push_back(raw + "=" + n.lower + ":" + std::to_string(values.size()));
  });
  return out;
}

TEST(HeaderSlots, FindsTheSignersHeadersByTheirExactNames) {
  qev::http::Header h;
  h.values["Accept"] = {"*/*"};
  h.values["Authorization"] = {"old"};
  h.values["X-Prv-Date"] = {"19990101T000000Z"};
  // Differs from the signer's name in case alone, so it gets no slot and Values gives null below,
  // yet the walk still lists it.
  h.values["x-prv-content-sha256"] = {"not the signer's"};
  v4::SigningMemo memo;
  v4::HeaderSlots slots;
  slots.Scan(h, memo);
  ASSERT_NE(slots.Values(HeaderRole::kAuthorization), nullptr);
  EXPECT_EQ(*slots.Values(HeaderRole::kAuthorization), Values{"old"});
  EXPECT_EQ(slots.Values(HeaderRole::kDate), &h.values["X-Prv-Date"]);
  EXPECT_EQ(slots.Values(HeaderRole::kContentSHA), nullptr);
  EXPECT_EQ(slots.Values(HeaderRole::kSecurityToken), nullptr);
  EXPECT_EQ(Walk(slots, memo),
            (std::vector<std::string>{"Accept=accept:1", "Authorization=authorization:1",
                                      "X-Prv-Date=x-prv-date:1",
                                      "x-prv-content-sha256=x-prv-content-sha256:1"}));
}

TEST(HeaderSlots, SetWritesOverAHeaderOrAddsIt) {
  qev::http::Header h;
  h.values["X-Prv-Date"] = {"19990101T000000Z", "second"};
  h.values["Zed"] = {"z"};
  v4::SigningMemo memo;
  v4::HeaderSlots slots;
  slots.Scan(h, memo);
  // Two old values shrink to one. The 16 characters of the new date then replace 16 old ones in
  // place.
  slots.Set(HeaderRole::kDate, "20150830T123600Z");
  EXPECT_EQ(h.values["X-Prv-Date"], Values{"20150830T123600Z"});
  const char* storage = h.values["X-Prv-Date"][0].data();
  // A value of the same length is written over the old one.
  slots.Set(HeaderRole::kDate, "20150830T123601Z");
  EXPECT_EQ(h.values["X-Prv-Date"], Values{"20150830T123601Z"});
  EXPECT_EQ(h.values["X-Prv-Date"][0].data(), storage);
  // 5 characters against 16 takes the other branch of Set, which assigns the string.
  slots.Set(HeaderRole::kDate, "short");
  EXPECT_EQ(h.values["X-Prv-Date"], Values{"short"});

  // Missing headers are added under their canonical names; the walk then sees them.
  slots.Set(HeaderRole::kSecurityToken, "tok");
  slots.Set(HeaderRole::kContentSHA, "digest");
  slots.Own(HeaderRole::kAuthorization).assign(1, "auth");
  EXPECT_EQ(h.values["X-Prv-Security-Token"], Values{"tok"});
  EXPECT_EQ(h.values["X-Prv-Content-Sha256"], Values{"digest"});
  EXPECT_EQ(h.values["Authorization"], Values{"auth"});
  EXPECT_EQ(slots.Values(HeaderRole::kSecurityToken), &h.values["X-Prv-Security-Token"]);
  // Scan saw two names and three were added, so this walk checks all five again and must give them
  // in map order.
  EXPECT_EQ(
      Walk(slots, memo),
      (std::vector<std::string>{
          "Authorization=authorization:1", "X-Prv-Content-Sha256=x-prv-content-sha256:1",
          "X-Prv-Date=x-prv-date:1", "X-Prv-Security-Token=x-prv-security-token:1", "Zed=zed:1"}));
  EXPECT_EQ(v4::HeaderSlots::Key(HeaderRole::kContentSHA), "X-Prv-Content-Sha256");

  // Clear also drops the map pointer, so Scan has to run again before the next ForEach.
  slots.Clear();
  EXPECT_EQ(slots.Values(HeaderRole::kDate), nullptr);
}

}  // namespace
