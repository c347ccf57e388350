/*
 * Flattens either client's device tree with the same flattenTree walk, copying node, text and
 * image from each item, so the state tables get one row type from both.
 */
#include "devstate/logic/mainrows.h"

namespace morvane {

std::vector<MainTreeRow> mainTreeRows(const DevTree &tree) {
  return flattenTree<DevTreeItem>(tree.top(), [](const DevTreeItem &i) {
    MainTreeRow r;
    r.node = i.node;
    r.text = i.text;
    r.image = i.image;
    return r;
  });
}

std::vector<MainTreeRow> mainTreeRows(const TreeModel &tree) {
  return flattenTree<TreeModel::Item>(tree.top(), [](const TreeModel::Item &i) {
    MainTreeRow r;
    r.node = i.desc.data;
    r.text = i.desc.text;
    r.image = i.desc.image;
    return r;
  });
}

}  // namespace morvane
