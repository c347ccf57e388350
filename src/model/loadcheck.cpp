/*
 * Builds the device tree from the model's load events and decides when loading is finished.
 * Handlers hang new items under the handle stored in the parent's fTreeNode, so a parent has to be
 * added before its children. Most handlers end in checkload, which passes once when the model
 * reports everything loaded, requests the cells and runs finalStep to release waitDone. If the
 * first server is a tNatNvsNode with fhascell 8, the final step is left to NvsnodeLoadcellback.
 */
#include "model/loadcheck.h"

#include "core/gbk.h"

namespace morvane {

void TreeLoadCheck::handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg != WM_CLIENTCMD) {
    if (fallback) fallback(msg, wParam, lParam);
    return;
  }
  auto *node = reinterpret_cast<tJqNodebase *>(lParam);
  switch (static_cast<int>(wParam)) {
    case cmdNodeLogined:
      if (node) AddDev(*static_cast<tNatNvsNodebase *>(node));
      break;
    case cmdNvsLoaded:
      if (node && node->fnodetype == ndNatNvs) Nvsloadback(*static_cast<tNatNvs *>(node));
      break;
    case cmdChildrenLoaded:
      // A null node or one of another type becomes null, so no items are added but the load check
      // still runs.
      nvsnodeLoadback(node && node->fnodetype == ndNatNvsnode ? static_cast<tNatNvsNode *>(node)
                                                               : nullptr);
      break;
    case cmdCellsLoaded:
      if (node && node->fnodetype == ndNatNvs) NvsLoadcellback(*static_cast<tNatNvs *>(node));
      break;
    case cmdNodeCellsLoaded:
      if (node && node->fnodetype == ndNatNvsnode)
        NvsnodeLoadcellback(*static_cast<tNatNvsNode *>(node));
      break;
    default:
      if (fallback) fallback(msg, wParam, lParam);
      break;
  }
}

void TreeLoadCheck::waitTimedOut() {
  if (m_initOver || m_man.floadover.load()) return;
  // With floadover set, checkloadAll skips its completeness test, so checkload passes with
  // whatever has arrived so far.
  m_man.floadover.store(true);
  checkload();
}

void TreeLoadCheck::AddDev(tNatNvsNodebase &node) {
  // A stored handle means the node is already in the tree; without this test a repeated event
  // would add it twice.
  if (node.fTreeNode.load()) return;
  TreeItemDesc d;
  d.text = node.name();
  d.image = d.selectedImage = 1;
  d.data = &node;
  tJqNodebase *owner = node.fowner;
  if (!owner || owner->fnodetype == ndDeviceMan) {
    node.fTreeNode.store(m_tree.addItem(nullptr, d));
  } else if (owner->fnodetype == ndNatNvsnode) {
    auto *group = static_cast<tNatNvsNode *>(owner);
    void *groupItem = group->fTreeNode.load();
    // With a non-zero fhascell the child shares the group's item and gets none of its own; with 0
    // the handle is replaced by a new item below it.
    node.fTreeNode.store(groupItem);
    if (group->fNvsInfo.fhascell == 0) node.fTreeNode.store(m_tree.addItem(groupItem, d));
  } else {
    node.fTreeNode.store(m_tree.addItem(owner->fTreeNode.load(), d));
  }
}

void TreeLoadCheck::addChannels(tNatNvsDev &dev, void *item) {
  for (auto &c : dev.fportls) {
    TreeItemDesc d;
    d.text = c->name();
    d.image = 2;
    d.selectedImage = 3;
    d.data = c.get();
    c->fTreeNode.store(m_tree.addItem(item, d));
  }
}

void TreeLoadCheck::addDevice(tNatNvsDev &dev, void *parent) {
  TreeItemDesc d;
  d.text = dev.name();
  d.data = &dev;
  // A device with at most one channel becomes a single item, shared by the device and channel 0. A
  // non-zero fstate gives images 2 and 3, zero gives 4 and 5.
  if (dev.getportcount() <= 1) {
    d.image = dev.fNatDevInfo.fstate != 0 ? 2 : 4;
    d.selectedImage = d.image + 1;
    void *item = m_tree.addItem(parent, d);
    dev.fTreeNode.store(item);
    if (tNatDevPort *c0 = dev.readportbyidx(0)) c0->fTreeNode.store(item);
  } else {
    d.image = d.selectedImage = 1;
    void *item = m_tree.addItem(parent, d);
    dev.fTreeNode.store(item);
    addChannels(dev, item);
  }
}

void TreeLoadCheck::Nvsloadback(tNatNvs &server) {
  tJqNodebase *owner = server.fowner;
  const bool ownerCells8 = owner && owner->fnodetype == ndNatNvsnode &&
                           static_cast<tNatNvsNode *>(owner)->fNvsInfo.fhascell == 8;
  // Below a group with fhascell 8 no devices are added here, because NvsnodeLoadcellback builds
  // that group's view from its cells.
  if (!ownerCells8) {
    void *item = server.fTreeNode.load();
    for (auto &d : server.fNatNvsDevls) addDevice(*d, item);
  }
  checkload();
}

void TreeLoadCheck::nvsnodeLoadback(tNatNvsNode *node) {
  if (node)
    for (auto &c : node->fNatNvsLs) AddDev(*c);
  checkload();
}

void TreeLoadCheck::NvsLoadcellback(tNatNvs &server) {
  void *item = server.fTreeNode.load();
  if (server.fNvsInfo.fhascell == 1) {
    inittree(*server.fNatNvsDevCell, m_tree, item, &server);
  } else if (server.fNvsInfo.fhascell == 2) {
    for (auto &dev : server.fNatNvsDevls) {
      TreeItemDesc d;
      d.text = dev->name();
      d.data = dev.get();
      // With fhascell 2 each encoder has a cell of its own; one whose cell was not enabled is
      // shown as a plain device instead.
      if (dev->fNatNvsDevCell->fPlatCell.fenable) {
        d.image = d.selectedImage = 1;
        void *di = m_tree.addItem(item, d);
        dev->fTreeNode.store(di);
        inittree(*dev->fNatNvsDevCell, m_tree, di, dev.get());
      } else {
        addDevice(*dev, item);
      }
    }
  }
  checkload();
}

void TreeLoadCheck::NvsnodeLoadcellback(tNatNvsNode &node) {
  inittree(*node.fNatNvsDevCellM, m_tree, node.fTreeNode.load(), &node);
  // checkload sets m_initOver before it requests the cells, so the answer to that request finds
  // the flag set and completes the loading.
  if (m_initOver) finalStep();
}

void TreeLoadCheck::checkload() {
  if (m_initOver || !m_man.checkloadAll()) return;
  m_initOver = true;
  m_man.loadcell();
  tNatNvsNodebase *first = m_man.getNatNvsbyId(0);
  if (first && first->fnodetype == ndNatNvsnode && first->fNvsInfo.fhascell == 8) return;
  finalStep();
}

void TreeLoadCheck::finalStep() {
  // m_done changes under the mutex, so a waiter between its test and its sleep cannot miss the
  // notification.
  std::lock_guard lock(m_mutex);
  m_done = true;
  m_cond.notify_all();
}

bool TreeLoadCheck::isDone() const {
  std::lock_guard lock(m_mutex);
  return m_done;
}

bool TreeLoadCheck::waitDone(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_cond.wait_for(lock, timeout, [this] { return m_done; });
}

}  // namespace morvane
