/*
 * Fills the device model's host: form handles go in as pointers, so later changes show through,
 * and active is set last.
 */
#include "model/apphost.h"

#include "model/poollink.h"

namespace morvane {

void initModelHost(ModelHost &host, tApp &app, TIOClientMem &pool) {
  host.bus = &MessageBus::instance();
  host.localGuid = app.getLocalGuid();
  host.loginInfo = app.fnvsinfo;
  host.mainFormRef = &app.fMainform;
  host.stateFormRef = &app.fStateform;
  host.playFormRef = &app.fPlayform;
  host.linkFactory = poolLinkFactory(pool);
  host.active = true;
}

}  // namespace morvane
