#include "log/log.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace logfacade {
namespace {

class RecordingLogger : public Logger {
 public:
  void Log(level::Level l, std::string_view message) override {
    records.emplace_back(l, std::string(message));
  }
  std::vector<std::pair<level::Level, std::string>> records;
};

TEST(GlobalLogger, InstalledLoggerGetsFormattedMessagesUntilRemoved) {
  auto rec = std::make_shared<RecordingLogger>();
  SetGlobalLogger(rec);
  Errorf("cleaning {} failed with error {}", "role", "denied");
  Debugf("attempt {}", 3);
  Warnf("plain");
  SetGlobalLogger(nullptr);
  Infof("after removal");
  ASSERT_EQ(rec->records.size(), 3u);
  EXPECT_EQ(rec->records[0], std::make_pair(level::Level::Error,
                                            std::string("cleaning role failed with error denied")));
  EXPECT_EQ(rec->records[1], std::make_pair(level::Level::Debug, std::string("attempt 3")));
  EXPECT_EQ(rec->records[2], std::make_pair(level::Level::Warn, std::string("plain")));
}

TEST(Level, EnabledFollowsOrderAndOff) {
  using level::Enabled;
  using level::Level;
  EXPECT_TRUE(Enabled(Level::Info, Level::Error));
  EXPECT_TRUE(Enabled(Level::Info, Level::Info));
  EXPECT_FALSE(Enabled(Level::Info, Level::Debug));
  EXPECT_FALSE(Enabled(Level::Off, Level::Fatal));
  EXPECT_EQ(level::Name(Level::Warn), "warn");
  EXPECT_EQ(level::Name(static_cast<Level>(42)), "");
}

}  // namespace
}  // namespace logfacade
