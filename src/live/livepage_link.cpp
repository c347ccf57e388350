// The live page when a platform link breaks: a banner across the page, the status bar, the
// platform's cameras off line in the tree and a notice on each of its windows; all of it goes
// when the link has logged in again (the windows' notice when their picture is back).
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "live/livepage.h"
#include "model/host.h"
#include "model/nodes.h"
#include "widgets/statuspanels.h"

namespace morvane {

namespace {
// The status-bar panel that carries the link state (panel 0 names the user, 3 the window).
constexpr int kLinkPanel = 1;

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

QString lostText(const tNatNvsNodebase &node) {
  const int64_t at = node.fLinkLostAt.load();
  const int64_t secs = at > 0 ? std::max<int64_t>(0, (steadyMs() - at) / 1000) : 0;
  return QStringLiteral("与平台 %1 的连接已断开，正在重连… (%2 秒)")
      .arg(QString::fromStdString(node.name()))
      .arg(secs);
}
}  // namespace

QLabel *LivePage::buildLinkBanner(QWidget *parent) {
  m_linkBanner = new QLabel(parent);
  m_linkBanner->setObjectName(QStringLiteral("linkBanner"));
  m_linkBanner->setAlignment(Qt::AlignCenter);
  m_linkBanner->setMinimumHeight(28);
  m_linkBanner->setStyleSheet(QStringLiteral(
      "background: rgb(170, 40, 30); color: white; font-weight: bold; padding: 4px;"));
  m_linkBanner->hide();
  m_linkTimer = new QTimer(this);
  m_linkTimer->setInterval(1000);
  connect(m_linkTimer, &QTimer::timeout, this, [this] { refreshLinkBanner(); });
  return m_linkBanner;
}

std::vector<int> LivePage::windowsOfServer(const tNatNvsNodebase *server) const {
  std::vector<int> out;
  if (!m_preview || !server) return out;
  const int n = m_preview->VideoPanel()->nVideo();
  for (int w = 0; w < tVideoPanel::cnWindows && w < std::max(n, 64); ++w) {
    const PreviewInfo info = m_preview->getJqPewInfolsIDX(w);
    if (!info.inuse || !info.NatNvsDev) continue;
    const tJqNodebase *top = info.NatNvsDev->findtopParent();
    if (top == server || info.NatNvsDev->fowner == server) out.push_back(w);
  }
  return out;
}

void LivePage::onLinkState(bool up, tNatNvsNodebase *node) {
  if (!node) return;
  auto known = std::find(m_lostServers.begin(), m_lostServers.end(), node);
  tVideoPanel *grid = m_preview ? m_preview->VideoPanel() : nullptr;
  if (!up) {
    if (known == m_lostServers.end()) m_lostServers.push_back(node);
    m_tree.setLinkOffline(static_cast<DevTreeItem *>(node->fTreeNode.load()), true);
    if (grid)
      for (int w : windowsOfServer(node)) grid->setWindowNotice(w, QStringLiteral("连接中断"));
  } else {
    if (known != m_lostServers.end()) m_lostServers.erase(known);
    m_tree.setLinkOffline(static_cast<DevTreeItem *>(node->fTreeNode.load()), false);
    // the streams are reopening: the notice stays until each window's picture is back
    if (grid)
      for (int w : windowsOfServer(node))
        if (!grid->windowNotice(w).isEmpty())
          grid->setWindowNotice(w, QStringLiteral("正在重连"), true);
  }
  refreshLinkBanner();
}

void LivePage::refreshLinkBanner() {
  if (m_lostServers.empty()) {
    m_linkBanner->hide();
    m_linkTimer->stop();
    if (m_status) m_status->setText(kLinkPanel, QString());
    return;
  }
  const QString text = lostText(*m_lostServers.front());
  m_linkBanner->setText(text);
  m_linkBanner->show();
  if (!m_linkTimer->isActive()) m_linkTimer->start();
  if (m_status) m_status->setText(kLinkPanel, text);
}

}  // namespace morvane
