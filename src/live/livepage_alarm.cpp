// Alarms on the live page: a camera in alarm gets a red frame and the alarm's name and time on
// every tile that shows it, and its tree item blinks, until the alarm ends. Fed by the model's
// notices directly, whether or not the state monitor exists.
#include <QDateTime>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

#include "core/logsink.h"
#include "live/livepage.h"
#include "live/logic/livectrl.h"
#include "model/host.h"
#include "model/nodes.h"

namespace morvane {

namespace {
constexpr int kBlinkMs = 500;
const QColor kAlarmItem(200, 30, 30);

// The channel a window's tree object shows (a one-channel device is its channel 0).
const tNatDevPort *channelOf(tJqNodebase *node) {
  if (!node) return nullptr;
  if (node->fnodetype == ndNatDevPort) return static_cast<tNatDevPort *>(node);
  if (node->fnodetype == ndNatNvsDev) return static_cast<tNatNvsDev *>(node)->readportbyidx(0);
  return nullptr;
}
}  // namespace

void LivePage::onCameraAlarm(int subcode, tJqNodebase *node) {
  if (!node) return;
  const std::string now =
      QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
  bool changed = false;
  if (node->fnodetype == ndNatDevPort) {
    const std::optional<AlarmEdge> e = cameraAlarmEdge(subcode);
    if (!e) return;
    changed = m_alarms.apply(node, e->kind, e->on, alarmName(e->kind), now);
  } else if (node->fnodetype == ndSensorIN && node->fowner &&
             node->fowner->fnodetype == ndDevsensor) {
    auto *input = static_cast<tSensorIN *>(node);
    auto *host = static_cast<tdevsensor *>(node->fowner);
    int idx = -1;
    for (size_t i = 0; i < host->fInlist.size(); ++i)
      if (host->fInlist[i].get() == input) idx = static_cast<int>(i);
    const bool on = subcode == DVM_RemotesensorAlarmStart;
    for (const trayinfo &link : host->getraycapinfo(idx)) {
      tNatDevPort *cam =
          m_man ? resolveSceneChannel(*m_man, link.fguid, static_cast<int32_t>(link.fport)) : nullptr;
      if (!cam) continue;  // a link to no camera of ours
      changed |= m_alarms.apply(cam, AlarmKind::Input, on, alarmName(AlarmKind::Input, input->name()),
                                now, input);
    }
  } else {
    AddLogText("alarm notice " + std::to_string(subcode) + " for an object that is no camera or "
               "input dropped");
    return;
  }
  if (!changed) return;
  m_blinkOn = true;  // a new alarm shows at once
  syncAlarmTiles();
  blinkAlarmItems();
  if (!m_alarmTimer) {
    m_alarmTimer = new QTimer(this);
    m_alarmTimer->setInterval(kBlinkMs);
    connect(m_alarmTimer, &QTimer::timeout, this, [this] {
      m_blinkOn = !m_blinkOn;
      syncAlarmTiles();
      blinkAlarmItems();
    });
  }
  if (!m_alarms.empty() && !m_alarmTimer->isActive()) m_alarmTimer->start();
}

void LivePage::syncAlarmTiles() {
  if (!m_preview) return;
  tVideoPanel *grid = m_preview->VideoPanel();
  for (int w = 0; w < tVideoPanel::cnWindows; ++w) {
    const tNatDevPort *ch = channelOf(m_preview->windowNode(w));
    const bool on = ch && m_alarms.active(ch);
    if (on)
      grid->setWindowAlarm(w, true, QString::fromStdString(m_alarms.caption(ch)));
    else if (grid->windowAlarm(w))
      grid->setWindowAlarm(w, false);
  }
}

void LivePage::blinkAlarmItems() {
  for (QTreeWidgetItem *i : m_blinking) i->setBackground(0, QBrush());
  m_blinking.clear();
  for (const void *cam : m_alarms.cameras()) {
    const auto *ch = static_cast<const tNatDevPort *>(cam);
    if (!ch->device()) continue;
    QTreeWidgetItem *item = findnodeBydevPort(*ch->device(), ch->port());
    if (!item) continue;
    if (m_blinkOn) item->setBackground(0, kAlarmItem);
    m_blinking.push_back(item);
  }
  if (m_alarms.empty() && m_alarmTimer) m_alarmTimer->stop();
}

}  // namespace morvane
