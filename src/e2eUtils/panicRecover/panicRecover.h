// Package panicRecover: what the entry point does when the main flow faults, and the one way
// the process ends.
//
// A fault is a C++ exception that only a wrong call can cause (an operation the device's
// system does not support, a test table used before the suite is set up). The entry point
// catches every exception of the main flow and hands it to Recover, which reports it and
// ends the process with exit code 1:
//
//   int main() {
//     try {
//       RunEverything();
//     } catch (...) {
//       e2eUtils::panicRecover::Recover();   // never returns
//     }
//   }
//
// ExitProcess ends the process without running static destructors, so that background tasks
// (the signal watcher, the cancellation poller, the registry's monitor task) never meet
// loggers or tables that are being torn down.
#pragma once

#include <exception>
#include <string>

namespace e2eUtils::panicRecover {

// kUnknownPanic: the text of a fault whose value is neither an error nor a text.
inline constexpr const char* kUnknownPanic = "Unknown panic";

// FaultText: the text of a caught fault: an std::exception's what(), a thrown errors::Error's
// text, a thrown text as it is, "Unknown panic" for anything else. `fault` must not be null.
std::string FaultText(std::exception_ptr fault);

// Recover: reports the exception being handled and ends the process with exit code 1. It
// writes "Test case halted unexpectedly: <text>\n" to standard error, logs
// "Execution failed due to error: <text>" at error level and writes the same text with a line
// feed to standard output. Call it only inside a catch block.
[[noreturn]] void Recover();

// ReportFault: Recover's three messages for `fault`, without ending the process.
void ReportFault(std::exception_ptr fault);

// ExitProcess: flushes the loggers and the standard streams and ends the process with `code`
// at once; static destructors and exit handlers do not run.
[[noreturn]] void ExitProcess(int code);

}  // namespace e2eUtils::panicRecover
