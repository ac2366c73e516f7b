/*
 * Checks the text chosen for each kind of thrown value and the two console messages of
 * ReportFault. Faults are built with std::make_exception_ptr, so no test has to throw. The
 * functions that end the process are not called here, since they would end the test program too.
 */
#include "e2eUtils/panicRecover/panicRecover.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "errors/error.h"

namespace e2eUtils::panicRecover {
namespace {

// Matches none of the typed handlers, so it reaches the catch-all.
struct NotAnError {
  int code = 7;
};

TEST(FaultText, NamesEveryKindOfFault) {
  struct Case {
    const char* name;
    std::exception_ptr fault;
    std::string want;
  };
  // The literal in the "C text" row is stored as a const char*, which takes the pointer handler
  // and not the std::string one.
  const Case cases[] = {
      {"std exception", std::make_exception_ptr(std::runtime_error("Unsupported OS action called")),
       "Unsupported OS action called"},
      {"error value", std::make_exception_ptr(errors::New("boom")), "boom"},
      {"text", std::make_exception_ptr(std::string("a text")), "a text"},
      {"C text", std::make_exception_ptr("a C text"), "a C text"},
      {"other value", std::make_exception_ptr(NotAnError{}), "Unknown panic"},
      {"number", std::make_exception_ptr(42), "Unknown panic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FaultText(c.fault), c.want);
  }
}

TEST(ReportFault, WritesBothConsoleTexts) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ReportFault(std::make_exception_ptr(std::logic_error("bad call")));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  // Position 0 means that nothing may precede the message on standard error, while on standard
  // output it may stand anywhere.
  EXPECT_EQ(err.find("Test case halted unexpectedly: bad call\n"), 0u) << err;
  EXPECT_NE(out.find("Execution failed due to error: bad call\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace e2eUtils::panicRecover
