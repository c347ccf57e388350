#pragma once
// The device tree widget as the tree loader's TreeSink: every item keeps its device-model node
// (kNodeRole) and its image index (kImageRole), shows the matching icon and has a check box.
// UI thread only.

#include <QIcon>

#include "model/cells.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace morvane {

class QtTreeSink : public TreeSink {
 public:
  explicit QtTreeSink(QTreeWidget *tree) : m_tree(tree) {}
  void *addItem(void *parent, const TreeItemDesc &item) override;

  // Image index and icon of an item (1 folder, 2/3 on line, 4/5 off line).
  static void setImage(QTreeWidgetItem *item, int image);
  static QIcon iconFor(int image, const tJqNodebase *node);
  static tJqNodebase *nodeOf(const QTreeWidgetItem *item);

 private:
  QTreeWidget *m_tree;
};

}  // namespace morvane
