// The last view: stored at exit, opened again once the tree has loaded after the next login.
#include <QTimer>

#include "core/logsink.h"
#include "model/nodes.h"
#include "live/livepage.h"
#include "live/logic/lastview.h"
#include "live/logic/livectrl.h"
#include "widgets/statuspanels.h"

namespace morvane {

namespace {
// Status panel that names the cameras of the last view that are gone.
constexpr int kRestorePanel = 2;
}  // namespace

void LivePage::saveLastView() {
  if (!m_preview || !m_deps.app || !m_man) return;
  LastView v;
  tVideoPanel *grid = m_preview->VideoPanel();
  v.layout = grid->nVideo();
  for (int w = 0; w < v.layout; ++w) {
    const PreviewInfo p = m_preview->getJqPewInfolsIDX(w);
    if (p.port < 0 || !p.NatNvsDev) continue;
    v.windows.push_back({w, p.NatNvsDev->fNatDevInfo.guid, p.devPort, p.channeltype});
  }
  IniFile ini(m_deps.app->frundir, "Client.ini");
  if (!writeLastView(ini, v)) AddLogText("the last view could not be stored", true);
}

int LivePage::restoreLastView() {
  if (!m_preview || !m_deps.app || !m_man) return 0;
  const IniFile ini(m_deps.app->frundir, "Client.ini");
  if (!restoreViewEnabled(ini)) return 0;
  const LastView v = readLastView(ini);
  if (v.layout == 0) return 0;
  chooseLayout(v.layout);
  const uint8_t layoutType = m_preview->channeltype();
  int opened = 0;
  QStringList gone;
  for (const LastViewWindow &w : v.windows) {
    tNatDevPort *ch = resolveSceneChannel(*m_man, w.device, w.channel);
    if (!ch || w.window >= v.layout) {
      gone << QString::fromStdString(GUIDToString(w.device)) + QString::asprintf("%.6d", w.channel);
      continue;
    }
    m_preview->setChanneltype(static_cast<uint8_t>(w.channeltype));
    opened += m_preview->DVStartPreview(ch, w.window) == 0;
  }
  m_preview->setChanneltype(layoutType);
  if (!gone.isEmpty() && m_status)
    m_status->setText(kRestorePanel, QStringLiteral("上次画面中已不存在的摄像机：") + gone.join(QStringLiteral("，")));
  return opened;
}

bool LivePage::treeComplete() const {
  if (!m_man || m_man->fNatNvsLs.empty()) return false;
  for (const auto &n : m_man->fNatNvsLs) {
    if (n->fnodetype == ndNatNvs && !static_cast<const tNatNvs &>(*n).fLoadCamOver.load())
      return false;
    if (n->fnodetype == ndNatNvsnode && !static_cast<const tNatNvsNode &>(*n).fChildrenLoaded.load())
      return false;
  }
  return true;
}

void LivePage::loadFinished() {
  if (m_man && !treeComplete()) {
    // the wait gave up: say so instead of leaving the operator on an empty tree
    m_treeIncomplete->show();
    if (m_status) m_status->setText(kRestorePanel, QStringLiteral("设备列表未加载完成"));
    if (!m_treeWatch) {
      m_treeWatch = new QTimer(this);
      m_treeWatch->setInterval(500);
      connect(m_treeWatch, &QTimer::timeout, this, [this] {
        if (!treeComplete()) return;
        m_treeWatch->stop();
        m_treeIncomplete->hide();
        if (m_status && m_status->text(kRestorePanel) == QStringLiteral("设备列表未加载完成"))
          m_status->setText(kRestorePanel, QString());
      });
    }
    m_treeWatch->start();
  }
  restoreLastView();
}

void LivePage::reloadTree() {
  if (!m_man) return;
  for (const auto &n : m_man->fNatNvsLs) {
    const bool done =
        (n->fnodetype == ndNatNvs && static_cast<const tNatNvs &>(*n).fLoadCamOver.load()) ||
        (n->fnodetype == ndNatNvsnode && static_cast<const tNatNvsNode &>(*n).fChildrenLoaded.load());
    if (done) continue;
    // a link that is down comes up first (and its login asks for the tree); else ask again
    if (!n->fIOClient || !n->fIOClient->isActive() || !n->flogined.load()) {
      if (n->fIOClient) n->fIOClient->reconnect();
    } else {
      n->loadtree();
    }
  }
}

}  // namespace morvane
