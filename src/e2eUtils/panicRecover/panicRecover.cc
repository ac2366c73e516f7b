/*
 * Turns an exception into text, reports it on three channels and ends the process, with the text
 * built once in FaultText so that standard error, the log and standard output agree.
 */
#include "e2eUtils/panicRecover/panicRecover.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "e2eUtils/logging/logging.h"
#include "errors/error.h"

namespace e2eUtils::panicRecover {

std::string FaultText(std::exception_ptr fault) {
  // Rethrowing gives the handlers a typed object to match; they are tried from top to bottom, so
  // the catch-all must stay last.
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const errors::Error& e) {
    return e.Text();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    // Building a std::string from a null pointer is undefined, so a thrown null C text gets the
    // fixed text instead.
    return s != nullptr ? std::string(s) : std::string(kUnknownPanic);
  } catch (...) {
    return kUnknownPanic;
  }
}

void ReportFault(std::exception_ptr fault) {
  const std::string text = FaultText(fault);
  std::cerr << fmt::format("Test case halted unexpectedly: {}\n", text) << std::flush;
  logging::StandardLogger().Errorf("Execution failed due to error: {}", text);
  std::cout << fmt::format("Execution failed due to error: {}\n", text) << std::flush;
}

void Recover() {
  std::exception_ptr fault = std::current_exception();
  // Outside a catch block there is no current exception: nothing is reported, yet the process
  // still ends with code 1.
  if (fault) ReportFault(fault);
  ExitProcess(1);
}

void ExitProcess(int code) {
  logging::Flush();
  std::cout.flush();
  std::cerr.flush();
  // A null argument flushes every open C output stream; std::_Exit is not required to do so.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace e2eUtils::panicRecover
