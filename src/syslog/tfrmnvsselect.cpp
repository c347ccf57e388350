/*
 * Shows a tree that suits the wanted kind of object and turns the ticks into one LogObject. The
 * constructor fills the tree through a QtTreeSink, which ties each row to its model node;
 * takeResult() reads the nodes of the ticked rows back and lets pickSelection() choose. With no
 * model or main tree the dialog opens empty.
 */
#include "syslog/tfrmnvsselect.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>

#include "live/logic/devtree.h"
#include "model/cells.h"
#include "widgets/qttreesink.h"

namespace morvane {

TfrmNvsSelect::TfrmNvsSelect(int type, tDeviceMan *man, const DevTree *mainTree, QWidget *parent)
    : QDialog(parent), ftype(type) {
  setObjectName(QStringLiteral("TfrmNvsSelect"));
  setWindowTitle(QStringLiteral("选择NVS"));
  resize(420, 520);
  auto *lay = new QVBoxLayout(this);
  RzCheckTree1 = new QTreeWidget(this);
  RzCheckTree1->setObjectName(QStringLiteral("RzCheckTree1"));
  RzCheckTree1->setHeaderHidden(true);
  lay->addWidget(RzCheckTree1);
  auto *buttons = new QDialogButtonBox(this);
  QPushButton *ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("btOk"));
  buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole)
      ->setObjectName(QStringLiteral("btCancel"));
  lay->addWidget(buttons);
  // The result is stored before accept() ends exec(), because the caller reads it right after.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    takeResult();
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  QtTreeSink sink(RzCheckTree1);
  if (ftype == 0 && man) {
    InitTreeNvs(*man, sink);
  } else if (ftype == 2 && man) {
    InitTreesensor(*man, sink);
  } else if (ftype == 1 && mainTree) {
    // Copies a branch depth first: a parent must be added before its children, which need its item
    // as their parent. Every copy is enabled, whatever the state of the main tree's row.
    std::function<void(const DevTreeItem &, void *)> copy = [&](const DevTreeItem &i, void *p) {
      TreeItemDesc d;
      d.text = i.text;
      d.image = i.image;
      d.selectedImage = i.selectedImage;
      d.enabled = true;
      d.data = i.node;
      void *item = sink.addItem(p, d);
      for (const auto &c : i.children) copy(*c, item);
    };
    for (const auto &t : mainTree->top()) copy(*t, nullptr);
  }
  // every tick starts cleared
  for (QTreeWidgetItemIterator it(RzCheckTree1); *it; ++it) (*it)->setCheckState(0, Qt::Unchecked);
  // Opens just the first top-level branch; an empty tree has none.
  if (QTreeWidgetItem *first = RzCheckTree1->topLevelItem(0))
    RzCheckTree1->expandRecursively(RzCheckTree1->indexFromItem(first));
}

// The iterator visits a parent before its children and rows from top to bottom, which is the tree
// order that pickSelection() relies on when several are ticked.
void TfrmNvsSelect::takeResult() {
  std::vector<tJqNodebase *> ticked;
  for (QTreeWidgetItemIterator it(RzCheckTree1); *it; ++it)
    if ((*it)->checkState(0) == Qt::Checked) ticked.push_back(QtTreeSink::nodeOf(*it));
  result = pickSelection(ticked, ftype);
}

}  // namespace morvane
