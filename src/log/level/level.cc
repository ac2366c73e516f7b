#include "log/level/level.h"

namespace logfacade::level {

std::string_view Name(Level level) {
  switch (level) {
    case Level::Off: return "off";
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
  }
  return "";
}

}  // namespace logfacade::level
