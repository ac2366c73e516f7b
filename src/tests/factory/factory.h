// Package factory: the table of the suite's test cases.
//
// The runner asks CreateTest for the test case named by the option "test"; names are matched
// exactly, letter case included, and any other name gives "specified test case was not
// found". RegisterTestCase adds a test case by name beside the built-in table; only test
// programs use it (the product registers nothing), typically from a static initialiser:
//
//   static const bool registered = (tests::factory::RegisterTestCase(
//       "fakePassed", [](auto& ctx) -> errors::Result<tests::testUtils::TestPtr> {
//         return std::make_shared<FakePassed>(ctx);
//       }), true);
//   auto test = tests::factory::CreateTest(ctx);   // ctx.CliArgs names the test case
#pragma once

#include <functional>
#include <string>

#include "errors/error.h"
#include "tests/testUtils/test.h"
#include "types/testExecutionContext/testExecutionContext.h"

namespace tests::factory {

// kTestCaseNotFound: the error of a name the table does not hold.
inline constexpr const char* kTestCaseNotFound = "specified test case was not found";
// kSuiteNotInitialized: the fault of a context without a command-line accessor.
inline constexpr const char* kSuiteNotInitialized =
    "Test suite has not been initialized, cannot continue with execution";

// TestConstructor: makes one test case on the run's context (which it may keep for its whole
// life) or says why it cannot.
using TestConstructor = std::function<errors::Result<testUtils::TestPtr>(
    types::testExecutionContext::TestCaseExecutionContext&)>;

// CreateTest: the test case named by GetTestCaseName of ctx.CliArgs. A constructor's error is
// returned unchanged; an unknown name gives kTestCaseNotFound. Faults (std::logic_error with
// kSuiteNotInitialized) when ctx.CliArgs is absent.
errors::Result<testUtils::TestPtr> CreateTest(
    types::testExecutionContext::TestCaseExecutionContext& ctx);

// RegisterTestCase: adds (or replaces) the test case `name` beside the built-in table; a
// built-in name keeps its built-in test case. Safe to call from static initialisers.
void RegisterTestCase(std::string name, TestConstructor make);

}  // namespace tests::factory
