// Package qevutils: the suite's one plain way into the QEV cloud. NewQevSession makes a
// session for the region named in "QEV_REGION" with the shared retry policy; a
// QevClientManager hands out generated service clients that all share one such session; and
// NewResourceName draws the random name that sets one run's cloud resources apart.
//
//   auto manager = qevutils::NewQevClientManager();
//   if (!manager) return manager.error();          // the session's error, unchanged
//   std::shared_ptr<stsiface::STSAPI> sts = (*manager)->NewSTSClient();
//   std::string suffix = qevutils::NewResourceName();   // "xrb-8674665223082153551"
//
// Credentials and endpoints are left to the session's default rules. Each constructor call
// makes a new client; clients of one manager share its session (credentials cache, HTTP
// client) and hold their own copy of the configuration and handler lists.
#pragma once

#include <memory>
#include <string>

#include "errors/error.h"
#include "qev/session/session.h"
#include "service/duskharrowlogs/duskharrowlogsiface/interface.h"
#include "service/iam/iamiface/interface.h"
#include "service/iot/iotiface/interface.h"
#include "service/iotmoorvale/iotmoorvaleiface/interface.h"
#include "service/kjt/kjtiface/interface.h"
#include "service/quillmarsh/quillmarshiface/interface.h"
#include "service/signer/signeriface/interface.h"
#include "service/sts/stsiface/interface.h"
#include "service/yrd/yrdiface/interface.h"
#include "service/z5/z5iface/interface.h"
#include "service/z5/z5manager/downloader.h"
#include "service/zephyl/zephyliface/interface.h"

namespace qevutils {

// base10: the radix NewResourceName writes its number in.
inline constexpr int base10 = 10;

// GetCurrentRegion: the value of "QEV_REGION", "" when it is unset.
std::string GetCurrentRegion();

// NewQevSession: a session from one configuration layer with `Region` = GetCurrentRegion()
// (set even when empty) and `Retryer` = a retry::customRetryer; no credentials or endpoint
// are given. A session that cannot be made gives its error unchanged.
errors::Result<qev::session::SessionPtr> NewQevSession();

// QevClientManager: one generated service client per call, all made from one session; twelve
// constructors in a fixed order (certificate manager, log service, edge-runtime v1
// management, identity and access management, IoT, Moorvale, function service, object
// storage and its downloader, systems manager, token service, code signing). Clients of
// other services (edge-runtime v2 management, sign-in) are not handed out here: their callers
// make them from a session directly, e.g. `quillmarshv2::New(*sess)`.
class QevClientManager {
 public:
  virtual ~QevClientManager() = default;
  // NewKJTClient: the certificate manager client.
  virtual std::shared_ptr<kjtiface::KJTAPI> NewKJTClient() = 0;
  // NewDuskharrowLogClient: the log service client.
  virtual std::shared_ptr<duskharrowlogsiface::DuskharrowLogsAPI> NewDuskharrowLogClient() = 0;
  // NewQuillmarshClient: the first-generation edge-runtime management client.
  virtual std::shared_ptr<quillmarshiface::QuillmarshAPI> NewQuillmarshClient() = 0;
  // NewIAMClient: the identity and access management client.
  virtual std::shared_ptr<iamiface::IAMAPI> NewIAMClient() = 0;
  // NewIotClient: the IoT control-plane client.
  virtual std::shared_ptr<iotiface::IoTAPI> NewIotClient() = 0;
  // NewIotMoorvaleClient: the Moorvale client, whose requests carry the integration header
  // "Qev-Moorvale-Integration: XRB" on every attempt (an unnamed first Send step).
  virtual std::shared_ptr<iotmoorvaleiface::IoTMoorvaleAPI> NewIotMoorvaleClient() = 0;
  // NewZephylClient: the function service client.
  virtual std::shared_ptr<zephyliface::ZephylAPI> NewZephylClient() = 0;
  // NewZ5Client: the object-storage client, with one more configuration layer that sets
  // MaxRetries to 10 (the session's retry policy, with its own limit, still decides).
  virtual std::shared_ptr<z5iface::Z5API> NewZ5Client() = 0;
  // NewZ5Downloader: the object-storage download manager, made from the session.
  virtual std::shared_ptr<z5::z5manager::Downloader> NewZ5Downloader() = 0;
  // NewYRDClient: the systems-manager client.
  virtual std::shared_ptr<yrdiface::YRDAPI> NewYRDClient() = 0;
  // NewSTSClient: the token service client.
  virtual std::shared_ptr<stsiface::STSAPI> NewSTSClient() = 0;
  // NewSignerClient: the code signing client.
  virtual std::shared_ptr<signeriface::SignerAPI> NewSignerClient() = 0;
};

// clientManager: the QevClientManager over one session, set once and never changed.
class clientManager : public QevClientManager {
 public:
  explicit clientManager(qev::session::SessionPtr sess) : sess(std::move(sess)) {}

  std::shared_ptr<kjtiface::KJTAPI> NewKJTClient() override;
  std::shared_ptr<duskharrowlogsiface::DuskharrowLogsAPI> NewDuskharrowLogClient() override;
  std::shared_ptr<quillmarshiface::QuillmarshAPI> NewQuillmarshClient() override;
  std::shared_ptr<iamiface::IAMAPI> NewIAMClient() override;
  std::shared_ptr<iotiface::IoTAPI> NewIotClient() override;
  std::shared_ptr<iotmoorvaleiface::IoTMoorvaleAPI> NewIotMoorvaleClient() override;
  std::shared_ptr<zephyliface::ZephylAPI> NewZephylClient() override;
  std::shared_ptr<z5iface::Z5API> NewZ5Client() override;
  std::shared_ptr<z5::z5manager::Downloader> NewZ5Downloader() override;
  std::shared_ptr<yrdiface::YRDAPI> NewYRDClient() override;
  std::shared_ptr<stsiface::STSAPI> NewSTSClient() override;
  std::shared_ptr<signeriface::SignerAPI> NewSignerClient() override;

  // Session: the session every client of this manager is made from.
  const qev::session::SessionPtr& Session() const { return sess; }

 private:
  const qev::session::SessionPtr sess;
};

// NewQevClientManager: a clientManager over a fresh NewQevSession; its error, unchanged,
// when the session cannot be made.
errors::Result<std::shared_ptr<QevClientManager>> NewQevClientManager();

// NewResourceName: "xrb-" and a uniformly drawn non-negative 63-bit number in decimal.
std::string NewResourceName();

}  // namespace qevutils
