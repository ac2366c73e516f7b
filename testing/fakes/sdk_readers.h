// StreamReader: a body source for tests that can neither seek nor tell its length, as a
// network stream; it counts the calls of Close.
#pragma once

#include <algorithm>
#include <string>
#include <utility>

#include "qev/http/http.h"

namespace testing_fakes {

class StreamReader : public qev::http::Reader {
 public:
  explicit StreamReader(std::string data) : data_(std::move(data)) {}
  std::expected<size_t, std::string> Read(char* buf, size_t n) override {
    size_t k = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  void Close() override { ++closed; }
  int closed = 0;

 private:
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace testing_fakes
