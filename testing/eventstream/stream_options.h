// The check that an operation's stream constructor (New<Operation>EventStream) takes options,
// shared by the service clients' tests.
//
//   testing::eventstream::ExpectConstructorAppliesOptions(
//       [](auto&&... o) { return zp::NewInvokeWithResponseStreamEventStream(o...); },
//       "InvokeWithResponseStreamEventStream");
#pragma once

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "service/support/eventstream.h"

namespace testing::eventstream {

// ExpectConstructorAppliesOptions: `make` calls each of two options with the new stream in
// order and gives a stream of `name` with no reader, which is safe to close twice and to read.
template <class Make>
void ExpectConstructorAppliesOptions(Make make, std::string_view name) {
  using Stream = ::service::support::EventStream;
  std::vector<int> order;
  auto stream = make(
      [&](Stream& s) {
        order.push_back(1);
        EXPECT_EQ(s.Reader(), nullptr);
      },
      [&](Stream&) { order.push_back(2); });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(stream->Spec().name, name);
  EXPECT_EQ(make()->Reader(), nullptr);
  EXPECT_FALSE(stream->Close());
  EXPECT_FALSE(stream->Close());
  EXPECT_EQ(stream->Events().Next(), nullptr);
  EXPECT_FALSE(stream->Err());
}

}  // namespace testing::eventstream
