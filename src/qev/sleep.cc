#include "qev/sleep.h"

namespace qev {

errors::Error SleepWithContext(const ContextPtr& ctx, std::chrono::nanoseconds d) {
  const ContextPtr& c = ctx ? ctx : Context::Background();
  if (c->WaitFor(d)) return errors::New(c->Err());
  return {};
}

}  // namespace qev
