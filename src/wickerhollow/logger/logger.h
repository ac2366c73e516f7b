// Package logger of the Wickerhollow harness framework: its logger table. DefaultLogger is
// the suite's standard logger; the table of named loggers starts empty. Nothing in the
// suite reads either.
//
//   wickerhollow::logger::DefaultLogger().Info("framework ready");
#pragma once

#include <map>
#include <string>

#include "e2eUtils/logging/logging.h"

namespace wickerhollow::logger {

// DefaultLogger: the framework's default logger, the suite's standard logger.
e2eUtils::logging::Logger& DefaultLogger();

// Loggers: the framework's table of named loggers (empty).
const std::map<std::string, e2eUtils::logging::Logger*>& Loggers();

}  // namespace wickerhollow::logger
