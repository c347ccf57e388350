/*
 * Creates the wall window on demand and links it to services that may come up later. widget()
 * copies what the shared context holds at that moment into the window and registers a callback for
 * a model that arrives afterwards; messages reach the window only while it exists. The context
 * outlives the page, so the destructor takes the page's traces out of it.
 */
#include "tvwall/tvwallpage.h"

#include "core/codes.h"
#include "live/logic/devtree.h"
#include "tvwall/logic/wallmirror.h"
#include "tvwall/tfrmtvwall.h"

namespace morvane {
namespace {

// The tree's text of a channel: its parent item's text followed by its own. The texts of
// channel and device items are fixed once the items are published to the node.
std::optional<std::string> treeText(tNatDevPort &ch) {
  auto *item = static_cast<DevTreeItem *>(ch.fTreeNode.load());
  if (!item || !item->parent) return std::nullopt;
  return item->parent->text + item->text;
}

}  // namespace

const PageInfo TvWallPage::kInfo = {"tabTVWall", "电视墙", "btTVWall", "tvwall", std::nullopt};

TvWallContext &tvWallContext() {
  static TvWallContext c;
  return c;
}

void installTvWall(ModelHost &host) {
  auto hooks = std::make_shared<WallHooks>();
  // The mirror asks from worker threads, hence the atomic flag instead of the page's window
  // pointer.
  hooks->windowExists = [] { return tvWallContext().windowExists.load(); };
  hooks->channelText = treeText;
  installWallMirror(host, hooks);
}

TvWallPage::TvWallPage() = default;

TvWallPage::~TvWallPage() {
  QObject::disconnect(m_windowGone);
  tvWallContext().windowExists = false;
  // The callback captures this page and must not outlive it.
  tvWallContext().changed = nullptr;
}

QWidget *TvWallPage::widget(QWidget *tab) {
  if (m_window) return m_window;
  TvWallContext &c = tvWallContext();
  TvWallDeps deps;
  deps.app = c.app ? c.app : gApp;
  deps.man = c.man;
  deps.tree = c.tree;
  deps.channelText = treeText;
  m_window = new TfrmTVWall(std::move(deps), tab);
  m_window->setStatusBar(m_status);
  c.changed = [this] {
    if (m_window && tvWallContext().man) m_window->setModel(tvWallContext().man);
  };
  // Once the window is destroyed the pointer is null again, so a later widget() call builds a new
  // one.
  m_windowGone = QObject::connect(m_window, &QObject::destroyed, [this] {
    m_window = nullptr;
    tvWallContext().windowExists = false;
  });
  c.windowExists = true;
  return m_window;
}

bool TvWallPage::handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (!m_window) return false;
  return m_window->handleMessage(msg, wParam, lParam);
}

}  // namespace morvane
