#pragma once
// The device tree of the main window as plain data: items with text, images, check and enabled
// state, children and the model object they show (an opaque key, never owned). The device
// model's loaders add items through the TreeSink interface; the window mirrors every added or
// changed item onto its QTreeWidget (DevTree::Observer) and keeps the widget's check marks in
// the items. Here live the tree's own operations: search, finding a camera's item, camera
// state changes and the organisation cells' "(online/total)" suffixes.
//
// Item handles: the `void *` that addItem returns (and that the model stores in a node's
// fTreeNode) is a DevTreeItem *. Items live as long as the tree (until clear()).
//
// Threads: UI thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/cells.h"

namespace morvane {

class tNatNvsDev;
class tNatDevPort;

// Tree images (image + 1 is the selected image of camera leaves).
inline constexpr int kImgFolder = 1;
inline constexpr int kImgCamOnline = 2;
inline constexpr int kImgCamOffline = 4;

struct DevTreeItem {
  std::string text;  // UTF-8
  int image = 0;
  int selectedImage = 0;
  bool enabled = true;
  bool checked = false;         // the widget's check box (camera tour)
  tJqNodebase *node = nullptr;  // the model object shown; opaque key
  DevTreeItem *parent = nullptr;
  std::vector<std::unique_ptr<DevTreeItem>> children;
  void *view = nullptr;  // free for the window (its QTreeWidgetItem)
  // While the platform link is down the camera shows off line; its own image waits here
  // (-1: the link is up) and camera state changes during the break update it.
  int linkImage = -1;

  bool hasChildren() const { return !children.empty(); }
};

class DevTree : public TreeSink {
 public:
  // Told about each change, so the window can mirror it.
  struct Observer {
    std::function<void(DevTreeItem &item)> added;    // after the item is linked in
    std::function<void(DevTreeItem &item)> changed;  // text, image or enabled changed
  };
  void setObserver(Observer o) { m_observer = std::move(o); }
  // A second sink (the tree widget's) that gets every item too: its handle for the item goes
  // into DevTreeItem::view, and the parent handed to it is the parent's view. Not owned.
  void setMirror(TreeSink *mirror) { m_mirror = mirror; }

  // TreeSink: `parent` is a DevTreeItem * or null for a top item. Returns the new item.
  void *addItem(void *parent, const TreeItemDesc &desc) override;
  void clear();

  const std::vector<std::unique_ptr<DevTreeItem>> &top() const { return m_top; }
  DevTreeItem *firstRoot() const { return m_top.empty() ? nullptr : m_top.front().get(); }
  bool empty() const { return m_top.empty(); }
  // Every item in index order (depth first, parents before children).
  std::vector<DevTreeItem *> items() const;
  size_t count() const;

  // The leaf showing channel `port` of `dev`: a channel leaf whose device has dev's GUID and
  // whose fport is `port`, or a device leaf (single-channel device) with dev's GUID. Items with
  // children are skipped; the scan ends without a match at a leaf that is neither.
  DevTreeItem *findnodeBydevPort(const tNatNvsDev &dev, int32_t port) const;

  // Adds `delta` to the online count of every organisation cell from `item` up to the root and
  // rewrites their "(online/total)" suffixes.
  void UpdateNodeParentState(DevTreeItem *item, int delta);

  // WM_UpdateDevState for `channel`: image 4 and disabled when off line, image 2 and enabled
  // otherwise; the cell counts follow when the channel's lost flag changed. Returns the item or
  // null when the channel has none.
  DevTreeItem *updateDevState(tNatDevPort &channel, bool offline);

  // The platform link under `root` broke (true) or is back (false): every camera leaf below it
  // shows off line during the break, then its own state again. Returns the leaves changed.
  int setLinkOffline(DevTreeItem *root, bool offline);

 private:
  void notifyChanged(DevTreeItem &item);
  Observer m_observer;
  TreeSink *m_mirror = nullptr;
  std::vector<std::unique_ptr<DevTreeItem>> m_top;
};

// "顺序打开": the selected leaf and the leaves after it under the same parent, in order, up to
// the first sibling with children and at most `windowCount` in all. The window stops every
// preview, then starts these one per second, selecting each. Empty for a node with children.
std::vector<DevTreeItem *> openInSequence(const DevTree &tree, DevTreeItem *selected,
                                          int windowCount);

// The text between the first "(" and the ")" after it, when a "/" lies between them, replaced
// (every occurrence in the text) by "online/total". Texts without such brackets stay.
std::string replaceCellCounts(std::string_view text, int online, int total);

// The filter of the search box as the operator types: items whose text contains `text`
// (case-insensitive for Latin letters) stay, and so do the cells, devices and platforms that
// hold one (with everything under a matching folder); all others hide. An empty text hides
// nothing. `first` is the first camera leaf in tree order that matches or lies under a match
// (Enter opens it).
struct TreeFilter {
  std::vector<DevTreeItem *> hidden;
  std::vector<DevTreeItem *> shown;
  DevTreeItem *first = nullptr;
  int matches = 0;
};
TreeFilter filterTree(const DevTree &tree, std::string_view text);

// The search of the magnifier button: case-sensitive substring, from where the last match
// ended, without wrap-around.
class TreeSearch {
 public:
  // The next item whose text contains `text` (UTF-8); null when the text is empty or there is
  // no further match. A text different from the last one starts again from the top.
  DevTreeItem *next(const DevTree &tree, std::string_view text);
  // Any edit of the search text starts again from the top.
  void textChanged() { fcursearchIndex = 0; }
  size_t fcursearchIndex = 0;

 private:
  std::string m_last;
};

}  // namespace morvane
