// The device tree as the operator works with it: the search box filters as one types, Enter
// opens the first camera found, each camera has a tooltip, and the cameras on screen are bold.
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTreeWidget>

#include "live/livepage.h"
#include "model/nodes.h"

namespace morvane {

void LivePage::applyTreeFilter() {
  const std::string text = SearchTextEdit->text().trimmed().toStdString();
  const TreeFilter f = filterTree(m_tree, text);
  const QSignalBlocker block(tvDev);
  for (DevTreeItem *i : f.hidden)
    if (i->view) static_cast<QTreeWidgetItem *>(i->view)->setHidden(true);
  for (DevTreeItem *i : f.shown) {
    auto *v = static_cast<QTreeWidgetItem *>(i->view);
    if (!v) continue;
    v->setHidden(false);
    // a folder that holds a match opens so the match can be seen
    if (!text.empty() && i->hasChildren()) v->setExpanded(true);
  }
  m_notFound->setVisible(!text.empty() && f.matches == 0);
}

void LivePage::openFirstMatch() {
  const std::string text = SearchTextEdit->text().trimmed().toStdString();
  const TreeFilter f = filterTree(m_tree, text);
  if (!f.first || !m_preview) return;
  selectNode(f.first->node);
  m_preview->DVStartPreview(f.first->node, -1);
}

void LivePage::setCameraTooltip(DevTreeItem &item) {
  auto *v = static_cast<QTreeWidgetItem *>(item.view);
  if (!v || item.hasChildren() || !item.node) return;
  const tNatNvsDev *dev = nullptr;
  int channel = 0;
  if (item.node->fnodetype == ndNatDevPort) {
    auto *ch = static_cast<tNatDevPort *>(item.node);
    dev = ch->device();
    channel = ch->port();
  } else if (item.node->fnodetype == ndNatNvsDev) {
    dev = static_cast<const tNatNvsDev *>(item.node);
  }
  if (!dev) return;
  const QString ip = QString::fromLatin1(dev->fNatDevInfo.sip,
                                         static_cast<int>(strnlen(dev->fNatDevInfo.sip,
                                                                  sizeof dev->fNatDevInfo.sip)));
  const bool online = item.image == kImgCamOnline && item.enabled;
  v->setToolTip(0, QStringLiteral("设备：%1\n通道：%2\nIP：%3\n状态：%4")
                       .arg(QString::fromStdString(dev->name()))
                       .arg(channel + 1)
                       .arg(ip)
                       .arg(online ? QStringLiteral("在线") : QStringLiteral("离线")));
}

void LivePage::markCamerasOnScreen() {
  if (!m_preview) return;
  QSet<QTreeWidgetItem *> now;
  for (int w = 0; w < tVideoPanel::cnWindows; ++w) {
    tJqNodebase *n = m_preview->windowNode(w);
    if (!n) continue;
    if (auto *i = static_cast<DevTreeItem *>(n->fTreeNode.load()); i && i->view)
      now.insert(static_cast<QTreeWidgetItem *>(i->view));
  }
  const QSignalBlocker block(tvDev);
  for (QTreeWidgetItem *v : m_marked) {
    if (now.contains(v) || !m_items.contains(v)) continue;  // an item of a cleared tree is gone
    QFont f = v->font(0);
    f.setBold(false);
    v->setFont(0, f);
  }
  m_marked.clear();
  for (QTreeWidgetItem *v : now) {
    QFont f = v->font(0);
    if (!f.bold()) {
      f.setBold(true);
      v->setFont(0, f);
    }
    m_marked.push_back(v);
  }
}

}  // namespace morvane
