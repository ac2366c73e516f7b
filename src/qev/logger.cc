#include "qev/logger.h"

#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace qev {

std::string LogValueText(const LogValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::get<errors::Error>(v).Text();
}

namespace {

// LineLogger: one line per call, "YYYY/MM/DD hh:mm:ss " then the values separated by blanks.
class LineLogger final : public Logger {
 public:
  explicit LineLogger(std::FILE* out) : out_(out) {}

  void Log(const std::vector<LogValue>& values) override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ",
                                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                   local.tm_hour, local.tm_min, local.tm_sec);
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) line += ' ';
      line += LogValueText(values[i]);
    }
    line += '\n';
    std::lock_guard lock(mu_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }

 private:
  std::mutex mu_;
  std::FILE* out_;
};

}  // namespace

std::shared_ptr<Logger> NewDefaultLogger() { return std::make_shared<LineLogger>(stdout); }

std::shared_ptr<Logger> NewLineLogger(std::FILE* out) { return std::make_shared<LineLogger>(out); }

}  // namespace qev
