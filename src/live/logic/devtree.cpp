#include "live/logic/devtree.h"

#include <cstdio>

#include "core/textutil.h"
#include "model/nodes.h"

namespace morvane {

namespace {
void collect(const std::vector<std::unique_ptr<DevTreeItem>> &list,
             std::vector<DevTreeItem *> &out) {
  for (const auto &i : list) {
    out.push_back(i.get());
    collect(i->children, out);
  }
}
}  // namespace

void *DevTree::addItem(void *parent, const TreeItemDesc &desc) {
  auto item = std::make_unique<DevTreeItem>();
  item->text = desc.text;
  item->image = desc.image;
  item->selectedImage = desc.selectedImage;
  item->enabled = desc.enabled;
  item->node = desc.data;
  auto *p = static_cast<DevTreeItem *>(parent);
  item->parent = p;
  // The plain pointer is taken before ownership moves into the list. It stays valid when the list
  // grows, since only the unique_ptr is relocated, not the item.
  DevTreeItem *raw = item.get();
  (p ? p->children : m_top).push_back(std::move(item));
  // The mirror comes before the observer so that `view` is already set when `added` runs.
  if (m_mirror) raw->view = m_mirror->addItem(p ? p->view : nullptr, desc);
  if (m_observer.added) m_observer.added(*raw);
  return raw;
}

void DevTree::clear() {
  // Destroys all items at once, and neither the mirror nor the observer is told. Handles given out
  // by addItem dangle afterwards.
  m_top.clear();
}

std::vector<DevTreeItem *> DevTree::items() const {
  std::vector<DevTreeItem *> out;
  collect(m_top, out);
  return out;
}

size_t DevTree::count() const {
  return items().size();
}

void DevTree::notifyChanged(DevTreeItem &item) {
  if (m_observer.changed) m_observer.changed(item);
}

DevTreeItem *DevTree::findnodeBydevPort(const tNatNvsDev &dev, int32_t port) const {
  const TGUID &guid = dev.fNatDevInfo.guid;
  // Devices are compared by GUID, not by address, so another object for the same device still
  // matches. A device leaf matches whatever the port is, and the first hit in index order wins.
  for (DevTreeItem *i : items()) {
    if (i->hasChildren() || !i->node) continue;
    if (i->node->fnodetype == ndNatDevPort) {
      auto *c = static_cast<tNatDevPort *>(i->node);
      if (c->fowner && c->fowner->fnodetype == ndNatNvsDev &&
          c->device()->fNatDevInfo.guid == guid && c->port() == port)
        return i;
    } else if (i->node->fnodetype == ndNatNvsDev) {
      if (static_cast<tNatNvsDev *>(i->node)->fNatDevInfo.guid == guid) return i;
    }
    // An empty cell or server leaf shows no camera; the cameras after it still count.
  }
  return nullptr;
}

std::string replaceCellCounts(std::string_view text, int online, int total) {
  size_t open = text.find('(');
  if (open == std::string_view::npos) return std::string(text);
  size_t close = text.find(')', open + 1);
  if (close == std::string_view::npos) return std::string(text);
  std::string_view inner = text.substr(open + 1, close - open - 1);
  // The slash test also guarantees that `inner` is not empty. With "()" the loop below would find
  // an empty match at the same position again and again and never end.
  if (inner.find('/') == std::string_view::npos) return std::string(text);
  char counts[32];
  std::snprintf(counts, sizeof counts, "%d/%d", online, total);
  std::string out;
  size_t pos = 0;
  // With 4 and 8, "Hall (3/8)" becomes "Hall (4/8)". The search covers the whole text, so a "3/8"
  // outside the brackets is rewritten too.
  for (size_t at; (at = text.find(inner, pos)) != std::string_view::npos; pos = at + inner.size()) {
    out.append(text.substr(pos, at - pos));
    out.append(counts);
  }
  out.append(text.substr(pos));
  return out;
}

void DevTree::UpdateNodeParentState(DevTreeItem *item, int delta) {
  for (; item; item = item->parent) {
    // Items that are not cells are passed over, but the climb goes on to the cells above them.
    if (!item->node || item->node->fnodetype != ndNatNvsDevCell) continue;
    auto *cell = static_cast<tNatNvsDevCell *>(item->node);
    // The count changes even when the text carries no brackets; only the notification depends on
    // the text having changed.
    cell->fTotalOnlineCams += delta;
    std::string text = replaceCellCounts(item->text, cell->fTotalOnlineCams, cell->fTotalCams);
    if (text != item->text) {
      item->text = std::move(text);
      notifyChanged(*item);
    }
  }
}

DevTreeItem *DevTree::updateDevState(tNatDevPort &channel, bool offline) {
  if (!channel.fowner || channel.fowner->fnodetype != ndNatNvsDev) return nullptr;
  DevTreeItem *item = findnodeBydevPort(*channel.device(), channel.port());
  if (!item) return nullptr;
  const int image = offline ? kImgCamOffline : kImgCamOnline;
  // During a link break only the saved image is updated, so the leaf keeps its off-line look;
  // `enabled` still follows the channel at once.
  if (item->linkImage >= 0) {
    item->linkImage = image;  // shown when the platform link is back
  } else {
    item->image = image;
    item->selectedImage = item->image + 1;
  }
  item->enabled = !offline;
  notifyChanged(*item);
  // The sign comes from the channel's lost flag, not from `offline`. The changed flag is only read
  // here, so each call made while it is set counts again.
  if (channel.fLostChanged.load() && item->parent)
    UpdateNodeParentState(item->parent, channel.lost() ? -1 : 1);
  return item;
}

int DevTree::setLinkOffline(DevTreeItem *root, bool offline) {
  if (!root) return 0;
  int changed = 0;
  std::vector<DevTreeItem *> stack{root};
  while (!stack.empty()) {
    DevTreeItem *i = stack.back();
    stack.pop_back();
    for (auto &c : i->children) stack.push_back(c.get());
    // Cameras are recognised by image, not by model object; a saved link image also marks one.
    const bool camera = i->image == kImgCamOnline || i->image == kImgCamOffline ||
                        i->linkImage >= 0;
    if (i->hasChildren() || !camera) continue;
    // Testing linkImage makes repeated calls harmless: a second break does not overwrite the saved
    // image with the off-line one. An online leaf goes from image 2 to 4 with 2 saved, and gets 2
    // back when the link returns.
    if (offline && i->linkImage < 0) {
      i->linkImage = i->image;
      i->image = kImgCamOffline;
    } else if (!offline && i->linkImage >= 0) {
      i->image = i->linkImage;
      i->linkImage = -1;
    } else {
      continue;
    }
    i->selectedImage = i->image + 1;
    notifyChanged(*i);
    ++changed;
  }
  return changed;
}

std::vector<DevTreeItem *> openInSequence(const DevTree &tree, DevTreeItem *selected,
                                          int windowCount) {
  std::vector<DevTreeItem *> out;
  if (!selected || selected->hasChildren()) return out;
  const auto &siblings = selected->parent ? selected->parent->children : tree.top();
  size_t at = 0;
  while (at < siblings.size() && siblings[at].get() != selected) ++at;
  // With siblings a, b, c, a folder and d, selecting b with four windows gives b and c, as the
  // folder ends the run.
  for (; at < siblings.size() && static_cast<int>(out.size()) < windowCount; ++at) {
    if (siblings[at]->hasChildren()) break;
    out.push_back(siblings[at].get());
  }
  return out;
}

namespace {

bool isCameraLeaf(const DevTreeItem &i) {
  return !i.hasChildren() && i.node &&
         (i.node->fnodetype == ndNatDevPort || i.node->fnodetype == ndNatNvsDev);
}

// Marks `item` and what lies below it shown when it or a descendant matches (or an ancestor
// matched); returns whether anything in it matched.
bool filterItem(DevTreeItem &item, const std::string &needle, bool ancestorMatched,
                TreeFilter &out) {
  const bool self = lowerAscii(item.text).find(needle) != std::string::npos;
  if (self) ++out.matches;
  // Set before the children are visited, so the earliest camera leaf in tree order wins.
  if ((self || ancestorMatched) && !out.first && isCameraLeaf(item)) out.first = &item;
  bool below = false;
  // The `|=` does not short-circuit, so every child is visited and sorted into a list even after
  // one has matched.
  for (auto &c : item.children) below |= filterItem(*c, needle, ancestorMatched || self, out);
  const bool show = self || below || ancestorMatched;
  (show ? out.shown : out.hidden).push_back(&item);
  // A match in an ancestor is left out of the result, since that ancestor already counts itself.
  return self || below;
}
}  // namespace

TreeFilter filterTree(const DevTree &tree, std::string_view text) {
  TreeFilter f;
  if (text.empty()) {
    f.shown = tree.items();
    return f;
  }
  const std::string needle = lowerAscii(std::string(text));
  for (const auto &top : tree.top()) filterItem(*top, needle, false, f);
  return f;
}

DevTreeItem *TreeSearch::next(const DevTree &tree, std::string_view text) {
  if (text.empty()) return nullptr;
  if (text != m_last) {
    m_last = std::string(text);
    fcursearchIndex = 0;
  }
  std::vector<DevTreeItem *> all = tree.items();
  for (size_t i = fcursearchIndex; i < all.size(); ++i) {
    if (all[i]->text.find(text) != std::string::npos) {
      // Stepping past the hit makes the next call go on after it. The index refers to a list
      // rebuilt on each call, so items added earlier in the tree shift where the search resumes.
      fcursearchIndex = i + 1;
      return all[i];
    }
  }
  // No wrap-around: later clicks find nothing until the text changes.
  fcursearchIndex = all.size();
  return nullptr;
}

}  // namespace morvane
