/*
 * Fills the device tree widget for the loader. addItem creates the item, stores the node's address
 * in it as an integer and then calls setImage, which reads the node back through nodeOf to choose
 * the icon. The items do not own their nodes, so a node must outlive any use made of it through
 * the tree.
 */
#include "widgets/qttreesink.h"

#include <QTreeWidget>

#include "media/ui/treeroles.h"
#include "model/nodes.h"
#include "widgets/theme.h"

namespace morvane {

QIcon QtTreeSink::iconFor(int image, const tJqNodebase *node) {
  // The icons are loaded on the first call and shared by later ones.
  static const QIcon camera = uiIcon(QStringLiteral("camera"));
  static const QIcon offline = uiIcon(QStringLiteral("camera-offline"));
  static const QIcon server = uiIcon(QStringLiteral("server"));
  static const QIcon encoder = uiIcon(QStringLiteral("encoder"));
  static const QIcon cell = uiIcon(QStringLiteral("cell"));
  static const QIcon alarm = uiIcon(QStringLiteral("alarm-host"));
  static const QIcon input = uiIcon(QStringLiteral("input"));
  static const QIcon output = uiIcon(QStringLiteral("output"));
  // The image index is tested before the node type: image 5 on an ndNatNvs node gives the off-line
  // camera, image 1 on the same node gives the server.
  if (image == 2 || image == 3) return camera;
  if (image == 4 || image == 5) return offline;
  if (!node) return cell;
  switch (node->fnodetype) {
    case ndNatNvs:
    case ndNatNvsnode:
      return server;
    case ndNatNvsDev:
      return encoder;
    case ndDevsensor:
      return alarm;
    case ndSensorIN:
      return input;
    case ndSensorOut:
      return output;
    default:
      return cell;
  }
}

void QtTreeSink::setImage(QTreeWidgetItem *item, int image) {
  item->setData(0, kImageRole, image);
  item->setIcon(0, iconFor(image, nodeOf(item)));
}

tJqNodebase *QtTreeSink::nodeOf(const QTreeWidgetItem *item) {
  return item ? reinterpret_cast<tJqNodebase *>(item->data(0, kNodeRole).value<quintptr>())
              : nullptr;
}

void *QtTreeSink::addItem(void *parent, const TreeItemDesc &d) {
  // A null parent makes a top-level item; otherwise it must be a pointer that addItem returned.
  auto *item = parent ? new QTreeWidgetItem(static_cast<QTreeWidgetItem *>(parent))
                      : new QTreeWidgetItem(m_tree);
  item->setText(0, QString::fromStdString(d.text));
  item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(d.data)));
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(0, Qt::Unchecked);
  item->setDisabled(!d.enabled);
  // Must follow the storing of kNodeRole, or iconFor would get a null node and fall back to the
  // cell icon.
  setImage(item, d.image);
  return item;
}

}  // namespace morvane
