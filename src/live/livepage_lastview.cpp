// The last view: stored at exit, opened again once the tree has loaded after the next login.
#include "core/logsink.h"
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

}  // namespace morvane
