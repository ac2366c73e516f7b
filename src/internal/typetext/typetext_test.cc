#include "internal/typetext/typetext.h"

#include <gtest/gtest.h>

#include <memory>

namespace outer::inner {
struct Base {
  virtual ~Base() = default;
};
struct Derived : Base {};
struct Plain {};
}  // namespace outer::inner

namespace {

TEST(TypeText, NamesTheDynamicTypeWithItsNamespaces) {
  std::unique_ptr<outer::inner::Base> held = std::make_unique<outer::inner::Derived>();
  EXPECT_EQ(internal::typetext::NameOf(*held), "outer::inner::Derived");
  EXPECT_EQ(internal::typetext::NameOf(outer::inner::Plain{}), "outer::inner::Plain");
  EXPECT_EQ(internal::typetext::Name(typeid(int)), "int");
}

}  // namespace
