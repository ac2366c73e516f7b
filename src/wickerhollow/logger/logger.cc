#include "wickerhollow/logger/logger.h"

namespace wickerhollow::logger {

e2eUtils::logging::Logger& DefaultLogger() { return e2eUtils::logging::StandardLogger(); }

const std::map<std::string, e2eUtils::logging::Logger*>& Loggers() {
  static const auto* const loggers = new std::map<std::string, e2eUtils::logging::Logger*>();
  return *loggers;
}

}  // namespace wickerhollow::logger
