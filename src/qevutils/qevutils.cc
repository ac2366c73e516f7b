#include "qevutils/qevutils.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "qevutils/rand.h"
#include "qevutils/retry/retry.h"
#include "service/duskharrowlogs/api.h"
#include "service/iam/api.h"
#include "service/iot/api.h"
#include "service/iotmoorvale/api.h"
#include "service/iotmoorvale/customizations.h"
#include "service/kjt/api.h"
#include "service/quillmarsh/api.h"
#include "service/signer/api.h"
#include "service/sts/api.h"
#include "service/yrd/api.h"
#include "service/z5/api.h"
#include "service/zephyl/api.h"

namespace qevutils {

std::string GetCurrentRegion() {
  const char* region = std::getenv("QEV_REGION");
  return region ? region : "";
}

errors::Result<qev::session::SessionPtr> NewQevSession() {
  qev::Config cfg;
  cfg.Region = GetCurrentRegion();
  cfg.Retryer = std::make_shared<retry::customRetryer>();
  return qev::session::NewSession({cfg});
}

errors::Result<std::shared_ptr<QevClientManager>> NewQevClientManager() {
  auto sess = NewQevSession();
  if (!sess) return errors::Unexpected(sess.error());
  return std::make_shared<clientManager>(std::move(*sess));
}

std::shared_ptr<kjtiface::KJTAPI> clientManager::NewKJTClient() { return kjt::New(*sess); }

std::shared_ptr<duskharrowlogsiface::DuskharrowLogsAPI> clientManager::NewDuskharrowLogClient() {
  return duskharrowlogs::New(*sess);
}

std::shared_ptr<quillmarshiface::QuillmarshAPI> clientManager::NewQuillmarshClient() {
  return quillmarsh::New(*sess);
}

std::shared_ptr<iamiface::IAMAPI> clientManager::NewIAMClient() { return iam::New(*sess); }

std::shared_ptr<iotiface::IoTAPI> clientManager::NewIotClient() { return iot::New(*sess); }

std::shared_ptr<iotmoorvaleiface::IoTMoorvaleAPI> clientManager::NewIotMoorvaleClient() {
  auto client = iotmoorvale::New(*sess);
  // After each attempt's signature, so the header is not among the signed ones.
  client->Handlers.Send.PushFront(&iotmoorvale::SetIntegrationHeader);
  return client;
}

std::shared_ptr<zephyliface::ZephylAPI> clientManager::NewZephylClient() {
  return zephyl::New(*sess);
}

std::shared_ptr<z5iface::Z5API> clientManager::NewZ5Client() {
  return z5::New(*sess, {qev::Config().WithMaxRetries(10)});
}

std::shared_ptr<z5::z5manager::Downloader> clientManager::NewZ5Downloader() {
  return z5::z5manager::NewDownloader(*sess);
}

std::shared_ptr<yrdiface::YRDAPI> clientManager::NewYRDClient() { return yrd::New(*sess); }

std::shared_ptr<stsiface::STSAPI> clientManager::NewSTSClient() { return sts::New(*sess); }

std::shared_ptr<signeriface::SignerAPI> clientManager::NewSignerClient() {
  return signer::New(*sess);
}

std::string NewResourceName() {
  const int64_t n = Rand().Int63();
  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n, base10);
  (void)ec;  // 20 places hold any 63-bit number
  return "xrb-" + std::string(digits, end);
}

}  // namespace qevutils
