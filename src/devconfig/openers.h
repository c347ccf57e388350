#pragma once
// The entry points of the configuration dialogs for the windows that offer them (the device
// tree's "远程设置", the live-state tables' items). Each makes its dialog modal over `parent`,
// sends what the dialog needs read, and frees it afterwards. UI thread only.

#include <QString>
#include <string>

#include "core/app.h"
#include "model/nodes.h"

class QWidget;

namespace morvane {

// "远程设置": `node` a device (channel 0) or a channel. False when it is neither.
bool openRemoteParams(tApp *app, QWidget *parent, tJqNodebase *node);
// "报警设备远程设置".
void openSensorAdd(QWidget *parent, tdevsensor *host);
// "输入远程设置": the new name on OK (empty when unchanged or cancelled).
std::string openSensorInSet(tApp *app, QWidget *parent, tdevsensor *host, int input);
// "智能批量设置" / "批量设置": template device or host, channel or input, the two names shown.
void openBchset(tApp *app, QWidget *parent, tJqNodebase *tpl, int port, const QString &parentName,
                const QString &tplName);

}  // namespace morvane
