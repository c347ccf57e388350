// The system-log window offscreen: the search with foot-switch rows, the answer through the
// message bus (stale ones dropped), the exports, the PDF report, and the selection dialog.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QTreeWidget>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/gbk.h"
#include "core/messages.h"
#include "core/oletime.h"
#include "live/logic/devtree.h"
#include "live/logic/mainload.h"
#include "model/dispatch.h"
#include "syslog/tfrmlog.h"
#include "syslog/tfrmnvsselect.h"
#include "test_support/qt_test_app.h"
#include "test_support/tree_fixture.h"
#include "widgets/qttreesink.h"

using namespace morvane;
using namespace logictest;

namespace {

// The window under test sits on a loaded device tree with no link to a platform. A query stays
// pending in the window, and the test plays the platform by posting the reply itself and then
// running the event loop until the list changes.
class LogWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qtApp();
    m.server->fNvsInfo.fguid = devGuid(200);
    setFixedUtf8(m.server->fNatLogin.DevName, "平台");
    gate = m.addDevice("门岗", 1, 3);
    single = m.addDevice("仓库", 2, 1);
    // The devices exist before the loader is told of the login and the load, so the tree it fills
    // can contain them.
    m.server->fLoadCamOver.store(true);
    loader.handleClientCmd(cmdNodeLogined, reinterpret_cast<intptr_t>(m.server));
    loader.handleClientCmd(cmdNvsLoaded, reinterpret_cast<intptr_t>(m.server));
    w.setModel(&m.man, &tree);
    w.setRunDir(dir.dir());
  }
  // The answer the platform gives to the window's last query.
  void answer(tsearchlog head, const std::vector<tJQDevRecord> &recs) {
    head.flogcount = static_cast<int32_t>(recs.size());
    std::vector<uint8_t> b(sizeof head + recs.size() * sizeof(tJQDevRecord));
    std::memcpy(b.data(), &head, sizeof head);
    if (!recs.empty()) std::memcpy(b.data() + sizeof head, recs.data(), recs.size() * 48);
    ASSERT_TRUE(postMessage(w.handle(), WM_StateMain,
                            reinterpret_cast<uintptr_t>(newReplyBytes(b.data(), b.size())),
                            reinterpret_cast<intptr_t>(m.server), &deleteReplyBytesW));
  }
  // A fatal assertion cannot be used in a function that returns a value, so a missing query is
  // recorded as a failure and an empty one returned.
  tsearchlog sentQuery() {
    EXPECT_TRUE(w.pendingQuery());
    return w.pendingQuery().value_or(tsearchlog{});
  }

  // Members are built in this order and destroyed in reverse: loader refers to m and tree and must
  // follow both, and w goes while the model and tree it was given still exist.
  QApplication *app = test::qtApp();  // before any widget
  TempDir dir;
  Model m;
  DevTree tree;
  MainLoadLogic loader{m.man, tree, [] {}};
  TfrmLog w;
  tNatNvsDev *gate = nullptr, *single = nullptr;
};

TEST_F(LogWindow, SearchShowsFootSwitchRowsThenTheAnswerReplacesThem) {
  const QDate d = w.dtBegin->date();
  // The file is named after the window's begin date, where the search looks for it. The temporary
  // stream closes at the end of the statement, so the text is written before the search reads it.
  std::ofstream(dir.file(footSwitchFileName(d.year(), d.month(), d.day())), std::ios::binary)
      << utf8ToGbk("2026-12-18 08:00:01,甲,乙,一号踏板,值班室\r\nshort line\r\n");
  // no object: only the foot-switch rows, no query
  EXPECT_FALSE(w.search());
  ASSERT_EQ(w.lvLog->topLevelItemCount(), 1);
  EXPECT_EQ(w.lvLog->topLevelItem(0)->text(4), "一号踏板-值班室-【脚踏报警】");
  // the object: a query (it cannot go out here, no link) and its answer replaces the list
  w.setObject(objectForCamera(gate->fportls[1].get()));
  EXPECT_EQ(w.RzEdit1->text(), "门岗-1");
  w.cbbDevtype->setCurrentIndex(1);  // changing the type clears the object
  EXPECT_TRUE(w.RzEdit1->text().isEmpty());
  w.setObject(objectForCamera(gate->fportls[1].get()));
  // The result is not checked, as sending fails without a link. One row means that the foot-switch
  // row was listed afresh and not added to the old one.
  w.search();
  EXPECT_EQ(w.lvLog->topLevelItemCount(), 1);
  const tsearchlog q = sentQuery();
  tsearchlog stale = q;
  stale.fport = 2;
  tJQDevRecord r{};
  r.fguid = gate->fNatDevInfo.guid;
  r.fdevtype = 1;
  r.fport = 1;
  r.fctrltype = 10;
  r.ftime = oleFromLocal(2026, 12, 18, 9, 30, 0);
  answer(stale, {r});  // not the last query: dropped
  // Nothing signals that an answer was dropped, so the loop runs for a fixed time and the list
  // must still have its one row.
  test::pumpFor(100);
  EXPECT_EQ(w.lvLog->topLevelItemCount(), 1);
  // Two equal records stay two rows. Added to the old row they would make three, so a count of 2
  // proves the replacement.
  answer(q, {r, r});
  ASSERT_TRUE(test::pumpUntil([&] { return w.lvLog->topLevelItemCount() == 2; }));
  EXPECT_EQ(w.rows()[0], (std::vector<std::string>{"摄像机", "报警", "2026-12-18 09:30:00",
                                                    "平台摄像机: 门岗", "视频遮挡报警"}));
  // an empty answer empties the list
  w.search();
  answer(sentQuery(), {});
  ASSERT_TRUE(test::pumpUntil([&] { return w.lvLog->topLevelItemCount() == 0; }));
  // a recording query of an input sends nothing
  w.cbbDevtype->setCurrentIndex(2);
  w.cbbLogtype->setCurrentIndex(1);
  w.setObject(LogObject{});
  EXPECT_FALSE(w.search());
}

TEST_F(LogWindow, ExportsAndPdfReport) {
  w.setObject(objectForServer(m.server));
  w.search();
  std::vector<tJQDevRecord> many(120);
  // One record a minute, 1/1440 of a day apart: record 0 at 01:00 and record 119 at 02:59.
  for (size_t i = 0; i < many.size(); ++i) {
    many[i].fguid = gate->fNatDevInfo.guid;
    many[i].fdevtype = 1;
    many[i].fctrltype = 9;
    many[i].ftime = oleFromLocal(2026, 12, 18, 1, 0, 0) + static_cast<double>(i) / 1440;
  }
  answer(sentQuery(), many);
  ASSERT_TRUE(test::pumpUntil([&] { return w.lvLog->topLevelItemCount() == 120; }));
  std::string err;
  ASSERT_TRUE(w.writeExport(dir.file("log.txt"), &err)) << err;
  std::ifstream in(dir.file("log.txt"));
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "设备类型\t日志类型\t时间\t对象\t描述");
  ASSERT_TRUE(w.writeExport(dir.file("log.xlsx"), &err)) << err;
  EXPECT_GT(std::filesystem::file_size(dir.file("log.xlsx")), 1000u);

  const std::string pdf = dir.file("report.pdf");
  ASSERT_TRUE(w.printToPdf(pdf));
  std::ifstream p(pdf, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(p), {}};
  EXPECT_EQ(bytes.rfind("%PDF", 0), 0u);
  EXPECT_NE(bytes.find("/MediaBox [0 0 595"), std::string::npos);  // A4
  size_t pages = 0;
  // The line end in the pattern keeps the page tree's /Type /Pages entry out of the count.
  for (size_t at = bytes.find("/Type /Page\n"); at != std::string::npos;
       at = bytes.find("/Type /Page\n", at + 1))
    ++pages;
  EXPECT_GE(pages, 3u);  // 120 rows over several pages, each with its title
  EXPECT_FALSE(w.printToPdf("/nonexistent-dir/report.pdf"));
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-dir/report.pdf.part"));
}

TEST_F(LogWindow, SelectionDialogByType) {
  TfrmNvsSelect cams(1, &m.man, &tree);
  // a copy of the main tree, every tick cleared
  int rows = 0;
  for (QTreeWidgetItemIterator it(cams.RzCheckTree1); *it; ++it, ++rows)
    EXPECT_EQ((*it)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(rows, static_cast<int>(tree.count()));
  cams.takeResult();
  EXPECT_TRUE(cams.result.empty());  // nothing ticked
  std::vector<QTreeWidgetItem *> items;
  for (QTreeWidgetItemIterator it(cams.RzCheckTree1); *it; ++it) items.push_back(*it);
  // Either tick alone would give a camera, as a whole device stands for its first channel; gate's
  // channel wins because gate was added before single.
  for (QTreeWidgetItem *i : items)
    if (QtTreeSink::nodeOf(i) == single || QtTreeSink::nodeOf(i) == gate->fportls[2].get())
      i->setCheckState(0, Qt::Checked);
  cams.takeResult();
  EXPECT_EQ(cams.result.port, gate->fportls[2].get());  // first in tree order
  TfrmNvsSelect servers(0, &m.man, &tree);
  ASSERT_GE(servers.RzCheckTree1->topLevelItemCount(), 1);
  servers.RzCheckTree1->topLevelItem(0)->setCheckState(0, Qt::Checked);
  servers.takeResult();
  EXPECT_EQ(servers.result.nvs, m.server);
}

}  // namespace
