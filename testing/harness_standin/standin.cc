/*
 * Serves the harness's local API over httplib, so that a client can be run against canned or
 * sandboxed commands. Start binds the port and runs the server on its own thread; each request
 * then goes through Handle, which checks it, picks an answer by path and passes it to one reply
 * step that also records it. Device and host commands become a DeviceRequest, go to the
 * CommandAnswerer and come back as a DeviceAnswer turned into JSON. mu_ guards the recorded
 * requests, results and record file; hold_mu_ guards only the release of held polls. Stop frees
 * held polls before it joins the server thread.
 */
#include "harness_standin/standin.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>
#include <simdjson.h>

namespace harness_standin {
namespace {

namespace dom = simdjson::dom;

// ---- small JSON and base64 helpers, independent of the client under test ---------------

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string B64(std::string_view in) {
  static constexpr char kA[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  auto b = [&](size_t k) -> unsigned { return static_cast<unsigned char>(in[k]); };
  // Written as i + 2 < size, since size - 2 would wrap around for inputs shorter than two bytes.
  // The one or two bytes left over get padding: "Hi" gives "SGk=".
  for (; i + 2 < in.size(); i += 3) {
    unsigned n = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += {kA[n >> 18 & 63], kA[n >> 12 & 63], kA[n >> 6 & 63], kA[n & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned n = b(i) << 16;
    out += {kA[n >> 18 & 63], kA[n >> 12 & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned n = b(i) << 16 | b(i + 1) << 8;
    out += {kA[n >> 18 & 63], kA[n >> 12 & 63], kA[n >> 6 & 63], '='};
  }
  return out;
}

// Strict decoding: the length must be a multiple of four and '=' may stand only in the last two
// places of the last group, so "SG=k" is refused. Empty input gives an empty string, not nullopt.
std::optional<std::string> UnB64(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  auto v = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::string out;
  for (size_t i = 0; i < in.size(); i += 4) {
    int q[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      if (in[i + k] == '=' && i + 4 == in.size() && k >= 2) {
        q[k] = 0;
        ++pad;
      } else if (pad > 0 || (q[k] = v(in[i + k])) < 0) {
        return std::nullopt;
      }
    }
    // The four 6-bit values form 24 bits, and each '=' drops one byte from the end. "SGk=" has the
    // values 18, 6, 36 and 0, so n is 0x486900; with one pad, 0x48 and 0x69 are written.
    unsigned n = unsigned(q[0]) << 18 | unsigned(q[1]) << 12 | unsigned(q[2]) << 6 | unsigned(q[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>(n >> 8 & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

// A missing key, a value that is not a string and an el that is not an object all give "", so
// callers can't tell these from an empty string. The copy is needed because the view points into
// the parser's memory.
std::string Str(dom::element el, std::string_view key) {
  std::string_view sv;
  if (el[key].get(sv) == simdjson::SUCCESS) return std::string(sv);
  return {};
}

bool Bool(dom::element el, std::string_view key) {
  bool b = false;
  if (el[key].get(b) != simdjson::SUCCESS) return false;
  return b;
}

int64_t Int(dom::element el, std::string_view key, int64_t def = 0) {
  int64_t i = def;
  if (el[key].get(i) != simdjson::SUCCESS) return def;
  return i;
}

// Values that are not strings are skipped, and for a repeated key the first string value stays, as
// emplace does not overwrite.
std::map<std::string, std::string> StrMap(dom::element el, std::string_view key) {
  std::map<std::string, std::string> out;
  dom::object obj;
  if (el[key].get(obj) != simdjson::SUCCESS) return out;
  for (auto m : obj) {
    std::string_view sv;
    if (m.value.get(sv) == simdjson::SUCCESS) out.emplace(std::string(m.key), std::string(sv));
  }
  return out;
}

// `data` must already be JSON text, since it is inserted as it stands; the message is quoted here.
// nullopt leaves the "data" key out altogether.
std::string Answer(std::string_view error_message, std::optional<std::string> data) {
  std::string out = "{\"errorMessage\":" + Quote(error_message);
  if (data) out += ",\"data\":" + *data;
  out += "}";
  return out;
}

// Output bytes travel as base64, so any byte fits into the JSON text, while file names are quoted
// as plain strings. The doubled braces are fmt's escape for literal ones.
std::string DataFor(const std::string& op, const DeviceAnswer& a) {
  if (op == "executeOnDevice") {
    return fmt::format(R"({{"stdout":"{}","stderr":"{}","exitCode":{},"timedOut":{}}})",
                       B64(a.stdout_bytes), B64(a.stderr_bytes), a.exit_code, a.timed_out);
  }
  if (op == "executeOnHost") {
    return fmt::format(R"({{"exitCode":{},"timedOut":{},"stdOutFile":{},"stdErrFile":{}}})",
                       a.exit_code, a.timed_out, Quote(a.std_out_file), Quote(a.std_err_file));
  }
  if (op == "readFromDevice") {
    return fmt::format(R"({{"bytes":"{}","eof":{}}})", B64(a.bytes), a.eof);
  }
  return "{}";
}

// Handle looks up by path, ParseScript searches by operation. An entry added here also needs its
// path in kPaths in Handle, and its own branches in ReadDeviceRequest and DataFor if it has
// fields.
const std::map<std::string, std::string, std::less<>> kDevicePaths = {
    {"/executeOnDevice/v1", "executeOnDevice"},
    {"/copyToDevice/v1", "copyToDevice"},
    {"/readFromDevice/v1", "readFromDevice"},
    {"/executeOnHost/v1", "executeOnHost"},
};

DeviceRequest ReadDeviceRequest(const std::string& op, dom::element body) {
  DeviceRequest r;
  r.operation = op;
  r.device_name = Str(body, "deviceName");
  dom::element cmd;
  // Only executeOnDevice and executeOnHost use "command" as an object; for readFromDevice it is a
  // plain string, read below. Without an object the command fields keep their defaults.
  bool has_cmd = body["command"].get(cmd) == simdjson::SUCCESS && cmd.is_object();
  if (op == "executeOnDevice") {
    if (has_cmd) {
      r.command = Str(cmd, "commandLine");
      r.env_vars = StrMap(cmd, "envVars");
      r.timeout_ns = Int(cmd, "timeout");
    }
    // Standard input that is not valid base64 is treated as empty, and the request is still
    // answered.
    if (auto in = UnB64(Str(body, "stdin"))) r.stdin_bytes = std::move(*in);
  } else if (op == "copyToDevice") {
    r.source_path = Str(body, "sourcePath");
    r.target_path = Str(body, "targetPath");
    r.use_sudo = Bool(body, "useSudo");
    r.command = r.target_path;
  } else if (op == "readFromDevice") {
    r.command = Str(body, "command");
  } else if (op == "executeOnHost") {
    if (has_cmd) {
      r.host_cmd = Str(cmd, "cmd");
      r.env_vars = StrMap(cmd, "envVars");
      r.timeout_ns = Int(cmd, "timeout");
      dom::array args;
      if (cmd["args"].get(args) == simdjson::SUCCESS) {
        for (dom::element a : args) {
          std::string_view sv;
          if (a.get(sv) == simdjson::SUCCESS) r.host_args.emplace_back(sv);
        }
      }
    }
    r.std_out_file = Str(body, "stdOutFile");
    r.std_err_file = Str(body, "stdErrFile");
    r.command = r.host_cmd;
    // Cmd "ls" with args "-l" and "/tmp" is matched as "ls -l /tmp". Blanks are not escaped, so
    // one argument "a b" gives the same text as two arguments "a" and "b".
    for (const std::string& a : r.host_args) r.command += " " + a;
  }
  return r;
}

}  // namespace

// ---- script and context files ----------------------------------------------------------

ScriptedAnswerer::ScriptedAnswerer(std::vector<ScriptEntry> entries)
    : entries_(std::move(entries)), used_(entries_.size(), false) {}

// used_ runs parallel to entries_, and the lock covers both search and marking, so two requests
// can't take the same entry. With two entries for "ls", the first call gets the first answer, the
// second call the second, and a third gets nullopt. A repeat entry stays available and so hides
// later entries that match the same command.
std::optional<DeviceAnswer> ScriptedAnswerer::Answer(const DeviceRequest& request) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const ScriptEntry& e = entries_[i];
    if (used_[i] || e.operation != request.operation) continue;
    // A non-empty prefix makes the entry's `command` irrelevant. An entry with neither matches
    // only an empty command.
    bool match = e.command_prefix.empty() ? e.command == request.command
                                          : request.command.starts_with(e.command_prefix);
    if (!match) continue;
    if (!e.repeat) used_[i] = true;
    return e.answer;
  }
  return std::nullopt;
}

std::vector<ScriptEntry> ScriptedAnswerer::Unused() const {
  std::lock_guard lock(mu_);
  std::vector<ScriptEntry> out;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!used_[i] && !entries_[i].repeat) out.push_back(entries_[i]);
  }
  return out;
}

errors::Result<std::vector<ScriptEntry>> ParseScript(std::string_view json) {
  dom::parser parser;
  dom::element doc;
  // The `true` lets simdjson copy the text into a padded buffer, as a string_view promises no
  // readable bytes past its end. The elements belong to `parser`, so everything returned is copied
  // out of them.
  if (auto err = parser.parse(json.data(), json.size(), true).get(doc)) {
    return errors::Unexpected(errors::Errorf("script: {}", simdjson::error_message(err)));
  }
  dom::array list;
  bool is_list = doc.is_object() ? doc["commands"].get(list) == simdjson::SUCCESS
                                 : doc.get(list) == simdjson::SUCCESS;
  if (!is_list) {
    return errors::Unexpected(errors::New("script: want an array or {\"commands\": [...]}"));
  }
  std::vector<ScriptEntry> out;
  for (dom::element e : list) {
    if (!e.is_object()) return errors::Unexpected(errors::New("script: every entry is an object"));
    ScriptEntry s;
    if (std::string op = Str(e, "operation"); !op.empty()) s.operation = op;
    // The map is keyed by path, so its values are searched. Refusing an unknown operation here
    // reports a misspelling at load time; otherwise the entry would never match.
    if (kDevicePaths.end() == std::find_if(kDevicePaths.begin(), kDevicePaths.end(),
                                           [&](auto& p) { return p.second == s.operation; })) {
      return errors::Unexpected(errors::Errorf("script: unknown operation \"{}\"", s.operation));
    }
    s.command = Str(e, "command");
    s.command_prefix = Str(e, "commandPrefix");
    s.repeat = Bool(e, "repeat");
    s.answer.status = static_cast<int>(Int(e, "status", 200));
    s.answer.error_message = Str(e, "errorMessage");
    s.answer.no_data = Bool(e, "noData");
    s.answer.stdout_bytes = Str(e, "stdout");
    s.answer.stderr_bytes = Str(e, "stderr");
    s.answer.exit_code = Int(e, "exitCode");
    s.answer.timed_out = Bool(e, "timedOut");
    s.answer.bytes = Str(e, "bytes");
    s.answer.eof = Bool(e, "eof");
    s.answer.std_out_file = Str(e, "stdOutFile");
    s.answer.std_err_file = Str(e, "stdErrFile");
    out.push_back(std::move(s));
  }
  return out;
}

errors::Result<std::map<std::string, std::string>> ParseContext(std::string_view json) {
  dom::parser parser;
  dom::element doc;
  if (auto err = parser.parse(json.data(), json.size(), true).get(doc)) {
    return errors::Unexpected(errors::Errorf("context: {}", simdjson::error_message(err)));
  }
  dom::object obj;
  if (doc.get(obj) != simdjson::SUCCESS) {
    return errors::Unexpected(errors::New("context: want an object of JSON paths"));
  }
  std::map<std::string, std::string> out;
  // Values stay JSON text, so a string keeps its quotes. For a repeated path the last value wins.
  for (auto m : obj) out.insert_or_assign(std::string(m.key), simdjson::minify(m.value));
  return out;
}

// ---- the server ------------------------------------------------------------------------

Standin::Standin(Options options) : options_(std::move(options)) {}

Standin::~Standin() { Stop(); }

// Start works again after Stop, which clears server_; the recorded requests, results and poll
// count carry on from the earlier run.
errors::Result<int> Standin::Start(int port) {
  if (server_) return errors::Unexpected(errors::New("stand-in already started"));
  if (!options_.record_path.empty()) {
    // Append mode keeps the lines that are already in the file.
    record_ = std::fopen(options_.record_path.c_str(), "a");
    if (record_ == nullptr) {
      return errors::Unexpected(
          errors::Errorf("cannot open record file \"{}\"", options_.record_path));
    }
  }
  {
    std::lock_guard lock(hold_mu_);
    releasing_ = false;
  }
  server_ = std::make_unique<httplib::Server>();
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  // The patterns match every path, so that wrong paths and methods reach Handle and are recorded
  // too, instead of being answered by httplib itself.
  server_->Post(".*", handler);
  server_->Get(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                        : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    server_.reset();
    return errors::Unexpected(errors::Errorf("cannot listen on 127.0.0.1:{}", port));
  }
  // The wait that follows matters: httplib's stop() acts only on a running server, so a Stop right
  // after Start could otherwise join a thread that never ends.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return bound;
}

void Standin::Stop() {
  // A held poll keeps a server thread, which stopping the server waits for.
  {
    // The flag is set under the waiters' mutex, so a poll can't test it, miss the notification and
    // then sleep on.
    std::lock_guard lock(hold_mu_);
    releasing_ = true;
  }
  hold_cv_.notify_all();
  if (server_) {
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }
  // By now the server thread has been joined, so no handler can still be writing to the record
  // file.
  std::lock_guard lock(mu_);
  if (record_ != nullptr) {
    std::fclose(record_);
    record_ = nullptr;
  }
}

std::vector<RecordedRequest> Standin::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::string> Standin::Results() const {
  std::lock_guard lock(mu_);
  return results_;
}

// Each line is written and flushed under the lock, so lines don't mix and another process can read
// them while the server runs. The body is quoted as a string, which works even when it is not
// valid JSON.
void Standin::Record(RecordedRequest r) {
  std::lock_guard lock(mu_);
  if (record_ != nullptr) {
    std::string line = fmt::format("{{\"path\":{},\"status\":{},\"unexpected\":{},\"body\":{}}}\n",
                                   Quote(r.path), r.status, r.unexpected, Quote(r.body));
    std::fwrite(line.data(), 1, line.size(), record_);
    std::fflush(record_);
  }
  requests_.push_back(std::move(r));
}

void Standin::HoldPoll() {
  held_.fetch_add(1);
  {
    std::unique_lock lock(hold_mu_);
    auto released = [this] { return releasing_; };
    // The predicate is tested before sleeping, so a poll that arrives after Stop has begun is not
    // held, and a spurious wakeup doesn't end the hold.
    if (options_.hold_for) {
      hold_cv_.wait_for(lock, *options_.hold_for, released);
    } else {
      hold_cv_.wait(lock, released);
    }
  }
  held_.fetch_sub(1);
}

void Standin::Handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec{req.path, req.body, 200, false, std::chrono::steady_clock::now()};
  auto reply = [&](int status, std::string_view message, std::optional<std::string> data) {
    rec.status = status;
    res.status = status;
    res.set_content(Answer(message, std::move(data)), "application/json");
    // Each connection carries one exchange, so that stopping never waits on an idle
    // keep-alive connection of a client's pool.
    res.set_header("Connection", "close");
    // httplib sends the response after the handler returns, so a client that has its answer will
    // find the request in Requests(). rec is moved away here, so each request must call reply just
    // once.
    Record(std::move(rec));
  };

  static const std::set<std::string, std::less<>> kPaths = {
      "/copyToDevice/v1",    "/executeOnDevice/v1",      "/executeOnHost/v1",
      "/getContextValue/v1", "/pollForNotifications/v1", "/readFromDevice/v1",
      "/sendResult/v1"};
  if (!kPaths.contains(req.path)) return reply(404, "404 page not found", std::nullopt);
  if (req.method != "POST") return reply(405, "method not allowed", std::nullopt);
  // An exact comparison: "application/json; charset=utf-8" is answered with 415.
  if (req.get_header_value("Content-Type") != "application/json") {
    return reply(415, "content type must be application/json", std::nullopt);
  }

  dom::parser parser;
  dom::element body;
  if (parser.parse(req.body.data(), req.body.size(), true).get(body) != simdjson::SUCCESS ||
      !body.is_object()) {
    return reply(400, "request body is not a JSON object", std::nullopt);
  }
  std::string_view secret, unique_id;
  if (body["secret"].get(secret) != simdjson::SUCCESS || secret != options_.secret ||
      body["uniqueId"].get(unique_id) != simdjson::SUCCESS || unique_id != options_.unique_id) {
    return reply(403, "invalid secret or unique id", std::nullopt);
  }

  if (req.path == "/pollForNotifications/v1") {
    // `before` is the number of earlier polls, distinct for each request. With hold_polls 2, the
    // polls numbered 0 and 1 are held; with cancel_after 2, those two report false and the third
    // reports true.
    int64_t before = polls_.fetch_add(1);
    if (before < options_.hold_polls) HoldPoll();
    // Read after the hold, so a Cancel made while the poll was held shows in its answer.
    bool cancel = cancelled_.load() || (options_.cancel_after && before >= *options_.cancel_after);
    return reply(200, "", fmt::format(R"({{"cancellationRequested":{}}})", cancel));
  }
  if (req.path == "/sendResult/v1") {
    dom::element result;
    if (body["testResult"].get(result) != simdjson::SUCCESS || !result.is_object()) {
      return reply(400, "testResult is missing", std::nullopt);
    }
    {
      // The scope must end before reply, because Record locks the same non-recursive mutex and
      // would deadlock.
      std::lock_guard lock(mu_);
      results_.push_back(simdjson::minify(result));
    }
    return reply(200, "", "{}");
  }
  if (req.path == "/getContextValue/v1") {
    std::string path = Str(body, "jsonPath");
    std::optional<std::string> value;
    dom::object defs;
    // Definitions sent with the request take precedence over the configured context.
    if (body["extraDefs"].get(defs) == simdjson::SUCCESS) {
      dom::element def;
      if (defs[path].get(def) == simdjson::SUCCESS) value = simdjson::minify(def);
    }
    if (!value) {
      if (auto it = options_.context.find(path); it != options_.context.end()) value = it->second;
    }
    if (!value) {
      return reply(200, "", fmt::format(R"({{"value":null,"encounteredJsonPaths":[{0}],)"
                                        R"("unresolvedJsonPaths":[{0}]}})",
                                        Quote(path)));
    }
    // The value is the base64 of its JSON text: a context value 7 is sent as "Nw==".
    return reply(200, "", fmt::format(R"({{"value":"{}","encounteredJsonPaths":[{}],)"
                                      R"("unresolvedJsonPaths":[]}})",
                                      B64(*value), Quote(path)));
  }

  // find can't fail here: the paths in kPaths that are missing from kDevicePaths have all returned
  // above.
  const std::string& op = kDevicePaths.find(req.path)->second;
  DeviceRequest dreq = ReadDeviceRequest(op, body);
  std::optional<DeviceAnswer> answer;
  if (options_.answerer) answer = options_.answerer->Answer(dreq);
  if (!answer) {
    rec.unexpected = true;
    return reply(500, fmt::format("unexpected {} command: {}", op, dreq.command), std::nullopt);
  }
  if (answer->status < 200 || answer->status > 299) {
    return reply(answer->status, answer->error_message, std::nullopt);
  }
  // A 2xx answer still carries error_message, so a script can combine status 200 with an error
  // text, with or without data.
  return reply(answer->status, answer->error_message,
               answer->no_data ? std::nullopt : std::optional<std::string>(DataFor(op, *answer)));
}

}  // namespace harness_standin
