// Box: a value-semantic, nullable holder for a record that holds its own kind (directly or
// through other records). It behaves like std::optional<T> (has_value, *, ->, emplace, reset)
// but keeps the value on the heap, so that T may be incomplete where the Box is declared.
// Copying a Box copies the value; moving it moves the pointer.
//
//   struct Node { std::optional<std::string> Name; qev::shape::Box<Node> Next; ... };
//   node.Next.emplace().Name = "child";
#pragma once

#include <memory>
#include <utility>

namespace qev::shape {

template <class T>
class Box {
 public:
  using value_type = T;

  Box() = default;
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  Box& operator=(T value) {
    p_ = std::make_unique<T>(std::move(value));
    return *this;
  }
  ~Box() = default;

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T& value() { return *p_; }
  const T& value() const { return *p_; }
  // emplace: the Box now holds a fresh T (replacing any value); returns it.
  T& emplace() {
    p_ = std::make_unique<T>();
    return *p_;
  }
  void reset() { p_.reset(); }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace qev::shape
