// Package cliArgs: the command line with which the harness starts the executable.
//
// Three text options, each written with one or two leading dashes and its value either as
// the next argument or after "=" ("-testGroup g", "--test=javaVersion"); the last occurrence
// of an option wins, and parsing stops at the first argument that is not an option or after
// "--". The parser never ends the process: it reports what it found and the caller acts.
//
//   models::cliArgs::CliArgs args;
//   auto outcome = args.parseArgs(std::vector<std::string>(argv, argv + argc));
//   if (outcome.status != models::cliArgs::ParseStatus::kParsed) std::exit(outcome.exit_code);
//   std::string test = args.GetTestCaseName();
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace models::cliArgs {

// CliArgsI: read access to the parsed command line.
class CliArgsI {
 public:
  virtual ~CliArgsI() = default;
  // GetTestCaseArtifactsPath: the value of the option "test-artifacts-path".
  virtual std::string GetTestCaseArtifactsPath() const = 0;
  // GetTestCaseName: the value of the option "test".
  virtual std::string GetTestCaseName() const = 0;
  // GetTestGroupName: the value of the option "testGroup".
  virtual std::string GetTestGroupName() const = 0;
};

// ParseStatus: what parseArgs found.
enum class ParseStatus {
  kParsed,  // the options were read; the run goes on
  kHelp,    // help was asked for; the usage was written; the caller exits with 0
  kError,   // the command line is unusable; message and usage were written; exit with 2
};

// ParseOutcome: the result of parseArgs that the entry point acts on.
struct ParseOutcome {
  ParseStatus status = ParseStatus::kParsed;
  // exit_code: the process's exit code for kHelp (0) and kError (2); 0 for kParsed.
  int exit_code = 0;
  // message: for kError the failure's text ("flag provided but not defined: -x"), else "".
  std::string message;
};

// Option names and help texts.
inline constexpr const char* kTestGroupOption = "testGroup";
inline constexpr const char* kTestOption = "test";
inline constexpr const char* kTestArtifactsPathOption = "test-artifacts-path";

// CliArgs: the parsed command line, filled once by parseArgs and read-only afterwards.
class CliArgs : public CliArgsI {
 public:
  CliArgs() = default;

  // parseArgs reads `args` (args[0] is the program's path, as in argv) into this record.
  // A help request writes the usage to `out`; a parse failure writes its message and the
  // usage to `err`. Only a successful parse changes the record.
  ParseOutcome parseArgs(std::span<const std::string> args, std::ostream& out,
                         std::ostream& err);
  // parseArgs with the process's standard output and standard error.
  ParseOutcome parseArgs(std::span<const std::string> args);

  std::string GetTestCaseArtifactsPath() const override { return testArtifactsPath_; }
  std::string GetTestCaseName() const override { return testCaseName_; }
  std::string GetTestGroupName() const override { return testGroupName_; }

 private:
  std::string testGroupName_;
  std::string testCaseName_;
  std::string testArtifactsPath_;
};

// Usage: the usage text for the program at `program_path`: "Usage of <path>:" and, for
// every option in name order, "  -<name> string" and "    \t<help text>".
std::string Usage(std::string_view program_path);

}  // namespace models::cliArgs
