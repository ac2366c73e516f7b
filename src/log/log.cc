#include "log/log.h"

#include <mutex>

namespace logfacade {
namespace {

struct GlobalSlot {
  std::mutex mu;
  std::shared_ptr<Logger> logger;
};

GlobalSlot& Slot() {
  static GlobalSlot* const slot = new GlobalSlot();  // never destroyed: used until exit
  return *slot;
}

}  // namespace

void SetGlobalLogger(std::shared_ptr<Logger> logger) {
  GlobalSlot& s = Slot();
  std::lock_guard lock(s.mu);
  s.logger = std::move(logger);
}

std::shared_ptr<Logger> GlobalLogger() {
  GlobalSlot& s = Slot();
  std::lock_guard lock(s.mu);
  return s.logger;
}

}  // namespace logfacade
