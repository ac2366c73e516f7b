#include "models/cliArgs/cliArgs.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace models::cliArgs {

std::string Usage(std::string_view program_path) {
  // Options in name order (by bytes): "test" < "test-artifacts-path" < "testGroup".
  static constexpr std::array<std::pair<const char*, const char*>, 3> kOptions = {{
      {kTestOption, "flag to pass test in"},
      {kTestArtifactsPathOption, "flag to pass the test artifacts path"},
      {kTestGroupOption, "flag to pass testGroup in"},
  }};
  std::string out = fmt::format("Usage of {}:\n", program_path);
  for (const auto& [name, help] : kOptions) {
    out += fmt::format("  -{} string\n    \t{}\n", name, help);
  }
  return out;
}

ParseOutcome CliArgs::parseArgs(std::span<const std::string> args, std::ostream& out,
                                std::ostream& err) {
  const std::string program = args.empty() ? std::string() : args[0];
  struct Option {
    std::string_view name;
    std::string* field;
  };
  std::string test_group = testGroupName_;
  std::string test_case = testCaseName_;
  std::string artifacts = testArtifactsPath_;
  const std::array<Option, 3> options = {{
      {kTestGroupOption, &test_group},
      {kTestOption, &test_case},
      {kTestArtifactsPathOption, &artifacts},
  }};

  auto fail = [&](std::string message) {
    err << message << "\n" << Usage(program);
    err.flush();
    return ParseOutcome{ParseStatus::kError, 2, std::move(message)};
  };

  size_t i = 1;
  while (i < args.size()) {
    std::string_view arg = args[i];
    // A bare "-" or anything without a leading dash ends the options.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(fmt::format("bad flag syntax: {}", arg));
    }
    ++i;
    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    auto it = std::find_if(options.begin(), options.end(),
                           [&](const Option& o) { return o.name == name; });
    if (it == options.end()) {
      if (name == "help" || name == "h") {
        out << Usage(program);
        out.flush();
        return ParseOutcome{ParseStatus::kHelp, 0, ""};
      }
      return fail(fmt::format("flag provided but not defined: -{}", name));
    }
    if (!value) {
      if (i >= args.size()) return fail(fmt::format("flag needs an argument: -{}", name));
      value = std::string_view(args[i]);
      ++i;
    }
    *it->field = std::string(*value);
  }

  testGroupName_ = std::move(test_group);
  testCaseName_ = std::move(test_case);
  testArtifactsPath_ = std::move(artifacts);
  return ParseOutcome{};
}

ParseOutcome CliArgs::parseArgs(std::span<const std::string> args) {
  return parseArgs(args, std::cout, std::cerr);
}

}  // namespace models::cliArgs
