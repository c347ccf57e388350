/*
 * Runs the configuration dialogs modally and works out from the caller's node what they act on.
 * The dialogs live only inside these functions, so exec() holds the caller until the window
 * closes, and a result such as the new input name has to be copied out before the function
 * returns.
 */
#include "devconfig/openers.h"

#include "devconfig/batchdialogs.h"
#include "devconfig/sensordialogs.h"
#include "devconfig/tfrmremotedevparam.h"

namespace morvane {

// The casts rest on fnodetype alone. A device node leaves port at 0, while a port node supplies
// both its owning device and its own port.
bool openRemoteParams(tApp *app, QWidget *parent, tJqNodebase *node) {
  tNatNvsDev *dev = nullptr;
  int port = 0;
  if (node && node->fnodetype == ndNatNvsDev) {
    dev = static_cast<tNatNvsDev *>(node);
  } else if (node && node->fnodetype == ndNatDevPort) {
    auto *ch = static_cast<tNatDevPort *>(node);
    dev = ch->device();
    port = ch->port();
  }
  if (!dev) return false;
  TfrmRemoteDEVParamOnvif dlg(app, parent);
  dlg.init(dev, port);
  dlg.sendRead();
  dlg.exec();
  return true;
}

void openSensorAdd(QWidget *parent, tdevsensor *host) {
  TfrmSensorAdd dlg(host, parent);
  dlg.exec();
}

std::string openSensorInSet(tApp *app, QWidget *parent, tdevsensor *host, int input) {
  TfrmSensorInSet dlg(app, host, input, parent);
  if (dlg.exec() != QDialog::Accepted) return {};
  return dlg.newName();
}

void openBchset(tApp *app, QWidget *parent, tJqNodebase *tpl, int port, const QString &parentName,
                const QString &tplName) {
  // A null template counts as no camera and gets the alarm-input variant.
  const bool camera = tpl && tpl->fnodetype == ndNatNvsDev;
  std::unique_ptr<BatchDialog> dlg;
  if (camera) dlg = std::make_unique<TfrmBchset>(app, parent);
  else dlg = std::make_unique<TfrmSensorBchset>(app, parent);
  dlg->fdv = tpl;
  dlg->fport = static_cast<uint8_t>(port);
  dlg->setNames(parentName, tplName);
  dlg->exec();
}

}  // namespace morvane
