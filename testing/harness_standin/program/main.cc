// harness_standin: the local harness stand-in as a program.
//
//   harness_standin --port-file F --context ctx.json --script script.json --record rec.jsonl
//                   [--port P] [--cancel-after N] [--secret S] [--unique-id U]
//                   [--sandbox DIR]
//
// It listens on 127.0.0.1 (port P, or a free one), writes the chosen port to F once it
// listens, and runs until SIGTERM or SIGINT. With --sandbox, device commands and copies run
// in a sandboxed local device in the folder DIR (the script then answers only host commands),
// and the device's architecture is this machine's unless the context names one.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <pthread.h>

#include "device_sandbox/sandbox.h"
#include "device_sandbox/sandbox_answerer.h"
#include "harness_standin/standin.h"
#include "internal/numbertext/numbertext.h"

namespace {

int Usage(const std::string& why) {
  std::cerr << "harness_standin: " << why << "\n"
            << "usage: harness_standin [--port P] [--port-file F] [--context F] [--script F]\n"
            << "                       [--record F] [--cancel-after N] [--secret S]\n"
            << "                       [--unique-id U] [--sandbox DIR]\n";
  return 2;
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// ParseInt: a decimal integer with an optional sign and nothing else.
bool ParseInt(const std::string& text, long long& out) {
  auto n = internal::numbertext::ParseInt(text);
  if (!n) return false;
  out = *n;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Block the stop signals in every thread; the main thread waits for them below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  harness_standin::Options opts;
  std::string port_file;
  std::string sandbox_dir;
  std::shared_ptr<harness_standin::CommandAnswerer> script;
  long long port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    if (auto eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return Usage("missing value for " + arg);
    }
    if (arg == "--port-file") {
      port_file = value;
    } else if (arg == "--port") {
      if (!ParseInt(value, port) || port < 0 || port > 65535) return Usage("bad --port");
    } else if (arg == "--context") {
      std::string text;
      if (!ReadFile(value, text)) return Usage("cannot read " + value);
      auto ctx = harness_standin::ParseContext(text);
      if (!ctx) return Usage(ctx.error().Text());
      opts.context = std::move(*ctx);
    } else if (arg == "--script") {
      std::string text;
      if (!ReadFile(value, text)) return Usage("cannot read " + value);
      auto parsed = harness_standin::ParseScript(text);
      if (!parsed) return Usage(parsed.error().Text());
      script = std::make_shared<harness_standin::ScriptedAnswerer>(std::move(*parsed));
    } else if (arg == "--record") {
      opts.record_path = value;
    } else if (arg == "--cancel-after") {
      long long n = 0;
      if (!ParseInt(value, n) || n < 0) return Usage("bad --cancel-after");
      opts.cancel_after = n;
    } else if (arg == "--secret") {
      opts.secret = value;
    } else if (arg == "--unique-id") {
      opts.unique_id = value;
    } else if (arg == "--sandbox") {
      if (value.empty()) return Usage("bad --sandbox");
      sandbox_dir = value;
    } else {
      return Usage("unknown option " + arg);
    }
  }

  opts.answerer = script;
  if (!sandbox_dir.empty()) {
    auto sandbox = device_sandbox::Sandbox::Create({.folder = sandbox_dir});
    if (!sandbox) {
      std::cerr << "harness_standin: " << sandbox.error().Text() << "\n";
      return 1;
    }
    std::cerr << "harness_standin: device commands run in the sandbox " << (*sandbox)->RootFolder()
              << "\n";
    opts.answerer = std::make_shared<device_sandbox::SandboxAnswerer>(std::move(*sandbox), script);
    opts.context.try_emplace(std::string(device_sandbox::kArchitectureContextPath),
                             "\"" + device_sandbox::MachineArchitecture() + "\"");
  }

  harness_standin::Standin standin(std::move(opts));
  auto bound = standin.Start(static_cast<int>(port));
  if (!bound) {
    std::cerr << "harness_standin: " << bound.error().Text() << "\n";
    return 1;
  }
  if (!port_file.empty()) {
    // Written under another name first, so that a reader never sees a partial file.
    std::string tmp = port_file + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << *bound << "\n";
      if (!out) {
        std::cerr << "harness_standin: cannot write " << tmp << "\n";
        return 1;
      }
    }
    if (std::rename(tmp.c_str(), port_file.c_str()) != 0) {
      std::cerr << "harness_standin: cannot write " << port_file << "\n";
      return 1;
    }
  }
  std::cerr << "harness_standin: listening on 127.0.0.1:" << *bound << "\n";

  int sig = 0;
  sigwait(&stop_signals, &sig);
  standin.Stop();
  std::cerr << "harness_standin: stopped after " << standin.Requests().size() << " requests\n";
  return 0;
}
