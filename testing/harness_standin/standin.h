// The local harness stand-in: a small HTTP server on 127.0.0.1 that speaks the XRB harness's
// local API the way the harness does, for tests and for running the executable on a machine
// without the harness.
//
// It checks the secret and the unique id in every body, records every request (path, status
// and the raw body bytes; in memory and, when a record file is named, as one JSON line per
// request), answers context queries from a map of JSON path texts to JSON values, takes
// results, reports cancellation after a given number of polls, holds poll answers back as a
// slow harness does (for a while, or until it stops), and hands device and host commands to
// a CommandAnswerer (a script of expected commands with canned outputs here, or the
// sandboxed local device of device_sandbox/sandbox_answerer.h).
//
//   harness_standin::Options opts;
//   opts.secret = "sk";
//   opts.unique_id = "run-1";
//   opts.context["userData"] = R"({"dutTestResourceDirectory":"/tmp/x"})";
//   harness_standin::Standin standin(std::move(opts));
//   auto port = standin.Start();                 // Result<int>: the port chosen on 127.0.0.1
//   ... run the client against *port ...
//   standin.Requests();                          // what arrived, in the order answered
//   standin.Stop();
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "errors/error.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace harness_standin {

// DeviceRequest: one device or host command as the harness received it.
struct DeviceRequest {
  // operation: "executeOnDevice", "copyToDevice", "readFromDevice" or "executeOnHost".
  std::string operation;
  // command: the text a script matches: the command line (executeOnDevice), the read command
  // (readFromDevice), the target path (copyToDevice), or cmd and args joined by blanks
  // (executeOnHost).
  std::string command;
  std::string device_name;
  std::map<std::string, std::string> env_vars;
  int64_t timeout_ns = 0;
  std::string stdin_bytes;  // decoded
  std::string source_path, target_path;
  bool use_sudo = false;
  std::string host_cmd;
  std::vector<std::string> host_args;
  std::string std_out_file, std_err_file;
};

// DeviceAnswer: what the harness answers to a command. `status` outside 200-299 sends only
// `error_message`; `no_data` leaves "data" out of a success answer.
struct DeviceAnswer {
  int status = 200;
  std::string error_message;
  bool no_data = false;
  std::string stdout_bytes, stderr_bytes;  // executeOnDevice
  int64_t exit_code = 0;                   // executeOnDevice, executeOnHost
  bool timed_out = false;                  // executeOnDevice, executeOnHost
  std::string bytes;                       // readFromDevice
  bool eof = false;                        // readFromDevice
  std::string std_out_file, std_err_file;  // executeOnHost
};

// CommandAnswerer: answers device and host commands; nothing means the command was not
// expected (the stand-in then answers an error and records it as unexpected). Called from
// the server's threads, one call at a time.
class CommandAnswerer {
 public:
  virtual ~CommandAnswerer() = default;
  virtual std::optional<DeviceAnswer> Answer(const DeviceRequest& request) = 0;
};

// ScriptEntry: one expected command with its canned answer.
struct ScriptEntry {
  std::string operation = "executeOnDevice";
  std::string command;         // exact match of DeviceRequest::command ...
  std::string command_prefix;  // ... or, when not empty, a prefix match
  bool repeat = false;         // answers any number of times; otherwise once
  DeviceAnswer answer;
};

// ScriptedAnswerer: answers from a script; each command takes the first entry not yet used
// that matches it.
class ScriptedAnswerer : public CommandAnswerer {
 public:
  explicit ScriptedAnswerer(std::vector<ScriptEntry> entries);
  std::optional<DeviceAnswer> Answer(const DeviceRequest& request) override;
  // Unused: the entries (without repeat) that no command has taken yet.
  std::vector<ScriptEntry> Unused() const;

 private:
  mutable std::mutex mu_;
  std::vector<ScriptEntry> entries_;
  std::vector<bool> used_;
};

// ParseScript: a script from its JSON text: an array of entries, or an object with the array
// under "commands". Entry keys: "operation" (default "executeOnDevice"), "command",
// "commandPrefix", "repeat", "status", "errorMessage", "noData", "stdout", "stderr",
// "exitCode", "timedOut", "bytes", "eof", "stdOutFile", "stdErrFile".
errors::Result<std::vector<ScriptEntry>> ParseScript(std::string_view json);

// ParseContext: a context from its JSON text, an object mapping JSON path texts to values;
// the result maps each path to the compact JSON text of its value.
errors::Result<std::map<std::string, std::string>> ParseContext(std::string_view json);

// Options: how the stand-in behaves.
struct Options {
  std::string secret;
  std::string unique_id;
  std::map<std::string, std::string> context;  // JSON path text -> JSON text of the value
  std::shared_ptr<CommandAnswerer> answerer;    // none: every command is unexpected
  std::optional<int64_t> cancel_after;          // polls answered "not cancelled" before
                                                // cancellation is reported; none: never
  std::string record_path;                      // "" : record in memory only
  // A harness slow to answer: the first `hold_polls` polls are held back `hold_for` each
  // (none: until Stop) before they are answered; Stop answers every held poll at once.
  int64_t hold_polls = 0;
  std::optional<std::chrono::milliseconds> hold_for;
};

// RecordedRequest: one request as it arrived.
struct RecordedRequest {
  std::string path;
  std::string body;  // the raw bytes
  int status = 0;    // the status answered
  bool unexpected = false;
  std::chrono::steady_clock::time_point arrived;  // when the request had arrived whole
};

// Standin: the server.
class Standin {
 public:
  explicit Standin(Options options);
  ~Standin();
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  // Start listens on 127.0.0.1:`port` (0: a free port) and returns the port.
  errors::Result<int> Start(int port = 0);
  // Stop ends the server; it is called by the destructor too.
  void Stop();

  std::vector<RecordedRequest> Requests() const;
  // Results: the "testResult" JSON texts of the accepted SendResult requests.
  std::vector<std::string> Results() const;
  int64_t Polls() const { return polls_.load(); }
  // HeldPolls: the polls being held back now (Options::hold_polls).
  int64_t HeldPolls() const { return held_.load(); }
  // Cancel: every later poll reports the run as cancelled, whatever `cancel_after` says.
  void Cancel() { cancelled_.store(true); }

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  void Record(RecordedRequest r);
  // HoldPoll: holds a poll's answer back as the options say, or until Stop.
  void HoldPoll();

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> results_;
  std::atomic<int64_t> polls_{0};
  std::atomic<bool> cancelled_{false};
  std::atomic<int64_t> held_{0};
  std::mutex hold_mu_;
  std::condition_variable hold_cv_;
  bool releasing_ = false;  // Stop answers the held polls
  std::FILE* record_ = nullptr;
};

}  // namespace harness_standin
