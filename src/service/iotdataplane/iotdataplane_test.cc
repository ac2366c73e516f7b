// The IoT data-plane client against the loopback HTTPS stand-in: it takes the endpoint its
// caller configured (a session's endpoint-free configuration, the resolver never asked) and
// resolves its key only through a provider without that form; `Publish` on the wire (path,
// query, the MQTT 5 headers, the raw body, the signature under "iotdata"); the shadow bodies;
// the retained-message walk; the input checks and the typed service errors.
#include "service/iotdataplane/api.h"

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "fakes/sdk_errors.h"
#include "loopback/loopback.h"
#include "qev/endpoints/endpoints.h"
#include "qev/qeverr/qeverr.h"
#include "qev/session/session.h"
#include "qev/session/session_test_util.h"
#include "service/iotdataplane/iotdataplaneiface/interface.h"

namespace {

namespace lb = ::testing::loopback;
using lb::Reply;
using Texts = std::vector<std::string>;
using Headers = std::vector<std::pair<std::string, std::string>>;

qev::shape::Bytes BytesOf(const std::string& s) { return qev::shape::Bytes(s.begin(), s.end()); }

// HostOf: "127.0.0.1:<port>" of the stand-in's URL, an endpoint without a scheme as the suite
// configures it.
std::string HostOf(const lb::LoopbackService& svc) {
  return svc.url().substr(std::string("https://").size());
}

// CountingResolver: a resolver that counts its calls and always fails.
struct CountingResolver : qev::endpoints::Resolver {
  mutable int calls = 0;
  errors::Result<qev::endpoints::ResolvedEndpoint> EndpointFor(
      std::string_view, std::string_view, const qev::endpoints::OptionFuncs&) const override {
    ++calls;
    return std::unexpected(qev::qeverr::New("ResolverCalled", "the resolver was asked"));
  }
};

// SessionClient: a data-plane client made from a session over the stand-in, with the endpoint
// `endpoint` configured in the session or, `in_layer`, in a layer given to New (the session's
// own endpoint then empty), and the resolver its session carries.
class SessionClient {
 public:
  SessionClient(const lb::LoopbackService& svc, const std::string& endpoint,
                bool in_layer = false) {
    qev::Config cfg = lb::LoopbackConfig(svc).WithMaxRetries(0);
    cfg.Endpoint = in_layer ? std::string() : endpoint;
    cfg.EndpointResolver = resolver_;
    auto sess = qev::session::NewSession({cfg});
    EXPECT_TRUE(sess.has_value());
    std::vector<qev::Config> layers;
    if (in_layer) layers.push_back(qev::Config().WithEndpoint(endpoint));
    if (sess) client_ = iotdataplane::New(**sess, layers);
  }
  const iotdataplane::IoTDataPlane& client() const { return *client_; }
  const iotdataplaneiface::IoTDataPlaneAPI& api() const { return *client_; }
  int resolver_calls() const { return resolver_->calls; }

 private:
  qev::session::testutil::ScopedEnv env_;
  std::shared_ptr<CountingResolver> resolver_ = std::make_shared<CountingResolver>();
  std::shared_ptr<iotdataplane::IoTDataPlane> client_;
};

// ---------------------------------------------------------------------------------------------
// Construction.

TEST(IoTDataPlaneNew, TakesTheConfiguredEndpointFromASessionWithoutTheResolver) {
  lb::LoopbackService svc("iotdata");
  struct Case {
    std::string configured;
    bool in_layer;  // given to New rather than to the session
    std::string want_endpoint;
    std::string want_code;  // of a Publish; "" for success
  };
  const std::vector<Case> cases = {
      {HostOf(svc), false, svc.url(), ""},  // a host and port, no scheme
      {HostOf(svc), true, svc.url(), ""},   // the same in New's layer
      {svc.url(), false, svc.url(), ""},
      {"", false, "", "MissingEndpoint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured + (c.in_layer ? " (layer)" : ""));
    SessionClient made(svc, c.configured, c.in_layer);
    // The ten texts of the client information, in order.
    const auto& i = made.client().ClientInfo;
    EXPECT_EQ((Texts{i.ServiceName, i.ServiceID, i.APIVersion, i.PartitionID, i.Endpoint,
                     i.SigningName, i.SigningRegion, i.JSONVersion, i.TargetPrefix,
                     i.ResolvedRegion}),
              (Texts{"data.iot", "IoT Data Plane", "2015-05-28", "", c.want_endpoint, "iotdata",
                     c.want_endpoint.empty() ? "" : lb::kRegion, "", "", ""}));

    if (c.want_code.empty()) svc.Push({.status = 200, .body = ""});
    const size_t before = svc.received().size();
    auto [out, err] = made.api().Publish(iotdataplane::PublishInput().SetTopic("t"));
    EXPECT_EQ(testing_fakes::Code(err), c.want_code.empty() ? "<not an SDK error>" : c.want_code)
        << err.Text();
    EXPECT_EQ(svc.received().size(), before + (c.want_code.empty() ? 1 : 0));
    EXPECT_EQ(made.resolver_calls(), 0);
  }
  for (const auto& r : svc.received()) EXPECT_EQ(r.signature_problem, "") << r.target;
}

TEST(IoTDataPlaneNew, AProviderWithoutTheEndpointFreeFormResolvesTheKey) {
  lb::LoopbackService svc;
  // The provider's signing name (none: marked derived) gives way to "iotdata"; an explicit
  // one is kept.
  for (const std::string given : {"", "iotdata-explicit"}) {
    SCOPED_TRACE(given);
    lb::LoopbackProvider provider(svc, {}, given);
    auto client = iotdataplane::New(provider);
    EXPECT_EQ(provider.asked_for, Texts{"data-vxq.iot"});
    EXPECT_EQ(client->ClientInfo.SigningName, given.empty() ? "iotdata" : given);
    EXPECT_EQ(client->ClientInfo.Endpoint, svc.url());
  }
}

// ---------------------------------------------------------------------------------------------
// Publish on the wire.

class Publish : public ::testing::Test {
 protected:
  lb::LoopbackService svc_{"iotdata"};
  SessionClient made_{svc_, HostOf(svc_)};
};

TEST_F(Publish, SendsTheTopicAsOneSegmentTheQueryTheHeadersAndTheRawBody) {
  const std::string user_properties = R"([{"deviceName":"alpha"},{"deviceCnt":"45"}])";
  struct Case {
    std::string name;
    iotdataplane::PublishInput input;
    std::string want_target;
    Headers want_headers;  // of the three MQTT 5 headers, those sent
    std::string want_body;
  };
  const std::vector<Case> cases = {
      {"the suite's call",
       iotdataplane::PublishInput()
           .SetTopic("xrb/qmv2/topic")
           .SetPayload(BytesOf(R"({"message":"hello from xrb"})"))
           .SetQos(1),
       "/topics/xrb%2Fqmv2%2Ftopic?qos=1",
       {},
       R"({"message":"hello from xrb"})"},
      {"every member",
       iotdataplane::PublishInput()
           .SetTopic("a b+#~")
           .SetPayload(BytesOf(std::string("\x00\xff raw", 6)))
           .SetQos(0)
           .SetRetain(false)
           .SetContentType("text/plain")
           .SetMessageExpiry(3600)
           .SetResponseTopic("reply/to")
           .SetCorrelationData("  corr-1 ")
           .SetPayloadFormatIndicator("UTF8_DATA")
           .SetUserProperties(user_properties),
       "/topics/a%20b%2B%23~?contentType=text%2Fplain&messageExpiry=3600&qos=0&"
       "responseTopic=reply%2Fto&retain=false",
       {{"x-prv-mqtt5-correlation-data", "corr-1"},
        {"x-prv-mqtt5-payload-format-indicator", "UTF8_DATA"},
        {"x-prv-mqtt5-user-properties",
         "W3siZGV2aWNlTmFtZSI6ImFscGhhIn0seyJkZXZpY2VDbnQiOiI0NSJ9XQ=="}},
       std::string("\x00\xff raw", 6)},
      {"no payload, retain set", iotdataplane::PublishInput().SetTopic("t").SetRetain(true),
       "/topics/t?retain=true", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A JSON body in the answer is read and dropped, never decoded into the empty output.
    svc_.Push({.status = 200, .body = R"({"unexpected":[1,2)"});
    auto [out, err] = made_.api().Publish(c.input);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(out.String(), "{\n\n}");
    const auto r = svc_.received().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, c.want_target);
    EXPECT_EQ(r.body, c.want_body);
    EXPECT_FALSE(r.HasHeader("Content-Type"));
    Headers sent;
    for (const char* h : {"x-prv-mqtt5-correlation-data", "x-prv-mqtt5-payload-format-indicator",
                          "x-prv-mqtt5-user-properties"}) {
      if (r.HasHeader(h)) sent.emplace_back(h, r.Header(h));
    }
    EXPECT_EQ(sent, c.want_headers);
    EXPECT_EQ(r.signature_problem, "");
  }
}

TEST_F(Publish, AnInvalidInputFailsBeforeAnythingIsSent) {
  struct Case {
    std::string name;
    iotdataplane::PublishInput input;
    Texts want;
  };
  const std::vector<Case> cases = {
      {"no topic", iotdataplane::PublishInput().SetPayload(BytesOf("x")),
       {"ParamRequiredError: missing required field, PublishInput.Topic."}},
      {"empty topic", iotdataplane::PublishInput().SetTopic(""),
       {"ParamMinLenError: minimum field size of 1, PublishInput.Topic."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto err = made_.api().Publish(c.input).second;
    EXPECT_EQ(testing_fakes::Code(err), "InvalidParameter");
    EXPECT_EQ(testing_fakes::InvalidParamLines(err), c.want);
  }
  EXPECT_TRUE(svc_.received().empty());
}

// ---------------------------------------------------------------------------------------------
// The shadow bodies and the retained messages.

TEST_F(Publish, ShadowPayloadsAreTheWholeBodyEachWay) {
  const std::string doc = R"({"state":{"desired":{"on":true}}})";
  struct Case {
    std::string name;
    std::string want_request_line;
    std::string want_body;
    std::function<std::pair<std::string, errors::Error>()> call;  // the output's payload
  };
  const std::vector<Case> cases = {
      {"GetThingShadow", "GET /things/xrb-thing/shadow?name=lamp", "",
       [&] {
         auto [out, err] = made_.api().GetThingShadow(
             iotdataplane::GetThingShadowInput().SetThingName("xrb-thing").SetShadowName("lamp"));
         auto p = out.Payload.value_or(qev::shape::Bytes{});
         return std::pair{std::string(p.begin(), p.end()), err};
       }},
      {"UpdateThingShadow", "POST /things/xrb-thing/shadow", doc,
       [&] {
         auto [out, err] = made_.api().UpdateThingShadow(
             iotdataplane::UpdateThingShadowInput().SetThingName("xrb-thing").SetPayload(BytesOf(doc)));
         auto p = out.Payload.value_or(qev::shape::Bytes{});
         return std::pair{std::string(p.begin(), p.end()), err};
       }},
      {"DeleteThingShadow", "DELETE /things/xrb-thing/shadow", "",
       [&] {
         auto [out, err] = made_.api().DeleteThingShadow(
             iotdataplane::DeleteThingShadowInput().SetThingName("xrb-thing"));
         auto p = out.Payload.value_or(qev::shape::Bytes{});
         return std::pair{std::string(p.begin(), p.end()), err};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc_.Push({.status = 200, .body = doc});
    auto [payload, err] = c.call();
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(payload, doc);
    const auto r = svc_.received().back();
    EXPECT_EQ(r.method + " " + r.target, c.want_request_line);
    EXPECT_EQ(r.body, c.want_body);
    EXPECT_EQ(r.signature_problem, "");
  }
}

TEST_F(Publish, TheRetainedMessageWalkSendsEachTokenAndLeavesTheInputAlone) {
  svc_.Push({.body = R"({"retainedTopics":[{"topic":"a","qos":1,"payloadSize":3}],"nextToken":"n 1"})"});
  svc_.Push({.body = R"({"retainedTopics":[{"topic":"b","lastModifiedTime":1700000000000}]})"});
  iotdataplane::ListRetainedMessagesInput in;
  in.SetMaxResults(1).SetNextToken("start");
  Texts seen;
  errors::Error err = made_.api().ListRetainedMessagesPages(
      in, [&](iotdataplane::ListRetainedMessagesOutput* page, bool last) {
        for (const auto& t : page->RetainedTopics.value_or(
                 qev::shape::List<iotdataplane::RetainedMessageSummary>{})) {
          seen.push_back(t.Topic.value_or("?") + (last ? " (last)" : ""));
        }
        return true;
      });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(seen, (Texts{"a", "b (last)"}));
  EXPECT_EQ(in.NextToken, "start");
  Texts targets;
  for (const auto& r : svc_.received()) targets.push_back(r.target);
  EXPECT_EQ(targets, (Texts{"/retainedMessage?maxResults=1&nextToken=start",
                            "/retainedMessage?maxResults=1&nextToken=n%201"}));
}

// ---------------------------------------------------------------------------------------------
// Service errors.

TEST_F(Publish, ErrorsDecodeIntoTheirRecordsOrTheGenericFailure) {
  struct Case {
    std::string code;
    std::function<const protocol::ServiceException*(const errors::Error&)> typed;  // null: generic
  };
  auto typed = [](auto* tag) {
    using X = std::remove_pointer_t<decltype(tag)>;
    return [](const errors::Error& e) -> const protocol::ServiceException* { return e.As<X>(); };
  };
  const std::vector<Case> cases = {
      {"ConflictException", typed(static_cast<iotdataplane::ConflictException*>(nullptr))},
      {"InternalFailureException",
       typed(static_cast<iotdataplane::InternalFailureException*>(nullptr))},
      {"InvalidRequestException", typed(static_cast<iotdataplane::InvalidRequestException*>(nullptr))},
      {"MethodNotAllowedException",
       typed(static_cast<iotdataplane::MethodNotAllowedException*>(nullptr))},
      {"RequestEntityTooLargeException",
       typed(static_cast<iotdataplane::RequestEntityTooLargeException*>(nullptr))},
      {"ResourceNotFoundException",
       typed(static_cast<iotdataplane::ResourceNotFoundException*>(nullptr))},
      {"ServiceUnavailableException",
       typed(static_cast<iotdataplane::ServiceUnavailableException*>(nullptr))},
      {"ThrottlingException", typed(static_cast<iotdataplane::ThrottlingException*>(nullptr))},
      {"UnauthorizedException", typed(static_cast<iotdataplane::UnauthorizedException*>(nullptr))},
      {"UnsupportedDocumentEncodingException",
       typed(static_cast<iotdataplane::UnsupportedDocumentEncodingException*>(nullptr))},
      {"SomethingElseException", nullptr},
  };
  ASSERT_EQ(cases.size(), iotdataplane::kExceptionFromCode.size() + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    svc_.Push({.status = 404, .body = R"({"message":"no such topic"})",
               .headers = {{"X-Prvo-Errortype", c.code}}});
    auto err = made_.api().Publish(iotdataplane::PublishInput().SetTopic("t")).second;
    const std::string rid = "rid-" + std::to_string(svc_.received().size());
    const auto* f = err.As<qev::qeverr::RequestFailure>();
    ASSERT_NE(f, nullptr) << err.Text();
    EXPECT_EQ(f->Code(), c.code);
    EXPECT_EQ(f->Message(), "no such topic");
    EXPECT_EQ(f->StatusCode(), 404);
    EXPECT_EQ(f->RequestID(), rid);
    if (c.typed) {
      const protocol::ServiceException* x = c.typed(err);
      ASSERT_NE(x, nullptr) << err.Text();
      EXPECT_EQ(err.Text(), c.code + ": no such topic");
    } else {
      EXPECT_EQ(err.As<iotdataplane::ResourceNotFoundException>(), nullptr);
    }
  }
}

}  // namespace
