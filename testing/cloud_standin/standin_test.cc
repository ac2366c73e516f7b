// The cloud stand-in driven by the suite's own cloud helpers through the CONNECT proxy, as the
// suite executable reaches it: the provisioning sequence and the clean-up rules, the state
// moves of functions, components and deployments with their mailbox files, the signature
// check, the faults, the shared thing group's state file, the version check, the CA download
// and the program's inventory on SIGTERM.
#include "cloud_standin/standin.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2eUtils/qevUtils/iam/iam.h"
#include "e2eUtils/qevUtils/iot/iot.h"
#include "e2eUtils/qevUtils/quillmarshv2/quillmarshv2.h"
#include "e2eUtils/qevUtils/zephyl/zephyl.h"
#include "fakes/sdk_errors.h"
#include "qev/credentials/providers.h"
#include "qev/http/curl_client.h"
#include "qev/session/session.h"
#include "qev/session/session_test_util.h"
#include "qevutils/qevutils.h"
#include "qevutils/retry/retry.h"
#include "qevutils/versioncheck/versioncheck.h"
#include "tls/test_ca.h"

extern char** environ;

namespace {

namespace cs = ::testing::cloud_standin;
namespace eu = ::e2eUtils::qevUtils;
using testing_fakes::Code;

// Also the name of the thing's folder under things/ in the mailbox and the name of its core
// device, so path checks and deletions build on it.
constexpr char kThing[] = "xrb-qmv2-test-thing-xrb-1";
// The statement list is empty because the checks turn on names, attachments and states and not on
// what a policy grants; IoT policies, IAM policies and roles share this one document.
constexpr char kPolicyDoc[] = R"({"Version":"2012-10-17","Statement":[]})";

// Opened in binary so that jar bytes compare exactly. A file that cannot be opened reads as an
// empty string, so a missing file shows up as a failed comparison with the expected content.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Cloud: a stand-in and the suite's helpers, all going through its proxy with its CA.
class Cloud : public ::testing::Test {
 protected:
  void Start(cs::Options opts = {}) {
    opts.mailbox_dir = dir_.path() + "/mailbox";
    opts.log_calls = false;
    // Kept because Connect takes the region and access key from here and Mailbox() the folder; it
    // must be set before either is used.
    opts_ = opts;
    cloud_ = std::make_unique<cs::CloudStandin>(opts);
    env_.Set("HTTPS_PROXY", cloud_->proxy_url());
    env_.Set("QEV_CA_BUNDLE", dir_.Write("ca.pem", cloud_->ca_pem()));
    env_.Set("QEV_ACCESS_KEY_ID", opts.access_key);
    env_.Set("QEV_SECRET_ACCESS_KEY", opts.secret_key);
    env_.Set("QEV_REGION", opts.region);
    Connect(opts.secret_key);
  }

  // Connect: the helpers, their requests signed with `secret`.
  void Connect(const std::string& secret) {
    // The secret goes into the environment as well as into the session: the function and
    // edge-runtime clients below are made from build_ alone and are never handed this session.
    env_.Set("QEV_SECRET_ACCESS_KEY", secret);
    qev::Config cfg;
    // The sleep does nothing, so a test that runs through several retries does not wait out their
    // delays.
    cfg.WithRegion(opts_.region)
        .WithCredentials(qev::credentials::NewStaticCredentials(opts_.access_key, secret, ""))
        .WithSleepDelay([](std::chrono::nanoseconds) {});
    // This retryer decides how many attempts a failing call gets. The expected call lists of the
    // fault tests depend on it: six DescribeThing requests for one lookup, for instance.
    cfg.Retryer = std::make_shared<qevutils::retry::customRetryer>();
    auto sess = qev::session::NewSession({cfg});
    ASSERT_TRUE(sess) << sess.error().Text();
    manager_ = std::make_unique<qevutils::clientManager>(*sess);
    build_.config = buildConfigurations::kReleaseConfig;
    // The same sleep without waiting, for the clients that get their settings from build_ and not
    // from cfg.
    build_.extra = qev::Config().WithSleepDelay([](std::chrono::nanoseconds) {});
    iot_ = std::make_shared<eu::iot::IotUtilsClient>(manager_->NewIotClient(), build_);
    iam_ = std::make_shared<eu::iam::IAMUtilsClient>(manager_->NewIAMClient());
    auto z = eu::zephyl::NewZephylClient(build_);
    ASSERT_TRUE(z) << z.error().Text();
    zephyl_ = *z;
    auto q = eu::quillmarshv2::NewQuillmarshV2Client(build_);
    ASSERT_TRUE(q) << q.error().Text();
    qm_ = *q;
  }

  std::filesystem::path Mailbox() const { return opts_.mailbox_dir; }

  qev::session::testutil::ScopedEnv env_;
  testing::tls::TempDir dir_;
  cs::Options opts_;
  std::unique_ptr<cs::CloudStandin> cloud_;
  std::unique_ptr<qevutils::clientManager> manager_;
  eu::common::Build build_;
  std::shared_ptr<eu::iot::IotUtilsClient> iot_;
  std::shared_ptr<eu::iam::IAMUtilsClient> iam_;
  std::shared_ptr<eu::zephyl::ZephylClientI> zephyl_;
  std::shared_ptr<eu::quillmarshv2::QMv2UtilsClientI> qm_;
};

// Step: one helper call and the error code it must end with ("" for success).
struct Step {
  std::string name;
  // Called only when RunSteps reaches the step, so it may use values that earlier steps have
  // stored.
  std::function<errors::Error()> run;
  std::string code;
};

// Runs the steps in the order given. A mismatch is recorded with the step's name and the run goes
// on, so one failed step can bring further failures in the steps that build on it.
void RunSteps(const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    errors::Error err = s.run();
    EXPECT_EQ(err ? Code(err) : "", s.code) << (err ? err.Text() : "");
  }
}

// Three phases share one set of resources: making and attaching them, trying deletions that must
// be refused while something is still active or attached, then the clean-up in an order where each
// deletion is allowed. Repeated deletions at the end must give each service's own not-found code.
TEST_F(Cloud, ProvisioningAndCleanUpFollowTheServicesRules) {
  Start();
  // One helper call covers several requests: it creates the certificate, creates the thing and
  // attaches the one to the other. That attachment is why deleting the thing is refused further
  // down.
  auto thing = iot_->CreateThingAndCert(kThing);
  ASSERT_TRUE(thing) << thing.error().Text();
  const std::string cert_qrn = (*thing)->CertQrn();
  const std::string cert_id = (*thing)->CertId();
  // A new certificate starts ACTIVE, so the clean-up has to set it INACTIVE before it can be
  // deleted.
  EXPECT_EQ(cloud_->Inventory().certificates.at(cert_id), "ACTIVE");
  // Filled by the role and access policy steps and read by later ones. The lambdas must capture
  // them by reference: the whole list is built before the first step runs, when both are still
  // empty.
  std::string role_qrn, policy_qrn;

  // The first deletion of the certificate is tried while it is both active and attached, and the
  // status error is the one expected; only once it is INACTIVE does the attachment give
  // DeleteConflictException. IAM's code for the same kind of conflict is DeleteConflict, without
  // the suffix.
  RunSteps({
      {"thing policy", [&] { return iot_->CreateIotPolicy("tp", kPolicyDoc); }, ""},
      {"thing policy again", [&] { return iot_->CreateIotPolicy("tp", kPolicyDoc); },
       "ResourceAlreadyExistsException"},
      {"attach thing policy", [&] { return iot_->AttachIotPolicyToCert("tp", cert_qrn); }, ""},
      {"shared group", [&] { return iot_->CreateThingGroup(cs::kSharedThingGroup); }, ""},
      {"into the group", [&] { return iot_->AddThingToGroup(cs::kSharedThingGroup, kThing); }, ""},
      {"role",
       [&]() -> errors::Error {
         auto r = iam_->CreateRole("tes-role", kPolicyDoc, "for tests");
         if (!r) return r.error();
         // The role alias step needs this QRN, while the other role steps go by name.
         role_qrn = r->Qrn;
         return {};
       },
       ""},
      {"access policy",
       [&]() -> errors::Error {
         auto p = iam_->CreatePolicy("tes-policy", kPolicyDoc);
         if (!p) return p.error();
         // Attaching, detaching and deleting the access policy all address it by this QRN and not
         // by its name.
         policy_qrn = *p;
         return {};
       },
       ""},
      {"attach access policy", [&] { return iam_->AttachPolicyToRole("tes-role", policy_qrn); }, ""},
      {"role alias",
       [&]() -> errors::Error {
         // The alias's QRN is dropped, since a step reports only an error; an empty error stands
         // for success.
         auto a = iot_->CreateRoleAlias(role_qrn, "tes-alias");
         return a ? errors::Error() : a.error();
       },
       ""},
      // What clean-up must not be able to do before its time.
      {"active certificate", [&] { return iot_->DeleteCertificate(cert_id); }, "CertificateStateException"},
      {"deactivate", [&] { return iot_->UpdateCertificate(cert_id, "INACTIVE"); }, ""},
      {"attached certificate", [&] { return iot_->DeleteCertificate(cert_id); }, "DeleteConflictException"},
      {"thing with principal", [&] { return iot_->DeleteThing(kThing); }, "InvalidRequestException"},
      {"policy with target", [&] { return iot_->DeleteIotPolicy("tp"); }, "DeleteConflictException"},
      {"role with policy", [&] { return iam_->DeleteRole("tes-role"); }, "DeleteConflict"},
      {"attached access policy", [&] { return iam_->DeleteRolePolicy(policy_qrn); }, "DeleteConflict"},
      // The clean-up in the suite's order.
      {"detach thing policy", [&] { return iot_->DetachIotPolicy("tp", cert_qrn); }, ""},
      {"detach certificate", [&] { return iot_->DetachThingPrincipal(kThing, cert_qrn); }, ""},
      {"delete certificate", [&] { return iot_->DeleteCertificate(cert_id); }, ""},
      {"leave the group", [&] { return iot_->RemoveThingFromThingGroup(kThing, cs::kSharedThingGroup); }, ""},
      {"delete thing policy", [&] { return iot_->DeleteIotPolicy("tp"); }, ""},
      {"delete thing", [&] { return iot_->DeleteThing(kThing); }, ""},
      {"detach access policy", [&] { return iam_->DetachRolePolicy("tes-role", policy_qrn); }, ""},
      {"delete access policy", [&] { return iam_->DeleteRolePolicy(policy_qrn); }, ""},
      {"delete role", [&] { return iam_->DeleteRole("tes-role"); }, ""},
      {"delete alias", [&] { return iot_->DeleteRoleAlias("tes-alias"); }, ""},
      // Deleting what is gone.
      {"thing gone", [&] { return iot_->DeleteThing(kThing); }, "ResourceNotFoundException"},
      {"certificate gone", [&] { return iot_->DeleteCertificate(cert_id); }, "ResourceNotFoundException"},
      {"role gone", [&] { return iam_->DeleteRole("tes-role"); }, "NoSuchEntity"},
      {"policy gone", [&] { return iam_->DeleteRolePolicy(policy_qrn); }, "NoSuchEntity"},
      {"alias gone", [&] { return iot_->DeleteRoleAlias("tes-alias"); }, "ResourceNotFoundException"},
  });
  // Taken once, so that both checks and the printed JSON describe the same moment.
  const auto inv = cloud_->Inventory();
  EXPECT_EQ(inv.Leftovers(), std::vector<std::string>{}) << inv.Json();
  // Leftovers passes over the shared group, so its survival needs a check of its own.
  EXPECT_EQ(inv.thing_groups.count(cs::kSharedThingGroup), 1u);
}

// Compares what the lookup helpers return with what the create helpers returned, so both must
// build the same QRN for a resource. The lookups of "none" check that an absent name gives an
// error and not an empty result.
TEST_F(Cloud, LookupsAnswerWhatWasMade) {
  Start();
  auto thing = iot_->CreateThingAndCert(kThing);
  ASSERT_TRUE(thing) << thing.error().Text();
  auto qrn = iot_->GetThingQrn(kThing);
  ASSERT_TRUE(qrn) << qrn.error().Text();
  EXPECT_EQ(*qrn, (*thing)->ThingQrn());
  EXPECT_EQ(Code(iot_->CheckIfIotPolicyExist("none")), "ResourceNotFoundException");
  EXPECT_EQ(Code(iot_->CheckIfThingGroupExist("none").error()), "ResourceNotFoundException");
  auto role = iam_->CreateRole("r", kPolicyDoc, "d");
  ASSERT_TRUE(role) << role.error().Text();
  auto got = iam_->GetIAMRole("r");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Qrn, role->Qrn);
  auto policy = iam_->CreatePolicy("p", kPolicyDoc);
  ASSERT_TRUE(policy);
  auto found = iam_->GetPolicyQrn("p");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, *policy);
  auto alias_qrn = iot_->CreateRoleAlias(role->Qrn, "a");
  ASSERT_TRUE(alias_qrn);
  auto alias = iot_->GetRoleAlias("a");
  ASSERT_TRUE(alias) << alias.error().Text();
  EXPECT_EQ(alias->RoleAliasQrn, *alias_qrn);
  EXPECT_EQ(alias->RoleQrn, role->Qrn);
}

// Polls: the states `read` gives on successive calls, until `last` or 5 reads.
std::vector<std::string> Polls(const std::function<errors::Result<std::string>()>& read,
                               const std::string& last) {
  std::vector<std::string> out;
  for (int i = 0; i < 5 && (out.empty() || out.back() != last); ++i) {
    auto s = read();
    // A failed read is kept as text and counts as one of the five, so the comparison shows the
    // error in its place.
    out.push_back(s ? *s : "error: " + s.error().Text());
  }
  return out;
}

// Follows one function through its life: created, published as a version, turned into a component,
// deployed to the thing, cancelled and deleted. After most stages the mailbox is compared with
// what a device should find there.
TEST_F(Cloud, FunctionComponentAndDeploymentMoveOnReadsAndFillTheMailbox) {
  Start();
  auto thing = iot_->CreateThingAndCert(kThing);
  ASSERT_TRUE(thing) << thing.error().Text();
  auto role = iam_->CreateRole("fn-role", kPolicyDoc, "d");
  ASSERT_TRUE(role);
  // Built in pieces because a single literal would end at its NUL byte when turned into a string.
  // The result is 14 bytes long, and the NUL shows that the upload and the mailbox file keep
  // binary content whole.
  const std::string jar = std::string("PK\x03\x04", 4) + std::string(1, '\0') + "jar bytes";
  const std::string handler = "com.qev.iot.xrb.test.XrbQualificationZephyl::handleRequest";
  auto fn = zephyl_->CreateZephylFunction(jar, "xrb-fn", role->Qrn, handler, "java11");
  ASSERT_TRUE(fn) << fn.error().Text();
  // The jar is already in the mailbox when the create call returns, before the function's state
  // has reached Successful.
  EXPECT_EQ(ReadFile(Mailbox() / "code/xrb-fn.jar"), jar);

  EXPECT_EQ(Polls([&] { return zephyl_->GetFunctionStatus("xrb-fn"); }, "Successful"),
            (std::vector<std::string>{"InProgress", "Successful"}));
  auto version = zephyl_->PublishZephylVersion("xrb-fn");
  ASSERT_TRUE(version) << version.error().Text();
  // The component is made from the QRN of the published version, yet its name is the bare function
  // name, as the next check shows.
  auto component = qm_->CreateComponentFromZephyl((*version)->FunctionQrn(), "1.0.0", "xrb/topic");
  ASSERT_TRUE(component) << component.error().Text();
  EXPECT_EQ(component->Component.ComponentName, "xrb-fn");
  EXPECT_EQ(Polls([&] { return qm_->CheckComponentStatus(component->ComponentQrn); }, "DEPLOYABLE"),
            (std::vector<std::string>{"REQUESTED", "DEPLOYABLE"}));

  auto deployment = qm_->CreateMultiDeployment(
      {{.ComponentName = "qev.quillmarsh.Corvane", .ComponentVersion = "2.12.0"},
       component->Component},
      (*thing)->ThingQrn());
  ASSERT_TRUE(deployment) << deployment.error().Text();
  // The component's file is there as soon as the deployment is created; the status reads that lead
  // to COMPLETED come afterwards.
  const auto file = Mailbox() / "things" / kThing / "components/xrb-fn";
  // The code path is written as the device sees the mailbox, from the default of
  // mailbox_device_dir, while the test finds the same jar under the host folder.
  EXPECT_EQ(ReadFile(file), "topic=xrb/topic\ncode=/var/lib/xrb-cloud/code/xrb-fn.jar\nhandler=" +
                                handler + "\n");
  EXPECT_EQ(Polls([&] { return qm_->CheckDeploymentStatus(*deployment); }, "COMPLETED"),
            (std::vector<std::string>{"ACTIVE", "COMPLETED"}));

  auto data = iot_->GetIotDataPlaneClient();
  ASSERT_TRUE(data) << data.error().Text();
  // An errors::Error is true when it holds an error, so ASSERT_FALSE means that the call
  // succeeded.
  ASSERT_FALSE((*data)->PublishToTopic("xrb/topic", "{\"n\":1}"));
  ASSERT_FALSE((*data)->PublishToTopic("xrb/topic", "second"));
  // The slash in the topic becomes a folder level, and the messages are numbered from 1 in
  // publishing order, padded to ten digits so that names sort in that order.
  EXPECT_EQ(ReadFile(Mailbox() / "topics/xrb/topic/0000000001.msg"), "{\"n\":1}");
  EXPECT_EQ(ReadFile(Mailbox() / "topics/xrb/topic/0000000002.msg"), "second");
  // Topics become paths in the mailbox, so one that climbs out with ".." must be refused.
  EXPECT_EQ(Code((*data)->PublishToTopic("../escape", "x")), "InvalidRequestException");

  // The deployment has already reached COMPLETED. Cancelling it must still change its status and
  // take the component's file away from the thing's folder.
  ASSERT_FALSE(qm_->CancelDeployment(*deployment));
  EXPECT_EQ(*qm_->CheckDeploymentStatus(*deployment), "CANCELED");
  EXPECT_FALSE(std::filesystem::exists(file));

  // Each resource is deleted twice, and the second attempt must report that it is gone. The test
  // makes no core device by a call of its own, yet one with the thing's name must exist here.
  RunSteps({
      {"component", [&] { return qm_->DeleteComponentsByNameAndVersion("xrb-fn", "1.0.0"); }, ""},
      {"component gone", [&] { return qm_->DeleteComponentByQrn(component->ComponentQrn); }, "ResourceNotFoundException"},
      {"function", [&] { return zephyl_->DeleteFunction("xrb-fn"); }, ""},
      {"function gone", [&] { return zephyl_->DeleteFunction("xrb-fn"); }, "ResourceNotFoundException"},
      {"core device", [&] { return qm_->DeleteCoreDevice(kThing); }, ""},
      {"core device gone", [&] { return qm_->DeleteCoreDevice(kThing); }, "ResourceNotFoundException"},
  });
  EXPECT_FALSE(std::filesystem::exists(Mailbox() / "code/xrb-fn.jar"));
  const auto inv = cloud_->Inventory();
  // A cancelled deployment stays in the inventory with its status; Leftovers does not count it.
  EXPECT_EQ(inv.deployments.at(*deployment), "CANCELED");
  // Only these kinds are checked, since the thing, its certificate and the role are still there at
  // this point.
  EXPECT_TRUE(inv.functions.empty() && inv.components.empty() && inv.core_devices.empty())
      << inv.Json();
}

TEST_F(Cloud, RecipeComponentsTakeNameAndVersionFromTheRecipe) {
  Start();
  struct Case {
    std::string name, recipe, want;  // want: "<name> <version>" or the error code
  };
  // The order counts: "same version again" conflicts only because the first case has already made
  // com.xrb.A 1.0.0.
  for (const auto& c : std::vector<Case>{
           {"json", R"({"RecipeFormatVersion":"2020-01-25","ComponentName":"com.xrb.A","ComponentVersion":"1.0.0"})",
            "com.xrb.A 1.0.0"},
           {"yaml", "---\nRecipeFormatVersion: '2020-01-25'\nComponentName: \"com.xrb.B\"\nComponentVersion: 2.1.0\n",
            "com.xrb.B 2.1.0"},
           {"same version again", R"({"ComponentName":"com.xrb.A","ComponentVersion":"1.0.0"})", "ConflictException"},
           {"no version", "ComponentName: com.xrb.C\n", "ValidationException"},
       }) {
    SCOPED_TRACE(c.name);
    auto made = qm_->CreateComponent(c.recipe);
    // Success and failure are folded into one string, so a single comparison covers both kinds of
    // case.
    EXPECT_EQ(made ? made->ComponentName + " " + made->ComponentVersion : Code(made.error()), c.want);
  }
  // Two deletions are enough to leave nothing behind, which also shows that the two refused
  // recipes made no component.
  RunSteps({
      {"delete", [&] { return qm_->DeleteComponentsByNameAndVersion("com.xrb.A", "1.0.0"); }, ""},
      {"delete", [&] { return qm_->DeleteComponentsByNameAndVersion("com.xrb.B", "2.1.0"); }, ""},
  });
  EXPECT_EQ(cloud_->Inventory().Leftovers(), std::vector<std::string>{});
}

// Deploys to a group in place of a thing and lets the deployment fail. The component's file must
// appear in the folder of the member thing and be gone once the status reads FAILED.
TEST_F(Cloud, GroupDeploymentReachesMembersAndAFaultFailsIt) {
  cs::Options opts;
  opts.faults.fail_deployments = true;
  Start(opts);
  auto thing = iot_->CreateThingAndCert(kThing);
  ASSERT_TRUE(thing);
  ASSERT_FALSE(iot_->CreateThingGroup(cs::kSharedThingGroup));
  ASSERT_FALSE(iot_->AddThingToGroup(cs::kSharedThingGroup, kThing));
  auto role = iam_->CreateRole("fn-role", kPolicyDoc, "d");
  ASSERT_TRUE(role);
  ASSERT_TRUE(zephyl_->CreateZephylFunction("jar", "fn", role->Qrn, "h::r", "java11"));
  // Only the final state matters here; the exact sequence of reads is checked in the test above.
  ASSERT_EQ(Polls([&] { return zephyl_->GetFunctionStatus("fn"); }, "Successful").back(), "Successful");
  auto version = zephyl_->PublishZephylVersion("fn");
  ASSERT_TRUE(version);
  auto component = qm_->CreateComponentFromZephyl((*version)->FunctionQrn(), "1.0.0", "t");
  ASSERT_TRUE(component);
  std::string group_qrn;
  for (const auto& [n, members] : cloud_->Inventory().thing_groups) EXPECT_EQ(members, std::vector<std::string>{kThing});
  // The group's QRN as the service names it.
  group_qrn = "qrn:qev:iot:" + opts_.region + ":" + opts_.account + ":thinggroup/" + cs::kSharedThingGroup;
  auto deployment = qm_->CreateMultiDeployment({component->Component}, group_qrn);
  ASSERT_TRUE(deployment);
  EXPECT_TRUE(std::filesystem::exists(Mailbox() / "things" / kThing / "components/fn"));
  EXPECT_EQ(Polls([&] { return qm_->CheckDeploymentStatus(*deployment); }, "FAILED"),
            (std::vector<std::string>{"ACTIVE", "FAILED"}));
  EXPECT_FALSE(std::filesystem::exists(Mailbox() / "things" / kThing / "components/fn"));
  // The failed deployment takes its file away but leaves the core device, which a clean-up must
  // therefore still delete.
  EXPECT_EQ(cloud_->Inventory().core_devices, std::vector<std::string>{kThing});
}

TEST_F(Cloud, WrongKeyIsRejectedWithEachProtocolsSignatureError) {
  Start();
  Connect("not-the-secret");
  struct Case {
    std::string name;
    std::function<errors::Error()> run;
    std::string code;
  };
  // None of the named resources exists, so getting the signature error and not a not-found code
  // shows that the signature is checked before the lookup.
  for (const auto& c : std::vector<Case>{
           {"rest-json", [&] { return iot_->DeleteThing("t"); }, "InvalidSignatureException"},
           {"query", [&] { return iam_->DeleteRole("r"); }, "SignatureDoesNotMatch"},
           {"function service", [&] { return zephyl_->DeleteFunction("f"); }, "InvalidSignatureException"},
       }) {
    SCOPED_TRACE(c.name);
    errors::Error err = c.run();
    EXPECT_EQ(Code(err), c.code);
    // Looks for the request failure inside the helper's error, since the HTTP status is held
    // there; the result is null when there is none.
    auto* failure = err.As<qev::qeverr::RequestFailure>();
    ASSERT_NE(failure, nullptr) << err.Text();
    EXPECT_EQ(failure->StatusCode(), 403);
  }
  // Rejected requests are recorded in the call list too, marked as such, and no other kind of line
  // may appear.
  for (const auto& line : cloud_->calls()) EXPECT_NE(line.find("signature rejected"), std::string::npos) << line;
}

TEST_F(Cloud, FaultsThrottleFailAndReportCalls) {
  cs::Options opts;
  // The counts are below what the retryer allows, so these calls succeed in the end: CreateThing
  // on its third request, GetRole on its second.
  opts.faults.throttle = {{"CreateThing", 2}, {"GetRole", 1}};
  // Six covers every attempt of one lookup, the first and five retries, so the error reaches the
  // caller. With a smaller count the last retry would succeed.
  opts.faults.server_error = {{"DescribeThing", {6, 503}}};
  std::vector<std::string> seen;
  std::mutex mu;
  opts.faults.on_call = [&](const std::string& service, const std::string& op) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(service + " " + op);
  };
  Start(opts);
  ASSERT_TRUE(iot_->CreateThingAndCert(kThing)) << "retried past the throttling";
  ASSERT_TRUE(iam_->CreateRole("r", kPolicyDoc, "d"));
  ASSERT_TRUE(iam_->GetIAMRole("r")) << "retried past the throttling";
  auto qrn = iot_->GetThingQrn(kThing);
  ASSERT_FALSE(qrn);
  EXPECT_EQ(Code(qrn.error()), "ServiceUnavailableException");
  // The 14 lines show each retry as a call of its own, and the two forms of throttling: 429 for
  // the REST-JSON service, 400 for IAM's Query form.
  EXPECT_EQ(cloud_->calls(), (std::vector<std::string>{
                                 "iot CreateKeysAndCertificate 200", "iot CreateThing 429",
                                 "iot CreateThing 429", "iot CreateThing 200",
                                 "iot AttachThingPrincipal 200", "iam CreateRole 200",
                                 "iam GetRole 400", "iam GetRole 200", "iot DescribeThing 503",
                                 "iot DescribeThing 503", "iot DescribeThing 503",
                                 "iot DescribeThing 503", "iot DescribeThing 503",
                                 "iot DescribeThing 503"}));
  std::lock_guard<std::mutex> lock(mu);
  // Entry 1 is the first CreateThing, which was throttled, so the hook also sees requests that a
  // fault then answers.
  EXPECT_EQ(seen.at(1), "iot CreateThing");
  // The sizes agree because every request here is signed correctly; one with a rejected signature
  // would be in calls() but would not reach the hook.
  EXPECT_EQ(seen.size(), cloud_->calls().size());
}

// A lost answer: the call's work is done and a server error is answered in its place, so the
// client's retry meets what the first call made.
TEST_F(Cloud, ALostAnswerKeepsWhatTheCallMade) {
  cs::Options opts;
  // CreatePolicy exists in both IAM and IoT, so the prefix confines the fault to IAM;
  // CreateFunction needs none.
  opts.faults.lost_answer = {{"iam:CreatePolicy", {1, 500}}, {"CreateFunction", {1, 503}}};
  Start(opts);
  // IoT's operation of the same name is not IAM's.
  ASSERT_FALSE(iot_->CreateIotPolicy("thing-policy", kPolicyDoc));
  // The first request makes the policy and is answered 500. The helper's retry then finds the name
  // taken, gets 409 and reports that error, although the policy exists.
  auto policy = iam_->CreatePolicy("xrb-policy", kPolicyDoc);
  ASSERT_FALSE(policy);
  EXPECT_EQ(Code(policy.error()), "EntityAlreadyExists");
  auto role = iam_->CreateRole("fn-role", kPolicyDoc, "d");
  ASSERT_TRUE(role);
  // The same pattern with 503 in place of 500, and with the function service's own code for a name
  // already taken.
  auto fn = zephyl_->CreateZephylFunction("PK jar", "xrb-fn", role->Qrn, "h::handle", "java21");
  ASSERT_FALSE(fn);
  EXPECT_EQ(Code(fn.error()), "ResourceConflictException");
  const cs::Inventory inventory = cloud_->Inventory();
  EXPECT_EQ(inventory.managed_policies, std::vector<std::string>{"xrb-policy"});
  EXPECT_EQ(inventory.functions.count("xrb-fn"), 1u);
  EXPECT_EQ(cloud_->calls(),
            (std::vector<std::string>{"iot CreatePolicy 200", "iam CreatePolicy 500",
                                      "iam CreatePolicy 409",
                                      "iam CreateRole 200", "zephyl CreateFunction 503",
                                      "zephyl CreateFunction 409"}));
}

TEST(CloudStateFile, KeepsOnlyTheSharedGroupBetweenRuns) {
  testing::tls::TempDir dir;
  cs::Options opts;
  opts.log_calls = false;
  opts.state_file = dir.path() + "/state.json";
  {
    qev::session::testutil::ScopedEnv env;
    cs::CloudStandin cloud(opts);
    env.Set("HTTPS_PROXY", cloud.proxy_url());
    env.Set("QEV_CA_BUNDLE", dir.Write("ca.pem", cloud.ca_pem()));
    qev::Config cfg;
    cfg.WithRegion(opts.region)
        .WithCredentials(qev::credentials::NewStaticCredentials(opts.access_key, opts.secret_key, ""));
    auto sess = qev::session::NewSession({cfg});
    ASSERT_TRUE(sess);
    qevutils::clientManager manager(*sess);
    eu::iot::IotUtilsClient iot(manager.NewIotClient());
    ASSERT_FALSE(iot.CreateThingGroup(cs::kSharedThingGroup));
    ASSERT_FALSE(iot.CreateThingGroup("run-only-group"));
  }
  cs::CloudStandin next(opts);
  EXPECT_EQ(next.Inventory().Leftovers(), std::vector<std::string>{});
  EXPECT_EQ(next.Inventory().thing_groups.count(cs::kSharedThingGroup), 1u);
}

// FixedSuiteVersion: the suite version without an executable path.
struct FixedSuiteVersion : qevutils::versioncheck::ParseTestSuiteVersionInterface {
  // Ignores the path and gives a fixed version, so the check does not depend on where the test
  // executable lies.
  errors::Result<std::string> GetTestSuiteVersionFromTestExecutablePath(std::string_view) const override {
    return "1.0.0";
  }
};

TEST_F(Cloud, VersionCheckAnswersBySupportedVersions) {
  cs::Options opts;
  opts.supported_versions = {"2.12.0"};
  Start(opts);
  qevutils::versioncheck::VersionCheck check;
  check.CloudTestSuiteEndpoint = buildConfigurations::Config.GetCtsApiUri();
  check.Timeout = std::chrono::seconds(10);
  check.TestSuiteVersionParser = std::make_shared<FixedSuiteVersion>();
  // The version check has HTTP options of its own, so the CA and the sleep without waiting are set
  // here again.
  check.HTTPOptions.transport.extra_roots_pem = cloud_->ca_pem();
  check.HTTPOptions.sleep = [](std::chrono::nanoseconds) {};
  auto creds = qev::credentials::NewStaticCredentials(opts_.access_key, opts_.secret_key, "");
  const std::string signing = buildConfigurations::Config.GetCtsServiceName();
  // 2.12.0 is in supported_versions, and with latest_harness_version left empty no newer release
  // is named, so the answer is compatible and carries no text.
  auto ok = check.CheckVersionCompatibility("4.9.0", "2.12.0", "QMV2Q", signing, creds);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_TRUE(ok->Compatible);
  EXPECT_EQ(ok->Text, "");
  // An unsupported version is a normal answer and not an error: the result holds a value, with
  // Compatible false and the reason in Text.
  auto no = check.CheckVersionCompatibility("4.9.0", "2.0.0", "QMV2Q", signing, creds);
  ASSERT_TRUE(no) << no.error().Text();
  EXPECT_FALSE(no->Compatible);
  EXPECT_NE(no->Text.find("product version 2.0.0 is not supported"), std::string::npos) << no->Text;
}

TEST_F(Cloud, RootCaDownloadIsTheTestCa) {
  Start();
  qev::http::CurlClient::Options o;
  o.extra_roots_pem = cloud_->ca_pem();
  auto client = qev::http::CurlClient::Create(o);
  ASSERT_TRUE(client);
  qev::http::Request req;
  req.url = *qev::http::Url::Parse("https://certs.example.test/roots/RootCA1.pem");
  auto resp = (*client)->Do(req);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status_code, 200);
  EXPECT_EQ(*qev::http::ReadAll(*resp->body), cloud_->ca_pem());
}

TEST(CloudProgram, WritesItsFilesTheInventoryAndTheLeftoversOnSigterm) {
  testing::tls::TempDir dir;
  const std::string port_file = dir.path() + "/port", ca = dir.path() + "/ca.pem",
                    inv = dir.path() + "/inventory.json", left = dir.path() + "/leftovers.txt";
  std::vector<std::string> args = {CLOUD_STANDIN_EXE, "--port-file", port_file, "--ca-out", ca,
                                   "--inventory-out", inv, "--leftovers-out", left,
                                   "--access-key", "AKIDPROGRAM",
                                   "--secret-key", "program-secret", "--region", "us-test-1",
                                   "--throttle", "CreateThingGroup=1",
                                   "--lose-answer", "CreateThing=1", "--quiet"};
  // posix_spawn wants a null-terminated array of non-const pointers. They point into the strings
  // of args, so args must stay alive and unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, CLOUD_STANDIN_EXE, nullptr, nullptr, argv.data(), environ), 0);
  // The port file tells that the program is up. Its appearance is awaited for at most 200 times 25
  // ms, which is 5 seconds; if it never comes, the URL check below fails on an empty string.
  for (int i = 0; i < 200 && !std::filesystem::exists(port_file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const std::string url = ReadFile(port_file);
  // rfind with position 0 matches only at the start, so this is a prefix test. It also ensures
  // that url is not empty before its last character is cut off below.
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  {
    qev::session::testutil::ScopedEnv env;
    // Drops the last character, the line end after the URL in the port file.
    env.Set("HTTPS_PROXY", url.substr(0, url.size() - 1));
    env.Set("QEV_CA_BUNDLE", ca);
    qev::Config cfg;
    // Without retries each injected fault reaches the caller: the first CreateThingGroup fails as
    // throttled, and the second, a call of its own, succeeds.
    cfg.WithRegion("us-test-1")
        .WithCredentials(qev::credentials::NewStaticCredentials("AKIDPROGRAM", "program-secret", ""))
        .WithMaxRetries(0);
    auto sess = qev::session::NewSession({cfg});
    ASSERT_TRUE(sess);
    qevutils::clientManager manager(*sess);
    eu::iot::IotUtilsClient iot(manager.NewIotClient());
    EXPECT_EQ(Code(iot.CreateThingGroup("g1")), "ThrottlingException");
    ASSERT_FALSE(iot.CreateThingGroup("g1"));
    // The answer to CreateThing is lost, so the helper reports a failure although t1 has been
    // made; the inventory below must still list it.
    auto thing = iot.CreateThingAndCert("t1");
    ASSERT_FALSE(thing);
    EXPECT_EQ(Code(thing.error()), "InternalFailureException");
  }
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  // The output files are read only after the program has ended, so they are complete by then.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The program must catch SIGTERM and exit with 0; a death by the signal itself would make
  // WIFEXITED false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto j = nlohmann::json::parse(ReadFile(inv));
  EXPECT_EQ(j["thingGroups"], nlohmann::json::parse(R"({"g1":[]})"));
  EXPECT_EQ(j["things"], nlohmann::json::parse(R"(["t1"])"));
  // One "<kind> <name>" line for each resource. t1 is listed although its creator saw an error,
  // and g1 because only the shared group is exempt.
  EXPECT_EQ(ReadFile(left), "thing t1\nthing-group g1\n");
}

}  // namespace
