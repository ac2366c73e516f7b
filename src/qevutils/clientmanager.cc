// The service-client manager: kept in its own object so that code which needs only the
// session or the resource names does not link every generated client.
#include "qevutils/qevutils.h"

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

// The session is made first and a failure returns at once, so a manager obtained here always holds
// a session that was created successfully. The move hands the session pointer over to the manager.
errors::Result<std::shared_ptr<QevClientManager>> NewQevClientManager() {
  auto sess = NewQevSession();
  if (!sess) return errors::Unexpected(sess.error());
  return std::make_shared<clientManager>(std::move(*sess));
}

// Like the other constructors below, this dereferences the stored session without a check, so code
// that builds a clientManager directly must pass a non-null one.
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
  // Held in a local because its handler list has to be changed before the client is handed out.
  auto client = iotmoorvale::New(*sess);
  // After each attempt's signature, so the header is not among the signed ones.
  client->Handlers.Send.PushFront(&iotmoorvale::SetIntegrationHeader);
  return client;
}

std::shared_ptr<zephyliface::ZephylAPI> clientManager::NewZephylClient() {
  return zephyl::New(*sess);
}

std::shared_ptr<z5iface::Z5API> clientManager::NewZ5Client() {
  // The extra layer goes to this client alone; the session and the manager's other clients keep
  // their settings.
  return z5::New(*sess, {qev::Config().WithMaxRetries(10)});
}

std::shared_ptr<z5::z5manager::Downloader> clientManager::NewZ5Downloader() {
  // Built straight from the session, not from NewZ5Client, so the MaxRetries layer above is not
  // passed to it.
  return z5::z5manager::NewDownloader(*sess);
}

std::shared_ptr<yrdiface::YRDAPI> clientManager::NewYRDClient() { return yrd::New(*sess); }

std::shared_ptr<stsiface::STSAPI> clientManager::NewSTSClient() { return sts::New(*sess); }

std::shared_ptr<signeriface::SignerAPI> clientManager::NewSignerClient() {
  return signer::New(*sess);
}

}  // namespace qevutils
