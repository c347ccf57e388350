// The device-tree side of the main window: loading through the model's events with the final
// step exactly once, search without wrap-around, finding a camera's item, camera states and the
// cells' "(online/total)" suffixes, and the two device-list exports.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <utility>
#include <vector>

#include "core/codes.h"
#include "core/remotectrl.h"
#include "live/logic/devexport.h"
#include "live/logic/devtree.h"
#include "live/logic/mainload.h"
#include "test_support/golden.h"
#include "test_support/tree_fixture.h"

using namespace morvane;
using namespace logictest;

namespace {

// A server "中心平台" with encoder "门岗" (3 channels, online) and "仓库" (1 channel, off line),
// loaded through the model's events into a DevTree.
class LoadedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    gate = m.addDevice("门岗", 1, 3);
    store = m.addDevice("仓库", 2, 1, false);
    // the tree loader publishes the lists once they are complete
    m.server->fLoadCamOver.store(true, std::memory_order_release);
    loader.handleClientCmd(cmdNodeLogined, reinterpret_cast<intptr_t>(m.server));
    loader.handleClientCmd(cmdNvsLoaded, reinterpret_cast<intptr_t>(m.server));
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (DevTreeItem *i : tree.items()) t.push_back(i->text);
    return t;
  }

  Model m;
  DevTree tree;
  int finals = 0;
  MainLoadLogic loader{m.man, tree, [this] { ++finals; }};
  tNatNvsDev *gate = nullptr;
  tNatNvsDev *store = nullptr;
};

std::string readFile(const std::string &f) {
  std::ifstream in(f, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(LoadedTree, LoadingBuildsTheTreeAndRunsTheFinalStepOnce) {
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"中心平台", "门岗", "门岗-0", "门岗-1", "门岗-2", "仓库"}));
  auto items = tree.items();
  EXPECT_EQ(items[1]->image, kImgFolder);
  EXPECT_EQ(items[2]->image, kImgCamOnline);
  EXPECT_EQ(items[2]->selectedImage, 3);
  EXPECT_EQ(items[5]->image, kImgCamOffline);  // single-channel device off line: one leaf
  EXPECT_EQ(items[5]->node, store);
  EXPECT_EQ(store->readportbyidx(0)->fTreeNode.load(), items[5]);
  EXPECT_TRUE(loader.fInitOver());
  EXPECT_EQ(finals, 1);
  // later events and the wait dialog's time-out do not repeat it
  loader.handleClientCmd(cmdChildrenLoaded, 0);
  loader.handleClientCmd(cmdCellsLoaded, reinterpret_cast<intptr_t>(m.server));
  loader.waitfromtimeout();
  EXPECT_EQ(finals, 1);
  EXPECT_FALSE(loader.handleClientCmd(cmdImageParam, 0));
  EXPECT_FALSE(loader.handleClientCmd(9, 0));
}

TEST(MainLoad, TheWaitTimeOutFinishesAnIncompleteLoadOnce) {
  Model m;
  m.addDevice("A", 1, 2);
  m.server->fNatNvsDevls.push_back(std::make_unique<tNatNvsDev>(m.server, tNatDevInfo{}));
  DevTree tree;
  int finals = 0;
  MainLoadLogic loader(m.man, tree, [&] { ++finals; });
  loader.handleClientCmd(cmdNodeLogined, reinterpret_cast<intptr_t>(m.server));
  loader.handleClientCmd(cmdNvsLoaded, reinterpret_cast<intptr_t>(m.server));
  EXPECT_EQ(finals, 0);  // a device without channels: not complete
  loader.waitfromtimeout();
  EXPECT_EQ(finals, 1);
  loader.waitfromtimeout();
  loader.handleClientCmd(cmdChildrenLoaded, 0);
  EXPECT_EQ(finals, 1);
}

// ---- search -----------------------------------------------------------------------------------

TEST_F(LoadedTree, SearchFindsEachMatchOnceWithoutWrappingAround) {
  TreeSearch s;
  EXPECT_EQ(s.next(tree, ""), nullptr);
  DevTreeItem *a = s.next(tree, "门岗-");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text, "门岗-0");
  EXPECT_EQ(s.next(tree, "门岗-")->text, "门岗-1");
  EXPECT_EQ(s.next(tree, "门岗-")->text, "门岗-2");
  EXPECT_EQ(s.next(tree, "门岗-"), nullptr);
  EXPECT_EQ(s.next(tree, "门岗-"), nullptr);
  s.textChanged();
  EXPECT_EQ(s.next(tree, "门岗-")->text, "门岗-0");
  // a different text starts from the top, too
  EXPECT_EQ(s.next(tree, "门")->text, "门岗");
  EXPECT_EQ(s.fcursearchIndex, 2u);
  // case-sensitive
  DevTree t2;
  t2.addItem(nullptr, TreeItemDesc{"Camera", 1, 1, -1, true, nullptr});
  TreeSearch s2;
  EXPECT_EQ(s2.next(t2, "camera"), nullptr);
  EXPECT_NE(s2.next(t2, "Cam"), nullptr);
}

// ---- finding items and camera state -----------------------------------------------------------

TEST_F(LoadedTree, FindnodeBydevPortMatchesChannelLeavesAndSingleChannelDevices) {
  auto items = tree.items();
  EXPECT_EQ(tree.findnodeBydevPort(*gate, 1), items[3]);
  EXPECT_EQ(tree.findnodeBydevPort(*gate, 3), nullptr);
  EXPECT_EQ(tree.findnodeBydevPort(*store, 0), items[5]);
  EXPECT_EQ(tree.findnodeBydevPort(*store, 5), items[5]);  // a device leaf ignores the port
  tNatNvsDev *other = m.addDevice("X", 9, 2);
  EXPECT_EQ(tree.findnodeBydevPort(*other, 0), nullptr);
}

TEST_F(LoadedTree, ACameraLeafBeyondAnEmptyCellIsStillFound) {
  DevTree t;
  tNatNvsDevCell emptyCell(m.server, nullptr);
  t.addItem(nullptr, TreeItemDesc{"空组(0/0)", 1, 1, -1, true, &emptyCell});
  void *leaf = t.addItem(nullptr, TreeItemDesc{"门岗-2", 2, 3, -1, true, gate->readportbyidx(2)});
  EXPECT_EQ(t.findnodeBydevPort(*gate, 2), leaf);
}

TEST_F(LoadedTree, StateChangesSwitchImageAndEnabledOfTheLeaf) {
  std::vector<DevTreeItem *> changed;
  tree.setObserver({nullptr, [&](DevTreeItem &i) { changed.push_back(&i); }});
  tNatDevPort *c0 = store->readportbyidx(0);
  DevTreeItem *leaf = tree.updateDevState(*c0, false);
  ASSERT_EQ(leaf, tree.items()[5]);
  EXPECT_EQ(leaf->image, 2);
  EXPECT_EQ(leaf->selectedImage, 3);
  EXPECT_TRUE(leaf->enabled);
  tree.updateDevState(*c0, true);
  EXPECT_EQ(leaf->image, 4);
  EXPECT_EQ(leaf->selectedImage, 5);
  EXPECT_FALSE(leaf->enabled);
  EXPECT_EQ(changed.size(), 2u);
  tNatNvsDev *unknown = m.addDevice("X", 9, 1);
  EXPECT_EQ(tree.updateDevState(*unknown->readportbyidx(0), true), nullptr);
}

TEST(CellCounts, SuffixTextIsRewrittenBetweenTheBrackets) {
  struct Case {
    const char *text;
    int online, total;
    const char *out;
  } cases[] = {
      {"一楼(3/10)", 2, 10, "一楼(2/10)"},    {"一楼", 2, 10, "一楼"},
      {"一楼(备用)", 2, 10, "一楼(备用)"},    {"一楼(3/10", 2, 10, "一楼(3/10"},
      {"A(1/2) B 1/2", 0, 2, "A(0/2) B 0/2"},  // every occurrence of the bracket text
      {"(x)/(3/4)", 4, 4, "(x)/(3/4)"},        // the first bracket pair holds no "/"
  };
  for (const Case &c : cases) EXPECT_EQ(replaceCellCounts(c.text, c.online, c.total), c.out);
}

TEST_F(LoadedTree, AChannelGoingOffLineLowersEveryCellAbove) {
  // cell tree: 园区(3/10) > 一楼(3/10) > 门岗-1; a plain folder between them is skipped
  tNatNvsDevCell park(m.server, nullptr), floor1(m.server, nullptr);
  park.fTotalCams = floor1.fTotalCams = 10;
  park.fTotalOnlineCams = floor1.fTotalOnlineCams = 3;
  DevTree t;
  void *p = t.addItem(nullptr, TreeItemDesc{"园区(3/10)", 1, 1, -1, true, &park});
  void *f = t.addItem(p, TreeItemDesc{"一楼(3/10)", 1, 1, -1, true, &floor1});
  tNatDevPort *c1 = gate->readportbyidx(1);
  auto *leaf = static_cast<DevTreeItem *>(t.addItem(f, TreeItemDesc{"门岗-1", 2, 3, -1, true, c1}));
  setdevenable(*c1, 1);  // lost, and changed
  ASSERT_TRUE(c1->fLostChanged.load());
  EXPECT_EQ(t.updateDevState(*c1, true), leaf);
  EXPECT_EQ(static_cast<DevTreeItem *>(f)->text, "一楼(2/10)");
  EXPECT_EQ(static_cast<DevTreeItem *>(p)->text, "园区(2/10)");
  EXPECT_EQ(park.fTotalOnlineCams, 2);
  setdevenable(*c1, 0);
  t.updateDevState(*c1, false);
  EXPECT_EQ(static_cast<DevTreeItem *>(f)->text, "一楼(3/10)");
  // the same state again is no change: the counts stay
  setdevenable(*c1, 0);
  EXPECT_FALSE(c1->fLostChanged.load());
  t.updateDevState(*c1, false);
  EXPECT_EQ(static_cast<DevTreeItem *>(p)->text, "园区(3/10)");
}

// ---- exports ----------------------------------------------------------------------------------

TEST_F(LoadedTree, DevinfoTextIndentsChildrenByTheirFolderLinePlusOne) {
  const std::string g1 = GUIDToString(devGuid(1));
  const std::string g2 = GUIDToString(devGuid(2));
  ASSERT_EQ(g1,
            "a0b0c0010102030401112131415161"
            "71");
  // GBK with CR LF line ends. 中心平台 is 8 GBK bytes: its children are at 9 spaces; the 门岗
  // line is 9 + 4 bytes: its channels are at 14. A camera line ends in its camera ID.
  const std::string golden = morvane::test::readRef("devinfo.txt");
  // the camera IDs the file holds are those of the devices above
  for (const std::string &id : {g1 + "000000", g1 + "000001", g1 + "000002", g2 + "000000"})
    EXPECT_NE(golden.find(" " + id + "\r\n"), std::string::npos) << id;
  EXPECT_EQ(devinfoText(tree), golden);

  TempDir dir;
  ASSERT_TRUE(exportDevInfoText(tree, dir.dir()));
  EXPECT_EQ(readFile(dir.file("devinfo.txt")), golden);
  // rewritten, not appended
  ASSERT_TRUE(exportDevInfoText(tree, dir.dir()));
  EXPECT_EQ(readFile(dir.file("devinfo.txt")), golden);

  DevTree empty;
  EXPECT_EQ(devinfoText(empty), "");
  EXPECT_FALSE(exportDevInfoText(empty, dir.dir() + "other-"));
  EXPECT_FALSE(std::ifstream(dir.file("other-devinfo.txt")).good());
}

TEST(ExcelExport, FileNameAlwaysGetsTheFilterExtension) {
  EXPECT_EQ(excelFileName("/tmp/a", 1), "/tmp/a.xlsx");
  EXPECT_EQ(excelFileName("/tmp/a", 2), "/tmp/a.xls");
  EXPECT_EQ(excelFileName("/tmp/a", 0), "/tmp/a.xlsx");
  EXPECT_EQ(excelFileName("/tmp/a.xlsx", 1), "/tmp/a.xlsx.xlsx");
}

namespace {
bool haveUnzip() {
  return std::system("command -v unzip >/dev/null 2>&1") == 0;
}
std::string unzipMember(const std::string &zip, const std::string &member) {
  std::string cmd = "unzip -p '" + zip + "' '" + member + "'";
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string xmlText(std::string s) {
  static const std::pair<std::string, std::string> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto &[entity, ch] : kEntities)
    for (size_t p = s.find(entity); p != std::string::npos; p = s.find(entity, p + ch.size()))
      s.replace(p, entity.size(), ch);
  return s;
}

// What a workbook holds, one item a line, in the form of tests/ref/devinfo-sheet.txt:
// "sheet NAME" for each sheet, "width COL WIDTH" for each column of the first sheet given a
// width (as stored; the others keep the standard width), and "ROW COL TEXT" for each of its
// cells in order, counted from 1 (a shared string's text, otherwise "?" and the stored value).
std::string workbookStructure(const std::string &zip) {
  std::string out;
  const std::string book = unzipMember(zip, "xl/workbook.xml");
  const std::regex sheetRe(R"re(<sheet name="([^"]*)")re");
  for (std::sregex_iterator it(book.begin(), book.end(), sheetRe), end; it != end; ++it)
    out += "sheet " + xmlText((*it)[1]) + "\n";

  std::vector<std::string> strings;
  const std::string sst = unzipMember(zip, "xl/sharedStrings.xml");
  const std::regex siRe(R"re(<si>([\s\S]*?)</si>)re"), tRe(R"re(<t(?: [^>]*)?>([^<]*)</t>)re");
  for (std::sregex_iterator it(sst.begin(), sst.end(), siRe), end; it != end; ++it) {
    const std::string si = (*it)[1];
    std::string text;
    for (std::sregex_iterator t(si.begin(), si.end(), tRe); t != end; ++t) text += (*t)[1];
    strings.push_back(xmlText(text));
  }

  const std::string sheet = unzipMember(zip, "xl/worksheets/sheet1.xml");
  const std::regex colRe(R"re(<col min="(\d+)" max="(\d+)" width="([^"]+)")re");
  for (std::sregex_iterator it(sheet.begin(), sheet.end(), colRe), end; it != end; ++it)
    for (int c = std::stoi((*it)[1]); c <= std::stoi((*it)[2]); ++c)
      out += "width " + std::to_string(c) + " " + std::string((*it)[3]) + "\n";
  const std::regex cellRe(R"re(<c r="([A-Z]+)([0-9]+)"([^>]*?)(?:/>|>([\s\S]*?)</c>))re");
  const std::regex valueRe(R"re(<v>([^<]*)</v>)re");
  for (std::sregex_iterator it(sheet.begin(), sheet.end(), cellRe), end; it != end; ++it) {
    int col = 0;
    for (char letter : std::string((*it)[1])) col = col * 26 + (letter - 'A' + 1);
    const std::string body = (*it)[4];
    std::smatch v;
    const std::string value = std::regex_search(body, v, valueRe) ? std::string(v[1]) : "";
    std::string text = "?" + xmlText(value);
    if (std::string((*it)[3]).find(R"(t="s")") != std::string::npos && !value.empty() &&
        std::stoul(value) < strings.size())
      text = strings[std::stoul(value)];
    out += std::string((*it)[2]) + " " + std::to_string(col) + " " + text + "\n";
  }
  return out;
}
}  // namespace

TEST_F(LoadedTree, TheWorkbookHoldsTheSheetCellsAndWidths) {
  TempDir dir;
  const std::string file = dir.file("设备.xlsx");
  std::string err;
  ASSERT_TRUE(exportDevInfoXlsx(tree, file, &err)) << err;
  std::string bytes = readFile(file);
  ASSERT_GT(bytes.size(), 100u);
  EXPECT_EQ(bytes.substr(0, 2), "PK");
  if (!haveUnzip()) GTEST_SKIP() << "no unzip to look inside";

  EXPECT_NE(unzipMember(file, "xl/workbook.xml").find("name=\"设备信息表\""), std::string::npos);
  std::string strings = unzipMember(file, "xl/sharedStrings.xml");
  const std::string id1 = GUIDToString(devGuid(1)) + "000001";
  for (const std::string &s : {std::string("中心平台"), std::string("门岗"), std::string("门岗-1"),
                               id1, std::string("仓库")})
    EXPECT_NE(strings.find("<t>" + s + "</t>"), std::string::npos) << s;
  std::string sheet = unzipMember(file, "xl/worksheets/sheet1.xml");
  // root folder at A1, device folder at B1 (same row), channels from row 2 in columns C and D;
  // after the device folder the row moves on, and the single-channel leaf lands in column C.
  for (const char *cell : {"r=\"A1\"", "r=\"B1\"", "r=\"C2\"", "r=\"D2\"", "r=\"C4\"", "r=\"D4\"",
                           "r=\"C6\"", "r=\"D6\""})
    EXPECT_NE(sheet.find(cell), std::string::npos) << cell;
  EXPECT_EQ(sheet.find("r=\"A2\""), std::string::npos);
  // widths: B 2x2 characters is below the standard width; D takes the 38 characters of an ID
  EXPECT_NE(sheet.find("<col min=\"4\" max=\"4\" width=\"38."), std::string::npos)
      << sheet.substr(0, 600);
  EXPECT_EQ(sheet.find("<col min=\"1\""), std::string::npos);
  EXPECT_EQ(sheet.find("<col min=\"2\""), std::string::npos);

  // and exactly this, nothing more: every sheet, column width and cell with the text it shows
  EXPECT_EQ(workbookStructure(file), morvane::test::readRef("devinfo-sheet.txt"));
}

TEST(ExcelExport, AnUnwritableFileIsReported) {
  DevTree t;
  t.addItem(nullptr, TreeItemDesc{"x", 1, 1, -1, true, nullptr});
  std::string err;
  EXPECT_FALSE(exportDevInfoXlsx(t, "/nonexistent-dir/x.xlsx", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_STREQ(kExcelStartError, "启动   Excel   出错,   可能是没有安装Excel.");
}

TEST(ExcelExport, FolderColumnsAreTwiceTheirTextAndLeafColumnsTheirText) {
  if (!haveUnzip()) GTEST_SKIP() << "no unzip to look inside";
  DevTree t;
  void *root = t.addItem(nullptr, TreeItemDesc{"ABCDEFGHIJ", 1, 1, -1, true, nullptr});
  t.addItem(root, TreeItemDesc{"摄像机一二三四五六七八九十一", 2, 3, -1, true, nullptr});
  TempDir dir;
  const std::string file = dir.file("w.xlsx");
  ASSERT_TRUE(exportDevInfoXlsx(t, file));
  std::string sheet = unzipMember(file, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<col min=\"1\" max=\"1\" width=\"20."), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<col min=\"2\" max=\"2\" width=\"14."), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("r=\"B2\""), std::string::npos);
}

TEST_F(LoadedTree, OpenInSequenceTakesTheFollowingLeavesOfTheSameParent) {
  auto items = tree.items();  // 0 server, 1 门岗, 2-4 its channels, 5 仓库
  auto names = [](const std::vector<DevTreeItem *> &v) {
    std::vector<std::string> t;
    for (auto *i : v) t.push_back(i->text);
    return t;
  };
  EXPECT_EQ(names(openInSequence(tree, items[3], 4)),
            (std::vector<std::string>{"门岗-1", "门岗-2"}));
  EXPECT_EQ(names(openInSequence(tree, items[4], 4)), (std::vector<std::string>{"门岗-2"}));
  EXPECT_EQ(names(openInSequence(tree, items[2], 2)),
            (std::vector<std::string>{"门岗-0", "门岗-1"}));
  EXPECT_TRUE(openInSequence(tree, items[1], 4).empty());  // a folder opens nothing
  // 仓库 follows the folder 门岗 under the server: only itself
  EXPECT_EQ(names(openInSequence(tree, items[5], 4)), (std::vector<std::string>{"仓库"}));
  EXPECT_TRUE(openInSequence(tree, nullptr, 4).empty());
}

TEST(DevTreeMirror, TheWidgetSinkGetsEveryItemUnderItsParentsView) {
  TreeModel widget;  // stands for the tree widget's sink
  DevTree t;
  t.setMirror(&widget);
  std::vector<std::string> added;
  t.setObserver({[&](DevTreeItem &i) { added.push_back(i.text); }, nullptr});
  auto *root =
      static_cast<DevTreeItem *>(t.addItem(nullptr, TreeItemDesc{"r", 1, 1, -1, true, nullptr}));
  auto *leaf =
      static_cast<DevTreeItem *>(t.addItem(root, TreeItemDesc{"l", 2, 3, -1, true, nullptr}));
  ASSERT_EQ(widget.top().size(), 1u);
  EXPECT_EQ(root->view, widget.top()[0].get());
  ASSERT_EQ(widget.top()[0]->children.size(), 1u);
  EXPECT_EQ(leaf->view, widget.top()[0]->children[0].get());
  EXPECT_EQ(widget.top()[0]->children[0]->desc.text, "l");
  EXPECT_EQ(added, (std::vector<std::string>{"r", "l"}));
  EXPECT_EQ(t.count(), 2u);
}
