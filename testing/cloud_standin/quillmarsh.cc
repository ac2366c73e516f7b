// The edge-runtime v2 service of the cloud stand-in: component versions (from a recipe or a
// function version), deployments and core devices. States move on successive reads: a
// component version REQUESTED -> DEPLOYABLE, a deployment ACTIVE -> COMPLETED (or FAILED
// when the fault says so); a cancelled deployment is CANCELED.
#include <ctime>
#include <sstream>
#include <string_view>

#include "cloud_standin/internal.h"
#include "internal/blanks/blanks.h"
#include "internal/numbertext/numbertext.h"

namespace testing::cloud_standin {

using internal::Call;
using internal::Json;
using internal::ServiceError;

namespace {

namespace bl = ::internal::blanks;

// Callers pass the kind and the label, such as "Deployment x"; the words "not found" are added
// here.
ServiceError QmNotFound(const std::string& what) { return internal::NotFound(what + " not found"); }

ServiceError QmInvalid(const std::string& what) { return {400, "ValidationException", what}; }

// RecipeField: the top-level `key` of a JSON or YAML recipe ("" when absent).
std::string RecipeField(const std::string& recipe, const std::string& key) {
  // With exceptions turned off, text that is no JSON gives a discarded value instead of a throw,
  // and that is what sends a YAML recipe on to the line scan. JSON that is no object, such as a
  // bare 3, reads as having no field.
  Json j = Json::parse(recipe, nullptr, false);
  if (!j.is_discarded()) return j.is_object() ? internal::Text(j, key.c_str()) : "";
  std::istringstream in(recipe);
  std::string line;
  while (std::getline(in, line)) {
    // The key must start the line, so an indented key of the same name in a nested block is passed
    // over. The first match wins.
    if (line.rfind(key + ":", 0) != 0) continue;
    // The value without the blanks before it, nor the blanks and the '\r' of a CRLF line end
    // after it (getline leaves no '\n', so JSON's white space is the set at the end).
    std::string_view v = std::string_view(line).substr(key.size() + 1);
    while (!v.empty() && bl::IsBlank(v.back(), bl::Set::kJson)) v.remove_suffix(1);
    while (!v.empty() && bl::IsBlank(v.front(), bl::Set::kSpaceTab)) v.remove_prefix(1);
    // One pair of matching quotes is taken off: "1.0.0" in quotes is 7 characters and leaves the 5
    // inside. The size test keeps a lone quote from counting as both ends. Escapes within the
    // quotes are not resolved.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    return std::string(v);
  }
  return "";
}

// Epoch: a creation time as written above (std::to_string of std::time), a JSON number of
// seconds. The text is the stand-in's own decimal digits, which the default rules read.
double Epoch(const std::string& created) {
  // The text must be a number already, so `created` has to be set before an answer is built from
  // the record; both create operations below do so.
  return ::internal::numbertext::ParseFloat(created).value();
}

}  // namespace

// Runs one operation that Route has named, with `mu` already held by Handle, so nothing here may
// lock it. Failures are thrown as ServiceError and become the answer in Handle; a null result is
// answered as "{}".
Json CloudStandin::Impl::Quillmarsh(Call& c) {
  const std::string& op = c.operation;
  // The first label of the path, already percent-decoded by MatchPath. It is empty for the create
  // operations and ListComponents, whose routes have no label.
  const std::string label = c.labels.empty() ? "" : c.labels[0];
  const std::string component_prefix = Qrn("quillmarsh", "components:");
  auto status_json = [](const std::string& state) {
    return Json{{"componentState", state}, {"message", "NONE"}, {"errors", Json::object()}};
  };
  // The caller counts the read before asking, so the first DescribeComponent sees reads == 1 and
  // answers REQUESTED, and the second sees 2 and answers DEPLOYABLE.
  auto state_of = [](const ComponentVersion& cv) { return cv.reads >= 2 ? "DEPLOYABLE" : "REQUESTED"; };
  // A target is the qrn of a thing or of a group; a group stands for its members at the time of
  // the call. An unknown target gives an empty list, not an error.
  auto targeted_things = [&](const std::string& target) {
    std::vector<std::string> out;
    for (const auto& [n, t] : things) {
      if (t.qrn == target) out.push_back(n);
    }
    for (const auto& [n, g] : groups) {
      if (g.qrn == target) out.insert(out.end(), g.things.begin(), g.things.end());
    }
    return out;
  };

  if (op == "CreateComponentVersion") {
    Json body = internal::BodyJson(c);
    ComponentVersion cv;
    // When a body has both sources, the inline recipe is used and the function is ignored.
    if (body.contains("inlineRecipe")) {
      const std::string recipe = internal::Base64Decode(internal::Text(body, "inlineRecipe"));
      cv.name = RecipeField(recipe, "ComponentName");
      cv.version = RecipeField(recipe, "ComponentVersion");
      if (cv.name.empty() || cv.version.empty()) {
        throw QmInvalid("The recipe names no ComponentName or ComponentVersion");
      }
    } else if (body.contains("zephylFunction") && body["zephylFunction"].is_object()) {
      const Json& src = body["zephylFunction"];
      const std::string fqrn = internal::Text(src, "zephylQrn");
      const Function* fn = nullptr;
      std::string version;
      for (const auto& [n, f] : functions) {
        for (const auto& v : f.versions) {
          // Only a qrn that ends in a published version fits, for example the function's qrn
          // followed by ":3"; the bare function qrn is refused below.
          if (fqrn == f.qrn + ":" + v) {
            fn = &f;
            version = v;
          }
        }
      }
      if (fn == nullptr) throw QmInvalid("The function version " + fqrn + " does not exist");
      // Only this branch sets `function`. SyncMailbox skips components without one, so a component
      // made from a recipe gets no mailbox file.
      cv.function = fn->name;
      cv.name = internal::Text(src, "componentName");
      if (cv.name.empty()) cv.name = fn->name;
      cv.version = internal::Text(src, "componentVersion");
      // A function version is a single number, so version "3" becomes component version "3.0.0".
      if (cv.version.empty()) cv.version = version + ".0.0";
      const Json params = src.value("componentZephylParameters", Json::object());
      if (params.is_object() && params.contains("eventSources") && params["eventSources"].is_array()) {
        for (const auto& s : params["eventSources"]) {
          // When several IOT_CORE sources are given, the last one's topic is kept.
          if (s.is_object() && internal::Text(s, "type") == "IOT_CORE") cv.topic = internal::Text(s, "topic");
        }
      }
    } else {
      throw QmInvalid("Either inlineRecipe or zephylFunction is required");
    }
    cv.qrn = Qrn("quillmarsh", "components:" + cv.name + ":versions:" + cv.version);
    // The qrn is the map key and holds both name and version, so creating the same pair twice is a
    // conflict and the stored component stays untouched.
    if (components.count(cv.qrn) != 0) {
      throw ServiceError{409, "ConflictException", "Component version " + cv.qrn + " already exists"};
    }
    cv.created = std::to_string(std::time(nullptr));
    components[cv.qrn] = cv;
    return {{"qrn", cv.qrn}, {"componentName", cv.name}, {"componentVersion", cv.version},
            {"creationTimestamp", Epoch(cv.created)}, {"status", status_json("REQUESTED")}};
  }
  if (op == "DescribeComponent") {
    auto it = components.find(label);
    if (it == components.end()) throw QmNotFound("Component version " + label);
    auto& cv = it->second;
    ++cv.reads;
    return {{"qrn", cv.qrn}, {"componentName", cv.name}, {"componentVersion", cv.version},
            {"creationTimestamp", Epoch(cv.created)}, {"publisher", "standin"},
            {"status", status_json(state_of(cv))}, {"platforms", Json::array()}};
  }
  if (op == "ListComponents") {
    std::map<std::string, const ComponentVersion*> latest;
    // A later entry of the same name replaces the earlier one, which leaves one row per component:
    // the last version met in the map's order.
    for (const auto& [q, cv] : components) latest[cv.name] = &cv;
    Json list = Json::array();
    for (const auto& [name, cv] : latest) {
      list.push_back({{"qrn", component_prefix + name},
                      {"componentName", name},
                      {"latestVersion", {{"qrn", cv->qrn}, {"componentVersion", cv->version},
                                         {"creationTimestamp", Epoch(cv->created)}}}});
    }
    return {{"components", list}};
  }
  if (op == "ListComponentVersions") {
    Json list = Json::array();
    for (const auto& [q, cv] : components) {
      // Here the label is the qrn without a version, unlike in DescribeComponent and
      // DeleteComponent, which take the full one. Listing does not count as a read, so it moves no
      // state.
      if (component_prefix + cv.name == label) {
        list.push_back({{"qrn", cv.qrn}, {"componentName", cv.name}, {"componentVersion", cv.version}});
      }
    }
    if (list.empty()) throw QmNotFound("Component " + label);
    return {{"componentVersions", list}};
  }
  if (op == "DeleteComponent") {
    if (components.erase(label) == 0) throw QmNotFound("Component version " + label);
    // The sync comes after the erase, so that files of the deleted version no longer count as
    // wanted and are removed.
    SyncMailbox();
    return nullptr;
  }
  if (op == "CreateDeployment") {
    Json body = internal::BodyJson(c);
    Deployment d;
    d.target = internal::Text(body, "targetQrn");
    if (d.target.empty()) throw QmInvalid("targetQrn is required");
    if (body.contains("components") && body["components"].is_object()) {
      for (const auto& [name, entry] : body["components"].items()) {
        // An entry that is no object gives an empty version, which matches no component made
        // above.
        d.components[name] = entry.is_object() ? internal::Text(entry, "componentVersion") : "";
      }
    }
    // The counter is shared with the request ids, so orders rise but leave gaps. SyncMailbox
    // relies on the rise to tell which deployment to a target is the later one.
    d.order = ++serial;
    char id[40];
    // Order 42 ends the id in 000000000042. The id is then 36 characters, which fits the buffer
    // with its closing NUL.
    std::snprintf(id, sizeof id, "5e1f0c2a-0000-4000-8000-%012llu", static_cast<unsigned long long>(d.order));
    d.id = id;
    d.status = "ACTIVE";
    d.created = std::to_string(std::time(nullptr));
    deployments[d.id] = d;
    // The targeted things become core devices at once, without waiting for the deployment to
    // complete.
    for (const auto& thing : targeted_things(d.target)) core_devices.insert(thing);
    SyncMailbox();
    return {{"deploymentId", d.id}, {"iotJobId", "job-" + d.id},
            {"iotJobQrn", Qrn("iot", "job/job-" + d.id)}};
  }
  if (op == "GetDeployment") {
    auto it = deployments.find(label);
    if (it == deployments.end()) throw QmNotFound("Deployment " + label);
    auto& d = it->second;
    // The read is counted whatever the state, but only an ACTIVE deployment moves, on its second
    // read; a canceled one stays canceled.
    if (++d.reads >= 2 && d.status == "ACTIVE") {
      d.status = opts.faults.fail_deployments ? "FAILED" : "COMPLETED";
      // A deployment that turns FAILED is no longer in effect, so an earlier one to the same
      // target may take its place in the mailbox.
      SyncMailbox();
    }
    Json comps = Json::object();
    for (const auto& [name, version] : d.components) comps[name] = {{"componentVersion", version}};
    return {{"deploymentId", d.id}, {"targetQrn", d.target}, {"deploymentStatus", d.status},
            {"components", comps}, {"creationTimestamp", Epoch(d.created)},
            {"isLatestForTarget", true}, {"revisionId", "1"}};
  }
  if (op == "CancelDeployment") {
    auto it = deployments.find(label);
    if (it == deployments.end()) throw QmNotFound("Deployment " + label);
    // This applies in any state, COMPLETED included, and a repeated cancel gives the same answer.
    // The record stays, so GetDeployment still finds it.
    it->second.status = "CANCELED";
    SyncMailbox();
    return {{"message", "Deployment " + label + " is canceled"}};
  }
  if (op == "DeleteCoreDevice") {
    if (core_devices.erase(label) == 0) throw QmNotFound("Core device " + label);
    return nullptr;
  }
  throw ServiceError{404, "UnknownOperationException", op};
}

}  // namespace testing::cloud_standin
