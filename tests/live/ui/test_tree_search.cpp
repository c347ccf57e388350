// The search box filters the device tree as one types, says "未找到" when nothing matches,
// Esc clears it and Enter opens the first camera found; Enter on a camera opens it; each
// camera has a tooltip, and the cameras on screen are bold.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "shell/test_robust_client.h"

namespace morvane {
namespace {

using robust::WholeClient;

// Drives the search box and the device tree of a logged-in client and reads the outcome back from
// the widgets and the live windows. SetUp logs in, opens the main window and waits for the tree
// before it takes the pointers the tests use, so each test starts from a full tree. The tests
// change the search text or press keys, then compare what visible() collects or which node a
// window holds.
class TreeSearchBox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(client.login());
    client.openMain();
    ASSERT_TRUE(client.loaded());
    edit = test::child<QLineEdit>(client.main, "SearchTextEdit");
    tree = client.main->livePage()->deviceTree();
    ASSERT_NE(edit, nullptr);
  }
  // Texts of the items not hidden, in tree order.
  std::vector<std::string> visible() const {
    std::vector<std::string> out;
    for (DevTreeItem *i : client.main->livePage()->devTree().items()) {
      auto *v = static_cast<QTreeWidgetItem *>(i->view);
      bool hidden = false;
      // Qt sets the hidden flag on an item itself and not on its children, so a camera counts as
      // visible only if no ancestor up to the root is hidden.
      for (QTreeWidgetItem *p = v; p; p = p->parent()) hidden |= p->isHidden();
      if (!hidden) out.push_back(i->text);
    }
    return out;
  }
  // Cell items carry a count after the name, as in "门岗(3/3)", so a whole-text comparison would
  // miss them; only the start is compared.
  bool has(const std::vector<std::string> &v, const std::string &prefix) const {
    for (const auto &s : v)
      if (s.rfind(prefix, 0) == 0) return true;
    return false;
  }
  WholeClient client;
  QLineEdit *edit = nullptr;
  QTreeWidget *tree = nullptr;
};

TEST_F(TreeSearchBox, TypingFiltersEscClearsAndEnterOpensTheFirstMatch) {
  // the demo platform shows its cells: 门岗 (3), 楼宇 (12) and 仓储 (16 cameras)
  const size_t all = visible().size();
  auto *notFound = test::child<QLabel>(client.main, "searchNotFound");
  edit->setText(QStringLiteral("楼宇"));
  auto v = visible();
  EXPECT_EQ(v.size(), 1u + 1u + 12u) << "the platform, the matching cell and all it holds";
  EXPECT_TRUE(has(v, "演示平台"));
  EXPECT_FALSE(has(v, "门岗"));
  EXPECT_FALSE(has(v, "仓储"));
  EXPECT_TRUE(notFound->isHidden());

  edit->setText(QStringLiteral("大厅"));
  v = visible();
  // Both cells hold a camera of this name, so the text appears twice. The counts in the cell texts
  // stay those of the full cell and do not shrink to the number of matches.
  EXPECT_EQ(v, (std::vector<std::string>{"演示平台", "门岗(3/3)", "一楼大厅", "楼宇(11/12)",
                                         "一楼大厅"}))
      << "the cells that hold a match stay, every other camera hides";

  edit->setText(QStringLiteral("没有这个摄像机"));
  EXPECT_TRUE(notFound->isVisible());
  EXPECT_TRUE(visible().empty());

  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_TRUE(edit->text().isEmpty());
  EXPECT_EQ(visible().size(), all);
  EXPECT_TRUE(notFound->isHidden());

  edit->setText(QStringLiteral("电梯"));
  QTest::keyClick(edit, Qt::Key_Return);
  const tJqNodebase *first = nullptr;
  // Only part of the name was typed. The expected camera is the first "电梯口" in tree order, looked
  // up in the model and not in the filtered view.
  for (DevTreeItem *i : client.main->livePage()->devTree().items())
    if (!first && i->text == "电梯口") first = i->node;
  ASSERT_NE(first, nullptr);
  bool shown = false;
  for (int w = 0; w < client.grid()->nVideo(); ++w) shown |= client.live()->windowNode(w) == first;
  EXPECT_TRUE(shown) << "Enter opened the first camera found";
}

TEST_F(TreeSearchBox, EnterOnACameraOpensItAndItsItemTellsWhatItIs) {
  // Index 2 is the third camera, which the tooltip must show as channel 3: the list counts from 0,
  // the label from 1.
  auto *cam = static_cast<tNatDevPort *>(client.cameras("仓库")[2]);
  auto *item = static_cast<QTreeWidgetItem *>(
      static_cast<DevTreeItem *>(cam->fTreeNode.load())->view);
  const QString tip = item->toolTip(0);
  EXPECT_TRUE(tip.contains(QStringLiteral("设备：仓库"))) << tip.toStdString();
  EXPECT_TRUE(tip.contains(QStringLiteral("通道：3")));
  EXPECT_TRUE(tip.contains(QStringLiteral("IP：")));
  EXPECT_TRUE(tip.contains(QStringLiteral("状态：在线")));
  tree->setFocus();
  tree->setCurrentItem(item);
  QTest::keyClick(tree, Qt::Key_Return);
  EXPECT_EQ(client.live()->windowNode(0), cam) << "the first free window";
  // The window is checked straight after the key press, but the bold font is polled for, as it may
  // follow later.
  EXPECT_TRUE(robust::pumpUntil([&] { return item->font(0).bold(); }, 3000))
      << "a camera on screen is marked";
  client.live()->DVStopPreviewAll();
  EXPECT_TRUE(robust::pumpUntil([&] { return !item->font(0).bold(); }, 3000));
}

}  // namespace
}  // namespace morvane
